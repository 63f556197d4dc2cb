// Yields, event bits, the I/O limiter and critical regions.
#include <string>
#include <vector>

#include "task/zqworker.h"
#include "tasktest.h"

namespace {

using namespace tasktest;

// Runs small groups of tasks under the scheduler and checks how each wait ends: timed yields,
// event waits, the I/O limiter, blocking requests and critical regions. A test hands Run a body
// that spawns tasks and then calls RunTasks; the tasks start there, in the order they were
// spawned, and take turns through their yields. The task lambdas capture nothing, so ids and
// results travel through globals and statics, which a test resets or overwrites because it runs
// once per backend. A clock that the tests control keeps long waits short.
class ZQTaskWait : public TaskBackendTest {};

// Matches at position 0 only, so a line that merely contains the text further on is not counted,
// and whatever follows the prefix is ignored.
size_t CountLines(const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : gLines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// ---- Timed yields and their caps ----

enum class Form { Ticks, Ms, Native };
// The amount is in the unit of the form: ticks of 1/60 second for Ticks, milliseconds for the
// other two. The conversion rounds down, so 1 tick gives 1000 / 60 = 16 ms and 6 ticks give 100
// ms.
struct YieldRow {
  Form form;
  uint32_t amount;
  uint32_t waitMs;  // wake-up time minus the time of the yield
};
// The order of the rows matters, because reports run out: five tick requests over 36,000 are
// reported and the sixth is cut silently. Requests in milliseconds still get a report after that.
// A cut yields 3,600 ticks, which is 60,000 ms, while the caps themselves, 36,000 ticks and
// 600,000 ms, pass unchanged.
const YieldRow kYieldRows[] = {
    {Form::Ticks, 1, 16},
    {Form::Ticks, 6, 100},
    {Form::Ticks, 36000, 600000},
    {Form::Ticks, 36001, 60000},        // cut to 3,600 ticks, reported
    {Form::Ticks, 0xFFFFFFFFu, 60000},  // reported
    {Form::Ticks, 36001, 60000},        // reported
    {Form::Ticks, 36001, 60000},        // reported
    {Form::Ticks, 36001, 60000},        // reported (the fifth)
    {Form::Ticks, 36001, 60000},        // cut, no longer reported
    {Form::Ms, 600000, 600000},
    {Form::Ms, 600001, 60000},          // reported
    {Form::Native, 700000, 700000},     // no cap
};
uint32_t gYielder = 0;
// One entry per row, in row order, written by the watching task and compared after the run.
std::vector<uint32_t> gWaits;

// Two tasks work in step. The first goes through the rows, one yield each; the second waits until
// it sleeps, notes how long the sleep would last and wakes it at once. No row has to wait out its
// time, not even the 700 seconds of the last one.
TEST_P(ZQTaskWait, TimedYieldsAreCutAndReported) {
  gWaits.clear();
  ASSERT_EQ(Run([](void*) {
              gYielder = Spawn([](uint32_t) {
                for (const YieldRow& r : kYieldRows) {
                  switch (r.form) {
                    case Form::Ticks: ZQTaskYield(r.amount, 0); break;
                    case Form::Ms: ZQTaskYieldMs(r.amount, 0); break;
                    case Form::Native: ZQTaskYieldNative(r.amount, 0); break;
                  }
                }
                return 0;
              }, nullptr, "T");
              Spawn([](uint32_t) {
                for (size_t i = 0; i < std::size(kYieldRows); ++i) {
                  tZQTaskState s = tZQTaskState::Ready;
                  // The wake below leaves the yielder ready, so this loop cannot measure the same
                  // sleep twice: it gives up the processor until the next timed wait begins. It
                  // also ends when the yielder no longer exists, so a missing row cannot hang the
                  // test.
                  while (ZQTaskGetState(gYielder, &s) == 1 && s != tZQTaskState::TimedWait) {
                    GiveUpCPU();
                  }
                  // During a timed wait waitObject holds the wake-up time. The unsigned difference
                  // is still right if that time has wrapped past 32 bits.
                  gWaits.push_back(uint32_t(TIDToTCB(gYielder)->waitObject) - ZQNativeTickCount());
                  ZQTaskWake(gYielder, 0);
                }
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  // Must stop the test on a mismatch, since the loop below indexes gWaits by row.
  ASSERT_EQ(gWaits.size(), std::size(kYieldRows));
  for (size_t i = 0; i < std::size(kYieldRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gWaits[i], kYieldRows[i].waitMs);
  }
  // Five rows ask for 36001 ticks, but the last of them comes after the five reports are used up,
  // one of which went to 4294967295.
  EXPECT_EQ(CountLines("ZQTask: Invalid yield request (36001 ticks) by 'T'."), 4u);
  EXPECT_EQ(CountLines("ZQTask: Invalid yield request (4294967295 ticks) by 'T'."), 1u);
  EXPECT_EQ(CountLines("ZQTask: Invalid yield request (600001 ms) by 'T'."), 1u);
}

// The same call is tried with the mark set and cleared. With it, 60 ticks become 0 and the count
// of superhot yields stays put; without it, 6 ticks are a real wait of 100 ms.
TEST_P(ZQTaskWait, NonHotYieldOfTheSuperhotTaskIsAPlainYield) {
  static uint32_t s = 0;
  ASSERT_EQ(Run([](void*) {
              s = Spawn([](uint32_t) {
                const uint32_t yields = gSuperHotYields;
                ZQTaskNonHotYield(60, 0);  // superhot: 0 ticks
                EXPECT_EQ(gSuperHotYields, yields);
                ZQTaskYield(1, 0);  // a timed yield of the superhot task is counted
                EXPECT_EQ(gSuperHotYields, yields + 1);
                ZQTaskSetSuperHot(false, 0);
                const uint32_t before = ZQNativeTickCount();
                ZQTaskNonHotYield(6, 0);
                EXPECT_GE(ZQNativeTickCount() - before, 100u);
                return 0;
              });
              // Set before RunTasks, so that the task is already superhot when its first line
              // runs.
              ZQTaskSetSuperHot(true, s);
              RunTasks();
              return 0;
            }),
            0);
}

// A runs first and names D, the last of the three still queued. Plain list order would give ABCDA;
// moving D to the head gives ADBCA, with B and C keeping their order.
TEST_P(ZQTaskWait, YieldToPutsTheTargetAtTheHeadOfItsList) {
  static std::vector<char> order;
  static uint32_t d = 0;
  order.clear();
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                order.push_back('A');
                ZQTaskYieldTo(d);
                order.push_back('A');
                return 0;
              });
              static char names[] = {'B', 'C', 'D'};
              for (char& c : names) {
                // Each pass overwrites d, so it ends up as the id of D. A reads it only when it
                // runs, after the loop has finished.
                d = Spawn([](uint32_t) {
                  order.push_back(*static_cast<char*>(TaskTest::context_));
                  return 0;
                }, &c);
              }
              RunTasks();
              return 0;
            }),
            0);
  // D moved ahead of B and C in the current loop.
  EXPECT_EQ(std::string(order.begin(), order.end()), "ADBCA");
}

// ---- Event bits ----

TEST_P(ZQTaskWait, WakeReplacesTheEventWord) {
  // The sleeper waits for 0x10000. A message sets 0x20000, which does not match, so it sleeps on;
  // the wake then stores 0x10000 over the word. Had the bits been combined, the sleeper would read
  // 0x30000.
  static uint32_t sleeper = 0;
  ASSERT_EQ(Run([](void*) {
              sleeper = Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskSleep(0x10000), 0x10000u);
                // The message bit that was set while sleeping is gone.
                EXPECT_EQ(ZQTaskGetEvents(0), 0x10000u);
                // An argument of 1 returns the word and clears it, which is why the next read
                // gives 0.
                EXPECT_EQ(ZQTaskGetEvents(1), 0x10000u);
                EXPECT_EQ(ZQTaskGetEvents(0), 0u);
                EXPECT_NE(ZQTaskReceive(0), nullptr);  // the message is still queued
                return 0;
              });
              Spawn([](uint32_t) {
                // Static, because the sleeper receives it after this task has returned and its
                // stack is gone.
                static ZQMSG msg;
                GiveUpCPU();
                EXPECT_EQ(ZQTaskSend(sleeper, &msg), 1);
                EXPECT_EQ(TIDToTCB(sleeper)->events, 0x20000u);
                tZQTaskState s;
                ZQTaskGetState(sleeper, &s);
                EXPECT_EQ(s, tZQTaskState::Waiting);  // 0x10000 does not meet 0x20000
                ZQTaskWake(sleeper, 0x10000);
                ZQTaskGetState(sleeper, &s);
                EXPECT_EQ(s, tZQTaskState::Ready);
                // Neither replaces nor adds bits: the word stays 0x10000 instead of becoming 0x1
                // or 0x10001.
                ZQTaskWake(sleeper, 0x1);  // ready already: nothing
                EXPECT_EQ(TIDToTCB(sleeper)->events, 0x10000u);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTaskWait, WakeEndsATimedWait) {
  static uint32_t t = 0;
  ASSERT_EQ(Run([](void*) {
              t = Spawn([](uint32_t) {
                ZQTaskYield(36000, 0);
                EXPECT_EQ(ZQTaskGetEvents(0), 7u);
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();
                ZQTaskWake(t, 7);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  // 36,000 ticks would have moved the clock by 600,000 ms, so a time under 2,000 shows that the
  // wake ended the wait and not its expiry.
  EXPECT_LT(gNow, 2000u);
}

// Inside a region a task must keep the processor, so each waiting call has to come back without a
// switch. The switch count taken after the region starts is compared once all of them have been
// tried.
TEST_P(ZQTaskWait, WaitsOutsideTaskingReturnAtOnce) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQTaskStartRegion(0);
                const uint32_t switches = ZQTaskSwitches(0);
                EXPECT_EQ(ZQTaskSleep(0xFFFFFFFFu), 0u);
                ZQTaskYield(60, 1);
                GiveUpCPU();
                ZQTaskYieldTo(0);
                EXPECT_EQ(ZQTaskReceive(1), nullptr);
                int32_t reply = 9;
                // A send that waits for a reply would block on itself here. It answers 0 and
                // leaves the reply variable at 9.
                EXPECT_EQ(ZQTaskSend(ZQTaskGetID(), 5, &reply), 0);
                EXPECT_EQ(reply, 9);
                EXPECT_EQ(ZQTaskSwitches(0), switches);
                tZQTaskState s;
                ZQTaskGetState(0, &s);
                EXPECT_EQ(s, tZQTaskState::Ready);
                ZQTaskEndRegion(0);
                return 0;
              });
              // The main thread is no task: nothing waits here either.
              EXPECT_EQ(ZQTaskSleep(1), 0u);
              RunTasks();
              return 0;
            }),
            0);
}

// ---- I/O limiter ----

TEST_P(ZQTaskWait, LimitIOLetsThirtyTwoCallsThroughPerRun) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                // Three rounds show that the count starts afresh after a yield: 32 calls answer 0,
                // the 33rd switches once and answers 1, and the next round again gets 32.
                for (int run = 0; run < 3; ++run) {
                  const uint32_t switches = ZQTaskSwitches(0);
                  for (int i = 0; i < 32; ++i) EXPECT_EQ(ZQTaskLimitIO(32), 0) << i;
                  EXPECT_EQ(ZQTaskSwitches(0), switches);
                  EXPECT_EQ(ZQTaskLimitIO(32), 1);  // the 33rd gave up the processor
                  EXPECT_EQ(ZQTaskSwitches(0), switches + 1);
                }
                // A region blocks the yield: the call goes through instead of looping.
                for (int i = 0; i < 32; ++i) (void)ZQTaskLimitIO(32);
                // The 32 calls just made have used up the allowance, so the next one would yield
                // if the region did not forbid it.
                ZQTaskStartRegion(0);
                EXPECT_EQ(ZQTaskLimitIO(32), 0);
                ZQTaskEndRegion(0);
                return 0;
              });
              Spawn([](uint32_t) {
                // Stays around for three turns, one for each yield of the task above, so there is
                // another task to switch to.
                for (int i = 0; i < 3; ++i) GiveUpCPU();
                return 0;
              });
              EXPECT_EQ(ZQTaskLimitIO(32), 0);  // no running task
              RunTasks();
              return 0;
            }),
            0);
}

