// Reading and setting a task's properties: state, hot flags, superhot, names and user values.
#include <cstring>

#include "task/zqtask_internal.h"
#include "task/zqworker.h"

// Reads and changes the properties kept in a task's block and a few scheduler globals. Calls
// taking a task id turn it into a block through ZQTaskFromID and, when there is none, change
// nothing or answer a neutral value such as 0, false, Dead or an empty string. The hot calls share
// three flag bits per task, while the superhot role is the single pointer gSuperHot, whose holder
// is kept off the lists while ready.
const char* ZQTaskStateName(tZQTaskState state) {
  static const char* const StateStr[] = {"Ready",     "Waiting",  "ReplyWait", "IOWait",
                                         "TimedWait", "SemaWait", "Idle",      "Dead"};
  const auto i = static_cast<uint32_t>(state);
  return i < 8 ? StateStr[i] : "?";
}

uint32_t ZQTaskGetID() { return gCurrTask != nullptr ? gCurrTask->id : 0; }
uint32_t ZQTaskGetPrevID() { return gPrevTask != nullptr ? gPrevTask->id : 0; }

// The pointer alone does not decide: before the first switch ZQTaskCreate already sets gCurrTask
// to the newest task.
bool ZQTaskIsMainline() { return gCurrTask == nullptr || !gKernelStarted; }

bool ZQTaskIsTasking() { return gTasking > 0 && gCritical <= 0 && gZQTaskInException == 0; }

int ZQTaskGetState(uint32_t taskID, tZQTaskState* state) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  tZQTaskState s = t != nullptr ? t->state : tZQTaskState::Dead;
  if (state != nullptr) *state = s;
  return t != nullptr ? 1 : 0;
}

void ZQTaskSetHot(uint32_t taskID, tZQTaskHotState state) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t == nullptr) return;
  uint32_t f = t->flags;
  switch (state) {
    case kZQHotOnce:
      // Never outranks a one-time request: the bit stays clear until Normal or Always lifts it.
      if ((f & kZQTaskFlagNeverHot) == 0) f |= kZQTaskFlagHotOnce;
      break;
    case kZQHotNormal:
      f &= ~(kZQTaskFlagNeverHot | kZQTaskFlagAlwaysHot | kZQTaskFlagHotOnce);
      break;
    case kZQHotNever:
      f |= kZQTaskFlagNeverHot;
      f &= ~(kZQTaskFlagAlwaysHot | kZQTaskFlagHotOnce);
      break;
    case kZQHotAlways:
      // Both bits are set, so a later kZQHotOff clears only the one-time bit and ZQTaskGetHot
      // still answers kZQHotAlways.
      f |= kZQTaskFlagAlwaysHot | kZQTaskFlagHotOnce;
      f &= ~kZQTaskFlagNeverHot;
      break;
    default:  // kZQHotOff and every other value
      f &= ~kZQTaskFlagHotOnce;
      break;
  }
  t->flags = f;
}

tZQTaskHotState ZQTaskGetHot(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t == nullptr) return 0;
  if (t->flags & kZQTaskFlagNeverHot) return kZQHotNever;
  if (t->flags & kZQTaskFlagAlwaysHot) return kZQHotAlways;
  if (t->flags & kZQTaskFlagHotOnce) return kZQHotOnce;
  return 0;
}

bool ZQTaskIsHot(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t == nullptr) return false;
  // With switching held off no other task can get its turn, so only the current one counts as hot.
  if (!ZQTaskIsTasking()) return t == gCurrTask;
  if (t == gSuperHot) return true;
  return (t->flags & kZQTaskFlagDemoted) == 0 &&
         (t->flags & (kZQTaskFlagHotOnce | kZQTaskFlagAlwaysHot)) != 0;
}

void ZQTaskSetSuperHot(bool on, uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t == nullptr) return;
  if (on) {
    if (gSuperHot == t) return;
    tZQTASKCB* previous = gSuperHot;
    // Changed before the previous holder is made ready, so that one no longer has the role when it
    // goes back to the lists.
    gSuperHot = t;
    // A ready task on no list would never run again: the one replaced goes back to the lists.
    if (previous != nullptr && previous->state == tZQTaskState::Ready) ZQTaskMakeReady(previous);
    if (t->state == tZQTaskState::Ready) MoveTask(t, nullptr);
    oswSetSuperHotWorker(t->worker);
  } else if (gSuperHot == t) {
    gSuperHot = nullptr;
    // A ready holder was on no list and must be put back; a waiting one is left to its wait.
    if (t->state == tZQTaskState::Ready) ZQTaskMakeReady(t);
  }
}

bool ZQTaskIsSuperHot(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  return t != nullptr && t == gSuperHot;
}

void ZQTaskSetHotIO(uint32_t /*taskID*/, int /*flag*/) {}

uint32_t ZQTaskSwitches(int reset) {
  tZQTASKCB* t = gCurrTask;
  if (t == nullptr) return 0;
  const uint32_t n = t->switches;
  if (reset) t->switches = 0;
  return n;
}

void ZQTaskSetShared(int32_t mode) { gSharedMode = mode; }
int32_t ZQTaskGetShared() { return gSharedMode; }

tZQTaskIdleProc ZQTaskSetIdleCallback(tZQTaskIdleProc callback) {
  tZQTaskIdleProc previous = gIdleProc;
  gIdleProc = callback;
  return previous;
}

tZQTaskYieldProc ZQTaskSetYieldCallback(tZQTaskYieldProc callback) {
  tZQTaskYieldProc previous = gZQTaskYieldProc;
  gZQTaskYieldProc = callback;
  ZQTaskNoteSwitchWatch();
  return previous;
}

void ZQTaskSetUserText(const char* text, uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  if (t == nullptr) return;
  if (text == nullptr) text = "";
  // Leaves room for the closing zero; longer text is cut.
  const size_t n = strnlen(text, sizeof t->name - 1);
  memcpy(t->name, text, n);
  t->name[n] = 0;
}

// The pointer leads into the task's block and dies with the task; the overload below copies
// instead.
const char* ZQTaskGetUserText(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  return t != nullptr ? t->name : "";
}

void ZQTaskGetUserText(uint32_t taskID, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return;
  const char* name = ZQTaskGetUserText(taskID);
  // With size 8, "IdleTask" becomes "IdleTas" and the zero; size 1 gives an empty string.
  const size_t n = strnlen(name, size - 1);
  memcpy(dest, name, n);
  dest[n] = 0;
}

// Starts as the task count at creation, so it is not unique: with three tasks alive, one ends and
// the next created gets 3 again.
uint32_t ZQTaskGetUserID(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  return t != nullptr ? t->userID : 0;
}

void ZQTaskSetUserID(uint32_t value) {
  if (gCurrTask != nullptr) gCurrTask->userID = value;
}

uint32_t ZQTaskGetUserData(uint32_t taskID) {
  tZQTASKCB* t = ZQTaskFromID(taskID);
  return t != nullptr ? t->userData : 0;
}

void ZQTaskSetUserData(uint32_t value) {
  if (gCurrTask != nullptr) gCurrTask->userData = value;
}
