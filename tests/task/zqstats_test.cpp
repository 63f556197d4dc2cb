// Kernel statistics, latency reports, task dumps, the tuning and sanity stamps.
#include <cstdio>
#include <string>
#include <vector>

#include "task/zqstats.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "task/zqworker.h"
#include "tasktest.h"

namespace {

using namespace tasktest;

// Adds the traceback hook's removal to the shared fixture. The task bodies in these tests are
// lambdas without captures, so they leave what they see in globals or function statics, and the
// test body checks those once Run has returned.
class ZQStats : public TaskTest {
 protected:
  // Takes the hook out before the base class shuts down, so a hook set by one test can't be called
  // in the next. One test also calls this by hand between its passes, so it has to work more than
  // once per test.
  void TearDown() override {
    ZQTaskSetTracebackHook(nullptr);
    TaskTest::TearDown();
  }
};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Builds the expected texts. vsnprintf cuts at 511 characters plus the terminator, which the short
// dump lines stay under. The attribute sits on the separate declaration above so that the compiler
// checks the arguments against the format.
std::string Printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// ---- Periods ----

struct PeriodProbe {
  // before is taken without a reset, first and second with one. t0 and t1 are the clock just ahead
  // of the two resetting calls.
  tZQTaskStats before{}, first{}, second{};
  uint32_t t0 = 0, t1 = 0, t2 = 0;
};
PeriodProbe gPeriod;

TEST_F(ZQStats, AResetStartsANewPeriodButKeepsTheCounts) {
  gPeriod = PeriodProbe{};
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                GiveUpCPU();
                gNow += 200;  // a long loop before the first reset
                GiveUpCPU();
                // The flag 0 reads without starting a period. The call two lines below passes 1
                // and does start one, with no yield between them, so both records describe the
                // same finished loops.
                ZQTaskGetStats(&gPeriod.before, 0);
                gPeriod.t0 = ZQNativeTickCount();
                ZQTaskGetStats(&gPeriod.first, 1);
                // A shorter loop for the new period: 30 against the 200 spent earlier, so a
                // longest loop carried over from the old period would stand out.
                gNow += 30;
                GiveUpCPU();
                GiveUpCPU();
                gPeriod.t1 = ZQNativeTickCount();
                ZQTaskGetStats(&gPeriod.second, 1);
                gPeriod.t2 = ZQNativeTickCount();
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  const tZQTaskStats& b = gPeriod.before;
  const tZQTaskStats& f = gPeriod.first;
  const tZQTaskStats& s = gPeriod.second;
  EXPECT_EQ(b.resetTime, 0u);  // never reset yet
  EXPECT_NE(f.resetTime, 0u);  // the record already carries the new reset time
  EXPECT_GE(b.longestLoop, 200);
  // The resetting call hands out the old period's longest loop before dropping it; had it cleared
  // first, this would read 0.
  EXPECT_EQ(f.longestLoop, b.longestLoop);
  // The second record counts from the first call only...
  EXPECT_EQ(s.msSinceReset, gPeriod.t1 - gPeriod.t0);
  EXPECT_GE(s.longestLoop, 30);
  // The 200 belongs to the period before the first reset, so the new maximum has to stay below it.
  EXPECT_LT(s.longestLoop, 200);
  // ...while the loop and switch counts go on from the start.
  EXPECT_GT(s.loops, f.loops);
  EXPECT_GT(f.loops, 0);
  EXPECT_GT(s.switches, f.switches);
  // The total isn't cleared by a reset: the 30 added after the first call comes on top of
  // everything counted before it.
  EXPECT_GE(s.totalLoopTime, f.totalLoopTime + 30);
  ZQTaskGetStats(nullptr, 0);  // no record: nothing happens
}

// Two views of the task "Other", just before and just after a reset, and the reading task's own
// figures one yield later.
struct FiguresProbe {
  uint32_t other = 0;
  tZQTaskTCBStats beforeReset{}, afterReset{}, ownAfterReset{};
};
FiguresProbe gFigures;

TEST_F(ZQStats, ATasksFiguresReadZeroOnceANewPeriodStarts) {
  gFigures = FiguresProbe{};
  ASSERT_EQ(Run([](void*) {
              gFigures.other = Spawn([](uint32_t) {
                // Three yields give this task runs to count. The reader yields five times, so by
                // the time it looks this task is asleep and can't gain a run between the two
                // readings.
                for (int i = 0; i < 3; ++i) GiveUpCPU();
                ZQTaskSleep(1);  // out of the way until woken
                return 0;
              }, nullptr, "Other");
              Spawn([](uint32_t) {
                for (int i = 0; i < 5; ++i) GiveUpCPU();
                ZQTaskGetTCBStats(&gFigures.beforeReset, gFigures.other);
                // A reset works without a record to fill.
                ZQTaskGetStats(nullptr, 1);
                ZQTaskGetTCBStats(&gFigures.afterReset, gFigures.other);
                // Exactly one yield after the reset, which is why the own figures are expected to
                // show one run.
                GiveUpCPU();
                ZQTaskGetTCBStats(&gFigures.ownAfterReset, 0);
                // The mask matches the one the task sleeps on; without this wake it would stay
                // asleep and the kernel run would have a task left.
                ZQTaskWake(gFigures.other, 1);
                return 0;
              }, nullptr, "Me");
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_GT(gFigures.beforeReset.runs, 0u);
  EXPECT_STREQ(gFigures.beforeReset.name, "Other");
  // The name survives while the counts read zero: figures from an earlier period are not shown as
  // current, although the task hasn't run since the reset.
  EXPECT_EQ(gFigures.afterReset.runs, 0u);  // an older period
  EXPECT_EQ(gFigures.afterReset.taskSwitches, 0u);
  EXPECT_EQ(gFigures.afterReset.cpuTime, 0);
  EXPECT_STREQ(gFigures.afterReset.name, "Other");
  EXPECT_EQ(gFigures.afterReset.switches, 0);  // the kernel's switches since the reset
  EXPECT_EQ(gFigures.ownAfterReset.runs, 1u);  // counted again from the reset
  EXPECT_GE(gFigures.ownAfterReset.switches, 1);
}

// ---- Processor time ----

uint64_t gCounter = 0;
// Stands still unless a test adds to gCounter, so each measured time is an exact number of counts.
uint64_t FakeCounter() { return gCounter; }
// What one run of MeBesideOther leaves for the checks. The times start at -1, a value no
// measurement gives, so a reading that was never taken can't pass for the expected 0.
struct RunProbe {
  tZQTaskTCBStats own{}, other{};
  uint32_t swapCount = 0, switches = 0, loops = 0, otherYields = 0;
  double swapTime = -1, swapLongest = -1;
  bool done = false;
};
RunProbe gRuns;

// A kernel run of two tasks: "Other" only yields (counting its yields), "Me" runs gMe, then takes
// both tasks' figures and the kernel's switch figures into gRuns and ends the run.
void (*gMe)() = nullptr;
// other is static because the second lambda captures nothing and still needs the ID. "Other" is
// created first, which the loop-end test relies on. gMe must be set before the run starts.
int MeBesideOther(void*) {
  static uint32_t other = 0;
  other = Spawn([](uint32_t) {
    while (!gRuns.done) {
      GiveUpCPU();  // takes no time
      // Counted when the yield returns, so the yield that "Other" is still inside while "Me" takes
      // the figures is not in the number.
      ++gRuns.otherYields;
    }
    return 0;
  }, nullptr, "Other");
  Spawn([](uint32_t) {
    gMe();
    // All figures are taken in one go with no yield between them, so they describe the same
    // moment. done is set last; it lets "Other" leave its loop and the run end.
    ZQTaskGetTCBStats(&gRuns.own, 0);
    ZQTaskGetTCBStats(&gRuns.other, other);
    gRuns.swapCount = SwapCPUCount;
    gRuns.switches = gZQTaskCounters.statTasks;
    gRuns.loops = gZQTaskCounters.statLoops;
    gRuns.swapTime = SwapCPUTime();
    gRuns.swapLongest = SwapCPULongest();
    gRuns.done = true;
    return 0;
  }, nullptr, "Me");
  RunTasks();
  return 0;
}

TEST_F(ZQStats, TheTimeBetweenSwitchesGoesToTheTaskThatRan) {
  // Every switch measured, and one in four: the run figures are the same either way; the switch
  // figures count only the measured switches.
  for (const uint32_t every : {1u, 4u}) {
    SCOPED_TRACE(every);
    // The second pass needs a fresh kernel, so the fixture is taken down and set up again by hand.
    // Settings made before this point would not be sure to hold, hence the sampling and counter
    // calls follow it.
    TearDown();
    SetUp();
    // The countdown is set with the rate, so the first measured switch doesn't depend on a
    // countdown left from before.
    gZQSwitchSampleEvery = gZQSwitchSampleCountdown = every;
    // 2^20 counts a second keeps every figure exact in binary.
    ZQTaskSetPerfCounter(&FakeCounter, uint64_t(1) << 20);
    // Starting at 7 rather than 0 shows that times are differences between reads: a raw counter
    // value taken as a time would be off by 7 counts.
    gCounter = 7;
    gRuns = RunProbe{};
    gMe = [] {
      const uint64_t runs[] = {4096, 2048, 8192};
      for (uint64_t counts : runs) {
        gCounter += counts;
        GiveUpCPU();
      }
      gCounter += 512;  // not yet at a switch: not counted
    };
    ASSERT_EQ(Run(&MeBesideOther), 0);
    // The three runs add up to 14336 counts, and 14336 / 1048576 is 0.013671875 seconds. The
    // longest is 8192 counts, 0.0078125 seconds. Both are exact in binary, so plain equality
    // works.
    EXPECT_EQ(gRuns.own.cpuTime, (4096.0 + 2048 + 8192) / 1048576);
    EXPECT_EQ(gRuns.own.longestRun, 8192.0 / 1048576);
    EXPECT_GE(gRuns.other.runs, 3u);
    EXPECT_EQ(gRuns.other.cpuTime, 0.0);
    EXPECT_EQ(gRuns.other.longestRun, 0.0);
    // The counter never moved inside a switch.
    if (every == 1) {
      // Three yields by "Me", each answered by one from "Other", make at least six switches, all
      // measured at this rate.
      EXPECT_GE(gRuns.swapCount, 6u);
    } else {
      EXPECT_GE(gRuns.swapCount, 1u);
      // At one in four, a count of 2 needs at least 8 switches behind it.
      EXPECT_LE(gRuns.swapCount * every, gRuns.switches);
    }
    EXPECT_EQ(gRuns.swapTime, 0.0);
    EXPECT_EQ(gRuns.swapLongest, 0.0);
  }
}

// A measured switch's time is the counter's move between the reads before and after the jump;
// the run after it starts at the second read.
uint64_t gStepPerRead = 0;
// Moves the counter first and returns the new value, so two reads in a row differ by exactly one
// step. With the step at 0 it behaves like FakeCounter.
uint64_t SteppingCounter() { return gCounter += gStepPerRead; }

TEST_F(ZQStats, AMeasuredSwitchTakesTheTimeBetweenItsTwoReads) {
  gZQSwitchSampleEvery = gZQSwitchSampleCountdown = 1;
  ZQTaskSetPerfCounter(&SteppingCounter, uint64_t(1) << 20);
  gCounter = 0;
  gRuns = RunProbe{};
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                // The first yield runs with the step still at 0, so the switches before the
                // stepping begins measure 0 and can't hide the 64.
                GiveUpCPU();
                gStepPerRead = 64;  // from here each read moves the counter by 64
                GiveUpCPU();
                GiveUpCPU();
                // Back to 0 before the figure is read, and so that later tests start with a
                // counter that stands still.
                gStepPerRead = 0;
                gRuns.swapLongest = SwapCPULongest();
                gRuns.done = true;
                return 0;
              }, nullptr, "Me");
              RunTasks();
              return 0;
            }),
            0);
  // One step and no more: a third read between the two would make this 128 counts.
  EXPECT_EQ(gRuns.swapLongest, 64.0 / 1048576);
}

