// The scheduler: where a ready task goes, the choice of the next task, the end of the loop, the
// idle work and the bookkeeping around every switch.
//
// Ready tasks live on three lists: the Hot list, the Running list the current loop takes tasks
// from, and the Ready list that collects tasks for the next loop (ReadyList and ReadyList2 swap
// these two roles at every end of loop). The running task stays on its list while it runs; a
// yield moves it. Hot choices are rationed per loop (gHotCount) and separated by at least two
// Running-list choices (gHotCycle), so hot work cannot starve the rest.
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "task/zqstats.h"
#include "task/zqtask_internal.h"
#include "task/zqwatch.h"
#include "task/zqworker.h"

tZQTaskList HotList, ReadyList, ReadyList2, WaitList, TimedList, IOList;
tZQTaskList* const pHotList = &HotList;
tZQTaskList* pRunningList = &ReadyList;
tZQTaskList* pReadyList = &ReadyList2;
tZQTASKCB* gSuperHot = nullptr;
tZQTASKCB* IdleTCB = nullptr;
tZQTASKCB* gCurrTask = nullptr;
tZQTASKCB* gPrevTask = nullptr;
uint32_t gNumTasks = 0;
int gKernelStarted = 0;
bool gFirstSwitch = true;
void** gTaskGlobals = nullptr;
int32_t gTasking = 0;
int32_t gCritical = 0;
int32_t gHotMax = 32;
int32_t gHotCount = 32;
int32_t gHotCycle = 3;
int32_t gFastCheckIO = 1;
int32_t gSleep = 0;
int32_t gIdleSleep = 0;
int32_t gSharedMode = 0;
tZQTaskIdleProc gIdleProc = nullptr;
tZQTaskYieldProc gZQTaskYieldProc = nullptr;
bool gZQTaskSwitchWatched = false;
bool (*gZQTaskMainWanted)() = nullptr;
bool gZQTaskVisitingMain = false;
int32_t gDebugSched = 0;
uint32_t gLoopCount = 0;
uint32_t gLoopTime = 0;
int gZQTaskInException = 0;
uint32_t gSuperHotYields = 0;
tZQTaskCounters gZQTaskCounters = {};
uint32_t gDumpTask = 0;
uint32_t gTracebackTask = 0;
uint32_t gZQTaskLastSwitchEnd = 0;
bool gZQTaskSwitchEndKnown = false;

