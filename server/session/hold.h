// The snapshot hold: a hold parks every working task (the system tasks and the sessions in a
// call) at a safe point while SysUI flushes the open files and writes the critical files, so
// that the post-office files can be copied with the server up; it ends when released, at its
// auto-release time or by a shutdown. Also the clocks of the system tasks' timed work.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

// The clocks the system tasks' timed work reads: seconds since 1904 in local time, and ticks
// (1/60 s). Replaceable, so that tests move time on without waiting for it.
struct tSysClock {
  uint32_t (*now)();
  uint32_t (*ticks)();
};
extern tSysClock gSysClock;

// Hold states.
constexpr int32_t kHoldNone = 0;
constexpr int32_t kHoldRequested = 1;
constexpr int32_t kHoldAllHeld = 2;
constexpr int32_t kHoldFlushing = 3;
constexpr int32_t kHoldFlushed = 4;
constexpr int32_t kHoldHeld = 5;

struct tZQHotBackup {
  int32_t state;
  int32_t autoRelease;   // ticks after which the hold ends by itself
  uint32_t timerStart;   // tick count when the hold was requested
  int32_t held;          // tasks that have parked
  int32_t excluded[2];   // server tasks that never park (SysUI and SysStats)
};
extern tZQHotBackup HotBackup;

void InitHotBackup();
// Starts a hold of ticks (60-216000, else 3600): 1, or 0 when one is under way.
int HoldServerTasks(int32_t ticks);
// Ends a hold: 1, or 0 when none was under way.
int ReleaseHeldTasks();
// 0 no hold, 1 under way, 2 all held and flushed.
int HoldServerStatus();
// Advances the hold (the parking tasks and SysUI call it).
void UpdateServerHoldState();
// Parks the calling task while a hold lasts (label names it on the console's trace).
void HoldTaskForBackup(const char* label);
// SysUI's hold step: advances the hold and, once every task is held, flushes and writes.
void SysUIHoldStep();
// Wakes the system tasks a hold or a service request must reach at once (asleep until their next
// due time otherwise); set by the engine.
extern void (*gHoldWakeProc)();
// What SysUI's flush step calls: the open files' flush, and the critical files once the engine
// installs its writer; replaceable for tests.
extern void (*gHoldFlushProc)();
