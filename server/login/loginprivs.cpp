/*
 * Decides what the current session, `sgd`, may do and answers its login. `ComputeSessionPrivs`
 * derives the privileges from the user record and profile, applies the login limits, and leaves
 * flags, memory limit and end of allowance in the session. `LoginReplyFill` clears the reply and
 * stores the client kind in `prefFlags`; `LoginSetup` then builds on both, so it has to run last.
 * `LoginSetup` also raises the session state, from which point `IsAdmin` and `AdminOK` honour the
 * user's standing.
 */
#include "server/login/loginprivs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/time/zqtime.h"
#include "base/time/zqtimezone.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "server/login/loginprofile.h"
#include "server/session/session.h"
#include "store/io/qvmem.h"
#include "store/profile/userprof.h"
#include "task/zqticks.h"
#include "transport/link/connreq.h"

// Nonzero makes `ComputeSessionPrivs` refuse users without administrator standing with 1053;
// administrators still get in.
int ServerDisabled = 0;

// Kinds held to the minimum client build of the user's privileges in `ComputeSessionPrivs`.
bool GraphicalClient(int16_t kind) {
  return kind == 1 || kind == 3 || kind == 4 || kind == 5 || kind == 7 || kind == 20;
}

namespace {

constexpr int16_t kClassGateway = 4;
constexpr uint32_t kUnlimitedQuota = 0x7FFFFFFF;
constexpr uint32_t kMinAdminBuild = 5340;

// Folds only a to z; bytes above ASCII pass unchanged, so accented letters match only byte for
// byte.
char UpperASCII(uint8_t c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); }

// Compares length bytes first, so the loop stays inside both strings. A null string matches
// nothing, not even another null.
bool SameIgnoringCase(ConstStringPtr a, ConstStringPtr b) {
  if (a == nullptr || b == nullptr || a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i) {
    if (UpperASCII(a[i]) != UpperASCII(b[i])) return false;
  }
  return true;
}

// With no administrator ID configured nobody matches; without the length test an empty user ID
// would equal the empty setting.
bool IsAdminAccount(ConstStringPtr userID) {
  return AdminUserID[0] != 0 && SameIgnoringCase(userID, AdminUserID);
}

uint32_t Now() { return ZQTaskRoughDateTime(nullptr); }

// The session's own standing, whatever its state: 1 the administrator account, 3 administrator
// privileges, 0 neither.
int AdminStanding(const tSessionRec* session) {
  if (IsAdminAccount(session->userID)) return 1;
  if (session->privs != nullptr && (session->privs->privFlags & kPrivAdmin) != 0) return 3;
  return 0;
}

}  // namespace

uint16_t POCharset() {
  const uint16_t set = uint16_t(SysProfile.postOfficeCharset);
  return set != 0 ? set : 10000;
}

// Answers 5 without a session, 1 or 3 by the user's standing, else 0 with 1029 in `*error`. On
// success `*error` is left untouched, so callers must go by the return value.
int IsAdmin(int* error) {
  const tSessionRec* session = sgd;
  if (session == nullptr) return 5;
  // Until the login has completed the caller is nobody, whatever name he gave.
  if (session->state >= kSessLoggedIn) {
    if (const int standing = AdminStanding(session)) return standing;
  }
  if (error != nullptr) *error = 1029;
  return 0;
}

// The administrator account may act on every target. An administrator by privilege, or a caller
// without a session, may act on any target except the administrator account itself.
int AdminOK(int* error, ConstStringPtr target) {
  const tSessionRec* session = sgd;
  const bool loggedIn = session != nullptr && session->state >= kSessLoggedIn;
  if (loggedIn && IsAdminAccount(session->userID)) return 1;
  if (!IsAdminAccount(target)) {
    if (session == nullptr) return 1;
    if (loggedIn && session->privs != nullptr && (session->privs->privFlags & kPrivAdmin) != 0)
      return 1;
  }
  if (error != nullptr) *error = 1029;
  return 0;
}

// Builds a Pascal string from resource text 2720, falling back to "public" when none is found. The
// text is read one byte in, and the length byte is filled in afterwards.
bool IsPublic(ConstStringPtr userID) {
  uint8_t name[32] = {0};
  if (ZQGetSingleString(reinterpret_cast<char*>(name + 1), 2720, sizeof name - 1) == 0) {
    std::memcpy(name + 1, "public", 6);
  }
  name[0] = static_cast<uint8_t>(strnlen(reinterpret_cast<char*>(name + 1), sizeof name - 1));
  return SameIgnoringCase(userID, name);
}

