/*
 * Checks one user's profile and corrects it in memory. AuditUserProfile obtains a counted profile,
 * from a logged-in session if there is one, and takes more than one reference as a sign that it
 * may only report. It then goes through the fields, the privileges, the cached folder locations
 * and the account's age, setting *changed for each correction to the profile made here. On success
 * the profile is passed on in *shared and the caller must unlink it; a damaged or expired one is
 * released here. The source of profiles can be replaced, with DefaultGet and DefaultUnlink as the
 * fallback.
 */
#include "store/audit/profaudit.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/mem/zqmem.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "base/time/zqtimezone.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "postoffice/server/voltable.h"
#include "store/audit/auditreport.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/scan/scan.h"
#include "zqfile/fid/fidutil.h"
#include "store/record/document.h"
#include "store/treedel/treedel.h"
#include "store/volumes/volumes.h"

namespace {

constexpr int kDamaged = 1007;
constexpr int32_t kMaxField1259 = 86400;
constexpr int32_t kGatewayKind = 4;

// Starts out with no functions set. Each pointer falls back to its default separately, so a source
// whose profiles were not made by new must supply both, or DefaultUnlink would delete them.
tAuditProfileSource gSource;

// Fields are read and written by copying bytes, since offsets such as 6 for a 4-byte folder ID are
// not aligned for direct access.
uint32_t U32(const tUserProfile& p, int32_t at) {
  uint32_t v;
  std::memcpy(&v, p.bytes + at, 4);
  return v;
}
void SetU32(tUserProfile* p, int32_t at, uint32_t v) { std::memcpy(p->bytes + at, &v, 4); }
int16_t S16(const tUserProfile& p, int32_t at) {
  int16_t v;
  std::memcpy(&v, p.bytes + at, 2);
  return v;
}
void SetS16(tUserProfile* p, int32_t at, int16_t v) { std::memcpy(p->bytes + at, &v, 2); }

// Answers 0 with a profile the caller must unlink, or an error with *profile null. A client ID of
// 0 matches no session, so such a profile is read from disk.
int DefaultGet(int16_t volume, int32_t dirID, int32_t cid, tUPShared** profile) {
  *profile = nullptr;
  // A logged-in session of the user holds the profile: share it.
  for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i) {
    tSessionRec* s = Sessions[i];
    if (s != nullptr && s->state >= kSessLoggedIn && cid != 0 && s->clientID == uint32_t(cid) &&
        s->userProfile != nullptr) {
      // The additional reference makes AuditUserProfile treat the profile as read-only, and
      // DefaultUnlink later takes it back without freeing the session's copy.
      ++s->userProfile->refCount;
      *profile = s->userProfile;
      return 0;
    }
  }
  auto* shared = new (std::nothrow) tUPShared;
  if (shared == nullptr) return 1002;
  // Reads only the profile, without its table.
  const int error = RWUserProf(volume, dirID, 1, &shared->profile, nullptr, kUPIONoTable, nullptr);
  if (error != 0) {
    delete shared;
    return error;
  }
  shared->loaded = 1;
  *profile = shared;
  return 0;
}

void DefaultUnlink(tUPShared* profile) {
  // Null is accepted. Only the last reference frees the table and the profile.
  if (profile == nullptr || --profile->refCount > 0) return;
  if (profile->table != 0) ZQDispose(&profile->table);
  delete profile;
}

// A cached folder location (volume at `at`, folder ID 2 bytes further) that is set and names a
// folder that is gone.
bool CacheGone(const tUserProfile& p, int32_t at) {
  // For the cache at 180 the volume is in bytes 180 and 181 and the folder ID in 182 to 185; the
  // next cache starts at 186. A zero in either part means unset, which is not the same as gone.
  const int16_t volume = S16(p, at);
  const int32_t dirID = int32_t(U32(p, at + 2));
  return volume != 0 && dirID != 0 && FIDExists(volume, dirID) == 0;
}

// The format must take exactly one length-prefixed string, the user ID. The damage code goes along
// only with an error.
void Say(int32_t level, const char* format, const uint8_t* userID) {
  char text[300];
  ZQsnprintf(text, int32_t(sizeof text) - 1, format, userID);
  AuditReport(level, text, level == kAuditError ? kDamaged : 0);
}

// The administrator account's user ID (the system profile's name, case ignored).
bool IsAdminAccount(const uint8_t* userID) {
  const uint8_t* admin = SysProfile.adminName;
  // The stored length is limited to the field's size, so a wrong length byte cannot make the copy
  // read past the name.
  const uint8_t length = std::min<uint8_t>(admin[0], sizeof SysProfile.adminName - 1);
  uint8_t adminID[16] = {length};
  std::memcpy(adminID + 1, admin + 1, length);
  // An empty administrator name matches nobody.
  return length != 0 && ZQCompString(userID, adminID) == 0;
}

