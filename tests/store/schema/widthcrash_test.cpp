// A container whose item records are widened is killed at each step of the rewrite: the next
// open reads every item as it was, at the old width or the new one, never a mixture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pstrings.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/schema/schema.h"
#include "foldersnapshot.h"
#include "storepo.h"
#include "storetree.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

// The fixture keeps one image of the store's folder and puts it back for every run, so each run
// starts from the same bytes on disk. The test fills a container with three items of 72-byte soft
// data and takes the image. It then has the widening to 200 cut short at one write step after
// another, and reopens the folder each time to compare the items with copies kept in memory.
class WidthCrashTest : public storepo::StorePOTest {
 protected:
  void Snapshot() { base_.Take(folder_.path()); }
  void Restore() {
    // The registry must be forgotten before the files under it are replaced, and read again
    // afterwards; otherwise it would describe the folder of the previous run.
    fidForgetForTests();
    base_.PutBack();
    ASSERT_EQ(fidInit(0), 0);
  }
  foldersnapshot::Snapshot base_;
};

TEST_F(WidthCrashTest, KillAtEachStepOfAWidening) {
  storetree::Created made;
  ASSERT_EQ(storetree::CreateTree(&made), 0);
  std::vector<tItemRec> items;
  {
    tOLink link = made.folder;
    tOCB* folder = nullptr;
    ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    for (const char* name : {"Bea", "Cy"})
      ASSERT_EQ(storepo::CreateMessage(folder, name), 0) << name;
    ASSERT_EQ(SetContainerItemWidth(folder->ofr, 72), 0);
    for (uint32_t i = 0; i < 3; ++i) {
      tItemRec item;
      ASSERT_EQ(ReadItem(*folder->ofr, i, &item), 0);
      // Byte b of item i is i * 50 + b + 1: item 0 holds 1 to 72, item 2 holds 101 to 172. No byte
      // is zero and the items differ, so lost or swapped data shows up.
      for (uint32_t b = 0; b < 72; ++b) item.SoftData()[b] = uint8_t(i * 50 + b + 1);
      item.SetClientLength(72);
      item.SetServerLength(0);
      ASSERT_EQ(WriteItem(*folder->ofr, i, &item), 0);
      items.push_back(item);
    }
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    // The image is taken from the files, so cached writes have to reach them first.
    FlushVolumes();
  }
  Snapshot();
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        return storepo::ChangeObject(
            made.folder, [](tOCB* folder) { return SetContainerItemWidth(folder->ofr, 200); },
            /*flush=*/false);
      },
      [&](bool finished) {
        ++runs;
        // Starting the registry afresh makes the check read what a restarted server would find.
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        tOLink link = made.folder;
        tOCB* folder = nullptr;
        ASSERT_EQ(ObjOpen(&link, &folder, fsRead, 0, 0), 0);
        const uint32_t width = folder->ofr->Dir()->ItemWidth();
        EXPECT_TRUE(width == 72 || width == 200) << width;
        // A killed run may show either width, but a completed one must have widened.
        if (finished) EXPECT_EQ(width, 200u);
        for (uint32_t i = 0; i < 3; ++i) {
          tItemRec item;
          ASSERT_EQ(ReadItem(*folder->ofr, i, &item), 0);
          EXPECT_EQ(std::memcmp(item.bytes, items[i].bytes, 256), 0) << i << " width " << width;
        }
        EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
      },
      50);
  // Guards against a pass in which hardly any step was tried.
  EXPECT_GE(runs, 3);
}

}  // namespace
