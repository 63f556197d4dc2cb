// Logins over loopback TCP against the real program on the demo post office: a scripted client
// made of the port calls connects, runs the connect exchange and logs in; a wrong password is
// answered 1003, the fourth attempt within the lock 1053, from that address only; the login
// reply's fields; a regular user's reply carries no administrator bit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <thread>

#include "loginclient.h"
#include "pofixture.h"
#include "relay.h"
#include "protocol/qvprecord.h"
#include "server/login/loginverify.h"
#include "transport/link/rsakey.h"
#include "serverprocess.h"
#include "server/login/login.h"
#include "server/login/loginprivs.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreq.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"

namespace {

using loginclient::Client;
using loginclient::SetP;

class LoginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.Ini("[QVSetup]\nDEBUG=1\n");
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  void TearDown() override { porttest::Lines quiet; }
  // The server's log (reports of refused logins go there).
  std::string Log() const {
    std::ifstream in(office_.File("QVSZEL.LOG"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A new connection that is up; a session whose failed login still resets its line is not
  // free yet, so the connection is tried again for a while. Null when no session took it.
  std::unique_ptr<Client> Connect(bool keyExchange = false) {
    for (int tries = 0; tries < 40; ++tries) {
      auto client = std::make_unique<Client>(port_, keyExchange);
      if (client->Up()) return client;
      client.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return nullptr;
  }
  // A login on a new connection: -1 when no session took it.
  int LoginAs(const std::string& user, const std::string& password, tReplyData* reply,
              uint16_t flags = kLoginFlagWindows | kLoginFlagTwoWay) {
    const std::unique_ptr<Client> client = Connect();
    return client == nullptr ? -1 : client->Login(user, password, reply, flags);
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
};

TEST_F(LoginRun, PlainLoginOverLoopbackAndTheReply) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  Client client(port_);
  ASSERT_TRUE(client.Up()) << server.text();
  tReplyData reply;
  ASSERT_EQ(0, client.Login(kDemoUserDefault, kDemoPasswordDefault, &reply))
      << server.text() << Log();
  EXPECT_EQ(gProtocolVersion, reply.U16(22));
  EXPECT_EQ(13, reply.U16(20));
  EXPECT_EQ(0, reply.U16(4)) << "the demo user is not the administrator account";
  EXPECT_EQ(0u, reply.U32(28) & (1u << 7)) << "no administrator bit for a regular user";
  EXPECT_EQ(3, reply.bytes[25] >> 3) << "the client kind echoed";
  EXPECT_NE(0u, reply.U32(34)) << "the login time";
}

TEST_F(LoginRun, WrongPasswordsLockTheAccount) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    tReplyData reply;
    if (attempt < 4) {
      EXPECT_EQ(1003, LoginAs(kDemoUserDefault, "wrong", &reply)) << server.text();
    } else {
      // Even the right password is refused while the lock runs.
      EXPECT_EQ(1053, LoginAs(kDemoUserDefault, kDemoPasswordDefault, &reply)) << server.text();
    }
  }
}

// The lock counts failures per user and address: a stranger who fails three times from his
// address locks the user out from there only; the owner logs in from another address at once.
TEST_F(LoginRun, WrongPasswordsLockTheUserOutFromTheirAddressOnly) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  relay::Relay stranger(port_, "127.0.0.2");
  ASSERT_NE(0, stranger.port());
  const uint16_t direct = port_;
  port_ = stranger.port();
  tReplyData reply;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(1003, LoginAs(kDemoUserDefault, "wrong", &reply)) << server.text();
  }
  EXPECT_EQ(1053, LoginAs(kDemoUserDefault, kDemoPasswordDefault, &reply)) << server.text();
  port_ = direct;
  EXPECT_EQ(0, LoginAs(kDemoUserDefault, kDemoPasswordDefault, &reply))
      << "another address is not locked\n" << server.text() << Log();
}

// The replicating-gateway flag and client kind 24 grant nothing to an account that is not a
// gateway: the login goes on as the kind the other flags give. An unknown user gets 1003 and no
// session (registration is not offered).
TEST_F(LoginRun, GatewayClaimsOfARegularAccountAndUnknownUsers) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  tReplyData reply;
  ASSERT_EQ(0, LoginAs(kDemoUserDefault, kDemoPasswordDefault, &reply,
                       kLoginFlagReplicating | kLoginFlagWindows | 24))
      << server.text();
  EXPECT_EQ(3, reply.bytes[25] >> 3) << "kind 24 became the Windows kind";
  EXPECT_EQ(1003, LoginAs("nobody", "whatever", &reply)) << server.text();
}

