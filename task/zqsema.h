// Counted semaphores of the task kernel.
//
// A semaphore holds a count of units; a task that asks for more units than are available waits
// (state SemaWait) until a release grants them or the semaphore is destroyed. Releases serve the
// waiters in the order they started waiting, skipping one that wants more than is left. Outside
// tasking (critical region, before tasking starts, while a task is being ended) a take never
// waits: it takes the units anyway and says so on the console.
//
// A semaphore is valid from ZQTaskCreateSemaphore to ZQTaskDestroySemaphore. An invalid one
// (null, destroyed, or a pointer that never was a semaphore) answers 0 and is never read.
// Main thread only.
#pragma once

#include <cstdint>

struct ZQSemaphore;

// A semaphore with count units; null when memory is short.
[[nodiscard]] ZQSemaphore* ZQTaskCreateSemaphore(int32_t count);
// Takes units: 1 when taken (after waiting if need be), 0 for an invalid semaphore or one
// destroyed while the task waited.
int ZQTaskGetSemaphore(ZQSemaphore* semaphore, int32_t units);
// Gives units back and serves waiters; 1, or 0 for an invalid semaphore.
int ZQTaskRelSemaphore(ZQSemaphore* semaphore, int32_t units);
// When fewer than units are available, takes them (waiting like ZQTaskGetSemaphore) and gives
// them back at once; otherwise nothing. 1, or 0 for an invalid semaphore.
int ZQTaskPulseSemaphore(ZQSemaphore* semaphore, int32_t units);
// Wakes every waiter (their takes answer 0), frees the semaphore and clears *semaphore. 1, or 0
// when semaphore is null or *semaphore is invalid.
int ZQTaskDestroySemaphore(ZQSemaphore** semaphore);
// Debug checks (off at start): report a release above the initial count, a release by a task
// that is not the last taker, and let an owner take its own semaphore without waiting.
void ZQTaskDebugSemaphores(bool on);
