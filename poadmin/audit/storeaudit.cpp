/*
 * Runs the store audit, either whole or for one directory entry. KRSAudit prepares the buffer,
 * counters and reference time, then takes conferences on other volumes, users, deleted users,
 * unapproved volumes and privilege groups in turn, asking AuditMustStop before each;
 * AuditSingleEntry sends one entry through the same OrgDirAudit. Folders are checked by TreeWalk
 * with DirProc and FileProc as callbacks, which share globals such as CurrentCID and the folder
 * stack with this code, so the stack is reset around each walk. SuppressVolumeAudit gathers every
 * reason not to purge volumes, and a user pass that is cut short leaves its place in SysProfile
 * for the next run.
 */
#include "poadmin/audit/storeaudit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/time/zqtime.h"
#include "poadmin/audit/dirproc.h"
#include "poadmin/users/users.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/audit/auditreport.h"
#include "store/audit/itemaudit.h"
#include "store/audit/profaudit.h"
#include "store/audit/salvage.h"
#include "store/expiry/expiry.h"
#include "store/io/openobj.h"
#include "store/lookup/lookup.h"
#include "store/object/objclose.h"
#include "store/record/container.h"
#include "store/userdirs/userdirs.h"
#include "store/volumes/volumes.h"
#include "task/zqtask.h"
#include "zqfile/fid/fidvolumes.h"

int32_t gInAudit = 0;
int32_t ServerBusy = 0;
int32_t NetworkUsers = 0;
int32_t TelecomUsers = 0;
int32_t Conferences = 0;
int32_t Calendars = 0;
int32_t VoiceUsers = 0;
int32_t SysIDAuditCount = 0;
int32_t SysIDAuditTotal = 0;
int32_t OrigTotal = 0;
// OrgDirAudit sets 1 and the other phases of KRSAudit run under 2; KRSAudit puts back 0 at its
// end.
int32_t gAuditState = 0;
char gAuditStatus[32] = "";

namespace {

constexpr uint32_t kDay = 86400;
constexpr uint32_t kUsersFilter = 0x106D;
constexpr int32_t kUPSpaceUsed = 14;

uint32_t Now() {
  if (AuditServices().now != nullptr) return AuditServices().now();
  uint32_t now = 0;
  ZQGetDateTime(&now);
  return now;
}

// The service is handed the global copy, cut to 31 characters, because callers such as OrgDirAudit
// pass a local array that is gone soon afterwards.
void Status(const char* text) {
  std::snprintf(gAuditStatus, sizeof gAuditStatus, "%s", text);
  if (AuditServices().statusText != nullptr) AuditServices().statusText(gAuditStatus);
}

void Trace(const char* text) {
  if (TCDbg == 0) return;
  printfTime();
  ZQprintf("%s", text);
}

// These are the counts saved by the last full pass that ran to its end; conferenceCount already
// includes the calendars.
int32_t StoredTotal() {
  return SysProfile.regularUsers + SysProfile.remoteUsers + SysProfile.conferenceCount;
}

// A failed write is reported and nothing more, so callers carry on with the profile in memory.
void SaveSysProfile() {
  const int32_t error = RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0);
  if (error != 0) AuditReport(kAuditError, "Audit: Could not write the system profile", error);
}

// Writes the audit's changes to a user's profile (what differs between the profile as it was
// read and as the audit left it) onto the profile as it is stored now, which another task may
// have changed while the audit walked the user's folders; *profile becomes what was written.
int AuditChangesOntoStored(const tClientRec& r, const tUserProfile& asRead,
                           tUserProfile* profile) {
  tUserProfile stored{};
  int error = RWUserProf(r.homeVolume, r.homeFolder, 1, &stored, nullptr, kUPIONoTable, nullptr);
  if (error != 0) return error;
  bool differs = false;
  for (size_t at = 0; at < sizeof stored.bytes; ++at) {
    // A three-way merge, byte by byte. If a byte was read as 5, the audit made it 9 and the store
    // now has 7, 9 is written; if the audit left it at 5, the 7 of the other task stays.
    if (profile->bytes[at] == asRead.bytes[at] || stored.bytes[at] == profile->bytes[at]) continue;
    stored.bytes[at] = profile->bytes[at];
    differs = true;
  }
  *profile = stored;
  // The caller's profile has already taken over the stored bytes here, so it is current even when
  // no write is needed.
  if (!differs) return 0;
  return RWUserProf(r.homeVolume, r.homeFolder, 0, profile, nullptr, kUPIONoTable, nullptr);
}

