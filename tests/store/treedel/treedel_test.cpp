// Folder-tree walks and physical deletion on the test post office: the depth limit, folders-only
// enumeration, reference-counted documents shared by several containers (with a passing open
// failure and real damage), and whole-tree deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "postoffice/report/events.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/treedel/treedel.h"
#include "storepo.h"
#include "storetree.h"

namespace {

namespace fs = std::filesystem;

// Totals that the walk callbacks fill in through the user pointer. Entering and leaving a folder
// are counted apart, so a test can check that the two balance.
struct WalkLog {
  int32_t maxDepth = 0;
  int entered = 0, left = 0, entries = 0, files = 0;
};

// The walk calls this both when it enters a folder (entering not 0) and when it leaves it. It
// answers "scan" both times, so what limits a walk using it is the depth limit alone.
tDirCode LogFolder(int32_t depth, int32_t entering, int16_t, int32_t, ConstStringPtr, void* user,
                   uint32_t) {
  auto* log = static_cast<WalkLog*>(user);
  if (depth > log->maxDepth) log->maxDepth = depth;
  ++(entering != 0 ? log->entered : log->left);
  return kDirCodeScan;
}

// Entries without the folder flag count as files too, so entries minus files gives the folders
// reported through this callback.
void LogEntry(int32_t, const tFileTreeInfo& info, void* user, uint32_t) {
  auto* log = static_cast<WalkLog*>(user);
  ++log->entries;
  if ((info.entry.flags & kFindFolder) == 0) ++log->files;
}

class TreeWalkTest : public storepo::StorePOTest {};

TEST_F(TreeWalkTest, StopsBelowDepth39AndWalksTheRest) {
  // 41 nested folders below alice's: depths 2..42 of the walk, plus a plain file and a
  // sibling folder at the top.
  fs::path path = folder_.File("Users/alice");
  std::ofstream(path / "note.txt") << "x";
  fs::create_directories(path / "side");
  for (int i = 0; i < 41; ++i) {
    path /= "d" + std::to_string(i);
    fs::create_directories(path);
  }
  WalkLog log;
  EXPECT_EQ(TreeWalk(kFidPrimaryVolume, 0xD003, LogFolder, nullptr, &log, 0), 0);
  // The start has depth 1 and folder d<i> depth i + 2, so d37 sits at 2 + 37 = 39, the last depth
  // entered. d38 to d40, at 40 to 42, are left out, and the walk still returns 0.
  EXPECT_EQ(log.maxDepth, kMaxTreeDepth);
  EXPECT_EQ(log.entered, log.left);
  EXPECT_EQ(log.entered, 1 + 1 + 38);  // the start, "side" and d0..d37
  EXPECT_EQ(log.entries, 0);
  WalkLog withEntries;
  EXPECT_EQ(TreeWalk(kFidPrimaryVolume, 0xD003, LogFolder, LogEntry, &withEntries, 0), 0);
  EXPECT_EQ(withEntries.files, 1);  // only an entry callback sees plain files
  // Passing an entry callback changes what is reported, not which folders are entered.
  EXPECT_EQ(withEntries.entered, log.entered);
}

TEST_F(TreeWalkTest, SkipCodeLeavesTheSubTree) {
  fs::create_directories(folder_.File("Users/alice/a/b/c"));
  WalkLog log;
  // The skip code is given at depth 2. The start (depth 1) and "a" (depth 2) are entered, while
  // "b" and "c" below are not, which makes 2.
  auto skip = [](int32_t depth, int32_t entering, int16_t, int32_t, ConstStringPtr, void* user,
                 uint32_t) -> tDirCode {
    auto* l = static_cast<WalkLog*>(user);
    if (entering != 0) ++l->entered;
    return depth == 2 ? kDirCodeSkip : kDirCodeScan;
  };
  EXPECT_EQ(TreeWalk(kFidPrimaryVolume, 0xD003, skip, nullptr, &log, 0), 0);
  EXPECT_EQ(log.entered, 2);
}

// A zero volume or a zero folder ID is enough for the refusal; the code is the one an object that
// is gone gives.
TEST_F(TreeWalkTest, DeleteTreeRefusesZeroIDs) {
  EXPECT_EQ(DeleteTree(0, 0xD003), 4105);
  EXPECT_EQ(DeleteTree(1, 0), 4105);
}

// ---- Reference-counted deletion ----

class PhysDeleteTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
    // Default services, so a deletion opens the document for its count in the normal way until a
    // test installs FailingOpen.
    SetTreeDelServices(tTreeDelServices{});
  }
  void TearDown() override {
    // Tests leave FailingOpen installed when they end, so it is taken out here, even after a
    // failed assertion.
    SetTreeDelServices(tTreeDelServices{});
    StorePOTest::TearDown();
  }
  void SetCount(int16_t count) {
    ASSERT_EQ(storepo::ChangeObject(made_.message, [&](tOCB* ocb) {
                ocb->ofr->Doc()->SetRefCount(count);
                // The count is set in the open record, and the dirty bit beside it marks that
                // record as changed.
                ocb->ofr->dirty |= 1;
                return 0;
              }),
              0);
  }
  // The message's count on disk, or -1 when it is gone.
  int Count() {
    // The open takes a pointer to a link it could change, so it gets a copy and made_ keeps naming
    // the message.
    tOLink link = made_.message;
    tOCB* ocb = nullptr;
    const int error = ObjOpen(&link, &ocb, fsRead, 0, 0);
    if (error == 4105) return -1;
    EXPECT_EQ(error, 0);
    // An open that fails for another reason gives -2, which can't be mistaken for a count or for a
    // message that is gone.
    if (error != 0) return -2;
    const int count = ocb->ofr->Doc()->RefCount();
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return count;
  }
  // Drops one reference: the fourth argument 0 means the count is respected, and the null at the
  // end means no recycle list.
  int Delete() { return PhysDelete(made_.message, 0, kObjMessage, 0, 1, nullptr); }

  storetree::Created made_;
};

