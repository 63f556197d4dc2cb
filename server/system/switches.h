// The console's debug and trace switches that no other area owns: the link traces every link
// gets (SetQVPDebugging), the logs and debug levels the console keeps, and mirror debugging at
// the level [Debug] Mirror gives. The switches of other areas (dbg, ODDbg, FileDbg, MemDbg,
// TCDbg, MTALog, gLoginLog, AgentDebug, AlarmDbg) stay with them.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "messaging/calendar/alarmq.h"  // AlarmDbg, the reminder queue's trace switch

// The link traces: received and sent packets, link errors, modem and serial-line debugging and
// the packet statistics.
extern int32_t pkrcv;
extern int32_t pksend;
extern int32_t pkerrors;
extern int32_t pkmodem;
extern int32_t pkSL;
extern int32_t ShowPktStats;
// The replication (gateway mail) log, extension debugging, the batch-administration log,
// services debugging (reminders: AlarmDbg), the gateway client's debug level (0-4).
extern int32_t gwMailLog;
extern int32_t DBDebug;
extern int32_t RemAdminLog;
extern int32_t SvcDbg;
extern int32_t gwClientDebug;
// The mirror engine's debug level when mirror debugging is on ([Debug] Mirror).
extern int32_t MirrorDebugLevel;

// Mirror debugging: on, the engine's level is MirrorDebugLevel; off, 0.
extern int32_t gMirrorDebugOn;
void ApplyMirrorDebugging();

// "SLDBG %d MDMDBG %d DLERRS %d DLSEND %d DLRCV %d": the trace settings of a link.
void LinkTraceText(char* out, unsigned room);
// Hands the trace settings to the link, or with link 0 to the link of every session.
void SetQVPDebugging(uint32_t link);

// Sets or clears the check mark of a command in the console's menu bar (none: nothing).
void CheckMenu(int32_t command, bool checked);
