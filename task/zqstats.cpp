// Statistics periods, the figures kept around every switch, latency reports, the tuning and the
// sanity stamps.
#include "task/zqstats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "task/zqtask_internal.h"
#include "task/zqwatch.h"
#include "task/zqworker.h"

uint32_t gReportThreshold = 0;
int gReportTraceback = 1;
uint32_t gZQTaskLatencyThreshold = 0;
void (*gZQTaskLatencyCallback)(const char* text) = nullptr;
const uintptr_t gZQTaskIgnoreProc = reinterpret_cast<uintptr_t>(&ZQTaskEndOfLoop);
std::atomic<int> gZQTaskWaiting{0};
const uintptr_t gZQTaskIdleWaitProc = reinterpret_cast<uintptr_t>(&ZQTaskIdleWait);

uint32_t statLastReset = 0;
uint32_t statResetTime = 0;
// The switch counter runs on across resets, so a period's switches are a difference: 1200 here and
// 1500 now means 300.
uint32_t statTasksAtReset = 0;
uint32_t SwapCPUCount = 0;
uint64_t SwapCPUCounts = 0;
uint64_t SwapCPULongestCounts = 0;
uint32_t gSanityCounter = 0;
// The kernel's processor timer: the counter read at every switch, so that it measures the time
// a task ran and, on measured switches, the time the switch took.
uint64_t gZQRunStart = 0;
uint32_t gZQSwitchSampleEvery = kZQSwitchSampleEvery;
uint32_t gZQSwitchSampleCountdown = kZQSwitchSampleEvery;

// Switch times are summed in raw counter units and converted to seconds when read, which keeps
// floating point out of the stored sums.
double SwapCPUTime() { return double(SwapCPUCounts) * gZQSecondsPerCount; }
double SwapCPULongest() { return double(SwapCPULongestCounts) * gZQSecondsPerCount; }

// Stamping the current generation marks the zeroed figures as belonging to this period. The task's
// name, user fields and sanity stamp are left alone.
void ZQTaskStatsResetTask(tZQTASKCB* t) {
  t->statGen = gZQTaskCounters.statResetGeneration;
  t->loopRuns = 0;
  t->switches = 0;
  t->runs = 0;
  t->busyWaits = 0;
  t->workerRuns = 0;
  t->dispatches = 0;
  t->waitTime = 0;
  t->longestWait = 0;
  t->workerTime = 0;
  t->longestWorker = 0;
  t->dispatchTime = 0;
  t->longestDispatch = 0;
  t->cpuCounts = 0;
  t->longestRunCounts = 0;
}

namespace {

// Starts the kernel's processor timer.
void StartCPUTimer() { gZQRunStart = ZQTaskCounter(); }

bool IsCurrent(const tZQTASKCB* t) { return t->statGen == gZQTaskCounters.statResetGeneration; }

// A sleep setting of the debug record: taken unless "unchanged" or above 1000.
void TakeSleep(uint32_t value, int32_t* setting) {
  // A value of 0 is taken and sets the sleep to 0; 1000 is the largest taken, and 1001 leaves the
  // setting unchanged.
  if (value != kZQTaskDebugUnchanged && value <= 1000) *setting = int32_t(value);
}

}  // namespace

void ZQTaskStatsStart() {
  // The counter is set up before StartCPUTimer takes its first reading from it.
  ZQTaskCounterInit();
  statLastReset = ZQNativeTickCount();
  StartCPUTimer();
}

void ZQTaskStatsInitTask(tZQTASKCB* t) { ZQTaskStatsResetTask(t); }

void ZQTaskLatencyNoted(uint32_t latency) {
  if (!gZQTaskSwitchEndKnown) return;
  // Both comparisons are strict, so with a threshold of 50 a latency of 50 is silent and 51 is
  // reported. The same tests are repeated in ZQTaskLatencyReport because either threshold may be
  // the one exceeded.
  if ((gZQTaskLatencyThreshold != 0 && latency > gZQTaskLatencyThreshold) ||
      (gReportThreshold != 0 && latency > gReportThreshold)) {
    ZQTaskLatencyReport(latency);
  }
}