// An empty name marks a free slot of the volume table; PurgeVolume frees a slot by clearing the
// first byte.
bool VolumeInUse(const tVolRec& e) { return e.name[0] != 0; }
bool VolumeMounted(int32_t id) { return VolIDtoVRef(id) != kNoVRef; }

// Only ever grows the buffer. 1002 means the memory could not be had, and both callers then skip
// the audit itself but still end the run properly.
int32_t GetAuditBuffer() {
  try {
    if (gAuditBuffer.size() < kAuditBlock) gAuditBuffer.resize(kAuditBlock);
  } catch (...) {
    return 1002;
  }
  return 0;
}

// The readable name of an entry (its user ID, else its last name).
const uint8_t* EntryName(const tClientRec& r) { return r.userID[0] != 0 ? r.userID : r.lastName; }

}  // namespace

void StartAuditAndDuration(int32_t singleCID, int32_t /*requester*/) {
  AuditRunning = 1;
  AllocatedAuditTime = 0;
  if (singleCID != 0) {
    tClientRec r;
    // Zeroed first because the result of the lookup is ignored and the names are printed either
    // way.
    std::memset(&r, 0, sizeof r);
    int32_t match = 0;
    (void)FindCID(singleCID, &match, &r, 0);
    Report("Single audit started - [%ld] %#s %#s", long(singleCID), r.firstName, r.lastName);
    return;
  }
  const int32_t endHour = SysProfile.auditEndHour;
  // The hour is stored from 1 to 24 and means 00:00 to 23:00; with any other value the run has no
  // time limit.
  if (endHour >= 1 && endHour <= 24) {
    const uint32_t now = Now();
    // Midnight of the current day plus the hour. At 22:00 with auditEndHour 7 this gives 06:00
    // today, which is past, so a day is added and the audit may run until 06:00 tomorrow.
    uint32_t end = now - now % kDay + uint32_t(endHour - 1) * 3600;
    if (end <= now) end += kDay;
    AllocatedAuditTime = end;
    uint8_t at[16];
    // Built as a length-prefixed string, which is what %#s prints: the formatted length, 5 for
    // "06:00", goes into the first byte.
    at[0] = uint8_t(ZQsnprintf(reinterpret_cast<char*>(at + 1), 15, "%02d:00", int(endHour - 1)));
    char tail[64];
    ZQsnprintf(tail, sizeof tail, " - scheduled to end at %#s", at);
    Report("Audit started%s", tail);
  } else {
    Report("Audit started%s", "");
  }
}

void EndAudit(int32_t singleCID) {
  if (singleCID != 0) {
    Report("Single audit ended");
  } else if (SysProfile.auditResumeCID != 0) {
    char tail[48];
    ZQsnprintf(tail, sizeof tail, " - %d%% completed.", int(GetAuditProgress()));
    Report("Audit ended%s", tail);
  } else {
    Report("Audit ended%s", "");
  }
  AllocatedAuditTime = 0;
  AuditRunning = 0;
}

int32_t GetAuditProgress() {
  const int64_t done = int64_t(NetworkUsers) + TelecomUsers + Conferences + Calendars + SysIDAuditCount;
  // OrgDirAudit replaces the stored counts at its end, so the total from the start of the run
  // serves as a lower bound. With 50 entries done of 200 the answer is 25; entries added since the
  // last pass could push it over 100, hence the cap.
  const int64_t total = std::max<int64_t>(int64_t(StoredTotal()) + SysIDAuditTotal, OrigTotal);
  if (total <= 0) return 0;
  return int32_t(std::min<int64_t>(done * 100 / total, 100));
}

int AuditPrivGroups(tODRCB* /*cursor*/, tClientRec* record) {
  // The change is made on a copy because UpdateDirectoryEntry needs the old record beside the new
  // one; the caller's record follows only once the directory has accepted the update.
  tClientRec changed = *record;
  if (AuditPGList(changed.pgList) == 0) return 0;
  const int32_t error = UpdateDirectoryEntry(*record, changed, false);
  if (error != 0) {
    char text[96];
    ZQsnprintf(text, sizeof text, "PG Audit %#s", record->userID);
    AuditReport(kAuditError, text, error);
    return error;
  }
  *record = changed;
  return 0;
}

