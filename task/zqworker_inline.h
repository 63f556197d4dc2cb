// The dispatcher's inline run as inline code, for a caller that runs a transfer of its own on
// every call (the disk file's writes): the usual case of oswRunsInline, oswInlineDone and the
// super-hot check without a call, whose branches and calls would cost a write of a few bytes
// more than their work. oswRunsInline and oswInlineDone (zqworker.h) are these.
#pragma once

#include <cstdint>

#include "task/zqtask.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "task/zqthread.h"
#include "task/zqthread_internal.h"
#include "task/zqworker.h"
#include "task/zqworker_internal.h"

// The completion-check hook of the tests (ZQTaskSetIOCheckHook); null outside them.
extern tZQIOCheckHook gIOCheckHook;

// oswRunsInline.
inline bool oswRunsInlineHere(int useWorker) {
  if (__builtin_expect(gDebugWorkers >= 3 || gIOCheckHook != nullptr, 0)) return false;
  return !(useWorker && oswUseThreads && gTasking > 0 && ZQIsMainThreadHere() &&
           ZQTaskRunning() != nullptr);
}

// oswInlineDone on the main thread: as ZQTaskWaitIO with a request that is already complete, and
// no switch since the dispatch.
inline void oswInlineDoneOnMain(uint32_t result) {
  ++gZQTaskCounters.statIO;
  if (tZQTASKCB* t = ZQTaskRunning()) t->ioResult = result;
  // Only a task yields (GiveUpCPU does nothing outside one).
  if (gIOYield && gCurrTask != nullptr) GiveUpCPU();
}

// oswInlineDone; off the main thread it calls it.
inline void oswInlineDoneHere(uint32_t result) {
  if (__builtin_expect(!ZQIsMainThreadHere(), 0)) {
    oswInlineDone(result);
    return;
  }
  oswInlineDoneOnMain(result);
}

// ZQTaskIsSuperHot(0): the running task is the super-hot one.
inline bool ZQTaskIsSuperHotHere() { return gCurrTask != nullptr && gCurrTask == gSuperHot; }
