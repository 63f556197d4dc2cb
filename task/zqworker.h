// Blocking calls on worker threads.
//
// A task must not block the main thread, so a blocking call (a file operation, a name lookup) is
// packed into a worker request and dispatched: the pool hands it to a worker thread and the
// calling task waits in state IOWait while the other tasks run; the scheduler sees the request
// complete by polling its flags word. When worker threads are not in use the same request runs
// inline on the calling thread, and the caller sees the same results. A task may keep a worker
// thread of its own (dedicated), and park it so that tasks with the same hint can use it.
//
// A request belongs to its task until it is signalled to a worker; then only that worker writes
// it (result, elapsed, worker, flags) until the done flag is set. The flags word is written last
// and read as one atomic word. The pool's table and counters belong to the main thread; worker
// threads call nothing of the kernel but oswWorkerRequest and the request's callback, and a
// callback touches only its request and data no task touches meanwhile.
//
// The pool is started once (oswInit) and stopped once (oswExit). Waiting for a worker never
// fails: a task that finds none free yields until one is (a busy wait).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/overlapped.h"
#include "task/zqthread.h"

// Bits of a request's flags word.
constexpr uint32_t kZQReqActive = 0x1;   // a worker runs it
constexpr uint32_t kZQReqDone = 0x2;     // the callback has returned
constexpr uint32_t kZQReqPending = 0x4;  // the overlapped operation it started goes on
// A worker index meaning none.
constexpr uint16_t kZQNoWorker = 0xFFFF;
// The result of a request without a callback.
constexpr uint32_t kZQReqNoCallback = 4125;

struct tZQWorkerReq;
// What runs a request: reads its command and parameter words, writes its results back into
// them, and answers the result code (0 for success).
using tZQWorkerProc = uint32_t (*)(tZQWorkerReq* request);

// The part of a request that a waiting task and the completion check look at.
struct tZQIORequest {
  uint32_t result;                  // the call's result, written when it completes
  intptr_t handle;                  // the file of an overlapped operation
  uint32_t bytes;                   // bytes moved by an overlapped operation
  uint16_t worker;                  // the worker running it, kZQNoWorker when none
  std::atomic<uint32_t> flags;      // kZQReq...
  tPlatformOverlapped overlapped;   // completion of an overlapped operation
  tZQWorkerProc callback;           // what runs the request
  uint32_t command;                 // the command number, meaning given by the callback
};

// A blocking call: the command's eight parameter words follow. Words that carry a pointer hold
// the whole pointer; a 32-bit value is stored zero-extended (sign-extended when it is signed).
class ZQHighResTimer;
struct tZQWorkerReq : tZQIORequest {
  double elapsed;        // seconds the callback ran
  uintptr_t params[8];   // the command's arguments and results
  // While oswWorkerRequest runs the callback: its timer, started just before the call, which a
  // callback that times itself reads instead of a timer of its own; such a callback stores
  // elapsed itself (and oswWorkerRequest then reads no clock). Null otherwise.
  const ZQHighResTimer* timer;
};

// Six counters of the pool (oswGetWorkerStats).
struct tZQTaskWorkerStats {
  uint32_t busyWaitEvents;  // dispatches that found no worker free
  uint32_t busyWaitYields;  // yields made while waiting for one
  uint32_t longestBusyWait; // whole seconds
  uint32_t limit;           // workers that may be used
  uint32_t inUse;           // workers in use now
  uint32_t peakInUse;
};

