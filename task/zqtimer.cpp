// ZQTimer and ZQHighResTimer.
#include <time.h>

#include <cmath>

#include "task/zqcounter.h"
#include "task/zqticks.h"
#include "task/zqtask_testing.h"

namespace {

// Largest tick count whose millisecond value (x 100 / 6) fits in 32 bits.
constexpr uint32_t kMaxTimerTicks = 35791394;

tZQPerfCounter gPerfCounter = nullptr;
// Counter frequency, read once per process; 0 = no counter. gSecondsPerCount is its inverse.
uint64_t gFreq = 1000000000u;
double gSecondsPerCount = 1e-9;

uint64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The processor's time-stamp counter as nanoseconds of the monotonic clock, where the counter is
// invariant (it runs at one rate in every state and on every core): reading it costs a fraction
// of a clock call. The rate is measured once, at the first read, between two pairs of readings
// two milliseconds apart; each pair is the tightest of a few (a counter read on each side of the
// clock read), so that a preemption inside a pair cannot skew the rate.
struct TscClock {
  bool usable = false;
  uint64_t tsc0 = 0;
  uint64_t ns0 = 0;
  double nsPerTick = 0;
};

#if defined(__x86_64__)
// One clock reading and the counter at its middle, from the tightest of five tries.
void TightPair(uint64_t* ns, uint64_t* tsc) {
  uint64_t best = ~uint64_t{0};
  for (int i = 0; i < 5; ++i) {
    const uint64_t before = __builtin_ia32_rdtsc();
    const uint64_t now = MonotonicNanoseconds();
    const uint64_t after = __builtin_ia32_rdtsc();
    if (after >= before && after - before < best) {
      best = after - before;
      *ns = now;
      *tsc = before + (after - before) / 2;
    }
  }
}
#endif

const TscClock& Tsc() {
  static const TscClock clock = [] {
    TscClock c;
#if defined(__x86_64__)
    unsigned a = 0, b = 0, cx = 0, d = 0;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(cx), "=d"(d) : "a"(0x80000000u));
    if (a < 0x80000007u) return c;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(cx), "=d"(d) : "a"(0x80000007u));
    if ((d & (1u << 8)) == 0) return c;  // not invariant
    TightPair(&c.ns0, &c.tsc0);
    uint64_t ns = c.ns0, tsc = c.tsc0;
    while (MonotonicNanoseconds() - c.ns0 < 2000000u) {
    }
    TightPair(&ns, &tsc);
    if (tsc <= c.tsc0 || ns <= c.ns0) return c;
    c.nsPerTick = double(ns - c.ns0) / double(tsc - c.tsc0);
    c.usable = true;
#endif
    return c;
  }();
  return clock;
}

// The high-resolution timers' counter: the test's counter when one is set, else the invariant
// time-stamp counter as it stands (turned into seconds only when a timer is read), else the
// monotonic clock in nanoseconds.
uint64_t PerfCounter() {
  if (gPerfCounter != nullptr) return gPerfCounter();
#if defined(__x86_64__)
  if (Tsc().usable) return __builtin_ia32_rdtsc();
#endif
  return MonotonicNanoseconds();
}

// Seconds per count of PerfCounter.
double PerfSeconds() {
  if (gPerfCounter != nullptr) return gSecondsPerCount;
  const TscClock& c = Tsc();
  return c.usable ? c.nsPerTick * 1e-9 : 1e-9;
}

// A double of non-negative seconds scaled and kept to its low 32 bits.
uint32_t Low32(double value) {
  if (!(value > 0)) return 0;
  return uint32_t(uint64_t(std::fmod(value, 18446744073709551616.0)));
}

}  // namespace

// ---- The kernel's counter ----

bool gZQCounterIsTsc = false;
double gZQSecondsPerCount = 1e-3;

uint64_t ZQTaskCounterSlow() { return gFreq != 0 ? PerfCounter() : ZQNativeTickCount(); }

void ZQTaskCounterInit() {
  // A limit noted in the counts of another counter means nothing in the new one's.
  gZQMsCounterLimit = 0;
  const TscClock& tsc = Tsc();
  gZQCounterIsTsc = gPerfCounter == nullptr && tsc.usable;
  if (gZQCounterIsTsc) {
    gZQSecondsPerCount = tsc.nsPerTick * 1e-9;
  } else {
    gZQSecondsPerCount = gFreq != 0 ? PerfSeconds() : 1e-3;
  }
}

double ZQTaskTscNsPerCount() {
  const TscClock& tsc = Tsc();
  return tsc.usable ? tsc.nsPerTick : 0.0;
}

// ---- ZQTimer ----

ZQTimer::ZQTimer() : start_(ZQTaskRoughNativeTickCount(0)), expiry_(0), rough_(1) {}