struct LimitRow {
  const char* ini;      // [QVSetup] LimitIO, or null for none
  uint32_t firstDefault;
  int passes;           // calls that go through before the first yield; -1 = never yields
};
// A row without an INI key takes the limit from the caller's first default, so a first default of
// 0 also means no limit.
const LimitRow kLimitRows[] = {
    {nullptr, 5, 5},
    {"3", 32, 3},   // the INI key wins over the caller's default
    {"0", 32, -1},  // 0: no limit
    {nullptr, 0, -1},
};

TEST_P(ZQTaskWait, LimitIOReadsItsLimitOnce) {
  for (size_t i = 0; i < std::size(kLimitRows); ++i) {
    SCOPED_TRACE(i);
    // The limit is kept once read, so without a reset the later rows would still run with the 5 of
    // the first.
    ZQTaskResetForTests();
    ZQTaskSetRawClock(&FakeClock);
    ZQTaskSetIdleCallback(&IdleAdvance);
    const LimitRow& row = kLimitRows[i];
    Backend(GetParam(), row.ini != nullptr ? std::string("LimitIO=") + row.ini + "\r\n" : "");
    // The static is initialised once for all passes, hence the separate assignment for each row.
    static const LimitRow* current;
    current = &row;
    ASSERT_EQ(Run([](void*) {
                Spawn([](uint32_t) {
                  int passes = 0;
                  uint32_t def = current->firstDefault;
                  // The bound of 100 ends the rows that have no limit. In the first row five calls
                  // pass with a default of 5; if the later 1000 counted, the loop would reach 100
                  // instead.
                  while (passes < 100 && ZQTaskLimitIO(def) == 0) {
                    ++passes;
                    def = 1000;  // later defaults are ignored
                  }
                  EXPECT_EQ(passes, current->passes < 0 ? 100 : current->passes);
                  return 0;
                });
                RunTasks();
                return 0;
              }),
              0);
  }
}

