// The worker pool: its threads, taking and giving back workers, dedicated and parked workers,
// the limits and the counters.
#include <algorithm>
#include <chrono>
#include <new>

#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "task/zqsysinfo.h"
#include "task/zqtask_internal.h"
#include "task/zqworker_internal.h"

// Runs the tasks' transfer requests on a fixed table of worker threads. oswInit reads the settings
// and creates the threads, oswSignalWorker appends requests to a worker's queue, and WorkerThread
// runs them in order until oswExit stops and joins it. Tasks borrow a worker with
// ZQTaskAllocWorker or keep one with ZQTaskDedicateWorker. The counts and settings have no lock,
// so those calls belong to the main thread; a worker's lock guards only its queue.
int oswUseThreads = 0;
int gZQTaskLargeServer = 0;
uint16_t nDefaultWorkers = 32;
uint16_t gMinWorkers = 1;
int gBusyWait = 0;
int gIOYield = 1;
int gWorkerYield = 0;
tZQThreadPriority gWorkerPriority = kZQThreadPriorityTimeCritical;

tWorkerCB* Worker = nullptr;
uint16_t nWorkers = 0;
uint16_t nWorkerLimit = 0;
uint16_t nWorkersInUse = 0;
uint16_t nWorkersDedicated = 0;
uint32_t WorkerStats[6] = {};
int gDebugWorkers = 0;
int gDebugWorkerMgmt = 0;
std::atomic<int> gFullWorkerShutdown{0};
thread_local tWorkerCB* tCurrentWorker = nullptr;

namespace {

// The same bits as a task hint of -1, which TakeWorker also uses when no task is running.
constexpr uint32_t kNoHint = 0xFFFFFFFFu;
// A worker wakes this often by itself to look at its stop flag.
constexpr auto kWorkerSleep = std::chrono::milliseconds(30000);
constexpr uint32_t kMaxWorkersOneCPU = 64;
constexpr uint32_t kMaxWorkers = 256;

// Stays set after oswExit, so a second oswInit answers 0 until ZQWorkerResetForTests clears it.
bool gPoolStarted = false;
bool gMinWorkersRead = false;
bool gSuperHotDone = false;

bool TraceManagement() { return gDebugWorkers >= 5 || gDebugWorkerMgmt != 0; }

const char* RunningName(char* buffer, size_t size) {
  return ZQTaskTraceName(ZQTaskRunning(), buffer, size);
}

// Holds the worker's lock except while a request runs or the wait sleeps, so that the main thread
// can append meanwhile. The queue is emptied before the stop flag is looked at, so requests queued
// ahead of the stop still run.
int WorkerThread(void* argument) {
  auto* w = static_cast<tWorkerCB*>(argument);
  if (gDebugWorkers >= 3) WorkerTrace("Worker %lu starting...\n", uint32_t(w->index));
  if (!oswUseThreads) return 1;
  tCurrentWorker = w;
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    while (!w->queue.empty()) {
      tZQWorkerReq* r = w->queue.front();
      w->queue.pop_front();
      if (r != nullptr) {
        hold.unlock();
        oswWorkerRequest(r);
        hold.lock();
      }
    }
    if ((w->flags.load() & kWorkerStop) != 0 || gFullWorkerShutdown.load() != 0) break;
    // The condition is tested under the lock that oswSignalWorker takes to append, so an entry
    // added just before the wait is not slept through.
    w->wake.wait_for(hold, kWorkerSleep, [w] {
      return !w->queue.empty() || (w->flags.load() & kWorkerStop) != 0 ||
             gFullWorkerShutdown.load() != 0;
    });
  }
  hold.unlock();
  if (gDebugWorkers >= 3) WorkerTrace("Worker %lu terminating.\n", uint32_t(w->index));
  return 0;
}

