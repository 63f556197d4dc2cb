// Permanent identifiers: unique item IDs (UIDs) and directory client IDs (CIDs).
//
// Each has its next value in memory (NextUID, NextCID) and a reserved limit in the system
// profile (SysProfile.nextUserID, SysProfile.nextClientID). Numbers are reserved in blocks of
// 100: when the next value reaches the limit, the limit grows by 100 and the profile is written
// before the number is handed out; at start-up the next value starts at the stored limit and the
// stored limit grows by 100 at once. A number handed out before a crash is therefore always
// below the stored limit, and the next start never hands it out again.
//
// Threads: the task thread only. No task switch can come between reading and raising a next
// value except inside the profile write, which happens before the number is handed out. While
// that write is under way (it yields), only numbers below the limit already on the disk are
// handed out: another task that needs one above it waits (yielding) until the write has ended.
#pragma once

#include <cstdint>

inline constexpr uint32_t kIDReserveBlock = 100;

extern uint32_t NextUID;
extern int32_t NextCID;

// The start-up reservation: the next values become the stored limits, the limits grow by 100
// and the profile is written to the server folder (gServerVRef, gServerDirID). 0, or the write
// error; on an error the limits are put back and the next values equal them, so that the first
// NewUID / NewCID writes the profile before it hands out anything.
int32_t ReserveIDsAtStartUp();

// The next UID / CID: 0 and *id, or the system-profile write error (nothing handed out, the
// limit as it was).
int32_t NewUID(uint32_t* id);
int32_t NewCID(int32_t* id);
