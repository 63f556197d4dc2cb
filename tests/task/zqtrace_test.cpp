// Scripted scenarios traced at scheduler level 4: the printed lines, in order, against lines
// worked out by hand from the scheduling rules (hot budget, superhot, idle wake, end of loop).
#include <string>
#include <vector>

#include "tasktest.h"

namespace {

using namespace tasktest;
using Lines = std::vector<std::string>;

class ZQTaskTrace : public TaskBackendTest {
 protected:
  void SetUp() override {
    TaskBackendTest::SetUp();
    Backend(GetParam(), "HotLimit=1\r\n[Debug]\r\nTasks=4\r\n");
  }
  // The trace must be the pieces' lines, in order.
  void ExpectTrace(std::initializer_list<Lines> pieces) {
    Lines expected;
    for (const Lines& piece : pieces) expected.insert(expected.end(), piece.begin(), piece.end());
    const Lines got = TraceLines();
    ASSERT_EQ(got.size(), expected.size()) << Joined(got);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i], expected[i]);
    }
  }
  static std::string Joined(const Lines& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
};

// The lines of the end of a task loop that goes on with ready list n.
Lines EndOfLoop(int n) { return {"ZQTask: End of task loop (ready" + std::to_string(n) + ").", ""}; }
// The end of a loop going on with ready list n, which is empty, and the other one is empty too.
Lines NoneReady(int n) {
  Lines lines = EndOfLoop(n);
  lines.push_back("ZQTask: Empty ready list (ready" + std::to_string(3 - n) + ").");
  lines.push_back("ZQTask: Alternate list empty too (ready" + std::to_string(n) + ").");
  return lines;
}
// The last lines of a run: no task ready, and the idle task ends the task loop.
Lines NoneLeft(int n) {
  Lines lines = NoneReady(n);
  lines.push_back("HandleTaskSwitch(IdleTask -> NULL)");
  return lines;
}

// Each task yields its number of times (given by its context), then ends.
int YieldNTimes(uint32_t) {
  const int n = *static_cast<int*>(ZQTaskFromID(0)->context);
  for (int i = 0; i < n; ++i) GiveUpCPU();
  return 0;
}

int kOne = 1;
int kTwo = 2;

TEST_P(ZQTaskTrace, EndOfLoopAndRoundRobin) {
  ASSERT_EQ(Run([](void*) {
              Spawn(YieldNTimes, &kOne, "A");
              Spawn(YieldNTimes, &kOne, "B");
              RunTasks();
              return 0;
            }),
            0);
  ExpectTrace({
      EndOfLoop(1),
      {"HandleTaskSwitch(main -> A)",
       "HandleTaskSwitch(A -> B)"},
      EndOfLoop(2),
      {"HandleTaskSwitch(B -> A)"},
      // A ends and B ends without a traced switch; then nothing is left.
      NoneLeft(1),
  });
}

TEST_P(ZQTaskTrace, HotBudgetAndHotCycle) {
  // HotLimit 1 and four tasks alive (idle included): the budget is max(4 / 2, 1) = 2, then
  // max(3 / 2, 1) = 1 once H has ended.
  ASSERT_EQ(Run([](void*) {
              uint32_t h = Spawn(YieldNTimes, &kTwo, "H");
              Spawn(YieldNTimes, &kTwo, "N1");
              Spawn(YieldNTimes, &kTwo, "N2");
              ZQTaskSetHot(h, kZQHotAlways);
              RunTasks();
              return 0;
            }),
            0);
  ExpectTrace({
      EndOfLoop(1),
      {"HandleTaskSwitch(main -> H)",
       "ZQTask: Sheduling hot task 'H' (1).",
       "HandleTaskSwitch(H -> H)",
       // Two Running-list choices must follow a hot choice.
       "HandleTaskSwitch(H -> N1)",
       "HandleTaskSwitch(N1 -> N2)",
       "ZQTask: Sheduling hot task 'H' (0).",
       "HandleTaskSwitch(N2 -> H)"},
      EndOfLoop(2),
      {"HandleTaskSwitch(N1 -> N2)"},
      EndOfLoop(1),
      {"HandleTaskSwitch(N2 -> N1)"},
      NoneLeft(2),
  });
}

