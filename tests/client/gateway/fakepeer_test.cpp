// The home-server gateway of a real server (B) against a scripted peer on loopback TCP: B's
// settings document names a connection document whose port is the test's own (a link-layer peer
// that answers as a server of a version the test picks, or a modem reached over TCP). Each fault
// of the peer ends as the run's rules say, and B's store holds afterwards what it held before
// plus what a good item brought: a peer whose version would ask for the Classic login still gets
// the challenge login (no password ever leaves B); a lying length ends that item (not confirmed)
// and the next is taken in; a sender naming B's administrator stays the peer's name; a peer with
// B's site ID is refused at its login (1063); line failures end the run before a login with
// their codes (4006 - 4009); a peer that never answers ends the run with 3002, one that stops
// in the middle of an item with 3003.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "postoffice/server/sysprofile.h"
#include "tests/client/gateway/gwtcppeer.h"
#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

constexpr char kFakeAdmin[] = "boss";
constexpr char kFakeAdminPassword[] = "boss-pass";
constexpr uint32_t kReplicaSite = 4242;
constexpr uint32_t kPeerSite = 7001;

// B: its own site ID, logins and run starts reported, the gateway in the administrator's desktop.
int32_t ReplicaWithGateway(tOCB* desktop, int16_t volume) {
  SysProfile.siteID = kReplicaSite;
  CtoPstrcpy(SysProfile.siteName, "Replica");
  SysProfile.diagFlags = uint16_t(SysProfile.diagFlags | 0x0080);
  return gatewayfixture::AddGateway(desktop, volume);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

class GatewayFakePeer : public testing::Test {
 protected:
  void SetUp() override {
    office_.messages = 1;
    office_.secondUser = kFakeAdmin;
    office_.secondPassword = kFakeAdminPassword;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    gatewayfixture::gKind = 6;
    gatewayfixture::gSettings = "peer.qvs";
    gatewayfixture::gPull = true;
    SetDemoDesktopStep(ReplicaWithGateway);
    const int32_t made = office_.Make();
    SetDemoDesktopStep(nullptr);
    ASSERT_EQ(made, 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    WriteFile(office_.home + "/Settings/peer.qvs", "CONNVIA = peer.qvp\nUSERID = peeruser\n");
  }

  // The connection document: the link-layer peer's port, or a modem on the port that dials.
  void LinkTo(uint16_t port) const {
    WriteFile(office_.home + "/QVP/peer.qvp", "CONNTYPE = 8\nQVPNEWENC = 0\nSERVER = 127.0.0.1\n"
                                              "TCPREMPORT = " + std::to_string(port) + "\n");
  }
  void DialThrough(uint16_t port) const {
    WriteFile(office_.home + "/QVP/peer.qvp",
              "CONNTYPE 9 QVPNEWENC 0 SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port) +
                  " PHONE 5551234 SCRIPT line.mdm\n");
    WriteFile(office_.home + "/Modems/line.mdm",
              "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMDIAL ATD%s\\r MDMTONE T MDMHUP ATH\\r MDMATT +++\n");
  }

  // What B's store shows of the demo user's mailbox: the listing and each message's text (the
  // client's own lines left out).
  std::string Store() const {
    const auto shown = [this](const std::string& command) {
      const std::string out =
          clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, command).output;
      std::string kept;
      size_t at = 0;
      while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.rfind("qvclient: ", 0) != 0 && line.rfind("Logged in", 0) != 0 &&
            line != "Disconnected")
          kept += line + "\n";
        at = end + 1;
      }
      return kept;
    };
    std::string store = shown("list");
    const int count = std::atoi(store.c_str());
    for (int i = 0; i < count; ++i) store += shown("show " + std::to_string(i));
    return store;
  }

  // B started, its gateway read; the store as it is then.
  void Start(std::unique_ptr<Server>* b) {
    *b = std::make_unique<Server>(office_.home);
    ASSERT_TRUE((*b)->WaitFor("Connect using: peer.qvs")) << (*b)->text();
    before_ = Store();
    ASSERT_NE(before_.find("1 message(s)"), std::string::npos) << before_;
  }
  // B's administrator forces a run; answers (from then on) whether B found no free session for
  // it (one a client has just left may still be resetting): the run is then forced again.
  std::function<bool()> Force(Server& b) const {
    const size_t busy = b.Count("No available sessions");
    const clientrun::ClientRun forced =
        clientrun::Retried(office_, port_, kFakeAdmin, kFakeAdminPassword, "control gateway Peer");
    EXPECT_EQ(forced.status, 0) << forced.output << b.text();
    return [&b, busy] {
      b.Pump(0);
      return b.Count("No available sessions") > busy;
    };
  }
  // The run's end, the code it ended with reported (0: none), B stopped cleanly.
  static void Ended(Server& b, int code) {
    ASSERT_TRUE(b.WaitFor("Gateway Peer completed.", 60)) << b.text();
    const size_t start = b.text().find("Gateway Peer start");
    if (code == 0) {
      EXPECT_EQ(b.text().find(" Error ", start), std::string::npos) << b.text().substr(start);
    } else {
      ASSERT_TRUE(b.WaitFor("Gateway Error " + std::to_string(code), 10)) << b.text();
    }
    EXPECT_EQ(b.text().find(gatewayfixture::kPeerPassword), std::string::npos);
  }
  static void Stop(Server& b) {
    b.Signal(SIGTERM);
    EXPECT_EQ(b.Wait(20), 0) << b.text();
  }

  // B started on a link to the peer, the store noted, a run forced and its connection taken by
  // the peer answering as a server of the version.
  void Connected(int version = 8100) {
    ASSERT_NE(peer_.port(), 0);
    LinkTo(peer_.port());
    ASSERT_NO_FATAL_FAILURE(Start(&b_));
    for (int tries = 0; tries < 10; ++tries) {
      const std::function<bool()> busy = Force(*b_);
      if (peer_.Accept(version, busy)) return;
      ASSERT_TRUE(busy()) << "no connection came\n" << b_->text();
    }
    FAIL() << "no free session for the run\n" << b_->text();
  }
  // The same, logged in (the peer of version 8100 at the site).
  void LoggedIn(uint32_t site = kPeerSite) {
    ASSERT_NO_FATAL_FAILURE(Connected());
    gwtcppeer::Packet login;
    ASSERT_NO_FATAL_FAILURE(peer_.LogIn(8100, site, &login));
  }
  // The same, up to the mailbox's first open-next: the desktop and the mailbox opened.
  void UpToTheMailbox() {
    ASSERT_NO_FATAL_FAILURE(LoggedIn());
    ASSERT_NO_FATAL_FAILURE(peer_.OpenDesktop());
    ASSERT_NO_FATAL_FAILURE(peer_.TypedOpen(1, gwpeer::kMailbox));
    ASSERT_NO_FATAL_FAILURE(peer_.ExpectOpenNext(gwpeer::kMailbox, 0));
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
  std::string before_;
  gwtcppeer::TcpPeer peer_;
  std::unique_ptr<Server> b_;
};

