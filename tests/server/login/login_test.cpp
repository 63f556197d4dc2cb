// Login pieces: the login strings, old clients' flags, client kinds and capabilities, the lock
// after three failures on a fake clock, the challenge form's records, the dispatch of
// AuthenticateLogin, and the refusals doLogin makes before any lookup (protocol version,
// auto-login, a plain-text password on a link others may read), over an in-process link pair.
#include "server/login/login.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/crypto/zqdigest.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "server/login/loginlock.h"
#include "server/login/loginprofile.h"
#include "server/login/loginverify.h"
#include "server/session/reply.h"
#include "server/session/session.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "task/zqtask_testing.h"
#include "tests/server/pipesession.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreq.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"

namespace {

uint32_t gClock = 3'000'000'000u;
uint32_t FakeClock() { return gClock; }

std::string Pascal(const std::string& s) { return std::string(1, char(s.size())) + s; }

TEST(Login, FixupLoginString) {
  uint8_t name[32];
  const std::string twenty = Pascal("abcdefghijklmnopqrst");
  std::memcpy(name, twenty.data(), twenty.size());
  FixupLoginString(name, 15);
  EXPECT_EQ(15, name[0]);
  const uint8_t withNul[] = {4, 'a', 0, 'b', 0};
  std::memcpy(name, withNul, sizeof withNul);
  FixupLoginString(name, 15);
  EXPECT_EQ(0, std::memcmp(name, "\x04" "a?b?", 5));
}

TEST(Login, OldClientFlags) {
  struct tRow {
    uint16_t flags;
    uint32_t build;
    uint16_t expected;
  };
  const tRow rows[] = {
      {0, 1600, 0},
      {0x40, 1600, 0},        // bit 6 cleared below 1671 but at 1658
      {0, 1658, 0xC0},        // 1658: both bits
      {0x40, 1660, 0x80},     // 1660: two-way, no remote gateway
      {0x40, 1671, 0x40},     // newer builds keep their flags
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].expected, OldClientFlags(rows[i].flags, rows[i].build));
  }
}

