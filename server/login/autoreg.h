// Auto-registration: a person the directory does not know registers himself, when the system
// profile allows it, with request 50 before login. The new user belongs to the predefined group
// "Autoregistered Users" alone, as a regular (1) or remote (5) user by what the profile allows
// and the way the session came in.
//
// The reply of request 50 carries the password as registered (a generated one when none was
// given), so the request is taken only where a login's plain-text password would be: over a
// CAST link, a local link, or with [QVSetup] PlainTextLogins; elsewhere it answers 1109. The
// password is never reported or written to a statistics line.
//
// After a failed login of an unknown user the server may offer the same registration: the
// session stays logged in as nobody ("(Registering)", the no-profile flag set, the privileges of
// the group "Autoregistered Users" alone) and the registration form (110) opens on the client.
// Until the person is logged in as the new user only the registration forms, their updates and
// closes, and the logout are served; every other request answers 1010. The offer is made only
// where the plain-text password of a login may travel (the confirmation form carries the
// password registered).
//
// Threads: the task thread, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"

struct tClientRec;
struct tOCB;
struct tSessionRec;

constexpr int16_t kReqAutoRegister = 50;

// System profile option bits (loginFlags) of registration.
constexpr uint16_t kAutoRegRemote = 0x8000;
constexpr uint16_t kAutoRegRegular = 0x4000;
constexpr uint16_t kAutoRegMailAdmin = 0x2000;

// Client classes a registration makes.
constexpr int16_t kAutoRegClassRegular = 1;
constexpr int16_t kAutoRegClassRemote = 5;

// Results.
constexpr int kAutoRegNotAllowed = 1030;
constexpr int kAutoRegNoLastName = 1028;
constexpr int kAutoRegTaken = 1031;
constexpr int kAutoRegLinkNotSafe = 1109;

// Request 50 (host order): 0 user ID Str15 (16 bytes), 16 password Str12 (13), 29 the protocol
// version (16 bits), 31 last name Str31 (32), 63 first name Str31 (32), 95 initials Str3 (4),
// 99 address Str99 (100; NUL characters in it are line ends), 199 telephone Str12 (13) and 212
// fax Str12 (13): 225 bytes. Reply 50: 0 result, 2 user ID Str15 (16), 18 password Str12 (13).
namespace AutoRegRequest {
constexpr int kUserID = 0;
constexpr int kPassword = 16;
constexpr int kLastName = 31;
constexpr int kFirstName = 63;
constexpr int kInitials = 95;
constexpr int kAddress = 99;
constexpr int kTelephone = 199;
constexpr int kFax = 212;
constexpr int kReplyUserID = 2;
constexpr int kReplyPassword = 18;
}  // namespace AutoRegRequest

// Profile offsets of the registration's texts (length-prefixed).
constexpr int kUPTelephone = 18;   // at most 79
constexpr int kUPFax = 98;         // at most 79
constexpr int kUPAddress = 208;    // at most 249, lines each ended by a carriage return
constexpr int kUPFurtherText = 458;  // at most 79

// Whether and as what the session's person may register: from the system profile's option
// bits 14 (regular) and 15 (remote; not over a network link other than TCP or UDP), the class
// the way in prefers (remote for a non-network line or the remote TCP listener, or when only
// remote registration is on), else the other class. 0 with *clientClass 1 or 5, or 1030.
[[nodiscard]] int OfferAutoReg(const tSessionRec* session, int16_t* clientClass);

// The user ID a registration tries first: the given one, or without one the first letter of the
// first name (its case kept) followed by the last name; cut to 14 characters (room for the
// suffixes 2, 3 and 4). Length-prefixed into out (room 16).
void AutoRegBaseID(ConstStringPtr userID, ConstStringPtr firstName, ConstStringPtr lastName,
                   StringPtr out);

// Registers the entry (names and user ID filled) with the profile (password, address, ...):
// the group "Autoregistered Users" alone (on a post office without that group the person's own
// privileges give the desktop login, nothing more), 1028 without a last name, a password made when none
// is given, the class from OfferAutoReg (its refusal returned), then the base user ID and that
// ID followed by 2, 3 and 4 until one is free (1031 when all four are taken). On success the
// entry and the profile hold what was registered (the user ID, the password). 0 or an error.
[[nodiscard]] int AutoRegister(tClientRec* entry, tUserProfile* profile);

// Appends the line and a carriage return to the profile's address (at most 249 characters in
// all; what does not fit is left out).
void AddAddrLine(tUserProfile* profile, ConstStringPtr line);

// Request 50 before login: reply 50 with the result and, on success, the user ID and the
// password registered. The session stays unlogged.
int doAutoReg(const uint8_t* request, int16_t code);

// The form ID of an open memory form of the session (0 for anything else).
uint16_t MemFormID(const tOCB* ocb);

// ---- Registration after a failed login ----
constexpr int16_t kAutoRegForm = 110;
constexpr int16_t kAutoConfirmForm = 109;

// Whether a login that failed for an unknown user offers registration: a client of build 2200
// or later that is neither a command-line nor a remote-gateway session, on a link where a
// plain-text password may travel, that OfferAutoReg accepts, while the volume for new users
// takes writes (else "Autoregister not offered (Write-Protect)" is reported).
bool RegistrationOffered(const tSessionRec* session);

// Sets the current session up as a registering one (the login reply sent, the session
// LoggedIn with the no-profile flag): no user folder, the user record "(Registering)" of class 1
// (network) or 5, a new empty profile, the privileges of "Autoregistered Users" over the system
// defaults, its time from now to the idle time-out; then the edition gateway's quick set-up form,
// or without one the registration form (110) with the typed user ID. 0, 1002 (memory), 1053
// (logins disabled) or the form's error; on an error nothing of the registration is left.
[[nodiscard]] int BeginAutoRegister(ConstStringPtr userName, ConstStringPtr password);

// Opens the registration form on the client unsolicited: 110 with the user ID and an empty
// password, or confirmed 109 with the user ID and the password; named "Registration". 0 or the
// form's error.
[[nodiscard]] int OpenAutoRegForm(ConstStringPtr userID, ConstStringPtr password, bool confirmed);

// The close action of form 110: submitted by a registering session (the no-profile flag set;
// any other session's form does nothing), the entry and profile from the form are registered
// (AutoRegister). On failure form 110 opens again with the
// user ID given and the registration's code is the close's answer; on success the confirmation
// (109) opens and the session logs in as the new user (CompleteAutoLogin), a failure of which
// forces the session off.
int DoAutoRegForm(tOCB* form, int32_t saving, int32_t changed, int32_t extra);
// The close action of form 109: submitted, the login reply (reply 4) of the new user goes out.
int DoAutoConfirm(tOCB* form, int32_t saving, int32_t changed, int32_t extra);
// Logs the registering session in as the user registered (the login lookup with the plain
// password; bit 6 of the preference flags kept). 0 or the lookup's error.
[[nodiscard]] int CompleteAutoLogin(ConstStringPtr userID, ConstStringPtr password);

// Whether a registering session may send the request: the logout, and updates, inserts and
// closes of its registration forms.
bool RegisteringRequestAllowed(int16_t code, const uint8_t* request);

// Request 50 as a pre-login request; the close actions of forms 110 and 109; the requests of a
// registering session.
void InstallAutoRegistration();
