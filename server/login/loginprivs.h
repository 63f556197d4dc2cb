// A session's privileges, limits and login reply: the privileges computed at login from the
// directory's groups and the user's profile, the rights each client kind needs to log in, the
// daily connect-time limit, the login reply's fields, and the administrator and public-user
// tests used across the server.
//
// Privilege words as this module names them: flag word 1 is privFlags bits 0-15, flag word 2
// privFlags bits 16-31, flag word 3 privFlags2 bits 16-31.
//
// Threads: the task thread, on the current session (sgd).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "protocol/qvprecord.h"

struct tPrivileges;
struct tSessionRec;
struct tOCB;

// Logins are disabled for everyone but administrators.
extern int ServerDisabled;
// The post office's character set (the system profile's; Macintosh Roman when it names none).
uint16_t POCharset();

// Privilege bits this module tests.
constexpr uint32_t kPrivDesktopLogin = 1u << 0;    // flag word 1 bit 0
constexpr uint32_t kPrivCommandLine = 1u << 1;     // flag word 1 bit 1
constexpr uint32_t kPrivGatewayAccount = 1u << 9;  // flag word 1 bit 9
constexpr uint32_t kPrivEditUsers = 1u << 10;      // flag word 1 bit 10
constexpr uint32_t kPrivVoice = 1u << 27;          // flag word 2 bit 11
constexpr uint32_t kPrivPopImap = 1u << 29;        // flag word 2 bit 13
constexpr uint32_t kPrivOffline = 1u << 31;        // flag word 2 bit 15
constexpr uint32_t kPriv2Rename = 1u << 13;        // group field 1411: renaming objects
constexpr uint32_t kPriv2FtpCifs = 1u << 21;       // flag word 3 bit 5
constexpr uint32_t kPriv2FingerLdap = 1u << 22;    // flag word 3 bit 6
constexpr uint32_t kPriv2Http = 1u << 23;          // flag word 3 bit 7

// A daily limit of this many seconds or more is no limit.
constexpr uint32_t kNoDailyLimit = 86400;
// The session end time that means none.
constexpr uint32_t kNoEndTime = 0xFFFFFFFF;

// Whether the client kind is one of the graphical desktop clients (1, 3, 4, 5, 7, 20).
bool GraphicalClient(int16_t kind);

// ---- Administrator and public-user tests ----
// 5 without a current session; for a logged-in session 1 when the session user is the
// administrator account (AdminUserID, case ignored), 3 when the session's privileges have the
// administrator bit; else (and always before the login completes) 0 with *error 1029 ("User
// Not Administrator").
int IsAdmin(int* error);
// 1 when the logged-in session user is the administrator account, or when target is not the
// administrator account and the logged-in session has the administrator bit or there is no
// session; else 0 with *error 1029.
int AdminOK(int* error, ConstStringPtr target);
// Whether the user ID is the public user's (string 2720, "public"), case ignored.
bool IsPublic(ConstStringPtr userID);
// Whether the session's privileges allow editing this client: users may be edited, or the
// client belongs to one of the session's administered groups.
bool CanEditThisUser(const struct tClientRec& client);

// ---- The computation ----
// Whether a session of the client kind may log in with privs: 0, or 1030 (1089 for kind 8).
int ClientKindAccess(const tPrivileges& privs, int16_t clientKind, bool commandLine);
// Whether the day of now is later (year, month or day) than the day of last; false for last 0.
bool LaterDay(uint32_t now, uint32_t last);
// The session's end time from the base time, the daily limit and the seconds used today: 0 with
// *end, or 1049 when the day's use is above the limit. No limit (kNoDailyLimit or more) gives
// kNoEndTime.
int SessionEndTime(uint32_t base, uint32_t limit, uint32_t usedToday, uint32_t* end);
// Computes the current session's privileges and limits (atLogin 1 at login, 0 when asked to
// recompute): 0, 1001 (client too old), 1030 (kind not allowed, auto-login of an
// administrator), 1049 (daily limit used up), 1053 (logins disabled), 1089 (offline work not
// allowed). The session's privileges record must exist.
int ComputeSessionPrivs(int atLogin);

// ---- The login reply ----
constexpr int32_t kLoginReplySize = 110;
// The part every login reply carries.
void LoginReplyFill(tReplyData* reply);
// Completes the reply after a successful login and moves the session to LoggedIn.
void LoginSetup(tReplyData* reply);

// ---- User-administration helpers ----
// Writes one name per group into the name part of object through stuff, numbered from 0: the
// group implied by the client class (1 prNetwork, 4 prOtherSites, 5 prTelecom), then the groups
// of list in order. Stops at the first error and answers it.
using tStuffPGName = int (*)(tOCB* object, int16_t part, int32_t number, ConstStringPtr name,
                             int32_t kind);
int PGListToNames(tOCB* object, ConstStringPtr list, int16_t part, int16_t clientClass,
                  tStuffPGName stuff);
