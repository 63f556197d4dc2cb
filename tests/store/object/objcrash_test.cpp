// A server that creates a desktop, a mailbox, a folder and a message, writes the message and
// closes everything is killed at each step of its writes; the next start opens what the disk
// holds without a format error, and hands out no UID that the store already holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"
#include "postoffice/server/pohelpers.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"
#include "foldersnapshot.h"
#include "storepo.h"
#include "storetree.h"

namespace {

class ObjCrashTest : public storepo::StorePOTest {
 protected:
  // Opens the object and everything in it; every open and read must succeed or find the object
  // missing, never damaged. Collects the UIDs the store holds.
  void Walk(tOLink link, int depth, std::set<uint32_t>* uids, int* objects) {
    ASSERT_LT(depth, 6);
    tOCB* ocb = nullptr;
    const int error = ObjOpen(&link, &ocb, fsRead, 0, 0);
    ASSERT_TRUE(error == 0 || error == 4105) << error;
    if (error != 0) return;
    ++*objects;
    _OFR* r = ocb->ofr;
    if (ObjHasProp(link.type, kPropDocument)) {
      uids->insert(r->Doc()->UID());
      char body[64];
      const uint32_t length = r->Doc()->BodySize();
      ASSERT_LE(length, sizeof body);
      // A document's parts are all there once its header says so.
      EXPECT_EQ(ReadDoc(r, link.type, kPartBody, 0, int32_t(length), body), 0);
    }
    if (ObjHasProp(link.type, kPropContainer)) {
      const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
      for (uint32_t i = 0; i < count; ++i) {
        tItemRec item;
        ASSERT_EQ(ReadNextItem(*r, i, &item), 0) << i;
        uids->insert(item.UID());
        uids->insert(item.Sequence());
        tOLink child;
        child.link = item.Link();
        child.type = item.ObjType();
        Walk(child, depth + 1, uids, objects);
      }
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
};

TEST_F(ObjCrashTest, KillAtEachStepOfCreateWriteClose) {
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { FreshStore(); },
      [&] {
        // A start of the server, then the work.
        if (!ReadProfileFromDisk(&SysProfile) || ReserveIDsAtStartUp() != 0) return 1;
        storetree::Created made;
        return storetree::CreateTree(&made);
      },
      [&](bool finished) {
        ++runs;
        // The next start.
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
        ASSERT_EQ(ReserveIDsAtStartUp(), 0);
        std::set<uint32_t> uids;
        int objects = 0;
        int32_t desk = 0xD002;
        const int32_t found = GetDirID(1, &desk, PStr("Desk").b, 0);
        if (found == 0) {
          Walk(storepo::StorePOTest::Link(desk, "KRInfo", kObjDeskTop), 0, &uids, &objects);
        } else {
          EXPECT_EQ(found, 1081);
        }
        if (finished) EXPECT_EQ(objects, 4);
        uint32_t next = 0;
        ASSERT_EQ(NewUID(&next), 0);
        uids.erase(0);  // objects without one
        if (!uids.empty()) {
          EXPECT_GT(next, *uids.rbegin()) << "a UID the store holds would be handed out again";
        }
      },
      300);
  EXPECT_GT(runs, 20);
}

// ---- Changes of an existing object, killed at each step ----

constexpr char kNewBody[] = "Lunch moved to noon, at the harbour cafe by the old pier.";

// Gives the open message the subject "Sunday" and the body kNewBody, to be written at its close.
int GiveSundaysSubjectAndBody(tOCB* message) {
  _OFR* r = message->ofr;
  r->Doc()->SetSubject(PStr("Sunday").b);
  const int32_t length = int32_t(std::strlen(kNewBody));
  r->Doc()->SetU32(220, uint32_t(length));
  if (const int error = smOpen(length, length, &r->data, 0); error != 0) return error;
  std::memcpy(smBytes(&r->data), kNewBody, size_t(length));
  r->dataEditor = message;
  r->dirty = 1;
  return 0;
}

class ObjChangeCrashTest : public ObjCrashTest {
 protected:
  // A fresh store holding the tree, as a start finds it.
  void TreeOnDisk(storetree::Created* made) {
    FreshStore();
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
    ASSERT_EQ(storetree::CreateTree(made), 0);
  }
  // Keeps what the scratch folder holds now; Restore puts it back as the server left it.
  void Snapshot() { base_.Take(folder_.path()); }
  void Restore() { RestartFrom(base_); }
  foldersnapshot::Snapshot base_;