// Without the edit privilege, the session may edit only users who belong to a group on its
// `adminList`; an empty list allows none.
bool CanEditThisUser(const tClientRec& client) {
  const tSessionRec* session = sgd;
  if (session == nullptr || session->privs == nullptr) return false;
  if ((session->privs->privFlags & kPrivEditUsers) != 0) return true;
  return session->adminList[0] != 0 && CRHasPGs(client, session->adminList);
}

// A command line session is judged by its own privilege alone, whatever its kind. Kinds not listed
// need the desktop login privilege, so an unknown kind isn't let in unchecked.
int ClientKindAccess(const tPrivileges& privs, int16_t clientKind, bool commandLine) {
  if (commandLine) return (privs.privFlags & kPrivCommandLine) != 0 ? 0 : 1030;
  switch (clientKind) {
    case 8:
      return (privs.privFlags & kPrivOffline) != 0 ? 0 : 1089;
    case 11:
      return (privs.privFlags & kPrivVoice) != 0 ? 0 : 1030;
    case 14:
      return (privs.privFlags2 & kPriv2Http) != 0 ? 0 : 1030;
    case 15:
    case 16:
      return (privs.privFlags & kPrivPopImap) != 0 ? 0 : 1030;
    case 17:
    case 18:
      return (privs.privFlags2 & kPriv2FingerLdap) != 0 ? 0 : 1030;
    case 19:
    case 26:
      return (privs.privFlags2 & kPriv2FtpCifs) != 0 ? 0 : 1030;
    default:
      return (privs.privFlags & kPrivDesktopLogin) != 0 ? 0 : 1030;
  }
}

// Compares calendar dates, not elapsed time: 23:59 to 00:01 is a later day, 00:01 to 23:59 is not.
// Zero for `last` and a clock set back both give false.
bool LaterDay(uint32_t now, uint32_t last) {
  if (last == 0) return false;
  ZQDateTimeRec a;
  ZQDateTimeRec b;
  ZQSecondsToDate(now, &a);
  ZQSecondsToDate(last, &b);
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  return a.day > b.day;
}

// With base 10000, limit 3600 and 600 used, the end is 13000. Use equal to the limit still passes,
// with the end at `base`; one second more gives 1049 and leaves `*end` unset.
int SessionEndTime(uint32_t base, uint32_t limit, uint32_t usedToday, uint32_t* end) {
  if (limit >= kNoDailyLimit) {
    *end = kNoEndTime;
    return 0;
  }
  if (usedToday > limit) return 1049;
  *end = base + (limit - usedToday);
  return 0;
}

