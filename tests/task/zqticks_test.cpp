// Ticks, native milliseconds, the safe clock and timers, on a clock the test drives.
#include <string>
#include <vector>

#include "tasktest.h"

namespace {

using namespace tasktest;

class ZQTaskTicks : public TaskTest {};

// ---- Conversions ----

struct ConvRow {
  uint32_t (*fn)(uint32_t);
  uint32_t in;
  uint32_t out;
};

uint32_t TicksToMs(uint32_t v) { return ElapsedTicksToMs(v); }
uint32_t TicksToNative(uint32_t v) { return ElapsedTicksToNative(v); }
uint32_t MsToTicks(uint32_t v) { return ElapsedMsToTicks(v); }
uint32_t NativeToTicks(uint32_t v) { return ElapsedNativeToTicks(v); }
uint32_t MsToNative(uint32_t v) { return ElapsedMsToNative(v); }
uint32_t ZQToNative(uint32_t v) { return ZQTicksToNative(v); }
uint32_t NativeToZQ(uint32_t v) { return NativeToZQTicks(v); }

const ConvRow kConvRows[] = {
    {TicksToMs, 6, 100},
    {TicksToMs, 1, 16},
    {TicksToNative, 36000, 600000},
    {TicksToMs, 42949673, 0},        // 42949673 x 100 wraps to 4 before the division
    {MsToTicks, 1000, 60},
    {MsToTicks, 16, 0},
    {NativeToTicks, 17, 1},
    {MsToNative, 1234, 1234},
    {ZQToNative, 60, 1000},
    {ZQToNative, 4294967, 71582783},  // the largest product that fits
    {ZQToNative, 4294968, 71582000},  // (ticks / 60) x 1000
    {NativeToZQ, 1000, 60},
    {NativeToZQ, 71582788, 4294967},
    {NativeToZQ, 71582789, 4294920},  // (ms / 1000) x 60
    {NativeToZQ, 0xFFFFFFFFu, 257698020},
};

TEST_F(ZQTaskTicks, ConversionsTable) {
  for (size_t i = 0; i < std::size(kConvRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kConvRows[i].fn(kConvRows[i].in), kConvRows[i].out);
  }
  EXPECT_EQ(NativeTicksPerSecond(), 1000u);
  EXPECT_EQ(NativeAddZQTicks(5000u, 60u), 6000u);
  EXPECT_EQ(ZQTaskElapsed(0xFFFFFF00u, 0x100u), 0x200u);  // across the wrap
  EXPECT_EQ(ZQTaskElapsedMS(10u, 5u), 0xFFFFFFFBu);
  EXPECT_EQ(ZQTaskElapsedZQ(7u, 67u), 60u);
  gNow = 5000;
  EXPECT_EQ(NativeAddZQTicks(6u), 5100u);
  EXPECT_EQ(NativeAddNativeTicks(7u), 5007u);
  EXPECT_EQ(NativeAddMS(0xFFFFFFFFu), 4999u);
}

// ---- The safe clock ----

struct SafeRow {
  std::vector<uint32_t> raw;
  std::vector<uint32_t> safe;
};

const SafeRow kSafeRows[] = {
    // A backward jump is absorbed and the adjustment stays.
    {{1000000, 999000, 999500, 1000000}, {1000000, 1000000, 1000500, 1001000}},
    // Forward steps across the wrap of 2^32 are ordinary steps.
    {{0xFFFFFC18u, 0xFFFFFFFFu, 0x000001F4u}, {0xFFFFFC18u, 0xFFFFFFFFu, 0x000001F4u}},
    // A backward jump across the wrap: the safe count stands still, then moves on.
    {{0x00000064u, 0xFFFFFF9Cu, 0xFFFFFFA6u}, {0x00000064u, 0x00000064u, 0x0000006Eu}},
    // Two backward jumps add up.
    {{500, 400, 300, 310}, {500, 500, 500, 510}},
    // A standing clock.
    {{42, 42, 42}, {42, 42, 42}},
};

TEST_F(ZQTaskTicks, SafeClockNeverRunsBackwards) {
  for (size_t i = 0; i < std::size(kSafeRows); ++i) {
    SCOPED_TRACE(i);
    ZQTaskResetForTests();
    ZQTaskSetRawClock(&FakeClock);
    const SafeRow& row = kSafeRows[i];
    for (size_t k = 0; k < row.raw.size(); ++k) {
      SCOPED_TRACE(k);
      gNow = row.raw[k];
      EXPECT_EQ(ZQNativeRawTickCount(), row.raw[k]);
      EXPECT_EQ(ZQSafeNativeTickCount(), row.safe[k]);
    }
  }
  EXPECT_TRUE(gLines.empty());  // no Latency key: no reports
}

std::vector<std::string> gReports;
void Reporter(int code, int flag, const char* format, va_list args) {
  char text[400];
  ZQvsnprintf(text, 399, format, args);
  gReports.push_back(std::to_string(code) + "/" + std::to_string(flag) + ":" + text);
}

TEST_F(ZQTaskTicks, ClockJumpsAreReportedWhenLatencyIsSet) {
  Ini("[QVSetup]\r\nLatency=500\r\n");
  gReports.clear();
  ZQTaskSetReporter(&Reporter);
  ::testing::internal::CaptureStderr();
  gNow = 10000;
  ZQSafeNativeTickCount();
  gNow = 9000;  // back by 1000
  EXPECT_EQ(ZQSafeNativeTickCount(), 10000u);
  gNow = 20000;  // forward, but not tasking: kept, not reported
  EXPECT_EQ(ZQSafeNativeTickCount(), 21000u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ZQNativeTickCount: system returned increment of -1000 ticks. Adjustment now 1000.\n");
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0],
            "0/0:ZQNativeTickCount: system returned increment of -1000 ticks. Adjustment now 1000.");
}

