// Task control blocks and the scheduler: ids, creation, end and kill, hot and superhot rules.
#include <algorithm>
#include <cfenv>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include <map>
#include <string>
#include <vector>

#include "tasktest.h"

namespace {

using namespace tasktest;

class ZQTask : public TaskBackendTest {};

int ReturnAtOnce(uint32_t) { return 0; }
int YieldOnce(uint32_t) {
  GiveUpCPU();
  return 0;
}

// ---- Ids ----

struct IdProbe {
  uint32_t ended = 0;      // a task that has ended
  uint32_t reused = 0;     // a task created after it, possibly in the same slot
  int stateOfEnded = -1;
  int answerOfEnded = -1;
  std::string textOfEnded = "x";
};
IdProbe gProbe;

TEST_P(ZQTask, IdsOfEndedTasksAnswerNoTask) {
  gProbe = IdProbe{};
  ASSERT_EQ(Run([](void*) {
              gProbe.ended = Spawn(ReturnAtOnce);
              Spawn([](uint32_t) {
                GiveUpCPU();  // the first task ends meanwhile
                tZQTaskState s = tZQTaskState::Ready;
                gProbe.answerOfEnded = ZQTaskGetState(gProbe.ended, &s);
                gProbe.stateOfEnded = int(s);
                gProbe.textOfEnded = ZQTaskGetUserText(gProbe.ended);
                gProbe.reused = ZQTaskCreate(16384, ReturnAtOnce, nullptr, 0);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gProbe.answerOfEnded, 0);
  EXPECT_EQ(gProbe.stateOfEnded, int(tZQTaskState::Dead));
  EXPECT_EQ(gProbe.textOfEnded, "");
  ASSERT_NE(gProbe.reused, 0u);
  // The slot was reused with a new generation: the old id stays stale.
  EXPECT_EQ(gProbe.reused & 0xFFFF, gProbe.ended & 0xFFFF);
  EXPECT_NE(gProbe.reused, gProbe.ended);
}

// An ended task is no longer the current one when its control block is freed: a thread that
// stops the main thread to look at the current task (the dropout monitor) never finds a freed one.
int gFreedWhileCurrent = -1;
TEST_P(ZQTask, AnEndedTaskIsNotCurrentWhenItsBlockIsFreed) {
  gFreedWhileCurrent = -1;
  gZQTaskBlockFreeHook = [](const tZQTASKCB* ending) {
    if (gFreedWhileCurrent != 1) gFreedWhileCurrent = gCurrTask == ending ? 1 : 0;
  };
  ASSERT_EQ(Run([](void*) {
              Spawn(ReturnAtOnce);
              Spawn(YieldOnce);
              RunTasks();
              return 0;
            }),
            0);
  gZQTaskBlockFreeHook = nullptr;
  EXPECT_EQ(gFreedWhileCurrent, 0);
}

TEST_P(ZQTask, UnknownIdsAreAnsweredAsNoTask) {
  ASSERT_EQ(Run([](void*) {
              const uint32_t live = Spawn(ReturnAtOnce, nullptr, "live");
              const uint32_t ids[] = {
                  kZQTaskCheckConstant,   // its check word would be 0
                  0xFFFFFFFFu,            // bit 31 is never set in an id
                  0x12345678u,            // a slot that was never used
                  live ^ 0x00010000u,     // the live task's slot with another generation
                  live + 1,               // the next slot
              };
              for (size_t i = 0; i < std::size(ids); ++i) {
                SCOPED_TRACE(i);
                tZQTaskState s = tZQTaskState::Ready;
                EXPECT_EQ(ZQTaskGetState(ids[i], &s), 0);
                EXPECT_EQ(s, tZQTaskState::Dead);
                EXPECT_STREQ(ZQTaskGetUserText(ids[i]), "");
                EXPECT_EQ(ZQTaskGetUserID(ids[i]), 0u);
                EXPECT_EQ(ZQTaskGetHot(ids[i]), 0);
                EXPECT_FALSE(ZQTaskIsHot(ids[i]));
                EXPECT_FALSE(ZQTaskIsSuperHot(ids[i]));
                ZQMSG msg{};
                EXPECT_EQ(ZQTaskSend(ids[i], &msg), 0);
                ZQTaskSetHot(ids[i], kZQHotAlways);
                ZQTaskWake(ids[i], 1);
                ZQTaskSetUserText("x", ids[i]);
                ZQTaskKill(ids[i]);
              }
              tZQTaskState s = tZQTaskState::Dead;
              EXPECT_EQ(ZQTaskGetState(live, &s), 1);
              EXPECT_EQ(s, tZQTaskState::Ready);
              EXPECT_STREQ(ZQTaskGetUserText(live), "live");
              EXPECT_EQ(gNumTasks, 2u);
              RunTasks();
              return 0;
            }),
            0);
}

// ---- Creation ----

struct StackRow {
  uint32_t requested;
  uint32_t expected;  // before scaling; 0 = refused
};

const StackRow kStackRows[] = {
    {61447, 61440},          // taken down to a multiple of 16
    {1048591, 1048576},
    {1048592, 0},            // above 1 MB
    {0xFFFFFFFFu, 0},
    {100, 8192},             // raised to the smallest stack
    {0, 8192},
    {16400, 16400},
};

TEST_P(ZQTask, CreateTakesTheStackSizeDownToSixteenBytes) {
  ASSERT_EQ(Run(
                [](void*) {
                  for (size_t i = 0; i < std::size(kStackRows); ++i) {
                    SCOPED_TRACE(i);
                    const uint32_t id =
                        ZQTaskCreate(kStackRows[i].requested, ReturnAtOnce, nullptr, 0);
                    if (kStackRows[i].expected == 0) {
                      EXPECT_EQ(id, 0u);
                      continue;
                    }
                    EXPECT_NE(id, 0u);
                    if (id == 0) continue;
                    EXPECT_EQ(TIDToTCB(id)->stackSize, kStackRows[i].expected * kZQTaskStackScale);
                  }
                  RunTasks();
                  return 0;
                },
                nullptr, 8u << 20),
            0);
}

TEST_P(ZQTask, CreateRefusesANullEntryAndWorksOnlyInsideTheKernel) {
  EXPECT_EQ(ZQTaskCreate(65536, ReturnAtOnce, nullptr, 0), 0u);
  ASSERT_EQ(Run([](void*) {
              EXPECT_EQ(ZQTaskCreate(65536, nullptr, nullptr, 0), 0u);
              return 0;
            }),
            0);
}

TEST_P(ZQTask, UserIdsCountTasksAndTheIdleTaskIsFirst) {
  ASSERT_EQ(Run([](void*) {
              EXPECT_EQ(IdleTCB->userID, 1u);
              EXPECT_STREQ(IdleTCB->name, "IdleTask");
              const uint32_t a = Spawn(ReturnAtOnce);
              const uint32_t b = Spawn(ReturnAtOnce);
              EXPECT_EQ(ZQTaskGetUserID(a), 2u);
              EXPECT_EQ(ZQTaskGetUserData(b), 3u);
              // Before the first switch the running task is the one created last.
              EXPECT_EQ(ZQTaskGetID(), b);
              EXPECT_TRUE(ZQTaskIsMainline());
              RunTasks();
              EXPECT_TRUE(ZQTaskIsMainline());
              EXPECT_EQ(ZQTaskGetID(), 0u);
              return 0;
            }),
            0);
}

struct TextRow {
  const char* text;
  const char* kept;
};
const TextRow kTextRows[] = {
    {"", ""},
    {"SysMon", "SysMon"},
    {"0123456789012345678901234567890", "0123456789012345678901234567890"},   // 31
    {"0123456789012345678901234567890X", "0123456789012345678901234567890"},  // 32: cut
};

TEST_P(ZQTask, UserTextKeepsThirtyOneCharacters) {
  ASSERT_EQ(Run([](void*) {
              const uint32_t id = Spawn(ReturnAtOnce);
              for (size_t i = 0; i < std::size(kTextRows); ++i) {
                SCOPED_TRACE(i);
                ZQTaskSetUserText(kTextRows[i].text, id);
                EXPECT_STREQ(ZQTaskGetUserText(id), kTextRows[i].kept);
                char small[5];
                ZQTaskGetUserText(id, small, sizeof small);
                EXPECT_EQ(std::string(small), std::string(kTextRows[i].kept).substr(0, 4));
              }
              RunTasks();
              return 0;
            }),
            0);
}

// ---- Running, ending, the context global ----

struct Record {
  int index;
  int runs = 0;
  bool contextOk = true;
};
std::vector<int> gOrder;

int RecordingTask(uint32_t) {
  auto* r = static_cast<Record*>(TaskTest::context_);
  gOrder.push_back(r->index);
  for (int i = 0; i < r->index; ++i) {
    GiveUpCPU();
    if (TaskTest::context_ != r) r->contextOk = false;
    gOrder.push_back(r->index);
  }
  ++r->runs;
  return 0;
}

TEST_P(ZQTask, TasksRunInTurnAndSeeTheirContext) {
  static Record recs[4];
  for (int i = 0; i < 4; ++i) recs[i] = Record{i};
  gOrder.clear();
  ASSERT_EQ(Run([](void*) {
              for (Record& r : recs) Spawn(RecordingTask, &r);
              RunTasks();
              EXPECT_EQ(TaskTest::context_, nullptr);
              return 7;
            }),
            7);
  // Task 0 ends at once; the others take turns, one yield per loop.
  const std::vector<int> expected = {0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
  EXPECT_EQ(gOrder, expected);
  for (const Record& r : recs) {
    EXPECT_EQ(r.runs, 1);
    EXPECT_TRUE(r.contextOk) << r.index;
  }
}

// Every task keeps its own floating-point rounding mode (the control words of the x87 unit and
// of SSE are part of its saved context) across yields, whichever way the switch goes.
std::vector<std::pair<char, int>> gModes;
// The rounding mode of SSE arithmetic, in the terms of fegetround (which reads the x87 unit only):
// its two bits sit three places higher in MXCSR than in the x87 control word.
std::vector<std::pair<char, int>> gSseModes;
void NoteSseMode(char task) {
#if defined(__x86_64__)
  gSseModes.emplace_back(task, int((_mm_getcsr() & 0x6000u) >> 3));
#else
  gSseModes.emplace_back(task, fegetround());
#endif
}

TEST_P(ZQTask, EachTaskKeepsItsOwnRoundingMode) {
  gModes.clear();
  gSseModes.clear();
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                fesetround(FE_TOWARDZERO);
                for (int i = 0; i < 3; ++i) {
                  GiveUpCPU();
                  gModes.emplace_back('a', fegetround());
                  NoteSseMode('a');
                }
                fesetround(FE_TONEAREST);
                return 0;
              });
              Spawn([](uint32_t) {
                fesetround(FE_UPWARD);
                for (int i = 0; i < 3; ++i) {
                  GiveUpCPU();
                  gModes.emplace_back('b', fegetround());
                  NoteSseMode('b');
                }
                fesetround(FE_TONEAREST);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(fegetround(), FE_TONEAREST);
  const std::vector<std::pair<char, int>> expected = {
      {'a', FE_TOWARDZERO}, {'b', FE_UPWARD}, {'a', FE_TOWARDZERO},
      {'b', FE_UPWARD},     {'a', FE_TOWARDZERO}, {'b', FE_UPWARD}};
  EXPECT_EQ(gModes, expected);
  EXPECT_EQ(gSseModes, expected);
}

TEST_P(ZQTask, SwitchToItselfOnlyCountsDownTheHotCycle) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                tZQTASKCB* self = ZQTaskFromID(0);
                const uint32_t switches = self->switches;
                gHotCycle = 2;
                ZQTaskSwitch(self, self);
                EXPECT_EQ(gHotCycle, 1);
                EXPECT_EQ(gCurrTask, self);
                EXPECT_EQ(self->switches, switches);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTask, KillStopsTheTaskForGood) {
  static int after = 0;
  static uint32_t victim = 0;
  after = 0;
  ASSERT_EQ(Run([](void*) {
              victim = Spawn([](uint32_t) {
                ZQTaskSleep(1);  // never woken
                after = 1;
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();
                EXPECT_EQ(gNumTasks, 3u);
                ZQTaskKill(victim);
                EXPECT_EQ(gNumTasks, 2u);
                tZQTaskState s;
                EXPECT_EQ(ZQTaskGetState(victim, &s), 0);
                ZQTaskKill(IdleTCB->id);  // ignored
                EXPECT_NE(IdleTCB, nullptr);
                // Killing itself ends it at once.
                ZQTaskKill(ZQTaskGetID());
                after = 2;
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(after, 0);
}

TEST_P(ZQTask, KillBeforeTheFirstSwitch) {
  ASSERT_EQ(Run([](void*) {
              Spawn(YieldOnce);
              const uint32_t last = Spawn(YieldOnce);
              ZQTaskKill(last);  // the running task only by name: it has not started
              EXPECT_EQ(gNumTasks, 2u);
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTask, KillingTheSuperhotTaskClearsIt) {
  ASSERT_EQ(Run([](void*) {
              const uint32_t s = Spawn(YieldOnce);
              ZQTaskSetSuperHot(true, s);
              EXPECT_TRUE(ZQTaskIsSuperHot(s));
              ZQTaskKill(s);
              EXPECT_EQ(gSuperHot, nullptr);
              Spawn(YieldOnce);
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTask, EndingInsideACriticalRegionReturnsToTheMainThread) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQTaskSleep(1);
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();
                ZQTaskStartRegion(0);
                return 0;  // ends with switching off
              });
              RunTasks();
              return 3;
            }),
            3);
  std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ZQTask: Task terminated while in critical region!");
  EXPECT_EQ(lines[1], "ZQTask: Shutdown leaving 1 orphan tasks!");
}

TEST_P(ZQTask, StartingWithNoTasksIsReported) {
  ASSERT_EQ(Run([](void*) {
              RunTasks();
              return 0;
            }),
            0);
  ASSERT_FALSE(gLines.empty());
  EXPECT_EQ(gLines[0], "ZQTask: *** ERROR - QV kernel started with no tasks! ***");
}

TEST_P(ZQTask, MainMayNotNestOrBeNull) {
  EXPECT_EQ(ZQTaskMain(0, nullptr, 0, nullptr, nullptr), -1);
  ASSERT_EQ(Run([](void*) {
              EXPECT_EQ(ZQTaskMain(0, nullptr, 0, [](void*) { return 5; }, nullptr), -1);
              return 0;
            }),
            0);
}

// ---- Hot and superhot ----

struct HotRow {
  tZQTaskHotState set;
  uint32_t before;  // flags before
  uint32_t after;   // flags after
  tZQTaskHotState reads;
};
constexpr uint32_t kN = kZQTaskFlagNeverHot;
constexpr uint32_t kO = kZQTaskFlagHotOnce;
constexpr uint32_t kA = kZQTaskFlagAlwaysHot;
const HotRow kHotRows[] = {
    {kZQHotOnce, 0, kO, kZQHotOnce},
    {kZQHotOnce, kN, kN, kZQHotNever},  // ignored while never hot
    {kZQHotOff, kO | kA, kA, kZQHotAlways},
    {kZQHotNormal, kN | kO | kA, 0, 0},
    {kZQHotNever, kO | kA, kN, kZQHotNever},
    {kZQHotAlways, kN, kA | kO, kZQHotAlways},
    {7, kO | kA, kA, kZQHotAlways},  // any other value clears hot once
    {-4, kO, 0, 0},
};

TEST_P(ZQTask, SetHotFlagsTable) {
  ASSERT_EQ(Run([](void*) {
              const uint32_t id = Spawn(ReturnAtOnce);
              tZQTASKCB* t = TIDToTCB(id);
              for (size_t i = 0; i < std::size(kHotRows); ++i) {
                SCOPED_TRACE(i);
                t->flags = kHotRows[i].before;
                ZQTaskSetHot(id, kHotRows[i].set);
                EXPECT_EQ(t->flags, kHotRows[i].after);
                EXPECT_EQ(ZQTaskGetHot(id), kHotRows[i].reads);
              }
              t->flags = 0;
              RunTasks();
              return 0;
            }),
            0);
}

TEST_P(ZQTask, HotOnceRunsOnceFromTheHotList) {
  static uint32_t h = 0;
  ASSERT_EQ(Run([](void*) {
              h = Spawn([](uint32_t) {
                ZQTaskSleep(1);
                tZQTASKCB* self = ZQTaskFromID(0);
                // Chosen from the Hot list; the switch took the hot-once flag.
                EXPECT_EQ(self->list, &HotList);
                EXPECT_EQ(ZQTaskGetHot(0), 0);
                GiveUpCPU();
                return 0;
              });
              Spawn([](uint32_t) {
                GiveUpCPU();  // h sleeps now
                ZQTaskSetHot(h, kZQHotOnce);
                ZQTaskWake(h, 1);
                EXPECT_EQ(TIDToTCB(h)->list, &HotList);
                GiveUpCPU();
                // h has run and yielded once: it now waits on a ready list, not the Hot list.
                tZQTASKCB* t = TIDToTCB(h);
                if (t != nullptr) {
                  EXPECT_NE(t->list, &HotList);
                  EXPECT_EQ(t->state, tZQTaskState::Ready);
                }
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

std::map<uint32_t, uint32_t> gHotRunsPerLoop;

TEST_P(ZQTask, AlwaysHotTaskRunsAtMostThirtyTwoTimesPerLoop) {
  gHotRunsPerLoop.clear();
  ASSERT_EQ(Run(
                [](void*) {
                  const uint32_t h = Spawn([](uint32_t) {
                    for (int i = 0; i < 200; ++i) {
                      GiveUpCPU();
                      ++gHotRunsPerLoop[gLoopCount];
                    }
                    return 0;
                  }, nullptr, nullptr, 16384);
                  ZQTaskSetHot(h, kZQHotAlways);
                  for (int i = 0; i < 80; ++i) {
                    Spawn([](uint32_t) {
                      for (int k = 0; k < 12; ++k) GiveUpCPU();
                      return 0;
                    }, nullptr, nullptr, 16384);
                  }
                  RunTasks();
                  return 0;
                },
                nullptr, 16u << 20),
            0);
  uint32_t most = 0;
  for (const auto& [loop, runs] : gHotRunsPerLoop) most = std::max(most, runs);
  EXPECT_EQ(most, kZQTaskHotRunsPerLoop);
}

struct BudgetRow {
  uint32_t alive;  // tasks alive, the idle task included
  int32_t budget;
};
const BudgetRow kBudgetRows[] = {{10, 32}, {100, 50}, {65, 32}, {66, 33}, {2, 32}};
int32_t gSeenBudget = 0;

TEST_P(ZQTask, HotBudgetIsHalfTheTasksAtLeastHotLimit) {
  for (size_t i = 0; i < std::size(kBudgetRows); ++i) {
    SCOPED_TRACE(i);
    gSeenBudget = -1;
    uint32_t alive = kBudgetRows[i].alive;
    ASSERT_EQ(Run(
                  [](void* arg) {
                    const uint32_t n = *static_cast<uint32_t*>(arg);
                    for (uint32_t k = 1; k < n; ++k) {
                      Spawn([](uint32_t) {
                        if (gSeenBudget < 0) gSeenBudget = gHotCount;
                        return 0;
                      }, nullptr, nullptr, 8192);
                    }
                    RunTasks();
                    return 0;
                  },
                  &alive, 8u << 20),
              0);
    EXPECT_EQ(gSeenBudget, kBudgetRows[i].budget);
  }
}

TEST_P(ZQTask, HotStateOutsideTasking) {
  ASSERT_EQ(Run([](void*) {
              const uint32_t a = Spawn(ReturnAtOnce);
              const uint32_t b = Spawn(ReturnAtOnce);
              ZQTaskSetHot(a, kZQHotAlways);
              // Not tasking yet: only the running task (b, created last) counts as hot.
              EXPECT_FALSE(ZQTaskIsHot(a));
              EXPECT_TRUE(ZQTaskIsHot(b));
              ZQTaskStartTasking();
              EXPECT_TRUE(ZQTaskIsHot(a));
              EXPECT_FALSE(ZQTaskIsHot(b));
              TIDToTCB(a)->flags |= kZQTaskFlagDemoted;
              EXPECT_FALSE(ZQTaskIsHot(a));
              ZQTaskSetSuperHot(true, b);
              EXPECT_TRUE(ZQTaskIsHot(b));
              // A second superhot task sends the first back to a ready list.
              ZQTaskSetSuperHot(true, a);
              EXPECT_EQ(gSuperHot, TIDToTCB(a));
              EXPECT_NE(TIDToTCB(b)->list, nullptr);
              ZQTaskSetSuperHot(false, b);  // not the superhot task: nothing
              EXPECT_EQ(gSuperHot, TIDToTCB(a));
              ZQTaskSetSuperHot(false, a);
              EXPECT_EQ(gSuperHot, nullptr);
              EXPECT_NE(TIDToTCB(a)->list, nullptr);
              GiveUpCPU();
              ZQTaskStopTasking();
              return 0;
            }),
            0);
}

TEST_P(ZQTask, SwitchCounterTellsWhetherACallGaveUpTheProcessor) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                GiveUpCPU();
                const uint32_t before = ZQTaskSwitches(0);
                GiveUpCPU();
                EXPECT_EQ(ZQTaskSwitches(0), before + 1);
                ZQTaskStartRegion(0);
                GiveUpCPU();  // a no-op inside a region
                ZQTaskEndRegion(0);
                EXPECT_EQ(ZQTaskSwitches(1), before + 1);
                EXPECT_EQ(ZQTaskSwitches(0), 0u);
                return 0;
              });
              Spawn(YieldOnce);
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(ZQTaskSwitches(0), 0u);
}

TEST_P(ZQTask, PreviousTaskIsTheOneThatRanBefore) {
  static uint32_t a = 0, b = 0;
  ASSERT_EQ(Run([](void*) {
              a = Spawn([](uint32_t) {
                GiveUpCPU();
                EXPECT_EQ(ZQTaskGetPrevID(), b);
                return 0;
              });
              b = Spawn([](uint32_t) {
                EXPECT_EQ(ZQTaskGetPrevID(), a);
                GiveUpCPU();
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

// A yield moves the task to the tail of the next loop's list and runs its successor; the figures
// every resume keeps (the task's runs and switch counter, its runs in the loop, the kernel's
// switches, loops and runs in the loop, the task that ran before) follow each yield exactly,
// whether the successor comes from the middle of the loop or after a loop end.
struct YieldNote {
  int task;
  uint32_t runs, switches, loopRuns, prev;
  uint32_t kernelSwitches, loops, runsThisLoop;
};
std::vector<YieldNote> gYieldNotes;
std::vector<uint32_t> gYielders;
constexpr int kYieldsEach = 4;

int Yielder(uint32_t) {
  const int me = int(reinterpret_cast<intptr_t>(TaskTest::context_));
  for (int i = 0; i <= kYieldsEach; ++i) {
    if (i > 0) GiveUpCPU();
    tZQTaskTCBStats own{};
    ZQTaskGetTCBStats(&own, 0);
    gYieldNotes.push_back(YieldNote{me, own.runs, own.taskSwitches, own.loopRuns,
                                    ZQTaskGetPrevID(), gZQTaskCounters.statTasks,
                                    gZQTaskCounters.statLoops,
                                    gZQTaskCounters.statTasksThisLoop});
  }
  return 0;
}

TEST_P(ZQTask, YieldsTakeTurnsAndEveryResumeCountsOnce) {
  for (const int tasks : {2, 3, 5}) {
    SCOPED_TRACE(tasks);
    gYieldNotes.clear();
    gYielders.clear();
    static int count;
    count = tasks;
    ASSERT_EQ(Run([](void*) {
                for (int i = 0; i < count; ++i) {
                  gYielders.push_back(Spawn(Yielder, reinterpret_cast<void*>(intptr_t(i))));
                }
                RunTasks();
                return 0;
              }),
              0);
    ASSERT_EQ(gYieldNotes.size(), size_t(tasks * (kYieldsEach + 1)));
    // Note j was followed by a yield of its task (the notes of the last turns by its end, which
    // is no counted switch and leaves no previous task).
    const auto yielded = [&](size_t j) { return j < size_t(tasks * kYieldsEach); };
    for (size_t k = 0; k < gYieldNotes.size(); ++k) {
      const YieldNote& n = gYieldNotes[k];
      SCOPED_TRACE(k);
      // Round robin: every task once a loop, in the order they were made.
      EXPECT_EQ(n.task, int(k % size_t(tasks)));
      if (k < size_t(tasks)) continue;  // a first run is a start, not a resume
      EXPECT_EQ(n.loopRuns, 1u);
      EXPECT_EQ(n.runsThisLoop, uint32_t(n.task + 1));
      const YieldNote& before = gYieldNotes[k - size_t(tasks)];  // its own previous turn
      EXPECT_EQ(n.runs, before.runs + 1);
      EXPECT_EQ(n.switches, before.switches + 1);
      EXPECT_EQ(n.loops, before.loops + 1);
      uint32_t switches = 0;
      for (size_t j = k - size_t(tasks); j < k; ++j) switches += yielded(j) ? 1 : 0;
      EXPECT_EQ(n.kernelSwitches, before.kernelSwitches + switches);
      if (yielded(k - 1)) {
        EXPECT_EQ(n.prev, gYielders[size_t((n.task + tasks - 1) % tasks)]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQTask, ::testing::Values(1, 0), BackendName);

// ---- Start-up refusals ----

class ZQTaskStart : public TaskTest {};

TEST_F(ZQTaskStart, OwnStacksRefuseToStartAboveTheStackLimit) {
  Backend(0);
  gZQTaskStackLimit = 64 * 1024;
  static bool ran = false;
  ran = false;
  EXPECT_EQ(Run([](void*) {
              ran = true;
              return 0;
            }),
            -1);
  EXPECT_FALSE(ran);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "Insufficient stack space available (64KB) for the number of tasks specified.");
}

TEST_F(ZQTaskStart, FibersIgnoreTheStackLimit) {
  Backend(1);
  gZQTaskStackLimit = 64 * 1024;
  EXPECT_EQ(Run([](void*) { return 4; }), 4);
}

TEST_F(ZQTaskStart, ProgramThatNeedsFibersEndsWithoutThem) {
  Backend(0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZQTaskRequireAutoStack();
        ZQTaskMain(0, nullptr, 0, [](void*) { return 0; }, nullptr);
      },
      ::testing::ExitedWithCode(1), "Fibers are not supported");
}

}  // namespace
