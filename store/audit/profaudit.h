// The audit of a person's profile ("KRProf" in the home folder): out-of-range values repaired,
// cached folder locations that are gone cleared, the user's privileges computed for the rest of
// the audit, and the account's expiry decided. A profile that a session holds is only reported
// on, never changed. The profile is changed in memory only; the caller stores it.
//
// Threads: the task thread (the audit's SysWork task).
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "store/profile/userprof.h"

// Where the audit gets a user's shared profile and hands it back. The defaults: the profile a
// logged-in session of the user holds (one more reference), else the profile read from its file
// (a reference of its own, freed by the last unlink).
struct tAuditProfileSource {
  int (*get)(int16_t volume, int32_t dirID, int32_t cid, tUPShared** profile) = nullptr;
  void (*unlink)(tUPShared* profile) = nullptr;
};
void SetAuditProfileSource(const tAuditProfileSource& source);
int AuditGetUserProf(int16_t volume, int32_t dirID, int32_t cid, tUPShared** profile);
void AuditUnlinkUserProf(tUPShared* profile);

// Profile fields the audit reads and repairs (host order once read).
inline constexpr int32_t kUPQuotaCopy = 196;
inline constexpr int32_t kUPLastLogin = 626;
inline constexpr int32_t kUPField1259 = 634;
inline constexpr int32_t kUPCreated = 640;
inline constexpr int32_t kUPOwnPrivFlags = 852;
inline constexpr int32_t kUPTimeZone = 886;
inline constexpr int32_t kUPSpare = 890;
// privFlags bit of an account that never expires through inactivity.
inline constexpr uint32_t kPrivNeverExpires = 0x10000;

// Audits the profile of the person. 0 and, unless the account expired (*expired set, no profile),
// the shared profile linked (*shared; the caller unlinks it), the feature word and privileges;
// or the error of the lookup, or 1007 for a profile of an incompatible format (no profile).
// With asRead, it gets the profile as it was read, before the audit changed anything (so that a
// caller writing it back later writes only the audit's own changes).
int AuditUserProfile(const tClientRec& record, int32_t* expired, uint32_t* features,
                     tPrivileges* privs, int32_t* changed, tUPShared** shared,
                     int32_t singleEntry, tUserProfile* asRead = nullptr);