// Every switch reads the counter once, at a loop end too: with each read moving the counter by a
// step and no switch measured, every run of the task whose yield ends each loop (the one created
// first) took exactly one step.
TEST_F(ZQStats, ALoopEndTakesItsSwitchsOneCounterRead) {
  // The countdown is far longer than the number of switches in this run, so none is measured and
  // each switch is left with its single read.
  gZQSwitchSampleEvery = gZQSwitchSampleCountdown = 1u << 30;
  ZQTaskSetPerfCounter(&SteppingCounter, uint64_t(1) << 20);
  gCounter = 0;
  gStepPerRead = 64;
  gRuns = RunProbe{};
  gMe = [] {
    for (int i = 0; i < 7; ++i) GiveUpCPU();
  };
  ASSERT_EQ(Run(&MeBesideOther), 0);
  gStepPerRead = 0;
  EXPECT_GE(gRuns.loops, 7u);
  ASSERT_GE(gRuns.otherYields, 6u);
  // With 7 yields counted, this is 7 * 64 = 448 counts, about 0.000427 seconds. A second read at a
  // loop end would add another 64 to a run and break both this sum and the longest run below.
  EXPECT_EQ(gRuns.other.cpuTime, double(gRuns.otherYields) * 64 / 1048576);
  EXPECT_EQ(gRuns.other.longestRun, 64.0 / 1048576);
}

