// The spin guard: when it holds the idle wait's spin off and lets it run again, what that does to
// the wait, and the thread's own scheduler statistics read on a processor shared with a busy
// thread.
#include "task/zqspinguard.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"

namespace {

// The readings the fake source hands out, one a look.
struct Reading {
  int64_t nowMs;
  int64_t waitedUs;
  int64_t turns;
  bool there;
};
std::vector<Reading> gReadings;
size_t gNext = 0;

bool FakeReadings(int64_t* nowNs, int64_t* waitedNs, int64_t* turns) {
  if (gNext >= gReadings.size()) return false;
  const Reading& r = gReadings[gNext++];
  *nowNs = r.nowMs * 1000000;
  *waitedNs = r.waitedUs * 1000;
  *turns = r.turns;
  return r.there;
}

class ZQSpinGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQTaskResetForTests();
    ZQTaskSetRawClock(nullptr);
    gReadings.clear();
    gNext = 0;
    ZQTaskSetRunWaitSource(&FakeReadings);
  }
  void TearDown() override { ZQTaskResetForTests(); }
};

// Each row is a look: the clock (ms), the thread's total wait for a processor (us) and its total
// turns on one, whether the statistics were there, and whether the spin is held off after it.
struct Step {
  int64_t nowMs;
  int64_t waitedUs;
  int64_t turns;
  bool there;
  bool heldOff;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(ZQSpinGuard, HoldsTheSpinOffWhileTheThreadWaitsLongForAProcessor) {
  const Case cases[] = {
      {"the first look only notes the readings", {{0, 5000, 0, true, false}}},
      {"a sixteenth of the window is not yet contended",
       {{0, 0, 0, true, false}, {16, 1000, 0, true, false}, {32, 1001, 0, true, false}}},
      {"more than a sixteenth in long waits holds it off",
       {{0, 0, 0, true, false}, {16, 1001, 0, true, true}}},
      {"a look within the window is not taken",
       {{0, 0, 0, true, false}, {9, 9000, 0, true, false}, {10, 0, 0, true, false}}},
      // Turns of a thread and its peer on one processor: each waits for the other's step.
      {"short waits a turn are not contended, however many",
       {{0, 0, 0, true, false}, {16, 8000, 1000, true, false}, {32, 16000, 2000, true, false}}},
      {"100 us a turn on average is not yet long",
       {{0, 0, 0, true, false}, {16, 5000, 50, true, false}}},
      {"more than 100 us a turn is long",
       {{0, 0, 0, true, false}, {16, 5000, 49, true, true}}},
      {"long waits under a sixteenth are not contended",
       {{0, 0, 0, true, false}, {16, 1000, 2, true, false}}},
      {"turns counted from the last look",
       {{0, 0, 0, true, false},
        {16, 1000, 1000, true, false},
        {32, 3000, 1001, true, true}}},
      {"held off for 250 ms at least, then let go by a quiet look",
       {{0, 0, 0, true, false},
        {20, 5000, 0, true, true},
        {100, 5000, 0, true, true},
        {260, 5000, 0, true, true},
        {270, 5000, 0, true, false}}},
      {"a contended look while held off holds it longer",
       {{0, 0, 0, true, false},
        {20, 5000, 0, true, true},
        {200, 20000, 0, true, true},
        {300, 20000, 0, true, true},
        {450, 20000, 0, true, false}}},
      {"held off, short waits a turn let it go after the hold",
       {{0, 0, 0, true, false},
        {20, 5000, 10, true, true},
        {100, 30000, 10000, true, true},
        {270, 90000, 30000, true, false}}},
      {"without statistics nothing changes",
       {{0, 0, 0, true, false}, {20, 5000, 0, false, false}, {40, 0, 0, false, false}}},
      {"without statistics a hold is kept",
       {{0, 0, 0, true, false}, {20, 5000, 0, true, true}, {400, 5000, 0, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZQTaskSpinGuardReset();
    gReadings.clear();
    gNext = 0;
    for (const Step& s : c.steps) gReadings.push_back({s.nowMs, s.waitedUs, s.turns, s.there});
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("look " + std::to_string(i));
      ZQTaskGuardIdleSpin();
      EXPECT_EQ(ZQTaskIdleSpinHeldOff(), c.steps[i].heldOff);
    }
  }
}

// The wait looks itself (each wait that may spin asks the guard first). Held off, a wait after a
// short one looks once without blocking and then blocks (a wake already there is still taken by
// that look); the next waits do not spin at all. Let go, the spin of 100 us comes back after a
// short wait. (Before the hold the limit is a minute, so that a loaded machine cannot make a short
// wait long; after it, a few waits allow for one made long.)
TEST_F(ZQSpinGuard, AWaitWhileHeldOffBlocksWithoutSpinning) {
  ZQTaskSetIdleSpinLimit(60000000000);
  const auto counts = [] {
    const tZQIdleSpinCounts c = ZQTaskIdleSpinCounts();
    return std::pair<uint64_t, uint64_t>(c.spins, c.caught);
  };
  using Counts = std::pair<uint64_t, uint64_t>;
  const auto shortWait = [] {
    ZQTaskWakeIdle();
    ZQTaskIdleWait(60000);
  };
  shortWait();  // nothing before it: no spin (and no readings: the guard changes nothing)
  shortWait();  // it was short: this one spins and takes the wake
  EXPECT_EQ(counts(), Counts(1, 1));
  gReadings = {{0, 0, 0, true}, {20, 5000, 0, true}};
  ZQTaskGuardIdleSpin();  // the first look
  shortWait();  // its own look holds the spin off: one look, which finds the wake
  ASSERT_TRUE(ZQTaskIdleSpinHeldOff());
  EXPECT_EQ(counts(), Counts(2, 2));
  shortWait();
  shortWait();
  EXPECT_EQ(counts(), Counts(2, 2));
  const auto start = std::chrono::steady_clock::now();
  ZQTaskIdleWait(30);  // blocks to its timeout
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  EXPECT_EQ(counts(), Counts(2, 2));
  gReadings.push_back({300, 5000, 0, true});
  shortWait();  // its look lets the spin go; the wait before it was long, so it does not spin
  ASSERT_FALSE(ZQTaskIdleSpinHeldOff());
  for (int tries = 0; tries < 20 && counts().first == 2; ++tries) shortWait();
  EXPECT_EQ(counts(), Counts(3, 3));
}

// The system's readings: a thread that shares one processor with a thread that never stops
// waits for it about half the time, far more than the guard's share, in waits of a whole slice
// (milliseconds), so the guard holds the spin off (whatever else runs on the machine only adds to
// the wait).
TEST_F(ZQSpinGuard, AThreadSharingItsProcessorWithABusyOneIsHeldOff) {
  ZQTaskSetRunWaitSource(nullptr);
  if (access("/proc/thread-self/schedstat", R_OK) != 0) GTEST_SKIP() << "no scheduler statistics";
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &was)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> pinned{false};
  std::thread busy([&] {
    pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  while (!pinned.load() && !stop.load()) std::this_thread::yield();
  ZQTaskGuardIdleSpin();  // the first look
  bool heldOff = false;
  // Busy for 50 ms a time on the shared processor, looking after each; a few tries allow for a
  // start in which the busy thread had not yet come to the processor.
  for (int tries = 0; tries < 20 && !heldOff; ++tries) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < until) {
    }
    ZQTaskGuardIdleSpin();
    heldOff = ZQTaskIdleSpinHeldOff();
  }
  stop = true;
  busy.join();
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
  EXPECT_TRUE(heldOff);
}

}  // namespace
