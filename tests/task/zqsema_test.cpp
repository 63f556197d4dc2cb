// Counted semaphores: grants, order, destroy, invalid semaphores, debug checks.
#include <string>
#include <vector>

#include "tasktest.h"

namespace {

using namespace tasktest;

// Checks counted semaphores on both task backends: who gets released units and in what order, what
// a destroy does to waiters, how invalid pointers are answered, what the debug checks print, and a
// plain counter used as a mutex. Tasks take turns through GiveUpCPU, so one can look at another's
// state or at the count at a chosen point. The task functions capture nothing and share the
// semaphore and the event log through globals; a test that reads the log clears it first.
class ZQTaskSema : public TaskBackendTest {};

ZQSemaphore* gSema = nullptr;
std::vector<std::string> gEvents;

// Starts from Dead, so an id for which ZQTaskGetState stores nothing reads as Dead.
tZQTaskState StateOf(uint32_t id) {
  tZQTaskState s = tZQTaskState::Dead;
  ZQTaskGetState(id, &s);
  return s;
}

TEST_P(ZQTaskSema, OneUnitGrantsInTurnAndDestroyReleasesTheWaiter) {
  static uint32_t second = 0, third = 0;
  gEvents.clear();
  ASSERT_EQ(Run([](void*) {
              gSema = ZQTaskCreateSemaphore(1);
              Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskGetSemaphore(gSema, 1), 1);  // at once
                gEvents.push_back("first took");
                GiveUpCPU();  // the second task waits meanwhile
                EXPECT_EQ(StateOf(second), tZQTaskState::SemaWait);
                EXPECT_EQ(ZQTaskRelSemaphore(gSema, 1), 1);
                // The release made the second task the owner and ready.
                EXPECT_EQ(StateOf(second), tZQTaskState::Ready);
                // The grant is made inside the release, before the second task runs again; while
                // it is merely ready, its wait object still names the semaphore.
                EXPECT_EQ(TIDToTCB(second)->waitObject, reinterpret_cast<uintptr_t>(gSema));
                gEvents.push_back("first released");
                return 0;
              });
              second = Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskGetSemaphore(gSema, 1), 1);
                gEvents.push_back("second took");
                GiveUpCPU();  // the third task waits meanwhile
                EXPECT_EQ(StateOf(third), tZQTaskState::SemaWait);
                // The third task is still queued here. The destroy makes it ready and its pending
                // take answers 0 instead of 1; gSema is passed by address so that it can be
                // cleared.
                EXPECT_EQ(ZQTaskDestroySemaphore(&gSema), 1);
                EXPECT_EQ(gSema, nullptr);
                EXPECT_EQ(StateOf(third), tZQTaskState::Ready);
                return 0;
              });
              third = Spawn([](uint32_t) {
                GiveUpCPU();
                EXPECT_EQ(ZQTaskGetSemaphore(gSema, 1), 0);  // destroyed while waiting
                gEvents.push_back("third gave up");
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"first took", "first released", "second took",
                                               "third gave up"}));
}

// Each waiter wants the units in its context and records when it gets them.
int Waiter(uint32_t) {
  const int32_t units = *static_cast<int32_t*>(TaskTest::context_);
  // A waiter let go by the destroy gets 0 and leaves no entry, so the log holds just the ones that
  // were served.
  if (ZQTaskGetSemaphore(gSema, units) == 1) {
    gEvents.push_back("got " + std::to_string(units) + " as " + ZQTaskGetUserText(0));
  }
  return 0;
}

struct GrantRow {
  std::vector<int32_t> wants;   // waiters in the order they start waiting
  int32_t release;              // units released once all wait
  std::vector<std::string> served;
  int32_t countAfter;
};