namespace {

// End of the previous loop (exact count) and whether there was one.
uint32_t gLastLoopEnd = 0;
bool gHaveLastLoopEnd = false;

// Sleeps ms milliseconds; 0 only lets other threads run.
void SleepThread(uint32_t ms) {
  if (ms == 0) {
    ZQTaskThreadYield();
    return;
  }
  if (gZQTaskYieldProc != nullptr) {
    gZQTaskYieldProc(gCurrTask != nullptr ? gCurrTask->id : 0, kZQYieldIdle);
  }
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

const char* ListName(const tZQTaskList* list) { return list == &ReadyList ? "ready1" : "ready2"; }

// Makes ready every task on the I/O list whose blocking call has completed (the callers look
// at the list first: mostly it is empty).
void PollIO(bool fast) {
  for (tZQTASKCB* t = IOList.head; t != nullptr;) {
    tZQTASKCB* next = t->next;
    auto* request = reinterpret_cast<tZQIORequest*>(t->waitObject);
    // One read per poll: a worker may complete the request at any moment, and a second read
    // could see it done where the first did not.
    if (!ZQTaskIOCompleted(request)) {
      t = next;
      continue;
    }
    if ((t->flags & kZQTaskFlagKillPending) != 0) {
      ZQTaskDestroyKilled(t);
    } else {
      const uint32_t result = request->result;
      t->ioResult = result;
      if (gDebugSched >= 4) {
        ZQTaskPrint(fast ? "ZQTask: Fast I/O for '%s' completed (%ld).\n"
                         : "ZQTask: I/O for '%s' completed (%ld).\n",
                    t->name, int32_t(result));
      }
      ZQTaskMakeReady(t);
    }
    t = next;
  }
}

}  // namespace

const char* ZQTaskTraceName(const tZQTASKCB* t, char* buffer, size_t size) {
  if (t == nullptr) return "NULL";
  if (t->name[0] != 0) return t->name;
  ZQsnprintf(buffer, int32_t(size) - 1, "Task %lu", t->userData);
  return buffer;
}

void ZQTaskMakeReady(tZQTASKCB* t) {
  t->state = tZQTaskState::Ready;
  if (t == gSuperHot) {
    MoveTask(t, nullptr);
  } else {
    MoveTask(t, ZQTaskGoesHot(t) ? &HotList : pReadyList);
  }
}

bool AnyReadyTasks() {
  if (HotList.head != nullptr || pRunningList->head != nullptr) return true;
  return pReadyList->head == nullptr;
}

tZQTASKCB* ZQTaskCalcBestNext() {
  if (gCurrTask == nullptr) return nullptr;
  if (gFastCheckIO == 1 && IOList.head != nullptr) PollIO(true);
  if (gTasking <= 0) return nullptr;
  if (gSuperHot != nullptr && gSuperHot->state == tZQTaskState::Ready && gSuperHot != gCurrTask) {
    if (AnyReadyTasks()) {
      ++gZQTaskCounters.statHot;
      return gSuperHot;
    }
    if (gDebugSched >= 4) ZQTaskPrint("ZQTask: Superhot task ready but no other ready tasks.\n");
  }
  if (HotList.head != nullptr && gHotCycle == 0 && gHotCount > 0) {
    tZQTASKCB* t = HotList.head;
    --gHotCount;
    gHotCycle = 3;
    ++gZQTaskCounters.statHot;
    if (gDebugSched >= 4) {
      ZQTaskPrint("ZQTask: Sheduling hot task '%s' (%lu).\n", t->name, uint32_t(gHotCount));
    }
    return t;
  }
  return pRunningList->head;
}

namespace {

// ZQTaskCalcBestNext, whose answer is the head of the Running list when nothing waits on a
// worker and nothing hot or superhot can come first (the end of a loop asks twice).
inline tZQTASKCB* CalcBestNextInline() {
  if (__builtin_expect(gCurrTask != nullptr && IOList.head == nullptr && gTasking > 0 &&
                           gSuperHot == nullptr &&
                           (HotList.head == nullptr || gHotCycle != 0 || gHotCount <= 0),
                       1)) {
    return pRunningList->head;
  }
  return ZQTaskCalcBestNext();
}

}  // namespace

tZQTASKCB* ZQTaskNext(uint64_t* counter) {
  tZQTASKCB* t = CalcBestNextInline();
  if (t != nullptr) return t;
  // The end of a loop: the main thread's own stack gets its turn when it wants one.
  if (gZQTaskMainWanted != nullptr && !gZQTaskVisitingMain && gCurrTask != nullptr &&
      gTasking > 0 && gCritical <= 0 && gZQTaskMainWanted()) {
    gZQTaskVisitingMain = true;
    return nullptr;
  }
  return ZQTaskEndOfLoop(counter);
}

bool ZQTaskAnyAlive() { return gNumTasks > 1; }

void ZQTaskSetMainWanted(bool (*wanted)()) { gZQTaskMainWanted = wanted; }

bool ZQTaskResumeFromMain() {
  if (gCurrTask != nullptr || gNumTasks <= 1 || gTasking <= 0 || gFirstSwitch) return false;
  gZQTaskVisitingMain = false;
  gCurrTask = IdleTCB;  // choose as the scheduler does from a task's loop end
  uint64_t counter = ZQTaskCounter();
  tZQTASKCB* next = ZQTaskEndOfLoop(&counter);
  gCurrTask = nullptr;
  ZQTaskHandleSwitch(nullptr, next, counter);
  return gNumTasks > 1;
}

tZQTASKCB* ZQTaskEndOfLoop(uint64_t* counter) {
  // The exact count, taken from the kernel's counter (the switch's reading, when it gives one)
  // while the clock cannot have moved on.
  uint64_t own = 0;
  if (counter == nullptr) {
    own = ZQTaskCounter();
    counter = &own;
  }
  uint32_t now = ZQTaskSwitchTickCount(*counter);
  gLoopTime = now - gLastLoopEnd;
  // The zero sleep only lets other threads run: the system's scheduler shares the processor
  // among them anyway, and the one thing a task could notice is a blocking call of its own that
  // a worker finishes sooner.
  const uint32_t sleep = gSharedMode == 2 ? uint32_t(gSleep) : 0;
  if (gLoopTime > 0 && gSleep != -1 && (sleep > 0 || ZQTaskCallsOut())) {
    gZQTaskWaiting.store(1, std::memory_order_relaxed);
    SleepThread(sleep);
    gZQTaskWaiting.store(0, std::memory_order_relaxed);
    *counter = ZQTaskCounter();
    now = ZQTaskSwitchTickCount(*counter);
  }
  gHotCount = std::max(int32_t(gNumTasks / 2), gHotMax);
  gHotCycle = 0;
  if (gHaveLastLoopEnd && gLoopTime > 0) {
    gZQTaskCounters.statLongest = std::max(gZQTaskCounters.statLongest, gLoopTime);
    gZQTaskCounters.statTotal += gLoopTime;
  }
  gLastLoopEnd = now;
  gHaveLastLoopEnd = true;
  if (gDebugSched >= 4) {
    ZQTaskPrint("ZQTask: End of task loop (%s).\n\n", ListName(pRunningList));
    if (gDebugSched >= 5) {
      SleepThread(100);
      ZQTaskDumpAll();
    }
  }
  ++gZQTaskCounters.statLoops;
  ++gLoopCount;
  gZQTaskCounters.statTasksThisLoop = 0;
  if (gFastCheckIO == 0 && IOList.head != nullptr) PollIO(false);
  if (gLoopTime > 0) {
    ZQTaskPollArmed(now);
    for (tZQTASKCB* t = TimedList.head; t != nullptr;) {
      tZQTASKCB* next = t->next;
      if (int32_t(uint32_t(t->waitObject) - now) <= 0) {
        if (gDebugSched >= 4) ZQTaskPrint("ZQTask: Timed wake (%s).\n", t->name);
        ZQTaskMakeReady(t);
      }
      t = next;
    }
  }
  if (gTasking <= 0) return gCurrTask;
  std::swap(pRunningList, pReadyList);
  tZQTASKCB* chosen = CalcBestNextInline();
  if (chosen == nullptr) {
    if (gDebugSched >= 4) ZQTaskPrint("ZQTask: Empty ready list (%s).\n", ListName(pRunningList));
    std::swap(pRunningList, pReadyList);
    chosen = pRunningList->head;
  }
  if (chosen == nullptr) {
    if (gDebugSched >= 4) {
      ZQTaskPrint("ZQTask: Alternate list empty too (%s).\n", ListName(pRunningList));
    }
    for (tZQTASKCB* t = TimedList.head; t != nullptr; t = t->next) {
      if ((t->flags & kZQTaskFlagIdleWake) != 0) {
        ZQTaskMakeReady(t);
        ++gZQTaskCounters.statWakeIdle;
        if (gDebugSched >= 4) ZQTaskPrint("ZQTask: Idle wake of timed task (%s).\n", t->name);
        chosen = t;
        break;
      }
    }
    if (chosen != nullptr) {
      DoIdleStuff();
      *counter = ZQTaskCounter();
    }
  }
  return chosen != nullptr ? chosen : IdleTCB;
}

void DoIdleStuff() {
  if (gDebugSched >= 4) ZQTaskPrint("ZQTask: No work -- running idle task.\n");
  if (gIdleProc != nullptr) gIdleProc(ZQTaskRoughNativeTickCount(0));
  // Sharing the processor, the idle step sleeps at most gIdleSleep; otherwise it blocks until
  // there is work.
  if (gIdleSleep != -1) {
    gZQTaskWaiting.store(1, std::memory_order_relaxed);
    ZQTaskIdleWait(gSharedMode != 0 ? int64_t(gIdleSleep) : -1);
    gZQTaskWaiting.store(0, std::memory_order_relaxed);
  }
}

void ZQTaskTraceSwitch(tZQTASKCB* from, tZQTASKCB* to) {
  char a[24], b[24];
  if (!gKernelStarted) {
    ZQTaskPrint("HandleTaskSwitch(main -> %s)\n", ZQTaskTraceName(to, b, sizeof b));
  } else if (gDebugSched >= 3) {
    ZQTaskPrint("HandleTaskSwitch(%s -> %s)\n", ZQTaskTraceName(from, a, sizeof a),
                ZQTaskTraceName(to, b, sizeof b));
  }
}

void ZQTaskNoteSwitchWatch() {
  gZQTaskSwitchWatched = gZQTaskYieldProc != nullptr || gDebugSched >= 2;
}

uint64_t ZQTaskWatchSwitch(tZQTASKCB* from, tZQTASKCB* to, uint64_t counter) {
  if (gZQTaskYieldProc != nullptr) {
    // What the callback does (a link sending what the task gathered) is still the leaving task's.
    ZQTaskCallYieldProc(from, to);
    counter = ZQTaskCounter();
  }
  if (gDebugSched >= 2) ZQTaskTraceSwitch(from, to);
  return counter;
}

void HandleTaskSwitch(tZQTASKCB* from, tZQTASKCB* to) {
  ZQTaskHandleSwitch(from, to, ZQTaskCounter());
}

void ZQTaskSwitchToNext(tZQTASKCB* from) { ZQTaskSwitchToNextInline(from); }

void ZQTaskPlaceResumed(tZQTASKCB* t) {
  if (t == gSuperHot) {
    MoveTask(t, nullptr);
  } else if ((t->flags & kZQTaskFlagDemoted) != 0 ||
             (t->flags & (kZQTaskFlagHotOnce | kZQTaskFlagAlwaysHot)) == 0 ||
             t->loopRuns >= kZQTaskHotRunsPerLoop) {
    if (t->list == &HotList) MoveTask(t, pReadyList);
  } else if (t != IdleTCB) {
    MoveTask(t, &HotList);
    t->flags &= ~kZQTaskFlagHotOnce;
  }
  t->flags &= ~kZQTaskFlagDemoted;
}

void ZQTaskPrint(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  va_end(args);
  ZQprintf("%s", text);
}

void ZQTaskSchedReset() {
  gLastLoopEnd = ZQNativeTickCount();
  gHaveLastLoopEnd = false;
  gZQTaskLastSwitchEnd = 0;
  gZQTaskSwitchEndKnown = false;
}