  // The next start of the server.
  void NextStart() {
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
  }
  // The names of the container's items as its header counts them; every one must read.
  static std::vector<std::string> ItemNames(tOCB* container) {
    std::vector<std::string> names;
    _OFR* r = container->ofr;
    const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
    for (uint32_t i = 0; i < count; ++i) {
      tItemRec item;
      EXPECT_EQ(ReadNextItem(*r, i, &item), 0) << i;
      names.push_back(Text(item.Name()));
    }
    return names;
  }
  // The tree with three more messages in its folder.
  void FourItems(storetree::Created* made, const std::vector<std::string>& names) {
    TreeOnDisk(made);
    tOLink folderLink = made->folder;
    tOCB* folder = nullptr;
    ASSERT_EQ(ObjOpen(&folderLink, &folder, fsReadWrite, 0, 0), 0);
    for (const char* name : {"Ben", "Cy", "Dee"})
      ASSERT_EQ(storepo::CreateMessage(folder, name), 0) << name;
    ASSERT_EQ(ItemNames(folder), names);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    FlushVolumes();
  }
  // Removes the folder's second item: 0 or the first error.
  static int RemoveSecond(const storetree::Created& made) {
    return storepo::ChangeObject(made.folder, [](tOCB* folder) { return DefaultRemoveItem(folder, 1); });
  }
  // Removes the folder's second item, killed at each step of the removal: the next start lists
  // the items before or after it, each once, and finds no journal to undo.
  void KillAtEachStepOfTheSecondsRemoval(const storetree::Created& made,
                                         const std::vector<std::string>& before,
                                         const std::vector<std::string>& after) {
    Snapshot();
    int runs = 0;
    killsteps::KillAtEachWriteStep(
        [&] { Restore(); },
        [&] { return RemoveSecond(made); },
        [&](bool finished) {
          ++runs;
          NextStart();
          tOLink folderLink = made.folder;
          tOCB* folder = nullptr;
          ASSERT_EQ(ObjOpen(&folderLink, &folder, fsRead, 0, 0), 0);
          const std::vector<std::string> names = ItemNames(folder);
          EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
          if (finished) {
            EXPECT_EQ(names, after);
          } else {
            EXPECT_TRUE(names == before || names == after) << ::testing::PrintToString(names);
          }
          EXPECT_FALSE(JournalLeft(folderLink));
        },
        300);
    EXPECT_GT(runs, 3);
  }
  // Whether a journal is left in the store (the link names the object whose change it undoes).
  bool JournalLeft(const tOLink& /*link*/) { return foldersnapshot::JournalLeft(folder_.path()); }
};

// A message whose body and subject were edited is closed, and the process is killed at each
// step of the close: the next start reads the old message or the new one, never parts of both.
TEST_F(ObjChangeCrashTest, KillAtEachStepOfAnEditedMessagesClose) {
  storetree::Created made;
  TreeOnDisk(&made);
  Snapshot();
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        tOLink folderLink = made.folder;
        tOCB* folder = nullptr;
        int error = ObjOpen(&folderLink, &folder, fsReadWrite, 0, 0);
        if (error != 0) return error;
        tOLink messageLink = made.message;
        tOCB* message = nullptr;
        error = ObjOpen(&messageLink, &message, fsReadWrite, 0, 0);
        if (error != 0) return error;
        LinkOCB(message, folder);
        message->itemIndex = 0;
        error = GiveSundaysSubjectAndBody(message);
        if (error != 0) return error;
        error = CloseObj(message, kCloseListNone);
        if (error == 0) error = CloseObj(folder, kCloseListNone);
        FlushVolumes();
        return error;
      },
      [&](bool finished) {
        ++runs;
        NextStart();
        tOLink link = made.message;
        tOCB* message = nullptr;
        ASSERT_EQ(ObjOpen(&link, &message, fsRead, 0, 0), 0);
        _OFR* r = message->ofr;
        const std::string subject = Text(r->Doc()->Subject());
        const uint32_t length = r->Doc()->BodySize();
        std::string body(length < 256 ? length : 256, '\0');
        EXPECT_EQ(ReadDoc(r, link.type, kPartBody, 0, int32_t(body.size()), body.data()), 0);
        EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
        const bool old = subject == "Saturday" && body == storetree::kBody;
        const bool now = subject == "Sunday" && body == kNewBody;
        EXPECT_TRUE(finished ? now : old || now) << subject << ": " << body;
        EXPECT_FALSE(JournalLeft(link));
        // The message's item in the folder reads.
        tOLink folderLink = made.folder;
        tOCB* folder = nullptr;
        ASSERT_EQ(ObjOpen(&folderLink, &folder, fsRead, 0, 0), 0);
        EXPECT_EQ(ItemNames(folder).size(), 1u);
        EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
      },
      300);
  EXPECT_GT(runs, 4);
}

