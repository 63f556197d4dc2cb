// Inserting and deleting back links killed at each step of their writes: the next start (whose
// open undoes a change a crash cut short) reads the file byte for byte as it was or as it
// became, and the independent reader takes it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "store/foldersnapshot.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"
#include "backlinktest.h"

namespace {

class BackLinkCrashTest : public backlinktest::BackLinkTest {
 protected:
  void TearDown() override {
    base_.Drop();
    BackLinkTest::TearDown();
  }
  void KillAtEachStep(const std::function<int()>& change) {
    (void)FilePath();
    FlushVolumes();
    base_.Take(folder_.path());
    const std::vector<uint8_t> before = FileBytes();
    ASSERT_EQ(change(), 0);
    const std::vector<uint8_t> after = FileBytes();
    ASSERT_NE(before, after);
    int runs = 0;
    killsteps::KillAtEachWriteStep(
        [&] {
          fidForgetForTests();
          base_.PutBack();
          ASSERT_EQ(fidInit(0), 0);
        },
        [&] {
          const int error = change();
          FlushVolumes();
          return error;
        },
        [&](bool finished) {
          ++runs;
          fidForgetForTests();
          ASSERT_EQ(fidInit(0), 0);
          tOCB* file = OpenFile();
          ASSERT_NE(file, nullptr);
          EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
          const std::vector<uint8_t> now = FileBytes();
          if (finished) EXPECT_EQ(now, after);
          else EXPECT_TRUE(now == before || now == after) << "a mixture of " << now.size() << " bytes";
          EXPECT_FALSE(foldersnapshot::JournalLeft(folder_.path()));
          EXPECT_EQ(Reader().count("error"), 0u);
        },
        100);
    EXPECT_GT(runs, 2);
  }
  foldersnapshot::Snapshot base_;
};

TEST_F(BackLinkCrashTest, InsertInTheMiddle) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B"), c = MakeDesk("C"), d = MakeDesk("D");
  for (const tOLink& desk : {a, b, c}) ASSERT_EQ(UpdateBackLink(conf_, desk, nullptr, 9, 0, -1, 0, 0), 0);
  KillAtEachStep([&] { return UpdateBackLink(conf_, d, nullptr, 10, 0, 1, 0, 0); });
}

TEST_F(BackLinkCrashTest, DeleteInTheMiddle) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B"), c = MakeDesk("C");
  for (const tOLink& desk : {a, b, c}) ASSERT_EQ(UpdateBackLink(conf_, desk, nullptr, 9, 0, -1, 0, 0), 0);
  KillAtEachStep([&] { return UpdateBackLink(conf_, b, nullptr, 0, 1, -1, 0, 0); });
}

}  // namespace
