// Operating-system threads: creation, priorities, the wait for a thread's end, and suspension of
// a running thread so that another thread can read its registers.
//
// A thread is named by a handle (a tPlatformThread record). The creator owns one reference to it
// and gives it back with PlatformThreadRelease; the thread holds another until it ends, so a
// handle may be released while its thread still runs, and a handle stays valid after its thread
// ended (its exit code is kept). A handle can also be made for a thread that this layer did not
// start (PlatformThreadAdoptCurrent: the main thread); such a handle has no exit code.
//
// Priorities are nice values of the thread (setpriority on its kernel thread id), stated as an
// offset from the process's own nice value at the first use, so "normal" never needs a privilege.
// Raising a thread above the process (a negative offset) needs CAP_SYS_NICE or room under
// RLIMIT_NICE; without it the call fails with EPERM or EACCES.
//
// Suspension uses a real-time signal (SIGRTMIN + 4): its handler, running on the
// target thread, records the thread's instruction, frame and stack pointers and then waits, in an
// async-signal-safe futex wait, until it is resumed. The target cannot be suspended while it
// blocks that signal, and a thread cannot suspend itself.
//
// Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct tPlatformThread;

// A thread's start routine: its answer becomes the thread's exit code.
using tPlatformThreadProc = int (*)(void* argument);

// The registers a suspended thread was stopped at.
struct tPlatformRegisters {
  uintptr_t pc;  // instruction pointer
  uintptr_t fp;  // frame pointer
  uintptr_t sp;  // stack pointer
};

// The smallest stack a thread gets: callbacks on worker threads (name lookups among them) need
// far more than the 32-bit sizes callers state.
constexpr size_t kPlatformMinThreadStack = 262144;

// Every thread this layer starts runs with an alternate signal stack of this size, so that a
// fault handler runs (and a crash report is written) even when the thread's own stack has run
// out. The main thread gets its own from the fault handlers' installation.
constexpr size_t kPlatformAltSignalStack = 512 * 1024;

// Gives the calling thread an alternate signal stack of kPlatformAltSignalStack bytes (with a
// guard page below it). Answers the mapping, to be given to PlatformFreeAltSignalStack before the
// thread ends; null when it could not be made (the thread then runs without one).
void* PlatformMakeAltSignalStack();
// Switches the calling thread's alternate signal stack off and unmaps it. Null is ignored.
void PlatformFreeAltSignalStack(void* stack);

// Starts proc(argument) on a new thread with a stack of at least stackBytes (never below
// kPlatformMinThreadStack) and its own alternate signal stack, and answers its handle once the
// thread has begun (its id is known).
// Null on failure, with *error (may be null) set to the errno value.
[[nodiscard]] tPlatformThread* PlatformThreadCreate(tPlatformThreadProc proc, void* argument,
                                                    size_t stackBytes, int* error);
// A handle of the calling thread, for a thread this layer did not start. Null when out of memory.
[[nodiscard]] tPlatformThread* PlatformThreadAdoptCurrent();
// Gives the creator's reference back. A thread that still runs goes on and frees its record when
// it ends. Null is ignored.
void PlatformThreadRelease(tPlatformThread* thread);

// The kernel thread id of the handle's thread / of the calling thread.
int32_t PlatformThreadId(const tPlatformThread* thread);
int32_t PlatformCurrentThreadId();
// True when the handle names the calling thread.
bool PlatformThreadIsCurrent(const tPlatformThread* thread);

// Waits up to timeoutMs for the thread's end. Answers 0 with *exitCode set once it has ended (at
// once for a thread that ended earlier: the code is kept), ETIMEDOUT while it still runs, and
// EINVAL for an adopted handle (its end cannot be observed).
int PlatformThreadWaitEnd(tPlatformThread* thread, uint32_t timeoutMs, int* exitCode);

// Sets the nice value of the thread (null: the calling thread) to the process's nice value plus
// niceOffset, kept within -20..19. Answers 0 or the errno value (EPERM or EACCES when raising is
// not allowed, ESRCH when the thread has ended).
int PlatformThreadSetNice(tPlatformThread* thread, int niceOffset);

// Stops the thread where it runs and answers true once it is stopped; suspensions nest, so every
// successful suspend needs one resume. False for the calling thread itself, a thread that has
// ended, or one that did not stop within timeoutMs (it then goes on unharmed).
bool PlatformThreadSuspend(tPlatformThread* thread, uint32_t timeoutMs);
// Undoes one suspension; the thread runs again after the last one. False when it is not suspended.
bool PlatformThreadResume(tPlatformThread* thread);
// The registers of a suspended thread; false when it is not suspended.
bool PlatformThreadGetRegisters(const tPlatformThread* thread, tPlatformRegisters* registers);

// Gives the rest of the calling thread's time slice to other threads.
void PlatformThreadYield();
