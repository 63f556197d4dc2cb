// The client connection against the real program on loopback TCP (the demo post office): the
// connect steps, the key exchange with the server key's fingerprint checked, the login by the
// challenge response, and a clean disconnect; a changed key refused by default; the encrypted
// password refused cleanly while the server has no directory service; a wrong password; a
// settings document with a password that others may read; a link that ends under a logged-in
// connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/format/zqmisc.h"
#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"

namespace {

// A connection whose key hook answers as told and remembers what it was asked.
class TestConn : public CQVConnObject {
 public:
  bool CanIgnoreChangedPubKey(const std::string& stored, const std::string& received) override {
    ++asked;
    storedSeen = stored;
    receivedSeen = received;
    if (accept == 0) return CQVConnObject::CanIgnoreChangedPubKey(stored, received);
    if (accept == 2) {
      EXPECT_EQ(0, StoreServerKeyFingerprint(received));
    }
    return true;
  }
  void HandleConnectError(int16_t error) override { errors.push_back(error); }
  int accept = 0;  // 0: the default hook; 1: go on; 2: go on and store the new fingerprint
  int asked = 0;
  std::string storedSeen, receivedSeen;
  std::vector<int16_t> errors;
};

class ConnRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.Ini("[QVSetup]\nDEBUG=1\n");
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    settings_ = office_.File("client.qvs");
  }
  void TearDown() override { porttest::Lines quiet; }

  void WriteSettings(const std::string& text, mode_t mode = 0600) {
    std::ofstream(settings_) << text;
    ASSERT_EQ(0, chmod(settings_.c_str(), mode));
  }
  std::string DemoSettings(const std::string& password = kDemoPasswordDefault) const {
    return "CONNVIA tcp\nUSERID " + std::string(kDemoUserDefault) + "\nPASSWORD " + password +
           "\n";
  }
  // Configures the connection from the settings file and the server's port.
  void Configure(CQVConnObject* conn) {
    ASSERT_EQ(0, conn->UseSettingsFile(settings_));
    ASSERT_EQ(0, conn->UseTCP("127.0.0.1", port_));
    conn->IQVConnObject(7500, 10000, 0x80);
  }
  // Connects (retrying while the server's sessions are not free yet) and drives the connection
  // until it is logged in or has ended: the final state.
  int16_t ConnectAndSettle(TestConn* conn, int16_t method = -1) {
    for (int tries = 0; tries < 40; ++tries) {
      conn->errors.clear();
      const int16_t started = method < 0 ? conn->Connect() : conn->Connect(method, "", "", "");
      EXPECT_EQ(0, started);
      const int16_t state = conn->RunUntilSettled(20 * 60);
      if (state == kConnLoggedIn) return state;
      // A refusal after the link came up is the answer; a link that never came up is retried.
      if (conn->GetLastError() != 4009 && conn->GetLastError() != kConnErrLinkFailed &&
          (conn->GetLastError() != 0 || conn->asked != 0))
        return state;
      if (conn->GetLCB() != 0) conn->Disconnect(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return conn->GetSessionState();
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::string settings_;
};

TEST_F(ConnRun, FirstKeyStoredThenMatchingKeyAcceptedAndChallengeLogin) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  WriteSettings(DemoSettings());
  std::string fingerprint;
  {
    TestConn conn;
    conn.accept = 2;
    Configure(&conn);
    ASSERT_EQ(kConnLoggedIn, ConnectAndSettle(&conn)) << conn.GetLastError() << server.text();
    EXPECT_EQ(1, conn.asked) << "no fingerprint stored: the hook is asked";
    EXPECT_EQ("", conn.storedSeen);
    ASSERT_EQ(32u, conn.receivedSeen.size());
    fingerprint = conn.receivedSeen;
    EXPECT_EQ(kQVPCipherCAST, conn.GetQVPEncryptType());
    EXPECT_EQ(kConnLoginChallenge, conn.GetLoginMethod());
    EXPECT_EQ(0, conn.GetLoginReply().S16(0));
    conn.Disconnect(false);
    EXPECT_EQ(kConnNone, conn.GetSessionState());
    EXPECT_EQ(0, conn.GetLCB());
  }
  struct stat st {};
  ASSERT_EQ(0, stat(settings_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777) << "the settings document holds a password";
  std::ifstream in(settings_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("SRVPUBKEYFP " + fingerprint)) << text;
  EXPECT_NE(std::string::npos, text.find("PASSWORD " + std::string(kDemoPasswordDefault)));

  // The stored fingerprint matches: the default hook is never asked and the login succeeds.
  TestConn again;
  Configure(&again);
  ASSERT_EQ(kConnLoggedIn, ConnectAndSettle(&again)) << again.GetLastError() << server.text();
  EXPECT_EQ(0, again.asked);
  again.Disconnect(false);
  EXPECT_EQ(kConnNone, again.GetSessionState());
}

TEST_F(ConnRun, ChangedKeyRefusedByDefault) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  WriteSettings(DemoSettings() + "SRVPUBKEYFP 00112233445566778899aabbccddeeff\n");
  TestConn conn;
  Configure(&conn);
  EXPECT_NE(kConnLoggedIn, ConnectAndSettle(&conn)) << server.text();
  EXPECT_EQ(1, conn.asked);
  EXPECT_EQ("00112233445566778899aabbccddeeff", conn.storedSeen);
  EXPECT_NE(conn.storedSeen, conn.receivedSeen);
  EXPECT_EQ(kConnNone, conn.GetSessionState());
  EXPECT_EQ(0, conn.GetLCB()) << "the link is closed";
}

TEST_F(ConnRun, WrongPasswordAndEncryptedPasswordRefusedCleanly) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  WriteSettings(DemoSettings("wrong-pass"));
  {
    TestConn conn;
    conn.accept = 1;
    Configure(&conn);
    EXPECT_NE(kConnLoggedIn, ConnectAndSettle(&conn));
    EXPECT_EQ(1003, conn.GetLastError()) << server.text();
    EXPECT_EQ(kConnNone, conn.GetSessionState());
    EXPECT_EQ(0, conn.GetLCB());
  }
  // Method 7 asked for: the login goes without a challenge response and the server, which has
  // no directory service to check an encrypted password, refuses it.
  WriteSettings(DemoSettings());
  TestConn conn;
  conn.accept = 1;
  Configure(&conn);
  EXPECT_NE(kConnLoggedIn, ConnectAndSettle(&conn, kConnLoginEncrypted));
  EXPECT_NE(0, conn.GetLastError());
  EXPECT_EQ(kConnNone, conn.GetSessionState());
  EXPECT_EQ(0, conn.GetLCB());
  EXPECT_EQ(kConnLoginEncrypted, conn.GetLoginMethod());
}

