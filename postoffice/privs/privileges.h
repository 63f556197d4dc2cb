// Privileges: the 87-byte record (tPrivileges) that says what a user or session may do, and its
// computation from layers (ComputePrivs): the start bits, the predefined groups of everybody and
// of the entry's client kind, the groups the entry lists, the group of the session's client type,
// the user's own privileges from the profile, the system defaults, the administrator set and the
// public-account restriction. Each layer goes in through AddPrivileges with one of two merge
// operations (tPrivOp).
//
// Stored layout (little-endian, byte-packed; the same bytes sit in a privilege-group record and,
// cut to the first 44, in the user profile at offset 848):
//   0 oldPrivFlags u32   4 privFlags u32      8 clientSetting s16   10 dailyTimeLimit s32
//  14 diskQuota u32     18 idleTimeout s32   22 privDeny u32       26 dirListLimit s32
//  30 privFlags2 u32    34 privDeny2 u32     38 timeZone s32       42 two zero bytes
//  44 mailExpiry s32    48 replyDefault s16  50 openDefault s16    52 dirFieldCount s32
//  56 dirFields 5 x s16 66 passwordMaxAge u32 70 passwordMixed u8  71 passwordMinLen u8
//  72 pinMinLen u8      73 passwordNoReuse u8 74 noSavedPassword u8 75 maxRecipients s16
//  77 setting77 s16     79 maxChatInvitees s16 81 encryptionLevel s16 83 prefDefault83 s16
//  85 minClientBuild s16
//
// Threads: the task thread; the group table is read inside each AddPrivileges call only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"  // tUserProfile

struct tClientRec;

constexpr int32_t kPrivilegesSize = 87;
// The part of the record the user profile keeps (its own privileges).
constexpr int32_t kProfilePrivsSize = 44;
constexpr int32_t kProfilePrivsOffset = 848;
// The profile's directory-view list (capacity 100 groups in 102 bytes).
constexpr int32_t kProfileViewListOffset = 646;
constexpr int32_t kProfileViewListSize = 102;

constexpr int32_t kUnlimited = 2147483647;
// The privilege-group lists a computation fills hold at most this many bytes.
constexpr int32_t kPrivListCapacity = 255;
// ComputePrivs' directory-search option word (bits 6, 9 and 12).
constexpr uint32_t kPrivSearchOptions = 4672;

// Pseudo-groups of AddPrivileges.
constexpr int16_t kPGAdministrator = 32001;
constexpr int16_t kPGProfile = 32002;
constexpr int16_t kPGPublic = 32003;
constexpr int16_t kPGUnlimitedTime = 32004;

// Bits of privFlags the computation itself names.
constexpr uint32_t kPrivAdmin = 1u << 7;
// privFlags set before any layer: 9, 21, 27, 28, 29, 30, 31.
constexpr uint32_t kPrivStartBits =
    (1u << 9) | (1u << 21) | (1u << 27) | (1u << 28) | (1u << 29) | (1u << 30) | (1u << 31);
// oldPrivFlags of the administrator set (bits 0, 2, 3, 5-16, 18, 21).
constexpr uint32_t kOldAdminFlags = 2490349;

struct tPrivileges {
  uint32_t oldPrivFlags;
  uint32_t privFlags;
  int16_t clientSetting;
  int32_t dailyTimeLimit;
  uint32_t diskQuota;
  int32_t idleTimeout;
  uint32_t privDeny;
  int32_t dirListLimit;
  uint32_t privFlags2;
  uint32_t privDeny2;
  int32_t timeZone;
  int32_t mailExpiry;
  int16_t replyDefault;
  int16_t openDefault;
  int32_t dirFieldCount;
  int16_t dirFields[5];
  uint32_t passwordMaxAge;
  uint8_t passwordMixed;
  uint8_t passwordMinLen;
  uint8_t pinMinLen;
  uint8_t passwordNoReuse;
  uint8_t noSavedPassword;
  int16_t maxRecipients;
  int16_t setting77;
  int16_t maxChatInvitees;
  int16_t encryptionLevel;
  int16_t prefDefault83;
  int16_t minClientBuild;
};

// tPrivOp: 0 keeps the larger value (groups that add to a user's rights); 1 takes the new value
// when it is non-zero (override layers: client-type groups, autoregistration, the profile).
using tPrivOp = int32_t;
constexpr tPrivOp kPrivOpMax = 0;
constexpr tPrivOp kPrivOpOverride = 1;

// Stored form <-> record. Unpack reads at most length bytes (0..87); fields past them are zero.
void PackPrivileges(const tPrivileges& privs, uint8_t out[kPrivilegesSize]);
void UnpackPrivileges(const uint8_t* in, int32_t length, tPrivileges* privs);

int32_t PickNum(int32_t current, int32_t source, tPrivOp op);
uint32_t PickNumUnsigned(uint32_t current, uint32_t source, tPrivOp op);

// Merges a layer into target: a group number (a slot of the group table) or a pseudo-group
// (32001-32004). The profile is read only for 32002; viewList (directory-view groups) and
// adminList (administered groups), each 256 bytes, and options may be null. Answers 0 always.
int32_t AddPrivileges(tPrivileges* target, const tUserProfile* profile, int16_t group, tPrivOp op,
                      StringPtr viewList, uint32_t* options, StringPtr adminList);
// Fills unset fields from the system profile's defaults.
void SetSystemPrivs(tPrivileges* privs);
// Computes target from scratch (see the source for the layer order). admin non-zero adds the
// administrator set, publicAccount non-zero the public-account restriction.
void ComputePrivs(tPrivileges* target, const tUserProfile* profile, const tClientRec& entry,
                  int32_t clientType, int32_t admin, int32_t publicAccount, StringPtr viewList,
                  uint32_t* options, StringPtr adminList);
// With op 1 and a non-empty source empties target first; then adds the groups of source that
// target lacks (capacity 255). A null target does nothing; overflow is reported and what fitted
// stays.
void MergeDirViewPGs(tPrivOp op, ConstStringPtr source, StringPtr target, uint32_t* options);

// The administrator standing of a user: 1 when the user ID is the administrator's (the system
// profile's administrator name, compared without regard to case), 3 when the profile's own
// privFlags has bit 7, else 0.
int32_t HasAdmin(ConstStringPtr userID, const tUserProfile* profile);
// The privileges of a session at login: ComputePrivs with the user's own administrator standing
// (HasAdmin) as the administrator flag (never 1 for everybody), then privFlags bits 13 and 30
// cleared.
void ComputeSessionPrivs(tPrivileges* target, const tUserProfile* profile, const tClientRec& entry,
                         int32_t clientType, int32_t publicAccount, StringPtr viewList,
                         uint32_t* options, StringPtr adminList);

// The user profile's own privileges (44 bytes at 848) as a record (the rest zero), and back.
void ProfilePrivs(const tUserProfile& profile, tPrivileges* privs);
void SetProfilePrivs(tUserProfile* profile, const tPrivileges& privs);

// Moves the privilege bits of the older layout to their current places (the eleven moves of the
// 8.0 layout, made on the allow and the deny words alike), for profiles and group forms of
// older versions. Each target bit takes its source bit's value; the source bits stay.
void CopyQV8Privs(tPrivileges* privs);
