/*
 * Checks the tick clock, waiting, the beep hook, the largest-block figure, debug output and the
 * permission flags. Ticks and free memory change while a test runs, so they are compared with the
 * same reading taken just before and just after the call. The beep hook and the permission flags
 * are global, so their tests put them back before ending.
 */
#include "base/format/zqmisc.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <time.h>

#include <algorithm>
#include <string>

namespace {

// Gives the expected tick value: whole 16 ms units, cut to 32 bits. One second is 1000 / 16 = 62
// ticks. The arithmetic stays in 64 bits until the cast, so wrapping happens only in the tick
// count itself.
uint32_t MonotonicTicks() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms / 16);
}

TEST(ZQMiscTicks, FollowTheMonotonicClock) {
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const uint32_t before = MonotonicTicks();
    const uint32_t ticks = ZQTickCount();
    const uint32_t after = MonotonicTicks();
    // A tick value earlier than before would make the left difference wrap to a huge number, so
    // this one comparison checks both ends.
    EXPECT_LE(ticks - before, after - before);  // unsigned differences: wrap-safe
  }
}

TEST(ZQMiscTicks, WaitReturnsAfterTheTicksPassed) {
  const int32_t waits[] = {1, 3};
  for (int32_t wait : waits) {
    SCOPED_TRACE(wait);
    const uint32_t start = ZQTickCount();
    ZQWait(wait);
    EXPECT_GE(ZQTickCount() - start, static_cast<uint32_t>(wait));
  }
  ZQWait(0);  // return at once
  ZQWait(-100);
}

int gBeeps = 0;

TEST(ZQMiscBeep, HookOrNothing) {
  ZQBeep();  // headless and without a hook: nothing to count
  EXPECT_EQ(gBeeps, 0);
  // The lambda captures nothing and counts in a global. Only the two beeps made while it is set
  // count; those before and after it don't.
  ZQSetBeepHook([] { ++gBeeps; });
  ZQBeep();
  ZQBeep();
  ZQSetBeepHook(nullptr);
  ZQBeep();
  EXPECT_EQ(gBeeps, 2);
}

// The expected figure is free physical memory plus free swap, capped first at total physical
// memory and then at 0xFFFFFFFF. For example, 800 + 500 = 1300 is capped at 1000, and 5 GB + 5 GB
// with 1 GB in total gives 0x40000000.
TEST(ZQMiscMaxBlock, ArithmeticTable) {
  struct Row {
    uint64_t freePhysical, freeSwap, totalPhysical;
    uint32_t expected;
  };
  constexpr uint64_t kG = 1ull << 30;
  const Row rows[] = {
      {100, 50, 1000, 150},
      {800, 500, 1000, 1000},  // capped at the total physical memory
      {0, 0, 1000, 0},
      {kG, kG, 2 * kG, 0x80000000u},
      {3 * kG, kG, 64 * kG, 0xFFFFFFFFu},  // 4 GB saturates rather than wrapping to 0
      {23 * kG, 0, 24 * kG, 0xFFFFFFFFu},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, 0xFFFFFFFFu},
      {5 * kG, 5 * kG, kG, 0x40000000u},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQMaxBlockOf(rows[i].freePhysical, rows[i].freeSwap, rows[i].totalPhysical),
              rows[i].expected);
  }
}

// The figure straight from sysinfo, saturated at 32 bits.
uint64_t MaxBlockFromSysinfo() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  const uint64_t unit = info.mem_unit;
  // sysinfo counts memory in blocks of mem_unit bytes, so the sums are multiplied by it before
  // they are compared with a byte figure.
  const uint64_t available = (uint64_t{info.freeram} + info.bufferram + info.freeswap) * unit;
  return std::min<uint64_t>(std::min<uint64_t>(available, uint64_t{info.totalram} * unit), 0xFFFFFFFFu);
}

TEST(ZQMiscMaxBlock, MatchesSysinfo) {
  const uint64_t before = MaxBlockFromSysinfo();
  const uint32_t figure = ZQMaxBlock();
  const uint64_t after = MaxBlockFromSysinfo();
  EXPECT_NE(figure, 0u);
  // Free memory may rise or fall between the two readings, so the bounds are their minimum and
  // maximum rather than before and after.
  EXPECT_GE(figure, std::min(before, after));
  EXPECT_LE(figure, std::max(before, after));
  if (before == 0xFFFFFFFFu && after == 0xFFFFFFFFu) {
    EXPECT_EQ(figure, 0xFFFFFFFFu);
  }
}

TEST(ZQMiscDebugStr, WritesToStandardError) {
  const unsigned char name[] = {3, 'a', 'b', 'c'};
  testing::internal::CaptureStderr();
  ZQDebugStr("bad value %ld in %#s\n", int32_t{-7}, name);  // the library's own conversions
  // A null format adds nothing, so the captured text is just the first message.
  ZQDebugStr(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad value -7 in abc\n");
}

TEST(ZQMiscPermissions, StartOnAndSwitch) {
  EXPECT_EQ(AllowCopyToClipboard(), 1);
  EXPECT_EQ(AllowPrinting(), 1);
  EXPECT_EQ(AllowSaveToDisk(), 1);
  // The switches are turned off together and then only printing is turned back on, which shows
  // that they are independent.
  SetAllowCopyToClipboard(0);
  SetAllowPrinting(0);
  SetAllowSaveToDisk(0);
  EXPECT_EQ(AllowCopyToClipboard() + AllowPrinting() + AllowSaveToDisk(), 0);
  SetAllowPrinting(1);
  EXPECT_EQ(gAllowPrinting, 1);
  EXPECT_EQ(gAllowCopyToClipboard, 0);
  SetAllowCopyToClipboard(1);
  SetAllowSaveToDisk(1);
}

}  // namespace
