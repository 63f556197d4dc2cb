// The snapshot hold and the service requests: a hold parks every working task at a safe point
// while SysUI flushes the open files and writes the critical files, so that the post-office
// files can be copied with the server up; it ends when released, at its auto-release time or by
// a shutdown. The service request word carries pause, continue, resync and the two shutdowns
// from another thread to SysUI.
//
// Threads: the task thread. QVSServiceRequest is atomic, as a service control handler on another
// thread may write it; on this platform the requests come from tasks (PostServiceRequest).
#pragma once

#include <atomic>
#include <cstdint>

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

// The service request: 1 pause, 2 continue, 3 resync, 4 polite shutdown, 5 fast shutdown; SysUI
// stores 6 when served, 7 when not.
enum tServiceRequest : int {
  kServiceNone = 0,
  kServicePause = 1,
  kServiceContinue = 2,
  kServiceResync = 3,
  kServicePolite = 4,
  kServiceFast = 5,
  kServiceDone = 6,
  kServiceFailed = 7,
};
extern std::atomic<int> QVSServiceRequest;
// Sets the request word and wakes SysUI (task thread).
void PostServiceRequest(int request);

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
// Serves a pending service request (SysUI).
void CheckServiceRequests();
int QVSServicePause();
int QVSServiceContinue();
int QVSServiceResync();
int QVSServicePolite();
int QVSServiceFast();

// Wakes the system tasks a hold or a service request must reach at once (asleep until their next
// due time otherwise); set by the engine.
extern void (*gHoldWakeProc)();
// What SysUI's flush step calls (the open files' flush, the critical files); replaceable for
// tests.
extern void (*gHoldFlushProc)();
