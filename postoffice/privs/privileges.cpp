/*
 * Builds the record of what a user or session may do by merging layers into one target, and
 * converts that record to and from its stored bytes. ComputePrivs zeroes the target and sends each
 * layer through AddPrivileges, which finds the layer's source record and hands it to Merge. Zero
 * mostly means that a layer has no opinion, so SetSystemPrivs may fill what is still zero only
 * after the last merge. The administrator set and then the public mask follow, because each
 * rewrites flags settled before it.
 */
#include "postoffice/privs/privileges.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "postoffice/report/events.h"  // dbg
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"

namespace {

// Offsets of the stored record.
enum : int32_t {
  kOldFlags = 0, kFlags = 4, kClientSetting = 8, kDaily = 10, kQuota = 14, kIdle = 18, kDeny = 22,
  kDirList = 26, kFlags2 = 30, kDeny2 = 34, kTimeZone = 38, kMailExpiry = 44, kReply = 48,
  kOpen = 50, kDirFieldCount = 52, kDirFields = 56, kPwAge = 66, kPwMixed = 70, kPwMin = 71,
  kPinMin = 72, kPwNoReuse = 73, kNoSaved = 74, kMaxRecip = 75, kSetting77 = 77, kMaxChat = 79,
  kEncryption = 81, kPref83 = 83, kMinBuild = 85,
};
static_assert(kMinBuild + 2 == kPrivilegesSize);

// A source whose -1 quota stands for unlimited.
uint32_t QuotaOf(uint32_t value) { return value == 0xFFFFFFFFu ? uint32_t(kUnlimited) : value; }

// The common merge of every layer (step 6) and, except for the profile, the rest (step 7).
void Merge(tPrivileges* t, const tPrivileges& s, tPrivOp op, bool profile) {
  // Grants go in before this layer's denials come out, so a layer that both grants and denies a
  // bit ends with it clear. Granting 6 and denying 2 on empty flags leaves 4. The denials are not
  // kept in the target, so a later layer can grant the bit again.
  t->privFlags |= s.privFlags;
  t->privFlags2 |= s.privFlags2;
  t->privFlags &= ~s.privDeny;
  t->privFlags2 &= ~s.privDeny2;
  t->oldPrivFlags |= s.oldPrivFlags;
  t->dirListLimit = PickNum(t->dirListLimit, s.dirListLimit, op);
  t->dailyTimeLimit = PickNum(t->dailyTimeLimit, s.dailyTimeLimit, op);
  t->idleTimeout = PickNum(t->idleTimeout, s.idleTimeout, op);
  t->diskQuota = PickNumUnsigned(t->diskQuota, QuotaOf(s.diskQuota), op);
  if ((s.timeZone & 0xFFFF) != 0) t->timeZone = s.timeZone;
  if (s.clientSetting != 0) t->clientSetting = s.clientSetting;
  // A profile record is unpacked from 44 bytes, so the fields below are all zero in it. Most zeros
  // would be ignored, but a zero replyDefault is not 6 and would replace the value the groups
  // gave.
  if (profile) return;
  t->passwordMaxAge = PickNumUnsigned(t->passwordMaxAge, s.passwordMaxAge, op);
  t->passwordMinLen = uint8_t(PickNum(t->passwordMinLen, s.passwordMinLen, op));
  t->pinMinLen = uint8_t(PickNum(t->pinMinLen, s.pinMinLen, op));
  if (s.passwordMixed != 0) t->passwordMixed = s.passwordMixed;
  if (s.passwordNoReuse != 0) t->passwordNoReuse = s.passwordNoReuse;
  t->mailExpiry = PickNum(t->mailExpiry, s.mailExpiry, op);
  t->maxRecipients = int16_t(PickNum(t->maxRecipients, s.maxRecipients, op));
  t->maxChatInvitees = int16_t(PickNum(t->maxChatInvitees, s.maxChatInvitees, op));
  if (s.replyDefault != 6) t->replyDefault = s.replyDefault;
  if (s.openDefault != 0) t->openDefault = s.openDefault;
  if (s.setting77 != 0) t->setting77 = s.setting77;
  if (s.encryptionLevel != 0) t->encryptionLevel = s.encryptionLevel;
  if (s.noSavedPassword != 0) t->noSavedPassword = s.noSavedPassword;
  if (s.prefDefault83 != 0) t->prefDefault83 = s.prefDefault83;
  // The operation is fixed at the maximum, so even an override layer can raise the minimum build
  // but not lower it: 40 merged with 30 stays 40.
  t->minClientBuild = int16_t(PickNum(t->minClientBuild, s.minClientBuild, kPrivOpMax));
  // Each field id goes into the slot that holds it already, else the first empty one; with five
  // other ids in place it is dropped.
  for (int16_t field : s.dirFields) {
    if (field == 0) continue;
    int16_t* slot = std::find(t->dirFields, t->dirFields + 5, field);
    if (slot == t->dirFields + 5) slot = std::find(t->dirFields, t->dirFields + 5, int16_t(0));
    if (slot != t->dirFields + 5) *slot = field;
  }
}

void AddGroupIfAny(tPrivileges* target, const tUserProfile* profile, int32_t group, tPrivOp op,
                   StringPtr viewList, uint32_t* options, StringPtr adminList) {
  (void)AddPrivileges(target, profile, int16_t(group), op, viewList, options, adminList);
}

bool IsInternetServiceAccount(const tClientRec& entry) {
  if (CRKind(entry) != 4) return false;
  static const char* const kNames[] = {"SMTP", "POP", "HTTP", "Finger", "LDAP", "IMAP"};
  for (const char* name : kNames) {
    uint8_t text[32];
    CtoPstrcpy(text, name);
    if (ZQCompString(text, entry.userID) == 0) return true;
  }
  return false;
}

}  // namespace

