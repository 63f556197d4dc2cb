// Task creation, end and kill.
#include <cstring>

#include "base/mem/zqmem.h"
#include "base/mem/zqtaskreport.h"
#include "task/zqstack.h"
#include "task/zqtask_internal.h"
#include "task/zqthread_internal.h"
#include "task/zqworker.h"

namespace {

// Drops what other parts of the kernel hold of a task that is going away: the superhot role,
// the previous-task mark, the senders waiting for its reply (they would wait for ever: their
// sends answer 0) and, for a task waiting for a reply, its message in the receiver's queue (the
// record usually lives on the dying task's stack).
void Unreference(tZQTASKCB* t, tZQTaskState oldState) {
  if (gSuperHot == t) gSuperHot = nullptr;
  if (gPrevTask == t) gPrevTask = nullptr;
  for (tZQTASKCB* w = WaitList.head; w != nullptr;) {
    tZQTASKCB* next = w->next;
    if (w->state == tZQTaskState::ReplyWait && w->replyTarget == t->id) {
      w->waitObject = 0;
      ZQTaskMakeReady(w);
    }
    w = next;
  }
  if (oldState != tZQTaskState::ReplyWait) return;
  tZQTASKCB* receiver = TIDToTCB(t->replyTarget);
  ZQMSG* msg = reinterpret_cast<ZQMSG*>(t->waitObject);
  if (receiver == nullptr || msg == nullptr) return;
  ZQMSG* prev = nullptr;
  for (ZQMSG* m = receiver->msgHead; m != nullptr; prev = m, m = m->next) {
    if (m != msg) continue;
    if (prev != nullptr) prev->next = m->next; else receiver->msgHead = m->next;
    if (receiver->msgTail == m) receiver->msgTail = prev;
    if (receiver->msgHead == nullptr) receiver->events &= ~kZQTaskMsgEvent;
    break;
  }
}

// Frees the block (and its slot: its id goes stale).
void FreeBlock(tZQTASKCB* t) {
  ZQTSDReleaseTask(t);
  t->state = tZQTaskState::Dead;
  ZQTaskTableRemove(t);
  ZQDisposPtr(t);
}

}  // namespace

uint32_t ZQTaskCreate(uint32_t stackSize, tZQTaskProc entry, void* context, uint32_t /*unused*/) {
  if (entry == nullptr || !gZQTaskKernelRunning) return 0;
  auto* t = static_cast<tZQTASKCB*>(ZQNewPtr(sizeof(tZQTASKCB)));
  if (t == nullptr) return 0;
  memset(static_cast<void*>(t), 0, sizeof(tZQTASKCB));
  ZQSetMainThread();
  stackSize &= ~15u;
  if (stackSize > kZQTaskMaxStack || !ZQTaskTableAdd(t)) {
    ZQDisposPtr(t);
    return 0;
  }
  if (stackSize < kZQTaskMinStack) stackSize = kZQTaskMinStack;
  char* base = ZQTaskGetStack(stackSize);
  if (base == nullptr) {
    FreeBlock(t);
    return 0;
  }
  t->stackBase = base;
  t->stackSize = stackSize * kZQTaskStackScale;
  t->events = 0;
  t->hint = -1;
  t->context = context;
  t->entry = entry;
  t->state = tZQTaskState::Ready;
  t->flags = kZQTaskFlagNotStarted;
  t->lastLoop = gLoopCount;
  t->worker = 0xFFFF;
  t->ioWorker = 0xFFFF;
  ZQTaskStatsInitTask(t);
  if (!gbUseFibers) {
    t->savedSP = t->stackBase + t->stackSize - kZQTaskStackTopFree;
    t->stackLow = t->savedSP;
  }
  if (!_ZQTaskCreate(t)) {
    FreeBlock(t);
    return 0;
  }
  if (gbUseFibers) {
    t->savedSP = t->fiber.low + t->fiber.size - kZQTaskStackTopFree;
    t->stackLow = t->savedSP;
  }
  if (gDebugSched >= 1) {
    if (gbUseFibers) {
      ZQTaskPrint("Created task %08lX with %lu-byte automatic stack.\n", t->id, t->stackSize);
    } else {
      ZQTaskPrint("Created task %08lX with %lu-byte stack at %p-%p.\n", t->id, t->stackSize,
                  static_cast<void*>(t->stackBase), static_cast<void*>(t->savedSP - 1));
    }
  }
  ZQTaskFillStack(t);
  MoveTask(t, pReadyList);
  ++gNumTasks;
  t->userID = gNumTasks;
  t->userData = gNumTasks;
  if (!gKernelStarted) gCurrTask = t;
  return t->id;
}