// A cid of 0 asks for the full pass, anything else for that one entry. The answer is 0 in every
// case; failures go to the audit report.
int OrgDirAudit(uint32_t options, int32_t cid) {
  const bool full = cid == 0;
  bool resumeDue = full && SysProfile.auditResumeCID != 0;
  const int32_t savedDbg = dbg;
  // Debug output is silenced while the list is read and between entries; the saved level is put
  // back for the audit of each entry and at the end.
  dbg = 0;
  gAuditState = 1;
  // The entries, in user-ID order (a full pass) or the one asked for; the directory is changed
  // while the pass goes (groups rewritten, expired accounts deleted), so the list is taken first.
  std::vector<tClientRec> entries;
  int32_t error = 0;
  {
    tClientRec r;
    std::memset(&r, 0, sizeof r);
    int32_t match = 0;
    if (full) {
      tODRCB cursor{};
      std::memset(&cursor.templ, 0, sizeof cursor.templ);
      error = FindUsers(&match, &r, &cursor, kUsersFilter);
      while (error == 0 && match != 0) {
        entries.push_back(r);
        error = GetNextCR(&cursor, &match, &r);
      }
      ODAbort(&cursor);
      // These two codes end the listing without counting as a failure. Any other error keeps the
      // loop below from running at all, so a partial list is never audited.
      if (error == 1020 || error == 4107) error = 0;
    } else {
      error = FindCID(cid, &match, &r, 0);
      if (error == 0 && match != 0) entries.push_back(r);
    }
  }
  bool stopped = false;
  int32_t audited = 0;
  size_t resumeAt = 0;
  for (size_t i = 0; i < entries.size() && error == 0; ++i) {
    tClientRec& r = entries[i];
    CurrentCID = r.cid;
    CurrentTCCR = r;
    // Cleared for each entry, so that one without a readable profile or home does not inherit the
    // folders of the user before it.
    CurrentHomeVRef = 0;
    CurrentHomeDirID = 0;
    CurrentMailVolID = 0;
    CurrentMailDirID = 0;
    char status[32];
    ZQsnprintf(status, sizeof status, "%#s", EntryName(r));
    Status(status);
    const int32_t kind = r.kind & 0xFF;
    bool person = false;
    if (kind == 1) {
      ++NetworkUsers;
      person = true;
    } else if (kind == 4) {
      person = true;
    } else if (kind == 5) {
      ++TelecomUsers;
      person = true;
    } else if (kind == 2) {
      ++Conferences;
    } else if (kind == 17 || kind == 18 || kind == 20) {
      ++Calendars;
    }
    if (person && AuditServices().confirmAlarmEntry != nullptr) AuditServices().confirmAlarmEntry(r.cid);
    if (resumeDue) {
      // The saved position is the fallback for an entry deleted since the last run. With position
      // 40, indexes 0 to 40 are passed over unless the saved ID turns up among them, and otherwise
      // work starts at 41. Counting happens above this test, so skipped entries still enter the
      // totals.
      if (r.cid != SysProfile.auditResumeCID && int32_t(i) <= SysProfile.auditResumePos) continue;
      char text[96];
      ZQsnprintf(text, sizeof text, "Audit: Resuming at %d%% with UserID \"%#s\"", int(GetAuditProgress()),
                 r.userID);
      AuditReport(kAuditInfo, text, 0);
      SysProfile.auditResumeCID = 0;
      resumeDue = false;
    }
    dbg = savedDbg;
    // Records this entry as a reason to keep its home volume; PurgeVolume reports cause 2 as a
    // client ID. Entries skipped by a resume never get here, which is one reason a resumed run
    // must not purge volumes.
    VolReference(r.homeVolume, 2, r.cid, nullptr, 0, 0, 0);
    if (AuditPrivGroups(nullptr, &r) != 0) {
      char text[96];
      ZQsnprintf(text, sizeof text, "Could not audit priv groups for %#s", r.userID);
      AuditReport(kAuditError, text, 0);
    }
    bool expired = false;
    if (person) {
      if (dbg >= 5) ZQprintf("User: %#s (%ld)\n  ", r.userID, long(r.cid));
      if (TCDbg != 0) {
        printfTime();
        ZQprintf("Audit: User %lu ('%#s'), %#s %#s\n", (unsigned long)r.cid, r.userID, r.firstName, r.lastName);
      }
      DiskReportClear();
      ResetFolderStack();
      char text[96];
      if (FIDExists(r.homeVolume, r.homeFolder) == 0) {
        ZQsnprintf(text, sizeof text, "Home FID for user %#s does not exist.", r.userID);
        AuditReport(kAuditFound, text, 0);
      } else {
        int32_t isExpired = 0;
        int32_t changed = 0;
        uint32_t features = 0;
        tPrivileges privs{};
        tUPShared* shared = nullptr;
        tUserProfile asRead{};
        const int rc = AuditUserProfile(r, &isExpired, &features, &privs, &changed, &shared,
                                        full ? 0 : 1, &asRead);
        AuditUserMsgExpiryTime = SysProfile.mailboxExpiry;
        if (rc != 0) {
          ZQsnprintf(text, sizeof text, "Could not audit profile for user %#s", r.userID);
          AuditReport(kAuditError, text, rc);
          // Without a sound profile the configured mailbox expiry gives way to the largest signed
          // 32-bit value.
          AuditUserMsgExpiryTime = 0x7FFFFFFF;
        }
        if (isExpired != 0) {
          expired = true;
          // The account is deleted further down, so it is taken out of the totals again, and its
          // folders are not walked.
          if (kind == 1) --NetworkUsers;
          if (kind == 5) --TelecomUsers;
        } else {
          CurrentHomeVRef = VolIDtoVRef(r.homeVolume);
          CurrentHomeDirID = r.homeFolder;
          if (shared != nullptr) {
            const uint8_t* p = shared->profile.bytes;
            // The mail folder's address lies in the profile as little-endian bytes: the volume in
            // 4 and 5, the folder ID in 6 to 9.
            CurrentMailVolID = int16_t(p[4] | p[5] << 8);
            CurrentMailDirID = int32_t(uint32_t(p[6]) | uint32_t(p[7]) << 8 | uint32_t(p[8]) << 16 |
                                       uint32_t(p[9]) << 24);
          }
          const int walked = TreeWalk(CurrentHomeVRef, r.homeFolder, DirProc, FileProc, nullptr, options);
          if (walked != 0) {
            ZQsnprintf(text, sizeof text, "Could not audit files of user %#s", r.userID);
            AuditReport(kAuditError, text, walked);
            // A walk that broke off has not seen all files, so its space total must not replace
            // the stored one below.
            SpaceOK = 0;
          }
          CheckFolderStack();
          ResetFolderStack();
          if (shared != nullptr && rc == 0) {
            uint8_t* p = shared->profile.bytes;
            int32_t stored = 0;
            // The value sits at offset 14, which is not a multiple of four, so it is copied rather
            // than read through an integer pointer.
            std::memcpy(&stored, p + kUPSpaceUsed, 4);
            if (SpaceOK != 0 && stored != CurrentUserSpace) {
              std::memcpy(p + kUPSpaceUsed, &CurrentUserSpace, 4);
              changed = 1;
            }
            // A profile a session holds is that session's to write. The walk let other tasks
            // run: only the audit's own changes go onto the profile as it is stored now.
            if (changed != 0 && shared->refCount == 1) {
              // The shared profile also picks up what other tasks stored during the walk, since
              // the merge copies its result back into it.
              const int written = AuditChangesOntoStored(r, asRead, &shared->profile);
              if (written != 0) {
                ZQsnprintf(text, sizeof text, "Could not write profile for user %#s", r.userID);
                AuditReport(kAuditError, text, written);
              }
            }
          }
          // Left out for a single entry, because only KRSAudit opens the disk use report.
          if (full) DiskUsageReport(r.userID, r.homeVolume, &features);
        }
        if (shared != nullptr) AuditUnlinkUserProf(shared);
      }
    } else if (!full && (kind == 2 || kind == 17 || kind == 18 || kind == 20)) {
      DiskReportClear();
      if (FIDExists(r.homeVolume, r.homeFolder) != 0) {
        ResetFolderStack();
        (void)DirProc(0, 1, VolIDtoVRef(r.homeVolume), r.homeFolder, reinterpret_cast<const uint8_t*>(""),
                      nullptr, options);
        ResetFolderStack();
      } else {
        char text[96];
        ZQsnprintf(text, sizeof text, "Bad home FID for conference %#s", EntryName(r));
        AuditReport(kAuditFound, text, 0);
      }
    }
    dbg = 0;
    ++audited;
    // Deletion waits until the shared profile has been released above. The list was copied
    // beforehand, so removing the entry does not disturb the loop.
    if (expired) {
      const int32_t deleted = DelUser(r.cid, r.userID);
      if (deleted != 0) AuditReport(kAuditError, "User Directory Audit", deleted);
    }
    if (!full) continue;
    if (AuditMustStop()) {
      stopped = true;
      SuppressVolumeAudit = 1;
      // The walk may itself have been cut short, so the next run repeats this entry: a stop after
      // index 12 resumes at 12. If 12 was also the first entry of this run, the next starts at 13,
      // or one large mailbox would hold up the audit forever.
      resumeAt = i;
      if (audited == 1) {
        char text[96];
        ZQsnprintf(text, sizeof text, "Complete period occupied by User %#s.", EntryName(r));
        AuditReport(kAuditFound, text, 0);
        resumeAt = i + 1;
      }
      break;
    }
    ZQTaskYield(0, 0);
  }
  dbg = savedDbg;
  if (full) {
    SysProfile.auditResumeCID = 0;
    SysProfile.auditResumePos = 0;
    // When the last entry used up the whole period nothing is left to resume, and the mark stays
    // 0.
    if (stopped && resumeAt < entries.size()) {
      SysProfile.auditResumeCID = entries[resumeAt].cid;
      SysProfile.auditResumePos = int16_t(std::min<size_t>(resumeAt, 32767));
    }
    // Only a pass that reached the end has counted everybody; after a stop the old totals stay in
    // force.
    if (!stopped && error == 0) {
      SysProfile.regularUsers = NetworkUsers;
      SysProfile.remoteUsers = TelecomUsers;
      SysProfile.conferenceCount = Conferences + Calendars;
      SysProfile.voiceUsers = VoiceUsers;
    }
    SaveSysProfile();
  }
  CurrentCID = 0;
  CurrentHomeVRef = 0;
  CurrentHomeDirID = 0;
  CurrentMailVolID = 0;
  CurrentMailDirID = 0;
  if (error != 0) AuditReport(kAuditError, "User Directory Audit", error);
  return 0;
}