// Takes a worker: with allowParked, one parked with the running task's hint comes first among
// equals (the table is scanned in order); otherwise only one that is not in use.
uint16_t TakeWorker(bool allowParked) {
  tZQTASKCB* t = ZQTaskRunning();
  const uint32_t hint = uint32_t(t != nullptr ? t->hint : -1);
  const uint16_t limit = std::min(nWorkerLimit, nWorkers);
  for (uint16_t i = 0; i < limit; ++i) {
    tWorkerCB& w = Worker[i];
    const uint32_t f = w.flags.load();
    // A parked worker stays in use and dedicated to its owner, so no count changes here and
    // ZQTaskFreeWorker refuses it later. Clearing the bit lends it once per parking.
    if (allowParked && (f & kWorkerParked) != 0 && w.hint == hint) {
      w.flags.fetch_and(~kWorkerParked);
      return i;
    }
    // The lowest index that fits wins: with worker 0 free and worker 1 parked under the right
    // hint, worker 0 is taken.
    if ((f & kWorkerInUse) == 0) {
      w.flags.fetch_or(kWorkerInUse);
      ++nWorkersInUse;
      WorkerStats[5] = std::max(WorkerStats[5], uint32_t(nWorkersInUse));
      if (TraceManagement()) {
        char name[32];
        WorkerTrace("Worker %ld (%ld) assigned to %s.\n", int32_t(i), int32_t(nWorkersInUse),
                    RunningName(name, sizeof name));
      }
      return i;
    }
  }
  return kZQNoWorker;
}

void ReadMinWorkers() {
  if (gMinWorkersRead) return;
  gMinWorkers = uint16_t(ZQGetPrivateProfileInt("QVSetup", "MinWorkers", gMinWorkers));
  gMinWorkersRead = true;
}

}  // namespace

void oswSignalWorker(tWorkerCB* w, tZQWorkerReq* r) {
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->queue.push_back(r);
  }
  w->wake.notify_one();
  if (gWorkerYield) ZQThreadYield();
}

uint16_t ZQTaskAllocWorker() { return TakeWorker(true); }

// Answers 1 only if the worker went back. Dedicated workers are refused, so callers that end a
// dedication clear t->worker and the dedicated bit first.
int ZQTaskFreeWorker(uint16_t index) {
  tWorkerCB* w = WorkerAt(index);
  if (w == nullptr) return 0;
  tZQTASKCB* t = ZQTaskRunning();
  if (t != nullptr && t->worker == index) return 0;
  const uint32_t f = w->flags.load();
  // A worker that is not in use has nothing to give back (the count would go wrong).
  if ((f & kWorkerDedicated) != 0 || (f & kWorkerInUse) == 0) return 0;
  w->flags.fetch_and(~kWorkerInUse);
  --nWorkersInUse;
  if (TraceManagement()) {
    char name[32];
    WorkerTrace("Worker %ld (%ld) released by %s.\n", int32_t(index), int32_t(nWorkersInUse),
                RunningName(name, sizeof name));
  }
  return 1;
}

void ZQTaskReleaseWorkers(tZQTASKCB* t) {
  if (tWorkerCB* w = WorkerAt(t->worker)) {
    // Parked for a task that is going away: nobody will end that parking.
    w->hint = kNoHint;
    w->flags.fetch_and(~(kWorkerDedicated | kWorkerParked));
    --nWorkersDedicated;
    const uint16_t index = t->worker;
    t->worker = kZQNoWorker;
    // One worker may stand in both fields; clearing the second keeps it from being given back
    // twice.
    if (t->ioWorker == index) t->ioWorker = kZQNoWorker;
    ZQTaskFreeWorker(index);
  }
  if (t->ioWorker != kZQNoWorker) ZQTaskFreeWorker(t->ioWorker);
  t->ioWorker = kZQNoWorker;
}

// Switching on can be repeated: a task that has a worker keeps it and may still make it super-hot.
// Switching off answers 0 if there is nothing to give back.
int ZQTaskDedicateWorker(int on, int superhot) {
  ReadMinWorkers();
  tZQTASKCB* t = ZQTaskRunning();
  if (t == nullptr || nWorkers == 0) return 0;
  if (!on) {
    tWorkerCB* w = WorkerAt(t->worker);
    if (w == nullptr) return 0;
    w->flags.fetch_and(~kWorkerDedicated);
    const uint16_t index = t->worker;
    t->worker = kZQNoWorker;
    --nWorkersDedicated;
    return ZQTaskFreeWorker(index);
  }
  if (t->worker == kZQNoWorker) {
    // Keeps gMinWorkers workers undedicated: with 4 workers and a minimum of 1, the third
    // dedication passes (1 >= 2 is false) and the fourth is refused (1 >= 1).
    if (gMinWorkers >= nWorkers - nWorkersDedicated) {
      ZQTaskReport("Could not dedicate %s worker thread (%u - %u exceeds %u).", t->name,
                   uint32_t(nWorkers), uint32_t(nWorkersDedicated), uint32_t(gMinWorkers));
      return 0;
    }
    // Only a free worker: a parked one is already dedicated to another task.
    const uint16_t index = TakeWorker(false);
    if (index == kZQNoWorker) {
      ZQTaskReport("Could not dedicate %s worker thread (%u total, %u of %u in use, %u "
                   "dedicated).",
                   t->name, uint32_t(nWorkers), uint32_t(nWorkersInUse), uint32_t(nWorkerLimit),
                   uint32_t(nWorkersDedicated));
      return 0;
    }
    Worker[index].flags.fetch_or(kWorkerDedicated);
    t->worker = index;
    ++nWorkersDedicated;
  }
  if (superhot) oswSetSuperHotWorker(t->worker);
  return 1;
}

