// The password rules: the compliance table (length, the voice minimum, the kinds of characters,
// the voice exemption), the five-entry CRC history as a ring, the refusals of a change on a
// logged-in session (no right, wrong old password, the rules, a recent password, old clients'
// 1035) and request 33's reply, and generated initial passwords.
#include "server/login/passwords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/crypto/zqcrc.h"
#include "base/mem/zqbyteorder.h"
#include "store/forms/formproc.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "task/zqticks.h"
#include "tests/server/requests/handlersession.h"

namespace {

std::string P(const std::string& text) { return std::string(1, char(text.size())) + text; }
const uint8_t* U(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

struct ComplianceCase {
  const char* password;
  uint8_t minimum, voiceMinimum, mixed;
  int16_t kind;
  bool emptyAllowed;
  int expected;
};

const ComplianceCase kCompliance[] = {
    {"", 0, 0, 0, 3, false, kPwTooShort},  // empty refused while the switch is clear
    {"", 0, 0, 0, 3, true, 0},
    {"abc", 4, 0, 0, 3, true, kPwTooShort},
    {"abcd", 4, 0, 0, 3, true, 0},
    {"abcdefgh", 0, 0, 2, 3, true, kPwNeedsKinds},  // eight letters
    {"abcd1234", 8, 0, 2, 3, true, 0},              // four letters and four digits
    {"12345678", 0, 0, 2, 3, true, kPwNeedsKinds},
    {"!#$%&*+-", 0, 0, 2, 3, true, kPwNeedsKinds},
    {"abcd!", 0, 0, 2, 3, true, 0},                  // letters and others
    {"1234!", 0, 0, 2, 3, true, 0},                  // digits and others
    {"\xe4\xf6\xfc\xdf", 0, 0, 2, 3, true, kPwNeedsKinds},  // non-ASCII letters are "others"
    {"abcdefgh", 0, 0, 1, 3, true, 0},               // rule values other than 2 are off
    {"abcdefgh", 0, 0, 2, 11, true, 0},              // a voice session: no complexity rule
    {"1234", 8, 4, 2, 11, true, 0},                  // ... and its own minimum
    {"123", 0, 4, 0, 11, true, kPwTooShort},
    {"abcdefg1", 0, 9, 2, 3, true, 0},               // the voice minimum is for voice only
};

TEST(PasswordCompliance, Table) {
  for (size_t i = 0; i < std::size(kCompliance); ++i) {
    SCOPED_TRACE(i);
    const ComplianceCase& c = kCompliance[i];
    tPrivileges privs{};
    privs.passwordMinLen = c.minimum;
    privs.pinMinLen = c.voiceMinimum;
    privs.passwordMixed = c.mixed;
    const std::string text = P(c.password);
    EXPECT_EQ(c.expected, PasswordCompliance(U(text), privs, c.kind, c.emptyAllowed));
  }
}

// The ring: six changes leave the last five; the slot wraps and one outside 0-4 restarts at 0.
TEST(PasswordHistory, KeepsTheLastFiveCRCs) {
  tUserProfile profile{};
  const char* passwords[] = {"first1", "second2", "third3", "fourth4", "fifth5", "sixth6"};
  for (const char* password : passwords) PushPasswordHistory(&profile, U(P(password)));
  EXPECT_FALSE(PasswordInHistory(profile, U(P("first1"))));
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(PasswordInHistory(profile, U(P(passwords[i])))) << i;
  EXPECT_EQ(1, ZQGetLE16(profile.bytes + kUPHistorySlot));
  // The stored values are CalcCRC of the characters, seed 0, little-endian.
  const std::string sixth = "sixth6";
  EXPECT_EQ(CalcCRC(sixth.data(), sixth.size(), 0), ZQGetLE16(profile.bytes + kUPHistory));
  ZQPutLE16(profile.bytes + kUPHistorySlot, uint16_t(-3));
  PushPasswordHistory(&profile, U(P("again7")));
  EXPECT_EQ(1, ZQGetLE16(profile.bytes + kUPHistorySlot));
  EXPECT_FALSE(PasswordInHistory(profile, U(P("sixth6"))));
}

class PasswordChange : public handlersession::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    privileges_.privFlags = kPrivChangePassword;
    privileges_.passwordMinLen = 8;
    privileges_.passwordMixed = kPwRuleOn;
    privileges_.passwordNoReuse = kPwRuleOn;
    session_.clientKind = 3;
    const std::string stored = P("Old-pass1");
    std::memcpy(shared_.profile.bytes + kUPLoginPassword, stored.data(), stored.size());
    for (const char* old : {"used-one1", "used-two2", "used-three3", "used-four4", "used-five5",
                            "used-six66"})
      PushPasswordHistory(&shared_.profile, U(P(old)));
    session_.userProfile = &shared_;
  }
  void TearDown() override {
    session_.userProfile = nullptr;
    HandlerTest::TearDown();
  }
  tUPShared shared_;
};

