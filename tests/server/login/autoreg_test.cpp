// Auto-registration's decisions: what class a person may register as (the system profile's
// option bits and the way the session came in), the user ID tried first, the address lines,
// and request 50 refused on a link where its reply's password could be read.
#include "server/login/autoreg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "postoffice/server/sysprofile.h"
#include "server/login/login.h"
#include "server/session/dispatch.h"
#include "server/session/session.h"
#include "tests/server/requests/handlersession.h"

namespace {

std::string P(const std::string& text) { return std::string(1, char(text.size())) + text; }
const uint8_t* U(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }
std::string S(const uint8_t* text) {
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

struct OfferCase {
  uint16_t options;
  int16_t lineKind;
  int16_t portType;
  bool remoteListener;
  int expected;
  int16_t clientClass;
};

const OfferCase kOffers[] = {
    {0, kCfgNetwork, 8, false, kAutoRegNotAllowed, 0},
    {0x4000, kCfgNetwork, 8, false, 0, kAutoRegClassRegular},
    {0x8000, kCfgNetwork, 8, false, 0, kAutoRegClassRemote},   // only remote is on
    {0x8000, kCfgNetwork, 19, false, 0, kAutoRegClassRemote},  // UDP
    {0x8000, kCfgNetwork, 5, false, kAutoRegNotAllowed, 0},    // a network link of another kind
    {0xC000, kCfgNetwork, 8, false, 0, kAutoRegClassRegular},
    {0xC000, kCfgNetwork, 8, true, 0, kAutoRegClassRemote},    // the remote TCP listener
    {0xC000, 0, 16, false, 0, kAutoRegClassRemote},            // a serial line
    {0xC000, kCfgNetwork, 5, false, 0, kAutoRegClassRegular},
    {0x4000, 0, 16, false, 0, kAutoRegClassRegular},           // a serial line, regular only
};

class AutoRegTest : public handlersession::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    savedFlags_ = SysProfile.loginFlags;
    savedRemotePort_ = RemoteTCPPort;
    savedLocal_ = gLinkIsLocalProc;
    savedCAST_ = gLinkHasCASTProc;
    session_.state = kSessConnHold;
  }
  void TearDown() override {
    SysProfile.loginFlags = savedFlags_;
    RemoteTCPPort = savedRemotePort_;
    gLinkIsLocalProc = savedLocal_;
    gLinkHasCASTProc = savedCAST_;
    HandlerTest::TearDown();
  }
  uint16_t savedFlags_ = 0;
  int32_t savedRemotePort_ = -1;
  bool (*savedLocal_)(const tSessionRec*) = nullptr;
  bool (*savedCAST_)(const tSessionRec*) = nullptr;
};

TEST_F(AutoRegTest, OfferTable) {
  for (size_t i = 0; i < std::size(kOffers); ++i) {
    SCOPED_TRACE(i);
    const OfferCase& c = kOffers[i];
    SysProfile.loginFlags = c.options;
    session_.lineKind = c.lineKind;
    session_.portType = c.portType;
    session_.listenerPort = c.remoteListener ? 9611 : 9510;
    RemoteTCPPort = 9611;
    int16_t clientClass = 0;
    EXPECT_EQ(c.expected, OfferAutoReg(&session_, &clientClass));
    if (c.expected == 0) EXPECT_EQ(c.clientClass, clientClass);
  }
}