void ZQTaskSetHint(int32_t hint, uint32_t taskID) {
  if (tZQTASKCB* t = ZQTaskFromID(taskID)) t->hint = hint;
}

// Lends the running task's dedicated worker while it yields: until control comes back, a task with
// the same hint can get it from ZQTaskAllocWorker.
void ZQTaskWorkerWaitWithHint(int32_t hint, uint32_t taskID) {
  tZQTASKCB* t = ZQTaskRunning();
  tWorkerCB* w = t != nullptr ? WorkerAt(t->worker) : nullptr;
  if (w == nullptr) {
    GiveUpCPU();
    return;
  }
  const uint16_t index = t->worker;
  w->hint = uint32_t(hint);
  w->flags.fetch_or(kWorkerParked);
  ZQTaskYieldTo(taskID);
  // The pool may have stopped meanwhile.
  if (tWorkerCB* again = WorkerAt(index)) {
    again->hint = kNoHint;
    again->flags.fetch_and(~kWorkerParked);
  }
}

// Sets only the default that oswInit falls back on, so it must come before oswInit to count. A
// count of 1000 becomes 256, or 64 on a single CPU.
void ZQTaskSetWorkers(uint32_t count) {
  const bool oneCPU = ZQSystem.GetCPUCount() <= 1;
  count = std::min(count, oneCPU ? kMaxWorkersOneCPU : kMaxWorkers);
  if (oneCPU && gZQTaskLargeServer) {
    ZQTaskReport("Warning: Multi-processor systems are recommended for large servers.");
  }
  nDefaultWorkers = uint16_t(count);
}

// Moves the limit of TakeWorker's scan; no thread starts or stops. 0xFFFF means all workers. With
// 32 workers, 3 dedicated and a minimum of 1, a count of 2 is raised to 4 and one of 100 cut to
// 32.
void oswSetWorkers(uint16_t count) {
  uint16_t limit = nWorkers;
  if (count != 0xFFFF) {
    limit = uint16_t(std::min<uint32_t>(
        std::max<uint32_t>(count, uint32_t(nWorkersDedicated) + gMinWorkers), nWorkers));
  }
  if (limit != nWorkerLimit) {
    nWorkerLimit = limit;
    ZQTaskReport("Setting worker usage to %hu of %hu threads.", nWorkerLimit, nWorkers);
  }
}

void oswGetWorkers(uint16_t* count, uint16_t* limit) {
  if (count != nullptr) *count = nWorkers;
  if (limit != nullptr) *limit = nWorkerLimit;
}

void oswGetWorkerStats(tZQTaskWorkerStats* stats, int reset) {
  if (stats != nullptr) {
    stats->busyWaitEvents = WorkerStats[0];
    stats->busyWaitYields = WorkerStats[1];
    stats->longestBusyWait = WorkerStats[2];
    stats->limit = nWorkerLimit;
    stats->inUse = nWorkersInUse;
    stats->peakInUse = WorkerStats[5];
  }
  if (reset) {
    for (uint32_t& s : WorkerStats) s = 0;
    // The peak restarts at the workers held right now, since they are still in use.
    WorkerStats[5] = nWorkersInUse;
  }
}

void ZQTaskGetWorkerStats(tZQTaskWorkerStats* stats, int reset) { oswGetWorkerStats(stats, reset); }