struct ChangeCase {
  const char* oldPassword;
  const char* newPassword;
  uint32_t build;
  int expected;
};

TEST_F(PasswordChange, RefusalsBeforeAnythingIsStored) {
  const ChangeCase cases[] = {
      {"old-pass1", "abcdefgh", 7200, kPwNeedsKinds},  // old one matched without regard to case
      {"Wrong-pass", "abcd1234", 7200, kPwWrong},
      {"Old-pass1", "abc12", 7200, kPwTooShort},
      {"Old-pass1", "used-two2", 7200, kPwRecent},     // the fifth-last password
      {"Old-pass1", "abc12", 5600, kPwWrong},          // old clients know only 1035
      {"Old-pass1", "used-two2", 5626, kPwWrong},
      {"Old-pass1", "abcdefgh", 5627, kPwNeedsKinds},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    session_.clientBuild = cases[i].build;
    EXPECT_EQ(cases[i].expected,
              ChangeSessionPassword(U(P(cases[i].oldPassword)), U(P(cases[i].newPassword))));
  }
  EXPECT_EQ(0, std::memcmp(shared_.profile.bytes + kUPLoginPassword, "\x09Old-pass1", 10));
  // The sixth-last is out of the history: only the profile's save can refuse it here (the
  // session's folder is no real one), never the rules.
  EXPECT_FALSE(RecentPassword(U(P("used-one1"))));
  EXPECT_TRUE(RecentPassword(U(P("used-two2"))));
  privileges_.passwordNoReuse = 1;
  EXPECT_FALSE(RecentPassword(U(P("used-two2"))));
}

TEST_F(PasswordChange, NeedsTheRight) {
  privileges_.privFlags = 0;
  EXPECT_EQ(kPwAccessDenied, ChangeSessionPassword(U(P("Old-pass1")), U(P("abcd1234"))));
}

// Request 33: two length-prefixed passwords at 0 and 13; the reply carries the result.
TEST_F(PasswordChange, RequestRepliesTheResult) {
  uint8_t request[kQVPRecordSize] = {};
  std::memcpy(request, P("Wrong").data(), 6);
  std::memcpy(request + 13, P("abcd1234").data(), 9);
  EXPECT_EQ(0, doChgPassword(request, kReqChgPassword));
  ASSERT_EQ(1u, handlersession::gSent.size());
  EXPECT_EQ(kReqChgPassword, handlersession::gSent[0].code);
  EXPECT_EQ(kPwWrong, handlersession::gSent[0].Word(0));
  // A length byte past 12 is cut, never read past its field.
  handlersession::gSent.clear();
  request[0] = 255;
  EXPECT_EQ(0, doChgPassword(request, kReqChgPassword));
  ASSERT_EQ(1u, handlersession::gSent.size());
  EXPECT_EQ(kPwWrong, handlersession::gSent[0].Word(0));
}

