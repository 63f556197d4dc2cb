// A move of an item from a folder into a mailbox, killed at each write step: the next start
// finds the item in exactly one of the folder and the mailbox; once the move has finished it is
// in the mailbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/container_reader.h"
#include "pstrings.h"
#include "store/docs/additem.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/scan/scan.h"
#include "storepo.h"
#include "storetree.h"
#include "zqfile/killsteps.h"

namespace {

// Counts the live copies of one item after a move is cut short at successive write steps and the
// store is started again. SetUp adds the item to a folder and copies the whole post office aside;
// Restore puts that copy back before a run, so number_ stays valid for every run. After the move,
// finished or not, LiveMoving counts the item in both containers and the two counts must add up to
// one.
class MoveCrash : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
    tOLink link = tree_.folder;
    tOCB* folder = nullptr;
    ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    tItemRec item;
    item.SetObjType(kObjText);
    item.SetName(PStr("Moving").b);
    tDiskLink file = folder->ofr->link.link;
    // The 7 bytes are the length byte 6 and the six letters; the literal's closing zero is not
    // copied.
    std::memcpy(file.name, "\x06" "Moving", 7);
    item.SetLink(file);
    ASSERT_EQ(AddItem(folder, &number_, &item, 0), 0);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    // The snapshot is a plain file copy, so the added item must be on the disk before it is taken.
    FlushVolumes();
    base_ = folder_.path() + ".base";
    std::filesystem::remove_all(base_);
    std::filesystem::copy(folder_.path(), base_, std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    std::filesystem::remove_all(base_);
    StorePOTest::TearDown();
  }
  void Restore() {
    // The file layer forgets what it knows before the files under it are replaced, and starts
    // again only once the snapshot is back.
    fidForgetForTests();
    for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
      std::filesystem::remove_all(e.path());
    std::filesystem::copy(base_, folder_.path(), std::filesystem::copy_options::recursive);
    ASSERT_EQ(fidInit(0), 0);
  }
  // The live "Moving" items of the container as the next start reads it, checked by the
  // independent reader too.
  int LiveMoving(tOLink link) {
    // Opening comes first because it settles a change that a crash cut short; the path must be
    // taken before the close.
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    // With -1 here and 1 from the other container the sum is 0, so an unreadable container still
    // fails the check.
    if (ocb == nullptr) return -1;
    const std::string path = Native(ocb->ofr);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    auto lines = qvs_test::ReadContainerFile(path);
    EXPECT_EQ(lines.count("error"), 0u) << lines["error"];
    int live = 0;
    for (int i = 0; i < std::stoi(lines["items.count"]); ++i) {
      const std::string at = "item[" + std::to_string(i) + "].";
      // The reader puts names in quotes. Either bit of 0x11 marks a deleted or moved-out record:
      // flags 16 do not count, flags 0 do.
      live += lines[at + "name"] == "\"Moving\"" && (std::stoi(lines[at + "flags"]) & 0x11) == 0;
    }
    return live;
  }
  storetree::Created tree_;
  int32_t number_ = -1;
  std::string base_;
};

TEST_F(MoveCrash, KillAtEachStepLeavesTheItemInAContainer) {
  int both = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        tOLink from = tree_.folder;
        tOLink to = tree_.mailbox;
        tOCB* folder = nullptr;
        tOCB* mailbox = nullptr;
        if (ObjOpen(&from, &folder, fsReadWrite, 0, 0) != 0) return 1;
        if (ObjOpen(&to, &mailbox, fsReadWrite, 0, 0) != 0) return 1;
        // Without a delete right on the source, MoveItem refuses before adding anything.
        folder->access = kAccessDeleteOwn;
        tItemRec item;
        if (ReadItem(*folder->ofr, uint32_t(number_), &item) != 0) return 1;
        int32_t added = -1;
        int error = MoveItem(folder, number_, mailbox, &item, &added, nullptr);
        if (CloseObj(mailbox, kCloseListNone) != 0 || CloseObj(folder, kCloseListNone) != 0)
          error = 1;
        FlushVolumes();
        return error;
      },
      [&](bool finished) {
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        const int inFolder = LiveMoving(tree_.folder);
        const int inMailbox = LiveMoving(tree_.mailbox);
        EXPECT_GE(inFolder + inMailbox, 1) << "the item was lost";
        EXPECT_EQ(inFolder + inMailbox, 1) << "the item is in both";
        both += inFolder + inMailbox == 2;
        // A killed run may leave the item on either side; only a finished one fixes which.
        if (finished) {
          EXPECT_EQ(inFolder, 0);
          EXPECT_EQ(inMailbox, 1);
        }
      },
      60);
  EXPECT_EQ(both, 0);
}

}  // namespace