void PackPrivileges(const tPrivileges& p, uint8_t out[kPrivilegesSize]) {
  // Bytes 42 and 43 belong to no field, so without the clearing they would carry whatever was in
  // the buffer.
  std::memset(out, 0, kPrivilegesSize);
  ZQPutLE32(out + kOldFlags, p.oldPrivFlags);
  ZQPutLE32(out + kFlags, p.privFlags);
  ZQPutLE16(out + kClientSetting, uint16_t(p.clientSetting));
  ZQPutLE32(out + kDaily, uint32_t(p.dailyTimeLimit));
  ZQPutLE32(out + kQuota, p.diskQuota);
  ZQPutLE32(out + kIdle, uint32_t(p.idleTimeout));
  ZQPutLE32(out + kDeny, p.privDeny);
  ZQPutLE32(out + kDirList, uint32_t(p.dirListLimit));
  ZQPutLE32(out + kFlags2, p.privFlags2);
  ZQPutLE32(out + kDeny2, p.privDeny2);
  ZQPutLE32(out + kTimeZone, uint32_t(p.timeZone));
  ZQPutLE32(out + kMailExpiry, uint32_t(p.mailExpiry));
  ZQPutLE16(out + kReply, uint16_t(p.replyDefault));
  ZQPutLE16(out + kOpen, uint16_t(p.openDefault));
  ZQPutLE32(out + kDirFieldCount, uint32_t(p.dirFieldCount));
  for (int i = 0; i < 5; ++i) ZQPutLE16(out + kDirFields + 2 * i, uint16_t(p.dirFields[i]));
  ZQPutLE32(out + kPwAge, p.passwordMaxAge);
  out[kPwMixed] = p.passwordMixed;
  out[kPwMin] = p.passwordMinLen;
  out[kPinMin] = p.pinMinLen;
  out[kPwNoReuse] = p.passwordNoReuse;
  out[kNoSaved] = p.noSavedPassword;
  ZQPutLE16(out + kMaxRecip, uint16_t(p.maxRecipients));
  ZQPutLE16(out + kSetting77, uint16_t(p.setting77));
  ZQPutLE16(out + kMaxChat, uint16_t(p.maxChatInvitees));
  ZQPutLE16(out + kEncryption, uint16_t(p.encryptionLevel));
  ZQPutLE16(out + kPref83, uint16_t(p.prefDefault83));
  ZQPutLE16(out + kMinBuild, uint16_t(p.minClientBuild));
}