// ---- Blocking calls ----

// A request that the test completes by hand: result 5, done once the test says so.
tZQWorkerReq gRequest;
// The result goes in before the flag, so whoever sees the request done also finds its result.
// Storing the whole flag word drops the active bit as well.
void CompleteRequest() {
  gRequest.result = 5;
  gRequest.flags.store(kZQReqDone);
}

// Runs once with the fast check and once without. T blocks on a request that no worker handles, U
// watches it stay on the I/O list over two turns and then completes it by hand. Both ways must
// give the same result and counters and differ in the trace line alone.
TEST_P(ZQTaskWait, BlockingCallsWaitOnTheIOListUntilThePollSeesThemDone) {
  for (int fast : {1, 0}) {
    SCOPED_TRACE(fast);
    ZQTaskResetForTests();
    ZQTaskSetRawClock(&FakeClock);
    ZQTaskSetIdleCallback(&IdleAdvance);
    gLines.clear();
    Backend(GetParam(), "FastCheckIO=" + std::to_string(fast) + "\r\n[Debug]\r\nTasks=4\r\n");
    oswInitReq(&gRequest);
    // Marked active by hand, so that the wait finds an unfinished request and really blocks.
    gRequest.flags.store(kZQReqActive);
    static uint32_t t = 0;
    ASSERT_EQ(Run([](void*) {
                t = Spawn([](uint32_t) {
                  EXPECT_EQ(ZQTaskWaitIO(&gRequest), 5u);
                  EXPECT_EQ(ZQTaskFromID(0)->ioResult, 5u);
                  // Already done: no wait at all.
                  const uint32_t switches = ZQTaskSwitches(0);
                  EXPECT_EQ(ZQTaskWaitIO(&gRequest), 5u);
                  EXPECT_EQ(ZQTaskSwitches(0), switches);
                  return 0;
                }, nullptr, "T");
                Spawn([](uint32_t) {
                  GiveUpCPU();
                  tZQTaskState s;
                  ZQTaskGetState(t, &s);
                  EXPECT_EQ(s, tZQTaskState::IOWait);
                  EXPECT_EQ(TIDToTCB(t)->list, &IOList);
                  GiveUpCPU();
                  ZQTaskGetState(t, &s);
                  EXPECT_EQ(s, tZQTaskState::IOWait);  // not done yet
                  CompleteRequest();
                  GiveUpCPU();
                  GiveUpCPU();
                  return 0;
                }, nullptr, "U");
                RunTasks();
                return 0;
              }),
              0);
    size_t found = 0;
    for (const std::string& l : gLines) {
      found += l == (fast ? "ZQTask: Fast I/O for 'T' completed (5)."
                          : "ZQTask: I/O for 'T' completed (5).")
                   ? 1
                   : 0;
    }
    EXPECT_EQ(found, 1u);
    // Both calls by T count as I/O, but only the first had to wait, so the asynchronous count is
    // 1.
    EXPECT_EQ(gZQTaskCounters.statIO, 2u);
    EXPECT_EQ(gZQTaskCounters.statAsyncIO, 1u);
  }
}

// ---- Critical regions ----

TEST_P(ZQTaskWait, RegionsNestAndHoldTheLock) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                const int32_t tasking = gTasking;
                ZQTaskStartRegion(1);
                ZQTaskStartRegion(1);  // the lock is recursive
                EXPECT_FALSE(ZQTaskIsTasking());
                int32_t v = 0;
                EXPECT_EQ(ZQTaskSafeIncr(&v), 0);  // the same thread may take it again
                ZQTaskEndRegion(1);
                ZQTaskEndRegion(1);
                // Two starts and two ends cancel out, so the value is back at what it was before
                // the first region.
                EXPECT_EQ(gTasking, tasking);
                EXPECT_TRUE(ZQTaskIsTasking());
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

// The values 1 and 0 reach the tests through GetParam and choose the backend, so each test above
// runs twice.
INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskWait, ::testing::Values(1, 0), BackendName);

}  // namespace
