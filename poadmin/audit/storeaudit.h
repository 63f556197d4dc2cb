// The store audit: KRSAudit walks, once a day in its time window, every user's store (with the
// profile and the directory entry), the conferences of the other volumes and the leftovers of
// deleted users with the container check, then purges volumes no longer approved and ages deleted
// privilege groups; it writes the disk-use report. Stopped by its time window, the exit level or
// the server stopping, it records the user where it stopped and resumes there the next time.
// AuditSingleEntry audits one directory entry on request.
//
// Threads: the engine's SysWork task, one audit at a time.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odstore.h"

extern int32_t gInAudit;
extern int32_t ServerBusy;
extern int32_t NetworkUsers;
extern int32_t TelecomUsers;
extern int32_t Conferences;
extern int32_t Calendars;
extern int32_t VoiceUsers;
extern int32_t SysIDAuditCount;
extern int32_t SysIDAuditTotal;
extern int32_t OrigTotal;
// The server statistics' audit state word (1 directory phase, 2 other phases, 0 after) and the
// status text (at most 31 characters).
extern int32_t gAuditState;
extern char gAuditStatus[32];

// 0, or 4108 when no file object can be had for the disk report.
int KRSAudit(int16_t serverVol, int32_t serverDir, int32_t flag1, int32_t flag2, int32_t reportDir,
             ConstStringPtr reportName);
int AuditSingleEntry(int32_t cid, int32_t requester);
void StartAuditAndDuration(int32_t singleCID, int32_t requester);
void EndAudit(int32_t singleCID);
int32_t GetAuditProgress();
// The directory phase: options for the walks, a client ID or 0 for the whole directory.
int OrgDirAudit(uint32_t options, int32_t cid);
// Drops deleted groups from the entry's group list and rewrites the entry: 0 or the error.
int AuditPrivGroups(tODRCB* cursor, tClientRec* record);
void AuditMultiVolConfs(uint32_t options);
void AuditOldUsers(uint32_t options);
void PurgeVolume(int32_t volID, int32_t suppress);
void AuditSubTree(ConstStringPtr name, int32_t volID, int32_t parentDirID, uint32_t options);