void UnpackPrivileges(const uint8_t* in, int32_t length, tPrivileges* p) {
  uint8_t bytes[kPrivilegesSize] = {};
  // Lengths outside 0 to 87 are clamped, and the zeroed buffer supplies what the input lacks. A
  // field cut in the middle keeps its low bytes: with length 40, timeZone gets only its lower 16
  // bits.
  std::memcpy(bytes, in, size_t(std::clamp(length, 0, kPrivilegesSize)));
  const uint8_t* b = bytes;
  p->oldPrivFlags = ZQGetLE32(b + kOldFlags);
  p->privFlags = ZQGetLE32(b + kFlags);
  p->clientSetting = int16_t(ZQGetLE16(b + kClientSetting));
  p->dailyTimeLimit = int32_t(ZQGetLE32(b + kDaily));
  p->diskQuota = ZQGetLE32(b + kQuota);
  p->idleTimeout = int32_t(ZQGetLE32(b + kIdle));
  p->privDeny = ZQGetLE32(b + kDeny);
  p->dirListLimit = int32_t(ZQGetLE32(b + kDirList));
  p->privFlags2 = ZQGetLE32(b + kFlags2);
  p->privDeny2 = ZQGetLE32(b + kDeny2);
  p->timeZone = int32_t(ZQGetLE32(b + kTimeZone));
  p->mailExpiry = int32_t(ZQGetLE32(b + kMailExpiry));
  p->replyDefault = int16_t(ZQGetLE16(b + kReply));
  p->openDefault = int16_t(ZQGetLE16(b + kOpen));
  p->dirFieldCount = int32_t(ZQGetLE32(b + kDirFieldCount));
  for (int i = 0; i < 5; ++i) p->dirFields[i] = int16_t(ZQGetLE16(b + kDirFields + 2 * i));
  p->passwordMaxAge = ZQGetLE32(b + kPwAge);
  p->passwordMixed = b[kPwMixed];
  p->passwordMinLen = b[kPwMin];
  p->pinMinLen = b[kPinMin];
  p->passwordNoReuse = b[kPwNoReuse];
  p->noSavedPassword = b[kNoSaved];
  p->maxRecipients = int16_t(ZQGetLE16(b + kMaxRecip));
  p->setting77 = int16_t(ZQGetLE16(b + kSetting77));
  p->maxChatInvitees = int16_t(ZQGetLE16(b + kMaxChat));
  p->encryptionLevel = int16_t(ZQGetLE16(b + kEncryption));
  p->prefDefault83 = int16_t(ZQGetLE16(b + kPref83));
  p->minClientBuild = int16_t(ZQGetLE16(b + kMinBuild));
}

// With current 600 and source 300 the maximum gives 600 and the override 300. A source of 0 leaves
// 600 in both cases, though under the maximum it would still replace a negative current value.
int32_t PickNum(int32_t current, int32_t source, tPrivOp op) {
  if (op == kPrivOpMax) return std::max(current, source);
  return source != 0 ? source : current;
}

uint32_t PickNumUnsigned(uint32_t current, uint32_t source, tPrivOp op) {
  if (op == kPrivOpMax) return std::max(current, source);
  return source != 0 ? source : current;
}

void ProfilePrivs(const tUserProfile& profile, tPrivileges* privs) {
  UnpackPrivileges(profile.bytes + kProfilePrivsOffset, kProfilePrivsSize, privs);
}

void SetProfilePrivs(tUserProfile* profile, const tPrivileges& privs) {
  // PackPrivileges writes 87 bytes, more than the profile reserves, so it goes through a local
  // buffer. Copying just 44 leaves the profile from offset 892 on untouched and drops mailExpiry
  // and everything after it.
  uint8_t bytes[kPrivilegesSize];
  PackPrivileges(privs, bytes);
  std::memcpy(profile->bytes + kProfilePrivsOffset, bytes, kProfilePrivsSize);
}

