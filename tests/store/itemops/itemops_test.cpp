// Deletes, undeletes, moves and renumbering of items under a table of rights, each container
// read back by the independent Python reader; the subject prefixes of replies; and two tasks
// adding to and renumbering one folder at once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/container_reader.h"
#include "postoffice/dir/odclient.h"
#include "pstrings.h"
#include "seams/server/engineseam.h"
#include "store/docs/additem.h"
#include "store/itemops/itemops.h"
#include "store/names/subject.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/storeerrors.h"
#include "store/scan/scan.h"
#include "storepo.h"
#include "storetree.h"
#include "taskrace.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"

namespace {

class ItemOps : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
  }
  tOCB* Open(tOLink link) {
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, fsReadWrite, 0, 0), 0);
    return ocb;
  }
  // Adds a text item named `name` by creator `creator` with item flags.
  static int32_t Add(tOCB* folder, const std::string& name, uint32_t creator, uint16_t flags = 0) {
    tItemRec item;
    item.SetObjType(kObjText);
    item.SetName(PStr(name.substr(0, 31).c_str()).b);
    item.SetU32(146, creator);
    item.SetFlags(flags);
    tDiskLink link = folder->ofr->link.link;
    const std::string file = name.substr(0, 31);
    link.name[0] = uint8_t(file.size());
    std::memcpy(link.name + 1, file.data(), file.size());
    item.SetLink(link);
    int32_t number = -1;
    EXPECT_EQ(AddItem(folder, &number, &item, 0), 0);
    return number;
  }
  // The same read by the store itself (for the many rounds of the task test).
  static std::vector<std::string> LiveNamesDirect(tOCB* ocb) {
    std::vector<std::string> names;
    _OFR* r = ocb->ofr;
    const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
    for (uint32_t i = 0; i < count; ++i) {
      tItemRec item;
      EXPECT_EQ(ReadItem(*r, i, &item), 0);
      if ((item.Flags() & 0x11) == 0) names.push_back(Text(item.Name()));
    }
    return names;
  }
  std::map<std::string, std::string> Reader(tOCB* ocb) {
    FlushVolumes();
    auto lines = qvs_test::ReadContainerFile(Native(ocb->ofr));
    EXPECT_EQ(lines.count("error"), 0u) << lines["error"];
    return lines;
  }
  // Names of the live items in file order, as the reader sees them.
  std::vector<std::string> LiveNames(tOCB* ocb) {
    auto lines = Reader(ocb);
    std::vector<std::string> names;
    const int count = std::stoi(lines["items.count"]);
    for (int i = 0; i < count; ++i) {
      const std::string at = "item[" + std::to_string(i) + "].";
      if ((std::stoi(lines[at + "flags"]) & 0x11) == 0) {
        std::string name = lines[at + "name"];
        names.push_back(name.substr(1, name.size() - 2));
      }
    }
    return names;
  }
  storetree::Created tree_;
};