void AuditSubTree(ConstStringPtr name, int32_t volID, int32_t parentDirID, uint32_t options) {
  uint8_t path[256] = {0};
  if (name == nullptr || name[0] == 0) return;
  // A leading colon is dropped: ":Mail" with length 5 becomes "Mail" with length 4. The name is
  // then looked up below parentDirID, and a name that is not found ends the call without a report.
  const uint8_t skip = name[1] == ':' ? 1 : 0;
  path[0] = uint8_t(name[0] - skip);
  std::memcpy(path + 1, name + 1 + skip, path[0]);
  int32_t dirID = parentDirID;
  if (GetDirID(int16_t(volID), &dirID, path, 0) != 0) return;
  ResetFolderStack();
  (void)TreeWalk(VolIDtoVRef(volID), dirID, DirProc, FileProc, nullptr, options);
  CheckFolderStack();
  ResetFolderStack();
}

void AuditMultiVolConfs(uint32_t options) {
  for (int32_t i = 0; i < VolTable.count; ++i) {
    const tVolRec& e = VolTable.entries[i];
    const int32_t id = i + 1;
    // Volume IDs are table indexes plus one. Volume 1, and any entry that shares its volume
    // reference, is passed over here.
    if (!VolumeInUse(e) || VolIDtoVRef(id) == VolIDtoVRef(1) || !VolumeMounted(id) ||
        (e.state & kVolApprovedFull) == 0) {
      continue;
    }
    uint8_t description[64] = {0};
    GetVolDescription(id, description, 63);
    if ((e.state & kVolMountedFlag) == 0) {
      Report("Volume unavailable during user/conference audit: %#s", description);
      // References held on a volume that cannot be read stay unseen, so no volume may be purged in
      // this run.
      SuppressVolumeAudit = 1;
      continue;
    }
    int32_t root = 0;
    int32_t conf = 0;
    int error = GetQVPOLink(id, &root);
    if (error == 0) {
      conf = root;
      // The length byte and the name are separate literals on purpose: C is a hex digit, and
      // written together they would be read as one escape.
      error = GetDirID(int16_t(id), &conf, reinterpret_cast<const uint8_t*>("\x01" "C"), 0);
    }
    if (error == 0) {
      if (dbg >= 5) ZQprintf("Auditing conferences on volume %#s\n", description);
      ResetFolderStack();
      error = TreeWalk(VolIDtoVRef(id), conf, DirProc, FileProc, nullptr, options);
      CheckFolderStack();
      ResetFolderStack();
    }
    if (error != 0 && error != 4105) {
      char text[96];
      ZQsnprintf(text, sizeof text, "Auditing conferences on volume %#s", description);
      AuditReport(kAuditError, text, error);
    }
    if (AuditMustStop()) {
      // Stopping early leaves volumes unexamined, so a purge could remove one that is still
      // referenced.
      SuppressVolumeAudit = 1;
      return;
    }
  }
}

