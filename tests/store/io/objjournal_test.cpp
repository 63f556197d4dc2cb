// What the store knows of undo journals without asking the disk: a folder is searched once, the
// journals this process makes and deletes are kept track of, and a start forgets it all, so that
// a journal a killed process left is still undone by the next open after the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "store/io/objjournal.h"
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

  storetree::Created made_;
};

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

}  // namespace
