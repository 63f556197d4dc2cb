// The system tasks beside SysMon: SysJobs (the background jobs once a minute and the window
// title), SysUI (the snapshot hold's flush and the service requests), SysStats (the statistics
// files), and the engine's part of messaging's delivery task SysWork (its hold and audit step).
// Each sleeps until its next due time or a wake-up, so that an idle server takes no wake-ups but
// its due timers.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

// SysStats' yield in ticks while statistics work is pending ([QVSetup] "StatsYield").
extern int gStatsYield;
// Polls the extensions' persistent transactions once in every pass of SysUI; not 0 while any
// exist, and SysUI then does not sleep between its passes. Null: none.
extern int (*gPollPersistentTransProc)();

// Creates SysUI, SysStats and SysJobs: 0, or 1002 when a task could not be made.
int CreateSystemTasks();
// Installs the engine's steps into the delivery task (hold, audit, its count among the tasks).
void InstallSysWorkSteps();

int SysJobs(uint32_t taskID);
int SysUI(uint32_t taskID);
int SysStats(uint32_t taskID);

// Ticks SysJobs may sleep at now (seconds since 1904) until its next due step: the background
// pass at NextVolCheck and, with a console window, the title every 180 ticks.
uint32_t SysJobsSleepTicks(uint32_t now, bool window);
