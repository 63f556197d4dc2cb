// Ticks, native milliseconds, the safe clock and timers.
//
// Callers state durations in ticks of 1/60 second; the kernel keeps wake-up times in native
// ticks of one millisecond taken from the monotonic clock. Both are unsigned 32-bit counts that
// wrap (after about 49.7 days for milliseconds) and are compared by unsigned difference, so a
// wrap is an ordinary small step. The safe count never runs backwards: a backward step of the raw
// clock is absorbed into an adjustment. The rough count is a cached safe count, refreshed at
// every task switch, every end of the scheduler's loop and every exact read, so reading it costs
// nothing. All clock state belongs to the main thread: on any other thread (a worker running a
// request) every count is a fresh safe read that leaves that state alone.
#pragma once

#include <atomic>
#include <cstdint>

// ---- Conversions (unsigned 32-bit arithmetic, wrapping as the unsigned type does) ----

constexpr uint32_t NativeTicksPerSecond() { return 1000; }
constexpr uint32_t ElapsedTicksToNative(uint32_t ticks) { return ticks * 100u / 6u; }
constexpr uint32_t ElapsedTicksToMs(uint32_t ticks) { return ticks * 100u / 6u; }
constexpr uint32_t ElapsedNativeToTicks(uint32_t ms) { return ms * 6u / 100u; }
constexpr uint32_t ElapsedMsToTicks(uint32_t ms) { return ms * 6u / 100u; }
constexpr uint32_t ElapsedMsToNative(uint32_t ms) { return ms; }
constexpr uint32_t ElapsedNativeToMs(uint32_t ms) { return ms; }
// ticks x 1000 / 60, or (ticks / 60) x 1000 when the product would not fit.
constexpr uint32_t ZQTicksToNative(uint32_t ticks) {
  return ticks > 4294967u ? (ticks / 60u) * 1000u : ticks * 1000u / 60u;
}
// ms x 60 / 1000, or (ms / 1000) x 60 when the product would not fit.
constexpr uint32_t NativeToZQTicks(uint32_t ms) {
  return ms < 71582789u ? ms * 60u / 1000u : (ms / 1000u) * 60u;
}
constexpr uint32_t NativeAddZQTicks(uint32_t base, uint32_t ticks) {
  return base + ZQTicksToNative(ticks);
}
// later - earlier modulo 2^32, in the unit of the arguments.
constexpr uint32_t ZQTaskElapsed(uint32_t earlier, uint32_t later) { return later - earlier; }
constexpr uint32_t ZQTaskElapsedMS(uint32_t earlier, uint32_t later) { return later - earlier; }
constexpr uint32_t ZQTaskElapsedZQ(uint32_t earlier, uint32_t later) { return later - earlier; }

// now (the exact count) + ticks x 100 / 6; now + n; now + ms.
uint32_t NativeAddZQTicks(uint32_t ticks);
uint32_t NativeAddNativeTicks(uint32_t n);
uint32_t NativeAddMS(uint32_t ms);

// ---- Clocks ----

// The system's millisecond count (monotonic clock), raw.
uint32_t ZQNativeRawTickCount();
// The raw count plus the adjustment that keeps it from going backwards. A backward step grows
// the adjustment (reported when [QVSetup] "Latency" is set); a forward step above "Latency" ms
// while tasking is reported and kept.
uint32_t ZQSafeNativeTickCount();
// The cached safe count; refreshed when force is set, when the cache is 0 or when not tasking.
uint32_t ZQTaskRoughNativeTickCount(int force);
// The exact safe count; also refreshes the cached count. Reads [QVSetup] "TrackLimit" once.
uint32_t ZQNativeTickCount();
// The rough (or, with force, the exact) count in ticks.
uint32_t ZQTaskRoughTickCount(int force);
// The cached date-time (seconds since 1904, local time), re-read when more than 1000 ms have
// passed since the last read or when not tasking; also stored in *dateTime when not null.
uint32_t ZQTaskRoughDateTime(uint32_t* dateTime);
// Start of a tracked operation: the exact count.
uint32_t ZQTaskBeginTracking();
// When the tracking limit ([QVSetup] "TrackLimit", ms, 0 = off) is set and more than that many
// ms passed since start, reports the operation's text and time and writes a traceback.
void ZQTaskEndTracking(uint32_t start, const char* text);