void MergeDirViewPGs(tPrivOp op, ConstStringPtr source, StringPtr target, uint32_t* options) {
  (void)options;
  if (target == nullptr || source == nullptr) return;
  if (op == kPrivOpOverride && source[0] != 0) ClearPGList(target);
  const int32_t error = MergePGLists(source, target, kPrivListCapacity);
  if (error != 0) ReportErr("MergeDirViewPGs", error);
}

int32_t AddPrivileges(tPrivileges* target, const tUserProfile* profile, int16_t group, tPrivOp op,
                      StringPtr viewList, uint32_t* options, StringPtr adminList) {
  switch (group) {
    case kPGAdministrator: {
      // Administrators get every flag bit except three, which keep the value the layers gave: bits
      // 1 and 29 here and bit 23 of the second word. With bit 29 set and bit 1 clear, privFlags
      // becomes 0xFFFFFFFD. Earlier denials of the other bits are undone.
      const uint32_t keep1 = target->privFlags & ((1u << 1) | (1u << 29));
      const uint32_t keep2 = target->privFlags2 & (1u << 23);
      target->privFlags = ~((1u << 1) | (1u << 29)) | keep1;
      target->privFlags2 = ~(1u << 23) | keep2;
      target->oldPrivFlags = kOldAdminFlags;
      target->dirListLimit = kUnlimited;
      target->dailyTimeLimit = kUnlimited;
      target->diskQuota = uint32_t(kUnlimited);
      if (viewList != nullptr) ClearPGList(viewList);
      if (adminList != nullptr) ClearPGList(adminList);
      return 0;
    }
    case kPGPublic:
      // A pure mask: it grants nothing and leaves privFlags2 and the limits alone. Applied to
      // 0xFFFFFFFD it leaves 0x1001.
      target->privFlags &= (1u << 0) | (1u << 1) | (1u << 12);
      return 0;
    case kPGUnlimitedTime:
      target->dailyTimeLimit = kUnlimited;
      target->idleTimeout = kUnlimited;
      return 0;
    case kPGProfile: {
      if (profile == nullptr) return 0;
      tPrivileges source{};
      ProfilePrivs(*profile, &source);
      uint8_t list[256] = {0};
      // The stored list holds at most 101 bytes after its length byte.
      const uint8_t* stored = profile->bytes + kProfileViewListOffset;
      std::memcpy(list, stored, size_t(std::min<int>(stored[0], kProfileViewListSize - 1)) + 1);
      // The copy brought over the raw length byte, so it is written again with the limit applied.
      // A stored length of 200 copies 102 bytes in all and must read as 101.
      list[0] = uint8_t(std::min<int>(stored[0], kProfileViewListSize - 1));
      MergeDirViewPGs(op, list, viewList, options);
      Merge(target, source, op, true);
      return 0;
    }
    default:
      break;
  }
  tGroupPrivs record;
  // The range test runs before the lookup. A number that fails either one merges nothing and still
  // returns 0, so one stale group does not stop the remaining layers.
  if (group < 0 || group >= MaxGroupPrivs || GetGroupRec(group, &record) != 0) {
    if (dbg > 5) Report("User belongs to bad privilege group");
    return 0;
  }
  MergeDirViewPGs(op, record.viewList, viewList, options);
  MergeDirViewPGs(op, record.adminList, adminList, options);
  if (dbg > 5) ZQprintf(" Adding '%#s' privs\n", record.name);
  Merge(target, record.privs, op, false);
  return 0;
}