// The peer says it is of version 7099, below the challenge login's: the run still waits for its
// challenge and logs in by method 3 with the password field empty; nothing the peer receives holds
// the password. The run then pulls nothing and ends without an error.
TEST_F(GatewayFakePeer, AVersionThatWouldAskForClassicStillGetsTheChallengeLogin) {
  ASSERT_NO_FATAL_FAILURE(Connected(7099));
  // Nothing goes out before the challenge.
  EXPECT_EQ(peer_.NextWithin(1).code, 0);
  gwtcppeer::Packet login;
  ASSERT_NO_FATAL_FAILURE(peer_.LogIn(7099, kPeerSite, &login));
  EXPECT_EQ(gwpeer::PText(login.record.data()), "peeruser");
  EXPECT_EQ(login.record[16], 0);                 // no password
  EXPECT_EQ(login.W(38), 3);                      // the challenge method
  EXPECT_EQ(login.W(34) & 0xC0, 0xC0);            // a gateway's login asking for the return run
  ASSERT_NO_FATAL_FAILURE(peer_.OpenDesktop());
  ASSERT_NO_FATAL_FAILURE(peer_.TypedOpen(1, gwpeer::kMailbox));
  ASSERT_NO_FATAL_FAILURE(peer_.EndAfterMailbox(0));
  const std::string password = gatewayfixture::kPeerPassword;
  for (const gwtcppeer::Packet& p : peer_.received())
    EXPECT_EQ(std::search(p.record.begin(), p.record.end(), password.begin(), password.end()),
              p.record.end())
        << "request " << p.code;
  ASSERT_NO_FATAL_FAILURE(Ended(*b_, 0));
  EXPECT_EQ(Store(), before_);
  Stop(*b_);
}

