// Start-up and shutdown of the server: the application entry, one complete run (open the post
// office, run the task kernel with the main task, save and close everything), the start-up
// checks, the task stacks and the per-session memory budgets.
//
// Threads: ServerMain and InitServer run on the main thread before any task exists; the main
// task and SysMon run in the kernel on that same thread. Only the shutdown signal handler runs
// elsewhere (it writes one word and one byte).
#pragma once

#include <cstdint>

#include "poadmin/sysprof/sysprof.h"
#include "store/admincfg/admincfg.h"

// One complete server run.
void ServerMain();
// Opens the post office before tasking: 0, a server error code, or -1 when a problem alert has
// already been shown.
int InitServer();
// The kernel's main task: the library's main task (ServerMainTask), whose task creation is
// StartEngineTasks, runs tasking until every task has ended. 0 or the creation's error.
int EngineMainTask(void* argument);
// Creates the system tasks and the sessions and sizes the sessions' memory (InitServer2,
// CreateSessions, PremiumServerMem), starts the dropout monitor: 0 or the first error (the
// server is then no longer active).
int StartEngineTasks();
int InitServer2();
int CreateSessions();
int PremiumServerMem();
void EndServer(int crash);
void ServerCleanShutdown(int crash);
// Shows the size error and aborts the process when the sizes differ.
void SizeCheck(const char* name, uint32_t compiled, uint32_t expected);
void LoadSPMemDebugVars();
void CheckForcedOptions();
void LoadServerDirIDs();
// Keeps the folder (a name in the post-office folder) or its sub-folder (when sub is not empty)
// out of the mirror: 0, 4105 when it does not exist, or the file layer's error.
int32_t AddMirrorExclude(const char* folder, const char* sub);
// Keeps the server's own folders out of the mirror: the log and statistics folders, the
// extensions' folders and "NOMIRROR". A folder that does not exist is passed over; another error
// is reported.
void SetServerMirrorExcludes();
// The system profile form's view of the engine: who is asking (1 administrator, -1 the server
// itself, 0 anyone else), and the values the engine keeps outside the system profile record,
// read into the form and applied from it (the item burst values only with withBursts).
int32_t SysProfCaller();
void SysProfLoadAux(tSysAux* aux);
void SysProfApplyAux(const tSysAux& aux, int32_t withBursts);
// The start-up problem alert of string list 1220: the entry's text with the code.
void ProblemAlert(int entry, int code);

// The SysMon task: finishes start-up, then accepts network connections.
int SysMon(uint32_t taskID);

// The machine's memory as the budgets see it (bytes): the usable memory (the least of the
// available memory, the physical memory and the free address space) and the commit memory.
struct tServerMemory {
  uint64_t usable;
  uint64_t commit;
};
// Reads /proc/meminfo (MemAvailable, SwapFree), sysinfo and getrlimit; replaceable (tests).
extern bool (*gServerMemoryProc)(tServerMemory* memory);
// The budgets for a session count and memory: sets UserMemLimit and GatewayMemLimit (no
// disk-file pool changes, no tables): 0 or 1002. Part of PremiumServerMem, kept apart for tests.
int ComputeMemoryBudgets(int32_t sessions, const tServerMemory& memory, uint64_t tcpMemory);


// The program's exit status once the server has ended: 0, or kExitRestart after a restart
// request.
int ServerExitStatus();
// Installs the SIGTERM / SIGINT handlers: SIGTERM asks the fast shutdown, SIGINT the polite one.
void InstallShutdownSignals();