// ---- Timers ----

// A timer on the caller's stack: start and expiry in native ticks. A rough timer compares with
// the rough count (it may see its expiry up to one task run late); expiry times are always
// computed from the exact count.
class ZQTimer {
 public:
  static constexpr uint32_t kNever = 0xFFFFFFFFu;

  // Rough, no expiry set (expiry 0), started at the rough count.
  ZQTimer();
  // Expires ticks (at most 35,791,394) from now; started at the count rough selects.
  ZQTimer(uint32_t ticks, int rough);

  void SetRough(int rough) { rough_ = rough != 0 ? 1u : 0u; }
  // Restart at the selected count and expire ticks (no cap) / ms from now / never.
  void SetExpiry(uint32_t ticks);
  void SetExpiryMs(uint32_t ms);
  void SetExpiryNever();
  // False for never; true when start and expiry are both 0; else true once the selected count
  // has reached the expiry (signed 32-bit difference).
  bool IsExpired() const;
  // Restart at the exact count.
  void Start();
  // Since start: ticks / milliseconds, of the selected count.
  uint32_t Elapsed() const;
  uint32_t ElapsedMS() const;

  uint32_t start() const { return start_; }
  uint32_t expiry() const { return expiry_; }

  // The rough or exact count, in milliseconds / in ticks.
  static uint32_t GetNativeTickCount(int rough);
  static uint32_t GetZQTickCount(int rough);

 private:
  uint32_t Now() const;

  uint32_t start_;
  uint32_t expiry_;
  uint32_t rough_;
};

// The high-resolution timers' counter, chosen at the first timer start: 1 = the invariant
// time-stamp counter, read inline, at gZQHighResSeconds seconds per count; 2 = another counter
// (a test's, the monotonic clock, or none); 0 = not chosen yet.
extern std::atomic<int> gZQHighResMode;
extern double gZQHighResSeconds;

// A high-resolution timer on the processor's performance counter (the time-stamp counter where it
// is invariant, else the monotonic clock in nanoseconds); without a counter it falls back to the
// exact millisecond count.
class ZQHighResTimer {
 public:
  ZQHighResTimer() { Start(); }
  void Start() {
#if defined(__x86_64__)
    if (__builtin_expect(gZQHighResMode.load(std::memory_order_acquire) == 1, 1)) {
      startCount_ = __builtin_ia32_rdtsc();
      return;
    }
#endif
    StartOther();
  }
  // Seconds since start.
  double ElapsedRaw() const {
#if defined(__x86_64__)
    if (__builtin_expect(gZQHighResMode.load(std::memory_order_acquire) == 1, 1)) {
      // A counter read on another core may lag a little behind the start: that is no time.
      const uint64_t now = __builtin_ia32_rdtsc();
      return now > startCount_ ? double(now - startCount_) * gZQHighResSeconds : 0.0;
    }
#endif
    return ElapsedRawOther();
  }
  // Seconds since start, and starts again at that moment (one read of the counter).
  double Restart();
  // Microseconds / nanoseconds since start, kept to 32 bits (they wrap after about 71.6 minutes
  // and 4.29 seconds).
  uint32_t ElapsedMicros() const;
  uint32_t ElapsedNS() const;
  // Milliseconds (rounded from microseconds) / ticks since start.
  uint32_t ElapsedMS() const;
  uint32_t Elapsed() const;
  // True when the performance counter is in use.
  static bool IsHighRes();

 private:
  void StartOther();
  double ElapsedRawOther() const;
  // Milliseconds since start of the fallback.
  uint32_t FallbackMS() const;

  uint64_t startCount_ = 0;
  uint32_t fallbackStart_ = 0;  // exact millisecond count at the start, without a counter
};