// What form 53 shows: the user ID and the reason minus 1100.
struct tShownFields {
  uint8_t userID[16];
  int16_t reason;
};
const tFieldList kShownFields[] = {
    {1002, kFKPString, kFVString, int16_t(offsetof(tShownFields, userID)), 15, 0},
    {1011, kFKShort, kFVShort, int16_t(offsetof(tShownFields, reason)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

TEST_F(PasswordChange, AnExpiredPasswordOpensTheChangeForm) {
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  std::memcpy(session_.userID, "\x04" "demo", 5);
  privileges_.passwordMaxAge = 60;
  struct Case {
    uint32_t privFlags;
    int16_t kind;
    uint32_t changedAgo;  // 0: never changed
    bool opens;
  } const cases[] = {
      {kPrivChangePassword, 3, 3600, true},
      {kPrivChangePassword, 11, 3600, true},   // a voice session
      {kPrivChangePassword, 2, 3600, false},   // a command line: no form to show
      {0, 3, 3600, false},                     // no right to change it: not checked
      {kPrivChangePassword, 3, 30, false},     // younger than the maximum age
      {kPrivChangePassword, 3, 0, false},      // the age starts now
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    handlersession::gSent.clear();
    privileges_.privFlags = cases[i].privFlags;
    session_.clientKind = cases[i].kind;
    const uint32_t changed = cases[i].changedAgo == 0 ? 0 : now - cases[i].changedAgo;
    ZQPutLE32(shared_.profile.bytes + kUPPasswordChanged, changed);
    CheckLoginPassword();
    ASSERT_EQ(cases[i].opens ? 1u : 0u, handlersession::gSent.size());
    if (cases[i].changedAgo == 0)
      EXPECT_GE(ZQGetLE32(shared_.profile.bytes + kUPPasswordChanged), now);
    if (!cases[i].opens) continue;
    EXPECT_EQ(60, handlersession::gSent[0].code);  // an unsolicited open
    EXPECT_EQ(kChgPasswordForm, handlersession::gSent[0].Word(10));
    tOCB* form = session_.ocbQueue;
    ASSERT_NE(nullptr, form);
    tShownFields shown{};
    int32_t start = 0, length = 0;
    ASSERT_EQ(0, FormSpan(form, &start, &length));
    ASSERT_EQ(0, ProcessForm(nullptr, -1, form, &shown, kShownFields, nullptr, nullptr, length,
                             start));
    EXPECT_EQ(0, std::memcmp(shown.userID, "\x04" "demo", 5));
    EXPECT_EQ(kPwExpired - 1100, shown.reason);
    UnlinkQ(form);
    (void)CloseObj(form, kCloseListNone);
  }
  // A password that breaks the rules gives its own reason.
  handlersession::gSent.clear();
  privileges_.privFlags = kPrivChangePassword;
  session_.clientKind = 3;
  privileges_.passwordMinLen = 12;
  CheckLoginPassword();
  ASSERT_EQ(1u, handlersession::gSent.size());
  ASSERT_NE(nullptr, session_.ocbQueue);
  tShownFields shown{};
  int32_t start = 0, length = 0;
  ASSERT_EQ(0, FormSpan(session_.ocbQueue, &start, &length));
  ASSERT_EQ(0, ProcessForm(nullptr, -1, session_.ocbQueue, &shown, kShownFields, nullptr,
                           nullptr, length, start));
  EXPECT_EQ(kPwTooShort - 1100, shown.reason);
}

// The submitted form: the new password twice (letter case ignored), then the change's checks.
TEST_F(PasswordChange, TheSubmittedFormChecksTheRepeat) {
  struct Case {
    const char* oldPassword;
    const char* newPassword;
    const char* again;
    int32_t saving;
    int expected;  // -1: past every check (only the save of this folder-less profile is left)
  } const cases[] = {
      {"Old-pass1", "abcd1234", "abcd1235", 1, kPwWrong},  // the repeat differs
      {"Wrong", "abcd1234", "abcd1234", 1, kPwWrong},
      {"Old-pass1", "abcdefgh", "abcdefgh", 1, kPwNeedsKinds},
      {"Old-pass1", "abcd1234", "zzzz", 0, 0},            // closed without submitting
      {"Old-pass1", "abcd1234", "ABCD1234", 1, -1},       // the repeat's case does not matter
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    tOCB* form = nullptr;
    ASSERT_EQ(0, CreateMemoryForm(kChgPasswordForm, &form));
    const uint16_t fields[3] = {1004, 1006, 1008};
    const char* values[3] = {cases[i].oldPassword, cases[i].newPassword, cases[i].again};
    for (int f = 0; f < 3; ++f) {
      const std::string value = std::string(2, '\0') + P(values[f]);
      ASSERT_EQ(0, PutFormRec(form, fields[f], 0, value.data(), int32_t(value.size())));
    }
    const int result = DoPasswordForm(form, cases[i].saving, 1, 0);
    if (cases[i].expected < 0) {
      EXPECT_TRUE(result != kPwWrong && result != kPwNeedsKinds && result != kPwTooShort &&
                  result != kPwRecent)
          << result;
      EXPECT_EQ(0, std::memcmp(shared_.profile.bytes + kUPLoginPassword, "\x08" "abcd1234", 9));
      EXPECT_TRUE(PasswordInHistory(shared_.profile, U(P("abcd1234"))));
    } else {
      EXPECT_EQ(cases[i].expected, result);
    }
    (void)CloseObj(form, kCloseListNone);
  }
}

TEST(MakePassword, TwelveLettersAndDigitsThatPassTheRules) {
  tPrivileges privs{};
  privs.passwordMinLen = 12;
  privs.passwordMixed = kPwRuleOn;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    uint8_t password[kPasswordMax + 1] = {};
    ASSERT_EQ(0, MakePassword(password));
    ASSERT_EQ(kPasswordMax, password[0]);
    for (int c = 1; c <= kPasswordMax; ++c)
      EXPECT_TRUE(std::isalnum(password[c]) && std::strchr("0O1lI", password[c]) == nullptr)
          << int(password[c]);
    EXPECT_EQ(0, PasswordCompliance(password, privs, 3, false));
    seen.insert(std::string(reinterpret_cast<char*>(password + 1), kPasswordMax));
  }
  EXPECT_EQ(50u, seen.size());
}

}  // namespace