// A release offers what is left to the waiters in order. For {1, 5, 1} and 2 units, w0 takes 1, w1
// wants 5 of the remaining 1 and is skipped, w2 takes the last, and the count ends at 0.
const GrantRow kGrantRows[] = {
    // The waiter wanting 3 is passed over; the one wanting 1 after it is served.
    {{3, 1}, 2, {"got 1 as w1"}, 1},
    {{1, 1, 1}, 2, {"got 1 as w0", "got 1 as w1"}, 0},
    {{2, 2}, 3, {"got 2 as w0"}, 1},
    {{1, 5, 1}, 2, {"got 1 as w0", "got 1 as w2"}, 0},
    {{4}, 1, {}, 1},
};

TEST_P(ZQTaskSema, ReleaseServesWaitersInOrderSkippingTooLargeRequests) {
  for (size_t i = 0; i < std::size(kGrantRows); ++i) {
    SCOPED_TRACE(i);
    gEvents.clear();
    static const GrantRow* row;
    // The tasks get pointers into this array, so it must outlive the code that fills it; its eight
    // slots also cap the waiters a row may have.
    static int32_t wants[8];
    static int32_t countAfter;
    row = &kGrantRows[i];
    ASSERT_EQ(Run([](void*) {
                gSema = ZQTaskCreateSemaphore(0);
                for (size_t k = 0; k < row->wants.size(); ++k) {
                  wants[k] = row->wants[k];
                  Spawn(Waiter, &wants[k], ("w" + std::to_string(k)).c_str());
                }
                Spawn([](uint32_t) {
                  GiveUpCPU();  // every waiter waits now
                  ZQTaskRelSemaphore(gSema, row->release);
                  // Read before the destroy, which clears gSema.
                  countAfter = gSema->count;
                  ZQTaskDestroySemaphore(&gSema);  // lets the others go
                  return 0;
                });
                RunTasks();
                return 0;
              }),
              0);
    EXPECT_EQ(gEvents, row->served);
    EXPECT_EQ(countAfter, row->countAfter);
  }
}

TEST_P(ZQTaskSema, InvalidSemaphoresAnswerZero) {
  ASSERT_EQ(Run([](void*) {
              ZQSemaphore* destroyed = ZQTaskCreateSemaphore(1);
              // Destroy clears the pointer it is given, so a second copy is needed to try the
              // stale address.
              ZQSemaphore* copy = destroyed;
              EXPECT_EQ(ZQTaskDestroySemaphore(&destroyed), 1);
              int32_t local[4] = {1, 0x53656D61, 1, 0};  // looks like one, never was one
              ZQSemaphore* const bad[] = {nullptr, copy, reinterpret_cast<ZQSemaphore*>(local)};
              for (size_t i = 0; i < std::size(bad); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(ZQTaskGetSemaphore(bad[i], 1), 0);
                EXPECT_EQ(ZQTaskRelSemaphore(bad[i], 1), 0);
                EXPECT_EQ(ZQTaskPulseSemaphore(bad[i], 1), 0);
                // A refused destroy must leave the caller's pointer as it was, unlike a successful
                // one, which sets it to null.
                ZQSemaphore* p = bad[i];
                EXPECT_EQ(ZQTaskDestroySemaphore(&p), 0);
                EXPECT_EQ(p, bad[i]);
              }
              EXPECT_EQ(ZQTaskDestroySemaphore(nullptr), 0);
              EXPECT_EQ(local[0], 1);  // untouched
              return 0;
            }),
            0);
}

TEST_P(ZQTaskSema, TakesOutsideTaskingNeverWait) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQSemaphore* s = ZQTaskCreateSemaphore(0);
                ZQTaskStartRegion(0);
                // Inside the region the take cannot wait, so taking 2 from a count of 0 is granted
                // at once and leaves a debt: 0 - 2 = -2, which the release of 2 below brings back
                // to 0.
                EXPECT_EQ(ZQTaskGetSemaphore(s, 2), 1);
                ZQTaskEndRegion(0);
                EXPECT_EQ(s->count, -2);
                EXPECT_EQ(ZQTaskRelSemaphore(s, 2), 1);
                EXPECT_EQ(ZQTaskDestroySemaphore(&s), 1);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "ZQTask: Semaphore block ignored while in critical region!");
}