TEST_F(ItemOps, DeleteAndUndeleteFollowTheRights) {
  struct Case {
    const char* what;
    uint32_t creator;
    uint16_t flags;
    uint32_t access;
    int32_t op;
    int expected;
  } cases[] = {
      {"own item, delete-own right", 42, 0, kAccessDeleteOwn, kOpDelete, 0},
      {"own item, only delete-any", 42, 0, kAccessDeleteAny, kOpDelete, 1030},
      {"another's item, delete-any", 7, 0, kAccessDeleteAny, kOpDelete, 0},
      {"another's item, only delete-own", 7, 0, kAccessDeleteOwn, kOpDelete, 1030},
      {"protected item, every right", 42, kItemProtected, kAccessDeleteOwn | kAccessDeleteAny,
       kOpDelete, 1030},
      {"no creator (0x0800) is nobody's own", 42, kItemForeignCreator, kAccessDeleteOwn,
       kOpDelete, 1030},
      {"delete for good, delete-any", 7, 0, kAccessDeleteAny, kOpDeleteForGood, 0},
      {"move out, own", 42, 0, kAccessDeleteOwn, kOpMoveOut, 0},
  };
  tOCB* folder = Open(tree_.folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t number = Add(folder, c.what, c.creator, c.flags);
    folder->access = c.access;
    int32_t linked = -1;
    EXPECT_EQ(DeleteMoveItem(number, folder, c.op, &linked, 0, 42, nullptr), c.expected);
    EXPECT_EQ(linked, 0);
    auto lines = Reader(folder);
    const int flags = std::stoi(lines["item[" + std::to_string(number) + "].flags"]);
    const int wanted = c.expected != 0 ? c.flags
                       : c.op == kOpMoveOut ? c.flags | kItemRemoved
                                            : c.flags | kItemDeleted;
    EXPECT_EQ(flags, wanted);
    // Undelete: only an undoable delete comes back.
    const int undo = DeleteMoveItem(number, folder, kOpUndelete, nullptr, 0, 42, nullptr);
    EXPECT_EQ(undo, c.expected == 0 && c.op == kOpDelete ? 0 : 1030);
    lines = Reader(folder);
    const int after = std::stoi(lines["item[" + std::to_string(number) + "].flags"]);
    EXPECT_EQ(after, undo == 0 ? c.flags : wanted);
  }
  // The removed counts match the records marked.
  auto lines = Reader(folder);
  int marked = 0;
  for (int i = 0; i < std::stoi(lines["items.count"]); ++i)
    marked += (std::stoi(lines["item[" + std::to_string(i) + "].flags"]) & 0x11) != 0;
  EXPECT_EQ(std::stoi(lines["header.removedDocs"]), marked);
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
}

// Undeleting a mail list puts its directory entry back under the session user's groups: the
// rename that makes the entry is given the user's privilege-group list (and none without a
// session).
namespace undeleted {
std::string gGroups;
int gRenames = 0;
int Rename(const tItemRec&, const uint8_t*, const uint8_t*, uint32_t, uint32_t,
           const uint8_t* pgList, uint32_t* cid) {
  ++gRenames;
  gGroups = pgList == nullptr ? "none" : std::string(pgList + 1, pgList + 1 + pgList[0]);
  *cid = 77;
  return 0;
}
}  // namespace undeleted

TEST_F(ItemOps, UndeleteGivesTheRestoredEntryTheUsersGroups) {
  const tItemOpsServices saved = ItemOpsServices();
  tItemOpsServices services = saved;
  services.renameDirEntry = undeleted::Rename;
  SetItemOpsServices(services);
  tClientRec user{};
  ASSERT_EQ(AddPGtoPGList(user.pgList, 3, 100), 0);
  ASSERT_EQ(AddPGtoPGList(user.pgList, 9, 100), 0);
  const std::string groups(user.pgList + 1, user.pgList + 1 + user.pgList[0]);
  tSessionRec session;
  session.userRec = &user;
  tOCB* folder = Open(tree_.folder);
  folder->access = kAccessDeleteOwn | kAccessRenameDirEntry;
  for (tSessionRec* current : {&session, static_cast<tSessionRec*>(nullptr)}) {
    SCOPED_TRACE(current != nullptr ? "with a session" : "without one");
    const int32_t number = Add(folder, "Staff", 42);
    tItemRec item;
    ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(number), &item), 0);
    item.SetObjType(kObjFormDoc);
    item.SetKindWord(118);
    ASSERT_EQ(WriteItem(*folder->ofr, uint32_t(number), &item), 0);
    ASSERT_EQ(DeleteMoveItem(number, folder, kOpDelete, nullptr, 0, 42, nullptr), 0);
    undeleted::gRenames = 0;
    sgd = current;
    EXPECT_EQ(DeleteMoveItem(number, folder, kOpUndelete, nullptr, 0, 42, nullptr), 0);
    sgd = nullptr;
    EXPECT_EQ(undeleted::gRenames, 1);
    EXPECT_EQ(undeleted::gGroups, current != nullptr ? groups : "none");
  }
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
  SetItemOpsServices(saved);
}

