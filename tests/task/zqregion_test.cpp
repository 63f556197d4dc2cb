// The counters shared with other threads.
#include <thread>
#include <vector>

#include "tasktest.h"

namespace {

TEST(ZQTaskRegion, SafeCountersLoseNoUpdateAcrossThreads) {
  int32_t counter = 0;
  int32_t down = 1000000;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ZQTaskSafeIncr(&counter);
        ZQTaskSafeDecr(&down);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(down, 1000000 - kThreads * kRounds);
  EXPECT_EQ(ZQTaskSafeSet(&counter, 5), kThreads * kRounds);
  EXPECT_EQ(counter, 5);
}

struct IncrRow {
  int32_t before;
  int32_t answer;  // the old value
  int32_t after;
};
const IncrRow kIncrRows[] = {
    {0, 0, 1},
    {-1, -1, 0},
    {0x7FFFFFFF, 0x7FFFFFFF, int32_t(0x80000000u)},  // wraps like the 32-bit counter it is
};

TEST(ZQTaskRegion, SafeIncrAnswersTheOldValue) {
  for (size_t i = 0; i < std::size(kIncrRows); ++i) {
    SCOPED_TRACE(i);
    int32_t v = kIncrRows[i].before;
    EXPECT_EQ(ZQTaskSafeIncr(&v), kIncrRows[i].answer);
    EXPECT_EQ(v, kIncrRows[i].after);
    EXPECT_EQ(ZQTaskSafeDecr(&v), kIncrRows[i].after);
    EXPECT_EQ(v, kIncrRows[i].before);
  }
}

struct GuiRow {
  uint32_t value;
  uint32_t assign;  // ZQTaskSafeGUIAssign(value)
  uint32_t incr;    // ZQTaskSafeGUIIncr from value
};
const GuiRow kGuiRows[] = {
    {0, 0, 1},
    {5, 5, 6},
    {0x7FFFFFFE, 0x7FFFFFFE, 0x7FFFFFFF},
    {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},  // held instead of going negative
    {0x80000000, 0x7FFFFFFF, 0x7FFFFFFF},
    {0xFFFFFFFF, 0x7FFFFFFF, 0},           // -1 + 1 is 0, not negative
};

TEST(ZQTaskRegion, GuiCountersNeverGoNegative) {
  for (size_t i = 0; i < std::size(kGuiRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQTaskSafeGUIAssign(kGuiRows[i].value), kGuiRows[i].assign);
    uint32_t v = kGuiRows[i].value;
    EXPECT_EQ(ZQTaskSafeGUIIncr(&v), kGuiRows[i].incr);
    EXPECT_EQ(v, kGuiRows[i].incr);
  }
}

TEST(ZQTaskRegion, OtherThreadsWaitForARegionThatHoldsTheLock) {
  int32_t value = 0;
  ZQTaskStartRegion(1);
  std::thread other([&] { ZQTaskSafeIncr(&value); });
  // The other thread cannot get past the lock while the region holds it: the value read
  // under the same lock is still 0, whatever the timing.
  EXPECT_EQ(value, 0);
  ZQTaskEndRegion(1);
  other.join();
  EXPECT_EQ(value, 1);
}

}  // namespace
