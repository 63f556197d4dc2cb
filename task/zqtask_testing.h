// For tests only: a clock that the test drives, and the kernel's state back as at program start.
#pragma once

#include <cstdint>

// The raw millisecond clock: null restores the system's monotonic clock. Answers the previous
// source (null for the system clock).
using tZQRawClock = uint32_t (*)();
tZQRawClock ZQTaskSetRawClock(tZQRawClock clock);
// The performance counter and its frequency: null restores the monotonic clock in nanoseconds;
// frequency 0 means no counter (high-resolution timers fall back to milliseconds).
using tZQPerfCounter = uint64_t (*)();
void ZQTaskSetPerfCounter(tZQPerfCounter counter, uint64_t frequency);
// The date-time source of ZQTaskRoughDateTime (seconds since 1904); null restores the system's.
using tZQDateTimeSource = uint32_t (*)();
void ZQTaskSetDateTimeSource(tZQDateTimeSource source);

// Called at each completion check of a blocking call's request, before the request's flags are
// read (null: nothing is called). A test completes a request on its worker between two checks.
struct tZQIORequest;
using tZQIOCheckHook = void (*)(tZQIORequest* request);
void ZQTaskSetIOCheckHook(tZQIOCheckHook hook);
// Called by the idle step instead of blocking, with the milliseconds it would block at most
// (-1: until woken, 0: not at all); null restores the blocking wait.
using tZQIdleWaitHook = void (*)(int32_t timeoutMs);
void ZQTaskSetIdleWaitHook(tZQIdleWaitHook hook);
// How many blocking waits began with a spin (a look at their descriptors again and again without
// blocking), and how many of those the spin ended without a block.
struct tZQIdleSpinCounts {
  uint64_t spins;
  uint64_t caught;
};
tZQIdleSpinCounts ZQTaskIdleSpinCounts();
// ZQTaskSetIdleSpinLimit (zqtask_internal.h) sets the longest spin.
// Called instead of the zero sleep that only lets other threads run (at a loop end, or an idle
// step with work ready); null restores sched_yield.
using tZQThreadYieldHook = void (*)();
void ZQTaskSetThreadYieldHook(tZQThreadYieldHook hook);

// Puts every kernel global, the clock state, the counters of reported requests, the read-once
// INI values and the back end back to their state at program start. Not while a kernel runs.
void ZQTaskResetForTests();

// Every thread priority change fails with the given errno value (0: as the system answers).
void ZQThreadFailPriorities(int error);
// The processor count ZQSystem answers.
void ZQSystemSetCPUCount(uint32_t count);
