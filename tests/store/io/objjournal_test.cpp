// What the store knows of undo journals without asking the disk: a folder is searched once, the
// journals this process makes and deletes are kept track of, and a start forgets it all, so that
// a journal a killed process left is still undone by the next open after the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/io/objjournal.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"
#include "foldersnapshot.h"
#include "storepo.h"
#include "storetree.h"

namespace {

constexpr int32_t kPostOfficeFolder = 0xD001;  // the registry's own id of folder 252

class ObjJournalTest : public storepo::StorePOTest {
 protected:
  void TearDown() override {
    gObjJournalSearchedHook = nullptr;
    StorePOTest::TearDown();
  }
  // The tree on the disk, as a start finds it.
  void TreeOnDisk() {
    FreshStore();
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
  }
  // The next start of the server.
  void NextStart() {
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
  }
  // Opens the message, reads its subject and closes it again ("" when it does not open).
  static std::string Subject(tOLink link) {
    tOCB* ocb = nullptr;
    const int error = ObjOpen(&link, &ocb, fsRead, 0, 0);
    EXPECT_EQ(error, 0);
    if (error != 0) return "";
    const std::string subject = Text(ocb->ofr->Doc()->Subject());
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return subject;
  }
  // Opens the document for writing, saves its header in a journal and spoils the header, as a
  // change that never got to its end leaves it; then closes it. 0 or the first error.
  static int SpoilUnderAJournal(tOLink link) {
    tOCB* ocb = nullptr;
    int error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
    if (error != 0) return error;
    error = BeginObjChange(ocb->ofr, {{0, kDocHeaderSize}});
    uint8_t junk[kDocHeaderSize];
    std::memset(junk, 0xEE, sizeof junk);
    if (error == 0) error = ObjWrite(ocb->ofr, 0, int32_t(sizeof junk), junk);
    const int closed = CloseObj(ocb, kCloseListNone);
    return error != 0 ? error : closed;
  }
  // A child process spoils the document under a journal and is killed before the journal goes.
  static void KilledChildSpoils(const tOLink& link) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (SpoilUnderAJournal(link) != 0) _exit(3);
      raise(SIGKILL);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }
  bool JournalLeft() const { return foldersnapshot::JournalLeft(folder_.path()); }
  // The path of the one journal left in the test's folder ("" when none).
  std::string JournalPath() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (e.path().filename().string().find(".$UN") != std::string::npos) return e.path();
    }
    return "";
  }

  // Every journal file in the test's folder (empty ones too).
  std::vector<std::string> JournalFiles() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (e.path().filename().string().find(".$UN") != std::string::npos) found.push_back(e.path());
    }
    return found;
  }
  // The folder's items by name.
  std::vector<std::string> FolderItems() {
    std::vector<std::string> names;
    const auto read = [&](tOCB* folder) {
      const tDirHeader& header = *folder->ofr->Dir();
      for (uint32_t i = 0; i < header.FolderCount() + header.DocCount(); ++i) {
        tItemRec item;
        const int error = ReadNextItem(*folder->ofr, i, &item);
        if (error != 0) return error;
        names.push_back(Text(item.Name()));
      }
      return 0;
    };
    EXPECT_EQ(storepo::ChangeObject(made_.folder, read), 0);
    return names;
  }
  // The tree with two more messages in its folder, its first item then removed (the folder's
  // journal kept).
  void ThreeItemsOneRemoved() {
    ASSERT_NO_FATAL_FAILURE(TreeOnDisk());
    const auto two = [](tOCB* folder) {
      int error = storepo::CreateMessage(folder, "Ben");
      if (error == 0) error = storepo::CreateMessage(folder, "Cy");
      return error;
    };
    ASSERT_EQ(storepo::ChangeObject(made_.folder, two), 0);
    ASSERT_EQ(RemoveFirst(), 0);
  }
  // Removes the folder's first item: a change of the container under its journal.
  int RemoveFirst() {
    return storepo::ChangeObject(made_.folder,
                                 [](tOCB* folder) { return DefaultRemoveItem(folder, 0); });
  }

  storetree::Created made_;
};

struct tFileIdentity {
  ino_t inode = 0;
  off_t size = -1;
  bool operator==(const tFileIdentity&) const = default;
};
tFileIdentity Identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size};
}

