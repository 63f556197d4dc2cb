// The kernel's switch counter and the millisecond count a switch takes from it.
//
// A task switch reads the counter once on each side: the reading before the jump ends the run of
// the task leaving and starts the switch, the one after it ends the switch and starts the next
// run. Where the processor's time-stamp counter is invariant it is read inline (a fraction of a
// clock call); otherwise the high-resolution timers' own counter is read (a test's counter, the
// monotonic clock, or the millisecond count when there is no counter).
//
// The millisecond count the switch needs (latency, rough count, end of switch) comes from the same
// reading: every exact read of the system clock on the main thread notes the counter value before
// which the clock cannot have reached its next millisecond, and until then a switch takes the
// count of that read without calling the clock. Everything here belongs to the main thread.
#pragma once

#include <cstdint>

#include "task/zqticks.h"

// True when the kernel's counter is the time-stamp counter read inline.
extern bool gZQCounterIsTsc;
// Seconds per count of the kernel's counter.
extern double gZQSecondsPerCount;

// The counter when it is not the time-stamp counter.
uint64_t ZQTaskCounterSlow();

inline uint64_t ZQTaskCounter() {
#if defined(__x86_64__)
  if (__builtin_expect(gZQCounterIsTsc, 1)) return __builtin_ia32_rdtsc();
#endif
  return ZQTaskCounterSlow();
}

// Chooses the counter (the time-stamp counter is calibrated once per process): at the start of a
// kernel run and whenever the high-resolution timers' counter is changed.
void ZQTaskCounterInit();
// Nanoseconds per count of the time-stamp counter; 0 when it is not usable.
double ZQTaskTscNsPerCount();

// The clock state the switch reads (zqticks.cpp).
extern uint64_t gZQMsCounterLimit;  // below this counter value the safe count is gZQLastSafeMs
extern uint32_t gZQLastSafeMs;      // the safe count of the last exact read on the main thread
extern uint32_t gRoughNativeTicks;  // the rough count
extern uint32_t gTrackLimit;        // the tracking limit, ms
extern uint32_t gZQTrackLimitKey;   // [QVSetup] "TrackLimit" as read once

// The exact safe count at a switch whose counter reading is counter: the count of the last exact
// read while the clock cannot have moved on since, else a read of the clock. Refreshes the rough
// count either way.
inline uint32_t ZQTaskSwitchTickCount(uint64_t counter) {
  if (counter < gZQMsCounterLimit) {
    gRoughNativeTicks = gZQLastSafeMs;
    return gZQLastSafeMs;
  }
  return ZQNativeTickCount();
}
