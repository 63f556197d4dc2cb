// A session's privileges, limits and login reply: access per client kind, the daily time limit
// and the day's reset, the administrator and public-user tests, the session's computation
// (administrator standing, protocol version, logins disabled, gateway accounts), the login
// reply's fields (no administrator bit for anyone but the administrator account) and the names
// of a privilege-group list.
#include "server/login/loginprivs.h"
#include "store/io/qvmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/time/zqtime.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "server/session/engine.h"
#include "server/login/loginprofile.h"
#include "server/session/session.h"
#include "store/profile/userprof.h"
#include "task/zqtask_testing.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreq.h"

namespace {

// Seconds since 1904, as At() makes them. SessionPrivs installs FakeClock in SetUp, so within that
// fixture time stands still unless a test assigns gClock, and end times can be compared exactly.
uint32_t gClock = 0;
uint32_t FakeClock() { return gClock; }

// The default hour is noon, which leaves room for an earlier login on the same day.
uint32_t At(int year, int month, int day, int hour = 12) {
  return uint32_t(ZQSecondsFrom1904(year, month, day, hour, 0, 0));
}

// Writes a length byte and then the characters, without a terminating NUL. The caller provides
// room for strlen + 1 bytes. A shorter name leaves the tail of a longer one behind it, which the
// length byte hides.
void SetP(uint8_t* out, const char* text) {
  out[0] = uint8_t(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
}

TEST(LoginPrivs, ClientKindAccess) {
  struct tRow {
    int16_t kind;
    bool commandLine;
    uint32_t flags;
    uint32_t flags2;
    int expected;
  };
  // Each row grants at most one bit, in one of the two flag words, so a pass shows which bit opens
  // that client kind. Refusals are 1030, except for kind 8, which gets 1089 when the offline bit
  // is missing.
  const tRow rows[] = {
      {1, false, kPrivDesktopLogin, 0, 0},
      {1, false, 0, 0, 1030},
      {3, true, kPrivDesktopLogin, 0, 1030},  // a command line needs its own bit
      {3, true, kPrivCommandLine, 0, 0},
      {8, false, kPrivDesktopLogin, 0, 1089},
      {8, false, kPrivOffline, 0, 0},
      {11, false, kPrivDesktopLogin, 0, 1030},
      {11, false, kPrivVoice, 0, 0},
      {14, false, 0, kPriv2Http, 0},
      {15, false, kPrivPopImap, 0, 0},
      {16, false, kPrivDesktopLogin, 0, 1030},
      {17, false, 0, kPriv2FingerLdap, 0},
      {18, false, 0, kPriv2Http, 1030},
      {19, false, 0, kPriv2FtpCifs, 0},
      {26, false, 0, kPriv2FtpCifs, 0},
      {26, false, kPrivDesktopLogin, 0, 1030},
      {24, false, kPrivDesktopLogin, 0, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    tPrivileges privs{};
    privs.privFlags = rows[i].flags;
    privs.privFlags2 = rows[i].flags2;
    EXPECT_EQ(rows[i].expected, ClientKindAccess(privs, rows[i].kind, rows[i].commandLine));
  }
}

// The end time is now plus what is left of the allowance: 3600 - 3000 gives base + 600. Use equal
// to the limit still passes, with an end time of now; only use above it gives 1049. A limit of
// 86400, a whole day, means no limit, so even 90000 seconds used pass.
TEST(LoginPrivs, DailyLimit) {
  const uint32_t base = At(2020, 5, 5);
  uint32_t end = 0;
  EXPECT_EQ(0, SessionEndTime(base, 3600, 3000, &end));
  EXPECT_EQ(base + 600, end);
  EXPECT_EQ(0, SessionEndTime(base, 3600, 3600, &end));
  EXPECT_EQ(base, end);
  EXPECT_EQ(1049, SessionEndTime(base, 3600, 3700, &end));
  EXPECT_EQ(0, SessionEndTime(base, 86400, 90000, &end));
  EXPECT_EQ(kNoEndTime, end);
}

// Calendar days are compared, not elapsed time: one hour across midnight on New Year's Eve is a
// later day, while 23 hours within 1 June are not. The first case also catches a comparison of
// month or day that ignores the year.
TEST(LoginPrivs, LaterDay) {
  EXPECT_TRUE(LaterDay(At(2021, 1, 1, 0), At(2020, 12, 31, 23)));
  EXPECT_TRUE(LaterDay(At(2020, 6, 2), At(2020, 6, 1)));
  EXPECT_FALSE(LaterDay(At(2020, 6, 1, 23), At(2020, 6, 1, 0)));
  EXPECT_FALSE(LaterDay(At(2020, 6, 1), 0));  // no last login counts as today
}

// Sets up a logged-in regular user, joe, on a network link. The usual path is to put privileges
// into the profile, call ComputeSessionPrivs, then look at privs_, session_ or a reply. The
// server's settings are globals, so the fixture saves them before changing them.
class SessionPrivs : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = sgd;
    savedProfile_ = SysProfile;
    std::memcpy(savedAdmin_, AdminUserID, sizeof savedAdmin_);
    savedMem_ = UserMemLimit;
    // A small round budget makes the administrator's share easy to recognise: the tests expect
    // four times this, 4000.
    UserMemLimit = 1000;
    SetP(AdminUserID, "Admin");
    SetP(SysProfile.adminName, "Admin");
    SysProfile.siteID = 77;
    // At 37 characters this is longer than the login reply has room for, so the reply test can see
    // the cut.
    SetP(SysProfile.siteName, "A post office named at length, beyond");
    gClock = At(2020, 5, 5);
    ZQTaskSetDateTimeSource(&FakeClock);
    std::memset(&record_, 0, sizeof record_);
    record_.kind = 1;
    SetP(record_.userID, "joe");
    // The session points at the fixture's own members, so a test can change record_, privs_ or
    // shared_ directly and the session sees it.
    session_.userRec = &record_;
    session_.privs = &privs_;
    session_.userProfile = &shared_;
    session_.clientVersion = 13;
    session_.clientBuild = 7500;
    session_.clientKind = 3;
    session_.lineKind = kCfgNetwork;
    // The administrator tests answer no for any state below this one, so the fixture has to start
    // logged in.
    session_.state = kSessLoggedIn;
    SetP(session_.userID, "joe");
    // The user's own privileges allow a desktop login.
    tPrivileges own{};
    own.privFlags = kPrivDesktopLogin;
    own.dailyTimeLimit = 86400;
    SetProfilePrivs(&shared_.profile, own);
    // The functions under test take no session argument; they work on the one sgd points to.
    sgd = &session_;
  }
  void TearDown() override {
    sgd = saved_;
    SysProfile = savedProfile_;
    std::memcpy(AdminUserID, savedAdmin_, sizeof savedAdmin_);
    UserMemLimit = savedMem_;
    // Some tests end with ServerDisabled or MemDbg still set, so both are cleared here for the
    // tests that follow.
    ServerDisabled = 0;
    MemDbg = 0;
    ZQTaskSetDateTimeSource(nullptr);
  }
  // Replaces the whole privilege record in the profile; fields not given here become zero. The
  // session's privs_ follow only at the next ComputeSessionPrivs.
  void OwnPrivs(uint32_t flags, int32_t dailyLimit) {
    tPrivileges own{};
    own.privFlags = flags;
    own.dailyTimeLimit = dailyLimit;
    SetProfilePrivs(&shared_.profile, own);
  }

  tSessionRec session_;
  tClientRec record_;
  tPrivileges privs_{};
  tUPShared shared_;
  tSessionRec* saved_ = nullptr;
  tSysProfile savedProfile_{};
  uint8_t savedAdmin_[16];
  uint32_t savedMem_ = 0;
};

// IsAdmin tells how the caller qualifies: 1 by the account name, whatever its case, 3 by the
// administrator bit, 5 when there is no session at all, and 0 with error 1029 otherwise.
TEST_F(SessionPrivs, AdministratorTests) {
  int error = 0;
  EXPECT_EQ(0, IsAdmin(&error));
  EXPECT_EQ(1029, error);
  SetP(session_.userID, "ADMIN");
  EXPECT_EQ(1, IsAdmin(&error));
  SetP(session_.userID, "joe");
  privs_.privFlags = kPrivAdmin;
  EXPECT_EQ(3, IsAdmin(&error));
  uint8_t admin[16];
  SetP(admin, "admin");
  uint8_t other[16];
  SetP(other, "ann");
  // The administrator bit alone does not reach the administrator account.
  error = 0;
  EXPECT_EQ(0, AdminOK(&error, admin));
  EXPECT_EQ(1029, error);
  EXPECT_EQ(1, AdminOK(&error, other));
  SetP(session_.userID, "Admin");
  EXPECT_EQ(1, AdminOK(&error, admin));
  // Without a session the caller counts as an administrator towards other users, yet the
  // administrator account itself stays out of reach.
  sgd = nullptr;
  EXPECT_EQ(5, IsAdmin(&error));
  EXPECT_EQ(1, AdminOK(&error, other));
  EXPECT_EQ(0, AdminOK(&error, admin));
  uint8_t pub[16];
  SetP(pub, "PUBLIC");
  EXPECT_TRUE(IsPublic(pub));
  EXPECT_FALSE(IsPublic(other));
}

// Before the login completes the caller is nobody: neither the name he gave (the administrator
// account's) nor privileges left in the record make him an administrator.
TEST_F(SessionPrivs, NoAdministratorBeforeTheLoginCompletes) {
  uint8_t other[16];
  SetP(other, "ann");
  // Walks every state up to the last, relying on the states being numbered in order, with
  // kSessLoggedIn as the threshold.
  for (int16_t state = 0; state <= kSessLogoutWarning; ++state) {
    SCOPED_TRACE(state);
    session_.state = state;
    const bool loggedIn = state >= kSessLoggedIn;
    for (const char* name : {"Admin", "joe"}) {
      SCOPED_TRACE(name);
      SetP(session_.userID, name);
      privs_.privFlags = kPrivAdmin;
      int error = 0;
      // Once logged in, "Admin" qualifies by name (1) and joe by the bit set above (3); before
      // that both get 0. Since error starts at 0, the next check also shows that success leaves it
      // alone.
      EXPECT_EQ(loggedIn ? (name[0] == 'A' ? 1 : 3) : 0, IsAdmin(&error));
      EXPECT_EQ(loggedIn ? 0 : 1029, error);
      EXPECT_EQ(loggedIn ? 1 : 0, AdminOK(&error, other));
    }
  }
  // The login itself still sees the standing the user will have: an administrator's session
  // gets the larger memory budget.
  session_.state = kSessConnHold;
  SetP(session_.userID, "Admin");
  ASSERT_EQ(0, ComputeSessionPrivs(1));
  EXPECT_EQ(4000, session_.memLimit);
}

TEST_F(SessionPrivs, RegularUserSessionAndDayReset) {
  OwnPrivs(kPrivDesktopLogin, 3600);
  // Eight o'clock on the same day as the clock, so the 3000 seconds already used still count and
  // 600 of the 3600 remain.
  UserProf::SetU32(&shared_.profile, UserProf::kLastLogin, At(2020, 5, 5, 8));
  UserProf::SetU32(&shared_.profile, UserProf::kUsedToday, 3000);
  EXPECT_EQ(0, ComputeSessionPrivs(1));
  EXPECT_EQ(gClock + 600, session_.allowanceEnd);
  EXPECT_EQ(0u, privs_.privFlags & kPrivAdmin) << "the session has the user's own standing";
  EXPECT_EQ(0u, privs_.privFlags & (1u << 13));
  EXPECT_EQ(0u, privs_.privFlags & (1u << 30));
  UserProf::SetU32(&shared_.profile, UserProf::kUsedToday, 3700);
  EXPECT_EQ(1049, ComputeSessionPrivs(1));
  // The last login was yesterday: the day's use starts again.
  UserProf::SetU32(&shared_.profile, UserProf::kLastLogin, At(2020, 5, 4, 23));
  // The profile still holds 3700 seconds used, which gave 1049 just before. Passing now shows that
  // the reset comes ahead of the limit check, and the next line that it is written back to the
  // profile.
  EXPECT_EQ(0, ComputeSessionPrivs(1));
  EXPECT_EQ(0u, UserProf::U32(shared_.profile, UserProf::kUsedToday));
  EXPECT_EQ(gClock + 3600, session_.allowanceEnd);
  // Protocol 12 is fine for a regular user; logins disabled stop him.
  session_.clientVersion = 12;
  EXPECT_EQ(0, ComputeSessionPrivs(1));
  ServerDisabled = 1;
  EXPECT_EQ(1053, ComputeSessionPrivs(1));
  ServerDisabled = 0;
  // Without the desktop bit a Windows client is refused.
  OwnPrivs(0, 86400);
  EXPECT_EQ(1030, ComputeSessionPrivs(1));
}

TEST_F(SessionPrivs, AdministratorAccount) {
  SetP(session_.userID, "Admin");
  SetP(record_.userID, "Admin");
  session_.clientVersion = 12;
  // The same protocol version 12 that a regular user may log in with is refused for the
  // administrator account.
  EXPECT_EQ(1001, ComputeSessionPrivs(1));
  session_.clientVersion = 13;
  ServerDisabled = 1;
  EXPECT_EQ(0, ComputeSessionPrivs(1)) << "administrators log in while logins are disabled";
  EXPECT_EQ(kNoEndTime, session_.allowanceEnd);
  EXPECT_EQ(4000, session_.memLimit);
  // The profile grants only the desktop bit, so the administrator bit must come from the
  // computation recognising the account.
  EXPECT_NE(0u, privs_.privFlags & kPrivAdmin);
  // An auto-login never gets administrator rights.
  session_.loginRestricted = 1;
  EXPECT_EQ(1030, ComputeSessionPrivs(1));
}

TEST_F(SessionPrivs, GatewayAccountPrintsUnlimitedDisk) {
  // Kind 4 makes this a gateway account, whose memory limit is GatewayMemLimit instead of the 1000
  // bytes set in UserMemLimit.
  record_.kind = 4;
  GatewayMemLimit = 5555;
  MemDbg = 1;
  porttest::Lines lines;
  EXPECT_EQ(0, ComputeSessionPrivs(1));
  EXPECT_NE(0u, privs_.privFlags & kPrivGatewayAccount);
  EXPECT_EQ(0x7FFFFFFFu, privs_.diskQuota);
  std::string all;
  // The captured lines are joined first, so the search does not depend on how the text was split
  // into lines.
  for (const std::string& line : lines.lines) all += line;
  EXPECT_NE(std::string::npos, all.find("mem limit: 5555 bytes")) << all;
  EXPECT_NE(std::string::npos, all.find("disk limit: unlimited")) << all;
}

TEST_F(SessionPrivs, LoginReplyOfRegularUserHasNoAdministratorBit) {
  // A user whose own privileges carry the administrator bit still is not the administrator
  // account: the reply tells the client nothing of it.
  OwnPrivs(kPrivDesktopLogin | kPrivAdmin, 86400);
  session_.clientKind = 3;
  ASSERT_EQ(0, ComputeSessionPrivs(1));
  // Set after the computation, so that the values are in place when LoginSetup reads them. The
  // reply must carry this old login time, while the profile ends up with the current one.
  UserProf::SetU32(&shared_.profile, UserProf::kLastLogin, 1234);
  UserProf::SetU32(&shared_.profile, UserProf::kTotalConnect, 999);
  tReplyData reply;
  LoginReplyFill(&reply);
  EXPECT_EQ(gProtocolVersion, reply.U16(22));
  EXPECT_EQ(77u, reply.U32(42));
  // Bit 6 plus the client kind from bit 11 up: 0x40 + (3 << 11) = 0x1840.
  EXPECT_EQ(uint16_t((1u << 6) | (3u << 11)), reply.U16(24));
  LoginSetup(&reply);
  EXPECT_EQ(0, reply.U16(0));
  EXPECT_EQ(0, reply.U16(4));
  EXPECT_EQ(0u, reply.U32(28) & kPrivAdmin);
  EXPECT_EQ(privs_.privFlags2, reply.U32(38));
  EXPECT_EQ(1234u, reply.U32(6));
  EXPECT_EQ(999u, reply.U32(10));
  EXPECT_EQ(13, reply.U16(20));
  // The daily limit is a whole day, so the session has no end time; the field then holds the
  // seconds from now to the largest 32-bit value.
  EXPECT_EQ(0xFFFFFFFFu - gClock, reply.U32(14));
  EXPECT_EQ(gClock, reply.U32(34));
  EXPECT_EQ(23, reply.bytes[46]) << "the server name is cut to 23 characters";
  EXPECT_EQ(kSessLoggedIn, session_.state);
  EXPECT_EQ(gClock, UserProf::U32(shared_.profile, UserProf::kLastLogin));
  EXPECT_EQ(0x08, reply.bytes[24] & 0x08) << "preference flag bit 3";
}

TEST_F(SessionPrivs, LoginReplyOfTheAdministratorAccount) {
  // Lower case on purpose: the account is recognised although AdminUserID is spelled "Admin".
  SetP(session_.userID, "admin");
  SetP(record_.userID, "admin");
  ASSERT_EQ(0, ComputeSessionPrivs(1));
  tReplyData reply;
  LoginReplyFill(&reply);
  LoginSetup(&reply);
  EXPECT_EQ(1, reply.U16(4));
  EXPECT_NE(0u, reply.U32(28) & kPrivAdmin);
}

TEST_F(SessionPrivs, FailedReplyCarriesOnlyTheCommonPart) {
  session_.lineKind = 0;  // a serial line
  session_.clientKind = 5;
  tReplyData reply;
  // Filling the reply with a nonzero pattern proves that the zeros checked below were written by
  // LoginReplyFill. Neither ComputeSessionPrivs nor LoginSetup runs here, as after a refused
  // login.
  std::memset(reply.bytes, 0xEE, sizeof reply.bytes);
  LoginReplyFill(&reply);
  EXPECT_EQ(uint16_t((1u << 4) | (1u << 6) | (5u << 11)), reply.U16(24));
  EXPECT_EQ(0u, reply.U32(28));
  EXPECT_EQ(0, reply.bytes[46]);
}

struct tName {
  int32_t number;
  int32_t group;
};
std::vector<tName> gNames;
// Stands in for the receiver of the names: it keeps the number alone and returns 0, which lets the
// walk go on. gNames outlives a walk, so it is cleared before each one.
int Record(tOCB*, int16_t, int32_t number, ConstStringPtr, int32_t) {
  gNames.push_back({number, -1});
  return 0;
}

TEST(LoginPrivsNames, PGListToNames) {
  const int32_t savedNetwork = prNetwork;
  // This test has no fixture, so it saves prNetwork and puts it back itself.
  prNetwork = 3;
  const uint8_t list[] = {4, 5, 254, 0x01, 0x2C};
  gNames.clear();
  EXPECT_EQ(0, PGListToNames(nullptr, list, 1, 1, Record));
  ASSERT_EQ(3u, gNames.size());
  EXPECT_EQ(2, gNames[2].number);
  gNames.clear();
  // The same list yields three names when the argument before the callback is 1, but two when it
  // is 2.
  EXPECT_EQ(0, PGListToNames(nullptr, list, 1, 2, Record));
  EXPECT_EQ(2u, gNames.size());
  // The first error stops the walk.
  EXPECT_EQ(1002, PGListToNames(nullptr, list, 1, 1,
                                [](tOCB*, int16_t, int32_t, ConstStringPtr, int32_t) {
                                  // Refuses the very first name; the walk must hand this code back
                                  // unchanged.
                                  return 1002;
                                }));
  prNetwork = savedNetwork;
}

}  // namespace
