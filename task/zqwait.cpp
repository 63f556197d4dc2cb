// Yields, event bits and the I/O limiter.
#include "base/shell/zqshell.h"
#include "task/zqtask_internal.h"

namespace {

// Invalid yield requests are reported at most this many times per process and form.
constexpr uint32_t kMaxYieldReports = 5;
constexpr uint32_t kMaxYieldTicks = 36000;
// A request over the limit is cut to this shorter time, not to the limit itself: 36000 ticks pass
// unchanged, 36001 become 3600. The millisecond pair below works the same way.
constexpr uint32_t kCutYieldTicks = 3600;
constexpr uint32_t kMaxYieldMs = 600000;
constexpr uint32_t kCutYieldMs = 60000;

uint32_t gBadTickYields = 0;
uint32_t gBadMsYields = 0;
bool gLimitIORead = false;
uint32_t gLimitIO = 0;

// Switching is possible: no task being ended, tasking on, a running task.
inline bool CanYield() { return gCritical <= 0 && gTasking > 0 && gCurrTask != nullptr; }

}  // namespace

void GiveUpCPU() {
  // Without a possible switch this returns at once, so a caller must not count on other tasks
  // having run.
  if (!CanYield()) return;
  // The counter is read first: its long read overlaps the move and the choice.
  const uint64_t counter = ZQTaskCounter();
  tZQTASKCB* from = gCurrTask;
  tZQTASKCB* to = from->next;
  if (__builtin_expect(ZQTaskIsPlainYield(from, to, counter), 1)) {
    ZQTaskBeforePlainYield(from, to, counter);
  } else {
    const tZQTaskJump jump = ZQTaskYieldOther(from, counter);
    // A null target means ZQTaskYieldOther has already switched away and this task has since been
    // resumed and counted, so jumping or counting again here would do both twice.
    if (jump.to == nullptr) return;
    from = jump.from;
    to = jump.to;
  }
  // One jump for both roads: a task resumed here returns to where it called, as the processor's
  // return predictor expects.
  ZQTaskJumpInline(from, to);
  ZQTaskCountResumed();
}

// The general road of GiveUpCPU: requeues the task and picks the next one. It either hands the
// pair back for the caller to jump, or makes the whole switch itself and answers nulls.
tZQTaskJump ZQTaskYieldOther(tZQTASKCB* t, uint64_t counter) {
  ZQTaskCycleRunningTask(t);
  tZQTASKCB* const to = ZQTaskNextInline(&counter);
  ZQTaskBeforeSwitch(t, to, counter);
  if (gbUseFibers && ZQTaskCanJumpInline(t, to)) return {gExecuting, to};
  ZQTaskSwitchInline(t, to);
  ZQTaskCountResumed();
  return {nullptr, nullptr};
}

// With n of 0 the task stays runnable and only goes through the cycle; otherwise it waits on
// TimedList until the current native tick count plus n.
void ZQTaskYieldNative(uint32_t n, int allowIdleWake) {
  if (!CanYield()) return;
  tZQTASKCB* t = gCurrTask;
  t->flags &= ~kZQTaskFlagHotOnce;
  if (n > 0) {
    if (t == gSuperHot) ++gSuperHotYields;
    if (allowIdleWake) t->flags |= kZQTaskFlagIdleWake; else t->flags &= ~kZQTaskFlagIdleWake;
    t->state = tZQTaskState::TimedWait;
    t->waitObject = uintptr_t(ZQNativeTickCount() + n);
    if (gDebugSched >= 4) {
      const char* flag = allowIdleWake ? "TRUE" : "FALSE";
      if (t->name[0] != 0) {
        ZQTaskPrint("ZQTask: ZQTaskYieldNative(%lu,%s) for '%s'.\n", n, flag, t->name);
      } else {
        ZQTaskPrint("ZQTask: ZQTaskYieldNative(%lu,%s) for #%lu.\n", n, flag, t->userID);
      }
    }
    MoveTask(t, &TimedList);
  } else {
    ZQTaskCycleRunningTask(t);
  }
  ZQTaskSwitchToNextInline(t);
}