// Returns 0 or the error that refuses the session. The privileges are recomputed before the checks
// that read them, so a refusal leaves the session already changed. Nonzero `atLogin` starts the
// time allowance now and may reset the day's use.
int ComputeSessionPrivs(int atLogin) {
  tSessionRec* session = sgd;
  if (session == nullptr || session->privs == nullptr || session->userRec == nullptr) return 1019;
  tPrivileges* privs = session->privs;
  tUserProfile* profile =
      session->userProfile != nullptr ? &session->userProfile->profile : nullptr;
  const tClientRec& entry = *session->userRec;
  // The administrator set goes only to the user's own standing (the record's own function
  // takes it from the user ID and the profile's own privileges).
  ComputeSessionPrivs(privs, profile, entry, session->clientKind, session->guest, session->viewList,
                      &session->privOptions, session->adminList);
  if (profile != nullptr) UserProf::SetU32(profile, UserProf::kQuotaCopy, privs->diskQuota);
  session->ouGroup = static_cast<int16_t>(ChooseOUPG(entry.pgList, 0));
  // The extra columns of the session's directory lists are those the user's groups name.
  std::copy(std::begin(privs->dirFields), std::end(privs->dirFields), session->dirFields);
  // Bits 13 and 30 (flag word 1 bit 13, flag word 2 bit 14) are cleared by the record's own
  // function.

  // The login is not complete yet: the standing the user will have once it is.
  const bool admin = AdminStanding(session) != 0;
  if (admin) {
    if (session->loginRestricted != 0) return 1030;
    if (session->clientVersion < 13) return 1001;
    // Gateway sessions and kind 7 are exempt from the build floor for administrators, though not
    // from the version test above.
    if (session->clientBuild < kMinAdminBuild && session->gatewaySession == 0 &&
        session->clientKind != 7) {
      return 1001;
    }
    session->memLimit = int32_t(UserMemLimit * 4u);
  } else {
    if (GraphicalClient(session->clientKind) &&
        session->clientBuild < uint32_t(uint16_t(privs->minClientBuild))) {
      return 1001;
    }
    if (ServerDisabled != 0) return 1053;
  }

  if (int access = ClientKindAccess(*privs, session->clientKind, session->cmdLineSession != 0)) {
    return access;
  }

  // The class is the low byte of `kind`. This comes after the administrator branch, so the gateway
  // memory limit replaces the one set there, and the quota copy in the profile is written again to
  // match.
  if ((entry.kind & 0xFF) == kClassGateway) {
    privs->privFlags |= kPrivGatewayAccount;
    session->memLimit = int32_t(GatewayMemLimit);
    privs->diskQuota = kUnlimitedQuota;
    if (profile != nullptr) UserProf::SetU32(profile, UserProf::kQuotaCopy, kUnlimitedQuota);
    if (session->sessionFlags != 0) {
      (void)AddPrivileges(privs, profile, kPGUnlimitedTime, kPrivOpMax, nullptr, nullptr, nullptr);
    }
  }

  if (MemDbg != 0) {
    ZQprintf("mem: [%u] mem limit: %lu bytes\n", unsigned(session->sessNum),
             uint32_t(session->memLimit));
    const uint32_t used =
        profile != nullptr ? UserProf::U32(*profile, UserProf::kKBytesUsed) : 0;
    if (privs->diskQuota >= kUnlimitedQuota) {
      ZQprintf("disk: [%u] disk limit: unlimited (%lu Kbytes used)\n", unsigned(session->sessNum),
               used);
    } else {
      ZQprintf("disk: [%u] disk limit: %lu Kbytes (%lu Kbytes used)\n",
               unsigned(session->sessNum), privs->diskQuota, used);
    }
  }

  const uint32_t now = Now();
  // A later recomputation counts from the login time, so it can't stretch the allowance by being
  // repeated. With login at 10000 and 600 used, raising the limit from 3600 to 7200 moves the end
  // from 13000 to 16600.
  uint32_t base = atLogin != 0 ? now : session->loginTime;
  // Clears yesterday's use before it is read below. This relies on the last login time still being
  // the previous one, which `LoginSetup` overwrites later.
  if (atLogin != 0 && profile != nullptr &&
      LaterDay(now, UserProf::U32(*profile, UserProf::kLastLogin))) {
    UserProf::SetU32(profile, UserProf::kUsedToday, 0);
  }
  const uint32_t used = profile != nullptr ? UserProf::U32(*profile, UserProf::kUsedToday) : 0;
  const bool internetAccount = false;  // IsInternetAccount: no such accounts before messaging
  if (admin || internetAccount) {
    session->allowanceEnd = kNoEndTime;
    return 0;
  }
  uint32_t end = kNoEndTime;
  if (int limited = SessionEndTime(base, uint32_t(privs->dailyTimeLimit), used, &end)) {
    return limited;
  }
  session->allowanceEnd = end;
  return 0;
}

// Also works without a session, then reporting kind 0.
void LoginReplyFill(tReplyData* reply) {
  std::memset(reply->bytes, 0, kLoginReplySize);
  reply->SetU16(LoginReply::kServerBuild, gProtocolVersion);
  reply->SetU32(42, uint32_t(SysProfile.siteID));
  reply->SetU16(LoginReply::kCharSet, POCharset());
  tSessionRec* session = sgd;
  const uint16_t kind = session != nullptr ? uint16_t(session->clientKind & 0x1F) : 0;
  // The kind goes in bits 11 to 15: kind 3 gives 0x1800, and with bit 6 the word is 0x1840.
  uint16_t flags = uint16_t((1u << 6) | (kind << 11));
  if (session != nullptr && session->lineKind != kCfgNetwork) flags |= 1u << 4;
  reply->SetU16(24, flags);
  if (session != nullptr) {
    // The mask keeps the low 11 bits and drops any earlier kind, so repeated calls don't mix two
    // kinds.
    session->prefFlags = uint16_t((session->prefFlags & 0x07FF) | (kind << 11) | (1u << 3));
  }
}

