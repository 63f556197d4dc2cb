// The container check of the store audit: DirProc, the folder callback of the audit's tree walks,
// opens each folder's "KRInfo", checks its header, its variable-data areas and every item record,
// finds sound records again behind damaged bytes, purges removed and deleted items, applies
// expiry, rebuilds the header's counts and message-number bitmap, puts documents before
// sub-folders and writes the container back when anything changed.
//
// A repair never makes a container worse: the repaired container is written whole beside the
// old file and renamed over it, so that a crash leaves the old file or the repaired one; a
// container whose header or areas cannot be made sense of, or that cannot be read, is reported
// and left as it is; a container held open by a session is only inspected (read-only) and
// reported on. Files of purged documents go only after the container no longer names them.
//
// Threads: the task that started the audit (SysWork for the scheduled ones), one audit at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mem/zqtypes.h"
#include "store/record/objtypes.h"
#include "store/treedel/treedel.h"

// Audit option bits (the walk's caller word); kAuditDelete is treedel's 0x01.
inline constexpr uint32_t kAuditReportMode = 0x08;
inline constexpr uint32_t kAuditDeleteEmpty = 0x10;
inline constexpr uint32_t kAuditSingleMode = 0x20;

// The folder stack's kinds.
inline constexpr uint16_t kStackMailbox = 24;
inline constexpr uint16_t kStackConference = 1;

// Audit state shared by the container check and the store audit.
extern int32_t FolderInfoSP;
extern int32_t CurrentCID;
extern uint32_t AuditTime;
extern uint32_t AuditUserMsgExpiryTime;
extern int32_t SuppressVolumeAudit;
// The end of the audit's time allowance (seconds since 1904, local time; 0 = never).
extern uint32_t AllocatedAuditTime;
extern int32_t gAuditExitLevel;
// The audit trace switch: time-stamped phase and container lines on the console.
extern int32_t TCDbg;
// The shared buffer of the full audit (grown as containers need it; empty outside an audit).
extern std::vector<uint8_t> gAuditBuffer;
inline constexpr uint32_t kAuditBlock = 16384;

// What the audit takes from the engine and messaging. Every member has a default until its
// owner installs its own; a null member restores it.
struct tAuditServices {
  // The current time, seconds since 1904 (local). Default: the clock.
  uint32_t (*now)() = nullptr;
  // Whether any session task is alive and the server is not stopping. Default: yes.
  bool (*sessionsAlive)() = nullptr;
  bool (*serverActive)() = nullptr;
  // Parks the task while a snapshot hold is in progress. Default: nothing.
  void (*holdForBackup)(const char* who) = nullptr;
  // Lets the mail transfer agent deliver (pass 1, then 2). Default: nothing.
  void (*deliverMail)(int32_t pass) = nullptr;
  // Reminder queue: re-sort and clear marks (1 when it had to sort), confirm a person's entry,
  // drop every unconfirmed entry. Defaults: nothing.
  int32_t (*beginAlarmQueue)() = nullptr;
  void (*confirmAlarmEntry)(int32_t cid) = nullptr;
  void (*purgeAlarmQueue)(int32_t flags) = nullptr;
  // The SysID table's audit. Default: nothing.
  void (*auditSysIDTable)() = nullptr;
  // The administrator's notice of string list `list` with three texts. Default: nothing.
  void (*adminMail)(int32_t list, const char* a, const char* b, const char* c) = nullptr;
  // The home-server gateway's status (5 audit running, 0 idle). Default: nothing.
  void (*gatewayStatus)(int32_t status) = nullptr;
  // The audit's status text for the server statistics. Default: nothing.
  void (*statusText)(const char* text) = nullptr;
};
void SetAuditServices(const tAuditServices& services);
const tAuditServices& AuditServices();

// Whether the full audit must stop now: no session task, the server stopping, the allowance
// run out or the exit level above 1.
bool AuditMustStop();

// The folder stack.
void ResetFolderStack();
// Reports "Folder stack inconsistent. FolderSP = %d" when the stack is not back at 0; 0.
int CheckFolderStack();

// The container check of one folder (the audit's folder callback, see the file's comment).
tDirCode DirProc(int32_t depth, int32_t entering, int16_t vref, int32_t dirID,
                 ConstStringPtr name, void* user, uint32_t options);
// Runs DirProc once on the container (volume ID, folder ID) with the report-mode bit of the
// options kept and single mode added. 0.
int AuditSingleContainer(int32_t cid, int32_t volID, int32_t dirID, uint32_t options);

// The check of a container's bytes alone, as DirProc makes it (read-only or repairing, no
// expiry, no file deleted): the repaired container into *out (empty when it cannot be made
// sense of), *changed when it differs from the input. For the tools and the fuzz target.
// Answers 0, or 1007 when the bytes are left as they are.
int CheckContainerBytes(const tOLink& container, const uint8_t* bytes, uint32_t size,
                        int32_t readOnly, std::vector<uint8_t>* out, int32_t* changed);