int oswInit(int useThreads) {
  if (gPoolStarted) return 0;
  gPoolStarted = true;
  gBusyWait = int(ZQGetPrivateProfileInt("QVSetup", "BusyWait", gBusyWait));
  gIOYield = int(ZQGetPrivateProfileInt("QVSetup", "IOYield", gIOYield));
  gWorkerYield = int(ZQGetPrivateProfileInt("QVSetup", "WorkerYield", gWorkerYield));
  gDebugWorkers = int(ZQGetPrivateProfileInt("Debug", "Workers", gDebugWorkers));
  gDebugWorkerMgmt = int(ZQGetPrivateProfileInt("Debug", "WorkerMgmt", gDebugWorkerMgmt));
  uint32_t limit = std::min(ZQGetPrivateProfileInt("QVSetup", "Workers", 0xFFFF), 0xFFFFu);
  if (limit == 0xFFFF) limit = nDefaultWorkers;
  // With no settings and a default of 32, a large server creates 256 threads but may use 32 until
  // oswSetWorkers raises the limit; otherwise 32 are created.
  const uint32_t maxDefault = gZQTaskLargeServer && limit < 64 ? 256 : limit;
  uint32_t count = std::min(
      ZQGetPrivateProfileInt("QVSetup", "MaxWorkers", int32_t(maxDefault)), 0xFFFFu);
  limit = std::min(limit, count);
  if (count > 0 && ZQSystem.Supports(kZQFeatureThreads)) {
    // Must be set before the threads are created, because WorkerThread leaves at once when it
    // finds zero here.
    oswUseThreads = useThreads;
  } else {
    count = 0;
    oswUseThreads = 0;
  }
  if (oswUseThreads) {
    const int32_t prio = int32_t(ZQGetPrivateProfileInt("QVSetup", "WorkerPrio", 3));
    gWorkerPriority = std::clamp(prio, kZQThreadPriorityNormal, kZQThreadPriorityTimeCritical);
    Worker = new (std::nothrow) tWorkerCB[count];
    if (Worker == nullptr) {
      nWorkers = 0;
      nWorkerLimit = 0;
      oswUseThreads = 0;
      return 0;
    }
    nWorkers = uint16_t(count);
    for (uint32_t i = 0; i < count; ++i) {
      Worker[i].index = uint16_t(i);
      Worker[i].thread = ZQThreadCreate(WorkerThread, &Worker[i], kWorkerStack, 1, gWorkerPriority);
      if (Worker[i].thread == nullptr) {
        ZQTaskReport("Error creating worker thread %lu.", i + 1);
        // Only the workers before the failed one count: if the third creation fails, nWorkers is 2
        // and the later blocks stay unused.
        nWorkers = uint16_t(i);
        break;
      }
    }
  } else {
    nWorkers = 0;
  }
  nWorkerLimit = uint16_t(std::min<uint32_t>(limit, nWorkers));
  if (nWorkers == 0) oswUseThreads = 0;
  ZQfprintf(stderr, "Created %lu OS worker threads.\n", uint32_t(nWorkers));
  return 1;
}

void oswExit() {
  oswUseThreads = 0;
  if (Worker == nullptr) return;
  const uint16_t count = nWorkers;
  for (uint16_t i = 0; i < count; ++i) {
    if (Worker[i].thread == nullptr) continue;
    // The flag goes up before the null entry is queued, so the worker that this entry wakes finds
    // it set.
    Worker[i].flags.fetch_or(kWorkerStop);
    oswSignalWorker(&Worker[i], nullptr);
  }
  gFullWorkerShutdown.store(1);
  // Each worker leaves at once (a request it runs is finished first); the table is freed only
  // once no thread can touch it.
  for (uint16_t i = 0; i < count; ++i) {
    if (Worker[i].thread == nullptr) continue;
    ZQThreadEndWait(Worker[i].thread, nullptr);
    ZQThreadClose(Worker[i].thread);
  }
  delete[] Worker;
  Worker = nullptr;
  nWorkers = 0;
  nWorkerLimit = 0;
  nWorkersInUse = 0;
  nWorkersDedicated = 0;
}

// The first call with a valid worker wins; gSuperHotDone turns later ones away.
void oswSetSuperHotWorker(uint16_t index) {
  tWorkerCB* w = WorkerAt(index);
  if (w == nullptr || w->thread == nullptr || gSuperHotDone) return;
  gSuperHotDone = true;
  ZQThreadSetPriority(w->thread, kZQThreadPriorityTimeCritical);
}

void ZQWorkerResetForTests() {
  oswExit();
  gPoolStarted = false;
  gMinWorkersRead = false;
  gSuperHotDone = false;
  oswUseThreads = 0;
  gZQTaskLargeServer = 0;
  nDefaultWorkers = 32;
  gMinWorkers = 1;
  gBusyWait = 0;
  gIOYield = 1;
  gWorkerYield = 0;
  gWorkerPriority = kZQThreadPriorityTimeCritical;
  for (uint32_t& s : WorkerStats) s = 0;
  gDebugWorkers = 0;
  gDebugWorkerMgmt = 0;
  // Cleared only after oswExit has joined the threads; left set, it would make the next pool's
  // workers leave right after starting.
  gFullWorkerShutdown.store(0);
}