// What the yield callback does at a switch (a link sending what the task wrote) is the time of the
// task that gives up the processor, not of the one that runs next.
uint32_t gCallbackTask = 0;  // the task whose yields the callback spends counts in
// Adds to the counter for one chosen task, so it can be seen whose time the callback's work
// becomes. While gCallbackTask is 0 it does nothing.
void SpendInCallback(uint32_t taskID, int) {
  if (gCallbackTask != 0 && taskID == gCallbackTask) gCounter += 1000;
}

TEST_F(ZQStats, WhatTheYieldCallbackDoesIsTheLeavingTasksTime) {
  ZQTaskSetPerfCounter(&FakeCounter, uint64_t(1) << 20);
  gCounter = 7;
  gRuns = RunProbe{};
  gMe = [] {
    // Set from inside the task, where its own ID can be asked for, and before the callback goes
    // in.
    gCallbackTask = ZQTaskGetID();
    ZQTaskSetYieldCallback(&SpendInCallback);
    for (uint64_t counts : {4096, 2048}) {
      gCounter += counts;
      GiveUpCPU();
    }
  };
  ASSERT_EQ(Run(&MeBesideOther), 0);
  // Turns the spending off, so the callback adds nothing should it be called again.
  gCallbackTask = 0;
  // The runs come to 5096 and 3048 counts, 8144 together. This needs the switch to call the
  // callback before it reads the counter; the other way round, each 1000 would land on "Other",
  // which is expected to show 0.
  EXPECT_EQ(gRuns.own.cpuTime, (4096.0 + 1000 + 2048 + 1000) / 1048576);
  EXPECT_EQ(gRuns.other.cpuTime, 0.0);
}

