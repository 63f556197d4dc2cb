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
// Threads: the task thread, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"

struct tClientRec;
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

// Request 50 as a pre-login request.
void InstallAutoRegistration();