ZQTimer::ZQTimer(uint32_t ticks, int rough) : rough_(rough != 0 ? 1u : 0u) {
  if (ticks > kMaxTimerTicks) ticks = kMaxTimerTicks;
  expiry_ = ZQNativeTickCount() + ticks * 100u / 6u;
  start_ = Now();
}

uint32_t ZQTimer::Now() const { return GetNativeTickCount(int(rough_)); }

void ZQTimer::SetExpiry(uint32_t ticks) {
  start_ = Now();
  expiry_ = ZQNativeTickCount() + ticks * 100u / 6u;
}

void ZQTimer::SetExpiryMs(uint32_t ms) {
  start_ = Now();
  expiry_ = ZQNativeTickCount() + ms;
}

void ZQTimer::SetExpiryNever() {
  start_ = Now();
  expiry_ = kNever;
}

bool ZQTimer::IsExpired() const {
  if (expiry_ == kNever) return false;
  if (start_ == 0 && expiry_ == 0) return true;
  return int32_t(expiry_ - Now()) < 0;
}

void ZQTimer::Start() { start_ = ZQNativeTickCount(); }

uint32_t ZQTimer::Elapsed() const { return (Now() - start_) * 6u / 100u; }

uint32_t ZQTimer::ElapsedMS() const { return Now() - start_; }

uint32_t ZQTimer::GetNativeTickCount(int rough) {
  return rough ? ZQTaskRoughNativeTickCount(0) : ZQNativeTickCount();
}

uint32_t ZQTimer::GetZQTickCount(int rough) { return NativeToZQTicks(GetNativeTickCount(rough)); }

// ---- ZQHighResTimer ----

std::atomic<int> gZQHighResMode{0};
double gZQHighResSeconds = 0;

namespace {

// Chooses the timers' counter (once, and again after a test changed it).
void ChooseHighResCounter() {
  if (gPerfCounter == nullptr && Tsc().usable) {
    gZQHighResSeconds = Tsc().nsPerTick * 1e-9;
    gZQHighResMode.store(1, std::memory_order_release);
  } else {
    gZQHighResMode.store(2, std::memory_order_release);
  }
}

}  // namespace

void ZQHighResTimer::StartOther() {
  if (gZQHighResMode.load(std::memory_order_acquire) == 0) {
    ChooseHighResCounter();
    if (gZQHighResMode.load(std::memory_order_acquire) == 1) {
      Start();
      return;
    }
  }
  // One clock read: the millisecond fallback is only read when there is no counter.
  if (gFreq != 0) {
    startCount_ = PerfCounter();
  } else {
    fallbackStart_ = ZQNativeTickCount();
    startCount_ = 0;
  }
}

uint32_t ZQHighResTimer::FallbackMS() const { return ZQNativeTickCount() - fallbackStart_; }

double ZQHighResTimer::ElapsedRawOther() const {
  if (gFreq == 0) return double(FallbackMS()) / 1000.0;
  // A counter read on another core may lag a little behind the start: that is no time.
  const uint64_t now = PerfCounter();
  return now > startCount_ ? double(now - startCount_) * PerfSeconds() : 0.0;
}

double ZQHighResTimer::Restart() {
  if (gFreq == 0) {
    const uint32_t now = ZQNativeTickCount();
    const double elapsed = double(now - fallbackStart_) / 1000.0;
    fallbackStart_ = now;
    return elapsed;
  }
  const uint64_t now = PerfCounter();
  const double elapsed = now > startCount_ ? double(now - startCount_) * PerfSeconds() : 0.0;
  startCount_ = now;
  return elapsed;
}

uint32_t ZQHighResTimer::ElapsedMicros() const {
  if (gFreq == 0) return FallbackMS() * 1000u;
  return Low32(ElapsedRaw() * 1000000.0);
}

uint32_t ZQHighResTimer::ElapsedNS() const {
  if (gFreq == 0) return FallbackMS() * 1000000u;
  return Low32(ElapsedRaw() * 1000000000.0);
}

uint32_t ZQHighResTimer::ElapsedMS() const {
  if (gFreq == 0) return FallbackMS();
  return (ElapsedMicros() + 500u) / 1000u;
}

uint32_t ZQHighResTimer::Elapsed() const {
  if (gFreq == 0) return FallbackMS() * 6u / 100u;
  return ElapsedMS() * 6u / 100u;
}

bool ZQHighResTimer::IsHighRes() { return gFreq != 0; }

void ZQTaskSetPerfCounter(tZQPerfCounter counter, uint64_t frequency) {
  gPerfCounter = counter;
  gFreq = counter != nullptr ? frequency : 1000000000u;
  gSecondsPerCount = gFreq != 0 ? 1.0 / double(gFreq) : 0.0;
  gZQHighResMode.store(counter != nullptr ? 2 : 0, std::memory_order_release);
  ZQTaskCounterInit();
}
