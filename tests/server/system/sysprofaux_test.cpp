// The system profile form's auxiliary values as the engine takes them: the two burst values only
// from the administrator by user ID, and never a listing pass of no items; the task kernel's and
// the file layer's debug values shown and applied.
#include <gtest/gtest.h>

#include <vector>

#include "poadmin/sysprof/sysprof.h"
#include "server/session/serviceloop.h"
#include "server/system/startup.h"
#include "server/wiring/wiring.h"
#include "store/io/openobj.h"
#include "store/retrieve/retrieval.h"
#include "task/zqstats.h"
#include "zqfile/file/zqfilestats.h"

namespace {

// The store's services as the other tests of the program find them: InstallStoreServices bills
// open objects to the session's memory, which the handler tests' sessions do not have.
class SysProfAux : public ::testing::Test {
 protected:
  void TearDown() override { SetStoreMemoryHooks(memory_); }
  const tStoreMemoryHooks memory_ = StoreMemoryHooks();
};

TEST_F(SysProfAux, BurstValuesAreTakenOnlyWithTheAdministratorsSave) {
  InstallStoreServices();
  const tSysProfServices& services = SysProfServices();
  ASSERT_NE(services.loadAux, nullptr);
  ASSERT_NE(services.applyAux, nullptr);
  const int32_t burst = MaxItemBurst;
  const int boost = MaxReceiveBoost;
  tSysAux aux{};
  services.loadAux(&aux);
  EXPECT_EQ(aux.maxItemBurst, burst);
  EXPECT_EQ(aux.maxReceiveBoost, boost);

  struct Row {
    int16_t burst, boost;
    int32_t withBursts;
    int32_t wantBurst;
    int wantBoost;
  };
  const Row rows[] = {
      {12, 9, 0, burst, boost},  // another caller's save: kept
      {12, 9, 1, 12, 9},
      {0, -3, 1, 1, 0},  // a pass sends at least one item; no negative boost
  };
  for (const Row& row : rows) {
    aux.maxItemBurst = row.burst;
    aux.maxReceiveBoost = row.boost;
    services.applyAux(aux, row.withBursts);
    EXPECT_EQ(MaxItemBurst, row.wantBurst) << row.burst << " " << row.withBursts;
    EXPECT_EQ(MaxReceiveBoost, row.wantBoost) << row.boost << " " << row.withBursts;
    MaxItemBurst = burst;
    MaxReceiveBoost = boost;
  }
}

TEST_F(SysProfAux, TheKernelsAndFileLayersDebugValuesAreShownAndApplied) {
  InstallStoreServices();
  const tSysProfServices& services = SysProfServices();
  tSysAux aux{};
  aux.taskDebug[0] = 7;    // loop sleep
  aux.taskDebug[1] = 9;    // idle sleep
  aux.taskDebug[2] = 250;  // report threshold
  aux.taskDebugWords[0] = 0;
  aux.taskDebugWords[1] = 1;
  aux.taskDebugWords[2] = 1;
  aux.taskDebugWords[3] = 2;
  aux.fileDebug[0] = 1;
  aux.fileDebug[1] = 1;
  services.applyAux(aux, 0);
  tZQTaskDebugParms task{};
  ZQTaskGetDebug(&task);
  EXPECT_EQ(task.loopSleep, 7u);
  EXPECT_EQ(task.idleSleep, 9u);
  EXPECT_EQ(task.reportThreshold, 250u);
  EXPECT_EQ(task.traceback, 0);
  EXPECT_EQ(task.ioYield, 1);
  EXPECT_EQ(task.workerYield, 1);
  EXPECT_EQ(task.workerPriority, 2);
  tZQFileDebugParms file{};
  ZQFileGetDebug(&file);
  EXPECT_EQ(file.overlapped, 1);
  EXPECT_EQ(file.writeThrough, 1);
  tSysAux shown{};
  services.loadAux(&shown);
  EXPECT_EQ(std::vector<int32_t>(shown.taskDebug, shown.taskDebug + 3),
            std::vector<int32_t>(aux.taskDebug, aux.taskDebug + 3));
  EXPECT_EQ(std::vector<int16_t>(shown.taskDebugWords, shown.taskDebugWords + 4),
            std::vector<int16_t>(aux.taskDebugWords, aux.taskDebugWords + 4));
  EXPECT_EQ(shown.fileDebug[0], 1);
  EXPECT_EQ(shown.fileDebug[1], 1);
  ZQTaskSetDebug(nullptr);
  ZQFileSetDebug(nullptr);
}

}  // namespace
