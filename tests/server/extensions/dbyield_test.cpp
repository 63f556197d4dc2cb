// An extension that yields inside its call (DBGiveUpCPU) while another task's extension faults in
// its own call: each fault lands in the protected call of the task that made it. Task A's
// extension yields until task B is inside its call; B's extension yields until A's call has
// returned, then faults. Had the guarded block of A stayed the thread's across the switches, A's
// return would have dropped B's block and B's fault would have ended the process.
#include <gtest/gtest.h>

#include "extensions/host/dbcallbacks.h"
#include "extensions/host/dbhost.h"
#include "task/crash/zqexcept.h"
#include "task/tasktest.h"

namespace {

bool gAInside = false;
bool gBInside = false;
bool gADone = false;
int gRcA = -1;
int gRcB = -1;
tDBExtension gExtA;
tDBExtension gExtB;

void YieldUntilBIsInside(tDBParamBlock* block) {
  gAInside = true;
  while (!gBInside) DBGiveUpCPU();
  block->rc = 0;
}

__attribute__((noinline, no_sanitize("address"))) void WaitThenFault(tDBParamBlock* block) {
  gBInside = true;
  while (!gADone) DBGiveUpCPU();
  *reinterpret_cast<volatile int*>(uintptr_t(0x30)) = 1;
  block->rc = 0;
}

int TaskA(uint32_t) {
  tDBParamBlock block;
  DBPrepareBlock(&gExtA, 1, kDBSelExecute, &block);
  DBCall(&gExtA, &block);
  gRcA = block.rc;
  gADone = true;
  return 0;
}

int TaskB(uint32_t) {
  while (!gAInside) GiveUpCPU();
  tDBParamBlock block;
  DBPrepareBlock(&gExtB, 2, kDBSelExecute, &block);
  DBCall(&gExtB, &block);
  gRcB = block.rc;
  return 0;
}

int YieldMain(void*) {
  tasktest::Spawn(TaskA, nullptr, "A");
  tasktest::Spawn(TaskB, nullptr, "B");
  tasktest::RunTasks();
  return 0;
}

class DBYieldTasks : public tasktest::TaskTest {};

TEST_F(DBYieldTasks, AFaultAfterAnotherTasksYieldLandsInItsOwnCall) {
  Ini("[QVSetup]\r\nCrashReports=0\r\n");
  ZQTaskInstallExceptionHandlers();
  const uint32_t savedFlags = gExceptionReportFlags;
  gExceptionReportFlags = 0;
  gExtA = tDBExtension{};
  gExtA.entry = YieldUntilBIsInside;
  gExtB = tDBExtension{};
  gExtB.entry = WaitThenFault;
  ASSERT_EQ(Run(YieldMain), 0);
  gExceptionReportFlags = savedFlags;
  EXPECT_EQ(gRcA, 0);
  EXPECT_EQ(gRcB, kDBNoExtension);
  EXPECT_EQ(gExtA.faults, 0);
  EXPECT_EQ(gExtB.faults, 1);
}

}  // namespace
