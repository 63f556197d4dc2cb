// Login: the handler of request 4, which turns a connected session into a logged-in one. It
// checks the request, works out the client kind and capabilities, finds the user in the
// directory, reads the profile, checks the credentials by the client's method, computes the
// session's privileges, opens the mailbox and answers with the login reply.
//
// Safety rules of this server beyond the protocol's own:
// - a plain-text password (method 0) is taken only on a link enciphered with CAST, on a local
//   link (loopback address or local pipe), or when [QVSetup] PlainTextLogins is set;
// - an auto-login (which needs no password) is taken only on a local link;
// - the replicating and remote-gateway flags and client kind 24 mean something only for gateway
//   accounts (client class 4): on any other account the flags are dropped and kind 24 becomes
//   the kind the login flags give;
// - a link enciphered with CAST satisfies every minimum security level.
//
// Threads: the task thread, in the session's own task (works on sgd, which is read again after
// every call that may yield).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"

struct tSessionRec;
struct tLoginMaterial;
struct tUPShared;
struct tOCB;

// Login request (code 4) fields, host order.
namespace LoginRequest {
constexpr int kUserName = 0;  // Str15 in 16 bytes
constexpr int kPassword = 16; // Str12, up to offset 29
constexpr int kVersion = 30;
constexpr int kBuild = 32;
constexpr int kFlags = 34;
constexpr int kCharset = 36;
constexpr int kMethod = 38;
}  // namespace LoginRequest

// Login flag bits.
constexpr uint16_t kLoginFlagReplicating = 0x8000;
constexpr uint16_t kLoginFlagService = 0x4000;
constexpr uint16_t kLoginFlagAutoLogin = 0x2000;
constexpr uint16_t kLoginFlagTwoWay = 0x80;
constexpr uint16_t kLoginFlagRemoteGateway = 0x40;
constexpr uint16_t kLoginFlagWindows = 0x20;
constexpr uint16_t kLoginKindMask = 0x1F;

// The failed-attempt lock: three failures lock the user out from their address for this many
// seconds.
constexpr uint32_t kLoginLockSeconds = 60;
constexpr uint8_t kLoginLockFailures = 3;

// Non-zero: plain-text passwords are taken on any link ([QVSetup] PlainTextLogins).
extern int gAllowPlainTextLogin;
// Whether the session's link is local (a pipe or a loopback address). Replaceable (tests).
extern bool (*gLinkIsLocalProc)(const tSessionRec* session);
// Whether the link is enciphered with CAST. Replaceable (tests).
extern bool (*gLinkHasCASTProc)(const tSessionRec* session);

// Cuts the string to max characters and replaces every NUL inside it by "?".
void FixupLoginString(StringPtr text, int max);
// The flags of old client builds (below 1671): bit 7 from build 1658, bit 6 only at 1658.
uint16_t OldClientFlags(uint16_t flags, uint32_t build);
// The client kind from the login flags: bits 0-4 when set; else 3 (Windows flag), 2 (command
// line), 6 (remote gateway) or 1.
int16_t LoginClientKind(uint16_t flags, bool commandLine, bool remoteGateway);
// The capabilities of a client kind and build: long list entries and extended names.
void LoginCapabilities(int16_t kind, uint32_t build, int32_t* longList, int16_t* extendedNames);
// Whether a link with the cipher type meets the privileges' minimum security level (the level
// plus 1; 0 or less: none). CAST meets every level.
bool LinkSecureEnough(int16_t minimumPlusOne, uint32_t cipherType);
// Whether a plain-text password may be taken on the session's link.
bool PlainTextAllowed(const tSessionRec* session);

// The address the session's link comes from (empty for a pipe or when it cannot be told).
// Replaceable (tests).
extern void (*gLinkAddressProc)(const tSessionRec* session, char* text, size_t room);
// 1053 ("Logons are disabled") while the session's user (its client ID) is locked out from the
// session's address after three failures there (server/login/loginlock.h), else 0.
int AllowLoginAttempt(const tSessionRec* session);
// 0 when authenticated; otherwise counts the failure for the user and the session's address and
// in the session's profile (saved), and answers 1035 ("Invalid Password").
int AttemptLogin(tSessionRec* session, int authenticated);

// The fields of the challenge form's records (a run of form-data records): field 1001 (methods
// 1, 2, 5, 6) or 1006 (methods 3, 7) as the challenge, 1002, 1009 and 1010.
void ParseLoginMaterial(const uint8_t* records, int32_t length, int16_t method,
                        tLoginMaterial* out);
// Checks the credentials of the current session's user by the method: nonzero when right;
// *options receives field 1010 when present. Closes form -6 (except after a CIFS success).
int AuthenticateLogin(int16_t method, ConstStringPtr password, ConstStringPtr nameAsSent,
                      uint32_t* options);
// What the session claimed at login that only a gateway account (client class 4) keeps: on
// any other account the replicating session flag and the remote-gateway flag are dropped and
// kind 24 becomes the kind the login flags give (with its capabilities).
void KeepGatewayClaims(tSessionRec* session, int16_t clientClass);
// Finds the user, reads the profile, checks the credentials, computes the privileges and opens
// the mailbox: 0 or an error; on error no profile reference or event registration is left.
int UserLookup(ConstStringPtr userName, ConstStringPtr nameAsSent, ConstStringPtr password,
               int16_t method);
// What a logged-in session holds of its user when it ends: the mailbox closed, the event
// registration cancelled, the profile reference dropped.
void ReleaseLogin(tSessionRec* session);
// Binds the login's own copies of a directory record and privileges (kept for the session's
// life) to the session as its user record and privileges, both emptied: false when none could
// be made.
bool BindEmptyLoginRecord(tSessionRec* session);
// Drops the session's reference to its shared profile (freed with the last one).
void UnlinkUserProfile(tSessionRec* session);
// The profile another session of the same user holds (one reference added), or null.
tUPShared* FindLinkUserProfile(int32_t clientID);

// The handler of request 4: sends reply 4 and answers the send's result.
int doLogin(const uint8_t* request, int16_t code);
// Installs doLogin as the pre-login handler of request 4, reads the login settings and makes
// the event table logins register in.
void InstallLogin();

// The records of the session's form -6 copied into *records: false when the form is not open
// or its data are not a sound run of records. And the close of a memory form. Replaceable.
extern bool (*gLoginFormRecordsProc)(std::string* records);
extern void (*gCloseLoginFormProc)(int32_t clientID);
// What a session's login start (1) and end (0) open and end besides the login's own: the
// extensions' session transactions. Null: nothing.
extern void (*gSessionTransactionsProc)(tSessionRec* session, int32_t start);