TEST_F(ZQTaskTicks, ForwardJumpsWhileTaskingAreReported) {
  Backend(1, "Latency=500\r\n");
  gReports.clear();
  ZQTaskSetReporter(&Reporter);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                gNow += 500;  // at the threshold: fine
                ZQNativeTickCount();
                gNow += 501;
                ZQNativeTickCount();
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ZQNativeTickCount: system returned increment of 501 ticks.\n");
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0], "0/0:ZQNativeTickCount: system returned increment of 501 ticks.");
}

TEST_F(ZQTaskTicks, RoughCountMovesOnlyWithExactReadsWhileTasking) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                const uint32_t rough = ZQTaskRoughNativeTickCount(0);
                gNow += 250;
                EXPECT_EQ(ZQTaskRoughNativeTickCount(0), rough);
                EXPECT_EQ(ZQTaskRoughTickCount(0), NativeToZQTicks(rough));
                EXPECT_EQ(ZQNativeTickCount(), rough + 250);
                EXPECT_EQ(ZQTaskRoughNativeTickCount(0), rough + 250);
                gNow += 100;
                GiveUpCPU();  // every switch refreshes it
                EXPECT_EQ(ZQTaskRoughNativeTickCount(0), rough + 350);
                gNow += 60;
                EXPECT_EQ(ZQTaskRoughTickCount(1), NativeToZQTicks(rough + 410));
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  // Not tasking: every rough read is fresh.
  gNow += 1000;
  EXPECT_EQ(ZQTaskRoughNativeTickCount(0), gNow);
}

uint32_t gDate = 0;
uint32_t FakeDate() { return gDate; }

TEST_F(ZQTaskTicks, RoughDateTimeIsCachedForASecondWhileTasking) {
  ZQTaskSetDateTimeSource(&FakeDate);
  gDate = 3000000000u;
  uint32_t out = 0;
  EXPECT_EQ(ZQTaskRoughDateTime(&out), 3000000000u);
  EXPECT_EQ(out, 3000000000u);
  gDate = 3000000005u;
  EXPECT_EQ(ZQTaskRoughDateTime(nullptr), 3000000005u);  // not tasking: re-read
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                gDate = 3000000010u;
                gNow += 2000;
                EXPECT_EQ(ZQTaskRoughDateTime(nullptr), 3000000010u);
                gDate = 3000000011u;
                gNow += 1000;  // exactly a second: still cached
                EXPECT_EQ(ZQTaskRoughDateTime(nullptr), 3000000010u);
                gNow += 1;
                EXPECT_EQ(ZQTaskRoughDateTime(nullptr), 3000000011u);
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  // The system's own source answers local time after 1904: well past 2020.
  ZQTaskSetDateTimeSource(nullptr);
  EXPECT_GT(ZQTaskRoughDateTime(nullptr), 3660000000u);
}

TEST_F(ZQTaskTicks, TrackingReportsOnlyAboveTheLimit) {
  gReports.clear();
  ZQTaskSetReporter(&Reporter);
  uint32_t start = ZQTaskBeginTracking();
  gNow += 100000;
  ZQTaskEndTracking(start, "slow step");  // TrackLimit 0: never
  EXPECT_TRUE(gReports.empty());

  ZQTaskResetForTests();
  ZQTaskSetRawClock(&FakeClock);
  Ini("[QVSetup]\r\nTrackLimit=10\r\n");
  start = ZQTaskBeginTracking();
  gNow += 10;
  ZQTaskEndTracking(start, "fast step");
  EXPECT_TRUE(gReports.empty());
  gNow += 1;
  ZQTaskEndTracking(start, "slow step");
  EXPECT_EQ(gReports, (std::vector<std::string>{"0/0:Tracking limit exceeded for: slow step",
                                                "0/0:Tracking operation took    : 11 ms"}));
}

