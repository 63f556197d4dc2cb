// What a watchdog thread needs of the kernel: where the task thread waits,
// and the progress counter behind the sanity stamps.
#pragma once

#include <cstdint>

// The code address of the kernel's idle wait (the end of its loop is gZQTaskIgnoreProc).
extern const uintptr_t gZQTaskIdleWaitProc;
// The progress counter behind the sanity stamps: it moves whenever a task stamps itself. May be
// read from any thread.
uint32_t ZQTaskProgress();