void AuditOldUsers(uint32_t options) {
  for (int32_t i = 0; i < VolTable.count; ++i) {
    const tVolRec& e = VolTable.entries[i];
    const int32_t id = i + 1;
    if (!VolumeInUse(e) || !VolumeMounted(id) || (e.state & kVolApprovedFull) == 0) continue;
    uint8_t description[64] = {0};
    GetVolDescription(id, description, 63);
    if ((e.state & kVolMountedFlag) == 0) {
      Report("Volume unavailable during audit: %#s", description);
      SuppressVolumeAudit = 1;
      continue;
    }
    if (AuditMustStop()) {
      SuppressVolumeAudit = 1;
      return;
    }
    // Lists are numbered by client ID divided by 10000, with -1 as an extra one. If nextClientID
    // is 25000, the numbers -1, 0, 1 and 2 are tried, and those without a list are skipped.
    const int32_t last = SysProfile.nextClientID / 10000;
    for (int32_t number = -1; number <= last; ++number) {
      tOCB* list = nullptr;
      int error = OpenDUL(int16_t(id), number, &list, 0);
      if (error == 4105 || error == 4120) continue;
      if (error != 0) {
        char text[96];
        ZQsnprintf(text, sizeof text, "Auditing DUL on volume %#s", description);
        AuditReport(kAuditError, text, error);
        continue;
      }
      if (dbg >= 5) ZQprintf("Auditing DUL on volume %#s\n", description);
      DiskReportClear();
      // Copied because the list is closed before its own folder is walked.
      const tOLink listLink = list->ofr->link;
      tDirHeader* header = list->ofr->Dir();
      const uint32_t count = uint32_t(header->FolderCount()) + header->DocCount();
      for (uint32_t n = 0; n < count; ++n) {
        if (AuditMustStop()) {
          SuppressVolumeAudit = 1;
          // Leaves only the item loop, so that the list is still closed and its changes kept; the
          // return comes after the report further down.
          break;
        }
        tItemRec item;
        if (ReadItem(*list->ofr, n, &item) != 0) continue;
        if ((item.Flags() & kItemRemoved) != 0) continue;
        ZQTaskYield(0, 0);
        const tDiskLink home = item.Link();
        ResetFolderStack();
        const int walked = TreeWalk(VolIDtoVRef(home.volume), home.dirID, DirProc, FileProc, nullptr, options);
        CheckFolderStack();
        ResetFolderStack();
        if (walked != 0) {
          tOLink link;
          MakeOLink(home, item.ObjType(), &link);
          if (walked != 4105) AuditReportFile(link, kAuditError, "Auditing old user", walked);
          // A home that could not be walked has its record marked removed. Code 4105 leads here
          // too, but without a report.
          item.SetFlags(uint16_t(item.Flags() | kItemRemoved));
          // The header count goes up only if the record was written, which keeps the count in step
          // with the marked records.
          if (WriteItem(*list->ofr, n, &item) == 0) {
            // The removed-folders (16) or removed-documents (18) count.
            const size_t removedAt = ObjHasProp(item.ObjType(), kPropFolderKind) ? 16 : 18;
            header->SetU16(removedAt, uint16_t(header->U16(removedAt) + 1));
            list->ofr->dirty |= 1;
          }
        }
      }
      // Closing comes before the walk of the list's own folder, since DirProc does not repair a
      // container that is held open.
      error = CloseObj(list, kCloseListNone);
      if (error != 0) {
        char text[96];
        ZQsnprintf(text, sizeof text, "Auditing DUL on volume %#s", description);
        AuditReport(kAuditError, text, error);
      }
      ZQTaskYield(0, 0);
      ResetFolderStack();
      error = TreeWalk(VolIDtoVRef(listLink.link.volume), listLink.link.dirID, DirProc, FileProc, nullptr,
                       options);
      CheckFolderStack();
      ResetFolderStack();
      if (error != 0 && error != 4105) {
        char text[96];
        ZQsnprintf(text, sizeof text, "Auditing DUL on volume %#s", description);
        AuditReport(kAuditError, text, error);
      }
      DiskUsageReport(reinterpret_cast<const uint8_t*>("\x0D" "_DeletedUsers"), id, nullptr);
      if (SuppressVolumeAudit != 0 && AuditMustStop()) return;
    }
  }
}

