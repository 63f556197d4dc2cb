// Start and end of the kernel, the debug keys and the idle task.
#include <cstring>

#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "task/zqtask_internal.h"

bool gZQTaskKernelRunning = false;
int gDebugFlag = 0;

namespace {

// Bytes the region holds beyond the tasks' own: the idle task's stack and the reserve at its top.
constexpr uint64_t kRegionExtra = 0x11000;
// Room the optional stack limit must leave beyond the region.
constexpr uint64_t kStackLimitMargin = 0x10000;

// A sleep key: -1 = never; other values above 1000 become 1000; a non-zero value is announced.
int32_t ReadSleepKey(const char* key, int32_t current, const char* announcement) {
  uint32_t v = ZQGetPrivateProfileInt("QVSetup", key, current);
  if (v != 0xFFFFFFFFu && v > 1000) v = 1000;
  if (v != 0) {
    ZQTaskPrint("%s", announcement);
    if (v == 0xFFFFFFFFu) {
      ZQTaskPrint("NEVER.\n");
    } else {
      ZQTaskPrint("%u ms.\n", v);
    }
  }
  return int32_t(v);
}

int ZQTaskIdleTask(uint32_t /*id*/) {
  for (;;) {
    tZQTASKCB* self = IdleTCB;
    if (gNumTasks > 1) {
      ++gZQTaskCounters.statIdle;
      if (gDebugSched >= 4) ZQTaskPrint("ZQTask: IdleTask running.\n");
      DoIdleStuff();
      if (gCritical > 0) {
        ZQTaskReport(0, 0, "ZQTask: ZQTaskIdleTask scheduled inside critical region!\n");
      }
      self->state = tZQTaskState::Idle;
      MoveTask(self, nullptr);
      ZQTaskSwitchToNext(self);
    } else {
      // The last task alive: back to the main thread.
      self->state = tZQTaskState::Idle;
      MoveTask(self, nullptr);
      HandleTaskSwitch(self, nullptr);
    }
  }
}

// Empties the lists and puts the scheduler's state as at the start of a run.
void ResetRunState() {
  HotList = ReadyList = ReadyList2 = WaitList = TimedList = IOList = tZQTaskList{};
  pRunningList = &ReadyList;
  pReadyList = &ReadyList2;
  gSuperHot = IdleTCB = gCurrTask = gPrevTask = nullptr;
  gNumTasks = 0;
  gKernelStarted = 0;
  gFirstSwitch = true;
  gZQTaskVisitingMain = false;
  gTasking = 0;
  gCritical = 0;
  gHotCount = gHotMax;
  gHotCycle = 3;
  gLoopCount = 0;
  gLoopTime = 0;
  ZQTaskSwitchReset();
  ZQTaskSchedReset();
}

int _ZQTaskInit(void** contextGlobal, int debug) {
  ZQTaskInitDebug();
  if (!gbUseFibers && gpStackUsedBase == nullptr) return -1;
  _ZQTaskNativeInit();
  ResetRunState();
  gTaskGlobals = contextGlobal;
  if (gTaskGlobals != nullptr) *gTaskGlobals = nullptr;
  gDebugFlag = debug != 0 ? 1 : 0;
  ZQTaskStatsStart();
  return 0;
}

bool _ZQTaskInitIdle() {
  const uint32_t id = ZQTaskCreate(kZQTaskIdleStack, ZQTaskIdleTask, nullptr, 0);
  tZQTASKCB* idle = TIDToTCB(id);
  if (idle == nullptr) return false;
  MoveTask(idle, nullptr);
  strcpy(idle->name, "IdleTask");
  IdleTCB = idle;
  return true;
}

// After the main function: frees whatever is left and the stack region.
void EndRun() {
  ZQTaskFreeAll();
  ZQTaskReleaseRegion();
  ResetRunState();
  gTaskGlobals = nullptr;
  gZQTaskKernelRunning = false;
}

}  // namespace

void ZQTaskInitDebug() {
  gFastCheckIO = ZQGetPrivateProfileInt("QVSetup", "FastCheckIO", gFastCheckIO) != 0 ? 1 : 0;
  bZQTaskDiag = int32_t(ZQGetPrivateProfileInt("Debug", "TaskDiag", bZQTaskDiag));
  gHotMax = int32_t(ZQGetPrivateProfileInt("QVSetup", "HotLimit", gHotMax));
  gDebugSched = int32_t(ZQGetPrivateProfileInt("Debug", "Tasks", gDebugSched));
  ZQTaskNoteSwitchWatch();
  gSleep = ReadSleepKey("Sleep", gSleep, "ZQTask: Sleep time (friendliness) set to ");
  gIdleSleep = ReadSleepKey("IdleSleep", gIdleSleep, "ZQTask: Idle sleep time set to ");
}

int ZQTaskMain(uint32_t stackBytes, void** contextGlobal, int debug, tZQTaskMainProc main,
               void* argument) {
  if (main == nullptr || gZQTaskKernelRunning) return -1;
  const uint64_t regionSize = uint64_t(stackBytes) + kRegionExtra;
  const int pre = _ZQTaskPreInit(regionSize);
  if (pre != 0) return pre;
  if (!gbUseFibers) {
    if (gZQTaskStackLimit != 0 && uint64_t(gZQTaskStackLimit) < regionSize + kStackLimitMargin) {
      ZQTaskReport(0, 0,
                   "Insufficient stack space available (%luKB) for the number of tasks "
                   "specified.\n",
                   uint32_t(gZQTaskStackLimit / 1024));
      return -1;
    }
    (void)ZQTaskReserveRegion(regionSize);  // no region: _ZQTaskInit refuses
  }
  if (_ZQTaskInit(contextGlobal, debug) != 0) {
    ZQTaskReleaseRegion();
    return -1;
  }
  gZQTaskKernelRunning = true;
  if (!_ZQTaskInitIdle()) {
    ZQTaskPrint("ZQTask: Could not initialize Idle task.\n");
    EndRun();
    return -1;
  }
  const int result = main(argument);
  EndRun();
  return result;
}

void ZQTaskStartTasking() { ++gTasking; }
void ZQTaskStopTasking() { --gTasking; }
