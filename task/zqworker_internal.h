// The worker pool's own data, shared by its files (dispatch and pool) and its tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "task/zqworker.h"

// Bits of a worker's flags.
constexpr uint32_t kWorkerInUse = 0x1;
constexpr uint32_t kWorkerStop = 0x2;
constexpr uint32_t kWorkerDedicated = 0x4;
constexpr uint32_t kWorkerParked = 0x8;
// Stack bytes of a worker thread, in 32-bit terms.
constexpr uint32_t kWorkerStack = 32768;

// One worker thread. Its queue stands in for the platform's asynchronous procedure calls: the
// main thread appends a request (or null, to wake the worker) and the worker runs the entries in
// order between its waits.
struct tWorkerCB {
  tZQThreadHandle thread = nullptr;
  uint16_t index = 0;
  std::atomic<uint32_t> flags{0};          // kWorker...; written by the main thread
  std::atomic<tZQWorkerReq*> request{nullptr};  // the request being run; the worker clears it
  uint32_t hint = 0xFFFFFFFFu;             // the hint a parked worker waits for
  std::mutex lock;                         // guards queue
  std::condition_variable wake;
  std::deque<tZQWorkerReq*> queue;
};

extern tWorkerCB* Worker;                // nWorkers blocks, null without a pool
extern uint16_t nWorkers;                // worker threads created
extern uint16_t nWorkerLimit;            // how many of them may be used
extern uint16_t nWorkersInUse;
extern uint16_t nWorkersDedicated;
extern uint32_t WorkerStats[6];          // see tZQTaskWorkerStats
extern int gDebugWorkers;                // [Debug] "Workers"
extern int gDebugWorkerMgmt;             // [Debug] "WorkerMgmt"
extern std::atomic<int> gFullWorkerShutdown;

// The worker of an index, null for kZQNoWorker or an index beyond the table.
inline tWorkerCB* WorkerAt(uint16_t index) {
  return Worker != nullptr && index < nWorkers ? &Worker[index] : nullptr;
}
// The worker whose thread is calling; null on any other thread.
extern thread_local tWorkerCB* tCurrentWorker;
// Queues the request (null: only wakes it) for the worker.
void oswSignalWorker(tWorkerCB* w, tZQWorkerReq* request);
// Prints a worker trace line: through the kernel's print routine on the main thread, on standard
// error elsewhere (the console belongs to the main thread).
void WorkerTrace(const char* format, ...);

// Stops the pool if it runs and puts every setting back as at program start.
void ZQWorkerResetForTests();