TEST_F(PhysDeleteTest, ALinkWithADamagedNameLengthDeletesNothing) {
  // A damaged record's name length above 31: nothing is read past the name and nothing goes.
  for (const uint16_t type : {kObjMessage, kObjFile}) {
    SCOPED_TRACE(type);
    tOLink damaged = made_.message;
    damaged.link.name[0] = 200;
    EXPECT_EQ(PhysDelete(damaged, 0, type, 0, 1, nullptr), fsErrNotFound);
    // Read through the undamaged link in made_. The message starts with one reference and must
    // still have it after both tries.
    EXPECT_EQ(Count(), 1);
  }
}

TEST_F(PhysDeleteTest, SharedByThreeGoesWithTheThird) {
  SetCount(3);
  EXPECT_EQ(Delete(), 0);
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Delete(), 0);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Delete(), 0);
  EXPECT_EQ(Count(), -1);
  // With the file gone there is no count left to lower, so a fourth deletion reports "not found"
  // instead of success.
  EXPECT_EQ(Delete(), 4105);
}

// FailingOpen is a plain function without a user argument, so its plan lives in globals: how many
// opens were made, which one fails and with what code. Tests reset them before use.
int gOpens = 0;
int gFailAt = 0;
int gFailCode = 0;
// Opens are numbered from 1, because the counter is raised before the comparison. A gFailAt of 0
// therefore lets them all through.
int FailingOpen(tOLink* link, tOCB** ocb) {
  if (++gOpens == gFailAt) return gFailCode;
  return ObjOpen(link, ocb, fsReadWrite, 0, 0);
}

TEST_F(PhysDeleteTest, PassingOpenFailureKeepsDocumentAndCount) {
  SetCount(3);
  tTreeDelServices services;
  services.openForCount = FailingOpen;
  SetTreeDelServices(services);
  for (int code : {1018, 1092, 1021, 4108}) {
    SCOPED_TRACE(code);
    // Each deletion makes one counted open. Open 1 succeeds and lowers 3 to 2, open 2 fails and
    // leaves 2, open 3 lowers it to 1. Count() opens the message directly and so doesn't disturb
    // the numbering.
    gOpens = 0;
    gFailAt = 2;
    gFailCode = code;
    SetCount(3);
    EXPECT_EQ(Delete(), 0);
    EXPECT_EQ(Delete(), code);  // the second reference's deletion fails in passing
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Delete(), 0);
    EXPECT_EQ(Count(), 1);
  }
  // The last round left a count of 1, so with failures switched off this deletion takes the file
  // itself.
  gOpens = 0;
  gFailAt = 0;
  EXPECT_EQ(Delete(), 0);
  EXPECT_EQ(Count(), -1);
}