// The two thresholds are independent and one latency can exceed both. With gZQTaskLatencyThreshold
// 100 and gReportThreshold 200, 150 gives the first report alone, while 250 gives both but a
// single traceback, which is what traced ensures.
void ZQTaskLatencyReport(uint32_t latency) {
  bool traced = false;
  if (gZQTaskLatencyThreshold != 0 && latency > gZQTaskLatencyThreshold) {
    char text[64];
    std::snprintf(text, sizeof text, "DEBUG: Task latency was %ld milliseconds.",
                  long(int32_t(latency)));
    ZQTaskReport("%s", text);
    // The text lives in this function's stack buffer, so a callback that needs it later must copy
    // it.
    if (gZQTaskLatencyCallback != nullptr) gZQTaskLatencyCallback(text);
    if (gReportTraceback) {
      ZQTaskTraceback();
      traced = true;
    }
  }
  if (gReportThreshold != 0 && latency > gReportThreshold) {
    ZQTaskReport("ZQTask: Longest latency was %ld milliseconds.", int32_t(latency));
    if (gReportTraceback && !traced) ZQTaskTraceback();
  }
}

// The record is filled before anything but the reset time is changed, so a call with reset returns
// the figures of the period it ends.
void ZQTaskGetStats(tZQTaskStats* stats, int reset) {
  if (reset) statResetTime = ZQTaskRoughDateTime(nullptr);
  const tZQTaskCounters& c = gZQTaskCounters;
  if (stats != nullptr) {
    // Unsigned subtraction stays right when the tick count wraps: a reset at 0xFFFFFFF0 read at
    // 0x10 gives 32 ms.
    stats->msSinceReset = ZQNativeTickCount() - statLastReset;
    stats->resetTime = statResetTime;
    stats->loops = c.statLoops;
    stats->switches = c.statTasks;
    stats->ioWaits = c.statIO;
    stats->asyncIOWaits = c.statAsyncIO;
    stats->idleRuns = c.statIdle;
    stats->idleWakes = c.statWakeIdle;
    stats->suspensions = c.statSuspend;
    stats->longestLoop = c.statLongest;
    stats->totalLoopTime = c.statTotal;
    stats->hotChoices = c.statHot;
  }
  if (reset) {
    statLastReset = ZQNativeTickCount();
    // The generation must advance before the tasks are reset, because ZQTaskStatsResetTask copies
    // it into each one. In the other order their stamps would be one behind and their new figures
    // would read as 0.
    ++gZQTaskCounters.statResetGeneration;
    // Every task's figures start the new period now (the running task's run so far belongs
    // to the old one: the timer restarts below).
    ZQTaskTableForEach(ZQTaskStatsResetTask);
    StartCPUTimer();
    SwapCPUCount = 0;
    SwapCPUCounts = 0;
    SwapCPULongestCounts = 0;
    // Saved as the new baseline because statTasks itself is not cleared.
    statTasksAtReset = c.statTasks;
    gZQTaskCounters.statLongest = 0;
  }
}

void ZQTaskGetTCBStats(tZQTaskTCBStats* stats, uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (stats == nullptr || t == nullptr) return;
  const tZQTaskCounters& c = gZQTaskCounters;
  *stats = tZQTaskTCBStats{};
  stats->msSinceReset = ZQNativeTickCount() - statLastReset;
  stats->resetTime = statResetTime;
  stats->loops = c.statLoops;
  stats->switches = uint32_t(c.statTasks - statTasksAtReset);
  stats->ioWaits = c.statIO;
  // For a task last counted in an older period this block is skipped, leaving the zeros set above;
  // its user fields and name are still filled in below.
  if (IsCurrent(t)) {
    stats->loopRuns = t->loopRuns;
    stats->taskSwitches = t->switches;
    stats->runs = t->runs;
    stats->dispatches = t->dispatches;
    stats->dispatchTime = t->dispatchTime;
    stats->longestDispatch = t->longestDispatch;
    stats->busyWaits = t->busyWaits;
    stats->waitTime = t->waitTime;
    stats->longestWait = t->longestWait;
    stats->workerRuns = t->workerRuns;
    stats->workerTime = t->workerTime;
    stats->longestWorker = t->longestWorker;
    stats->cpuTime = double(t->cpuCounts) * gZQSecondsPerCount;
    stats->longestRun = double(t->longestRunCounts) * gZQSecondsPerCount;
  }
  stats->userID = t->userID;
  stats->userData = t->userData;
  memcpy(stats->name, t->name, sizeof stats->name);
  // Ends a name that fills the whole field, cutting it to 31 characters.
  stats->name[sizeof stats->name - 1] = 0;
}

