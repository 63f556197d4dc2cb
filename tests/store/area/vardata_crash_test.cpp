// The container-area changes killed at each step of their writes: the next start (whose open
// undoes a change a crash cut short) reads the container file byte for byte as it was before
// the change or as it is after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"
#include "store/access/aclrec.h"
#include "store/area/filemunger.h"
#include "store/area/vardata.h"
#include "store/formats/container_reader.h"
#include "areatest.h"
#include "foldersnapshot.h"

namespace {

class AreaCrashTest : public areatest::AreaTest {
 protected:
  void Snapshot() {
    FlushVolumes();
    base_.Take(folder_.path());
  }
  void Restore() {
    fidForgetForTests();
    base_.PutBack();
    ASSERT_EQ(fidInit(0), 0);
  }
  void TearDown() override {
    CloseBox();
    base_.Drop();
    AreaTest::TearDown();
  }
  bool JournalLeft() { return foldersnapshot::JournalLeft(folder_.path()); }
  // Opens the box, runs the change and closes the box: 0 or the first error.
  int Change(const std::function<int(_OFR*)>& change) {
    return storepo::ChangeObject(boxLink_, [&](tOCB* box) { return change(box->ofr); });
  }
  // The box with `items` items and `entries` access-list entries, then the change killed at
  // each step.
  // A change that keeps the container's format (not a bare gap) is also read by the independent
  // reader after each run.
  void KillAtEachStep(int items, int entries, const std::function<int(_OFR*)>& change,
                      bool keepsFormat = true) {
    MakeBox(items);
    for (int i = 0; i < entries; ++i) {
      tACLRec entry;
      entry.cid = 100 + i;
      entry.rights = 0x200;
      int32_t index = i;
      ASSERT_EQ(StuffACLRec(record(), &index, &entry, kMungeInsert), 0);
    }
    CloseBox();
    Snapshot();
    const std::vector<uint8_t> before = BoxBytes();
    ASSERT_EQ(Change(change), 0);
    const std::vector<uint8_t> after = BoxBytes();
    ASSERT_NE(before, after);
    grew_ = after.size() >= before.size() + kVarDataBlock;
    int runs = 0;
    killsteps::KillAtEachWriteStep(
        [&] { Restore(); },
        [&] { return Change(change); },
        [&](bool finished) {
          ++runs;
          fidForgetForTests();
          ASSERT_EQ(fidInit(0), 0);
          OpenBox();
          CloseBox();
          const std::vector<uint8_t> now = BoxBytes();
          if (finished) {
            EXPECT_EQ(now, after);
          } else {
            EXPECT_TRUE(now == before || now == after) << "a mixture of " << now.size()
                                                       << " bytes";
          }
          EXPECT_FALSE(JournalLeft());
          if (keepsFormat) {
            EXPECT_EQ(qvs_test::ReadContainerFile(BoxPath()).count("error"), 0u);
          }
        },
        200);
    EXPECT_GT(runs, 3);
  }
  foldersnapshot::Snapshot base_;
  bool grew_ = false;  // the last change grew the file by a block or more
};

TEST_F(AreaCrashTest, AccessListInsertThatGrowsTheRegion) {
  // 256 entries fill the first block: the next one needs a second block, and the
  // 30 item records move up by 4096.
  KillAtEachStep(30, 256, [](_OFR* r) {
    tACLRec entry;
    entry.cid = 7;
    int32_t index = 0;
    return StuffACLRec(r, &index, &entry, kMungeInsert);
  });
  EXPECT_TRUE(grew_);
}

TEST_F(AreaCrashTest, AccessListDelete) {
  KillAtEachStep(3, 4, [](_OFR* r) {
    tACLRec entry;
    int32_t index = 1;
    return StuffACLRec(r, &index, &entry, kMungeDelete);
  });
}

TEST_F(AreaCrashTest, FileMungerOpeningAGap) {
  KillAtEachStep(
      100, 1, [](_OFR* r) { return FileMunger(r, int32_t(r->Dir()->ItemsStart()), 4096); }, false);
}

TEST_F(AreaCrashTest, FileMungerClosingAGap) {
  KillAtEachStep(100, 1, [](_OFR* r) {
    return FileMunger(r, int32_t(r->Dir()->ItemsStart()), -int32_t(r->Dir()->RecordSize()) * 3);
  }, false);
}

// A disk that fills up while the region grows (the file may not pass its size plus 1000 bytes,
// so the journal fits but the item records cannot move up): the change fails with the file
// layer's error and the container reads back byte for byte as it was, with no journal left.
TEST_F(AreaCrashTest, DiskFullWhileGrowing) {
  MakeBox(30);
  for (int i = 0; i < 256; ++i) {
    tACLRec entry;
    entry.cid = 100 + i;
    int32_t index = i;
    ASSERT_EQ(StuffACLRec(record(), &index, &entry, kMungeInsert), 0);
  }
  CloseBox();
  const std::vector<uint8_t> before = BoxBytes();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(before.size() + 1000);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const int error = Change([](_OFR* r) {
      tACLRec entry;
      entry.cid = 7;
      int32_t index = 0;
      return StuffACLRec(r, &index, &entry, kMungeInsert);
    });
    _exit(error != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the change should have failed";
  EXPECT_EQ(BoxBytes(), before);
  EXPECT_FALSE(JournalLeft());
}

}  // namespace