TEST_F(ItemOps, MoveAddsThenMovesOutAndUndoesTheAddOnFailure) {
  tOCB* folder = Open(tree_.folder);
  tOCB* mailbox = Open(tree_.mailbox);
  const int32_t number = Add(folder, "Moving", 0);
  folder->access = kAccessDeleteOwn;
  tItemRec item;
  ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(number), &item), 0);
  int32_t added = -1;
  ASSERT_EQ(MoveItem(folder, number, mailbox, &item, &added, nullptr), 0);
  auto names = LiveNames(folder);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Moving"), 0);
  names = LiveNames(mailbox);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Moving"), 1);

  // A move whose move-out fails (no such record in the source) leaves the destination as it
  // was: the added copy is moved out again.
  const size_t before = LiveNames(mailbox).size();
  tItemRec ghost = item;
  ghost.SetName(PStr("Ghost").b);
  EXPECT_EQ(MoveItem(folder, 999, mailbox, &ghost, &added, nullptr), kStoreBadIndex);
  names = LiveNames(mailbox);
  EXPECT_EQ(names.size(), before);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Ghost"), 0);
  // Without the right nothing is added at all.
  folder->access = 0;
  const int32_t other = Add(folder, "Stays", 7);
  tItemRec stays;
  ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(other), &stays), 0);
  EXPECT_EQ(MoveItem(folder, other, mailbox, &stays, &added, nullptr), 1030);
  EXPECT_EQ(LiveNames(mailbox).size(), before);
  EXPECT_EQ(CloseObj(mailbox, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
}

namespace highest {
uint32_t gRecorded = 0;
std::vector<uint32_t> gUpdates;
uint32_t Max(int16_t, int32_t) { return gRecorded; }
int Update(int16_t, int32_t, uint32_t id, int32_t) {
  gUpdates.push_back(id);
  return 0;
}
}  // namespace highest

// Deleting a conference's message keeps its recorded highest sequence number right: the highest
// one deleted hands the record to the nearest earlier live message with a number; any other
// leaves it, and so does a message without a number when none is recorded (it was never the
// highest, however many numbered messages lie before it).
TEST_F(ItemOps, DeletingTheHighestMessageHandsTheRecordBack) {
  const tItemOpsServices saved = ItemOpsServices();
  tItemOpsServices services = saved;
  services.getMaxSysID = highest::Max;
  services.updateSysID = highest::Update;
  SetItemOpsServices(services);
  const struct Case {
    std::vector<uint32_t> sequences;  // of the messages added, in order
    uint32_t recorded;
    size_t deleted;  // the message deleted (of those added)
    std::vector<uint32_t> updates;
  } cases[] = {
      {{5, 7, 9}, 9, 2, {7}},
      {{5, 0, 9}, 9, 2, {5}},
      {{5, 7, 9}, 9, 1, {}},
      {{5, 7, 0}, 0, 2, {}},
      {{0, 0, 0}, 0, 1, {}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(round);
    tOCB* folder = Open(tree_.mailbox);  // a conference
    folder->access = kAccessDeleteOwn;
    std::vector<int32_t> numbers;
    for (uint32_t sequence : c.sequences) {
      const int32_t number =
          Add(folder, "M" + std::to_string(round) + "." + std::to_string(numbers.size()), 42);
      tItemRec item;
      ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(number), &item), 0);
      item.SetObjType(kObjMessage);
      item.SetU32(136, sequence);
      ASSERT_EQ(WriteItem(*folder->ofr, uint32_t(number), &item), 0);
      numbers.push_back(number);
    }
    highest::gRecorded = c.recorded;
    highest::gUpdates.clear();
    EXPECT_EQ(DeleteMoveItem(numbers[c.deleted], folder, kOpDelete, nullptr, 0, 42, nullptr), 0);
    EXPECT_EQ(highest::gUpdates, c.updates);
    // Every message of the round goes before the next.
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (i != c.deleted)
        EXPECT_EQ(DeleteMoveItem(numbers[i], folder, kOpDelete, nullptr, 0, 42, nullptr), 0);
    }
    EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
    ++round;
  }
  SetItemOpsServices(saved);
}

