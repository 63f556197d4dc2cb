// The clocks: raw, safe, rough and exact native counts, the rough date-time and tracking.
#include "task/zqticks.h"

#include <time.h>

#include <atomic>
#include <cstdio>

#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "task/zqcounter.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "task/zqthread.h"

// Forward jump (ms) above which a jump is reported; all ones = no reports ([QVSetup] Latency).
uint32_t gDiffThreshold = 0xFFFFFFFFu;
uint32_t gRoughNativeTicks = 0;
uint32_t gTrackLimit = 0;
uint64_t gZQMsCounterLimit = 0;
uint32_t gZQLastSafeMs = 0;
uint32_t gZQTrackLimitKey = 0;

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint32_t kSeconds1904To1970 = 2082844800u;

tZQRawClock gRawClock = nullptr;
tZQDateTimeSource gDateTimeSource = nullptr;

uint32_t PrevTickCount = 0;
// Written by the main thread only; other threads read it (see ZQSafeNativeTickCount).
std::atomic<uint32_t> Adjustment{0};
bool gLatencyRead = false;
int32_t gLatencyKey = -1;
bool gInClockReport = false;
bool gTrackLimitRead = false;
uint32_t gRoughDate = 0;
uint32_t gRoughDateAt = 0;

// Nanoseconds kept off the time left to the next millisecond, for a counter on another core that
// runs a little ahead, and the share of it kept off for errors of the counter's rate.
constexpr uint64_t kCounterGuardNs = 2000;
constexpr double kCounterRateMargin = 0.98;

uint32_t SystemMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// The raw count on the main thread. Read from the system clock with the time-stamp counter in use,
// *limit is the counter value before which the clock stays in this millisecond; else 0.
uint32_t MainThreadRawCount(uint64_t* limit) {
#if defined(__x86_64__)
  if (gRawClock == nullptr && gZQCounterIsTsc && gTrackLimitRead) {
    const uint64_t counter = __builtin_ia32_rdtsc();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t left = 1000000u - uint64_t(ts.tv_nsec) % 1000000u;
    const double nsPerCount = ZQTaskTscNsPerCount();
    *limit =
        left > kCounterGuardNs && nsPerCount > 0
            ? counter + uint64_t(double(left - kCounterGuardNs) * kCounterRateMargin / nsPerCount)
            : 0;
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
  }
#endif
  *limit = 0;
  return ZQNativeRawTickCount();
}

// Local time in seconds since 1904.
uint32_t SystemDateTime() {
  const time_t now = time(nullptr);
  tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return uint32_t(int64_t(now) + local.tm_gmtoff + kSeconds1904To1970);
}

// Keeps the safe count of a main-thread read for the switches that follow it (until the counter
// reaches limit) and answers it. Noted after any report of the read, which reads the clock again.
uint32_t NoteSafeCount(uint32_t safe, uint64_t limit) {
  gZQLastSafeMs = safe;
  gZQMsCounterLimit = limit;
  return safe;
}

// Prints a clock-jump line on the standard error stream and reports it, unless a report of this
// routine is already under way (the report reads the clock again).
void ReportJump(const char* line, const char* report, int32_t step, int32_t adjustment) {
  if (gInClockReport) return;
  gInClockReport = true;
  ZQfprintf(stderr, line, step, adjustment);
  ZQTaskReport(report, step, adjustment);
  gInClockReport = false;
}

}  // namespace

uint32_t ZQNativeRawTickCount() { return gRawClock != nullptr ? gRawClock() : SystemMilliseconds(); }

// The clock state (previous raw count, adjustment, rough caches, tracking limit) belongs to the
// main thread. Any other thread, a worker running a request for one, reads the clocks without
// moving that state: if two threads stored their raw counts in turn, each would see the other's
// later count as the clock going backwards and the adjustment would grow for nothing.
uint32_t ZQSafeNativeTickCount() {
  if (!ZQIsMainThread()) {
    return ZQNativeRawTickCount() + Adjustment.load(std::memory_order_relaxed);
  }
  if (gDiffThreshold == 0xFFFFFFFFu) {
    if (!gLatencyRead) {
      gLatencyKey = int32_t(ZQGetPrivateProfileInt("QVSetup", "Latency", -1));
      gLatencyRead = true;
    }
    if (gLatencyKey != -1 && gLatencyKey != 0) gDiffThreshold = uint32_t(gLatencyKey);
  }
  uint64_t limit = 0;
  const uint32_t raw = MainThreadRawCount(&limit);
  const uint32_t previous = PrevTickCount;
  PrevTickCount = raw;
  if (previous == 0) return NoteSafeCount(raw + Adjustment.load(std::memory_order_relaxed), limit);
  const int32_t step = int32_t(raw - previous);
  if (step < 0) {
    // grows by the size of the backward step
    Adjustment.fetch_add(uint32_t(-int64_t(step)), std::memory_order_relaxed);
    if (gDiffThreshold != 0xFFFFFFFFu) {
      ReportJump("ZQNativeTickCount: system returned increment of %d ticks. Adjustment now %d.\n",
                 "ZQNativeTickCount: system returned increment of %d ticks. Adjustment now %d.",
                 step, int32_t(Adjustment.load(std::memory_order_relaxed)));
    }
  } else if (gDiffThreshold != 0xFFFFFFFFu && uint32_t(step) > gDiffThreshold &&
             ZQTaskIsTasking()) {
    ReportJump("ZQNativeTickCount: system returned increment of %d ticks.\n",
               "ZQNativeTickCount: system returned increment of %d ticks.", step, 0);
  }
  return NoteSafeCount(raw + Adjustment.load(std::memory_order_relaxed), limit);
}

