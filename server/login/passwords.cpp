/*
 * Checks and changes the login password of the current session, sgd, whose linked profile holds
 * the password, the time of its last change and a ring of CRCs of earlier ones. A change arrives
 * as a request or as a submitted form; both end in ChangeSessionPassword, which leaves the checks
 * and the save to ChangeChecked. The check after login applies the same compliance rules to the
 * stored password, adds the age limit and may open the form, whose close action is the second way
 * in. MakePassword stands apart and needs no session. InstallPasswords connects the request, the
 * form and the login check to this code.
 */
#include "server/login/passwords.h"
#include "server/login/zelsetup.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstddef>
#include <cstring>

#include "base/crypto/zqcrc.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/forms/formproc.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "task/zqticks.h"

namespace {

// Serves both as the monitor event and as the index into Stats.events, so a change has the same
// number in both.
constexpr int32_t kEventPassword = 31;
// The last client build that knows only 1035 of the password codes.
constexpr uint32_t kOldPolicyBuild = 5626;
// Field IDs of form 53: shown (user ID, reason) and submitted (old, new, new again).
constexpr uint16_t kFieldUserID = 1002;
constexpr uint16_t kFieldReason = 1011;
constexpr uint16_t kFieldOld = 1004;
constexpr uint16_t kFieldNew = 1006;
constexpr uint16_t kFieldAgain = 1008;
// Request 33: two length-prefixed passwords of at most 12 characters.
constexpr int kRequestOld = 0;
// The first field takes a length byte and 12 characters, offsets 0 to 12, so the second starts at
// 13 and ends at 25.
constexpr int kRequestNew = 13;

uint32_t Now() { return ZQTaskRoughDateTime(nullptr); }

// OPENSSL_cleanse rather than memset: a compiler may drop a memset of memory that is not read
// again, and the password would stay behind on the stack.
void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

// The characters of a length-prefixed password, at most 12 of them.
struct tPasswordText {
  uint8_t bytes[kPasswordMax + 1] = {};
  tPasswordText() = default;
  // Null gives an empty password and a length above 12 is cut, so the copy stays within the 13
  // bytes whatever the length byte says. The destructor wipes the copy on every return path of its
  // user.
  explicit tPasswordText(ConstStringPtr text) {
    const uint8_t n = text == nullptr ? 0 : (text[0] < kPasswordMax ? text[0] : kPasswordMax);
    bytes[0] = n;
    if (n != 0) std::memcpy(bytes + 1, text + 1, n);
  }
  ~tPasswordText() { Wipe(bytes, sizeof bytes); }
  tPasswordText(const tPasswordText&) = delete;
  tPasswordText& operator=(const tPasswordText&) = delete;
};

// Covers the characters as typed, without the length byte. Letter case counts here, unlike in
// SameIgnoringCase, so a recent password typed in another case is a different input to the
// history.
uint16_t PasswordCRC(ConstStringPtr password) {
  return CalcCRC(password + 1, password[0], 0);
}

bool SameIgnoringCase(ConstStringPtr a, ConstStringPtr b) {
  // Equal lengths are settled first, so the loop can index both strings by the length of a. The
  // bytes are unsigned, as tolower requires for values above 127.
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

tUserProfile* SessionProfile() {
  tSessionRec* session = sgd;
  if (session == nullptr || session->userProfile == nullptr) return nullptr;
  return &session->userProfile->profile;
}

// A true answer also means that sgd and its privs are not null; CheckLoginPassword relies on that
// when it reads the maximum age.
bool MayChangePassword() {
  const tSessionRec* session = sgd;
  return session != nullptr && session->privs != nullptr &&
         (session->privs->privFlags & kPrivChangePassword) != 0;
}

bool GraphicalOrVoice(const tSessionRec* session) {
  switch (session->clientKind) {
    case 1: case 3: case 4: case 5: case 7: case 20: case kVoiceClientKind: return true;
    case 14: return session->clientBuild >= 7100;
    default: return false;
  }
}

// The value of a string field record: type word 0, then the length-prefixed text.
int PutStringField(tOCB* form, uint16_t field, ConstStringPtr text) {
  uint8_t value[2 + 256] = {};
  std::memcpy(value + 2, text, size_t(text[0]) + 1);
  // The size counts two type bytes, the length byte and the text: "bob" makes 6 bytes.
  return PutFormRec(form, field, 0, value, int32_t(text[0]) + 3);
}

int PutShortField(tOCB* form, uint16_t field, int16_t number) {
  // The type word and the number both go high byte first: the number 2 becomes 0, kFVShort, 0, 2.
  uint8_t value[4] = {0, uint8_t(kFVShort), uint8_t(uint16_t(number) >> 8),
                      uint8_t(number & 0xFF)};
  return PutFormRec(form, field, 0, value, int32_t(sizeof value));
}

// What the client submits in form 53.
struct tPasswordFields {
  uint8_t oldPassword[kPasswordMax + 1];
  uint8_t newPassword[kPasswordMax + 1];
  uint8_t again[kPasswordMax + 1];
};

const tFieldList kPasswordFields[] = {
    {int16_t(kFieldOld), kFKPString, kFVString, int16_t(offsetof(tPasswordFields, oldPassword)),
     kPasswordMax, 0},
    {int16_t(kFieldNew), kFKPString, kFVString, int16_t(offsetof(tPasswordFields, newPassword)),
     kPasswordMax, 0},
    {int16_t(kFieldAgain), kFKPString, kFVString, int16_t(offsetof(tPasswordFields, again)),
     kPasswordMax, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// The order of the checks decides which code the user sees: the right to change, the old password,
// the compliance rules, then the history. A wrong old password is therefore answered before
// anything is said about the new one.
int ChangeChecked(ConstStringPtr oldPassword, ConstStringPtr newPassword) {
  if (!MayChangePassword()) return kPwAccessDenied;
  tUserProfile* profile = SessionProfile();
  if (profile == nullptr) return kPwAccessDenied;
  const tPasswordText stored(profile->bytes + kUPLoginPassword);
  const tPasswordText given(oldPassword);
  if (!SameIgnoringCase(stored.bytes, given.bytes)) return kPwWrong;
  // The cut copy is used from here on, so the bytes checked, stored and recorded in the history
  // are the same.
  const tPasswordText next(newPassword);
  if (int error = CheckPasswordCompliance(next.bytes)) return error;
  if (RecentPassword(next.bytes)) return kPwRecent;
  // The whole field is cleared first, so that a shorter password leaves no characters of a longer
  // one behind it.
  std::memset(profile->bytes + kUPLoginPassword, 0, kUPPasswordField);
  std::memcpy(profile->bytes + kUPLoginPassword, next.bytes, size_t(next.bytes[0]) + 1);
  PushPasswordHistory(profile, next.bytes);
  ZQPutLE32(profile->bytes + kUPPasswordChanged, Now());
  tSessionRec* session = sgd;
  // Password, history and time all lie in the profile's first 626 bytes.
  const int error = RWUserProf(session->userVolume, session->userDirID, 0, profile, nullptr,
                               kUPIOPart12, nullptr);
  if (error != 0) ReportErr("Unable to save user profile", error);
  return error;
}

// The result fills the first two bytes of the reply as a 16-bit number in the machine's byte
// order; the rest stays zero.
int SendResult(int16_t code, int result) {
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

}  // namespace

int PasswordCompliance(ConstStringPtr password, const tPrivileges& privs, int16_t clientKind,
                       bool emptyAllowed) {
  const int length = password == nullptr ? 0 : password[0];
  if (length == 0 && !emptyAllowed) return kPwTooShort;
  const bool voice = clientKind == kVoiceClientKind;
  if (length < (voice ? privs.pinMinLen : privs.passwordMinLen)) return kPwTooShort;
  if (voice || privs.passwordMixed != kPwRuleOn) return 0;
  bool letters = false, digits = false, others = false;
  for (int i = 1; i <= length; ++i) {
    const uint8_t c = password[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters = true;
    else if (c >= '0' && c <= '9') digits = true;
    else others = true;
  }
  // Two of the three classes are enough: "abc123" has letters and digits and passes, "abcdef" has
  // one class and gives kPwNeedsKinds. An allowed empty password has none and gives the same code
  // while the rule is on and the minimum is 0.
  return int(letters) + int(digits) + int(others) >= 2 ? 0 : kPwNeedsKinds;
}

int CheckPasswordCompliance(ConstStringPtr password) {
  const tSessionRec* session = sgd;
  if (session == nullptr || session->privs == nullptr) return kPwTooShort;
  return PasswordCompliance(password, *session->privs, session->clientKind,
                            SysProfile.passwordPolicy != 0);
}

bool PasswordInHistory(const tUserProfile& profile, ConstStringPtr password) {
  const uint16_t crc = PasswordCRC(password);
  for (int i = 0; i < kPasswordHistoryLength; ++i)
    if (ZQGetLE16(profile.bytes + kUPHistory + 2 * i) == crc) return true;
  return false;
}

void PushPasswordHistory(tUserProfile* profile, ConstStringPtr password) {
  int16_t slot = int16_t(ZQGetLE16(profile->bytes + kUPHistorySlot));
  // Filling slot 4 (offset 576) leaves 5 as the stored slot; the next call turns it back into 0
  // here and overwrites the oldest entry.
  if (slot < 0 || slot >= kPasswordHistoryLength) slot = 0;
  ZQPutLE16(profile->bytes + kUPHistory + 2 * slot, PasswordCRC(password));
  ZQPutLE16(profile->bytes + kUPHistorySlot, uint16_t(slot + 1));
}

bool RecentPassword(ConstStringPtr password) {
  const tSessionRec* session = sgd;
  const tUserProfile* profile = SessionProfile();
  // SessionProfile answers null without a session, so testing profile first makes it valid to read
  // session->privs.
  if (profile == nullptr || session->privs == nullptr ||
      session->privs->passwordNoReuse != kPwRuleOn)
    return false;
  return PasswordInHistory(*profile, password);
}

int ChangeSessionPassword(ConstStringPtr oldPassword, ConstStringPtr newPassword) {
  int result = ChangeChecked(oldPassword, newPassword);
  // The owner's change carries the administrator's password along while it was the same.
  if (result == 0 && sgd != nullptr && SysProfile.ownerCID != 0 &&
      int32_t(sgd->clientID) == SysProfile.ownerCID)
    (void)ZELSetAdminPassword(oldPassword, newPassword);
  // Logged before the code is translated for old clients, so the statistics keep the real result,
  // failures included.
  MonitorLog(kEventPassword, nullptr);
  if (Stats.events[kEventPassword] != 0) StatsLog(kEventPassword, "%d", result);
  const tSessionRec* session = sgd;
  if (session != nullptr && session->clientBuild <= kOldPolicyBuild &&
      (result == kPwRecent || result == kPwNeedsKinds || result == kPwTooShort))
    result = kPwWrong;
  return result;
}

void CheckLoginPassword() {
  if (!MayChangePassword()) return;
  tUserProfile* profile = SessionProfile();
  if (profile == nullptr) return;
  int reason = 0;
  {
    // The inner block ends the life of this copy, and so wipes it, before a form is opened.
    const tPasswordText stored(profile->bytes + kUPLoginPassword);
    reason = CheckPasswordCompliance(stored.bytes);
  }
  const uint32_t maxAge = sgd->privs->passwordMaxAge;
  if (reason == 0 && maxAge != 0) {
    const uint32_t now = Now();
    uint32_t changed = ZQGetLE32(profile->bytes + kUPPasswordChanged);
    if (changed == 0) {
      // The age counts from the first check: the profile keeps it for the next login.
      changed = now;
      ZQPutLE32(profile->bytes + kUPPasswordChanged, now);
    }
    // The first comparison guards the unsigned subtraction: if the clock was set back and changed
    // lies one second after now, the difference would wrap to 4294967295 and count as expired. An
    // age equal to the maximum still passes.
    if (now > changed && now - changed > maxAge) reason = kPwExpired;
  }
  if (reason != 0 && GraphicalOrVoice(sgd)) {
    if (int error = OpenChgPasswordForm(reason)) ReportErr("Change password form", error);
  }
}

int OpenChgPasswordForm(int reason) {
  tOCB* form = nullptr;
  int error = CreateMemoryForm(kChgPasswordForm, &form);
  if (error != 0) return error;
  uint8_t userID[17] = {};
  const tSessionRec* session = sgd;
  userID[0] = session->userID[0] < 15 ? session->userID[0] : 15;
  std::memcpy(userID + 1, session->userID + 1, userID[0]);
  error = PutStringField(form, kFieldUserID, userID);
  // Sends 1 for kPwNeedsKinds, 2 for kPwTooShort and 3 for kPwExpired.
  if (error == 0) error = PutShortField(form, kFieldReason, int16_t(reason - 1100));
  if (error == 0) error = BeginUnsolMemFormOpen(form);
  // After a failed step the form is closed here; after success it stays open for the client, and
  // its close leads to DoPasswordForm.
  if (error != 0) (void)CloseObj(form, kCloseListNone);
  return error;
}

int doChgPassword(const uint8_t* requestBytes, int16_t code) {
  uint8_t oldPassword[kPasswordMax + 1] = {};
  uint8_t newPassword[kPasswordMax + 1] = {};
  // Each field holds a length byte and at most 12 characters; a longer length is cut.
  oldPassword[0] = requestBytes[kRequestOld] < kPasswordMax ? requestBytes[kRequestOld]
                                                            : kPasswordMax;
  std::memcpy(oldPassword + 1, requestBytes + kRequestOld + 1, oldPassword[0]);
  newPassword[0] = requestBytes[kRequestNew] < kPasswordMax ? requestBytes[kRequestNew]
                                                            : kPasswordMax;
  std::memcpy(newPassword + 1, requestBytes + kRequestNew + 1, newPassword[0]);
  const int result = ChangeSessionPassword(oldPassword, newPassword);
  Wipe(oldPassword, sizeof oldPassword);
  Wipe(newPassword, sizeof newPassword);
  return SendResult(code, result);
}

int DoPasswordForm(tOCB* form, int32_t saving, int32_t /*changed*/, int32_t /*extra*/) {
  if (saving == 0) return 0;
  tPasswordFields fields{};
  int error = ReadOpenForm(form, &fields, kPasswordFields);
  if (error == 0) {
    // The repeat is compared before the change is tried, so a mistyped one gives kPwWrong without
    // a monitor event or a statistics line.
    error = SameIgnoringCase(fields.newPassword, fields.again)
                ? ChangeSessionPassword(fields.oldPassword, fields.newPassword)
                : kPwWrong;
  }
  Wipe(&fields, sizeof fields);
  return error;
}

int MakePassword(StringPtr out) {
  // Letters and digits without the look-alikes 0/O, 1/l/I.
  static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // 57 characters: 25 small letters, 24 capitals and 8 digits.
  constexpr unsigned kSize = sizeof kAlphabet - 1;
  // The largest multiple of the alphabet's size below 256: bytes above it are drawn again, so
  // that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kSize;
  // Emptied before the first draw, so that each failure return leaves an empty password in out.
  out[0] = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t text[kPasswordMax + 1] = {};
    int n = 0;
    while (n < kPasswordMax) {
      uint8_t random[32];
      if (RAND_bytes(random, sizeof random) != 1) return 1002;
      for (uint8_t byte : random) {
        // The limit is 228, four times 57: byte 227 gives index 56, the '9', and 228 to 255 are
        // skipped. Without that the first 28 characters would come up more often. Bytes left over
        // once the password is full are skipped too.
        if (byte >= kLimit || n == kPasswordMax) continue;
        text[1 + n++] = uint8_t(kAlphabet[byte % kSize]);
      }
      Wipe(random, sizeof random);
    }
    text[0] = kPasswordMax;
    // Twelve characters hold no digit about one time in six, (49/57)^12. The whole password is
    // then drawn anew, up to 16 times, rather than patched, which would favour some position or
    // character.
    bool letter = false, digit = false;
    for (int i = 1; i <= kPasswordMax; ++i) {
      if (std::isdigit(text[i])) digit = true; else letter = true;
    }
    if (letter && digit) {
      std::memcpy(out, text, sizeof text);
      Wipe(text, sizeof text);
      return 0;
    }
    Wipe(text, sizeof text);
  }
  return 1002;
}

void InstallPasswords() {
  (void)SetRequestHandler(kReqChgPassword, doChgPassword);
  RegisterMemFormAction(uint16_t(kChgPasswordForm), DoPasswordForm);
  gCheckLoginPasswordProc = CheckLoginPassword;
}
