// What the kernel's files share of the thread layer and the task-specific data.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

struct tZQTASKCB;

// The platform id of the thread that runs the kernel; 0 until one is recorded.
extern std::atomic<uint32_t> gMainThreadId;

// ZQIsMainThread, inline for the code every transfer runs (zqworker_inline.h).
inline bool ZQIsMainThreadHere() {
  const uint32_t id = gMainThreadId.load(std::memory_order_acquire);
  return id == 0 || id == uint32_t(PlatformCurrentThreadId());
}

extern int gUseThreads;    // threads are supported (ZQThreadInit)
extern int gDebugThreads;  // [Debug] "Threads"

// Frees the buffers ZQTSDGetBuffer made for a task that is going away.
void ZQTSDReleaseTask(tZQTASKCB* t);

// Back to the state at program start (ZQTaskResetForTests).
void ZQThreadResetForTests();
void ZQTSDResetForTests();