TEST(Login, ClientKindsAndCapabilities) {
  EXPECT_EQ(3, LoginClientKind(kLoginFlagWindows, true, true));
  EXPECT_EQ(2, LoginClientKind(0, true, true));
  EXPECT_EQ(6, LoginClientKind(0, false, true));
  EXPECT_EQ(1, LoginClientKind(0, false, false));
  EXPECT_EQ(15, LoginClientKind(kLoginFlagWindows | 15, false, false));
  struct tRow {
    int16_t kind;
    uint32_t build;
    int32_t longList;
    int16_t names;
  };
  const tRow rows[] = {
      {1, 3700, 0, 0}, {3, 3701, 1, 0}, {5, 6150, 1, 1}, {11, 5500, 0, 0}, {11, 6150, 1, 1},
      {24, 1, 1, 1},   {6, 6150, 0, 1}, {15, 100, 1, 0}, {26, 6150, 1, 1},  {8, 9000, 0, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    int32_t longList = -1;
    int16_t names = -1;
    LoginCapabilities(rows[i].kind, rows[i].build, &longList, &names);
    EXPECT_EQ(rows[i].longList, longList);
    EXPECT_EQ(rows[i].names, names);
  }
}

// What a login claims that only a gateway account keeps: an offline client (kind 8) of a regular
// account that sets the remote-gateway flag logs in as itself, not as a peer gateway (whose
// reads are recorded as remote and whose preferences are not the user's); a login of a service
// kind with the service flag is a service's only on a service's (gateway-class) account.
TEST(Login, OnlyAGatewayAccountKeepsTheGatewayClaims) {
  constexpr int16_t kRegular = 1, kGateway = 4, kRemote = 5;
  struct Row {
    int16_t clientClass;
    int16_t kind;
    uint16_t options;  // the login flags as sent
    int16_t sessionFlags;
    int32_t remoteGateway;  // kept
    int16_t keptFlags;
    int16_t keptKind;
  };
  const Row rows[] = {
      {kRegular, 8, kLoginFlagRemoteGateway | 8, 0, 0, 0, 8},
      {kRemote, 8, kLoginFlagRemoteGateway | 8, 0, 0, 0, 8},
      {kGateway, 8, kLoginFlagRemoteGateway | 8, 0, 1, 0, 8},
      {kRegular, 3, kLoginFlagReplicating | kLoginFlagWindows, 2, 0, 0, 3},
      {kGateway, 6, kLoginFlagReplicating | kLoginFlagRemoteGateway, 2, 1, 2, 6},
      {kRegular, 24, kLoginFlagWindows | 24, 1, 0, 0, 3},
      {kRegular, 24, 24, 2, 0, 0, 1},
      {kGateway, 24, kLoginFlagRemoteGateway | 24, 0, 1, 0, 24},
      // The service flag and the service kinds are a service's account's (a gateway's) alone; a
      // voice client keeps its kind.
      {kRegular, 10, kLoginFlagWindows | 10, 1, 0, 0, 3},
      {kRemote, 23, kLoginFlagWindows | 23, 1, 0, 0, 3},
      {kRegular, 21, 21, 1, 0, 0, 1},
      {kRegular, 11, 11, 1, 0, 0, 11},
      {kRegular, 3, kLoginFlagWindows | 3, 1, 0, 1, 3},
      {kGateway, 10, kLoginFlagWindows | 10, 1, 0, 1, 10},
      {kGateway, 11, 11, 1, 0, 1, 11},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    tSessionRec session;
    session.clientKind = row.kind;
    session.loginOptions = row.options;
    session.sessionFlags = row.sessionFlags;
    session.remoteGateway = (row.options & kLoginFlagRemoteGateway) != 0 ? 1 : 0;
    session.clientBuild = 6150;
    KeepGatewayClaims(&session, row.clientClass);
    EXPECT_EQ(row.remoteGateway, session.remoteGateway);
    EXPECT_EQ(row.keptFlags, session.sessionFlags);
    EXPECT_EQ(row.keptKind, session.clientKind);
    if (row.keptKind != row.kind) {
      int32_t longList = -1;
      int16_t names = -1;
      LoginCapabilities(row.keptKind, 6150, &longList, &names);
      EXPECT_EQ(longList, session.longListEntries);
      EXPECT_EQ(names, session.packedNames);
    }
  }
}

TEST(Login, CastMeetsEveryMinimumSecurityLevel) {
  for (int16_t level = 0; level <= 6; ++level) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(LinkSecureEnough(level, kQVPCipherCAST));
  }
  EXPECT_TRUE(LinkSecureEnough(0, kQVPCipherNone));
  EXPECT_TRUE(LinkSecureEnough(1, kQVPCipherNone));   // level 0 takes None
  EXPECT_FALSE(LinkSecureEnough(3, kQVPCipherNone));  // level 2 wants CAST
  EXPECT_FALSE(LinkSecureEnough(3, kQVPCipherLegacy));
}

// The address the link of the session under test comes from.
std::string gAddress = "192.0.2.7";
void FakeAddress(const tSessionRec*, char* text, size_t room) {
  std::snprintf(text, room, "%s", gAddress.c_str());
}

class LoginLock : public ::testing::Test {
 protected:
  void SetUp() override {
    gClock = 3'000'000'000u;
    ZQTaskSetDateTimeSource(&FakeClock);
    LoginLockReset();
    saved_ = gLinkAddressProc;
    gLinkAddressProc = FakeAddress;
    gAddress = "192.0.2.7";
    session_.userProfile = &shared_;
    session_.clientID = 77;
  }
  void TearDown() override {
    gLinkAddressProc = saved_;
    LoginLockReset();
    ZQTaskSetDateTimeSource(nullptr);
  }
  int Fail() {
    porttest::Lines quiet;  // the profile of this test has no file to be saved in
    return AttemptLogin(&session_, 0);
  }
  // Whether a login of the session's user from the address is let through.
  int AllowFrom(const std::string& address) {
    const std::string saved = gAddress;
    gAddress = address;
    const int result = AllowLoginAttempt(&session_);
    gAddress = saved;
    return result;
  }
  tSessionRec session_;
  tUPShared shared_;
  void (*saved_)(const tSessionRec*, char*, size_t) = nullptr;
};