// An item is removed from the middle of a folder of four and the process is killed at each
// step: the next start lists the four items or the three that remain, each once.
TEST_F(ObjChangeCrashTest, KillAtEachStepOfAnItemRemoval) {
  storetree::Created made;
  FourItems(&made, {"Ada", "Ben", "Cy", "Dee"});
  KillAtEachStepOfTheSecondsRemoval(made, {"Ada", "Ben", "Cy", "Dee"}, {"Ada", "Cy", "Dee"});
}

// The same over the journal an earlier removal left emptied in the folder (the next change writes
// over it): three items or two, never a mixture, and the journal is left empty or undone.
TEST_F(ObjChangeCrashTest, KillAtEachStepOfAnItemRemovalOverTheKeptJournal) {
  storetree::Created made;
  FourItems(&made, {"Ada", "Ben", "Cy", "Dee"});
  ASSERT_EQ(RemoveSecond(made), 0);
  std::string kept;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.path())) {
    if (e.path().filename().string().ends_with(".$UN")) kept = e.path();
  }
  ASSERT_FALSE(kept.empty());
  ASSERT_EQ(std::filesystem::file_size(kept), 0u);
  KillAtEachStepOfTheSecondsRemoval(made, {"Ada", "Cy", "Dee"}, {"Ada", "Dee"});
}

// ---- A new document named into place once whole ----

class NewDocumentTest : public ObjChangeCrashTest {
 protected:
  // A message beside the tree's folder's items, in no container (as a delivery makes one).
  static tOLink FreshLink(const storetree::Created& made) {
    tOLink link = made.folder;
    std::memcpy(link.link.name, "\x09" "Fresh.MSG", 10);
    link.type = kObjMessage;
    return link;
  }
  // Creates the message named when whole, gives it a subject and a body, and (with close)
  // closes it. 0 or the first error; *out the open message when not closed.
  static int MakeFresh(const storetree::Created& made, bool close, tOCB** out = nullptr) {
    tOLink link = FreshLink(made);
    tOCB* message = nullptr;
    int32_t index = -1;
    int error = ObjCreate(&link, nullptr, &message, &index, kCreateNamedWhenWhole, 0);
    if (error != 0) return error;
    error = GiveSundaysSubjectAndBody(message);
    if (error != 0) return error;
    if (!close) {
      *out = message;
      return 0;
    }
    error = CloseObj(message, kCloseListNone);
    FlushVolumes();
    return error;
  }
  // The files of the scratch folder whose names end with the text.
  std::vector<std::string> FilesEndingWith(const std::string& end) const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.path())) {
      const std::string name = e.path().filename().string();
      if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
        found.push_back(name);
    }
    return found;
  }
  // The message's file as the disk holds it ("" when there is none).
  std::string FreshBytes() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (e.path().filename() != "Fresh.MSG") continue;
      std::ifstream in(e.path(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return "";
  }
};

// The new message is made and closed, and the process is killed at each step: the next start
// finds no message under its name, or the whole message (its subject and body read, and the
// file exactly as long as its header describes); no step keeps an undo journal.
TEST_F(NewDocumentTest, KillAtEachStepFindsNoMessageOrTheWholeOne) {
  storetree::Created made;
  TreeOnDisk(&made);
  Snapshot();
  int runs = 0;
  int absent = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] { return MakeFresh(made, true); },
      [&](bool finished) {
        ++runs;
        NextStart();
        EXPECT_FALSE(JournalLeft(FreshLink(made)));
        const std::string bytes = FreshBytes();
        tOLink link = FreshLink(made);
        tOCB* message = nullptr;
        const int opened = ObjOpen(&link, &message, fsRead, 0, 0);
        if (opened == 4105) {
          EXPECT_FALSE(finished);
          EXPECT_EQ(bytes, "");
          ++absent;
          return;
        }
        ASSERT_EQ(opened, 0);
        _OFR* r = message->ofr;
        EXPECT_EQ(Text(r->Doc()->Subject()), "Sunday");
        const uint32_t length = r->Doc()->BodySize();
        std::string body(length < 256 ? length : 256, '\0');
        EXPECT_EQ(ReadDoc(r, link.type, kPartBody, 0, int32_t(body.size()), body.data()), 0);
        EXPECT_EQ(body, kNewBody);
        EXPECT_EQ(bytes.size(), size_t(kDocHeaderSize) + DocVarSize(*r->Doc()));
        EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
        // Named into place: nothing is left under its new name.
        EXPECT_EQ(FilesEndingWith(".$NW"), std::vector<std::string>());
      },
      300);
  EXPECT_GT(runs, 3);
  EXPECT_GT(absent, 1);
}

