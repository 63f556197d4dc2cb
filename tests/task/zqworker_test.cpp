// The worker pool: the same requests inline and on worker threads, overlapped completion, busy
// waits, dedicated and parked workers, the limits and the pool's sizes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysinfo.h"
#include "task/zqstats.h"
#include "task/zqsysinfo.h"
#include "task/zqthread.h"
#include "task/zqworker.h"
#include "task/zqworker_internal.h"
#include "tasktest.h"

namespace {

using namespace tasktest;

// Sends requests through oswDispatchIO and checks where they run, what they answer and what
// becomes of the worker. Requests of a task go to a pool thread when a pool is running; without
// one, or outside tasks, the caller runs them itself. Tests write their INI text first and then
// call oswInit, which reads it and succeeds once per reset. Tasks share the main thread while
// callbacks may run on workers, so the gates and counters used by both are atomic. The fixture
// puts the real processor count back, because one test replaces it.
class ZQWorker : public TaskTest {
 protected:
  void TearDown() override {
    ZQSystemSetCPUCount(PlatformProcessorCount());
    TaskTest::TearDown();
  }
};

// Compares whole lines, so a message with any other figure in it does not count.
size_t CountLines(const std::string& text) {
  return size_t(std::count(gLines.begin(), gLines.end(), text));
}

// The traces contain request addresses known only at run time, so the expected text has to be
// built with the same pointer format.
std::string Pointer(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

// ---- The test's callback ----

constexpr uint32_t kAdd = 1;     // params[2] = params[0] + params[1]
constexpr uint32_t kLength = 2;  // params[1] = length of the text params[0] points at
constexpr uint32_t kFail = 3;    // answers params[0]
constexpr uint32_t kCopy = 4;    // copies params[1] bytes from params[0] to params[2]

// The return value becomes the request's result, and other output goes back through the parameter
// words. Word 7 records the thread that ran the callback, which is how the tests tell inline runs
// from worker runs. Some words carry addresses, so the buffers behind them must live until the
// request is done.
uint32_t TestWorker(tZQWorkerReq* r) {
  r->params[7] = ZQThreadGetCurrentID();
  switch (r->command) {
    case kAdd:
      r->params[2] = r->params[0] + r->params[1];
      return 0;
    case kLength:
      r->params[1] = strlen(reinterpret_cast<const char*>(r->params[0]));
      return 0;
    case kFail:
      return uint32_t(r->params[0]);
    case kCopy:
      memcpy(reinterpret_cast<void*>(r->params[2]), reinterpret_cast<const void*>(r->params[0]),
             r->params[1]);
      return 0;
    default:
      return 4110;
  }
}

const char kText[] = "worker threads and inline runs agree";
// Holds the copy with room to spare: kText takes 37 bytes with its terminator.
char gCopy[64];

// Words that a command does not write must come back as they went in. Adding 40 and 2 puts 42 in
// word 2 and leaves the 2 in word 1.
struct Row {
  uint32_t command;
  uintptr_t p0, p1, p2;
  uint32_t result;
  uintptr_t out1, out2;  // expected params[1] and params[2]
};
// Built at run time because two of the commands need the addresses of the text and the copy
// buffer. The second row adds 1 to 0xFFFFFFFF, which would give 0 if a word were cut to 32 bits.
std::vector<Row> Rows() {
  const uintptr_t text = reinterpret_cast<uintptr_t>(kText);
  const uintptr_t copy = reinterpret_cast<uintptr_t>(gCopy);
  return {
      {kAdd, 40, 2, 0, 0, 2, 42},
      {kAdd, 0xFFFFFFFFu, 1, 0, 0, 1, 0x100000000u},  // words are wider than 32 bits
      {kLength, text, 0, 0, 0, strlen(kText), 0},     // a whole pointer in a word
      {kCopy, text, sizeof kText, copy, 0, sizeof kText, copy},
      {kFail, 87, 0, 0, 87, 0, 0},
      {99, 0, 0, 0, 4110, 0, 0},
  };
}

// The copied text is kept as a string of its own, since the shared buffer is cleared before the
// next row.
struct Outcome {
  uint32_t result;
  uintptr_t out1, out2;
  uint32_t thread;
  std::string copied;
};
std::vector<Outcome> gOutcomes;

// Runs the rows one after another and records what each request looks like afterwards. Wherever it
// ran, the call must return the stored result, the request must hold no worker and the done bit
// must be the only flag left.
void DispatchAll(int useWorker) {
  for (const Row& row : Rows()) {
    // Without this, text left by an earlier run could pass for a copy that did not happen.
    memset(gCopy, 0, sizeof gCopy);
    tZQWorkerReq r;
    oswInitReq(&r);
    r.command = row.command;
    r.params[0] = row.p0;
    r.params[1] = row.p1;
    r.params[2] = row.p2;
    const uint32_t answer = oswDispatchIO(&r, TestWorker, useWorker);
    EXPECT_EQ(answer, r.result);
    EXPECT_EQ(r.worker, kZQNoWorker);
    EXPECT_EQ(r.flags.load(), kZQReqDone);
    gOutcomes.push_back({r.result, r.params[1], r.params[2], uint32_t(r.params[7]), gCopy});
  }
}

// Called on the main thread after the run. Tasks run on that thread too, so an inline request
// shows the id read here and one from a worker shows a different id.
void CheckOutcomes(bool onWorkers) {
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(gOutcomes.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gOutcomes[i].result, rows[i].result);
    EXPECT_EQ(gOutcomes[i].out1, rows[i].out1);
    EXPECT_EQ(gOutcomes[i].out2, rows[i].out2);
    if (rows[i].command == kCopy) {
      EXPECT_EQ(gOutcomes[i].copied, kText);
    }
    if (onWorkers) {
      EXPECT_NE(gOutcomes[i].thread, ZQThreadGetCurrentID());
    } else {
      EXPECT_EQ(gOutcomes[i].thread, ZQThreadGetCurrentID());
    }
  }
}

// Dispatches from inside a task, because a request made outside one stays on the calling thread
// even when a pool is running.
int DispatchInTask(void*) {
  Spawn([](uint32_t) {
    DispatchAll(1);
    return 0;
  });
  RunTasks();
  return 0;
}

// The steps build on each other: no pool, then a pool, then the same pool bypassed by the flag,
// then the pool still running but no task, and last the pool stopped. Each time the outcomes are
// cleared first and compared with the same rows.
TEST_F(ZQWorker, TheSameRequestsGiveTheSameResultsInlineAndOnWorkerThreads) {
  // No pool: inline.
  gOutcomes.clear();
  ASSERT_EQ(Run(DispatchInTask), 0);
  CheckOutcomes(false);

  // A pool: on the workers, with the same answers.
  Ini("[QVSetup]\r\nWorkers=2\r\nMaxWorkers=2\r\n");
  ASSERT_EQ(oswInit(1), 1);
  ASSERT_EQ(oswUseThreads, 1);
  gOutcomes.clear();
  ASSERT_EQ(Run(DispatchInTask), 0);
  CheckOutcomes(true);

  // The use-worker flag off: inline again.
  gOutcomes.clear();
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                DispatchAll(0);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  CheckOutcomes(false);

  // Outside tasks the main thread runs its requests itself.
  gOutcomes.clear();
  DispatchAll(1);
  CheckOutcomes(false);

  // A stopped pool runs everything inline.
  oswExit();
  EXPECT_EQ(oswUseThreads, 0);
  // Preset to 9, so that the zeros checked below must have been written by the call.
  uint16_t count = 9, limit = 9;
  oswGetWorkers(&count, &limit);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(limit, 0);
  gOutcomes.clear();
  ASSERT_EQ(Run(DispatchInTask), 0);
  CheckOutcomes(false);
}

TEST_F(ZQWorker, ARequestWithoutCallbackAnswers4125) {
  // The pass without a pool has to come first, since the pool started in the second pass stays.
  for (int pool : {0, 1}) {
    SCOPED_TRACE(pool);
    if (pool) {
      Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\n");
      ASSERT_EQ(oswInit(1), 1);
    }
    static uint32_t answer;
    // Cleared so that the 4125 of the first pass cannot stand in for a missing answer in the
    // second.
    answer = 0;
    ASSERT_EQ(Run([](void*) {
                Spawn([](uint32_t) {
                  tZQWorkerReq r;
                  oswInitReq(&r);
                  answer = oswDispatchIO(&r, nullptr, 1);
                  return 0;
                });
                RunTasks();
                return 0;
              }),
              0);
    EXPECT_EQ(answer, kZQReqNoCallback);
  }
}

TEST_F(ZQWorker, InlineTracesNameTheRequest) {
  Ini("[Debug]\r\nWorkers=3\r\n");
  ASSERT_EQ(oswInit(0), 1);  // no threads; the trace level is read
  tZQWorkerReq r;
  oswInitReq(&r);
  r.command = kAdd;
  // Drops whatever was logged so far, because the log is compared as a whole and one extra line
  // would fail the test.
  gLines.clear();
  EXPECT_EQ(oswDispatchIO(&r, TestWorker, 1), 0u);
  const std::string p = Pointer(&r);
  const std::vector<std::string> expected = {
      ">oswDispatchIO: cmd=1, pReq=" + p + ", a/p/w=0/0/0",
      "oswDispatchIO(nothreads) cmd=1, pReq=" + p + ", a/p/w=0/0/0",
      ">oswWorkerRequest(#65535) cmd=1, pReq=" + p + ", a/p/w=0/0/0",
      "<oswWorkerRequest(#65535) cmd=1, pReq=" + p + ", a/p/w=0/1/0",
  };
  EXPECT_EQ(gLines, expected);
}

// ---- Overlapped operations ----

struct Pending {
  uint32_t status;
  uint32_t bytes;
  uint32_t result;       // expected
  uint32_t resultBytes;  // expected
};
// The first two figures are what the completer reports, the last two what the request must show:
// the status becomes the result, and the byte count is kept when the status is 0.
const Pending kPending[] = {
    {0, 512, 0, 512},
    {38, 0, 38, 0},
    {5, 99, 5, 0},  // a failure moves no bytes
};

std::atomic<bool> gCallbackReturned{false};
// Starts an operation and returns before it is finished. The value returned here just says that it
// is pending; the final result and byte count come from the completion.
uint32_t StartPending(tZQWorkerReq* r) {
  PlatformOverlappedStart(&r->overlapped);
  // Adds the pending bit and keeps the bits already set on the request.
  r->flags.fetch_or(kZQReqPending);
  r->bytes = 0;
  // Comes last: once it is true, the other thread may complete the operation.
  gCallbackReturned = true;
  return kPlatformIOPending;
}

// There is neither a pool nor a task here, so the dispatch runs the callback on this thread and
// polls until the completer thread finishes the operation.
TEST_F(ZQWorker, APendingOperationIsPolledUntilItCompletes) {
  for (size_t i = 0; i < std::size(kPending); ++i) {
    SCOPED_TRACE(i);
    tZQWorkerReq r;
    oswInitReq(&r);
    gCallbackReturned = false;
    std::atomic<bool> sawIncomplete{false};
    // Whatever carries the operation out finishes it after the callback has returned.
    std::thread completer([&] {
      while (!gCallbackReturned.load()) std::this_thread::yield();
      for (int k = 0; k < 100; ++k) std::this_thread::yield();
      // Checked before the completion below, so it must find the operation still open. The many
      // yields before it give the dispatcher time to start polling.
      sawIncomplete = !ZQTaskIOCompleted(&r);
      PlatformOverlappedComplete(&r.overlapped, kPending[i].status, kPending[i].bytes);
    });
    EXPECT_EQ(oswDispatchIO(&r, StartPending, 1), kPending[i].result);
    // The thread uses the request and the flags by reference, so it has to end before they go out
    // of scope.
    completer.join();
    EXPECT_TRUE(sawIncomplete.load());
    EXPECT_EQ(r.result, kPending[i].result);
    EXPECT_EQ(r.bytes, kPending[i].resultBytes);
    EXPECT_EQ(r.flags.load(), kZQReqDone);  // the pending bit is gone
  }
}

tZQWorkerReq gPendingReq;
uint32_t gPendingTask = 0;

// The callback ends at once on the worker and sets the done bit, but the operation stays pending.
// The waiting task may go on only when both are over, and the second task, which keeps running
// meanwhile, completes the operation itself.
TEST_F(ZQWorker, ATaskWaitsForItsPendingOperationWhileOthersRun) {
  Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\n");
  ASSERT_EQ(oswInit(1), 1);
  static uint32_t answer;
  answer = 1;
  ASSERT_EQ(Run([](void*) {
              gPendingTask = Spawn([](uint32_t) {
                oswInitReq(&gPendingReq);
                answer = oswDispatchIO(&gPendingReq, StartPending, 1);
                return 0;
              });
              Spawn([](uint32_t) {
                while ((gPendingReq.flags.load() & kZQReqDone) == 0) GiveUpCPU();
                // One more turn gives the scheduler a chance to look at the finished callback and
                // wrongly wake the task.
                GiveUpCPU();
                tZQTaskState s;
                ZQTaskGetState(gPendingTask, &s);
                EXPECT_EQ(s, tZQTaskState::IOWait);  // done, but the operation goes on
                PlatformOverlappedComplete(&gPendingReq.overlapped, 0, 4096);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(gPendingReq.bytes, 4096u);
}

// ---- Busy waits ----

std::atomic<bool> gGate{false};
// Numbers the requests in the order in which they pass their gates: the first gets 0, the next 1.
std::atomic<int> gSequence{0};
// Holds its worker until the gate opens. It must run on a pool thread: the gate is opened by a
// task or a hook on the main thread, and an inline run would block that thread for good.
uint32_t WaitAtGate(tZQWorkerReq* r) {
  while (!gGate.load()) std::this_thread::yield();
  r->params[0] = uint32_t(gSequence.fetch_add(1));
  return 0;
}

// B's request waits too, so that B always waits for it in IOWait.
std::atomic<bool> gGate2{false};
uint32_t WaitAtGate2(tZQWorkerReq* r) {
  while (!gGate2.load()) std::this_thread::yield();
  r->params[0] = uint32_t(gSequence.fetch_add(1));
  return 0;
}

struct BusyProbe {
  uint32_t b = 0;
  tZQWorkerReq a, breq;
  uint32_t switchesBefore = 0, switchesAfter = 0;
  uint32_t busyWaits = 0;
  int opens = 0;
};
BusyProbe gBusy;

// A takes the single worker and B finds none, so B yields and tries again. C lets five turns pass,
// opens the first gate and waits for A's request; D opens the second gate once B is waiting for
// its own. The gates fix the order, so the figures do not depend on thread timing.
TEST_F(ZQWorker, ATaskWithoutAFreeWorkerBusyWaitsAndRunsAfterTheFirst) {
  Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\nBusyWait=0\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gGate = false;
  gGate2 = false;
  gSequence = 0;
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                oswInitReq(&gBusy.a);
                EXPECT_EQ(oswDispatchIO(&gBusy.a, WaitAtGate, 1), 0u);
                return 0;
              }, nullptr, "A");
              gBusy.b = Spawn([](uint32_t) {
                oswInitReq(&gBusy.breq);
                gBusy.switchesBefore = ZQTaskSwitches(0);
                EXPECT_EQ(oswDispatchIO(&gBusy.breq, WaitAtGate2, 1), 0u);
                gBusy.switchesAfter = ZQTaskSwitches(0);
                tZQTaskTCBStats stats;
                // Read while B is still running, with 0 standing for the calling task.
                ZQTaskGetTCBStats(&stats, 0);
                gBusy.busyWaits = uint32_t(stats.busyWaits);
                return 0;
              }, nullptr, "B");
              Spawn([](uint32_t) {
                // Each of these yields gives B a turn while the worker is still taken, which is
                // why at least 5 busy-wait yields are expected.
                for (int i = 0; i < 5; ++i) GiveUpCPU();
                gGate = true;
                // Hold the processor until A's request is done: from here on nothing depends
                // on the worker thread's timing.
                while ((gBusy.a.flags.load() & kZQReqDone) == 0) std::this_thread::yield();
                return 0;
              }, nullptr, "C");
              Spawn([](uint32_t) {
                tZQTaskState s = tZQTaskState::Ready;
                while (ZQTaskGetState(gBusy.b, &s) && s != tZQTaskState::IOWait) GiveUpCPU();
                gGate2 = true;
                return 0;
              }, nullptr, "D");
              RunTasks();
              return 0;
            }),
            0);
  tZQTaskWorkerStats stats{};
  ZQTaskGetWorkerStats(&stats, 0);
  EXPECT_EQ(stats.busyWaitEvents, 1u);  // once per dispatch that waited
  EXPECT_EQ(gBusy.busyWaits, 1u);       // and once in the task
  EXPECT_GE(stats.busyWaitYields, 5u);  // B yielded each time C did, at least
  // B ran once after every yield, and once more when its request completed.
  EXPECT_EQ(gBusy.switchesAfter - gBusy.switchesBefore, stats.busyWaitYields + 1);
  EXPECT_EQ(gBusy.a.params[0], 0u);  // A's request ran first,
  EXPECT_EQ(gBusy.breq.params[0], 1u);  // B's after it
  EXPECT_EQ(stats.limit, 1u);
  EXPECT_EQ(stats.inUse, 0u);
  EXPECT_EQ(stats.peakInUse, 1u);
  // The argument 1 resets the figures, and the second call reads what they start from afterwards.
  ZQTaskGetWorkerStats(&stats, 1);
  ZQTaskGetWorkerStats(&stats, 0);
  EXPECT_EQ(stats.busyWaitEvents, 0u);
  EXPECT_EQ(stats.busyWaitYields, 0u);
  EXPECT_EQ(stats.peakInUse, 0u);  // the workers in use when reset
}

// A task killed while a worker runs a request that lives on its stack is freed only when the
// request is done: the worker still writes its results there.
uint32_t gKilledTask = 0;
// The victim waits for a request on its own stack when it is killed. The gate stays shut until
// after the kill, so the request cannot be finished too early, and the killer then yields until
// the victim is gone.
TEST_F(ZQWorker, ATaskKilledInIOWaitIsFreedWhenItsRequestCompletes) {
  Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gGate = false;
  gSequence = 0;
  ASSERT_EQ(Run([](void*) {
              gKilledTask = Spawn([](uint32_t) {
                tZQWorkerReq r;  // on this task's stack
                oswInitReq(&r);
                oswDispatchIO(&r, WaitAtGate, 1);
                // A kill must end the task inside the dispatch, so reaching this line is a
                // failure.
                ADD_FAILURE() << "a killed task ran again";
                return 0;
              }, nullptr, "victim");
              Spawn([](uint32_t) {
                tZQTaskState s = tZQTaskState::Ready;
                while (ZQTaskGetState(gKilledTask, &s) && s != tZQTaskState::IOWait) GiveUpCPU();
                ZQTaskKill(gKilledTask);
                // Still there while the worker holds its request.
                EXPECT_TRUE(ZQTaskGetState(gKilledTask, &s));
                gGate = true;
                while (ZQTaskGetState(gKilledTask, &s)) GiveUpCPU();
                return 0;
              }, nullptr, "killer");
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gSequence.load(), 1u);  // the request ran to its end
  tZQTaskWorkerStats stats{};
  ZQTaskGetWorkerStats(&stats, 0);
  EXPECT_EQ(stats.inUse, 0u);  // and its worker was given back
}

// The I/O poll reads a request's completion once: a request that its worker completes between
// two checks must not make a task killed meanwhile ready again. The hook completes the victim's
// request on its worker just before the second check made after the kill.
tZQWorkerReq* gVictimRequest = nullptr;
int gChecksAfterKill = -1;  // -1 until the kill
// Counts the checks made on the victim's request after the kill. The first finds it unfinished;
// just before the second, the hook opens the gate and holds the main thread until the worker has
// set the done bit. The completion thus falls exactly between the two checks. Other requests and
// earlier checks are passed over.
void CompleteBeforeTheSecondCheck(tZQIORequest* r) {
  if (r != gVictimRequest || gChecksAfterKill < 0) return;
  if (++gChecksAfterKill != 2) return;
  gGate = true;
  while ((r->flags.load() & kZQReqDone) == 0) std::this_thread::yield();
}

TEST_F(ZQWorker, ARequestCompletedBetweenTwoChecksDoesNotRunAKilledTaskAgain) {
  Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gGate = false;
  gSequence = 0;
  gChecksAfterKill = -1;
  // Installed before any task runs; gChecksAfterKill is still -1, so the hook does nothing until
  // the kill.
  ZQTaskSetIOCheckHook(&CompleteBeforeTheSecondCheck);
  ASSERT_EQ(Run([](void*) {
              gKilledTask = Spawn([](uint32_t) {
                tZQWorkerReq r;
                oswInitReq(&r);
                // Published before the dispatch, so that the hook can recognise this request among
                // those it is shown.
                gVictimRequest = &r;
                oswDispatchIO(&r, WaitAtGate, 1);
                ADD_FAILURE() << "a killed task ran again";
                return 0;
              }, nullptr, "victim");
              Spawn([](uint32_t) {
                tZQTaskState s = tZQTaskState::Ready;
                while (ZQTaskGetState(gKilledTask, &s) && s != tZQTaskState::IOWait) GiveUpCPU();
                ZQTaskKill(gKilledTask);
                // Follows the kill without a yield, so the scheduler cannot make a check in
                // between that goes uncounted.
                gChecksAfterKill = 0;
                while (ZQTaskGetState(gKilledTask, &s)) GiveUpCPU();
                return 0;
              }, nullptr, "killer");
              RunTasks();
              return 0;
            }),
            0);
  // Proves that the hook reached the check it was written for; otherwise the test would pass
  // without having tried the case.
  EXPECT_GE(gChecksAfterKill, 2);
  EXPECT_EQ(gSequence.load(), 1);
  EXPECT_EQ(nWorkersInUse, 0);
}

// A request completed on its worker but not yet seen by the scheduler: the kill frees the task
// at once, and its worker goes back to the pool.
tZQWorkerReq gDoneRequest;
// Unlike the two tests above, the worker is finished before the kill, so there is nothing to wait
// for: the task must be gone and its worker free as soon as the kill returns.
TEST_F(ZQWorker, ATaskKilledAfterItsRequestCompletedGivesItsWorkerBack) {
  Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gGate = false;
  gSequence = 0;
  ASSERT_EQ(Run([](void*) {
              gKilledTask = Spawn([](uint32_t) {
                // A global request, because the killer polls its flags.
                oswInitReq(&gDoneRequest);
                oswDispatchIO(&gDoneRequest, WaitAtGate, 1);
                ADD_FAILURE() << "a killed task ran again";
                return 0;
              }, nullptr, "victim");
              Spawn([](uint32_t) {
                tZQTaskState s = tZQTaskState::Ready;
                while (ZQTaskGetState(gKilledTask, &s) && s != tZQTaskState::IOWait) GiveUpCPU();
                gGate = true;
                // No yield until the kill: the scheduler cannot see the completion first.
                while ((gDoneRequest.flags.load() & kZQReqDone) == 0) std::this_thread::yield();
                ZQTaskKill(gKilledTask);
                EXPECT_FALSE(ZQTaskGetState(gKilledTask, &s));
                EXPECT_EQ(nWorkersInUse, 0);
                return 0;
              }, nullptr, "killer");
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gSequence.load(), 1);
  EXPECT_EQ(nWorkersInUse, 0);
}

// ---- Dedicated workers ----

std::vector<int> gDedicated;
// Records the answer and stays alive for two turns. A task that returned straight away would give
// its worker back, and the next one would find more workers than the test means to leave.
int Dedicate(uint32_t) {
  gDedicated.push_back(ZQTaskDedicateWorker(1, 0));
  GiveUpCPU();  // keep the worker while the others ask
  GiveUpCPU();
  return 0;
}

// With four workers and a minimum of one shared, three can be dedicated. The tasks ask in order,
// so T4 is refused: 4 - 3 = 1 does not exceed the minimum of 1.
TEST_F(ZQWorker, DedicationIsRefusedWhenTooFewWorkersWouldStayShared) {
  Ini("[QVSetup]\r\nWorkers=4\r\nMaxWorkers=4\r\nMinWorkers=1\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gDedicated.clear();
  ASSERT_EQ(Run([](void*) {
              for (const char* name : {"T1", "T2", "T3", "T4"}) Spawn(Dedicate, nullptr, name);
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gDedicated, (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(CountLines("Could not dedicate T4 worker thread (4 - 3 exceeds 1)."), 1u);
}

// The minimum is 0 here, so the refusal can come only from the two workers that are both held at
// the gate.
TEST_F(ZQWorker, DedicationIsRefusedWhenNoWorkerIsFree) {
  Ini("[QVSetup]\r\nWorkers=2\r\nMaxWorkers=2\r\nMinWorkers=0\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gGate = false;
  static int answer;
  answer = -1;
  ASSERT_EQ(Run([](void*) {
              for (int i = 0; i < 2; ++i) {
                Spawn([](uint32_t) {
                  tZQWorkerReq r;
                  oswInitReq(&r);
                  oswDispatchIO(&r, WaitAtGate, 1);
                  return 0;
                });
              }
              Spawn([](uint32_t) {
                answer = ZQTaskDedicateWorker(1, 0);
                // Opened whatever the answer was, since the other two tasks cannot finish before
                // it.
                gGate = true;
                return 0;
              }, nullptr, "T3");
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(CountLines("Could not dedicate T3 worker thread (2 total, 2 of 2 in use, 0 "
                       "dedicated)."),
            1u);
}

// First tries to dedicate before the pool exists, then holds a worker over three requests and
// releases it twice. The answers 1, 1, 0 mean taken, released and nothing left to release.
TEST_F(ZQWorker, ADedicatedWorkerServesItsTaskAndIsGivenBack) {
  Ini("[QVSetup]\r\nWorkers=2\r\nMaxWorkers=2\r\nMinWorkers=0\r\n");
  // Without a pool nothing is dedicated.
  static std::vector<int> answers;
  answers.clear();
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                answers.push_back(ZQTaskDedicateWorker(1, 0));
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(answers, (std::vector<int>{0}));
  EXPECT_EQ(ZQTaskDedicateWorker(1, 0), 0);  // no running task

  ASSERT_EQ(oswInit(1), 1);
  answers.clear();
  static uint16_t seen[3];
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                answers.push_back(ZQTaskDedicateWorker(1, 1));
                const uint16_t mine = ZQTaskFromID(0)->worker;
                for (uint16_t& s : seen) {
                  tZQWorkerReq r;
                  oswInitReq(&r);
                  // Answers with the number of the worker that runs it, so the three results show
                  // whether the task stayed on the same one.
                  oswDispatchIO(&r, [](tZQWorkerReq* q) { return uint32_t(q->worker); }, 1);
                  s = uint16_t(r.result);
                }
                EXPECT_EQ(nWorkersInUse, 1);  // kept between requests
                // The ordinary release refuses a dedicated worker with 0, so a finished request
                // cannot take it away from its task.
                EXPECT_EQ(ZQTaskFreeWorker(mine), 0);  // not given back by a dispatch
                answers.push_back(ZQTaskDedicateWorker(0, 0));
                answers.push_back(ZQTaskDedicateWorker(0, 0));
                EXPECT_EQ(nWorkersInUse, 0);
                EXPECT_EQ(nWorkersDedicated, 0);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[1], 0);
  EXPECT_EQ(seen[2], 0);
}

// However a task that holds a dedicated worker goes away, the worker goes back to the pool: no
// worker stays in use, dedicated or parked for a task that no longer exists.
enum class Departure { Returns, IsKilled, KillsItself, IsKilledWhileParked };
// Chosen by the test before the run and read by the holder after it has its worker.
Departure gDeparture;
uint32_t gHolder = 0;
// Tells the second task that the holder owns a worker, so that the kill cannot come before the
// dedication.
bool gHolds = false;

// Takes a dedicated worker and then leaves in the way the parameter asks. Two of the ways loop for
// good and depend on the other task for the kill; a task that kills itself must not come back from
// that call.
int HoldDedicatedWorker(uint32_t) {
  gHolds = ZQTaskDedicateWorker(1, 0) == 1;
  switch (gDeparture) {
    case Departure::Returns:
      return 0;
    case Departure::IsKilled:
      for (;;) GiveUpCPU();
    case Departure::KillsItself:
      ZQTaskKill(ZQTaskGetID());
      ADD_FAILURE() << "a task ran on after killing itself";
      return 0;
    case Departure::IsKilledWhileParked:
      for (;;) ZQTaskWorkerWaitWithHint(7, 0);
  }
  return 0;
}

class ZQWorkerDeparture : public ZQWorker, public ::testing::WithParamInterface<Departure> {};

// The same checks serve all four ways out. Afterwards no worker may be counted as in use or
// dedicated, and each one must have its flags at 0 and its hint back at 0xFFFFFFFF, the value of a
// worker without a hint.
TEST_P(ZQWorkerDeparture, ADedicatedWorkerGoesBackWhenItsTaskGoesAway) {
  Ini("[QVSetup]\r\nWorkers=2\r\nMaxWorkers=2\r\nMinWorkers=0\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gDeparture = GetParam();
  gHolds = false;
  ASSERT_EQ(Run([](void*) {
              gHolder = Spawn(HoldDedicatedWorker, nullptr, "holder");
              Spawn([](uint32_t) {
                while (!gHolds) GiveUpCPU();
                GiveUpCPU();  // the holder is parked or yielding again (or gone)
                tZQTaskState s = tZQTaskState::Ready;
                // A holder that returned or killed itself is already gone, so the kill applies to
                // the other two cases.
                if (ZQTaskGetState(gHolder, &s)) ZQTaskKill(gHolder);
                EXPECT_FALSE(ZQTaskGetState(gHolder, &s));
                EXPECT_EQ(nWorkersInUse, 0);
                return 0;
              }, nullptr, "killer");
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_TRUE(gHolds);
  EXPECT_EQ(nWorkersInUse, 0);
  EXPECT_EQ(nWorkersDedicated, 0);
  for (uint16_t i = 0; i < nWorkers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Worker[i].flags.load(), 0u);
    EXPECT_EQ(Worker[i].hint, 0xFFFFFFFFu);
  }
}

// Indexed by the value of the enum, so the order here must follow the order there.
const char* const kDepartureNames[] = {"Returns", "IsKilled", "KillsItself",
                                       "IsKilledWhileParked"};
void PrintTo(Departure d, std::ostream* out) { *out << kDepartureNames[int(d)]; }
// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
std::string DepartureName(const ::testing::TestParamInfo<Departure>& info) {
  return kDepartureNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, ZQWorkerDeparture,
                         ::testing::Values(Departure::Returns, Departure::IsKilled,
                                           Departure::KillsItself, Departure::IsKilledWhileParked),
                         DepartureName);

// The clock state belongs to the main thread. A request on a worker reads the clock (its timer)
// at 1500 ms after the main thread read the raw count 1200 but before it compared that with its
// previous reading: the main thread must not take its own reading for a backward step.
TEST_F(ZQWorker, ARequestOnAWorkerThreadLeavesTheMainThreadsClockAlone) {
  _ZQTaskNativeInit();
  gNow = 1000;
  // Leaves 1000 as the main thread's previous reading, which the later ones are compared with.
  ASSERT_EQ(ZQNativeTickCount(), 1000u);
  gNow = 1500;
  // Calls the worker's routine directly on a plain thread, without a pool. The join makes sure
  // that it has read the clock at 1500 before the time is changed again.
  std::thread([] {
    tZQWorkerReq r;
    oswInitReq(&r);
    r.callback = [](tZQWorkerReq*) { return 0u; };
    oswWorkerRequest(&r);
    EXPECT_EQ(r.flags.load(), kZQReqDone);
  }).join();
  gNow = 1200;
  // 1200 is later than the main thread's own 1000. Had the 1500 from the other thread been stored
  // as the previous reading, this would look like a step back and be adjusted.
  EXPECT_EQ(ZQSafeNativeTickCount(), 1200u);  // no adjustment
  gNow = 1300;
  EXPECT_EQ(ZQNativeTickCount(), 1300u);
}

// Two of the four workers are dedicated and one must stay shared, so a requested limit is held
// between 2 + 1 = 3 and the 4 that exist. The third task tries five values against that range.
TEST_F(ZQWorker, TheUsableWorkersKeepTheDedicatedOnesAndTheMinimum) {
  Ini("[QVSetup]\r\nWorkers=4\r\nMaxWorkers=4\r\nMinWorkers=1\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gDedicated.clear();
  static std::vector<uint16_t> limits;
  limits.clear();
  ASSERT_EQ(Run([](void*) {
              Spawn(Dedicate);
              Spawn(Dedicate);
              Spawn([](uint32_t) {
                GiveUpCPU();  // both have dedicated theirs
                const uint16_t rows[] = {1, 0xFFFF, 9, 3, 0};
                for (uint16_t count : rows) {
                  oswSetWorkers(count);
                  uint16_t limit = 0;
                  // The count is not wanted here, and a null pointer leaves it out.
                  oswGetWorkers(nullptr, &limit);
                  limits.push_back(limit);
                }
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gDedicated, (std::vector<int>{1, 1}));
  // 1 -> 2 dedicated + 1; all; 9 cut to the 4 made; 3; 0 -> 3.
  EXPECT_EQ(limits, (std::vector<uint16_t>{3, 4, 4, 3, 3}));
  // Five calls give three lines: 4 to 3, 3 to 4 and 4 to 3 again. The request for 9 finds the
  // limit already at 4 and the one for 0 finds it at 3.
  const std::vector<std::string> expected = {"Setting worker usage to 3 of 4 threads.",
                                             "Setting worker usage to 4 of 4 threads.",
                                             "Setting worker usage to 3 of 4 threads."};
  EXPECT_EQ(gLines, expected);  // only changes are reported
}

// ---- Parking ----

struct ParkProbe {
  uint32_t b = 0;
  // Serves as a signal too: D waits until A has put a real worker number here.
  uint16_t mine = kZQNoWorker;
  // Start at a number that neither of the two workers has, so a dispatch that did not run shows
  // up.
  uint32_t bRanOn = 0xFFFF, dRanOn = 0xFFFF;
  // Both start at values that the checks would reject, so they pass only if A came back from
  // parking and stored new ones.
  uint32_t flagsAfter = 0xFF, hintAfter = 0;
  uint32_t plainSwitches = 0;
};
ParkProbe gPark;
uint32_t WhichWorker(tZQWorkerReq* r) { return r->worker; }

// A gets a worker of its own and parks it under hint 7. B has the same hint and must be served by
// that worker, while D has hint 8 and must get the other one. When A goes on, its worker must be
// neither parked nor marked with a hint.
TEST_F(ZQWorker, AParkedWorkerServesTasksWithTheSameHint) {
  Ini("[QVSetup]\r\nWorkers=2\r\nMaxWorkers=2\r\nMinWorkers=0\r\n");
  ASSERT_EQ(oswInit(1), 1);
  gPark = ParkProbe{};
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                // Without a worker of its own, a plain yield.
                const uint32_t before = ZQTaskSwitches(0);
                ZQTaskWorkerWaitWithHint(7, 0);
                gPark.plainSwitches = ZQTaskSwitches(0) - before;
                EXPECT_EQ(ZQTaskDedicateWorker(1, 0), 1);
                gPark.mine = ZQTaskFromID(0)->worker;
                ZQTaskSetHint(7, 0);
                // Lends the worker to tasks with hint 7 and names B as the task to go on with. B's
                // id is known by now, since all three tasks were spawned before A ran.
                ZQTaskWorkerWaitWithHint(7, gPark.b);
                gPark.flagsAfter = Worker[gPark.mine].flags.load();
                gPark.hintAfter = Worker[gPark.mine].hint;
                return 0;
              }, nullptr, "A");
              gPark.b = Spawn([](uint32_t) {
                ZQTaskSetHint(7, 0);
                tZQWorkerReq r;
                oswInitReq(&r);
                // Waits for A to park (A's first yield comes back here first).
                while (Worker == nullptr || (Worker[0].flags.load() & kWorkerParked) == 0) {
                  GiveUpCPU();
                }
                gPark.bRanOn = oswDispatchIO(&r, WhichWorker, 1);
                return 0;
              }, nullptr, "B");
              Spawn([](uint32_t) {
                ZQTaskSetHint(8, 0);
                while (gPark.mine == kZQNoWorker) GiveUpCPU();  // A has its worker
                tZQWorkerReq r;
                oswInitReq(&r);
                gPark.dRanOn = oswDispatchIO(&r, WhichWorker, 1);
                return 0;
              }, nullptr, "D");
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gPark.plainSwitches, 1u);
  // B looks at worker 0 when it waits for A to park, so A must have been given exactly that one.
  EXPECT_EQ(gPark.mine, 0);
  EXPECT_EQ(gPark.bRanOn, 0u);  // A's parked worker
  EXPECT_EQ(gPark.dRanOn, 1u);  // another hint: a free worker
  EXPECT_EQ(gPark.flagsAfter & kWorkerParked, 0u);
  EXPECT_EQ(gPark.hintAfter, 0xFFFFFFFFu);
}

// ---- Sizes and settings of the pool ----

TEST_F(ZQWorker, ThePoolsSizeAndPriorityAreClamped) {
  // The workers column is the number of threads made, the limit column the number in use at first.
  // A missing MaxWorkers is covered as well as one below or above Workers.
  struct Row {
    const char* ini;
    int large;
    uint16_t workers, limit;
    tZQThreadPriority priority;
  };
  // MaxWorkers decides how many threads are made and Workers how many are used: 3 of 5 makes five
  // and uses three, while 300 of 100 is cut to 100. Priorities are held between 1 and 3, so 7
  // becomes 3 and 0 becomes 1, and a missing one is 3.
  const Row rows[] = {
      {"Workers=300\r\nMaxWorkers=100\r\n", 0, 100, 100, 3},
      {"Workers=3\r\nMaxWorkers=5\r\n", 0, 5, 3, 3},
      {"", 0, 32, 32, 3},                     // the default count
      {"Workers=10\r\n", 1, 256, 10, 3},       // a large server makes 256 by default
      {"Workers=2\r\nWorkerPrio=7\r\n", 0, 2, 2, 3},
      {"Workers=2\r\nWorkerPrio=0\r\n", 0, 2, 2, 1},
      {"Workers=2\r\nWorkerPrio=2\r\n", 0, 2, 2, 2},
      {"Workers=0\r\n", 0, 0, 0, 3},           // no workers: no threads
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ZQTaskResetForTests();
    Ini(std::string("[QVSetup]\r\n") + rows[i].ini);
    // Has to be in place before oswInit, which picks the default thread count by it.
    gZQTaskLargeServer = rows[i].large;
    ASSERT_EQ(oswInit(1), 1);
    EXPECT_EQ(oswInit(1), 0);  // once only
    uint16_t count = 0, limit = 0;
    oswGetWorkers(&count, &limit);
    EXPECT_EQ(count, rows[i].workers);
    EXPECT_EQ(limit, rows[i].limit);
    EXPECT_EQ(oswUseThreads, rows[i].workers != 0 ? 1 : 0);
    // Without workers no threads are made, so there is no priority to compare.
    if (rows[i].workers != 0) {
      EXPECT_EQ(gWorkerPriority, rows[i].priority);
    }
  }
}

TEST_F(ZQWorker, TheDefaultCountIsBoundedByTheProcessors) {
  struct Row {
    uint32_t cpus;
    int large;
    uint32_t count;
    uint16_t expected;
    bool warned;
  };
  // One processor limits the count to 64, while eight on a large server allow 256, so 300 is cut
  // there. Smaller counts such as 10 and 50 pass unchanged. The warning depends on a large server
  // with a single processor and not on whether the count was cut.
  const Row rows[] = {
      {1, 0, 100, 64, false},  {1, 1, 100, 64, true}, {1, 1, 10, 10, true},
      {8, 1, 300, 256, false}, {2, 0, 50, 50, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    gLines.clear();
    ZQSystemSetCPUCount(rows[i].cpus);
    gZQTaskLargeServer = rows[i].large;
    ZQTaskSetWorkers(rows[i].count);
    EXPECT_EQ(nDefaultWorkers, rows[i].expected);
    EXPECT_EQ(CountLines("Warning: Multi-processor systems are recommended for large servers."),
              rows[i].warned ? 1u : 0u);
  }
}

// Started without threads, the request runs inline and the dispatch has no reason to switch. The
// one switch seen with IOYield=1 is therefore the yield made after the call.
TEST_F(ZQWorker, ACallThatDidNotSwitchYieldsAfterwardsWhenAsked) {
  const struct {
    const char* ini;
    uint32_t extraSwitches;
  } rows[] = {{"IOYield=1\r\n", 1}, {"IOYield=0\r\n", 0}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ZQTaskResetForTests();
    Ini(std::string("[QVSetup]\r\n") + rows[i].ini);
    ASSERT_EQ(oswInit(0), 1);
    static uint32_t delta;
    delta = 99;
    ASSERT_EQ(Run([](void*) {
                Spawn([](uint32_t) {
                  const uint32_t before = ZQTaskSwitches(0);
                  tZQWorkerReq r;
                  oswInitReq(&r);
                  oswDispatchIO(&r, TestWorker, 1);
                  delta = ZQTaskSwitches(0) - before;
                  return 0;
                });
                // Gives the yielding task another one to switch to.
                Spawn([](uint32_t) { return 0; });
                RunTasks();
                return 0;
              }),
              0);
    EXPECT_EQ(delta, rows[i].extraSwitches);
  }
}

// One task with one worker sends three requests in turn, so each finds the worker free and no busy
// wait is counted. A dispatch includes the time its worker runs, so the dispatch total cannot be
// below the worker total, nor a total below its longest single part.
TEST_F(ZQWorker, ATasksFiguresCountItsDispatches) {
  Ini("[QVSetup]\r\nWorkers=1\r\nMaxWorkers=1\r\n");
  ASSERT_EQ(oswInit(1), 1);
  static tZQTaskTCBStats stats;
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                for (int i = 0; i < 3; ++i) {
                  tZQWorkerReq r;
                  oswInitReq(&r);
                  oswDispatchIO(&r, TestWorker, 1);
                }
                // Read by the task itself before it returns, into a static that the checks after
                // the run can still see.
                ZQTaskGetTCBStats(&stats, 0);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(stats.dispatches, 3);
  EXPECT_EQ(stats.workerRuns, 3);
  EXPECT_EQ(stats.busyWaits, 0);
  EXPECT_GE(stats.dispatchTime, stats.workerTime);
  EXPECT_GE(stats.dispatchTime, stats.longestDispatch);
  EXPECT_GE(stats.workerTime, stats.longestWorker);
}

}  // namespace
