// The kernel's state back as at program start, for tests.
#include "task/zqspinguard.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "task/zqthread_internal.h"
#include "task/zqworker_internal.h"

// Clears injected test hooks, then restores scheduler settings and each subsystem's own state;
// while the kernel runs it returns silently with nothing changed.
void ZQTaskResetForTests() {
  if (gZQTaskKernelRunning) return;
  // ZQTaskTicksReset leaves the injected raw clock and date-time source in place, so they are
  // cleared separately; null selects the system clocks again.
  ZQTaskSetRawClock(nullptr);
  ZQTaskSetPerfCounter(nullptr, 0);
  ZQTaskSetDateTimeSource(nullptr);
  ZQTaskSetIOCheckHook(nullptr);
  ZQTaskTicksReset();
  ZQTaskWaitReset();
  ZQTaskIdleReset();
  ZQTaskSpinGuardReset();
  ZQTaskSetRunWaitSource(nullptr);
  ZQTaskDebugSemaphores(false);
  gHotMax = 32;
  gHotCount = 32;
  gHotCycle = 3;
  gFastCheckIO = 1;
  gSleep = 0;
  gIdleSleep = 0;
  gSharedMode = 0;
  gIdleProc = nullptr;
  gZQTaskYieldProc = nullptr;
  gZQTaskMainWanted = nullptr;
  gZQTaskVisitingMain = false;
  gDebugSched = 0;
  bZQTaskDiag = 0;
  gDebugFlag = 0;
  gbUseFibers = 0;
  gZQTaskStackLimit = 0;
  gZQTaskRequireAutoStack = 0;
  gZQTaskInException = 0;
  gSuperHotYields = 0;
  gZQTaskCounters = {};
  ZQWorkerResetForTests();
  // The recorded main thread and its id survive this call, but the next ZQThreadInit reads its
  // setting afresh.
  ZQThreadResetForTests();
  ZQTSDResetForTests();
  ZQTaskStatsResetForTests();
  gDumpTask = 0;
  gTracebackTask = 0;
  gZQTaskStackReportPending = false;
  ZQTaskNoteSwitchWatch();
  ZQTaskNoteResumeWork();
  gTasking = 0;
  gCritical = 0;
}