// Until its first flush the message lies under its new name only; a create taken back leaves
// nothing under either name, and a close names it into place.
TEST_F(NewDocumentTest, NamedIntoPlaceByTheCloseAndNeverWhenDiscarded) {
  storetree::Created made;
  TreeOnDisk(&made);
  tOCB* message = nullptr;
  ASSERT_EQ(MakeFresh(made, false, &message), 0);
  EXPECT_EQ(FreshBytes(), "");
  EXPECT_EQ(FilesEndingWith(".$NW"), std::vector<std::string>{"Fresh.MSG.$NW"});
  message->ofr->dirty = 0;
  EXPECT_EQ(CloseOCB(message, kCloseListNone, 1, kCloseDiscard, 0), 0);
  EXPECT_EQ(FreshBytes(), "");
  EXPECT_EQ(FilesEndingWith(".$NW"), std::vector<std::string>());

  ASSERT_EQ(MakeFresh(made, false, &message), 0);
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
  EXPECT_NE(FreshBytes(), "");
  EXPECT_EQ(FilesEndingWith(".$NW"), std::vector<std::string>());
  EXPECT_FALSE(JournalLeft(FreshLink(made)));
  // Changed again, it is changed in place under its journal as any document.
  tOLink link = FreshLink(made);
  ASSERT_EQ(storepo::ChangeObject(link, [](tOCB* ocb) {
              ocb->ofr->Doc()->SetSubject(PStr("Monday").b);
              ocb->ofr->dirty = 1;
              return 0;
            }),
            0);
  NextStart();
  ASSERT_EQ(ObjOpen(&link, &message, fsRead, 0, 0), 0);
  EXPECT_EQ(Text(message->ofr->Doc()->Subject()), "Monday");
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
}

// A removal killed at its last step (everything written, the journal still there) is undone by
// the next start, which is itself killed at each step of the undo: the start after it still
// finds the four items.
int gStepsSeen = 0;
int gKillAt = 0;
void KillAtStep() {
  if (++gStepsSeen == gKillAt) raise(SIGKILL);
}

TEST_F(ObjChangeCrashTest, UndoingIsItselfSafeToCut) {
  storetree::Created made;
  const std::vector<std::string> before = {"Ada", "Ben", "Cy", "Dee"};
  // The steps of the removal, counted by a child that does it all.
  FourItems(&made, before);
  Snapshot();
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    gStepsSeen = 0;
    gZQFileWriteStepHook = KillAtStep;
    const int rc = RemoveSecond(made);
    if (write(pipeEnds[1], &gStepsSeen, sizeof gStepsSeen) != sizeof gStepsSeen) _exit(4);
    _exit(rc == 0 ? 0 : 3);
  }
  close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  int removalSteps = 0;
  ASSERT_EQ(read(pipeEnds[0], &removalSteps, sizeof removalSteps), ssize_t(sizeof removalSteps));
  close(pipeEnds[0]);
  ASSERT_GT(removalSteps, 3);
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] {
        Restore();
        // The removal, killed at its last step: the journal's delete.
        const pid_t remover = fork();
        ASSERT_GE(remover, 0);
        if (remover == 0) {
          gStepsSeen = 0;
          gKillAt = removalSteps;
          gZQFileWriteStepHook = KillAtStep;
          _exit(RemoveSecond(made) == 0 ? 0 : 3);
        }
        int removed = 0;
        ASSERT_EQ(waitpid(remover, &removed, 0), remover);
        ASSERT_TRUE(WIFSIGNALED(removed));
        ASSERT_TRUE(JournalLeft(made.folder));
      },
      [&] {
        // The next start opens the folder and so undoes the removal.
        fidForgetForTests();
        if (fidInit(0) != 0) return 1;
        tOLink folderLink = made.folder;
        tOCB* folder = nullptr;
        const int error = ObjOpen(&folderLink, &folder, fsRead, 0, 0);
        if (error != 0) return error;
        return CloseObj(folder, kCloseListNone);
      },
      [&](bool) {
        ++runs;
        NextStart();
        tOLink folderLink = made.folder;
        tOCB* folder = nullptr;
        ASSERT_EQ(ObjOpen(&folderLink, &folder, fsRead, 0, 0), 0);
        EXPECT_EQ(ItemNames(folder), before);
        EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
        EXPECT_FALSE(JournalLeft(folderLink));
      });
  EXPECT_GT(runs, 3);
}

}  // namespace