// An item whose body part claims more bytes than its record holds ends as malformed: it is closed
// and neither deleted nor taken in; the next item is taken in (deleted on the peer once the
// mailbox ends, after its flush) and the run ends without an error.
TEST_F(GatewayFakePeer, ALyingLengthEndsThatItemAndTheNextIsTakenIn) {
  ASSERT_NO_FATAL_FAILURE(UpToTheMailbox());
  peer_.Send(63, gwpeer::OpenReply(0, 0, 4, 40));
  peer_.Send(8, gwpeer::Subject(40, "Lies"));
  peer_.Send(8, gwpeer::Envelope(40, 1000, "Ann Peer", false));
  peer_.Send(8, gwpeer::Names(40, 4, {kDemoUserDefault}));
  peer_.Send(8, gwpeer::Block(40, 6, "short", true, 2000));
  ASSERT_NO_FATAL_FAILURE(peer_.Expect(12, 40)) << b_->text();
  ASSERT_NO_FATAL_FAILURE(peer_.ExpectOpenNext(gwpeer::kMailbox, 1));
  ASSERT_NO_FATAL_FAILURE(peer_.SimpleItem(1, 41, {"the true text", "Ann Peer", kDemoUserDefault, false}));
  ASSERT_NO_FATAL_FAILURE(peer_.Expect(12, 41));
  ASSERT_NO_FATAL_FAILURE(peer_.EndAfterMailbox(2, {1}));
  ASSERT_NO_FATAL_FAILURE(Ended(*b_, 0));
  const std::string after = Store();
  EXPECT_NE(after.find("2 message(s)"), std::string::npos) << after;
  EXPECT_EQ(after.find("Lies"), std::string::npos) << after;
  EXPECT_NE(after.find("Subject: Greetings\n\nthe true text\n"), std::string::npos) << after;
  EXPECT_NE(after.find(before_.substr(before_.find("Subject: "))), std::string::npos) << after;
  Stop(*b_);
}

// An item whose sender names B's administrator is taken in with the peer's name for its sender,
// never the administrator's own entry.
TEST_F(GatewayFakePeer, ASenderNamingTheAdministratorStaysThePeers) {
  ASSERT_NO_FATAL_FAILURE(UpToTheMailbox());
  ASSERT_NO_FATAL_FAILURE(peer_.SimpleItem(0, 40, {"from the top", kFakeAdmin, kDemoUserDefault, false}));
  ASSERT_NO_FATAL_FAILURE(peer_.Expect(12, 40));
  ASSERT_NO_FATAL_FAILURE(peer_.EndAfterMailbox(1, {0}));
  ASSERT_NO_FATAL_FAILURE(Ended(*b_, 0));
  // Listed under the peer's name; the history names the peer, never the administrator.
  const std::string after = Store();
  EXPECT_NE(after.find("    1* Peer - Greetings\n"), std::string::npos) << after;
  EXPECT_NE(after.find("Subject: Greetings\n\nfrom the top\n"), std::string::npos) << after;
  EXPECT_EQ(after.find(kFakeAdmin), std::string::npos) << after;
  const clientrun::ClientRun history = clientrun::Retried(
      office_, port_, kDemoUserDefault, kDemoPasswordDefault, "history MailBox:1");
  EXPECT_NE(history.output.find("  Peer\n"), std::string::npos) << history.output;
  EXPECT_EQ(history.output.find(kFakeAdmin), std::string::npos) << history.output;
  Stop(*b_);
}

