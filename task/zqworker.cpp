// Dispatching a blocking call: to a worker thread or inline, the wait for it and the completion
// check the scheduler polls.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "base/format/zqprintf.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "task/zqworker_inline.h"
#include "task/zqworker_internal.h"

namespace {

inline uint32_t Bit(uint32_t flags, uint32_t bit) { return (flags & bit) != 0 ? 1u : 0u; }

// ">oswDispatchIO..." and its kin: the command, the request and the pending, done and active bits.
// The request's line with the given flags word.
void TraceRequestFlags(const char* prefix, const tZQWorkerReq* r, uint32_t f) {
  WorkerTrace("%s cmd=%lu, pReq=%p, a/p/w=%lu/%lu/%lu\n", prefix, r->command,
              static_cast<const void*>(r), Bit(f, kZQReqPending), Bit(f, kZQReqDone),
              Bit(f, kZQReqActive));
}

void TraceRequest(const char* prefix, const tZQWorkerReq* r) {
  TraceRequestFlags(prefix, r, r->flags.load(std::memory_order_acquire));
}

void TraceRequestOnFlags(const char* prefix, uint16_t worker, const tZQWorkerReq* r, uint32_t f) {
  char text[64];
  ZQsnprintf(text, int32_t(sizeof text) - 1, "%s(#%ld)", prefix, int32_t(worker));
  TraceRequestFlags(text, r, f);
}

void TraceRequestOn(const char* prefix, uint16_t worker, const tZQWorkerReq* r) {
  TraceRequestOnFlags(prefix, worker, r, r->flags.load(std::memory_order_acquire));
}

// The running task when the caller is that task on the main thread; null otherwise.
tZQTASKCB* CallingTask() { return ZQIsMainThread() ? ZQTaskRunning() : nullptr; }

}  // namespace

tZQIOCheckHook gIOCheckHook = nullptr;

void WorkerTrace(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  va_end(args);
  if (ZQIsMainThread()) {
    ZQTaskPrint("%s", text);
  } else {
    ZQfprintf(stderr, "%s", text);
  }
}

void oswInitReq(tZQWorkerReq* r) {
  r->result = 0;
  r->handle = 0;
  r->bytes = 0;
  r->worker = kZQNoWorker;
  r->flags.store(0, std::memory_order_relaxed);
  r->overlapped = tPlatformOverlapped{};
  r->callback = nullptr;
  r->command = 0;
  r->elapsed = 0;
  for (uintptr_t& p : r->params) p = 0;
  r->timer = nullptr;
}

void oswWorkerRequest(tZQWorkerReq* r) {
  const uint16_t worker = r->worker;
  if (gDebugWorkers >= 3) TraceRequestOn(">oswWorkerRequest", worker, r);
  // One timer for the run, shared with a callback that times itself: the callback stores
  // elapsed (never negative) from its own end reading.
  const ZQHighResTimer timer;
  r->timer = &timer;
  r->elapsed = -1;
  r->result = r->callback != nullptr ? r->callback(r) : kZQReqNoCallback;
  r->timer = nullptr;
  if (r->elapsed < 0) r->elapsed = timer.ElapsedRaw();
  // On a worker thread its own block; inline, the main thread may look the index up.
  tWorkerCB* w = tCurrentWorker != nullptr ? tCurrentWorker : WorkerAt(worker);
  if (w != nullptr) w->request.store(nullptr, std::memory_order_release);
  r->worker = kZQNoWorker;
  // One store of the whole word, after everything else: the task reads the request only once it
  // sees the done flag.
  // The trace shows the finished flags but comes first: once they are stored the request may be
  // gone (the task returned, or was ended).
  const uint32_t f = r->flags.load(std::memory_order_relaxed);
  const uint32_t finished = (f & ~kZQReqActive) | kZQReqDone;
  if (gDebugWorkers >= 3) TraceRequestOnFlags("<oswWorkerRequest", worker, r, finished);
  r->flags.store(finished, std::memory_order_release);
  // A task waits for this request: wake the kernel's thread if it is idle.
  if (tCurrentWorker != nullptr) ZQTaskWakeIdle();
}

void ZQTaskSetIOCheckHook(tZQIOCheckHook hook) { gIOCheckHook = hook; }

bool ZQTaskIOCompleted(tZQIORequest* r) {
  if (gIOCheckHook != nullptr) gIOCheckHook(r);
  const uint32_t f = r->flags.load(std::memory_order_acquire);
  if ((f & kZQReqActive) != 0 || (f & kZQReqDone) == 0) return false;
  if ((f & kZQReqPending) == 0) return true;
  if (PlatformOverlappedStatus(&r->overlapped) == kPlatformStatusPending) return false;
  uint32_t bytes = 0;
  const uint32_t status = PlatformOverlappedResult(&r->overlapped, &bytes);
  if (status == kPlatformIOIncomplete || status == kPlatformIOPending) return false;
  r->result = status;
  if (status == 0) r->bytes = bytes;
  r->flags.fetch_and(~kZQReqPending, std::memory_order_acq_rel);
  return true;
}

uint32_t ZQTaskIOResult(const tZQIORequest* r) { return r->result; }