TEST(AutoRegBaseID, Table) {
  struct Case {
    const char* userID;
    const char* first;
    const char* last;
    const char* expected;
  } const cases[] = {
      {"given", "Nora", "Newman", "given"},
      {"", "nora", "Newman", "nNewman"},                // the letter's case is kept
      {"", "", "Newman", "Newman"},
      {"ABCDEFGHIJKLMNOP", "", "X", "ABCDEFGHIJKLMN"},  // 16 characters: 14 kept
      {"", "Nora", "Abcdefghijklmnopqrst", "NAbcdefghijklm"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    uint8_t out[16] = {};
    AutoRegBaseID(U(P(cases[i].userID)), U(P(cases[i].first)), U(P(cases[i].last)), out);
    EXPECT_EQ(cases[i].expected, S(out));
  }
}

TEST(AddAddrLine, LinesEndWithReturnsWithinTheRoom) {
  tUserProfile profile{};
  AddAddrLine(&profile, U(P("1 Main Street")));
  AddAddrLine(&profile, U(P("Springfield")));
  EXPECT_EQ("1 Main Street\rSpringfield\r", S(profile.bytes + kUPAddress));
  const std::string long_line(240, 'x');
  AddAddrLine(&profile, U(P(long_line)));  // does not fit: left out
  EXPECT_EQ("1 Main Street\rSpringfield\r", S(profile.bytes + kUPAddress));
  AddAddrLine(&profile, U(P(std::string(249 - 26 - 1, 'y'))));  // fills 249 exactly
  EXPECT_EQ(249, profile.bytes[kUPAddress]);
  EXPECT_EQ('\r', profile.bytes[kUPAddress + 249]);
}

// A link neither local nor enciphered with CAST (and plain text not allowed) is refused before
// anything is registered: the reply would carry the password in the clear.
TEST_F(AutoRegTest, RefusedOnALinkOthersMayRead) {
  gLinkIsLocalProc = [](const tSessionRec*) { return false; };
  gLinkHasCASTProc = [](const tSessionRec*) { return false; };
  const int savedPlain = gAllowPlainTextLogin;
  gAllowPlainTextLogin = 0;
  SysProfile.loginFlags = 0xC000;
  session_.lineKind = 0;
  uint8_t request[kQVPRecordSize] = {};
  std::memcpy(request + AutoRegRequest::kLastName, "\x03" "Doe", 4);
  std::memcpy(request + AutoRegRequest::kPassword, "\x08" "secret12", 9);
  EXPECT_EQ(0, doAutoReg(request, kReqAutoRegister));
  gAllowPlainTextLogin = savedPlain;
  ASSERT_EQ(1u, handlersession::gSent.size());
  EXPECT_EQ(kReqAutoRegister, handlersession::gSent[0].code);
  EXPECT_EQ(kAutoRegLinkNotSafe, handlersession::gSent[0].Word(0));
  // Nothing but the result: no user ID, no password.
  for (size_t i = 2; i < 31; ++i) EXPECT_EQ(0, handlersession::gSent[0].record[i]) << i;
}

// Registration after a failed login is offered to a client of build 2200 or later that is
// neither a command-line nor a remote-gateway session, on a link where its password may travel
// (local, CAST, or plain text allowed), when the profile allows registration.
TEST_F(AutoRegTest, OfferAfterAFailedLogin) {
  struct Case {
    uint16_t options;
    uint32_t build;
    int32_t commandLine;
    int32_t remoteGateway;
    bool local;
    bool cast;
    bool offered;
  } const cases[] = {
      {0x4000, 7500, 0, 0, true, false, true},
      {0x4000, 7500, 0, 0, false, true, true},
      {0x4000, 7500, 0, 0, false, false, false},  // the password would cross in the clear
      {0x4000, 2199, 0, 0, true, false, false},
      {0x4000, 2200, 0, 0, true, false, true},
      {0x4000, 7500, 1, 0, true, false, false},
      {0x4000, 7500, 0, 1, true, false, false},
      {0, 7500, 0, 0, true, false, false},        // registration is off
  };
  const int savedPlain = gAllowPlainTextLogin;
  gAllowPlainTextLogin = 0;
  session_.lineKind = kCfgNetwork;
  session_.portType = 8;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    SysProfile.loginFlags = c.options;
    session_.clientBuild = c.build;
    session_.cmdLineSession = c.commandLine;
    session_.remoteGateway = c.remoteGateway;
    gLinkIsLocalProc = c.local ? [](const tSessionRec*) { return true; }
                               : [](const tSessionRec*) { return false; };
    gLinkHasCASTProc = c.cast ? [](const tSessionRec*) { return true; }
                              : [](const tSessionRec*) { return false; };
    EXPECT_EQ(c.offered, RegistrationOffered(&session_));
  }
  gAllowPlainTextLogin = savedPlain;
  session_.cmdLineSession = 0;
  session_.remoteGateway = 0;
}

}  // namespace
