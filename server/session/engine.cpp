/*
 * Holds the engine's shared flags, counters and stack sizes at their values before start-up, and
 * wakes the system tasks on request. The task IDs start at 0, and WakeSystemTasks passes over
 * those still 0, so it does not depend on which tasks have started.
 */
#include "server/session/engine.h"

#include "messaging/delivery/systask.h"
#include "task/zqtask.h"

// The run-wide state of engine.h, kept here below every area that reads it; start-up sets it.
int ServerActive = 1;
int ServerReady = 0;
int ServerRestart = 0;
std::atomic<int> gShutdownComplete{0};
int gPoliteQuit = 0;
int16_t MaxSessTask = 250;
int32_t NPorts = 0;
int32_t ActiveSessions = 0;
int32_t SessionsToHold = 0;
int32_t nServerTasks = 0;
// 61440 bytes is 60 KB for each of these stacks.
int32_t SysUIStack = 61440, SysMonStack = 61440, SysWorkStack = 61440, SysJobsStack = 61440,
        SysStatsStack = 61440, AgentStack = 61440;
uint32_t TotalServerStack = 0;
uint32_t gSysStackLimit = 0;
uint32_t GatewayMemLimit = 0;
uint64_t RoughFreeMem = 0;
uint8_t AdminUserID[16] = {0};
tSysProfMemDebugVars SPMemDebugVars = {};
uint32_t SysMonTaskID = 0;
uint32_t SysJobsTaskID = 0;
uint32_t SysUITaskID = 0;
uint32_t SysStatsTaskID = 0;
int16_t ServerVol = 0;

namespace {

void WakeTask(uint32_t taskID) {
  if (taskID != 0) ZQTaskWake(taskID, kSessionWake);
}

}  // namespace

void WakeSystemTasks() {
  WakeTask(SysMonTaskID);
  WakeTask(SysWorkTaskID);
  WakeTask(SysJobsTaskID);
  WakeTask(SysUITaskID);
  WakeTask(SysStatsTaskID);
}
