// The dropout monitor: a thread of its own that watches the task thread and reports when a task
// has been stuck in one place for longer than [Debug] "DropOut" milliseconds. Every
// "DropOutCheck" milliseconds, when no task stamped its progress meanwhile, it stops the task
// thread, records the running task's call chain and compares it with the previous sample; the
// same chain for the threshold's time is a dropout, reported on the debugger output (standard
// error) with the names of the frames, then 30 seconds of quiet.
//
// Threads: the monitor thread; it touches only its own data, the settings it is given and the
// kernel's context capture (which pauses the task thread while it reads it).
#pragma once

#include <cstdint>

#include "task/crash/zqexcept.h"

// 0 (not stuck) or 1 (the same place): samples of different tasks are never the same; a sample
// taken while the thread waited in the kernel, or a chain that passes through the kernel's wait,
// is only waiting. The chains are aligned at their outermost
// frames and compared frame by frame but for the innermost; the deeper chain's extra frames count
// as differences. More than maxDiffs differences (0: no limit) or fewer than minMatches matches
// (0: no minimum) is not stuck.
int CompareContexts(const tZQTaskContext* a, const tZQTaskContext* b, int maxDiffs,
                    int minMatches);
// Whether a code address lies in the kernel's wait (its end of loop or its idle wait).
bool IsKernelWait(uintptr_t pc);

// Starts the monitor thread once ([Debug] "MaxDiffs" default 1, "MinMatches" default 0, read
// here). False when the thread could not be made.
bool MonitorDropouts();
// True on the monitor thread.
int IsCurrentThreadMonitor();

// Seams for the tests: the monitor's sleep (milliseconds), where its report lines go (null: the
// debugger output), and whether the monitor thread runs.
extern void (*gDropoutSleep)(uint32_t ms);
extern void (*gDropoutOutput)(const char* text);
bool DropoutMonitorRunning();