// Has to follow the merges. A default put in earlier would compete as if a layer had given it:
// maxRecipients at 100 would beat a group's 50 under kPrivOpMax, where now the 50 stands.
void SetSystemPrivs(tPrivileges* p) {
  if (p->dailyTimeLimit == 0) {
    p->dailyTimeLimit =
        SysProfile.privDefaultSecs != 0 ? int32_t(SysProfile.privDefaultSecs) : 31536000;
  }
  if (p->dirListLimit == 0) p->dirListLimit = kUnlimited;
  if (p->idleTimeout == 0) p->idleTimeout = SysProfile.privDefault;
  if (p->diskQuota == 0 || p->diskQuota == 0xFFFFFFFFu) p->diskQuota = uint32_t(kUnlimited);
  if (p->timeZone == 0) p->timeZone = int32_t(ZQGetLE32(SysProfile.timeZone));
  if (p->mailExpiry == 0) p->mailExpiry = int32_t(SysProfile.mailboxExpiry);
  if (p->replyDefault < 0 || p->replyDefault > 2) p->replyDefault = 0;
  if (p->encryptionLevel == 0) p->encryptionLevel = 4;
  if (p->maxRecipients == 0) p->maxRecipients = 100;
  if (p->maxChatInvitees == 0) p->maxChatInvitees = 10;
  if (p->prefDefault83 == 0) p->prefDefault83 = 1;
}

void ComputePrivs(tPrivileges* target, const tUserProfile* profile, const tClientRec& entry,
                  int32_t clientType, int32_t admin, int32_t publicAccount, StringPtr viewList,
                  uint32_t* options, StringPtr adminList) {
  *target = tPrivileges{};
  if (viewList != nullptr) ClearPGList(viewList);
  if (adminList != nullptr) ClearPGList(adminList);
  target->privFlags = kPrivStartBits;
  const int32_t kind = CRKind(entry);
  // Groups merged with kPrivOpMax cannot lower this starting quota, but an override layer with a
  // non-zero quota still replaces it.
  if (kind == 4) target->diskQuota = uint32_t(kUnlimited);
  if (options != nullptr) *options = kPrivSearchOptions;
  tGroupPrivs mailboxes;
  const tPGServices& services = PGServices();
  // This group contributes only the expiry of its folder here, not its privileges. The folder and
  // the folderExpiry hook may both be null, and then mailExpiry starts at zero and is left for the
  // layers or the system default.
  if (prAllMailboxes >= 0 && prAllMailboxes < MaxGroupPrivs &&
      GetGroupRec(int16_t(prAllMailboxes), &mailboxes) == 0 && mailboxes.folder != nullptr &&
      services.folderExpiry != nullptr) {
    target->mailExpiry = services.folderExpiry(mailboxes.folder);
  }
  AddGroupIfAny(target, profile, prAllUsers, kPrivOpMax, viewList, options, adminList);
  if (kind == 1) AddGroupIfAny(target, profile, prNetwork, kPrivOpMax, viewList, options, adminList);
  if (kind == 4) AddGroupIfAny(target, profile, prOtherSites, kPrivOpMax, viewList, options, adminList);
  if (kind == 5) AddGroupIfAny(target, profile, prTelecom, kPrivOpMax, viewList, options, adminList);
  // The entry's own groups, in list order; a list entry that cannot be decoded ends the walk.
  int32_t position = 1;
  while (position <= entry.pgList[0]) {
    const int32_t group = NextPG(entry.pgList, &position);
    if (group < 0) break;
    // Position in the list matters for prAutoRegister. If an earlier group gave a dailyTimeLimit
    // of 3600 and this one holds 600, the result is 600, and a later group with 1800 raises it to
    // 1800.
    AddGroupIfAny(target, profile, group, group == prAutoRegister ? kPrivOpOverride : kPrivOpMax,
                  viewList, options, adminList);
  }
  int32_t typeGroup = -1;
  switch (clientType) {
    case 1: typeGroup = prMacintosh; break;
    case 2: typeGroup = prCLUI; break;
    case 3: typeGroup = prWindows; break;
    case 4: typeGroup = prDOS; break;
    case 8: typeGroup = prOfflineUsers; break;
    case 14: typeGroup = prHTTP; break;
    case 17:
    case 18: typeGroup = prFinger; break;
    case 24:
      // Type 24 has no group and gets its flags directly. The profile merge below can still deny
      // them, and ComputeSessionPrivs clears bit 13 again.
      target->privFlags |= (1u << 22) | (1u << 10) | (1u << 13);
      break;
    default: break;
  }
  if (clientType == 14 || clientType == 17 || clientType == 18) {
    if (typeGroup != -1) {
      AddGroupIfAny(target, profile, typeGroup, kPrivOpOverride, viewList, options, adminList);
      if (IsInternetServiceAccount(entry) && prGuestUsers != -1) {
        AddGroupIfAny(target, profile, prGuestUsers, kPrivOpOverride, viewList, options, adminList);
      }
    }
  } else if (clientType != 24 && typeGroup != -1) {
    AddGroupIfAny(target, profile, typeGroup, kPrivOpOverride, viewList, options, adminList);
  }
  if (profile != nullptr) {
    (void)AddPrivileges(target, profile, kPGProfile, kPrivOpOverride, viewList, options, adminList);
  }
  SetSystemPrivs(target);
  // The flag is tested only now, so kPrivAdmin granted by a group but denied by the profile does
  // not count, unless the caller passed admin.
  if (admin != 0 || (target->privFlags & kPrivAdmin) != 0) {
    (void)AddPrivileges(target, profile, kPGAdministrator, kPrivOpMax, viewList, options, adminList);
  }
  // The mask must come after the administrator set, which would otherwise switch the removed bits
  // back on.
  if (publicAccount != 0) {
    (void)AddPrivileges(target, profile, kPGPublic, kPrivOpMax, viewList, options, adminList);
  }
}