TEST_F(LoginLock, ThreeFailuresLockForSixtySeconds) {
  const tUserProfile& p = shared_.profile;
  EXPECT_EQ(0, AllowLoginAttempt(&session_));
  EXPECT_EQ(1035, Fail());
  gClock += 10;
  EXPECT_EQ(1035, Fail());
  EXPECT_EQ(0, AllowLoginAttempt(&session_));
  gClock += 10;
  EXPECT_EQ(1035, Fail());
  EXPECT_EQ(3, p.bytes[UserProf::kFailCount]);
  EXPECT_EQ(1053, AllowLoginAttempt(&session_));
  gClock += 60;
  EXPECT_EQ(1053, AllowLoginAttempt(&session_)) << "60 seconds from the third failure still lock";
  gClock += 1;
  EXPECT_EQ(0, AllowLoginAttempt(&session_));
  // A failure after the lock starts a new count.
  EXPECT_EQ(1035, Fail());
  EXPECT_EQ(1, p.bytes[UserProf::kFailCount]);
  // A success changes nothing.
  EXPECT_EQ(0, AttemptLogin(&session_, 1));
  EXPECT_EQ(1, p.bytes[UserProf::kFailCount]);
  EXPECT_EQ(0, AllowLoginAttempt(&session_));
}

TEST_F(LoginLock, FailuresFurtherApartThanTheWindowDoNotLock) {
  const tUserProfile& p = shared_.profile;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(1035, Fail());
    gClock += 61;
  }
  EXPECT_EQ(1, p.bytes[UserProf::kFailCount]);
  EXPECT_EQ(0, AllowLoginAttempt(&session_));
}

// Failures are counted per user and address: a stranger failing on purpose locks the user out
// from the stranger's own address only, and failures spread over addresses lock none of them.
TEST_F(LoginLock, FailuresLockTheUserOutFromTheirAddressOnly) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1035, Fail());
  EXPECT_EQ(1053, AllowFrom("192.0.2.7"));
  EXPECT_EQ(0, AllowFrom("198.51.100.1")) << "another address is not locked";
  EXPECT_EQ(0, AllowFrom("")) << "nor a local pipe";
  // Another user from the locked address is not locked either.
  session_.clientID = 78;
  EXPECT_EQ(0, AllowFrom("192.0.2.7"));
  session_.clientID = 77;
  // Two failures from each of two addresses: neither locks.
  gClock += 61;
  for (const char* address : {"203.0.113.1", "203.0.113.2", "203.0.113.1", "203.0.113.2"}) {
    gAddress = address;
    EXPECT_EQ(1035, Fail());
  }
  EXPECT_EQ(0, AllowFrom("203.0.113.1"));
  EXPECT_EQ(0, AllowFrom("203.0.113.2"));
  gAddress = "203.0.113.2";
  EXPECT_EQ(1035, Fail());
  EXPECT_EQ(1053, AllowFrom("203.0.113.2"));
  EXPECT_EQ(0, AllowFrom("203.0.113.1"));
}

// The table is bounded: a flood of failures from more addresses than it holds never grows it,
// and a pair that is locked gives way after the unlocked ones.
TEST_F(LoginLock, AFloodFromManyAddressesKeepsTheLocksItCan) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1035, Fail());
  ASSERT_EQ(1053, AllowFrom("192.0.2.7"));
  porttest::Lines quiet;
  for (size_t i = 0; i < 3 * kLoginLockPairs; ++i) {
    gAddress = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    EXPECT_EQ(1035, AttemptLogin(&session_, 0));
  }
  EXPECT_EQ(1053, AllowFrom("192.0.2.7")) << "the locked pair stayed";
}

// A run of form-data records as a client writes them: field id, value length, then the value
// (16-bit type and data).
std::string Record(uint16_t field, const std::string& data, uint16_t type = 122) {
  tURecHeader header;
  std::string value;
  value.push_back(char(type >> 8));
  value.push_back(char(type));
  value += data;
  const uint32_t length = MakeURecHeader(field, 0, uint32_t(value.size()), &header);
  return std::string(reinterpret_cast<const char*>(header.bytes), length) + value;
}

