// What a watchdog thread and the fault handler need of the kernel: where the task thread waits,
// the progress counter behind the sanity stamps, and the way out of a task that faulted.
#pragma once

#include <atomic>
#include <cstdint>

// 1 while the task thread waits in the kernel (its sleep at the end of a loop, its idle wait).
extern std::atomic<int> gZQTaskWaiting;

// The code address of the kernel's idle wait (the end of its loop is gZQTaskIgnoreProc).
extern const uintptr_t gZQTaskIdleWaitProc;
// The progress counter behind the sanity stamps: it moves whenever a task stamps itself. May be
// read from any thread.
uint32_t ZQTaskProgress();

// From the fault handler of a task that faulted (on the main thread): leaves that task for good
// and resumes the main thread where it last handed the processor to the tasks; the task never
// runs again and its stack is not unwound. Answers false, doing nothing, when no task's code runs
// on the calling thread.
bool ZQTaskLeaveFaultedTask();
