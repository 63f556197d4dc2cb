// The server's priority as the console sets it: 0 high (dedicated), 1 medium (shared), 2 low
// (background). Low runs the process in the idle class (SCHED_IDLE), medium at nice 0, high at a
// negative nice, which needs the privilege to raise a priority; without it the priority stays and
// "Could not change process priority." is printed.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

// Process classes.
constexpr int kClassIdle = 0;
constexpr int kClassNormal = 1;
constexpr int kClassHigh = 2;
// The nice value of the high class.
constexpr int kHighClassNice = -10;

// Puts every thread of the process into the class: true when all of them took it. Replaceable
// (tests).
extern bool (*gSetProcessClass)(int processClass);
bool SetProcessClass(int processClass);

// The console's priority: the console waits for its window's messages only at 2; the first call
// takes the class from [QVSetup] NTPriority (0 idle, 1 normal, 2 high) when that is set, every
// other call (and the first without it) the idle class for 2 and the normal class otherwise; at 2
// the transports generate events. The priority is kept in the system profile (not written here)
// and its check marks set.
void SetServerPriorityClass(int16_t priority);
// Forgets the first call (tests).
void ResetServerPriorityForTests();