TEST_P(ZQTaskSema, PulseWaitsForTheUnitsAndGivesThemBack) {
  gEvents.clear();
  ASSERT_EQ(Run([](void*) {
              gSema = ZQTaskCreateSemaphore(1);
              Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskPulseSemaphore(gSema, 1), 1);  // enough: nothing happens
                EXPECT_EQ(gSema->count, 1);
                // Empties the semaphore, so the second task's pulse has to wait until the release
                // below.
                EXPECT_EQ(ZQTaskGetSemaphore(gSema, 1), 1);
                GiveUpCPU();
                gEvents.push_back("release");
                ZQTaskRelSemaphore(gSema, 1);
                return 0;
              });
              Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskPulseSemaphore(gSema, 1), 1);  // waits for the release
                gEvents.push_back("pulsed");
                // The pulse gave back the unit it waited for, so the count is 1 again, not 0.
                EXPECT_EQ(gSema->count, 1);
                ZQTaskDestroySemaphore(&gSema);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"release", "pulsed"}));
}

TEST_P(ZQTaskSema, DebugChecksReportButNeverRefuse) {
  ASSERT_EQ(Run([](void*) {
              ZQTaskDebugSemaphores(true);
              gSema = ZQTaskCreateSemaphore(1);
              Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskGetSemaphore(gSema, 1), 1);
                EXPECT_EQ(ZQTaskGetSemaphore(gSema, 1), 1);  // owner: no wait
                EXPECT_EQ(ZQTaskRelSemaphore(gSema, 1), 1);
                // The count so far is 1 - 1 - 1 + 1 = 0, as the owner's second take went through
                // without waiting. Adding 2 makes 2, above the limit of 1, which is reported but
                // still done.
                EXPECT_EQ(ZQTaskRelSemaphore(gSema, 2), 1);  // above the initial count
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();
                // Raises the count from 2 to 3 and comes from a task that never took the
                // semaphore, so this one call prints two lines, the count first and the owner
                // second.
                EXPECT_EQ(ZQTaskRelSemaphore(gSema, 1), 1);  // not the last owner
                ZQTaskDestroySemaphore(&gSema);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(TraceLines(),
            (std::vector<std::string>{
                "ZQTask: Owner of semaphore blocking on owned semaphore!",
                "ZQTask: Unmatched ZQTaskRelSemaphore detected (count=2, limit=1)!",
                "ZQTask: Unmatched ZQTaskRelSemaphore detected (count=3, limit=1)!",
                "ZQTask: Invalid ZQTaskRelSemaphore detected (wrong owner)!",
            }));
}

TEST_P(ZQTaskSema, MutexCountersKeepOneHolder) {
  static int32_t mutex = 0;
  mutex = 0;
  gEvents.clear();
  ASSERT_EQ(Run([](void*) {
              for (int k = 0; k < 3; ++k) {
                Spawn([](uint32_t) {
                  ZQTaskGetMutex(&mutex);
                  gEvents.push_back(std::string("in ") + char('0' + ZQTaskGetUserID(0)));
                  // Yielding twice while holding the mutex gives the other two tasks the chance to
                  // try to enter.
                  GiveUpCPU();
                  GiveUpCPU();
                  gEvents.push_back(std::string("out ") + char('0' + ZQTaskGetUserID(0)));
                  ZQTaskRelMutex(&mutex);
                  return 0;
                });
              }
              RunTasks();
              return 0;
            }),
            0);
  ASSERT_EQ(gEvents.size(), 6u);
  // Entries must come in pairs, with an "in" followed directly by the same task's "out". Which
  // task goes first is left open.
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(gEvents[i].substr(0, 3), "in ");
    EXPECT_EQ(gEvents[i + 1], "out " + gEvents[i].substr(3));
  }
  EXPECT_EQ(mutex, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskSema, ::testing::Values(1, 0), BackendName);

}  // namespace
