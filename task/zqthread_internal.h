// What the kernel's files share of the thread layer and the task-specific data.
#pragma once

#include <cstdint>

struct tZQTASKCB;

extern int gUseThreads;    // threads are supported (ZQThreadInit)
extern int gDebugThreads;  // [Debug] "Threads"

// Frees the buffers ZQTSDGetBuffer made for a task that is going away.
void ZQTSDReleaseTask(tZQTASKCB* t);

// Back to the state at program start (ZQTaskResetForTests).
void ZQThreadResetForTests();
void ZQTSDResetForTests();
