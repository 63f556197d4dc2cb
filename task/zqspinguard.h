// Holds the idle wait's spin off while the processor is contended.
//
// The idle wait spins (looks at its descriptors again and again, yielding between looks) before
// it blocks, which saves a wake-up when the next step of a conversation comes within tens of
// microseconds. On a machine whose processors are all busy the spin costs far more than it saves:
// each yield hands the processor to another runnable thread for the rest of that thread's slice
// (milliseconds), and the processor time a spin burns makes the scheduler place this thread behind
// the others when it wakes. So the guard looks, at most every kZQSpinGuardWindowNs, at how long
// the calling thread was runnable but not running since its last look; when that was more than a
// sixteenth of the time between the looks, the spin is held off (the idle wait blocks at once) for
// at least kZQSpinGuardHoldNs, and it comes back at the first look after that which finds the
// thread waited less than that share.
//
// Threads: the guard's state is the calling thread's own; the spin it holds off is the process's
// idle wait, so one thread (the kernel's, or a client's main thread) calls it.
#pragma once

#include <cstdint>

constexpr int64_t kZQSpinGuardWindowNs = 10000000;  // 10 ms between looks at least
constexpr int64_t kZQSpinGuardHoldNs = 250000000;   // 250 ms held off at least

// Looks at the thread's waits for a processor when a window has passed and holds the idle wait's
// spin off or lets it run again. Cheap between looks (a clock read); a look is one read of the
// thread's scheduler statistics. Without them (no such file) the spin is left as it is.
void ZQTaskGuardIdleSpin();

// Whether the guard holds the spin off now.
bool ZQTaskIdleSpinHeldOff();

// Tests: the readings the guard takes, the monotonic clock and the thread's total time runnable
// but not running, both in nanoseconds; false when there is none. Null restores the system's.
using tZQRunWaitSource = bool (*)(int64_t* nowNs, int64_t* waitedNs);
void ZQTaskSetRunWaitSource(tZQRunWaitSource source);

// The guard as at thread start (the spin not held off, no look yet); the source is kept.
void ZQTaskSpinGuardReset();
