#include "server/system/systasks.h"

#include <algorithm>
#include <cstring>

#include "base/shell/zqshell.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/calendar/reminders.h"
#include "messaging/delivery/systask.h"
#include "postoffice/report/report.h"
#include "postoffice/stats/statsfiles.h"
#include "server/session/engine.h"
#include "store/admincfg/admincfg.h"
#include "server/session/hold.h"
#include "server/system/maintenance.h"
#include "server/system/service.h"
#include "server/system/status.h"
#include "server/system/uipump.h"
#include "server/base/serverseams.h"
#include "task/zqstats.h"
#include "task/zqtask.h"

int gStatsYield = 12;

namespace {

constexpr uint32_t kReadyYield = 20;
constexpr uint32_t kTicksPerSecond = 60;
constexpr uint32_t kTitleTicks = 180;
constexpr uint32_t kParkedPace = 6;
// The longest timed wait of an idle system task: a minute.
constexpr uint32_t kLongestSleep = 3600;
// Statistics work posted (lines, requests): SysStats sleeps only when none came during its pass.
uint32_t gStatsPosted = 0;

void WaitUntilReady() {
  while (!ServerReady && ServerActive) ZQTaskYield(kReadyYield, 0);
}

void Wake(uint32_t taskID) {
  if (taskID != 0) ZQTaskWake(taskID, kSessionWake);
}

// A system task leaves: the others look at once whether they are the last.
void LeaveServerTask() {
  --nServerTasks;
  WakeSystemTasks();
}

void SysWorkEnter() {
  ++nServerTasks;
  WaitUntilReady();
}

void SysWorkPass() {
  ZQTaskSanityUpdate(0);
  if (HotBackup.state != kHoldNone) HoldTaskForBackup(" SysWork");
  CheckAudit();
}

uint32_t SysWorkIdleTicks(uint32_t proposed) {
  if (HotBackup.state != kHoldNone) return 1;
  return std::min(proposed, TicksToNextAudit());
}

}  // namespace

uint32_t SysJobsSleepTicks(uint32_t now, bool window) {
  uint32_t ticks = NextVolCheck > now ? (NextVolCheck - now) * kTicksPerSecond : 1;
  if (window) ticks = std::min(ticks, kTitleTicks);
  return std::max<uint32_t>(ticks, 1);
}

int SysJobs(uint32_t taskID) {
  ZQTaskSetUserText("SysJobs", taskID);
  ++nServerTasks;
  WaitUntilReady();
  if (AlarmRebuildPending) {
    // After an unclean stop (or a lost queue file) the reminders come from the calendars again.
    AlarmRebuildPending = false;
    RebuildAlarmQueue(ServerVol, ServerDir.root,
                      [] { return !ServerActive || ActiveSessions <= 0; });
  }
  // A reminder put ahead of the one waited for (a snooze, a new event) wakes the wait.
  gAlarmQueueHeadChanged = [] {
    if (SysJobsTaskID != 0) ZQTaskWake(SysJobsTaskID, 1);
  };
  while (ServerActive) {
    ZQTaskSanityUpdate(0);
    if (HotBackup.state != kHoldNone) HoldTaskForBackup(" SysJobs");
    BackgroundProcessing();
    if (AlarmQueueOK == 1) CheckAlarmQueue();
    OncePerLoop();
    if (ActiveSessions <= 0) break;
    // Awake again when the next reminder is due.
    ZQTaskYield(AlarmQueueTicks(SysJobsSleepTicks(gSysClock.now(), ghMainWindow != nullptr)), 0);
  }
  gAlarmQueueHeadChanged = nullptr;
  SysJobsTaskID = 0;
  LeaveServerTask();
  return 0;
}

int (*gPollPersistentTransProc)() = nullptr;

int SysUI(uint32_t taskID) {
  ZQTaskSetUserText("SysUI", taskID);
  ++nServerTasks;
  WaitUntilReady();
  while (ServerActive || nServerTasks > 1) {
    ZQTaskSanityUpdate(0);
    SysUIHoldStep();
    CheckServiceRequests();
    if (ActiveSessions <= 0 && nServerTasks <= 1) break;
    if (HotBackup.state != kHoldNone) {
      // The hold advances as the tasks park and runs out at its auto-release.
      ZQTaskYield(kParkedPace, 0);
    } else if (gPollPersistentTransProc != nullptr && gPollPersistentTransProc() != 0) {
      ZQTaskYield(1, 0);  // the extensions' persistent transactions are polled every tick
    } else {
      QVSEvents();
    }
  }
  SysUITaskID = 0;
  LeaveServerTask();
  return 0;
}

int SysStats(uint32_t taskID) {
  ZQTaskSetUserText("SysStats", taskID);
  ++nServerTasks;
  WaitUntilReady();
  const uint32_t yield = ZQGetPrivateProfileInt("QVSetup", "StatsYield", gStatsYield);
  while (ServerActive || nServerTasks > 1) {
    ZQTaskSanityUpdate(0);
    const uint32_t posted = gStatsPosted;
    const int active = SysStatsHelper();
    if (ActiveSessions <= 0) break;
    if (active != 0 || posted != gStatsPosted) {
      ZQTaskYield(std::max<uint32_t>(yield, 1), 0);
    } else {
      // Until a line or a request is queued, or the midnight roll-over.
      const uint32_t seconds = StatsSecondsToMidnight(StatsNow());
      ZQTaskYield(std::clamp<uint32_t>(seconds * kTicksPerSecond, 1, kLongestSleep), 0);
    }
  }
  SysStatsTaskID = 0;
  LeaveServerTask();
  return 0;
}

int CreateSystemTasks() {
  SysUITaskID = ZQTaskCreate(uint32_t(SysUIStack), SysUI, nullptr, 0);
  SysStatsTaskID = ZQTaskCreate(uint32_t(SysStatsStack), SysStats, nullptr, 0);
  SysJobsTaskID = ZQTaskCreate(uint32_t(SysJobsStack), SysJobs, nullptr, 0);
  return SysUITaskID == 0 || SysStatsTaskID == 0 || SysJobsTaskID == 0 ? 1002 : 0;
}

void InstallSysWorkSteps() {
  tSysWorkSteps steps;
  steps.enter = SysWorkEnter;
  steps.pass = SysWorkPass;
  steps.idleTicks = SysWorkIdleTicks;
  steps.leave = LeaveServerTask;
  SetSysWorkSteps(steps);
  gSysWorkAuditProc = [] { Wake(SysWorkTaskID); };
  gHoldWakeProc = WakeSystemTasks;
  gStatsWorkProc = [] {
    ++gStatsPosted;
    Wake(SysStatsTaskID);
  };
}