// A peer with B's own site ID is refused once it has logged in: the run logs out and ends with
// 1063, nothing scanned.
TEST_F(GatewayFakePeer, APeerWithThisPostOfficesSiteIDIsRefused) {
  ASSERT_NO_FATAL_FAILURE(LoggedIn(kReplicaSite));
  ASSERT_NO_FATAL_FAILURE(peer_.AnswerLogout());
  ASSERT_NO_FATAL_FAILURE(Ended(*b_, 1063));
  EXPECT_EQ(Store(), before_);
  Stop(*b_);
}

// Line failures the modem reports end the run before any login, each with its code.
TEST_F(GatewayFakePeer, LineFailuresEndTheRunWithTheirCodes) {
  gwtcppeer::ModemLine modem;
  ASSERT_NE(modem.port(), 0);
  DialThrough(modem.port());
  ASSERT_NO_FATAL_FAILURE(Start(&b_));
  const struct {
    const char* result;
    int code;
  } cases[] = {{"BUSY", 4006}, {"NO ANSWER", 4007}, {"NO DIALTONE", 4008}, {"NO CARRIER", 4009}};
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    std::vector<std::string> commands;
    for (int tries = 0; tries < 10 && commands.empty(); ++tries) {
      const std::function<bool()> busy = Force(*b_);
      commands = modem.Call(c.result, busy);
      ASSERT_TRUE(!commands.empty() || busy()) << "no call came\n" << b_->text();
    }
    ASSERT_FALSE(commands.empty()) << b_->text();
    EXPECT_EQ(commands.front(), "ATZ");
    EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                           [](const std::string& l) { return l.rfind("ATD", 0) == 0 && l.find("5551234") != std::string::npos; }),
              commands.end());
    ++runs;
    ASSERT_TRUE(b_->WaitForCount("could not be started", runs, 30)) << b_->text();
    EXPECT_NE(b_->text().find("could not be started Error " + std::to_string(c.code)),
              std::string::npos)
        << b_->text();
  }
  EXPECT_EQ(Store(), before_);
  Stop(*b_);
}

// A peer that answers nothing after the login: the desktop's open waits 60 seconds for its reply,
// then the run logs out and ends with 3002.
TEST_F(GatewayFakePeer, APeerThatStopsAnsweringEndsTheRunWith3002) {
  ASSERT_NO_FATAL_FAILURE(LoggedIn());
  const gwtcppeer::Packet open = peer_.NextWithin(10);
  ASSERT_EQ(open.code, 63);
  const auto asked = std::chrono::steady_clock::now();
  const gwtcppeer::Packet logout = peer_.NextWithin(120);
  b_->Pump(200);
  ASSERT_EQ(logout.code, 5) << peer_.error() << "\n" << b_->text();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(50));
  peer_.Send(5, gwpeer::Blank());
  ASSERT_NO_FATAL_FAILURE(Ended(*b_, 3002));
  EXPECT_NE(b_->text().find("Gateway[Peer]: Reply timeout"), std::string::npos) << b_->text();
  EXPECT_EQ(Store(), before_);
  Stop(*b_);
}

// A peer that stops in the middle of an item (its open answered, its parts never sent): 60
// seconds without a reply end the run with 3003; the item is neither confirmed nor taken in.
TEST_F(GatewayFakePeer, APeerThatStopsSendingMidItemEndsTheRunWith3003) {
  ASSERT_NO_FATAL_FAILURE(UpToTheMailbox());
  peer_.Send(63, gwpeer::OpenReply(0, 0, 4, 40));
  peer_.Send(8, gwpeer::Subject(40, "Half"));
  const auto stopped = std::chrono::steady_clock::now();
  const gwtcppeer::Packet logout = peer_.NextWithin(120);
  b_->Pump(200);
  ASSERT_EQ(logout.code, 5) << peer_.error() << "\n" << b_->text();
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(50));
  peer_.Send(5, gwpeer::Blank());
  ASSERT_NO_FATAL_FAILURE(Ended(*b_, 3003));
  EXPECT_EQ(Store(), before_);
  Stop(*b_);
}

}  // namespace