uint32_t ZQTaskRoughNativeTickCount(int force) {
  if (!ZQIsMainThread()) return ZQSafeNativeTickCount();
  if (force || gRoughNativeTicks == 0 || !ZQTaskIsTasking()) {
    gRoughNativeTicks = ZQSafeNativeTickCount();
  }
  return gRoughNativeTicks;
}

uint32_t ZQNativeTickCount() {
  if (!ZQIsMainThread()) return ZQSafeNativeTickCount();
  if (!gTrackLimitRead) {
    gZQTrackLimitKey = ZQGetPrivateProfileInt("QVSetup", "TrackLimit", int32_t(gTrackLimit));
    gTrackLimitRead = true;
  }
  gTrackLimit = gZQTrackLimitKey;
#if defined(__x86_64__)
  // The count of the last exact read while the clock cannot have reached its next millisecond
  // (the limit that read noted; 0 after a change of the raw clock or counter), as a switch takes
  // it: the session loop asks at every turn, mostly within one millisecond.
  if (gZQCounterIsTsc && __builtin_ia32_rdtsc() < gZQMsCounterLimit) {
    gRoughNativeTicks = gZQLastSafeMs;
    return gZQLastSafeMs;
  }
#endif
  return ZQTaskRoughNativeTickCount(1);
}

uint32_t ZQTaskRoughTickCount(int force) {
  return NativeToZQTicks(ZQTaskRoughNativeTickCount(force));
}

uint32_t NativeAddZQTicks(uint32_t ticks) { return ZQNativeTickCount() + ticks * 100u / 6u; }
uint32_t NativeAddNativeTicks(uint32_t n) { return ZQNativeTickCount() + n; }
uint32_t NativeAddMS(uint32_t ms) { return ZQNativeTickCount() + ms; }

uint32_t ZQTaskRoughDateTime(uint32_t* dateTime) {
  if (!ZQIsMainThread()) {
    const uint32_t now = gDateTimeSource != nullptr ? gDateTimeSource() : SystemDateTime();
    if (dateTime != nullptr) *dateTime = now;
    return now;
  }
  const uint32_t now = ZQNativeTickCount();
  if (gRoughDate == 0 || !ZQTaskIsTasking() || now - gRoughDateAt > 1000) {
    gRoughDate = gDateTimeSource != nullptr ? gDateTimeSource() : SystemDateTime();
    gRoughDateAt = now;
  }
  if (dateTime != nullptr) *dateTime = gRoughDate;
  return gRoughDate;
}

uint32_t ZQTaskBeginTracking() { return ZQNativeTickCount(); }

void ZQTaskEndTracking(uint32_t start, const char* text) {
  const uint32_t elapsed = ZQNativeTickCount() - start;
  if (gTrackLimit == 0 || elapsed <= gTrackLimit) return;
  ZQTaskReport("Tracking limit exceeded for: %s", text != nullptr ? text : "");
  ZQTaskReport("Tracking operation took    : %ld ms", int32_t(elapsed));
  ZQTaskTraceback();
}

bool ZQTaskRawClockIsSet() { return gRawClock != nullptr; }

tZQRawClock ZQTaskSetRawClock(tZQRawClock clock) {
  tZQRawClock previous = gRawClock;
  gRawClock = clock;
  gZQMsCounterLimit = 0;
  return previous;
}

void ZQTaskSetDateTimeSource(tZQDateTimeSource source) { gDateTimeSource = source; }

void ZQTaskTicksReset() {
  gDiffThreshold = 0xFFFFFFFFu;
  gRoughNativeTicks = 0;
  gTrackLimit = 0;
  gZQMsCounterLimit = 0;
  gZQLastSafeMs = 0;
  PrevTickCount = 0;
  Adjustment.store(0, std::memory_order_relaxed);
  gLatencyRead = false;
  gLatencyKey = -1;
  gInClockReport = false;
  gTrackLimitRead = false;
  gZQTrackLimitKey = 0;
  gRoughDate = 0;
  gRoughDateAt = 0;
}