TEST_F(PhysDeleteTest, DamagedDocumentIsDeleted) {
  SetCount(3);
  tTreeDelServices services;
  services.openForCount = FailingOpen;
  SetTreeDelServices(services);
  gOpens = 0;
  gFailAt = 1;
  // Unlike the codes of the test before, 1007 stands for real damage: the count can't be read, so
  // the document goes at once although three references were recorded.
  gFailCode = 1007;
  EXPECT_EQ(Delete(), 0);
  EXPECT_EQ(Count(), -1);
}

TEST_F(PhysDeleteTest, SkipCountAndMemoryVolume) {
  SetCount(3);
  tOLink memory = made_.message;
  // A link on the memory volume succeeds without touching the file of the same name on disk, whose
  // count stays 3.
  memory.link.volume = kVolMemory;
  EXPECT_EQ(PhysDelete(memory, 0, kObjMessage, 0, 1, nullptr), 0);
  EXPECT_EQ(Count(), 3);
  // Any non-zero value does here; it must come back unchanged, and the file must stay.
  uint32_t recycle = 7;
  EXPECT_EQ(PhysDelete(made_.message, 0, kObjMessage, 1, 1, &recycle), 0);
  EXPECT_EQ(recycle, 7u);  // kept for the recycle list
  EXPECT_EQ(Count(), 3);
  // Skipping the count with no recycle list removes the file outright, although its count is still
  // 3.
  EXPECT_EQ(PhysDelete(made_.message, 0, kObjMessage, 1, 1, nullptr), 0);
  EXPECT_EQ(Count(), -1);
}

// Any failure to open counts as missing, so a false answer says less than Count() returning -1.
bool Exists(const tOLink& link) {
  tOLink copy = link;
  tOCB* ocb = nullptr;
  const int error = ObjOpen(&copy, &ocb, fsRead, 0, 0);
  if (error == 0) {
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  return error == 0;
}

TEST_F(PhysDeleteTest, DeleteTreeEmptiesEveryContainerBelow) {
  EXPECT_EQ(DeleteTree(made_.desktop.link.volume, made_.desktop.link.dirID), 0);
  for (const tOLink& link : {made_.desktop, made_.mailbox, made_.folder, made_.message}) {
    EXPECT_FALSE(Exists(link)) << int(link.type);
  }
  // The folders stay until an audit removes empty folders.
  EXPECT_EQ(fidExist(kFidPrimaryVolume, made_.folder.link.dirID), 0);
}

TEST_F(PhysDeleteTest, SharedContainerSurvivesWithItsTree) {
  ASSERT_EQ(storepo::ChangeObject(made_.mailbox, [](tOCB* ocb) {
              // State 2 marks the mailbox as shared by more than one container. The deletion must
              // then stop at it, which also spares the folder and message below.
              ocb->ofr->Dir()->SetState(2);
              ocb->ofr->dirty |= 1;
              return 0;
            }),
            0);
  EXPECT_EQ(DeleteTree(made_.desktop.link.volume, made_.desktop.link.dirID), 0);
  EXPECT_FALSE(Exists(made_.desktop));
  EXPECT_TRUE(Exists(made_.folder));
  EXPECT_TRUE(Exists(made_.message));
}

TEST_F(PhysDeleteTest, DocumentLinkedIntoTwoContainersOfTheTree) {
  // The message counts a second reference (a link from another container): emptying the tree
  // lowers the count and keeps the file.
  SetCount(2);
  EXPECT_EQ(DeleteTree(made_.desktop.link.volume, made_.desktop.link.dirID), 0);
  EXPECT_EQ(Count(), 1);
}

}  // namespace
