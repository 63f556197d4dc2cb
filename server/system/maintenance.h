// The periodic maintenance of the system tasks: the background pass once a minute, the memory
// watch, the daily audit window with the queue of requested audits, and the critical files.
//
// Threads: the task thread (SysWork runs the audits, SysJobs the background pass, a session's
// server-control request queues an audit).
#pragma once

#include <cstdint>

#include "platform/memstatus.h"
#include "server/session/hold.h"  // gSysClock

// The memory measure of CheckMemory (PlatformGetMemoryStatus; replaceable for tests).
extern bool (*gMemoryStatusProc)(tPlatformMemoryStatus* status);

// When the next background pass is due (seconds since 1904).
extern uint32_t NextVolCheck;
// Run a full audit at the next SysWork pass.
extern int ForceAudit;

// ---- The daily audit window ----
// The window the profile's hours give (startHour; endField the closing hour + 1, 0 for the
// opening hour alone) for a server at now whose last audit was at last: opening and closing
// (seconds since 1904, on the hour), moved on day by day until the opening lies after the last
// audit and now is not past the closing. inside: now lies in the window (the opening has then
// been moved one day on, to the next window).
struct tAuditWindow {
  uint32_t opening;
  uint32_t closing;
  bool inside;
};
tAuditWindow ComputeAuditWindow(uint32_t now, uint32_t last, int16_t startHour, int16_t endField);

// Queues an audit for an administrator session (0 for anyone else, nothing done): object id 0
// asks the full audit ("Full audit requested"), another id a single audit of that entry. 1, or
// 0 when refused (1002 when the node could not be had).
int AppendToAuditQueue(int32_t objectID);
// Drops the first queued single audit.
void PopAuditQueue();
// The number of queued single audits (for tests and the status).
int32_t AuditQueueLength();
// SysWork's audit step: a queued single audit, else the scheduled or forced full audit, then the
// next window reported and the countdown set to its opening.
void CheckAudit();
// The full audit with the disk-use report, the critical files and the statistics written.
void AuditServer();
// Writes the system profile, the SysID table, the reminder queue and the volume table.
void WriteCriticalFiles();
// The audit countdown expires now: the next SysWork pass computes the window again.
void ScheduleNextAudit();
// Ticks until the audit countdown expires (0 once expired).
uint32_t TicksToNextAudit();
// Whether SysWork has audit work now (a queued single audit, a forced audit, the countdown out).
bool AuditWorkDue();
// The audit hook SysWork calls when it wakes without mail to deliver (set by the engine).
extern void (*gSysWorkAuditProc)();

// ---- The background pass ----
// SysJobs, at most once a minute: volumes, delayed mail, memory, notify table, network idle,
// gateway calls and site syncs.
void BackgroundProcessing();
// Makes the next background pass due now.
void MinuteTrigger();
// Measures free memory into RoughFreeMem and sets or clears MemoryProtect, reporting changes.
void CheckMemory();
// Raises an older post-office format (only the flush of the volume table remains of it here).
void ConvertDiskDefs();

// Back to the start state (tests).
void ResetMaintenanceForTests();
