// Holds the idle wait's spin off while the processor is contended.
//
// The idle wait spins (looks at its descriptors again and again, yielding between looks) before
// it blocks, which saves a wake-up when the next step of a conversation comes within tens of
// microseconds. On a machine whose processors are all busy the spin costs far more than it saves:
// each yield hands the processor to another runnable thread for the rest of that thread's slice
// (milliseconds), and the processor time a spin burns makes the scheduler place this thread behind
// the others when it wakes. So the idle wait asks the guard, at most every kZQSpinGuardWindowNs,
// to look at how long the calling thread was runnable but not running since its last look, and in
// how many turns on a processor. The processor is contended when the thread waited more than a
// sixteenth of the time between the looks and its waits were long, kZQSpinGuardLongWaitNs a turn
// on average: then the spin is held off (the idle wait blocks at once) for at least
// kZQSpinGuardHoldNs, and it comes back at the first look after that which finds no contention.
//
// Short waits are not contention. A thread woken by its peer (the other end of the conversation,
// which the kernel often wakes on the waker's processor) waits there until the peer ends its step
// and blocks: tens of microseconds a turn, which can add up to far more than a sixteenth of the
// time while the two take turns on one processor. That wait is the step the thread would wait for
// anyway; held off, the two would go on waking each other there (each wake-up a switch on a
// processor that goes through the host on a virtual machine) while other processors idle. Let
// spin, a thread does not block and need not be woken, and the kernel soon moves one of two
// busy threads of one processor to an idle one. A spin on a contended processor yields to
// threads that hold it for whole slices, which shows at once as long waits.
//
// Threads: the guard's state is the calling thread's own; the spin it holds off is the process's
// idle wait, so one thread (the kernel's, or a client's main thread) calls it.
#pragma once

#include <cstdint>

constexpr int64_t kZQSpinGuardWindowNs = 10000000;  // 10 ms between looks at least
constexpr int64_t kZQSpinGuardHoldNs = 250000000;   // 250 ms held off at least
constexpr int64_t kZQSpinGuardLongWaitNs = 100000;  // a wait of 100 us a turn is long

// Looks at the thread's waits for a processor when a window has passed and holds the idle wait's
// spin off or lets it run again (the idle wait calls it before each wait that may spin). Cheap
// between looks (a clock read); a look is one read of the thread's scheduler statistics. Without
// them (no such file) the spin is left as it is.
void ZQTaskGuardIdleSpin();

// Whether the guard holds the spin off now.
bool ZQTaskIdleSpinHeldOff();

// Tests: the readings the guard takes, the monotonic clock and the thread's total time runnable
// but not running, both in nanoseconds, and its total count of turns on a processor; false when
// there is none. Null restores the system's.
using tZQRunWaitSource = bool (*)(int64_t* nowNs, int64_t* waitedNs, int64_t* turns);
void ZQTaskSetRunWaitSource(tZQRunWaitSource source);

// The guard as at thread start (the spin not held off, no look yet); the source is kept.
void ZQTaskSpinGuardReset();