// Drops a volume from the table, or reports why it has to stay. This relies on the reference marks
// of the finished phases, so it must come after the walks over conferences, users and deleted
// users.
void PurgeVolume(int32_t volID, int32_t suppress) {
  if (volID < 1 || volID > VolTable.count) return;
  tVolRec& e = VolTable.entries[volID - 1];
  if ((e.poFlags & kVolPostOffice) == 0) return;
  uint8_t description[64] = {0};
  GetVolDescription(volID, description, 63);
  if ((e.poFlags & kVolReferenced) != 0) {
    Report("Volume is referenced (see below) - cannot be purged: %#s", description);
    if (e.noPurgeCause == 2) {
      Report("Volume reference is from client ID #%lu.", (unsigned long)e.causeValue);
    } else if (e.noPurgeCause == 1) {
      Report("Volume reference is item link:");
      tItemRec item;
      // The stored length is clamped before the copy, as a negative one would turn into a huge
      // size_t.
      std::memcpy(item.bytes, e.causeItem, size_t(std::clamp<int32_t>(e.causeItemLength, 0, 512)));
      Report("  Name is \"%#s\", subject is \"%#s\".", item.Name(), item.Subject());
      // The item's container is rebuilt as a link to its KRInfo file just to obtain a readable
      // path for the report.
      tOLink container;
      container.link.volume = e.causeVolID;
      container.link.dirID = e.causeValue;
      SetLinkName(&container.link, reinterpret_cast<const uint8_t*>("\x06" "KRInfo"));
      container.type = kObjFolder;
      uint8_t path[256] = {0};
      FIDtoQVPath(container, path, 200, 0, 0, 1);
      if (path[0] != 0) {
        Report("  Referenced from:");
        Report("    %#s", path);
      }
    } else {
      Report("Volume reference is unknown.");
    }
    return;
  }
  if (suppress != 0) {
    Report("Files open or unavailable - volume cannot be purged: %#s", description);
    return;
  }
  Report("Purging volume: %#s", description);
  const int32_t error = PurgePermanentID(e.vref);
  // 4119 counts as success here, so the table entry is still freed.
  if (error != 0 && error != 4119) {
    Report("Error %u purging volume '%#s'.", unsigned(error), description);
    return;
  }
  // The slot is emptied but stays in place, because IDs are positions and removing it would
  // renumber the volumes behind it.
  e.name[0] = 0;
  e.poFlags &= uint16_t(~kVolPostOffice);
}

