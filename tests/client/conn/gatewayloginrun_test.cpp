// Logins that ask the real program for a gateway's return run over loopback TCP (the client
// library as the peer): only a gateway's own account keeps the remote-gateway claim, so an
// ordinary user's login that claims it (as an offline client may) and asks for the return run,
// with or without only binding, logs in and starts no run on its link: no gateway record is made
// for it and nothing is reported. The account of a configured gateway that logs in so gets its
// gateway's return run on its own link (a TwoWay run: no connection of its own is opened), whose
// client starts on that link and ends when the peer leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "client/conn/connobj.h"
#include "tests/client/conn/runfixture.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

// Login flags: an offline client (kind 8), a remote gateway, the return run; only binding.
constexpr uint16_t kOffline = 8;
constexpr uint16_t kRemoteGateway = 0x40;
constexpr uint16_t kTwoWay = 0x80;
constexpr uint16_t kBindOnly = 0x8000;

class GatewayLoginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    settings_ = office_.File("client.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                             << kDemoPasswordDefault << "\n";
    ASSERT_EQ(0, chmod(settings_.c_str(), 0600));
  }
  void TearDown() override { porttest::Lines quiet; }
  // Logs in with the flags and out again; true when the login succeeded.
  bool Session(Server& server, uint16_t flags) {
    runfixture::TrustingConn conn;
    EXPECT_EQ(0, conn.UseSettingsFile(settings_));
    EXPECT_EQ(0, conn.UseTCP("127.0.0.1", port_));
    conn.IQVConnObject(7500, 10000, flags);
    const bool in = runfixture::LogIn(&conn);
    server.Pump(300);
    if (in) conn.Disconnect(true);
    return in;
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
  std::string settings_;
};

TEST_F(GatewayLoginRun, AnOrdinaryAccountsClaimStartsNoReturnRun) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  for (const uint16_t flags :
       {uint16_t(kOffline | kTwoWay), uint16_t(kOffline | kRemoteGateway | kTwoWay | kBindOnly),
        uint16_t(kOffline | kRemoteGateway | kTwoWay)}) {
    EXPECT_TRUE(Session(server, flags)) << flags << server.text();
  }
  server.Pump(500);
  EXPECT_EQ(server.Count("Gateway"), 0u) << server.text();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
}

// The post office's second user is the account of the gateway "gwpeer" (its document in the
// administrator's "Gateways" folder), with a password of its own; it is the administrator too.
class ReturnRun : public GatewayLoginRun {
 protected:
  void SetUp() override {
    office_.secondUser = "gwpeer";
    office_.secondPassword = "gw-pass";
    office_.secondKind = 4;
    gatewayfixture::gAdmin = "gwpeer";
    gatewayfixture::gName = "gwpeer";
    gatewayfixture::gAccount = "gwpeer";
    SetDemoDesktopStep(gatewayfixture::AddGateway);
    GatewayLoginRun::SetUp();
    SetDemoDesktopStep(nullptr);
    settings_ = office_.File("gwpeer.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID gwpeer\nPASSWORD gw-pass\n";
    ASSERT_EQ(0, chmod(settings_.c_str(), 0600));
  }
};

TEST_F(ReturnRun, TheGatewaysAccountGetsItsReturnRunOnItsLink) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  // Only binding: the record is named, nothing runs.
  ASSERT_TRUE(Session(server, kOffline | kRemoteGateway | kTwoWay | kBindOnly)) << server.text();
  EXPECT_EQ(server.Count("could not be started"), 0u) << server.text();
  ASSERT_TRUE(Session(server, kOffline | kRemoteGateway | kTwoWay)) << server.text();
  server.Pump(500);
  // The run started its client on the peer's link (it opened no connection of its own) and
  // ended with the peer's leaving.
  EXPECT_EQ(server.Count("Could not open gateway connection"), 0u) << server.text();
  EXPECT_EQ(server.Count("could not be started"), 0u) << server.text();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  EXPECT_EQ(server.text().find(gatewayfixture::kPeerPassword), std::string::npos);
}

}  // namespace
