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

uint64_t SystemNanoseconds() {
#if defined(__x86_64__)
  const TscClock& c = Tsc();
  if (c.usable) return c.ns0 + uint64_t(double(__builtin_ia32_rdtsc() - c.tsc0) * c.nsPerTick);
#endif
  return MonotonicNanoseconds();
}

uint64_t PerfCounter() { return gPerfCounter != nullptr ? gPerfCounter() : SystemNanoseconds(); }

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
  const TscClock& tsc = Tsc();
  gZQCounterIsTsc = gPerfCounter == nullptr && tsc.usable;
  if (gZQCounterIsTsc) {
    gZQSecondsPerCount = tsc.nsPerTick * 1e-9;
  } else {
    gZQSecondsPerCount = gFreq != 0 ? gSecondsPerCount : 1e-3;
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

namespace {

// The fallback as a high-resolution timer holds it before its start: made once (a clock read)
// and copied, so that a timer started on the counter reads no other clock.
const ZQTimer& UnstartedFallback() {
  static const ZQTimer timer;
  return timer;
}

}  // namespace

ZQHighResTimer::ZQHighResTimer() : startCount_(0), fallback_(UnstartedFallback()) { Start(); }

void ZQHighResTimer::Start() {
  // One clock read: the millisecond fallback is only read when there is no counter.
  fallback_.SetRough(0);
  if (gFreq != 0) {
    startCount_ = PerfCounter();
  } else {
    fallback_.Start();
    startCount_ = 0;
  }
}

double ZQHighResTimer::ElapsedRaw() const {
  if (gFreq == 0) return double(fallback_.ElapsedMS()) / 1000.0;
  // A counter read on another core may lag a little behind the start: that is no time.
  const uint64_t now = PerfCounter();
  return now > startCount_ ? double(now - startCount_) / double(gFreq) : 0.0;
}

double ZQHighResTimer::Restart() {
  if (gFreq == 0) {
    const double elapsed = double(fallback_.ElapsedMS()) / 1000.0;
    fallback_.Start();
    return elapsed;
  }
  const uint64_t now = PerfCounter();
  const double elapsed = now > startCount_ ? double(now - startCount_) * gSecondsPerCount : 0.0;
  startCount_ = now;
  return elapsed;
}

uint32_t ZQHighResTimer::ElapsedMicros() const {
  if (gFreq == 0) return fallback_.ElapsedMS() * 1000u;
  return Low32(ElapsedRaw() * 1000000.0);
}

uint32_t ZQHighResTimer::ElapsedNS() const {
  if (gFreq == 0) return fallback_.ElapsedMS() * 1000000u;
  return Low32(ElapsedRaw() * 1000000000.0);
}

uint32_t ZQHighResTimer::ElapsedMS() const {
  if (gFreq == 0) return fallback_.ElapsedMS();
  return (ElapsedMicros() + 500u) / 1000u;
}

uint32_t ZQHighResTimer::Elapsed() const {
  if (gFreq == 0) return fallback_.Elapsed();
  return ElapsedMS() * 6u / 100u;
}

bool ZQHighResTimer::IsHighRes() { return gFreq != 0; }

void ZQTaskSetPerfCounter(tZQPerfCounter counter, uint64_t frequency) {
  gPerfCounter = counter;
  gFreq = counter != nullptr ? frequency : 1000000000u;
  gSecondsPerCount = gFreq != 0 ? 1.0 / double(gFreq) : 0.0;
  ZQTaskCounterInit();
}