// This process has searched the message's folder and knows it holds no journal; a child then
// leaves one, killed in the middle of its change. The next start finds and undoes it.
TEST_F(ObjJournalTest, AJournalAKilledChildLeftIsUndoneAfterTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(TreeOnDisk());
  ASSERT_EQ(Subject(made_.message), "Saturday");
  const tObjJournalLooks before = ObjJournalLooksForTests();
  ASSERT_EQ(Subject(made_.message), "Saturday");
  // The second open asked neither the folder nor the disk.
  EXPECT_EQ(ObjJournalLooksForTests().searches, before.searches);
  EXPECT_EQ(ObjJournalLooksForTests().asks, before.asks);

  ASSERT_NO_FATAL_FAILURE(KilledChildSpoils(made_.message));
  ASSERT_TRUE(JournalLeft());
  ASSERT_NO_FATAL_FAILURE(NextStart());
  EXPECT_EQ(Subject(made_.message), "Saturday");
  EXPECT_FALSE(JournalLeft());
  EXPECT_GT(ObjJournalLooksForTests().searches, before.searches);
}

// A journal whose name differs in case is found, as the disk finds names.
TEST_F(ObjJournalTest, AJournalIsFoundWhateverTheCaseOfItsName) {
  ASSERT_NO_FATAL_FAILURE(TreeOnDisk());
  ASSERT_NO_FATAL_FAILURE(KilledChildSpoils(made_.message));
  const std::filesystem::path journal = JournalPath();
  ASSERT_FALSE(journal.empty());
  std::string lower = journal.filename().string();
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(lower, journal.filename().string());
  std::filesystem::rename(journal, journal.parent_path() / lower);
  ASSERT_NO_FATAL_FAILURE(NextStart());
  EXPECT_EQ(Subject(made_.message), "Saturday");
  EXPECT_FALSE(JournalLeft());
}

// A journal this process made and could not delete is found by its next open without a start,
// and a journal it deleted is no longer looked for.
TEST_F(ObjJournalTest, AJournalThisProcessLeftIsUndoneWithoutAStart) {
  ASSERT_NO_FATAL_FAILURE(TreeOnDisk());
  ASSERT_EQ(Subject(made_.message), "Saturday");
  ASSERT_EQ(SpoilUnderAJournal(made_.message), 0);
  ASSERT_TRUE(JournalLeft());
  const tObjJournalLooks before = ObjJournalLooksForTests();
  EXPECT_EQ(Subject(made_.message), "Saturday");
  EXPECT_FALSE(JournalLeft());
  EXPECT_GT(ObjJournalLooksForTests().asks, before.asks);
  EXPECT_EQ(ObjJournalLooksForTests().searches, before.searches);
  // Undone and deleted: the next open asks nothing.
  const tObjJournalLooks after = ObjJournalLooksForTests();
  EXPECT_EQ(Subject(made_.message), "Saturday");
  EXPECT_EQ(ObjJournalLooksForTests().asks, after.asks);
}

// The post office's folder has two ids (252 and its own): what is known of it is one thing,
// whichever id named it.
TEST_F(ObjJournalTest, BothIdsOfAFolderShareWhatIsKnown) {
  tOLink byAlias = Link(kFidPostOffice, "Note", kObjMessage);
  tOCB* ocb = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&byAlias, nullptr, &ocb, &index, 0, 0), 0);
  ocb->ofr->Doc()->SetSubject(PStr("Monday").b);
  ocb->ofr->dirty = 1;
  ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  const tOLink byID = Link(kPostOfficeFolder, "Note", kObjMessage);
  ASSERT_EQ(Subject(byID), "Monday");  // the folder searched through its own id
  ASSERT_EQ(SpoilUnderAJournal(byAlias), 0);
  ASSERT_TRUE(JournalLeft());
  EXPECT_EQ(Subject(byID), "Monday");
  EXPECT_FALSE(JournalLeft());
}

// Another task makes a journal in a folder while that folder's first search waits for the
// disk: the search, which read the folder before, does not make the journal forgotten.
TEST_F(ObjJournalTest, AJournalMadeDuringTheFoldersSearchIsKept) {
  ASSERT_NO_FATAL_FAILURE(TreeOnDisk());
  // A second message in the folder.
  static tOLink second;
  ASSERT_EQ(storepo::ChangeObject(made_.folder,
                                  [](tOCB* folder) {
                                    int error = storepo::CreateMessage(folder, "Ben");
                                    tItemRec item;
                                    if (error == 0) error = ReadNextItem(*folder->ofr, 1, &item);
                                    second.link = item.Link();
                                    second.type = item.ObjType();
                                    return error;
                                  }),
            0);
  ASSERT_GT(second.link.name[0], 0);
  ASSERT_NO_FATAL_FAILURE(NextStart());
  static int spoiled = -1;
  spoiled = -1;
  gObjJournalSearchedHook = [] {
    gObjJournalSearchedHook = nullptr;
    spoiled = SpoilUnderAJournal(second);
  };
  // The first open in the folder searches it; the hook spoils the other message meanwhile.
  ASSERT_EQ(Subject(made_.message), "Saturday");
  ASSERT_EQ(spoiled, 0);
  ASSERT_TRUE(JournalLeft());
  EXPECT_EQ(Subject(second), "");
  EXPECT_FALSE(JournalLeft());
}