int KRSAudit(int16_t serverVol, int32_t /*serverDir*/, int32_t /*flag1*/, int32_t /*flag2*/,
             int32_t reportDir, ConstStringPtr reportName) {
  // 1-2. The run and its buffer.
  const int opened = OpenDiskUseReport(VolIDtoVRef(serverVol), reportDir);
  // This is the one failure that calls the audit off, before any state has been set; after other
  // errors the run goes ahead.
  if (opened == 4108) return 4108;
  StartAuditAndDuration(0, 0);
  bool buffer = GetAuditBuffer() == 0;
  bool stopped = false;
  if (!buffer) {
    Report("Audit: Could not initialize AuditBuffer");
  } else {
    // 3. A mailbox expiry of 0 becomes two weeks.
    if (SysProfile.mailboxExpiry == 0) {
      // Changed in memory only; OrgDirAudit's save at the end of the user pass stores it.
      SysProfile.mailboxExpiry = kDefaultMailboxExpiry;
      Report("Server: No Mailbox expiry, set to 2 weeks");
      if (AuditServices().adminMail != nullptr) AuditServices().adminMail(1297, "Mailbox expiry", "0 days", "14 days");
    }
    // 4. Counters and state.
    NetworkUsers = TelecomUsers = Conferences = Calendars = VoiceUsers = 0;
    SysIDAuditCount = 0;
    OrigTotal = StoredTotal() + SysIDAuditTotal;
    gInAudit = 1;
    ++ServerBusy;
    if (AuditServices().gatewayStatus != nullptr) AuditServices().gatewayStatus(5);
    Status("[Initializing]");
    gAuditState = 2;
    // 6. The reference time.
    AuditTime = Now();
    if (dbg >= 5) ZQprintf("Audit time = [%lX]\n", (unsigned long)AuditTime);
    // 7. A resume skips the volume phases.
    const bool resuming = SysProfile.auditResumeCID != 0;
    if (resuming) {
      SuppressVolumeAudit = 1;
    } else {
      // The marks are gathered afresh by each full run, so they have to be cleared before the
      // first walk.
      for (int32_t i = 0; i < VolTable.count; ++i) VolTable.entries[i].poFlags &= uint16_t(~kVolReferenced);
      SuppressVolumeAudit = 0;
    }
    // 8-9. The alarm queue and the SysID table.
    if (AuditServices().beginAlarmQueue != nullptr && AuditServices().beginAlarmQueue() != 0) {
      AuditReport(kAuditRepaired, "Sorted alarm queue.", 0);
    }
    Status("[SysID table audit]");
    Trace("Audit: SysID table...\n");
    if (AuditServices().auditSysIDTable != nullptr) AuditServices().auditSysIDTable();
    // 10. Conferences on the other volumes.
    if (!resuming && !AuditMustStop()) {
      Status("[MultiVol Conferences]");
      Trace("Audit: MultiVol conferences...\n");
      AuditMultiVolConfs(kAuditDeleteEmpty);
    }
    // 11. The users.
    if (!AuditMustStop()) {
      Trace("Audit: Users...\n");
      OrgDirAudit(kAuditDeleteEmpty, 0);
      gAuditState = 2;
    }
    // 12. The deleted users.
    if (!AuditMustStop()) {
      Status("[Deleted user audit]");
      Trace("Audit: Deleted users...\n");
      AuditOldUsers(kAuditDeleteEmpty);
    }
    // 13. Volumes no longer approved.
    if (!resuming && !AuditMustStop()) {
      Status("[Purging obsolete volumes]");
      for (int32_t i = 0; SuppressVolumeAudit == 0 && i < VolTable.count; ++i) {
        const tVolRec& e = VolTable.entries[i];
        if (VolumeInUse(e) && (e.poFlags & kVolPostOffice) != 0 &&
            (e.state & (kVolApprovedFull | kVolApprovedLimited)) != 0 && (e.state & kVolMountedFlag) == 0) {
          // An approved volume that is not mounted may hold links to the others, so a single one
          // of them blocks all purging.
          SuppressVolumeAudit = 1;
        }
      }
      for (int32_t i = 0; i < VolTable.count; ++i) {
        const tVolRec& e = VolTable.entries[i];
        if (VolumeInUse(e) && (e.poFlags & kVolPostOffice) != 0 &&
            (e.state & (kVolApprovedFull | kVolApprovedLimited)) == 0) {
          // Called even when purging is suppressed, so that the report names each volume that had
          // to stay and why.
          PurgeVolume(i + 1, SuppressVolumeAudit);
          ZQTaskYield(0, 0);
        }
      }
    }
    // 14. Privilege groups and the alarm queue.
    if (!AuditMustStop()) {
      Status("[Purging priv groups]");
      PurgePrivGroups();
      if (!resuming) {
        Status("[Purging alarm queue items]");
        if (AuditServices().purgeAlarmQueue != nullptr) AuditServices().purgeAlarmQueue(0);
      }
    }
    // Must be worked out before EndAudit clears the time allowance and before the exit level is
    // reset, as AuditMustStop depends on both.
    stopped = SysProfile.auditResumeCID != 0 || AuditMustStop();
    // 15. The end.
    --ServerBusy;
    gInAudit = 0;
    Status("");
  }
  EndAudit(0);
  gAuditBuffer.clear();
  // Clearing alone keeps the memory reserved; this asks for it to be given back.
  gAuditBuffer.shrink_to_fit();
  if (AuditServices().gatewayStatus != nullptr) AuditServices().gatewayStatus(0);
  CheckVolumes();
  const int closed = CloseDiskUseReport(stopped ? 1 : 0, reportName);
  if (closed != 0) AuditReport(kAuditError, "Audit: DiskUse report", closed);
  gAuditState = 0;
  // Reset last, so that a request to stop this run does not also stop the next one.
  gAuditExitLevel = 0;
  return 0;
}

int AuditSingleEntry(int32_t cid, int32_t requester) {
  StartAuditAndDuration(cid, requester);
  std::vector<uint8_t> saved;
  // An existing buffer is set aside and handed back at the end, so the single run works on one of
  // its own and leaves the other's contents untouched.
  saved.swap(gAuditBuffer);
  if (GetAuditBuffer() != 0) {
    Report("Audit: Could not initialize AuditBuffer");
  } else {
    OrgDirAudit(kAuditReportMode, cid);
  }
  EndAudit(cid);
  gAuditBuffer.swap(saved);
  return 0;
}