void (*gZQTaskBlockFreeHook)(const tZQTASKCB* ending) = nullptr;

tZQTASKCB* ZQTaskEnd() {
  if (gZQTaskYieldProc != nullptr && gCurrTask != nullptr) {
    gZQTaskYieldProc(gCurrTask->id, kZQYieldWait);
  }
  ++gCritical;
  tZQTASKCB* t = gCurrTask;
  const tZQTaskState oldState = t->state;
  MoveTask(t, nullptr);
  if (gTasking <= 0) ZQTaskReport(0, 0, "ZQTask: Task terminated while in critical region!\n");
  tZQTASKCB* next = ZQTaskNext();
  ZQTaskPutStack(t->stackBase, t->stackSize);
  --gNumTasks;
  if (next == t) next = nullptr;
  ZQTaskReleaseWorkers(t);
  Unreference(t, oldState);
  _ZQTaskDestroy(t);
  if (gExecuting == t) gExecuting = nullptr;  // still running on its stack, but as no task
  // No longer the current task before its block goes: a thread that stops this one to look at
  // the current task never finds a freed one.
  gPrevTask = nullptr;
  gCurrTask = next;
  if (gZQTaskBlockFreeHook != nullptr) gZQTaskBlockFreeHook(t);
  FreeBlock(t);
  --gCritical;
  return next;
}

void ZQTaskKill(uint32_t taskID) {
  tZQTASKCB* t = TIDToTCB(taskID);
  if (t == nullptr || t == IdleTCB) return;
  if (t == ZQTaskRunning()) {
    // Ends like a return from its entry function; nothing resumes this context.
    ZQTaskSwitchAway(ZQTaskEnd());
  }
  if (t->state == tZQTaskState::IOWait &&
      !ZQTaskIOCompleted(reinterpret_cast<tZQIORequest*>(t->waitObject))) {
    t->flags |= kZQTaskFlagKillPending;  // the I/O poll ends it once the worker is done
    return;
  }
  ZQTaskDestroyKilled(t);
}

void ZQTaskDestroyKilled(tZQTASKCB* t) {
  const tZQTaskState oldState = t->state;
  t->state = tZQTaskState::Dead;
  MoveTask(t, nullptr);
  ZQTaskReleaseWorkers(t);
  Unreference(t, oldState);
  // Before the first switch the running task is only the task most recently created: the
  // latest one left takes its place.
  if (gCurrTask == t) gCurrTask = pReadyList->tail != nullptr ? pReadyList->tail : IdleTCB;
  ZQTaskPutStack(t->stackBase, t->stackSize);
  _ZQTaskDestroy(t);
  --gNumTasks;
  FreeBlock(t);
}

void ZQTaskFreeAll() {
  ZQTaskTableForEach([](tZQTASKCB* t) {
    MoveTask(t, nullptr);
    _ZQTaskDestroy(t);
    FreeBlock(t);
  });
  ZQTaskDeletePendingFiber();
  gNumTasks = 0;
  gCurrTask = nullptr;
  gPrevTask = nullptr;
  gSuperHot = nullptr;
  IdleTCB = nullptr;
}