// What is known is only for this process: forgetting it makes the next open search again.
TEST_F(ObjJournalTest, ForgettingMakesTheNextOpenSearchAgain) {
  ASSERT_NO_FATAL_FAILURE(TreeOnDisk());
  ASSERT_EQ(Subject(made_.message), "Saturday");
  ASSERT_NO_FATAL_FAILURE(KilledChildSpoils(made_.message));
  ForgetKnownObjJournals();
  EXPECT_EQ(Subject(made_.message), "Saturday");
  EXPECT_FALSE(JournalLeft());
}

// A container's journal is emptied, not deleted, when its change is complete, and its next
// change writes over the same file; a document's journal is deleted.
TEST_F(ObjJournalTest, AContainersJournalIsKeptEmptyAndWrittenOverByItsNextChange) {
  ASSERT_NO_FATAL_FAILURE(ThreeItemsOneRemoved());
  const std::vector<std::string> kept = JournalFiles();
  ASSERT_EQ(kept.size(), 1u);
  const tFileIdentity first = Identity(kept[0]);
  EXPECT_EQ(first.size, 0);
  EXPECT_FALSE(JournalLeft());
  EXPECT_FALSE(ObjChangeMayNeedUndo(made_.folder));
  ASSERT_EQ(RemoveFirst(), 0);
  EXPECT_EQ(FolderItems(), std::vector<std::string>{"Cy"});
  EXPECT_EQ(JournalFiles(), kept);
  EXPECT_EQ(Identity(kept[0]), first);
  // A document's journal goes once its change is undone.
  ASSERT_EQ(SpoilUnderAJournal(made_.message), 0);
  ASSERT_TRUE(JournalLeft());
  EXPECT_EQ(Subject(made_.message), "Saturday");
  EXPECT_EQ(JournalFiles(), kept);
}

// A kept empty journal is no journal: the next start opens its container as it is, leaves the
// file for the next change and asks the disk about it no more; the next change writes over it.
// An empty journal beside a document (a change killed before its journal was written) is
// deleted by the document's next open, as before.
TEST_F(ObjJournalTest, AnEmptyJournalIsNoJournalAfterAStart) {
  ASSERT_NO_FATAL_FAILURE(ThreeItemsOneRemoved());
  const std::vector<std::string> kept = JournalFiles();
  ASSERT_EQ(kept.size(), 1u);
  const tFileIdentity identity = Identity(kept[0]);
  const std::vector<std::string> items = FolderItems();
  ASSERT_NO_FATAL_FAILURE(NextStart());
  EXPECT_EQ(FolderItems(), items);
  EXPECT_EQ(Identity(kept[0]), identity);
  const tObjJournalLooks before = ObjJournalLooksForTests();
  EXPECT_FALSE(ObjChangeMayNeedUndo(made_.folder));
  EXPECT_EQ(ObjJournalLooksForTests().asks, before.asks);
  ASSERT_EQ(RemoveFirst(), 0);
  EXPECT_EQ(FolderItems(), std::vector<std::string>{"Cy"});
  EXPECT_EQ(Identity(kept[0]), identity);

  std::string messageFile;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.path())) {
    if (e.path().filename().string() == Text(made_.message.link.name)) messageFile = e.path();
  }
  ASSERT_FALSE(messageFile.empty());
  std::ofstream(messageFile + ".$UN").close();
  ForgetKnownObjJournals();
  EXPECT_EQ(Subject(made_.message), "Saturday");
  EXPECT_FALSE(std::filesystem::exists(messageFile + ".$UN"));
  EXPECT_TRUE(std::filesystem::exists(kept[0]));
}

// Deleting the object deletes its kept journal too.
TEST_F(ObjJournalTest, AKeptJournalGoesWithItsObject) {
  ASSERT_NO_FATAL_FAILURE(TreeOnDisk());
  const auto ben = [](tOCB* folder) { return storepo::CreateMessage(folder, "Ben"); };
  ASSERT_EQ(storepo::ChangeObject(made_.folder, ben), 0);
  ASSERT_EQ(RemoveFirst(), 0);
  ASSERT_EQ(JournalFiles().size(), 1u);
  DeleteObjJournal(made_.folder);
  EXPECT_TRUE(JournalFiles().empty());
  // Known gone: the next change makes it again.
  ASSERT_EQ(RemoveFirst(), 0);
  EXPECT_EQ(JournalFiles().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(NextStart());
  DeleteObjJournal(made_.folder);
  EXPECT_TRUE(JournalFiles().empty());
}

}  // namespace