// A request whose failure is noted.
class FailNoter : public CQVSendReply {
 public:
  using CQVSendReply::CQVSendReply;
  void RequestFail(int16_t code, tReplyData* reply) override {
    failedCode = code;
    failedResult = reply->S16(0);
  }
  int16_t failedCode = 0;
  int16_t failedResult = 0;
};

TEST_F(ConnRun, ALinkThatEndsFailsTheConnectionAndItsQueuedRequest) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  WriteSettings(DemoSettings());
  TestConn conn;
  conn.accept = 1;
  Configure(&conn);
  ASSERT_EQ(kConnLoggedIn, ConnectAndSettle(&conn)) << conn.GetLastError() << server.text();
  // The server stops before it can answer the open, and then ends: the link ends under the
  // queued request.
  server.Signal(SIGSTOP);
  auto* sender = new FailNoter(&conn);
  sender->AddRef();
  tReqData open = {};
  open.SetS16(0, 0);
  open.SetS16(2, -1);
  ASSERT_EQ(0, sender->SendRequest(7, open, 62));
  EXPECT_EQ(1, sender->Pending());
  server.Signal(SIGKILL);
  (void)server.Wait();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (conn.GetSessionState() != kConnFailed && std::chrono::steady_clock::now() < giveUp) {
    (void)conn.ConnIdle(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kConnFailed, conn.GetSessionState());
  EXPECT_EQ(7, sender->failedCode);
  EXPECT_NE(0, sender->failedResult);
  EXPECT_EQ(0, sender->Pending());
  EXPECT_EQ(1, sender->RefCount()) << "the queue gave up its reference";
  ASSERT_EQ(std::vector<int16_t>(1, sender->failedResult), conn.errors);
  EXPECT_EQ(sender->failedResult, conn.GetLastError());
  EXPECT_EQ(kConnErrLinkFailed, conn.ConnIdle(3));
  sender->ReleaseRef();
  conn.Disconnect(true);
  EXPECT_EQ(0, conn.GetLCB());
}

TEST_F(ConnRun, SettingsWithAPasswordOthersMayReadAreRefused) {
  WriteSettings(DemoSettings(), 0644);
  TestConn conn;
  porttest::Lines quiet;
  EXPECT_EQ(kConnErrNotConfigured, conn.UseSettingsFile(settings_));
  WriteSettings("CONNVIA tcp\nUSERID demo\n", 0644);
  EXPECT_EQ(0, conn.UseSettingsFile(settings_)) << "no password: nothing to hide";
  EXPECT_EQ(-1, conn.UseSettingsFile(office_.File("missing.qvs")));
  WriteSettings("CONNVIA nowhere\n");
  EXPECT_EQ(kConnErrNoDocument, conn.UseSettingsFile(settings_));
  WriteSettings("CONNVIA ../../etc/passwd\n");
  EXPECT_EQ(kConnErrNoDocument, conn.UseSettingsFile(settings_));
  std::filesystem::create_directories(office_.File("qvp"));
  std::ofstream(office_.File("qvp/dial")) << "SCRIPT -2\nCONNTYPE 8\n";
  WriteSettings("CONNVIA dial\n");
  EXPECT_EQ(kConnErrScript, conn.UseSettingsFile(settings_));
  std::ofstream(office_.File("qvp/zero")) << "CONNTYPE 0\n";
  WriteSettings("CONNVIA zero\n");
  EXPECT_EQ(kConnErrNotConfigured, conn.UseSettingsFile(settings_));
  std::ofstream(office_.File("qvp/mine")) << "CONNTYPE 8\nSERVER 127.0.0.1\n";
  WriteSettings("CONNVIA mine\n");
  EXPECT_EQ(0, conn.UseSettingsFile(settings_));
  EXPECT_EQ(8, conn.PortType());
  EXPECT_EQ(kConnErrNotConfigured, conn.Connect()) << "no client build number";
}

}  // namespace