TEST(Login, ChallengeFormRecords) {
  const std::string run = Record(1001, "<outer@x>") + Record(1006, std::string(32, 'a')) +
                          Record(1002, "response") + Record(1010, std::string("\0\0\0\x02", 4), 14) +
                          Record(1009, "ffee");
  tLoginMaterial outer;
  ParseLoginMaterial(reinterpret_cast<const uint8_t*>(run.data()), int32_t(run.size()),
                     kLoginCRAM, &outer);
  EXPECT_EQ("<outer@x>", outer.outerChallenge);
  EXPECT_EQ("", outer.serverChallenge);
  EXPECT_EQ("response", outer.response);
  EXPECT_TRUE(outer.hasOptions);
  EXPECT_EQ(2u, outer.options);
  EXPECT_EQ("ffee", outer.encrypted);
  tLoginMaterial own;
  ParseLoginMaterial(reinterpret_cast<const uint8_t*>(run.data()), int32_t(run.size()),
                     kLoginMD5Keyed, &own);
  EXPECT_EQ("", own.outerChallenge);
  EXPECT_EQ(std::string(32, 'a'), own.serverChallenge);
  // A run cut inside a record yields what came before it.
  tLoginMaterial cut;
  ParseLoginMaterial(reinterpret_cast<const uint8_t*>(run.data()), 20, kLoginCRAM, &cut);
  EXPECT_EQ("", cut.response);
}

// ---- AuthenticateLogin and doLogin on a session ----

std::string gFormRecords;
bool gFormOpen = false;
int gClosed = 0;
bool FakeForm(std::string* records) {
  if (!gFormOpen) return false;
  *records = gFormRecords;
  return true;
}
void FakeClose(int32_t id) {
  if (id == -6) ++gClosed;
}
bool gLocal = false;
bool gCast = false;
bool FakeLocal(const tSessionRec*) { return gLocal; }
bool FakeCast(const tSessionRec*) { return gCast; }

class LoginSession : public pipesession::PipeSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenPipeSession());
    session_.lineKind = 0;  // a serial line: a failed login keeps it
    session_.state = kSessConnHold;
    session_.userProfile = &shared_;
    const std::string stored = Pascal("Secret1");
    std::memcpy(shared_.profile.bytes + kUPLoginPassword, stored.data(), stored.size());
    savedProfile_ = SysProfile;
    SysProfile.loginFlags = 0;
    savedLocal_ = gLinkIsLocalProc;
    savedCast_ = gLinkHasCASTProc;
    savedForm_ = gLoginFormRecordsProc;
    savedClose_ = gCloseLoginFormProc;
    gLinkIsLocalProc = FakeLocal;
    gLinkHasCASTProc = FakeCast;
    gLoginFormRecordsProc = FakeForm;
    gCloseLoginFormProc = FakeClose;
    gLocal = gCast = gFormOpen = false;
    gClosed = 0;
    gAllowPlainTextLogin = 0;
  }
  void TearDown() override {
    gLinkIsLocalProc = savedLocal_;
    gLinkHasCASTProc = savedCast_;
    gLoginFormRecordsProc = savedForm_;
    gCloseLoginFormProc = savedClose_;
    SysProfile = savedProfile_;
    session_.userProfile = nullptr;
    ClosePipeSession();
  }
  // Sends a login request through doLogin; the reply's result.
  int Login(uint16_t version, uint16_t flags, int16_t method, const char* password = "Secret1") {
    tReqData request;
    std::memset(request.bytes, 0, sizeof request.bytes);
    const std::string user = Pascal("joe");
    const std::string pw = Pascal(password);
    std::memcpy(request.bytes + LoginRequest::kUserName, user.data(), user.size());
    std::memcpy(request.bytes + LoginRequest::kPassword, pw.data(), pw.size());
    request.SetU16(LoginRequest::kVersion, version);
    request.SetU16(LoginRequest::kBuild, 7500);
    request.SetU16(LoginRequest::kFlags, flags);
    request.SetU16(LoginRequest::kMethod, uint16_t(method));
    {
      porttest::Lines quiet;
      (void)doLogin(request.bytes, 4);
    }
    uint8_t got[kQVPRecordSize] = {};
    int code = 0, reply = 0;
    for (int i = 0; i < 6 && code == 0; ++i) {
      (void)QVPIdle(server_);
      (void)QVPIdle(client_);
      EXPECT_EQ(QVPReceive(client_, &code, got, &reply), 0);
    }
    EXPECT_EQ(4, code);
    return got[0] | (got[1] << 8);
  }

  tUPShared shared_;
  tSysProfile savedProfile_{};
  bool (*savedLocal_)(const tSessionRec*) = nullptr;
  bool (*savedCast_)(const tSessionRec*) = nullptr;
  bool (*savedForm_)(std::string*) = nullptr;
  void (*savedClose_)(int32_t) = nullptr;
};