// A user name is outside text: its control bytes reach neither the log nor the console as
// they are. A name that tries to end the report's line, forge the next one and clear the
// screen shows in the log as one line with escapes.
TEST_F(LoginRun, ControlBytesOfAUserNameAreEscapedInTheLogAndTheConsole) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string name = "a\r\nFORGED\x1b[2Jz";
  ASSERT_LE(name.size(), 15u);
  tReplyData reply;
  EXPECT_EQ(1003, LoginAs(name, "wrong", &reply)) << server.text();
  const std::string shown = "a\\x0d\\x0aFORGED\\x1b[2Jz";
  ASSERT_TRUE(server.WaitFor(shown)) << server.text();
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("Login by user " + shown)) << log;
  for (const std::string* text : {&log, &server.text()}) {
    EXPECT_EQ(std::string::npos, text->find('\x1b')) << *text;
    EXPECT_EQ(std::string::npos, text->find("\nFORGED")) << *text;
  }
}

// The key exchange (CAST), then method 3: the response is CRAM-MD5 keyed with the MD5 of the user
// name and the upper-cased password, over the server's challenge, written into form -6; the
// password typed in another letter case works too. Then method 7: the password sealed with the
// server's key is refused while no directory service authenticates (it is never taken as a
// local password).
TEST_F(LoginRun, KeyExchangeThenChallengeResponseAndEncryptedPassword) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  for (const std::string& typed : {std::string(kDemoPasswordDefault), std::string("DEMO-PASS")}) {
    SCOPED_TRACE(typed);
    const std::unique_ptr<Client> client = Connect(true);
    ASSERT_NE(nullptr, client) << server.text();
    std::string challenge;
    ASSERT_TRUE(client->KeyExchange(&challenge)) << server.text();
    ASSERT_EQ(32u, challenge.size());
    uint8_t user[32];
    uint8_t pw[32];
    SetP(user, kDemoUserDefault);
    SetP(pw, typed);
    uint8_t key[64];
    MD5User(user, pw, key);
    char response[33];
    CRAM_MD5_Compute(std::string(reinterpret_cast<char*>(key + 1), key[0]).c_str(),
                     challenge.c_str(), response);
    ASSERT_EQ(0, client->Update(-6, 1002, 122, response)) << server.text();
    tReplyData reply;
    EXPECT_EQ(0, client->LoginBy(kDemoUserDefault, kLoginMD5Keyed, &reply)) << server.text();
    EXPECT_EQ(0u, reply.U32(28) & (1u << 7));
  }
  const std::unique_ptr<Client> client = Connect(true);
  ASSERT_NE(nullptr, client) << server.text();
  std::string challenge;
  ASSERT_TRUE(client->KeyExchange(&challenge)) << server.text();
  uint8_t plain[128] = {};
  SetP(plain, kDemoPasswordDefault);
  for (size_t i = 0; i < challenge.size(); ++i) plain[i] ^= uint8_t(challenge[i]);
  uint8_t sealed[128];
  ASSERT_EQ(128, RSAPublicEncrypt(128, plain, sealed, client->serverKey()));
  std::string hex;
  char two[3];
  for (uint8_t b : sealed) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  ASSERT_EQ(0, client->Update(-6, 1009, 122, hex)) << server.text();
  tReplyData reply;
  EXPECT_EQ(1003, client->LoginBy(kDemoUserDefault, kLoginEncrypted, &reply)) << server.text();
}

// The post office with a second user, an administrator.
class LoginRunWithAdministrator : public LoginRun {
 protected:
  void SetUp() override {
    office_.secondUser = "boss";
    office_.secondPassword = "boss-pass";
    LoginRun::SetUp();
  }
};

// A call that has not logged in is nobody, whoever had the session before: after an
// administrator's calls on both network sessions, a new caller may neither move the challenge
// form to another form ID (which the administrator may do to a form) nor write the challenge.
TEST_F(LoginRunWithAdministrator, NoRightsLeftFromTheLastCallBeforeLogin) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  {
    // Both sessions at once: the second connects once the first has logged in (one address
    // holds one connection that has not logged in).
    tReplyData reply;
    const std::unique_ptr<Client> first = Connect();
    ASSERT_NE(nullptr, first) << server.text();
    ASSERT_EQ(0, first->Login("boss", "boss-pass", &reply)) << server.text() << Log();
    const std::unique_ptr<Client> second = Connect();
    ASSERT_NE(nullptr, second) << server.text();
    ASSERT_EQ(0, second->Login("boss", "boss-pass", &reply)) << server.text() << Log();
  }
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const std::unique_ptr<Client> client = Connect(true);
    ASSERT_NE(nullptr, client) << server.text();
    std::string challenge;
    ASSERT_TRUE(client->KeyExchange(&challenge)) << server.text();
    EXPECT_EQ(1030, client->Update(-6, 8008, 7, std::string("\0\5", 2))) << server.text();
    EXPECT_EQ(1030, client->Update(-6, 1006, 122, std::string(32, 'a'))) << server.text();
  }
}

}  // namespace