// Zeroes the request and sets worker to kZQNoWorker.
void oswInitReq(tZQWorkerReq* request);
// Runs the request with the callback, on a worker thread when useWorker is set and the pool uses
// threads, else inline, and waits for it (a task waits by letting the other tasks run). Answers
// the request's result; the results are in the request.
uint32_t oswDispatchIO(tZQWorkerReq* request, tZQWorkerProc callback, int useWorker);
// The dispatcher's inline run done by the caller itself: true when oswDispatchIO with this
// use-worker flag would now run a request inline on this thread, and neither the workers' trace
// nor a completion-check hook wants to see the request. The caller then runs the callback's work
// itself and calls oswInlineDone with its result, which leaves every count as the dispatcher
// would: a request that needs no request block.
bool oswRunsInline(int useWorker);
// What the dispatcher's inline run adds to the callback's work: on the main thread a blocking-call
// wait is counted, the running task takes the result, and (with [QVSetup] "IOYield") the task
// yields; on a worker thread the kernel's thread is woken if it is idle.
void oswInlineDone(uint32_t result);
// Runs the callback (kZQReqNoCallback without one), stores result and elapsed, and marks the
// request done. On a worker thread or inline.
void oswWorkerRequest(tZQWorkerReq* request);
// Waits until the request is complete and answers its result (also the running task's ioResult).
// Outside tasks, or off the main thread, it polls where it stands.
uint32_t ZQTaskWaitIO(tZQIORequest* request);
// True when the request is done and no overlapped operation of it is pending; an overlapped
// operation that has finished is taken in: its error (or 0) becomes the result, its byte count
// the bytes, and the pending bit is cleared.
bool ZQTaskIOCompleted(tZQIORequest* request);
// The request's result field.
uint32_t ZQTaskIOResult(const tZQIORequest* request);

// On: gives the running task a worker of its own (with superhot, the worker runs at the highest
// priority); off: gives it back. Answers 1 on success, 0 without a running task, without
// workers, for off without a dedicated worker, or when refused (reported as "Could not dedicate
// %s worker thread (%u - %u exceeds %u)." or "Could not dedicate %s worker thread (%u total, %u
// of %u in use, %u dedicated).").
int ZQTaskDedicateWorker(int on, int superhot);
// Sets the task's hint (0 = the running task; unknown ids are ignored).
void ZQTaskSetHint(int32_t hint, uint32_t taskID);
// Yields to the given task; meanwhile the running task's dedicated worker serves tasks with the
// same hint. Without a dedicated worker, a plain yield.
void ZQTaskWorkerWaitWithHint(int32_t hint, uint32_t taskID);
// Takes a worker for the running task: the first of the usable ones that is parked with the
// task's hint or not in use. kZQNoWorker when none is free.
uint16_t ZQTaskAllocWorker();
// Gives a worker back: 1, or 0 for kZQNoWorker, an unknown index, a dedicated worker or one that
// is not in use.
int ZQTaskFreeWorker(uint16_t index);
// The default worker count before the pool starts: at most 64 on one processor, else 256. On one
// processor with gZQTaskLargeServer set a warning is reported.
void ZQTaskSetWorkers(uint32_t count);
// How many created workers may be used: all for 0xFFFF, else count raised to the dedicated ones
// plus gMinWorkers and cut to the workers created. A change reports "Setting worker usage to %hu
// of %hu threads.".
void oswSetWorkers(uint16_t count);
// The workers created and the limit (each may be null).
void oswGetWorkers(uint16_t* count, uint16_t* limit);
// Copies the six counters; with reset zeroes them and sets the peak to the workers in use now.
void oswGetWorkerStats(tZQTaskWorkerStats* stats, int reset);
void ZQTaskGetWorkerStats(tZQTaskWorkerStats* stats, int reset);
// Starts the pool (first call only): reads [QVSetup] "BusyWait", "IOYield", "WorkerYield",
// "Workers", "MaxWorkers", "WorkerPrio" and [Debug] "Workers", "WorkerMgmt", creates the workers
// when threads are supported, and prints "Created %lu OS worker threads.\n" on standard error.
// Answers 1, or 0 on a later call or when the worker table cannot be allocated.
int oswInit(int useThreads);
// Stops the pool: no request goes to a worker any more; each worker is told to stop and waited
// for, and the table is freed.
void oswExit();
// Raises the worker to the highest priority class, once per process; kZQNoWorker or no pool does
// nothing.
void oswSetSuperHotWorker(uint16_t index);

// Pool settings and state (main thread).
extern int oswUseThreads;               // requests go to worker threads
extern int gZQTaskLargeServer;          // the server is configured as a large one
extern uint16_t nDefaultWorkers;        // default of [QVSetup] "Workers"
extern uint16_t gMinWorkers;            // workers that must stay undedicated, "MinWorkers"
extern int gBusyWait;                   // ticks a task yields while no worker is free
extern int gIOYield;                    // yield after a dispatch that did not switch
extern int gWorkerYield;                // let the worker run at once after signalling it
extern tZQThreadPriority gWorkerPriority;