TEST_F(ItemOps, RenumberMovesTheItemAndKeepsTheOthersInOrder) {
  tOCB* folder = Open(tree_.folder);
  // The tree's folder holds "Ada" at 0.
  for (const char* name : {"B", "C", "D", "E"}) Add(folder, name, 0);
  tItemRec item;
  int32_t moved = -1;
  // Nothing to do: to == from and to == from + 1.
  EXPECT_EQ(RenumberItem(folder, 2, 2, &item, &moved), 0);
  EXPECT_EQ(RenumberItem(folder, 2, 3, &item, &moved), 0);
  EXPECT_EQ(LiveNames(folder), (std::vector<std::string>{"Ada", "B", "C", "D", "E"}));
  // -2: two places down.
  ASSERT_EQ(RenumberItem(folder, 1, -2, &item, &moved), 0);
  EXPECT_EQ(moved, 5);
  EXPECT_EQ(Text(item.Name()), "B");
  EXPECT_EQ(LiveNames(folder), (std::vector<std::string>{"Ada", "C", "B", "D", "E"}));
  EXPECT_EQ(RenumberItem(folder, -1, 0, &item, &moved), kStoreBadIndex);
  EXPECT_EQ(RenumberItem(folder, 0, -4, &item, &moved), kStoreBadIndex);
  EXPECT_EQ(RenumberItem(folder, 99, 0, &item, &moved), kStoreBadIndex);
  tOCB* mailbox = Open(tree_.mailbox);
  EXPECT_EQ(RenumberItem(mailbox, 0, 3, &item, &moved), 1030);
  EXPECT_EQ(CloseObj(mailbox, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
}

TEST_F(ItemOps, ScanFindsByNameAndDeletedItems) {
  tOCB* folder = Open(tree_.folder);
  EXPECT_EQ(FindByName(folder, PStr("ada").b), 0);
  EXPECT_EQ(FindByName(folder, PStr("Nobody").b), kStoreNotFound);
  const int32_t number = Add(folder, "Gone", 42);
  folder->access = kAccessDeleteOwn;
  ASSERT_EQ(DeleteMoveItem(number, folder, kOpDelete, nullptr, 0, 42, nullptr), 0);
  EXPECT_EQ(FindByName(folder, PStr("Gone").b), kStoreNotFound);
  tItemRec templ;
  int32_t position = 0;
  ASSERT_EQ(ScanFileList(folder, 1, &position, templ, kScanDeleted), 0);
  EXPECT_EQ(position, -1) << "no session: the session user is CID 0, not the creator";
  // Starting outside the entries ends at once.
  for (int32_t start : {-1, 2, 50}) {
    position = start;
    ASSERT_EQ(ScanFileList(folder, 1, &position, templ, kScanName), 0);
    EXPECT_EQ(position, -1);
  }
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
}

TEST(PrefixSubject, Table) {
  struct Case {
    const char* subject;
    const char* expected;
  } cases[] = {
      {"Hello", "Re: Hello"},
      {"Re: Hello", "Re(2): Hello"},
      {"Re(2): Hello", "Re(3): Hello"},
      {"Re(9): Hello", "Re(10): Hello"},
      {"(x) Hello", "Re: (x) Hello"},
      {"re: hello", "Re(2): hello"},
      {"", "Re: "},
      {"Reply", "Re: Reply"},
  };
  for (const Case& c : cases) {
    uint8_t out[256];
    PrefixSubject(PStr(c.subject).b, 1252, out, 1252, kPrefixReply, PStr("Re: ").b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), c.expected) << c.subject;
  }
  // At most 81 characters.
  const std::string longSubject(90, 'x');
  uint8_t out[256];
  PrefixSubject(PStr(longSubject.c_str()).b, 1252, out, 1252, kPrefixReply, PStr("Fwd: ").b);
  EXPECT_EQ(out[0], 81);
}

// ---- Two tasks: AddItem and RenumberItem on one folder ----

struct Renumber {
  tOLink folder;
  uint32_t renumberTask = 0;
  int step = 0;        // the write step of the renumbering at which the adder goes
  int seen = 0;
  bool released = false;
  int results[2] = {-1, -1};
};
Renumber gRen;

void YieldAtTheStep() {
  if (ZQTaskGetID() != gRen.renumberTask || gRen.released) return;
  if (gRen.seen++ != gRen.step) return;
  gRen.released = true;
  for (int turn = 0; turn < 50; ++turn) GiveUpCPU();
}

int RenumberTask(uint32_t) {
  tOLink link = gRen.folder;
  tOCB* folder = nullptr;
  int error = ObjOpen(&link, &folder, fsReadWrite, 0, 0);
  if (error != 0) return error;
  tItemRec item;
  int32_t moved = 0;
  gRen.results[0] = RenumberItem(folder, 0, 3, &item, &moved);
  (void)CloseObj(folder, kCloseListNone);
  return 0;
}

int AddTask(uint32_t) {
  while (!gRen.released && gRen.results[0] < 0) GiveUpCPU();
  tOLink link = gRen.folder;
  tOCB* folder = nullptr;
  int error = ObjOpen(&link, &folder, fsReadWrite, 0, 0);
  if (error != 0) return error;
  tItemRec item;
  item.SetObjType(kObjText);
  item.SetName(PStr("Added").b);
  int32_t number = 0;
  gRen.results[1] = AddItem(folder, &number, &item, 0);
  (void)CloseObj(folder, kCloseListNone);
  return 0;
}

class RenumberTasks : public ItemOps {
 protected:
  void TearDown() override {
    taskrace::End();
    ItemOps::TearDown();
  }
};

TEST_F(RenumberTasks, AnAddBetweenTheAppendsLosesNoItem) {
  {
    tOCB* folder = Open(tree_.folder);
    for (const char* name : {"B", "C", "D"}) Add(folder, name, 0);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  }
  // Renumbering 0 to 3 appends two records, each with a record write and a journalled
  // record-and-header write: the adder is let in at each step in turn.
  for (int step = 0; step < 10; ++step) {
    SCOPED_TRACE(step);
    gRen = Renumber{};
    gRen.folder = tree_.folder;
    gRen.step = step;
    ASSERT_NO_FATAL_FAILURE(taskrace::RunTwo(
        {RenumberTask, "renumber", AddTask, "add", YieldAtTheStep}, &gRen.renumberTask));
    ZQTaskResetForTests();
    EXPECT_EQ(gRen.results[0], 0);
    EXPECT_EQ(gRen.results[1], 0);
    tOCB* folder = Open(tree_.folder);
    const auto names = LiveNamesDirect(folder);
    std::multiset<std::string> live(names.begin(), names.end());
    EXPECT_EQ(live.count("Added"), size_t(step + 1)) << "an added item was lost or doubled";
    for (const char* name : {"Ada", "B", "C", "D"}) EXPECT_EQ(live.count(name), 1u) << name;
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    if (!gRen.released) break;
  }
  // The independent reader agrees with the store.
  tOCB* folder = Open(tree_.folder);
  EXPECT_EQ(LiveNames(folder), LiveNamesDirect(folder));
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
}

}  // namespace