// Mailbox checks of a single-entry audit: the cached mailbox folder, the "MailBox" folder of the
// home folder with its container (made when missing), and the desktop's references to it.
void AuditMailbox(const tClientRec& record, tUserProfile* p, bool readOnly, int32_t* changed) {
  const uint8_t* userID = record.userID;
  const int16_t cachedVolume = S16(*p, 4);
  const int32_t cachedDirID = int32_t(U32(*p, 6));
  char text[300];
  // Only reported here. If the real mailbox has a different location, the end of this function
  // resets the cache.
  if (FIDExists(cachedVolume, cachedDirID) == 0) {
    ZQsnprintf(text, int32_t(sizeof text) - 1, "Bad FID [%d:%ld] for Mailbox cache. User: %#s",
               int(cachedVolume), long(cachedDirID), userID);
    AuditReport(kAuditError, text, kDamaged);
  }
  tDirInfo* home = nullptr;
  tDirInfo* box = nullptr;
  const int16_t vref = VolIDtoVRef(record.homeVolume);
  // Without the home folder there is nothing to compare with, so the check ends without a further
  // report.
  if (fidID2Dir(&home, vref, record.homeFolder) != 0) return;
  const bool folderThere = fidGetChild(&box, home, "MailBox") == 0 && box != nullptr;
  tOLink boxLink;
  boxLink.link.volume = record.homeVolume;
  // The link has two forms: the container file inside an existing mailbox folder, or the name
  // "MailBox" inside the home folder when the folder has yet to be made.
  boxLink.link.dirID = folderThere ? box->id : record.homeFolder;
  SetLinkName(&boxLink.link, reinterpret_cast<const uint8_t*>(folderThere ? "\x06KRInfo"
                                                                          : "\x07MailBox"));
  boxLink.type = kObjConf;
  tOCB* ocb = nullptr;
  // A missing folder is given the code 4105 without trying to open it, so both missing cases share
  // the creation below.
  int error = folderThere ? ObjOpen(&boxLink, &ocb, fsRead, 0, 0) : 4105;
  if (error == 4105) {
    // The folder (when missing) and its container file are made.
    tOLink made = folderThere ? tOLink{} : boxLink;
    // Creation is always asked for as "MailBox" in the home folder, even if the folder exists and
    // lacks only its container file.
    if (folderThere) {
      made.link.volume = record.homeVolume;
      made.link.dirID = record.homeFolder;
      SetLinkName(&made.link, reinterpret_cast<const uint8_t*>("\x07MailBox"));
      made.type = kObjConf;
    }
    int32_t index = -1;
    // readOnly covers the profile, not the folders: the mailbox is created even while a session
    // shares the profile.
    error = ObjCreate(&made, nullptr, &ocb, &index, 0, 0);
    if (error != 0) {
      Say(kAuditError,
          folderThere ? "Failed to create new mailbox file for User %#s"
                      : "Failed to create new mailbox folder for User %#s",
          userID);
      return;
    }
    // The link is taken from the open object because a newly made folder's ID is known only from
    // there. The cache comparison below needs that ID.
    boxLink = ocb->ofr->link;
  } else if (error == 0) {
    boxLink = ocb->ofr->link;
  }
  // An open that failed with any other code leaves the link built from the folder. If the cache
  // agrees with it, the next open reports the error.
  if (ocb != nullptr) (void)CloseObj(ocb, kCloseListNone);
  ocb = nullptr;
  const int32_t boxDirID = boxLink.link.dirID;
  // A cache that names the right place needs no reset, so only the mailbox's readability and the
  // desktop's references are checked before returning.
  if (boxDirID == cachedDirID && cachedVolume == record.homeVolume) {
    tOLink conf = boxLink;
    conf.type = kObjConf;
    error = ObjOpen(&conf, &ocb, fsRead, 0, 0);
    if (error != 0) {
      ZQsnprintf(text, int32_t(sizeof text) - 1, "User %#s had an error [%d] accessing their Mailbox",
                 userID, error);
      AuditReport(kAuditError, text, kDamaged);
      return;
    }
    (void)CloseObj(ocb, kCloseListNone);
    ocb = nullptr;
    tOLink desk;
    desk.link.volume = record.homeVolume;
    desk.link.dirID = record.homeFolder;
    SetLinkName(&desk.link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
    desk.type = kObjDeskTop;
    if (ObjOpen(&desk, &ocb, fsRead, 0, 0) != 0) return;
    tItemRec templ;
    // The template carries only the mailbox's link, and the scan finds desktop items by that link.
    templ.SetLink(boxLink.link);
    int32_t count = 0;
    int32_t position = 0;
    while (ScanFileList(ocb, 1, &position, templ, kScanLink) == 0 && position >= 0) {
      ++count;
      // Steps past the item just found; otherwise the scan would find the same one again. A
      // negative position ends the loop.
      ++position;
    }
    (void)CloseObj(ocb, kCloseListNone);
    // Exactly one reference is expected. None and several are both reported, and neither is
    // repaired here.
    if (count != 1) {
      ZQsnprintf(text, int32_t(sizeof text) - 1, "User %#s had %d references to their Mailbox",
                 userID, int(count));
      AuditReport(kAuditError, text, kDamaged);
    }
    return;
  }
  // Holds the old location so that the report can show it; the cache is overwritten only
  // afterwards.
  tOLink previous;
  previous.link.volume = cachedVolume;
  previous.link.dirID = cachedDirID;
  previous.type = kObjConf;
  ZQsnprintf(text, int32_t(sizeof text) - 1,
             readOnly ? "Profile for user %#s, contains an incorrect Mailbox cache:"
                      : "Reset profile Mailbox cache for user %#s. Previously:",
             userID);
  AuditReportFile(previous, readOnly ? kAuditFound : kAuditRepaired, text, 0);
  if (readOnly) return;
  // Volume and folder ID must change together, since the pair is read as one location.
  SetS16(p, 4, record.homeVolume);
  SetU32(p, 6, uint32_t(boxDirID));
  *changed = 1;
}

}  // namespace