void ZQTaskTraceTask(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t != nullptr) {
    // There is one slot, so a second request made before the first is served replaces it.
    gTracebackTask = t->id;
    ZQTaskNoteResumeWork();
  }
}

void ZQTaskSetThreshold(uint32_t ms) { gReportThreshold = ms; }

void ZQTaskSetDebug(const tZQTaskDebugParms* p) {
  if (p != nullptr) {
    TakeSleep(p->loopSleep, &gSleep);
    TakeSleep(p->idleSleep, &gIdleSleep);
    if (p->reportThreshold != kZQTaskDebugUnchanged && p->reportThreshold <= 1000) {
      gReportThreshold = p->reportThreshold;
    }
    // These four have no "unchanged" value, so a caller changing one setting should fill the
    // record with ZQTaskGetDebug first.
    gReportTraceback = p->traceback;
    gIOYield = p->ioYield;
    gWorkerYield = p->workerYield;
    gWorkerPriority = p->workerPriority;
    return;
  }
  gSleep = 0;
  gIdleSleep = 0;
  gReportThreshold = 0;
  gReportTraceback = 1;
  oswSetWorkers(0xFFFF);
  // The last argument is the value used when the key is missing: yield after blocking calls on,
  // worker yield off, priority 3.
  gIOYield = int(ZQGetPrivateProfileInt("QVSetup", "IOYield", 1));
  gWorkerYield = int(ZQGetPrivateProfileInt("QVSetup", "WorkerYield", 0));
  gWorkerPriority = int32_t(ZQGetPrivateProfileInt("QVSetup", "WorkerPrio", 3));
}

void ZQTaskGetDebug(tZQTaskDebugParms* p) {
  if (p == nullptr) return;
  p->loopSleep = uint32_t(gSleep);
  p->idleSleep = uint32_t(gIdleSleep);
  // A threshold above 1000, possible through ZQTaskSetThreshold, is reported as it is. Handing the
  // record back to ZQTaskSetDebug skips that field, so the threshold still stands.
  p->reportThreshold = gReportThreshold;
  p->traceback = uint16_t(gReportTraceback);
  p->ioYield = uint16_t(gIOYield);
  p->workerYield = uint16_t(gWorkerYield);
  p->workerPriority = uint16_t(gWorkerPriority);
}

void ZQTaskSanityUpdate(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t == nullptr) return;
  uint32_t stamp = gSanityCounter + 1;
  if (stamp == 0) stamp = 1;  // 0 would read as "never stamped"
  // The store is atomic to pair with the load in ZQTaskProgress, so a reader on another thread
  // gets a whole value. Relaxed order is enough for a progress count but does not publish other
  // data, such as the task's own stamp.
  __atomic_store_n(&gSanityCounter, stamp, __ATOMIC_RELAXED);
  t->sanity = stamp;
}

uint32_t ZQTaskProgress() { return __atomic_load_n(&gSanityCounter, __ATOMIC_RELAXED); }

uint32_t ZQTaskSanity(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  return t != nullptr ? t->sanity : 0;
}

void ShowCPU() {}

// Restores the variables of this file to their starting values; figures held in the tasks and in
// gZQTaskCounters stay as they are.
void ZQTaskStatsResetForTests() {
  gReportThreshold = 0;
  gReportTraceback = 1;
  gZQTaskLatencyThreshold = 0;
  gZQTaskLatencyCallback = nullptr;
  statLastReset = 0;
  statResetTime = 0;
  statTasksAtReset = 0;
  SwapCPUCount = 0;
  SwapCPUCounts = 0;
  SwapCPULongestCounts = 0;
  gZQRunStart = 0;
  gZQSwitchSampleEvery = kZQSwitchSampleEvery;
  gZQSwitchSampleCountdown = kZQSwitchSampleEvery;
  gSanityCounter = 0;
}