// ---- ZQTimer ----

TEST_F(ZQTaskTicks, TimerExpiresAfterItsTicks) {
  gNow = 5000;
  ZQTimer t(6, 0);
  EXPECT_EQ(t.expiry(), 5100u);
  EXPECT_EQ(t.start(), 5000u);
  gNow = 5100;
  EXPECT_FALSE(t.IsExpired());
  EXPECT_EQ(t.ElapsedMS(), 100u);
  EXPECT_EQ(t.Elapsed(), 6u);
  gNow = 5101;
  EXPECT_TRUE(t.IsExpired());
  t.SetExpiryMs(10);
  EXPECT_EQ(t.expiry(), 5111u);
  t.SetExpiry(60);
  EXPECT_EQ(t.expiry(), 6101u);
  t.Start();
  EXPECT_EQ(t.ElapsedMS(), 0u);
}

TEST_F(ZQTaskTicks, LongTimersAreCappedAtTheLargestTickCount) {
  gNow = 1000;
  ZQTimer t(40000000, 1);
  EXPECT_EQ(t.expiry() - 1000u, 596523233u);  // 35,791,394 ticks
  ZQTimer u(35791394, 1);
  EXPECT_EQ(u.expiry(), t.expiry());
}

TEST_F(ZQTaskTicks, NeverMeansNeverAndZeroMeansExpired) {
  gNow = 1000;
  ZQTimer t(1, 0);
  t.SetExpiryNever();
  EXPECT_EQ(t.expiry(), ZQTimer::kNever);
  for (uint32_t now : {1000u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu, 5u}) {
    gNow = now;
    EXPECT_FALSE(t.IsExpired()) << now;
  }
  ZQTaskResetForTests();
  ZQTaskSetRawClock(&FakeClock);
  gNow = 0;  // a clock at 0: the default timer starts at 0 with expiry 0
  ZQTimer zero;
  EXPECT_EQ(zero.start(), 0u);
  EXPECT_EQ(zero.expiry(), 0u);
  EXPECT_TRUE(zero.IsExpired());
}

TEST_F(ZQTaskTicks, TimersCompareAcrossTheWrap) {
  gNow = 0xFFFFFF00u;
  ZQTimer t(60, 0);  // 1000 ms: expires after the wrap
  EXPECT_EQ(t.expiry(), 0x000002E8u);
  gNow = 0x2E0;
  EXPECT_FALSE(t.IsExpired());
  EXPECT_EQ(t.ElapsedMS(), 0x3E0u);
  gNow = 0x2E9;
  EXPECT_TRUE(t.IsExpired());
}

TEST_F(ZQTaskTicks, RoughTimersSeeTheRoughCount) {
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                ZQTimer rough(6, 1);
                ZQTimer exact(6, 0);
                gNow += 101;
                EXPECT_FALSE(rough.IsExpired());  // until something reads the exact count
                const uint32_t roughNow = ZQTimer::GetNativeTickCount(1);
                const uint32_t exactNow = ZQTimer::GetNativeTickCount(0);
                EXPECT_EQ(roughNow + 101, exactNow);
                EXPECT_TRUE(rough.IsExpired());
                EXPECT_TRUE(exact.IsExpired());
                EXPECT_EQ(ZQTimer::GetZQTickCount(1), NativeToZQTicks(gNow));
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
}

// ---- ZQHighResTimer ----

uint64_t gCounter = 0;
uint64_t FakeCounter() { return gCounter; }

TEST_F(ZQTaskTicks, HighResolutionTimerOnTheCounter) {
  // A counter of 2^20 per second keeps every figure below exact in binary: one count is
  // 15625 / 16384 microseconds.
  ZQTaskSetPerfCounter(&FakeCounter, uint64_t(1) << 20);
  gCounter = 5;
  ZQHighResTimer t;
  EXPECT_TRUE(ZQHighResTimer::IsHighRes());
  gCounter = 5 + 1572864;  // 1.5 s
  EXPECT_DOUBLE_EQ(t.ElapsedRaw(), 1.5);
  EXPECT_EQ(t.ElapsedMicros(), 1500000u);
  EXPECT_EQ(t.ElapsedNS(), 1500000000u);
  EXPECT_EQ(t.ElapsedMS(), 1500u);
  EXPECT_EQ(t.Elapsed(), 90u);
  gCounter = 5 + 1572;  // 1499.1 us
  EXPECT_EQ(t.ElapsedMicros(), 1499u);
  EXPECT_EQ(t.ElapsedMS(), 1u);  // rounded from microseconds
  gCounter = 5 + 1573;  // 1500.1 us
  EXPECT_EQ(t.ElapsedMS(), 2u);
  // Microseconds are kept to 32 bits: 4,294,968,750 us reads as 1454.
  gCounter = 5 + uint64_t(16384) * 274878;
  EXPECT_EQ(t.ElapsedMicros(), 1454u);
  // Nanoseconds too: 4,296,875,000 ns reads as 1,907,704.
  gCounter = 5 + uint64_t(16384) * 275;
  EXPECT_EQ(t.ElapsedNS(), 1907704u);
  t.Start();
  EXPECT_EQ(t.ElapsedMicros(), 0u);
}