// ---- Latency ----

int gTracebacks = 0;
// Counts calls instead of printing a stack, so a row can tell one traceback from two.
void CountTraceback(unsigned) { ++gTracebacks; }
std::vector<std::string> gLatencyTexts;
// Keeps a copy of each text, so the checks don't depend on how long the caller's buffer lives.
void KeepLatencyText(const char* text) { gLatencyTexts.push_back(text); }

TEST_F(ZQStats, ATaskThatHeldTheProcessorTooLongIsReported) {
  // One setting of the two thresholds and the traceback switch, with the lines and the number of
  // tracebacks that a run of 120 milliseconds should bring. A threshold of 0 turns its report off.
  struct Row {
    uint32_t latencyThreshold, reportThreshold;
    int traceback;
    std::vector<std::string> lines;
    int tracebacks;
  };
  const std::string debug = "DEBUG: Task latency was 120 milliseconds.";
  const std::string longest = "ZQTask: Longest latency was 120 milliseconds.";
  const Row rows[] = {
      {100, 50, 1, {debug, longest}, 1},  // one traceback for both reports
      {100, 0, 1, {debug}, 1},
      {0, 50, 1, {longest}, 1},
      {0, 50, 0, {longest}, 0},
      {120, 120, 1, {}, 0},  // not above the thresholds
      {0, 0, 1, {}, 0},
  };
  ZQTaskSetTracebackHook(CountTraceback);
  gZQTaskLatencyCallback = KeepLatencyText;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    gZQTaskLatencyThreshold = rows[i].latencyThreshold;
    // The current settings are read first and two of them changed, so the others go back as they
    // were.
    tZQTaskDebugParms parms{};
    ZQTaskGetDebug(&parms);
    parms.reportThreshold = rows[i].reportThreshold;
    parms.traceback = uint16_t(rows[i].traceback);
    ZQTaskSetDebug(&parms);
    gTracebacks = 0;
    gLatencyTexts.clear();
    // Static so that the lambda, which captures nothing, can fill it; therefore emptied by hand
    // for each row.
    static std::vector<std::string> lines;
    lines.clear();
    ASSERT_EQ(Run([](void*) {
                Spawn([](uint32_t) {
                  GiveUpCPU();  // from now on each run starts at a switch's end
                  GiveUpCPU();
                  // Drops whatever was logged up to here. The copy is taken right after the next
                  // yield, so it holds just what the 120 millisecond run caused.
                  gLines.clear();
                  gNow += 120;
                  GiveUpCPU();
                  lines = gLines;
                  return 0;
                });
                RunTasks();
                return 0;
              }),
              0);
    EXPECT_EQ(lines, rows[i].lines);
    EXPECT_EQ(gTracebacks, rows[i].tracebacks);
    // The server's callback hears of the latency report alone, with its text.
    const bool late = rows[i].latencyThreshold != 0 && rows[i].latencyThreshold < 120;
    EXPECT_EQ(gLatencyTexts, late ? std::vector<std::string>{debug} : std::vector<std::string>{});
  }
  gZQTaskLatencyCallback = nullptr;
}