void ZQTaskYield(uint32_t ticks, int allowIdleWake) {
  if (ticks > kMaxYieldTicks) {
    if (gCurrTask != nullptr && gBadTickYields < kMaxYieldReports) {
      ++gBadTickYields;
      ZQTaskPrint("ZQTask: Invalid yield request (%lu ticks) by '%s'.\n", ticks, gCurrTask->name);
    }
    ticks = kCutYieldTicks;
  }
  // The zero case survives the conversion, so a yield of 0 ticks is still a plain cycle and not a
  // timed wait.
  ZQTaskYieldNative(ElapsedTicksToNative(ticks), allowIdleWake);
}

void ZQTaskYieldMs(uint32_t ms, int allowIdleWake) {
  if (ms > kMaxYieldMs) {
    if (gCurrTask != nullptr && gBadMsYields < kMaxYieldReports) {
      ++gBadMsYields;
      ZQTaskPrint("ZQTask: Invalid yield request (%lu ms) by '%s'.\n", ms, gCurrTask->name);
    }
    ms = kCutYieldMs;
  }
  ZQTaskYieldNative(ms, allowIdleWake);
}

void ZQTaskNonHotYield(uint32_t ticks, int allowIdleWake) {
  // The super-hot task gives way without sleeping: its ticks are replaced by 0.
  ZQTaskYield(gCurrTask != nullptr && gCurrTask == gSuperHot ? 0 : ticks, allowIdleWake);
}

void ZQTaskYieldTo(uint32_t taskID) {
  tZQTASKCB* target = TIDToTCB(taskID);
  if (!CanYield()) return;
  tZQTASKCB* t = gCurrTask;
  ZQTaskCycleRunningTask(t);
  // Done after the running task was requeued, so that the target's move to the front comes last. A
  // target on any other list keeps waiting, and the caller yields all the same.
  if (target != nullptr &&
      (target->list == pRunningList || target->list == pReadyList || target->list == &IOList)) {
    MoveTaskToFront(target);
  }
  ZQTaskSwitchToNext(t);
}

// Answers 0 when the call may go ahead and 1 after a yield, when the caller must ask again, as
// oswDispatchIO does in its loop. With a limit of 32, a count of 31 becomes 32 and passes; the
// next call yields. The default matters only on the read that fills gLimitIO.
int ZQTaskLimitIO(uint32_t defaultLimit) {
  if (!gLimitIORead) {
    gLimitIO = ZQGetPrivateProfileInt("QVSetup", "LimitIO", int32_t(defaultLimit));
    gLimitIORead = true;
  }
  tZQTASKCB* t = ZQTaskRunning();
  if (t == nullptr || gLimitIO == 0) return 0;
  if (t->ioCount < gLimitIO) {
    ++t->ioCount;
    return 0;
  }
  // Without a possible switch the count would never be reset: let the call through.
  if (!CanYield()) return 0;
  GiveUpCPU();
  return 1;
}

uint32_t ZQTaskSleep(uint32_t mask) {
  tZQTASKCB* t = ZQTaskRunning();
  if (t == nullptr || !ZQTaskIsTasking()) return 0;
  t->waitObject = mask;
  t->state = tZQTaskState::Waiting;
  MoveTask(t, &WaitList);
  ZQTaskSwitchToNextInline(t);
  // ZQTaskWake does not compare its bits with the mask, so the result can be 0: mask 0x3 woken
  // with 0x6 gives 0x2, woken with 0x4 gives 0.
  return t->events & mask;
}

void ZQTaskWake(uint32_t taskID, uint32_t bits) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t == nullptr) return;
  // A timed yield is ended early too. For a task in any other state the bits are dropped, and for
  // a waiting one they replace the old events instead of adding to them.
  if (t->state == tZQTaskState::Waiting || t->state == tZQTaskState::TimedWait) {
    t->events = bits;
    ZQTaskMakeReady(t);
  }
}

uint32_t ZQTaskGetEvents(int clear) {
  tZQTASKCB* t = gCurrTask;
  if (t == nullptr) return 0;
  const uint32_t events = t->events;
  if (clear) t->events = 0;
  return events;
}

void ZQTaskWaitReset() {
  gBadTickYields = 0;
  gBadMsYields = 0;
  // Makes the next ZQTaskLimitIO read the setting again, with that call's default.
  gLimitIORead = false;
  gLimitIO = 0;
}
