/*
 * Runs a hold as a state machine in the shared HotBackup record, moved on by whichever task calls
 * in. HoldServerTasks makes the request; each task entering HoldTaskForBackup counts itself and
 * waits for the state to return to none. Once enough have parked, SysUIHoldStep runs the flush,
 * and the next update reports success. A release or an expired timer resets the record, which
 * frees the parked tasks.
 */
#include "server/session/hold.h"

#include "postoffice/report/report.h"
#include "server/session/engine.h"
#include "task/zqstats.h"
#include "task/zqtask.h"
#include "task/zqticks.h"
#include "zqfile/fid/mirrorfile.h"

tSysClock gSysClock = {[] { return ZQTaskRoughDateTime(nullptr); },
                       [] { return ZQTaskRoughTickCount(0); }};
tZQHotBackup HotBackup = {kHoldNone, 3600, 0, 0, {2, 0}};
void (*gHoldWakeProc)() = nullptr;
void (*gHoldFlushProc)() = FlushAllDirtyFiles;

namespace {

constexpr int32_t kDefaultHold = 3600;
constexpr int32_t kMinHold = 60;
constexpr int32_t kMaxHold = 216000;
constexpr uint32_t kParkedYield = 6;
constexpr int32_t kTicksPerSecond = 60;

// Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFFF0 and now 0x10 give
// 32.
uint32_t Elapsed() { return gSysClock.ticks() - HotBackup.timerStart; }
bool TimerExpired() { return Elapsed() >= uint32_t(HotBackup.autoRelease); }

}  // namespace

void InitHotBackup() {
  HotBackup.state = kHoldNone;
  HotBackup.held = 0;
  HotBackup.autoRelease = kDefaultHold;
  HotBackup.excluded[0] = 2;
  HotBackup.excluded[1] = 0;
}

int HoldServerTasks(int32_t ticks) {
  if (HotBackup.state != kHoldNone) return 0;
  HotBackup.state = kHoldRequested;
  HotBackup.autoRelease = ticks >= kMinHold && ticks <= kMaxHold ? ticks : kDefaultHold;
  HotBackup.timerStart = gSysClock.ticks();
  HotBackup.held = 0;
  Report("Snapshot Hold Initiated");
  if (gHoldWakeProc != nullptr) gHoldWakeProc();
  return 1;
}

int ReleaseHeldTasks() {
  if (HotBackup.state == kHoldNone) {
    InitHotBackup();
    return 0;
  }
  // The message must be chosen before the reset, which overwrites the autoRelease that
  // TimerExpired compares with.
  Report(TimerExpired() ? "Snapshot Hold Expired" : "Snapshot Hold Terminated");
  InitHotBackup();
  if (gHoldWakeProc != nullptr) gHoldWakeProc();
  return 1;
}

int HoldServerStatus() {
  if (HotBackup.state == kHoldNone) return 0;
  return HotBackup.state == kHoldHeld ? 2 : 1;
}

void UpdateServerHoldState() {
  if (HotBackup.state == kHoldNone) return;
  // Worked out anew at each update, as sessions come and go: 10 server tasks, 4 active sessions, 2
  // to hold and 2 excluded need 6 parked.
  const int32_t expected = nServerTasks - ActiveSessions + SessionsToHold -
                           HotBackup.excluded[0] - HotBackup.excluded[1];
  if (HotBackup.state == kHoldRequested && HotBackup.held >= expected) {
    HotBackup.state = kHoldAllHeld;
  } else if (HotBackup.state == kHoldFlushed) {
    // Signed, so an overdue hold gives a negative value and reports 0; 3600 ticks with 600 elapsed
    // report 50 seconds.
    const int32_t left = HotBackup.autoRelease - int32_t(Elapsed());
    Report("Snapshot Hold Succeeded [%d seconds to auto-release]",
           left > 0 ? left / kTicksPerSecond : 0);
    HotBackup.state = kHoldHeld;
  }
  if (TimerExpired()) (void)ReleaseHeldTasks();
}

void HoldTaskForBackup(const char* label) {
  (void)label;
  if (HotBackup.state == kHoldNone) return;
  ++HotBackup.held;
  UpdateServerHoldState();
  while (HotBackup.state != kHoldNone) {
    ZQTaskSanityUpdate(0);
    ZQTaskYield(kParkedYield, 0);
  }
}

void SysUIHoldStep() {
  if (HotBackup.state == kHoldNone) return;
  UpdateServerHoldState();
  if (HotBackup.state == kHoldAllHeld) {
    HotBackup.state = kHoldFlushing;
    gHoldFlushProc();
    HotBackup.state = kHoldFlushed;
  }
}