int32_t HasAdmin(ConstStringPtr userID, const tUserProfile* profile) {
  const uint8_t* admin = SysProfile.adminName;
  const uint8_t adminLength = std::min<uint8_t>(admin[0], sizeof SysProfile.adminName - 1);
  uint8_t adminID[16] = {adminLength};
  std::memcpy(adminID + 1, admin + 1, adminLength);
  // An unset administrator name must match nobody; without the length test an empty user ID would
  // equal it.
  if (userID != nullptr && adminLength != 0 && ZQCompString(userID, adminID) == 0) return 1;
  if (profile != nullptr) {
    tPrivileges own{};
    ProfilePrivs(*profile, &own);
    if ((own.privFlags & kPrivAdmin) != 0) return 3;
  }
  return 0;
}

void ComputeSessionPrivs(tPrivileges* target, const tUserProfile* profile, const tClientRec& entry,
                         int32_t clientType, int32_t publicAccount, StringPtr viewList,
                         uint32_t* options, StringPtr adminList) {
  ComputePrivs(target, profile, entry, clientType, HasAdmin(entry.userID, profile) != 0 ? 1 : 0,
               publicAccount, viewList, options, adminList);
  // Clearing has to wait until the computation is done, because the start bits include 30, client
  // type 24 sets 13 and the administrator set turns on both.
  target->privFlags &= ~((1u << 13) | (1u << 30));
}

void CopyQV8Privs(tPrivileges* privs) {
  struct tMove {
    int target;  // bit of privFlags2, or 32 + bit of privFlags
    int source;  // bit of privFlags
  };
  static const tMove kMoves[] = {{32 + 24, 14}, {5, 19}, {6, 5},   {4, 14},  {3, 19}, {2, 17},
                                 {15, 11},      {13, 11}, {23, 29}, {22, 29}, {21, 29}};
  auto move = [](uint32_t* flags, uint32_t* flags2, const tMove& m) {
    const uint32_t bit = (*flags >> m.source) & 1u;
    // For the pair 56 and 14, the target is at least 32, so bit 14 lands in bit 24 of the first
    // word; for 23 and 29, bit 29 lands in bit 23 of the second. A clear source bit clears its
    // target.
    uint32_t* word = m.target >= 32 ? flags : flags2;
    const int at = m.target & 31;
    *word = (*word & ~(1u << at)) | (bit << at);
  };
  for (const tMove& m : kMoves) {
    move(&privs->privFlags, &privs->privFlags2, m);
    move(&privs->privDeny, &privs->privDeny2, m);
  }
}
