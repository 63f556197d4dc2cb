// The password rules of the post office: length, kinds of characters, maximum age and the
// history of recent passwords, applied when a user changes the password (request 33 or the
// change-password form 53) and checked once after each login; and new initial passwords.
//
// The history is a ring of the CRC-16 (CalcCRC, seed 0) of the characters of the last five
// login passwords at profile offsets 568-577, with the slot the next change fills at 566. A
// CRC of 16 bits refuses about one new password in 65536 that was never used; it tells a
// reader of the profile no more than the profile's own (scrambled) password does.
//
// Nothing here writes a password to a report, a statistics line or a trace.
//
// Threads: the task thread, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"

struct tOCB;
struct tPrivileges;

constexpr int16_t kReqChgPassword = 33;
constexpr int16_t kChgPasswordForm = 53;

// Results.
constexpr int kPwAccessDenied = 1030;
constexpr int kPwWrong = 1035;
constexpr int kPwRecent = 1099;
constexpr int kPwNeedsKinds = 1101;
constexpr int kPwTooShort = 1102;
constexpr int kPwExpired = 1103;

// Profile offsets of the rules' own fields (little-endian).
constexpr int kUPPasswordChanged = 200;  // u32, seconds since 1904; 0 until first checked
constexpr int kUPHistorySlot = 566;      // s16, the slot the next change fills (0-4)
constexpr int kUPHistory = 568;          // 5 x u16 CRCs
constexpr int kPasswordHistoryLength = 5;
constexpr int kPasswordMax = 12;

// flag word 2 bit 8: the user may change the password.
constexpr uint32_t kPrivChangePassword = 1u << 24;
// The rules' value 2 turns the complexity (passwordMixed) and history (passwordNoReuse) rules on.
constexpr uint8_t kPwRuleOn = 2;
// The voice client kind: its own minimum length and no complexity rule.
constexpr int16_t kVoiceClientKind = 11;

// The rules alone: 0; 1102 for an empty password when empty ones are not allowed or one
// shorter than the minimum (the voice minimum for client kind 11); 1101 when the complexity
// rule is on, the kind is not 11 and the password holds characters of only one of the classes
// ASCII letters, ASCII digits and all others.
[[nodiscard]] int PasswordCompliance(ConstStringPtr password, const tPrivileges& privs,
                                     int16_t clientKind, bool emptyAllowed);
// PasswordCompliance for the current session (its privileges and client kind; empty passwords
// allowed while the system profile's password policy switch is set). 1102 without a session.
[[nodiscard]] int CheckPasswordCompliance(ConstStringPtr password);

// Whether the CRC of the password's characters is in the profile's history.
bool PasswordInHistory(const tUserProfile& profile, ConstStringPtr password);
// Records the password's CRC at the profile's history slot (a slot outside 0-4 starts at 0)
// and advances the slot.
void PushPasswordHistory(tUserProfile* profile, ConstStringPtr password);
// Whether the history rule is on for the current session and the password is in its history.
bool RecentPassword(ConstStringPtr password);

// Changes the current session's login password: 1030 without the right to change it; 1035 when
// the old one differs from the stored one (letter case ignored); the compliance code; 1099 when
// the history rule is on and the new one is recent. On success the new password (cut to 12)
// and its CRC in the history are stored, the time of the change set and the profile saved.
// Every outcome is counted (monitor and statistics event 31, the result only). Clients of build
// 5626 and older receive 1035 for 1099, 1101 and 1102.
[[nodiscard]] int ChangeSessionPassword(ConstStringPtr oldPassword, ConstStringPtr newPassword);

// The check once after login: with the right to change the password, a stored password that
// breaks the rules, or that is older than the privileges' maximum age (1103; a zero time of
// the last change becomes now), opens the change-password form with that reason on graphical
// clients (kinds 1, 3, 4, 5, 7, 20), voice sessions and HTTP sessions of build 7100 and later.
void CheckLoginPassword();

// Opens memory form 53 on the client unsolicited: field 1002 the session's user ID, field 1011
// the reason minus 1100. 0 or the form's error.
[[nodiscard]] int OpenChgPasswordForm(int reason);

// Request 33 (0 old password Str12, 13 new password Str12): reply 33 with the change's result.
int doChgPassword(const uint8_t* request, int16_t code);
// The close action of form 53: submitted, the new password (field 1006) must equal its repeat
// (1008, letter case ignored; else 1035), then the change with the old one (1004).
int DoPasswordForm(tOCB* form, int32_t saving, int32_t changed, int32_t extra);

// A new initial password: kPasswordMax characters of letters and digits (both kinds present,
// no look-alikes) from OpenSSL's random generator, length-prefixed into out (room 13). 0, or
// 1002 when the generator fails (out empty).
[[nodiscard]] int MakePassword(StringPtr out);

// Request 33, the close action of form 53 and the idle pass's check after login.
void InstallPasswords();
