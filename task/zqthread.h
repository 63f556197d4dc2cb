// Operating-system threads of the program, the main thread, and task-specific data.
//
// Threads: a thin layer over the platform's threads with four portable priority classes,
// a wait for a thread's end, and suspension (so a watchdog can read the main thread's registers).
// A handle from ZQThreadCreate belongs to its creator, who gives it back with ZQThreadClose; the
// thread itself may run on after that.
//
// The main thread is the one that runs the tasks; the kernel records it when it starts and at
// every task creation.
//
// Task-specific data: 32 keys; under each key every task has its own value, kept in the task's
// control block while the task runs on the main thread, and in thread-local storage of the
// calling thread everywhere else (other threads, or the main thread outside tasks). The buffer
// form allocates a zeroed block on first use and answers the same block afterwards; a task's
// buffers are freed when the task ends, a thread's when the thread ends.
// Thread-local data itself is in base/mem/zqtls.h.
//
// Threads: the thread functions and ZQIsMainThread may be called from any thread; the task-
// specific functions too, but the key tables are set up by the first caller without a lock, so
// the first call belongs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/thread.h"

// A thread handle; null means none.
using tZQThreadHandle = tPlatformThread*;
// The portable priority classes (any other value counts as normal).
using tZQThreadPriority = int32_t;
constexpr tZQThreadPriority kZQThreadPriorityLow = 0;           // below normal
constexpr tZQThreadPriority kZQThreadPriorityNormal = 1;
constexpr tZQThreadPriority kZQThreadPriorityHigh = 2;          // highest
constexpr tZQThreadPriority kZQThreadPriorityTimeCritical = 3;  // time critical
// A thread's start routine; its answer becomes the thread's exit code.
using tZQThreadProc = int (*)(void* argument);

// The handle that means "the calling thread" wherever a handle is taken (never released).
tZQThreadHandle ZQThreadSelf();
// Exit code answered by ZQThreadEndWait's platform for "still running".
constexpr uint32_t kZQThreadStillActive = 259;

// First call only (answers 1, later calls 0): reads [Debug] "Threads" and, with a non-zero use
// flag, takes gUseThreads from the system's support of threads (ZQSystem feature 0x10).
int ZQThreadInit(int use);
// ZQThreadInit(1), then whether threads are supported.
int ZQThreadSupported();
// The platform priority of a class: 0 -> -1 (below normal), 1 -> 0 (normal), 2 -> 2 (highest),
// 3 -> 15 (time critical), any other class -> 0.
int32_t ZQToNativeThreadPriority(tZQThreadPriority priorityClass);
// Starts proc(argument) on a new thread with a stack of at least stackSize bytes (sizes are
// stated in 32-bit terms and taken as minimums) and the class's priority; `unused` is ignored.
// Answers the handle, or null when the thread cannot be made: "Windows error 0x%08lX creating new
// thread.\n" is reported with the error (the first time only), and "Error: Could not set thread
// priority.\n" (the first time only) follows, as it does when the priority is refused.
[[nodiscard]] tZQThreadHandle ZQThreadCreate(tZQThreadProc proc, void* argument,
                                             uint32_t stackSize, uint32_t unused,
                                             tZQThreadPriority priorityClass);
// Gives the creator's handle back (the thread runs on). Null and ZQThreadSelf() are ignored.
void ZQThreadClose(tZQThreadHandle thread);
// Sets the thread's priority class; answers true on success. A refusal is reported as "Error:
// Could not set thread priority.\n" the first time only.
bool ZQThreadSetPriority(tZQThreadHandle thread, tZQThreadPriority priorityClass);
// Waits for the thread's end and answers its exit code (also stored in *exitCode, which is set to
// 0 first; may be null). A thread whose end cannot be observed (ZQThreadSelf(), null, a handle
// not made by ZQThreadCreate) answers the platform's error number (EINVAL) at once. The wait
// looks every 500 ms and is cut short when the thread ends.
uint32_t ZQThreadEndWait(tZQThreadHandle thread, uint32_t* exitCode);
// The calling thread's id (the kernel's thread id).
uint32_t ZQThreadGetCurrentID();
// Lets other threads run.
void ZQThreadYield();
// Stops / restarts a thread (suspensions nest). False for null, the calling thread itself, a
// thread that has ended, or one that cannot be stopped within a second; resume answers false
// when the thread is not suspended.
bool ZQThreadSuspend(tZQThreadHandle thread);
bool ZQThreadResume(tZQThreadHandle thread);
// The instruction, frame and stack pointers a suspended thread was stopped at; false when it is
// not suspended.
bool ZQThreadGetRegisters(tZQThreadHandle thread, tPlatformRegisters* registers);
// Does nothing.
void ZQThreadNoSignals();

// True when no main thread is recorded yet or the calling thread is the main thread.
bool ZQIsMainThread();
// When the calling thread is not the recorded main thread: records it (its id and a handle of its
// own; the handle is null when it cannot be made).
void ZQSetMainThread();
// Records the calling thread as the main thread unconditionally; answers 0.
int _ZQTaskNativeInit();
// The recorded main thread's handle (null when none) and id (0 when none).
tZQThreadHandle ZQGetMainThread();
uint32_t ZQGetMainThreadID();

// ---- Task-specific data ----

constexpr uint32_t kZQTSDKeys = 32;
constexpr uint32_t kZQTSDNoKey = 0xFFFFFFFFu;

// The lowest free key 0..31, or kZQTSDNoKey when all 32 are taken.
[[nodiscard]] uint32_t ZQTSDAllocKey();
// Frees the key held in *key when it is below 32, and sets *key to kZQTSDNoKey.
void ZQTSDFreeKey(uint32_t* key);
// The current task's value under the key (see the top of this file); keys above 31 are ignored:
// set does nothing and get answers null. Values set here belong to the caller.
void ZQTSDSet(uint32_t key, void* value);
void* ZQTSDGet(uint32_t key);
// The current task's buffer under *key: allocates a key into *key on first use (none left: null),
// then answers the value present under it, or a new zeroed block of size bytes stored there (null
// when out of memory). The block is freed with its task (or thread); the caller never frees it.
void* ZQTSDGetBuffer(uint32_t* key, size_t size);