// ---- Dumps ----

std::vector<std::string> gOut;
// Gathers output as it comes. One dumped line can arrive in several pieces, so the tests join them
// before comparing.
void Collect(const char* text) { gOut.push_back(text); }

// The waiting tasks' IDs and the texts taken while they wait. semaAddress is a second copy of the
// pointer because destroying the semaphore is given the address of sema, and the check on the
// address comes after that.
struct DumpProbe {
  ZQSemaphore* sema = nullptr;
  void* semaAddress = nullptr;
  uint32_t sleeper = 0, semaWaiter = 0, dumper = 0;
  std::vector<std::string> ownLine;
  std::string expectedOwn;
  std::vector<std::string> all;
  std::string sleeperLine;
};
DumpProbe gDump;

TEST_F(ZQStats, DumpLinesShowEachTasksStateAndSkipSleepers) {
  gDump = DumpProbe{};
  gOut.clear();
  ASSERT_EQ(Run([](void*) {
              // With a count of 0 the task asking for 3 has to wait, which puts it on the wait
              // list for the dump.
              gDump.sema = ZQTaskCreateSemaphore(0);
              gDump.semaAddress = gDump.sema;
              gDump.sleeper = Spawn([](uint32_t) {
                ZQTaskSleep(4);
                return 0;
              }, nullptr, "Sleeper");
              gDump.semaWaiter = Spawn([](uint32_t) {
                ZQTaskGetSemaphore(gDump.sema, 3);
                return 0;
              }, nullptr, "SemaWaiter");
              gDump.dumper = Spawn([](uint32_t) {
                GiveUpCPU();  // the others are waiting now
                tZQTASKCB* me = ZQTaskFromID(0);
                ZQTaskDumpTask(0, 0, Collect);
                std::string own;
                for (const std::string& piece : gOut) own += piece;
                gDump.ownLine = {own};
                // Read with no yield after the dump, so the expected text is built from the same
                // counters the dump showed. The share is whole-number division: 1 run of 3
                // switches gives 33%.
                const uint32_t thisLoop = gZQTaskCounters.statTasksThisLoop;
                gDump.expectedOwn =
                    Printf("    Task %4u (Dumper) ltasks=%u runs=%u lruns=%u(%u%%) Fiber=%p "
                           "[Ready]\n",
                           me->userID, thisLoop, me->runs, me->loopRuns,
                           me->loopRuns * 100 / thisLoop, me->fiber.map);
                gOut.clear();
                ZQTaskDumpTask(gDump.sleeper, 0, Collect);  // asked for by itself, it shows
                for (const std::string& piece : gOut) gDump.sleeperLine += piece;
                // ZQTaskDumpAll takes no output function; its lines are picked up from gLines, so
                // older ones go first.
                gLines.clear();
                ZQTaskDumpAll();
                gDump.all = gLines;
                // Lets both waiters finish: the mask 4 is the one slept on, and 3 units are what
                // the semaphore waiter asked for. The semaphore is destroyed after RunTasks, when
                // nobody waits on it any more.
                ZQTaskWake(gDump.sleeper, 4);
                ZQTaskRelSemaphore(gDump.sema, 3);
                return 0;
              }, nullptr, "Dumper");
              RunTasks();
              ZQTaskDestroySemaphore(&gDump.sema);
              return 0;
            }),
            0);
  EXPECT_EQ(gDump.ownLine, std::vector<std::string>{gDump.expectedOwn});
  EXPECT_NE(gDump.sleeperLine.find(" [Waiting (mask=00000004h)]\n"), std::string::npos)
      << gDump.sleeperLine;
  const std::vector<std::string>& all = gDump.all;
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "List of Kernel Tasks:");
  EXPECT_EQ(all.back(), "---- End of list ----");
  std::string joined;
  for (const std::string& l : all) joined += l + "\n";
  EXPECT_EQ(joined.find("(Sleeper)"), std::string::npos) << joined;  // Waiting: left out
  // The wait list still has a task line although the sleeper is left out, because a task waiting
  // for a semaphore is shown.
  EXPECT_NE(joined.find("  Wait List:\n    Task "), std::string::npos) << joined;
  const std::string sema = Printf(" [SemaWait (%p,3)]\n", gDump.semaAddress);
  EXPECT_NE(joined.find("(SemaWaiter)"), std::string::npos) << joined;
  EXPECT_NE(joined.find(sema), std::string::npos) << joined;
  for (const char* list : {"  Hot List:", "  Running List:", "  Ready List:", "  I/O List:",
                           "  Timed List:"}) {
    EXPECT_NE(joined.find(list), std::string::npos) << list;
  }
  EXPECT_NE(joined.find("  Hot List:\n  <empty>\n"), std::string::npos) << joined;
}