TEST_F(ZQTaskTicks, HighResolutionTimerWithoutACounterUsesMilliseconds) {
  ZQTaskSetPerfCounter(&FakeCounter, 0);
  EXPECT_FALSE(ZQHighResTimer::IsHighRes());
  gNow = 2000;
  ZQHighResTimer t;
  gNow = 3500;
  EXPECT_DOUBLE_EQ(t.ElapsedRaw(), 1.5);
  EXPECT_EQ(t.ElapsedMS(), 1500u);
  EXPECT_EQ(t.ElapsedMicros(), 1500000u);
  EXPECT_EQ(t.ElapsedNS(), uint32_t(1500000000u));
  EXPECT_EQ(t.Elapsed(), 90u);
}

TEST_F(ZQTaskTicks, SystemClocksMove) {
  ZQTaskSetRawClock(nullptr);
  ZQTaskSetPerfCounter(nullptr, 0);
  const uint32_t a = ZQNativeRawTickCount();
  ZQHighResTimer t;
  EXPECT_TRUE(ZQHighResTimer::IsHighRes());
  EXPECT_GE(t.ElapsedRaw(), 0.0);
  EXPECT_LT(ZQNativeRawTickCount() - a, 60000u);
}

// With the system's clock, an exact read on the main thread that answers the last read's count
// (the clock cannot have reached its next millisecond since) is never behind the system's count
// read before it nor ahead of the one read after it; a raw clock set in between is read at once.
TEST_F(ZQTaskTicks, AnExactReadLiesBetweenSystemReadsAroundIt) {
  ZQTaskSetRawClock(nullptr);
  ZQTaskSetPerfCounter(nullptr, 0);
  ZQNativeTickCount();  // the adjustment is settled before the first system count below
  int behind = 0, ahead = 0;
  for (int n = 0; n < 200000; ++n) {
    const uint32_t before = ZQNativeRawTickCount();
    const uint32_t exact = ZQNativeTickCount();
    const uint32_t after = ZQNativeRawTickCount();
    if (int32_t(exact - before) < 0) ++behind;
    if (int32_t(after - exact) < 0) ++ahead;
  }
  EXPECT_EQ(behind, 0);
  EXPECT_EQ(ahead, 0);
  // Within the millisecond of a read, a clock the test sets is the next read's.
  const uint32_t now = ZQNativeTickCount();
  gNow = now + 100000;
  ZQTaskSetRawClock(FakeClock);
  EXPECT_EQ(ZQNativeTickCount(), now + 100000);
  EXPECT_EQ(ZQTaskRoughNativeTickCount(0), now + 100000);
}

// With the system's clock, the count a switch takes (without calling the clock while it cannot
// have moved on) is never behind an exact read made before the switch nor ahead of one after it.
struct SwitchCounts {
  int behind = 0, ahead = 0, switches = 0;
};
SwitchCounts gSwitchCounts;

TEST_F(ZQTaskTicks, TheCountOfASwitchLiesBetweenExactReadsAroundIt) {
  ZQTaskSetRawClock(nullptr);
  ZQTaskSetIdleCallback(nullptr);
  gSwitchCounts = SwitchCounts{};
  ASSERT_EQ(Run([](void*) {
              for (int i = 0; i < 2; ++i) {
                Spawn([](uint32_t) {
                  for (int n = 0; n < 20000; ++n) {
                    const uint32_t before = ZQNativeTickCount();
                    GiveUpCPU();
                    const uint32_t rough = ZQTaskRoughNativeTickCount(0);
                    const uint32_t after = ZQNativeTickCount();
                    if (int32_t(rough - before) < 0) ++gSwitchCounts.behind;
                    if (int32_t(after - rough) < 0) ++gSwitchCounts.ahead;
                    ++gSwitchCounts.switches;
                  }
                  return 0;
                });
              }
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gSwitchCounts.switches, 40000);
  EXPECT_EQ(gSwitchCounts.behind, 0);
  EXPECT_EQ(gSwitchCounts.ahead, 0);
}

}  // namespace