uint32_t ZQTaskWaitIO(tZQIORequest* r) {
  if (!ZQIsMainThread()) {
    // Another thread: nothing of the kernel is touched.
    while (!ZQTaskIOCompleted(r)) ZQThreadYield();
    return r->result;
  }
  ++gZQTaskCounters.statIO;
  tZQTASKCB* t = ZQTaskRunning();
  if (t == nullptr || !ZQTaskIsTasking() || ZQTaskIOCompleted(r)) {
    while (!ZQTaskIOCompleted(r)) ZQThreadYield();
    if (t != nullptr) t->ioResult = r->result;
    return r->result;
  }
  ++gZQTaskCounters.statAsyncIO;
  t->waitObject = reinterpret_cast<uintptr_t>(r);
  t->state = tZQTaskState::IOWait;
  MoveTask(t, &IOList);
  ZQTaskSwitchToNext(t);
  return t->ioResult;
}

bool oswRunsInline(int useWorker) { return oswRunsInlineHere(useWorker); }

void oswInlineDone(uint32_t result) {
  if (!ZQIsMainThread()) {
    if (tCurrentWorker != nullptr) ZQTaskWakeIdle();
    return;
  }
  oswInlineDoneOnMain(result);
}

uint32_t oswDispatchIO(tZQWorkerReq* r, tZQWorkerProc callback, int useWorker) {
  const bool onMain = ZQIsMainThread();
  const uint32_t switches = onMain ? ZQTaskSwitches(0) : 0;
  r->flags.fetch_and(~(kZQReqDone | kZQReqActive), std::memory_order_acq_rel);
  r->callback = callback;
  if (gDebugWorkers >= 3) TraceRequest(">oswDispatchIO:", r);
  tZQTASKCB* t = CallingTask();
  tWorkerCB* w = nullptr;
  bool busyCounted = false;
  // The wait for a worker is timed only where a worker may serve the request: a request run
  // inline reads no clock here.
  std::optional<ZQHighResTimer> timer;
  if (useWorker && oswUseThreads && gTasking > 0 && t != nullptr) timer.emplace();
  // Workers serve tasks only: the main thread outside tasks could never give a worker back
  // while it waits for one, so it runs its requests inline.
  while (useWorker && oswUseThreads && gTasking > 0 && t != nullptr) {
    if (ZQTaskLimitIO(32)) {
      if (gDebugWorkers >= 3) {
        WorkerTrace("oswDispatchIO: cmd=%lu, pReq=%p, iolimiter\n", r->command,
                    static_cast<void*>(r));
      }
      continue;
    }
    if (nWorkerLimit <= nWorkersDedicated) break;
    // The task's own worker when it has one (an index the pool no longer has counts as none).
    const uint16_t index = WorkerAt(t->worker) != nullptr ? t->worker : ZQTaskAllocWorker();
    w = WorkerAt(index);
    if (w != nullptr) break;
    if (gTasking <= 0) break;
    // A busy wait: yield until a worker is free.
    if (!busyCounted) {
      busyCounted = true;
      ++WorkerStats[0];
      ++t->busyWaits;
      if (gDebugWorkers >= 3) {
        WorkerTrace("oswDispatchIO: cmd=%lu, pReq=%p, busy worker wait.\n", r->command,
                    static_cast<void*>(r));
      }
    }
    ++WorkerStats[1];
    const double waited = timer->ElapsedRaw();
    t->longestWait = std::max(t->longestWait, waited);
    WorkerStats[2] = std::max(WorkerStats[2], uint32_t(waited));
    t->flags |= kZQTaskFlagDemoted;
    ZQTaskYield(uint32_t(gBusyWait), 1);
  }
  uint32_t result;
  if (w != nullptr) {
    const double waited = timer->ElapsedRaw();
    t->waitTime += waited;
    t->longestWait = std::max(t->longestWait, waited);
  }
  if (w != nullptr && !oswUseThreads) {
    ZQTaskFreeWorker(w->index);
    w = nullptr;
  }
  if (w != nullptr) {
    const uint16_t index = w->index;
    timer->Start();
    r->worker = index;
    w->request.store(r, std::memory_order_release);
    if (gDebugWorkers >= 3) TraceRequestOn("oswDispatchIO->worker", index, r);
    r->flags.fetch_or(kZQReqActive, std::memory_order_acq_rel);
    oswSignalWorker(w, r);
    t->ioWorker = index;
    result = ZQTaskWaitIO(r);
    t->ioWorker = kZQNoWorker;
    const double took = timer->ElapsedRaw();
    ++t->dispatches;
    t->dispatchTime += took;
    t->longestDispatch = std::max(t->longestDispatch, took);
    ++t->workerRuns;
    t->workerTime += r->elapsed;
    t->longestWorker = std::max(t->longestWorker, r->elapsed);
    if (gDebugWorkers >= 3) TraceRequestOn("oswDispatchIO<-worker", index, r);
    ZQTaskFreeWorker(index);  // a dedicated worker stays with its task
  } else {
    if (gDebugWorkers >= 3) TraceRequest("oswDispatchIO(nothreads)", r);
    oswWorkerRequest(r);
    result = ZQTaskWaitIO(r);
  }
  if (onMain && gIOYield && ZQTaskSwitches(0) == switches) GiveUpCPU();
  return result;
}