TEST_F(ZQStats, OwnStackLinesShowTheStack) {
  // Chosen before the run starts, since the tasks' stacks depend on it. The dump line then ends in
  // stack figures where the test above expects a fiber.
  Backend(0);
  static std::string line;
  static std::string expected;
  line.clear();
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                tZQTASKCB* me = ZQTaskFromID(0);
                gOut.clear();
                GiveUpCPU();  // saves the stack pointer
                ZQTaskDumpTask(0, 1, Collect);
                for (const std::string& piece : gOut) line += piece;
                // The stack grows down towards stackBase, so the distance from the base up to the
                // saved pointer is what is left. With the base at 1000 and the pointer at 9000,
                // 8000 bytes are free.
                const uint32_t free = uint32_t(me->savedSP - me->stackBase);
                const uint32_t low = uint32_t(me->stackLow - me->stackBase);
                std::string head = Printf("    Task %4u ltasks=%u", me->userID,
                                          gZQTaskCounters.statTasksThisLoop);
                // The low-water mark shown is the smaller of the two distances: a recorded 6000
                // with 8000 free shows 6000, and a recorded 9000 shows 8000, since the mark can't
                // be above what is free now.
                expected = Printf(" Stack=%u (%u free, LWM=%u) [Ready]\n", me->stackSize, free,
                                  low < free ? low : free);
                EXPECT_EQ(line.rfind(head, 0), 0u) << line;
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  // Without this, a line shorter than the expected ending would make the subtraction below wrap
  // round and substr throw.
  ASSERT_GE(line.size(), expected.size());
  // Head and tail are compared apart, which leaves the run figures in the middle of the line
  // unchecked.
  EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
}