TEST_F(LoginSession, ProtocolVersionsOutsideTenToThirteenAreRefused) {
  EXPECT_EQ(1001, Login(9, 0, 0));
  EXPECT_EQ(1001, Login(14, 0, 0));
  EXPECT_EQ(kSessConnHold, session_.state);
}

TEST_F(LoginSession, AutoLoginNeedsTheOptionAndThisMachine) {
  // The option is off: refused without a lookup.
  gLocal = true;
  EXPECT_EQ(1030, Login(13, kLoginFlagAutoLogin, 0, ""));
  // The option is on, but the link comes from elsewhere: refused all the same.
  SysProfile.loginFlags = 0x80;
  gLocal = false;
  gCast = true;
  EXPECT_EQ(1030, Login(13, kLoginFlagAutoLogin, 0, ""));
  EXPECT_EQ(0, session_.loginRestricted);
}

TEST_F(LoginSession, PlainTextPasswordOnlyOnCastLocalOrBySetting) {
  // A remote-looking link without CAST: refused before any lookup.
  EXPECT_EQ(1109, Login(13, kLoginFlagWindows, kLoginPlain));
  // Any of the three lets the login go on to the directory (which this test has none of).
  gCast = true;
  EXPECT_NE(1109, Login(13, kLoginFlagWindows, kLoginPlain));
  gCast = false;
  gLocal = true;
  EXPECT_NE(1109, Login(13, kLoginFlagWindows, kLoginPlain));
  gLocal = false;
  gAllowPlainTextLogin = 1;
  EXPECT_NE(1109, Login(13, kLoginFlagWindows, kLoginPlain));
  gAllowPlainTextLogin = 0;
  // A challenge method sends no password: it is not held to the rule.
  EXPECT_NE(1109, Login(13, kLoginFlagWindows, kLoginCRAM));
}

TEST_F(LoginSession, AuthenticateByMethod) {
  session_.clientKind = 3;
  const uint8_t* password = reinterpret_cast<const uint8_t*>("\x07secret1");
  const uint8_t* name = reinterpret_cast<const uint8_t*>("\x03joe");
  uint32_t options = 99;
  EXPECT_EQ(1, AuthenticateLogin(kLoginPlain, password, name, &options));
  EXPECT_EQ(99u, options);
  EXPECT_EQ(0, gClosed) << "method 0 does not use the form";
  // CRAM-MD5 without the form: refused, and the form is closed.
  EXPECT_EQ(0, AuthenticateLogin(kLoginCRAM, password, name, &options));
  EXPECT_EQ(1, gClosed);
  gFormOpen = true;
  char digest[33];
  CRAM_MD5_Compute("Secret1", "<7@host>", digest);
  gFormRecords = Record(1001, "<7@host>") + Record(1002, digest) +
                 Record(1010, std::string("\0\x02", 2), 7);
  EXPECT_EQ(1, AuthenticateLogin(kLoginCRAM, password, name, &options));
  EXPECT_EQ(2u, options);
  // The SMB methods serve only CIFS sessions; the form is closed after the refusal.
  gClosed = 0;
  EXPECT_EQ(0, AuthenticateLogin(kLoginSMBNT, password, name, &options));
  EXPECT_EQ(1, gClosed);
}

}  // namespace