void SetAuditProfileSource(const tAuditProfileSource& source) { gSource = source; }

int AuditGetUserProf(int16_t volume, int32_t dirID, int32_t cid, tUPShared** profile) {
  return (gSource.get != nullptr ? gSource.get : DefaultGet)(volume, dirID, cid, profile);
}

void AuditUnlinkUserProf(tUPShared* profile) {
  (gSource.unlink != nullptr ? gSource.unlink : DefaultUnlink)(profile);
}

// *changed is set to 1 by a correction and to 0 only for a damaged or expired profile, so the
// caller must give it a starting value. *shared stays null unless the function succeeds with a
// profile that is still valid.
int AuditUserProfile(const tClientRec& record, int32_t* expired, uint32_t* features,
                     tPrivileges* privs, int32_t* changed, tUPShared** shared,
                     int32_t singleEntry, tUserProfile* asRead) {
  *expired = 0;
  *shared = nullptr;
  tUPShared* up = nullptr;
  const int error = AuditGetUserProf(record.homeVolume, record.homeFolder, record.cid, &up);
  if (error != 0) return error;
  tUserProfile& p = up->profile;
  // Copied before the first correction, which lets the caller compare the profile as it was with
  // the result.
  if (asRead != nullptr) *asRead = p;
  const uint8_t* userID = record.userID;
  *features = U32(p, kUPOwnPrivFlags);

  // A format of 0 means the other fields cannot be relied on, so the checks stop here and nothing
  // is marked for storing.
  if (S16(p, kUPFormat) == 0) {
    Say(kAuditError, "Profile format for user %#s is incompatible.", userID);
    *changed = 0;
    AuditUnlinkUserProf(up);
    return kDamaged;
  }
  // More than one reference means someone else is using this same copy. Field corrections are then
  // withheld, because they would change the profile under its user.
  const bool readOnly = up->refCount > 1;
  if (readOnly) Say(kAuditNote, "Read-only: Profile for user %#s.", userID);

  if (U32(p, kUPCreated) == 0 && !readOnly) {
    tMacFileInfo info;
    // A missing creation date is taken from the profile file itself. It matters further down,
    // where it stands in for the last login of an account that has never been used.
    if (GetMacInfo(record.homeVolume, record.homeFolder,
                   reinterpret_cast<const uint8_t*>("\x06KRProf"), &info) == 0 &&
        info.created != 0) {
      SetU32(&p, kUPCreated, info.created);
      *changed = 1;
    }
  }
  // The comparison is unsigned, so a value stored as negative is also too large. 86400 is kept and
  // 86401 becomes 0.
  if (U32(p, kUPField1259) > uint32_t(kMaxField1259) && !readOnly) {
    SetU32(&p, kUPField1259, 0);
    *changed = 1;
  }
  if (ZQIsValidTimeZone(int32_t(U32(p, kUPTimeZone))) == 0) {
    if (readOnly) {
      Say(kAuditFound, "Profile for user %#s, contains an invalid timezone.", userID);
    } else {
      Say(kAuditRepaired, "Reset profile timezone for user %#s.", userID);
      SetU32(&p, kUPTimeZone, 0);
      *changed = 1;
    }
  }
  // Reported only; the value is left alone even when the profile could be changed.
  if (S16(p, kUPSpare) != 0) Say(kAuditFound, "Profile for user %#s, contains a bad Spare.", userID);

  uint8_t viewList[256] = {0};
  uint8_t adminList[256] = {0};
  uint32_t options = 0;
  std::memset(privs, 0, sizeof *privs);
  // The computed flags replace the profile's own in *features. A return for a bad format comes
  // earlier and leaves the profile's own flags there.
  ComputePrivs(privs, &p, record, 0, HasAdmin(userID, &p), 0, viewList, &options, adminList);
  *features = privs->privFlags;

  // Runs before the caches and the SysID table are looked at, so those steps see a mailbox
  // location that may just have been reset.
  if (singleEntry != 0) AuditMailbox(record, &p, readOnly, changed);

  const struct {
    int32_t at;
    const char* found;
    const char* reset;
  } caches[] = {{180, "Profile for user %#s, contains an incorrect address book cache.",
                 "Reset address book cache for user %#s"},
                {186, "Profile for user %#s, contains an incorrect calendar cache.",
                 "Reset calendar cache for user %#s"}};
  for (const auto& cache : caches) {
    if (!CacheGone(p, cache.at)) continue;
    if (readOnly) {
      Say(kAuditFound, cache.found, userID);
    } else {
      Say(kAuditRepaired, cache.reset, userID);
      // Zero in both parts is the unset state that CacheGone passes over, so a later audit does
      // not report the cache again.
      SetS16(&p, cache.at, 0);
      SetU32(&p, cache.at + 2, 0);
      *changed = 1;
    }
  }

  const bool admin = IsAdminAccount(userID);
  // The administrator and gateway accounts skip this whole block, so they neither expire nor have
  // their quota copy updated.
  if (!admin && CRKind(record) != kGatewayKind) {
    const uint32_t lastLogin = U32(p, kUPLastLogin);
    // An account that has never logged in ages from its creation date.
    const uint32_t base = lastLogin != 0 ? lastLogin : U32(p, kUPCreated);
    uint32_t now = 0;
    ZQGetDateTime(&now);
    // Protects the unsigned subtraction below: with a clock behind the last login the difference
    // would wrap to a huge age and expire the account.
    if (now > base) {
      if (U32(p, kUPQuotaCopy) != privs->diskQuota && !readOnly) {
        SetU32(&p, kUPQuotaCopy, privs->diskQuota);
        *changed = 1;
      }
      const uint32_t days = SysProfile.accountExpiryDays;
      // Only whole days count and the limit itself is allowed: with 90 days set, 90 days and 23
      // hours is still 90 and stays, while 91 full days expires. A setting of 0 turns expiry off.
      if (days > 0 && (now - base) / 86400 > days && (privs->privFlags & kPrivNeverExpires) == 0) {
        Report("User %#s has expired. Deleted.", userID);
        *expired = 1;
        *changed = 0;
        // The profile itself is not deleted here: *expired tells the caller. The reference is
        // given back at once because an expired profile is not passed on.
        AuditUnlinkUserProf(up);
        return 0;
      }
    }
  }
  // The SysID table keeps no entry for a user's mailbox.
  if (GetValidSysID(S16(p, 4), int32_t(U32(p, 6))) >= 0) {
    // The lookup uses the mailbox location as it is now in the profile, including one that
    // AuditMailbox has just stored.
    char text[300];
    ZQsnprintf(text, int32_t(sizeof text) - 1, "Audit: Repairing SysIDTable (user %#s)", userID);
    Report("%s", text);
    (void)UpdateSysID(S16(p, 4), int32_t(U32(p, 6)), -1, 0);
  }
  AuditCITT(up, userID, changed);

  // The calendar's reminders are refreshed; a calendar that is gone leaves the cache.
  const int16_t calendarVolume = S16(p, 186);
  // A calendar cache cleared by the loop above reads as zero and is skipped. A shared profile was
  // not cleared, so its missing calendar still gets as far as the check below.
  const int32_t calendarDirID = int32_t(U32(p, 188));
  if (calendarVolume != 0 && calendarDirID != 0) {
    tOLink calendar;
    calendar.link.volume = calendarVolume;
    calendar.link.dirID = calendarDirID;
    SetLinkName(&calendar.link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
    calendar.type = kObjConf;
    // A folder that is gone is not scanned; it gets 4105, the same code a scan may return for a
    // missing calendar.
    const int scanned =
        FIDExists(calendarVolume, calendarDirID) != 0
            ? ScanCalendar(record.cid, calendarVolume, calendarDirID, calendar.link.name, kObjConf)
            : 4105;
    if (scanned != 0) {
      AuditReportFile(calendar, kAuditError, "ScanCalendar", scanned);
      // Only 4105 clears the cache. After any other scan error the calendar may still exist, so
      // its location is kept.
      if (scanned == 4105 && !readOnly) {
        SetS16(&p, 186, 0);
        SetU32(&p, 188, 0);
        *changed = 1;
      }
    }
  }
  *shared = up;
  // The caller now holds the reference and must return it through AuditUnlinkUserProf, after
  // storing the profile if *changed is set.
  return 0;
}