TEST_P(ZQTaskTrace, SuperhotRunsBetweenTasksButNotAcrossTheLoopEnd) {
  ASSERT_EQ(Run([](void*) {
              uint32_t s = Spawn(YieldNTimes, &kTwo, "S");
              Spawn(YieldNTimes, &kOne, "A");
              Spawn(YieldNTimes, &kOne, "B");
              ZQTaskSetSuperHot(true, s);
              RunTasks();
              return 0;
            }),
            0);
  ExpectTrace({
      {"ZQTask: Superhot task ready but no other ready tasks."},
      EndOfLoop(1),
      {"HandleTaskSwitch(main -> S)",
       "HandleTaskSwitch(S -> A)",
       "HandleTaskSwitch(A -> S)",
       "HandleTaskSwitch(S -> B)",
       // The current loop is exhausted and the next one has tasks: the loop ends first.
       "ZQTask: Superhot task ready but no other ready tasks."},
      EndOfLoop(2),
      {"HandleTaskSwitch(B -> S)"},
      NoneLeft(1),
  });
}

TEST_P(ZQTaskTrace, LoneSuperhotTaskIsChosenByTheIdleTask) {
  ASSERT_EQ(Run([](void*) {
              uint32_t s = Spawn(YieldNTimes, &kOne, "S");
              ZQTaskSetSuperHot(true, s);
              RunTasks();
              return 0;
            }),
            0);
  ExpectTrace({
      NoneReady(1),
      {"HandleTaskSwitch(main -> IdleTask)",
       "ZQTask: IdleTask running.",
       "ZQTask: No work -- running idle task.",
       "HandleTaskSwitch(IdleTask -> S)"},
      NoneReady(1),
      {"HandleTaskSwitch(S -> IdleTask)",
       "ZQTask: IdleTask running.",
       "ZQTask: No work -- running idle task.",
       "HandleTaskSwitch(IdleTask -> S)"},
      NoneLeft(1),
  });
}

TEST_P(ZQTaskTrace, IdleWakeEndsATimedWaitEarly) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQTaskYield(6, 1);  // 100 ms, may end early
                return 0;
              }, nullptr, "T");
              RunTasks();
              return 0;
            }),
            0);
  ExpectTrace({
      EndOfLoop(1),
      {"HandleTaskSwitch(main -> T)",
       "ZQTask: ZQTaskYieldNative(100,TRUE) for 'T'."},
      NoneReady(2),
      {"ZQTask: Idle wake of timed task (T).",
       "ZQTask: No work -- running idle task.",
       "HandleTaskSwitch(T -> T)"},
      NoneLeft(2),
  });
  EXPECT_LT(gNow, 1100u);  // woke long before its time
}

TEST_P(ZQTaskTrace, TimedWaitWithoutIdleWakeLetsTheIdleTaskRun) {
  gIdleStep = 50;
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQTaskYield(6, 0);  // 100 ms
                EXPECT_GE(ZQNativeTickCount(), 1100u);
                return 0;
              }, nullptr, "T");
              RunTasks();
              return 0;
            }),
            0);
  ExpectTrace({
      EndOfLoop(1),
      {"HandleTaskSwitch(main -> T)",
       "ZQTask: ZQTaskYieldNative(100,FALSE) for 'T'."},
      NoneReady(2),
      {"HandleTaskSwitch(T -> IdleTask)",
       "ZQTask: IdleTask running.",
       "ZQTask: No work -- running idle task."},
      // 50 ms passed: not yet due.
      NoneReady(2),
      {"HandleTaskSwitch(IdleTask -> IdleTask)",
       "ZQTask: IdleTask running.",
       "ZQTask: No work -- running idle task."},
      EndOfLoop(2),
      {"ZQTask: Timed wake (T).",
       "HandleTaskSwitch(IdleTask -> T)"},
      NoneLeft(1),
  });
}

TEST_P(ZQTaskTrace, LevelOneAnnouncesEachCreatedTask) {
  Backend(GetParam(), "[Debug]\r\nTasks=1\r\n");
  uint32_t ids[2] = {0, 0};
  ASSERT_EQ(Run(
                [](void* arg) {
                  auto* ids = static_cast<uint32_t*>(arg);
                  ids[1] = Spawn(YieldNTimes, &kOne, "A", 4096);
                  RunTasks();
                  return 0;
                },
                ids),
            0);
  // Only the created-task lines are printed at level 1: the idle task's and A's.
  ASSERT_EQ(gLines.size(), 2u);
  char expected[64];
  if (GetParam() != 0) {
    ZQsnprintf(expected, 63, "Created task %08lX with %lu-byte automatic stack.", ids[1],
               uint32_t(8192 * kZQTaskStackScale));
    EXPECT_EQ(gLines[1], expected);
  } else {
    ZQsnprintf(expected, 63, "Created task %08lX with %lu-byte stack at ", ids[1],
               uint32_t(8192 * kZQTaskStackScale));
    EXPECT_EQ(gLines[1].rfind(expected, 0), 0u) << gLines[1];
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQTaskTrace, ::testing::Values(1, 0), BackendName);

}  // namespace
