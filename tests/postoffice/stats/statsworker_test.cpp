// The statistics task's writes run on the task kernel's worker threads when the file layer is
// started with workers, as the server starts it.
#include <string>
#include <vector>

#include "zqfile/file/zqfile.h"
#include "statstest.h"
#include "task/tasktest.h"
#include "task/zqstats.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"

namespace {

using statstest::Lines;

// Runs one statistics pass inside a spawned kernel task and checks that its file work was
// dispatched, by comparing the kernel's dispatch counter at three moments. The task bodies are
// lambdas without captures, so the form goes in and the counts come out through the global gProbe.
// The expectations are tested only after ZQTaskMain has returned, when the task has closed its
// files and the text can be read back.
struct Probe {
  tStatsBillControl form{};
  // The counts start at -1, so a task that never ran fails both comparisons: -1 is not above 0,
  // and -1 is not above -1.
  double dispatchesBefore = -1;
  double dispatchesAfter = -1;
  double openDispatches = -1;
};
Probe gProbe;
void* gContext = nullptr;

class StatsWorker : public statstest::StatsTest {
 protected:
  void SetUp() override {
    StatsTest::SetUp();
    ZQTaskResetForTests();
    tasktest::gNow = 1000;
    tasktest::gIdleStep = 1;
    tasktest::gIdleCalls = 0;
    tasktest::gIdleBudget = 100000000;  // a safety net only: idle passes spin while workers run
    tasktest::gStuck = false;
    tasktest::gSpawned.clear();
    ZQTaskSetRawClock(&tasktest::FakeClock);
    ZQTaskSetIdleCallback(&tasktest::IdleAdvance);
    Ini("[QVSetup]\r\nFibers=1\r\nWorkers=2\r\nMaxWorkers=2\r\n");
  }
  void TearDown() override {
    EXPECT_FALSE(tasktest::gStuck) << "the tasks never finished; they were killed";
    StatsResetForTests();
    ZQTaskResetForTests();  // stops the pool and waits for its threads
    StatsTest::TearDown();
  }
};

TEST_F(StatsWorker, APassWritesThroughAWorkerThread) {
  gProbe = Probe{};
  gProbe.form = Form(1, 2);
  ASSERT_EQ(ZQTaskMain(4u << 20, &gContext, 0,
                       [](void*) {
                         tasktest::Spawn(
                             [](uint32_t) {
                               ZQFileInit(1, 1);
                               tZQTaskTCBStats stats{};
                               ProcessStatsFile(gProbe.form);
                               SysStatsHelper();
                               ZQTaskGetTCBStats(&stats, 0);
                               gProbe.openDispatches = stats.dispatches;
                               for (int i = 0; i < 50; ++i) StatsLog(8, "line %d", i);
                               ZQTaskGetTCBStats(&stats, 0);  // appending dispatches nothing
                               // Read after the 50 lines are logged and before the flush, so that
                               // a later rise belongs to the flush and the pass after it, not to
                               // opening the file.
                               gProbe.dispatchesBefore = stats.dispatches;
                               StatsFileFlush(nullptr);
                               SysStatsHelper();
                               ZQTaskGetTCBStats(&stats, 0);
                               gProbe.dispatchesAfter = stats.dispatches;
                               // Closing inside the task puts the file work before the end of
                               // ZQTaskMain; the test reads the file afterwards.
                               CloseAllStatsFiles();
                               return 0;
                             },
                             nullptr, "SysStats", 512 * 1024);
                         tasktest::RunTasks();
                         return 0;
                       },
                       nullptr),
            0);
  EXPECT_GT(gProbe.openDispatches, 0.0);  // the open and the seek went to a worker too
  EXPECT_GT(gProbe.dispatchesAfter, gProbe.dispatchesBefore);
  bool crlf = false;
  const std::vector<std::string> lines = Lines(File("20050113.TXT"), &crlf);
  EXPECT_TRUE(crlf);
  // One line stands before the 50 logged ones, so index 50 is the last of them, logged with i =
  // 49.
  ASSERT_EQ(lines.size(), 51u);
  // The fixture's clock stands at 13 January 2005, 12:00:00, which gives the file name and the
  // first two fields.
  EXPECT_EQ(lines[50], "20050113\t120000\t0\tMsgCreate\tServer\t\t\tline 49");
}

}  // namespace