void LoginSetup(tReplyData* reply) {
  tSessionRec* session = sgd;
  if (session == nullptr) return;
  const uint32_t now = Now();
  session->loginTime = now;
  const int32_t zone = ZQGetTimeZone() / 900;
  // Sent as one signed byte, zero-extended: a zone of -18000 gives -20, which goes out as 236.
  reply->SetU16(26, uint16_t(uint8_t(int8_t(zone))));
  const uint32_t end = session->allowanceEnd;
  // The client is sent the time remaining, not the end time.
  reply->SetU32(14, end == kNoEndTime ? kNoEndTime - now : end - now);
  reply->SetU16(20, 13);
  reply->SetU16(24, uint16_t(session->prefFlags | (1u << 6)));
  const bool adminAccount = IsAdminAccount(session->userID);
  uint32_t flags = session->privs != nullptr ? session->privs->privFlags : 0;
  // The administrator bit tells the client it may administer: only the administrator account.
  flags = adminAccount ? (flags | kPrivAdmin) : (flags & ~kPrivAdmin);
  // Only the reply's copy of the flags was altered; the session keeps its administrator bit, so
  // `AdminStanding` can still answer 3.
  reply->SetU32(28, flags);
  reply->SetU32(38, session->privs != nullptr ? session->privs->privFlags2 : 0);
  reply->SetU16(4, adminAccount ? 1 : 0);
  tUserProfile* profile =
      session->userProfile != nullptr ? &session->userProfile->profile : nullptr;
  if (profile != nullptr) {
    // Read before the new login time is stored below, so the client sees its previous login.
    reply->SetU32(6, UserProf::U32(*profile, UserProf::kLastLogin));
    reply->SetU32(10, UserProf::U32(*profile, UserProf::kTotalConnect));
  }
  uint8_t name[24] = {0};
  // Cut to 23 bytes so that text and length byte fit the 24-byte field.
  const uint8_t length = SysProfile.siteName[0] < 23 ? SysProfile.siteName[0] : 23;
  name[0] = length;
  std::memcpy(name + 1, SysProfile.siteName + 1, length);
  reply->SetPString(LoginReply::kServerText, sizeof name, name);
  reply->SetU16(LoginReply::kResult, 0);
  if (profile != nullptr) UserProf::SetU32(profile, UserProf::kLastLogin, now);

  session->state = kSessLoggedIn;
  if (session->remoteGateway != 0) {
    int32_t number = 0;
    // Takes the leading digits of the user ID: "12ab" gives 12, "abc" gives 0.
    for (int i = 1; i <= session->userID[0] && i < int(sizeof session->userID); ++i) {
      const uint8_t c = session->userID[i];
      if (c < '0' || c > '9') break;
      number = number * 10 + (c - '0');
    }
    session->loginField = number;
  }
  if (gLoginLog != 0) {
    if (session->cmdLineSession != 0) {
      ReportLink("Command Line Session Start");
    } else {
      ReportLink("Session %d.%03d Start", int(session->clientBuild / 1000),
                 int(session->clientBuild % 1000));
    }
  }
  StatsLogin(0);
  reply->SetU32(34, Now());
}

// Passes each group name to `stuff`, first the group implied by the client class, then those
// listed. The first nonzero answer stops the walk and is returned. A null list yields just the
// implied group.
int PGListToNames(tOCB* object, ConstStringPtr list, int16_t part, int16_t clientClass,
                  tStuffPGName stuff) {
  if (stuff == nullptr) return 1017;
  int32_t number = 0;
  const auto one = [&](int32_t group) {
    uint8_t name[40] = {0};
    const int32_t kind = CopyPGName(name, static_cast<int16_t>(group));
    return stuff(object, part, number++, name, kind);
  };
  int32_t implied = -1;
  if (clientClass == 1) implied = prNetwork;
  if (clientClass == 4) implied = prOtherSites;
  if (clientClass == 5) implied = prTelecom;
  if (implied >= 0) {
    if (int error = one(implied)) return error;
  }
  if (list == nullptr) return 0;
  int32_t position = 1;
  while (position <= list[0]) {
    const int32_t group = NextPG(list, &position);
    // A negative group is skipped without using up a number, so the numbers given to `stuff` stay
    // consecutive from 0.
    if (group < 0) continue;
    if (int error = one(group)) return error;
  }
  return 0;
}