TEST_F(ZQStats, TimedAndIOWaitsShowWhatTheyWaitFor) {
  static std::string timed, io;
  // Static because the waiting task, the dumping task and the check after the run all use its
  // address.
  static tZQWorkerReq request;
  static uint32_t timedTask = 0, ioTask = 0;
  ASSERT_EQ(Run([](void*) {
              timedTask = Spawn([](uint32_t) {
                ZQTaskYieldMs(50, 0);
                return 0;
              });
              ioTask = Spawn([](uint32_t) {
                oswInitReq(&request);
                // The request has to be active before the wait, otherwise there would be nothing
                // to wait for and no IOWait state to dump.
                request.flags.store(kZQReqActive);
                ZQTaskWaitIO(&request);
                return 0;
              });
              Spawn([](uint32_t) {
                // Gives the other two the processor, so both are waiting when they are dumped.
                GiveUpCPU();
                gOut.clear();
                ZQTaskDumpTask(timedTask, 0, Collect);
                for (const std::string& piece : gOut) timed += piece;
                gOut.clear();
                ZQTaskDumpTask(ioTask, 0, Collect);
                for (const std::string& piece : gOut) io += piece;
                gOut.clear();
                ZQTaskDumpTask(0x7FFF1234u, 0, Collect);  // unknown: nothing
                EXPECT_TRUE(gOut.empty());
                // Ends the wait of the second task. The first comes back by itself when its 50
                // milliseconds are over.
                request.flags.store(kZQReqDone);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  // The wake time depends on the clock, so the text is checked up to that figure and no further.
  EXPECT_NE(timed.find(" [TimedWait (wake="), std::string::npos) << timed;
  EXPECT_NE(io.find(Printf(" [IOWait (io=%p)]\n", static_cast<void*>(&request))),
            std::string::npos)
      << io;
}

// ---- Tuning ----

TEST_F(ZQStats, DebugParametersTakeOnlySensibleSleeps) {
  // value goes into all three sleep and threshold fields at once. 1000 is the largest one taken;
  // with 1001 or more the field keeps its earlier 5.
  struct Row {
    uint32_t value;
    uint32_t expected;  // after starting from 5
  };
  const Row rows[] = {
      {1001, 5}, {kZQTaskDebugUnchanged, 5}, {1000, 1000}, {0, 0}, {0xFFFFFFFFu, 5},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // A known starting point for each row. Its 16-bit settings differ from those set next, so a
    // setting that was not taken would show.
    tZQTaskDebugParms start{5, 5, 5, 0, 0, 0, 1};
    ZQTaskSetDebug(&start);
    tZQTaskDebugParms p{rows[i].value, rows[i].value, rows[i].value, 1, 1, 1, 2};
    ZQTaskSetDebug(&p);
    tZQTaskDebugParms got{};
    ZQTaskGetDebug(&got);
    EXPECT_EQ(got.loopSleep, rows[i].expected);
    EXPECT_EQ(got.idleSleep, rows[i].expected);
    EXPECT_EQ(got.reportThreshold, rows[i].expected);
    // The 16-bit settings are always taken.
    EXPECT_EQ(got.traceback, 1);
    EXPECT_EQ(got.ioYield, 1);
    EXPECT_EQ(got.workerYield, 1);
    EXPECT_EQ(got.workerPriority, 2);
  }
}

TEST_F(ZQStats, NoRecordPutsTheTuningBackAndRereadsTheFile) {
  Ini("[QVSetup]\r\nIOYield=0\r\nWorkerYield=1\r\nWorkerPrio=2\r\n");
  // Every value differs from the one expected after the reset, so a field that was left alone
  // can't pass.
  tZQTaskDebugParms p{7, 8, 9, 0, 1, 0, 3};
  ZQTaskSetDebug(&p);
  ZQTaskSetDebug(nullptr);
  tZQTaskDebugParms got{};
  ZQTaskGetDebug(&got);
  // The last three come from the file's section, while the zeros and the traceback of 1 are the
  // built-in defaults.
  const tZQTaskDebugParms expected{0, 0, 0, 1, 0, 1, 2};
  EXPECT_EQ(got.loopSleep, expected.loopSleep);
  EXPECT_EQ(got.idleSleep, expected.idleSleep);
  EXPECT_EQ(got.reportThreshold, expected.reportThreshold);
  EXPECT_EQ(got.traceback, expected.traceback);
  EXPECT_EQ(got.ioYield, expected.ioYield);
  EXPECT_EQ(got.workerYield, expected.workerYield);
  EXPECT_EQ(got.workerPriority, expected.workerPriority);
  ZQTaskSetThreshold(250);
  ZQTaskGetDebug(&got);
  EXPECT_EQ(got.reportThreshold, 250u);
}

// ---- Sanity stamps ----

TEST_F(ZQStats, StampsAreNeverZero) {
  // counter is the value before stamping, first and second the stamps of two updates in a row.
  struct Row {
    uint32_t counter;
    uint32_t first, second;
  };
  const Row rows[] = {
      {0, 1, 2},
      {0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu},
      {0xFFFFFFFEu, 0xFFFFFFFFu, 1},  // after 2^32 - 1 stamps comes 1
      {0xFFFFFFFFu, 1, 2},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    static uint32_t stamps[3];
    static uint32_t start;
    start = rows[i].counter;
    ASSERT_EQ(Run([](void*) {
                const uint32_t id = Spawn([](uint32_t) { return 0; });
                stamps[0] = ZQTaskSanity(id);
                // Set after the task is created and read, so creating it can't shift the stamps.
                // From 0xFFFFFFFE the first update gives 0xFFFFFFFF; the next would wrap to 0,
                // which is what an unstamped task reads as, so it gives 1.
                gSanityCounter = start;
                ZQTaskSanityUpdate(id);
                stamps[1] = ZQTaskSanity(id);
                ZQTaskSanityUpdate(id);
                stamps[2] = ZQTaskSanity(id);
                RunTasks();
                return 0;
              }),
              0);
    EXPECT_EQ(stamps[0], 0u);  // never stamped
    EXPECT_EQ(stamps[1], rows[i].first);
    EXPECT_EQ(stamps[2], rows[i].second);
  }
  EXPECT_EQ(ZQTaskSanity(0x7FFF1234u), 0u);
  ZQTaskSanityUpdate(0x7FFF1234u);  // unknown: nothing
}

TEST_F(ZQStats, ATraceTaskIsMarkedForItsNextSwitch) {
  static uint32_t marked = 0, id = 0;
  ASSERT_EQ(Run([](void*) {
              id = Spawn([](uint32_t) {
                // The ID 0 means the calling task, and the mark holds its real ID. It is copied
                // and cleared before the task gives up the processor, so no switch acts on it.
                ZQTaskTraceTask(0);
                marked = gTracebackTask;
                gTracebackTask = 0;
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(marked, id);
  EXPECT_EQ(gZQTaskIgnoreProc, reinterpret_cast<uintptr_t>(&ZQTaskEndOfLoop));
}

}  // namespace
