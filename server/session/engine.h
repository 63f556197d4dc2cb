// The server engine's run-wide state: the start-up and shutdown flags, the session counters, the
// task stacks and the per-session memory budgets.
//
// Threads: the task thread only (everything here runs in cooperative tasks of the one kernel),
// except the shutdown request word, which a signal handler sets.
#pragma once

#include <csignal>
#include <atomic>
#include <cstdint>

#include "base/mem/zqtypes.h"

// 1 while the server runs; 0 asks every task loop to end.
extern int ServerActive;
// 1 once SysMon's first pass is done; until then no task serves anything and shutdown saves
// nothing.
extern int ServerReady;
// Set by a restart request; the program then ends with kExitRestart for its supervisor.
extern int ServerRestart;
extern std::atomic<int> gShutdownComplete;
// A polite shutdown is under way.
extern int gPoliteQuit;

// Size limit of the session table.
extern int16_t MaxSessTask;
// Sessions to create (serial session files plus network sessions).
extern int32_t NPorts;
extern int32_t ActiveSessions;
extern int32_t SessionsToHold;
extern int32_t nServerTasks;

// Stack sizes in bytes of the five system tasks and of each session task.
extern int32_t SysUIStack, SysMonStack, SysWorkStack, SysJobsStack, SysStatsStack, AgentStack;
extern uint32_t TotalServerStack;
// The platform's stack limit; 0 = unknown (the check is skipped).
extern uint32_t gSysStackLimit;

// Memory budget of one gateway session (UserMemLimit is the post office's, seams/server).
extern uint32_t GatewayMemLimit;
extern uint64_t RoughFreeMem;

// Length-prefixed user ID of the built-in administrator.
extern uint8_t AdminUserID[16];

// The protocol word: which listeners open (bit 0x1000 TCP/IP, 0x4000 IPX, 0x200 AppleTalk).
constexpr uint16_t kProtoTCPIP = 0x1000;
constexpr uint16_t kProtoIPX = 0x4000;
constexpr uint16_t kProtoAppleTalk = 0x200;
extern uint16_t gProtocolWord;

// The tuning record of the [QVSetup] and [Debug] settings.
struct tSysProfMemDebugVars {
  int16_t Summary;
  int16_t MTADebug;
  int32_t DropOut;
  int32_t DropOutCheck;
  int32_t SubmitMTA;
  int32_t IdleFallback, IdleLatency, LongIdleFallback, LongIdleLatency;
  int16_t AgentYield;  // -1 adaptive
  int16_t HotSMTP;
  int16_t MTASuperHot;
  uint16_t GWAudit;
};
extern tSysProfMemDebugVars SPMemDebugVars;

// Event bit that wakes a session task (a listener hands it a link, a task message waits).
constexpr uint32_t kSessionWake = 0x10000;

// The server's volume (its folder IDs are ServerDir, store/admincfg/admincfg.h).
extern int16_t ServerVol;

// The task ids of the system tasks that other tasks wake (SysWork's is messaging's).
extern uint32_t SysMonTaskID;
extern uint32_t SysJobsTaskID;
extern uint32_t SysUITaskID;
extern uint32_t SysStatsTaskID;
// Wakes every system task (a hold, a shutdown, a task leaving): each sleeps until its next due
// time otherwise.
void WakeSystemTasks();

// The program's exit status after a restart request (a supervisor starts it again).
constexpr int kExitRestart = 3;

// ---- Shutdown requests ----
// Log "Polite Shutdown Requested"; every session ends after its current call. When the
// home-server gateway replicates before quitting, its final run comes first (PoliteShutdownNow
// follows when it ends; an owner logging in meanwhile cancels the quit).
void RequestPoliteShutdown();
// The polite shutdown itself, without waiting for the home-server gateway's final run.
void PoliteShutdownNow();
// Log "Fast Shutdown Requested"; every task stops at its next check.
void RequestFastShutdown();
// Asks the restart of the server: a polite shutdown that ends the program with kExitRestart.
void RequestServerRestart();
// Wakes every session task that has a task.
void WakeAllSessions();
