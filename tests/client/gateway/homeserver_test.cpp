// The home-server gateway between two real servers: B's gateway of connection kind 6 names a
// settings document in B's "Settings" folder, which names a connection file in B's "QVP" folder
// that reaches A over loopback TCP. A plays the home server; its user is the gateway's login.
// B replicates at start-up by itself, from a forced run, and before quitting (the quit waits
// for the run, then goes on).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/text/zqstring.h"
#include "postoffice/server/sysprofile.h"
#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";
constexpr char kSettings[] = "home.qvs";

// The made post office reports logins, run starts and run ends.
int32_t LogLogins(tOCB*, int16_t) {
  SysProfile.diagFlags = uint16_t(SysProfile.diagFlags | 0x0080);
  return 0;
}
// The home server: another site than the post office bound to it (a peer of the same site ends
// the run), reporting logins.
int32_t HomeSite(tOCB* desktop, int16_t volume) {
  SysProfile.siteID = 7001;
  // The name the home-server gateway takes from its peer.
  CtoPstrcpy(SysProfile.siteName, "Peer");
  return LogLogins(desktop, volume);
}
int32_t GatewayAndLogins(tOCB* desktop, int16_t volume) {
  (void)LogLogins(desktop, volume);
  return gatewayfixture::AddGateway(desktop, volume);
}

// Unknown plain names go to the home server: through the home-server gateway's account. The
// site has a name (the home server shows this site's senders under it).
int32_t GatewayViaHome(tOCB* desktop, int16_t volume) {
  SysProfile.zelSetting1 = 1;
  CtoPstrcpy(SysProfile.siteName, "Replica");
  return GatewayAndLogins(desktop, volume);
}

// A fresh post office offers registration: the first unknown person's login gets the set-up
// form (mode 0, then mode 1 to confirm) and becomes the owner; nobody is registered after.
int32_t OffersRegistration(tOCB* desktop, int16_t volume) {
  SysProfile.loginFlags = uint16_t(SysProfile.loginFlags | 0x4000);
  return GatewayAndLogins(desktop, volume);
}

// A fresh post office whose administrator's desktop has no Gateways folder: the set-up registers
// the owner but cannot write the gateway.
int32_t OffersRegistrationWithoutGateways(tOCB* desktop, int16_t volume) {
  SysProfile.loginFlags = uint16_t(SysProfile.loginFlags | 0x4000);
  CtoPstrncpy(SysProfile.adminName, gatewayfixture::gAdmin.c_str(), 15);
  return LogLogins(desktop, volume);
}

// The index of the listed message whose line holds the subject ("    3* Sender - Subject"), or
// -1.
int ListedIndex(const std::string& listing, const std::string& subject) {
  size_t at = 0;
  while (at < listing.size()) {
    const size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t found = line.find(subject);
    if (found != std::string::npos && found > 0) return std::atoi(line.c_str());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return -1;
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

class HomeServer : public testing::Test {
 protected:
  void SetUp() override {
    // A: the home server, with the gateway's login as its second user.
    home_.secondUser = homeUser_;
    home_.secondPassword = homePassword_;
    homePort_ = pofixture::FreePort();
    ASSERT_NE(homePort_, 0);
    SetDemoDesktopStep(HomeSite);
    ASSERT_EQ(home_.Make(), 0);
    home_.NetInfo("TCPGUIPORT " + std::to_string(homePort_) + "\n");
    // B: the single-user post office bound to A.
    office_.secondUser = kAdmin;
    office_.secondPassword = adminPassword_;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    gatewayfixture::gKind = 6;
    gatewayfixture::gSettings = kSettings;
    gatewayfixture::gAtStartup = atStartup_;
    gatewayfixture::gBeforeQuit = beforeQuit_;
    SetDemoDesktopStep(bare_      ? OffersRegistrationWithoutGateways
                       : fresh_   ? OffersRegistration
                       : viaHome_ ? GatewayViaHome
                                  : GatewayAndLogins);
    const int32_t made = office_.Make();
    SetDemoDesktopStep(nullptr);
    gatewayfixture::gKind = 4;
    gatewayfixture::gSettings.clear();
    gatewayfixture::gAtStartup = gatewayfixture::gBeforeQuit = false;
    ASSERT_EQ(made, 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    Write(office_.home + "/Settings/" + kSettings, "CONNVIA = home.qvp\nUSERID = peeruser\n");
    Write(office_.home + "/QVP/home.qvp", "CONNTYPE = 8\nQVPNEWENC = 0\nSERVER = 127.0.0.1\nTCPREMPORT = " +
                                              std::to_string(homePort_) + "\n");
  }

  // One run of B against A: started, logged in on A, ended without an error (a login that A
  // refuses ends the run with an error: see the wrong password below).
  // busy: the runs that found no free session and were forced again (see ForcedRun).
  static void ExpectOneGoodRun(Server& b, Server& a, size_t runs, size_t busy = 0) {
    ASSERT_TRUE(b.WaitFor("Gateway Peer completed.", 60)) << b.text();
    EXPECT_LT(b.text().find("Gateway Peer start"), b.text().find("Gateway Peer completed."));
    EXPECT_EQ(b.text().find(" Error ", b.text().find("Gateway Peer start")), std::string::npos)
        << b.text();
    EXPECT_EQ(b.Count("No available sessions"), busy) << b.text();
    EXPECT_GE(b.Count("Gateway Peer completed."), runs) << b.text();
    EXPECT_EQ(b.Count("could not be started"), 0u) << b.text();
    EXPECT_EQ(b.Count("Could not open gateway connection"), 0u) << b.text();
    EXPECT_EQ(b.Count("Replication Failure"), 0u) << b.text();
    EXPECT_EQ(b.text().find(gatewayfixture::kPeerPassword), std::string::npos);
    EXPECT_EQ(a.text().find(gatewayfixture::kPeerPassword), std::string::npos);
  }

  // B's administrator forces a run (its number since B started) and waits for its good end. A
  // session of B that a client has just left may still be resetting: a run that finds no free
  // session then says so and is forced again (busy_ counts those).
  void ForcedRun(Server& b, Server& a, size_t run) const {
    for (int tries = 0; tries < 10; ++tries) {
      const size_t busyBefore = b.Count("No available sessions");
      const clientrun::ClientRun forced =
          clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "control gateway Peer");
      EXPECT_EQ(forced.status, 0) << forced.output << b.text();
      // The run's end (the output read on while waiting), or its want of a session.
      for (int i = 0; i < 60 && b.Count("Gateway Peer completed.") < run &&
                      b.Count("No available sessions") == busyBefore;
           ++i)
        (void)b.WaitFor("\n(not printed)\n", 1);
      if (b.Count("No available sessions") == busyBefore) break;
      ++busy_;
    }
    ExpectOneGoodRun(b, a, run, busy_);
  }

  // Both servers asked to end; each must end cleanly.
  static void StopBoth(Server& b, Server& a) {
    b.Signal(SIGTERM);
    a.Signal(SIGTERM);
    EXPECT_EQ(b.Wait(20), 0) << b.text();
    EXPECT_EQ(a.Wait(20), 0) << a.text();
  }
  // A's demo user mails the gateway's login on A (more: further send options).
  void MailTheLoginOnA(Server& a, const std::string& subject,
                       const std::string& more = "") const {
    const clientrun::ClientRun sent =
        clientrun::Retried(home_, homePort_, kDemoUserDefault, kDemoPasswordDefault,
                           "send --to " + homeUser_ + " --subject \"" + subject + "\"" + more);
    ASSERT_EQ(sent.status, 0) << sent.output << a.text();
  }

  // A's copy of the gateway's password.
  std::string adminPassword_ = kAdminPassword;
  std::string homeUser_ = gatewayfixture::gPeerUser;
  std::string homePassword_ = gatewayfixture::kPeerPassword;
  pofixture::PostOffice home_, office_;
  uint16_t homePort_ = 0, port_ = 0;
  mutable size_t busy_ = 0;  // forced runs that found no free session (ForcedRun)
  bool atStartup_ = false, beforeQuit_ = false, fresh_ = false, bare_ = false, viaHome_ = false;
};

class HomeServerAtStartup : public HomeServer {
 protected:
  void SetUp() override {
    atStartup_ = true;
    HomeServer::SetUp();
  }
};

class HomeServerBeforeQuit : public HomeServer {
 protected:
  void SetUp() override {
    beforeQuit_ = true;
    HomeServer::SetUp();
  }
};

TEST_F(HomeServer, AForcedRunLogsInToTheHomeServerAndEndsInOrder) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  EXPECT_NE(b.text().find("Server:        Peer"), std::string::npos) << b.text();
  EXPECT_EQ(b.Count("Gateway Peer start"), 0u) << b.text();
  const clientrun::ClientRun admin =
      clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "control gateway Peer");
  EXPECT_EQ(admin.status, 0) << admin.output << b.text();
  ExpectOneGoodRun(b, a, 1);
  StopBoth(b, a);
}

// The status window on a desktop client of a regular user: opened at the login (the window's
// mode is "always shown"), then each status of a run as it goes: the connection starts with the
// settings document's name, the run ends with the session's end and the window's reset.
TEST_F(HomeServer, TheOwnersClientShowsTheStatusOfARun) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  const clientrun::ClientRun shown =
      clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "home-status 60 Peer");
  EXPECT_EQ(shown.status, 0) << shown.output << b.text();
  const std::string& out = shown.output;
  const size_t opened = out.find("Status window opened");
  const size_t asked = out.find("Gateway run requested");
  const size_t connecting = out.find(std::string("Status 1: ") + kSettings + " | ");
  const size_t ended = out.find("Status 2:  | ");
  const size_t reset = out.find("Status 0:  | ", connecting);
  ASSERT_NE(opened, std::string::npos) << out;
  ASSERT_NE(connecting, std::string::npos) << out;
  ASSERT_NE(ended, std::string::npos) << out;
  ASSERT_NE(reset, std::string::npos) << out;
  EXPECT_LT(opened, asked) << out;
  EXPECT_LT(asked, connecting) << out;
  EXPECT_LT(connecting, ended) << out;
  EXPECT_LT(ended, reset) << out;
  ExpectOneGoodRun(b, a, 1);
  StopBoth(b, a);
}

TEST_F(HomeServerAtStartup, TheStartReplicatesByItself) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ExpectOneGoodRun(b, a, 1);
  StopBoth(b, a);
}

class HomeServerWrongPassword : public HomeServer {
 protected:
  void SetUp() override {
    homePassword_ = "another-one";
    HomeServer::SetUp();
  }
};

// A refuses the login: the run ends with its error, reported and mailed as a replication failure.
TEST_F(HomeServerWrongPassword, ARefusedLoginEndsTheRunWithItsError) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  const clientrun::ClientRun admin =
      clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "control gateway Peer");
  EXPECT_EQ(admin.status, 0) << admin.output << b.text();
  ASSERT_TRUE(b.WaitFor("Gateway Peer completed.", 60)) << b.text();
  ASSERT_TRUE(b.WaitFor("Gateway Error", 20)) << b.text();
  EXPECT_EQ(b.text().find(gatewayfixture::kPeerPassword), std::string::npos);
  StopBoth(b, a);
}

class HomeServerFresh : public HomeServer {
 protected:
  void SetUp() override {
    fresh_ = true;
    // The administrator's password is the owner's-to-be: it follows the owner's changes.
    adminPassword_ = "0wn-K3y";
    HomeServer::SetUp();
  }
};

// A fresh post office whose administrator's Gateways folder is still empty; the home server
// knows the owner-to-be.
class HomeServerUnset : public HomeServer {
 protected:
  void SetUp() override {
    fresh_ = true;
    homeUser_ = "homeowner";
    homePassword_ = "0wn-K3y";
    gatewayfixture::gDocument = false;
    HomeServer::SetUp();
    gatewayfixture::gDocument = true;
  }
};

TEST_F(HomeServerUnset, TheSetUpWritesTheGatewayAndForcesItsFirstRun) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  const clientrun::ClientRun setup = clientrun::Retried(
      office_, port_, homeUser_, homePassword_, std::string("--home-setup ") + kSettings + " login");
  EXPECT_EQ(setup.status, 0) << setup.output << b.text();
  ASSERT_TRUE(b.WaitFor("ZEL Config: Gateway configured.", 20)) << b.text();
  // The administrator's own password is kept.
  const clientrun::ClientRun admin =
      clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "login");
  EXPECT_EQ(admin.status, 0) << admin.output << b.text();
  // The first run's login tells the gateway its peer: the home server's site ID and name.
  ASSERT_TRUE(b.WaitFor("Gateway Peer completed.", 60)) << b.text();
  EXPECT_LT(b.text().find("Gateway _QV_ZELGate start"), b.text().find("Set ZEL HostID to 7001"));
  EXPECT_LT(b.text().find("Set ZEL HostID to 7001"), b.text().find("Set ZEL GW Name to Peer"));
  EXPECT_LT(b.text().find("Set ZEL GW Name to Peer"), b.text().find("Gateway Peer completed."));
  EXPECT_EQ(b.text().find(" Error ", b.text().find("Gateway _QV_ZELGate start")), std::string::npos)
      << b.text();
  EXPECT_EQ(b.text().find(homePassword_), std::string::npos);
  // The home server's session data named the owner: its entry here has the home server's name
  // for it now, no longer the set-up's.
  const clientrun::ClientRun users =
      clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "users");
  EXPECT_EQ(users.status, 0) << users.output << b.text();
  EXPECT_NE(users.output.find(homeUser_), std::string::npos) << users.output;
  EXPECT_EQ(users.output.find("_QV_Selvo"), std::string::npos) << users.output;
  // The next start reads the document: the gateway is there and replicates on demand.
  b.Signal(SIGTERM);
  EXPECT_EQ(b.Wait(20), 0) << b.text();
  Server again(office_.home);
  ASSERT_TRUE(again.WaitFor("started.")) << again.text();
  ASSERT_TRUE(again.WaitFor("Server:        Peer", 20)) << again.text();
  again.Signal(SIGTERM);
  a.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(20), 0) << again.text();
  EXPECT_EQ(a.Wait(20), 0) << a.text();
}

// The owner registered at the set-up has the home server's mail in the mailbox after the
// first run: the run's login is the owner's own name on the home server.
TEST_F(HomeServerUnset, AfterTheSetUpTheOwnersMailboxHoldsTheHomeServersMail) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  ASSERT_NO_FATAL_FAILURE(MailTheLoginOnA(a, "Welcome home"));
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  const clientrun::ClientRun setup = clientrun::Retried(
      office_, port_, homeUser_, homePassword_, std::string("--home-setup ") + kSettings + " login");
  ASSERT_EQ(setup.status, 0) << setup.output << b.text();
  ASSERT_TRUE(b.WaitFor("Gateway Peer completed.", 60)) << b.text();
  const clientrun::ClientRun list =
      clientrun::Retried(office_, port_, homeUser_, homePassword_, "list");
  EXPECT_NE(list.output.find("1 message(s)"), std::string::npos) << list.output << b.text();
  EXPECT_NE(list.output.find(" - Welcome home"), std::string::npos) << list.output;
  StopBoth(b, a);
}

// The owner's settings form: asked for as the system profile, it shows the gateway document
// and the system profile's values (never the password); applied, the document is written and
// read again into the gateway table (a quit then waits for a final run); its first button starts
// a run. Any other user is refused with 1030.
TEST_F(HomeServerUnset, TheOwnersFormShowsAndAppliesTheGatewaySettings) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  const clientrun::ClientRun setup = clientrun::Retried(
      office_, port_, homeUser_, homePassword_, std::string("--home-setup ") + kSettings + " login");
  ASSERT_EQ(setup.status, 0) << setup.output << b.text();
  ASSERT_TRUE(b.WaitFor("Gateway Peer completed.", 60)) << b.text();
  const clientrun::ClientRun stranger =
      clientrun::Retried(office_, port_, "demo", "demo-pass", "home-form");
  EXPECT_NE(stranger.status, 0) << stranger.output;
  EXPECT_NE(stranger.output.find("1030"), std::string::npos) << stranger.output;
  const clientrun::ClientRun shown = clientrun::Retried(
      office_, port_, homeUser_, homePassword_, "home-form 1003=1 1019=2 1017=0 1004:alt.qvs");
  ASSERT_EQ(shown.status, 0) << shown.output << b.text();
  EXPECT_NE(shown.output.find(std::string("Field 1000: ") + kSettings), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("Field 1010: " + homeUser_), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Field 1003: 0"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Field 1017: 1"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Field 1006: 1"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Field 1007: 3600"), std::string::npos) << shown.output;
  EXPECT_EQ(shown.output.find(homePassword_), std::string::npos) << shown.output;
  const clientrun::ClientRun again =
      clientrun::Retried(office_, port_, homeUser_, homePassword_, "home-form button:1");
  ASSERT_EQ(again.status, 0) << again.output << b.text();
  for (const char* field : {"Field 1003: 1", "Field 1019: 2", "Field 1017: 0", "Field 1004: alt.qvs"})
    EXPECT_NE(again.output.find(field), std::string::npos) << field << "\n" << again.output;
  EXPECT_NE(again.output.find("Button 1: 1068"), std::string::npos) << again.output;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (b.Count("Gateway Peer completed.") < 2 && std::chrono::steady_clock::now() < until)
    b.Pump(100);
  ASSERT_GE(b.Count("Gateway Peer completed."), 2u) << b.text();
  // Replicate before quitting, as applied.
  b.Signal(SIGINT);
  ASSERT_TRUE(b.WaitFor("Replicating before quitting", 20)) << b.text();
  EXPECT_EQ(b.Wait(60), 0) << b.text();
  EXPECT_GE(b.Count("Gateway Peer completed."), 3u) << b.text();
  EXPECT_EQ(b.text().find(homePassword_), std::string::npos);
  a.Signal(SIGTERM);
  EXPECT_EQ(a.Wait(20), 0) << a.text();
}

class HomeServerBare : public HomeServer {
 protected:
  void SetUp() override {
    bare_ = true;
    HomeServer::SetUp();
  }
};

// A set-up whose settings document cannot be read and whose gateway cannot be written still
// registers the owner; the administrator is told both by mail, each with its code and text.
TEST_F(HomeServerBare, ASetUpThatCannotFinishMailsTheAdministrator) {
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  const clientrun::ClientRun setup = clientrun::Retried(office_, port_, "homeowner", "0wn-K3y",
                                                        "--home-setup missing.qvs login");
  EXPECT_EQ(setup.status, 0) << setup.output << b.text();
  ASSERT_TRUE(b.WaitFor("ZEL: Registered homeowner", 20)) << b.text();
  ASSERT_TRUE(b.WaitFor("Typed folder missing", 20)) << b.text();
  const clientrun::ClientRun listed =
      clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "list");
  ASSERT_EQ(listed.status, 0) << listed.output << b.text();
  const int incomplete = ListedIndex(listed.output, "QV Selvo Setup Incomplete");
  const int failed = ListedIndex(listed.output, "QV Selvo Setup failed");
  ASSERT_GE(incomplete, 0) << listed.output;
  ASSERT_GE(failed, 0) << listed.output;
  const clientrun::ClientRun first = clientrun::Retried(office_, port_, kAdmin, kAdminPassword,
                                                        "show " + std::to_string(incomplete));
  EXPECT_NE(first.output.find("could not configure itself completely because it could not open "
                              "the specified settings document."),
            std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("3) Ensure that the Settings Document is within"), std::string::npos)
      << first.output;
  const clientrun::ClientRun second = clientrun::Retried(office_, port_, kAdmin, kAdminPassword,
                                                         "show " + std::to_string(failed));
  EXPECT_NE(second.output.find("could not configure itself properly because of the following "
                               "problem:"),
            std::string::npos)
      << second.output;
  // The code of the missing Gateways folder, and the second suggestion joined to the first.
  EXPECT_NE(second.output.find("1081 "), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("2) Verify that the Settings Document is correct"), std::string::npos)
      << second.output;
  EXPECT_EQ(second.output.find("%d"), std::string::npos) << second.output;
  b.Signal(SIGTERM);
  EXPECT_EQ(b.Wait(20), 0) << b.text();
}

TEST_F(HomeServerFresh, TheFirstUnknownLoginSetsThePostOfficeUpAndBecomesItsOwner) {
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  const std::string owner = "homeowner";
  const std::string ownerPassword = "0wn-K3y";
  // Before it has an owner the post office takes no call made to another address than its
  // loopback one (a second address of the loopback network stands for the network).
  const clientrun::ClientRun early = clientrun::Client(
      office_, port_, owner, ownerPassword,
      std::string("--host 127.0.0.2 --home-setup ") + kSettings + " login");
  EXPECT_NE(early.status, 0) << early.output;
  EXPECT_EQ(early.output.find("Logged in"), std::string::npos) << early.output;
  ASSERT_TRUE(b.WaitFor("refused: the post office has no owner yet", 10)) << b.text();
  EXPECT_EQ(b.Count("ZEL: Registered"), 0u) << b.text();
  const clientrun::ClientRun setup = clientrun::Retried(
      office_, port_, owner, ownerPassword, std::string("--home-setup ") + kSettings + " login");
  EXPECT_EQ(setup.status, 0) << setup.output << b.text();
  EXPECT_NE(setup.output.find("Logged in as " + owner), std::string::npos) << setup.output;
  ASSERT_TRUE(b.WaitFor("ZEL: Registered " + owner, 10)) << b.text();
  // The password the confirmation did not carry back was kept by the server: the owner logs in
  // with it.
  const clientrun::ClientRun again = clientrun::Retried(office_, port_, owner, ownerPassword, "login");
  EXPECT_EQ(again.status, 0) << again.output << b.text();
  EXPECT_EQ(b.text().find(ownerPassword), std::string::npos);
  // The owner registered, the configured ports take calls from the network too.
  const clientrun::ClientRun remote =
      clientrun::Retried(office_, port_, owner, ownerPassword, "--host 127.0.0.2 login");
  EXPECT_EQ(remote.status, 0) << remote.output << b.text();
  // The owner changes its password: the administrator's, the same until now, follows it.
  const clientrun::ClientRun changed = clientrun::Run(
      "env QVCLIENT_PASSWORD=" + ownerPassword + " QVCLIENT_NEW_PASSWORD=N3w-K3y XDG_CONFIG_HOME=" +
      office_.File("config") + " " + QVCLIENT_BINARY + " --user " + owner + " --port " +
      std::to_string(port_) + " passwd");
  EXPECT_EQ(changed.status, 0) << changed.output << b.text();
  const clientrun::ClientRun admin = clientrun::Retried(office_, port_, kAdmin, "N3w-K3y", "login");
  EXPECT_EQ(admin.status, 0) << admin.output << b.text();
  EXPECT_EQ(b.text().find("N3w-K3y"), std::string::npos);
  // Registration is offered no more.
  const clientrun::ClientRun stranger = clientrun::Client(
      office_, port_, "stranger", "str4nger", std::string("--home-setup ") + kSettings + " login");
  EXPECT_NE(stranger.status, 0) << stranger.output << b.text();
  EXPECT_EQ(b.Count("ZEL: Registered"), 1u) << b.text();
  b.Signal(SIGTERM);
  EXPECT_EQ(b.Wait(20), 0) << b.text();
}

// The polite quit (SIGINT) waits for a final run and then ends the server.
TEST_F(HomeServerBeforeQuit, TheQuitWaitsForAFinalRun) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  EXPECT_EQ(b.Count("Gateway Peer start"), 0u) << b.text();
  b.Signal(SIGINT);
  ASSERT_TRUE(b.WaitFor("Replicating before quitting", 20)) << b.text();
  ExpectOneGoodRun(b, a, 1);
  EXPECT_EQ(b.Wait(30), 0) << b.text();
  const size_t run = b.text().find("Gateway Peer completed.");
  const size_t quit = b.text().find("Polite Shutdown Requested");
  ASSERT_NE(quit, std::string::npos) << b.text();
  EXPECT_LT(run, quit) << b.text();
  a.Signal(SIGTERM);
  EXPECT_EQ(a.Wait(20), 0) << a.text();
}

}  // namespace

namespace {

// A post office of an older format: the start rebuilds its directory and goes on with it; the
// post office's own files stay where they are (the deletion of the temporary directory once took
// the whole post-office folder with it).
int32_t OldFormat(tOCB* desktop, int16_t volume) {
  // A site of its own: the first start of a site-1 post office makes it this edition's.
  SysProfile.siteID = 7002;
  SysProfile.formatLevel = 10;
  return GatewayAndLogins(desktop, volume);
}

class HomeServerOld : public HomeServer {};

TEST_F(HomeServerOld, AnOldPostOfficeIsRebuiltAtStartAndKeepsItsUsersAndFiles) {
  SetDemoDesktopStep(OldFormat);
  pofixture::PostOffice old;
  old.secondUser = kAdmin;
  old.secondPassword = adminPassword_;
  ASSERT_EQ(old.Make(), 0);
  SetDemoDesktopStep(nullptr);
  const uint16_t port = pofixture::FreePort();
  ASSERT_NE(port, 0);
  old.NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
  Server b(old.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  // The rebuilt directory holds the users.
  const clientrun::ClientRun admin = clientrun::Retried(old, port, kAdmin, adminPassword_, "login");
  EXPECT_EQ(admin.status, 0) << admin.output << b.text();
  b.Signal(SIGTERM);
  EXPECT_EQ(b.Wait(20), 0) << b.text();
  for (const char* name : {"MASTER.FID", "VOLUME.FID", "ConfMap", "VTMap", "NetInfo", "OrgDir", "U"})
    EXPECT_TRUE(std::filesystem::exists(old.File(std::string("ZUZU/") + name))) << name << b.text();
  EXPECT_FALSE(std::filesystem::exists(old.File("ZUZU/TmpODir"))) << b.text();
  // The swap kept the directory it replaced.
  EXPECT_TRUE(std::filesystem::exists(old.File("ZUZU/OldODir"))) << b.text();
}

}  // namespace

namespace {

// B pulls its home server A: the gateway's login on A is the name of one of B's users, and the
// mail A holds for it (sent there by another of A's users) is pulled into that user's mailbox on
// B, subject, body and attachment byte for byte, while A keeps it marked read; a second run
// moves nothing.
class HomeServerPull : public HomeServer {
 protected:
  void SetUp() override {
    gatewayfixture::gPull = true;
    gatewayfixture::gKeepRead = true;
    office_.moreUsers = {{homeUser_, kLocalPassword}};
    HomeServer::SetUp();
    gatewayfixture::gPull = gatewayfixture::gKeepRead = false;
  }
  static constexpr char kLocalPassword[] = "local-pass";
};

TEST_F(HomeServerPull, TheHomeServersMailForTheLoginArrivesInTheUsersMailbox) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  std::string body;
  uint32_t seed = 7;
  for (int i = 0; i < 2500; ++i) {
    seed = seed * 1103515245u + 12345u;
    body += i % 61 == 60 ? ' ' : char('a' + (seed >> 16) % 26);
  }
  const std::string bodyFile = home_.File("body.txt");
  Write(bodyFile, body);
  // An attachment of every byte value, a few packets long.
  std::string attached;
  for (int i = 0; i < 5000; ++i) attached += char((i * 7 + i / 256) & 0xFF);
  const std::string attachedFile = home_.File("plan.bin");
  Write(attachedFile, attached);
  ASSERT_NO_FATAL_FAILURE(MailTheLoginOnA(a, "From the home server", " --body " + bodyFile + " --attach " + attachedFile));
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ForcedRun(b, a, run);
    // Delivered on B once, whole.
    const clientrun::ClientRun list =
        clientrun::Retried(office_, port_, homeUser_, kLocalPassword, "list");
    EXPECT_NE(list.output.find("1 message(s)"), std::string::npos) << list.output << b.text();
    const clientrun::ClientRun shown =
        clientrun::Retried(office_, port_, homeUser_, kLocalPassword, "show 0");
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("Subject: From the home server\n\n" + body + "\n"),
              std::string::npos)
        << shown.output << b.text();
    // The attachment, byte for byte.
    const std::string copy = office_.File("plan-" + std::to_string(run) + ".bin");
    const clientrun::ClientRun fetched =
        clientrun::Retried(office_, port_, homeUser_, kLocalPassword, "download MailBox:0#0 " + copy);
    EXPECT_EQ(fetched.status, 0) << fetched.output << b.text();
    std::ifstream in(copy, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == attached) << got.size() << " byte(s)\n" << fetched.output;
    // Kept on A, read.
    const clientrun::ClientRun kept =
        clientrun::Retried(home_, homePort_, homeUser_, homePassword_, "list");
    EXPECT_NE(kept.output.find("1 message(s)"), std::string::npos) << kept.output;
    EXPECT_EQ(kept.output.find("0*"), std::string::npos) << kept.output;
  }
  StopBoth(b, a);
}

}  // namespace

namespace {

// The same pull on a link whose connection document leaves the key exchange on: the run takes
// the CAST cipher, pins A's server key on first use ("GWKeys", private) and meets the same key
// the next time; a key other than the pinned one ends the run before the login.
class HomeServerCiphered : public HomeServerPull {
 protected:
  void SetUp() override {
    HomeServerPull::SetUp();
    Write(office_.home + "/QVP/home.qvp",
          "CONNTYPE = 8\nSERVER = 127.0.0.1\nTCPREMPORT = " + std::to_string(homePort_) + "\n");
  }
};

TEST_F(HomeServerCiphered, TheRunPinsThePeersKeyAndRefusesAnotherOne) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  ASSERT_NO_FATAL_FAILURE(MailTheLoginOnA(a, "Ciphered"));
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  const std::string pins = office_.File("ZUZU/GWKeys");
  std::string pinned;
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ForcedRun(b, a, run);
    const clientrun::ClientRun list =
        clientrun::Retried(office_, port_, homeUser_, kLocalPassword, "list");
    EXPECT_NE(list.output.find("1 message(s)"), std::string::npos) << list.output << b.text();
    EXPECT_NE(list.output.find(" - Ciphered"), std::string::npos) << list.output;
    std::ifstream in(pins);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (run == 1) pinned = text;
    EXPECT_EQ(text, pinned);
  }
  EXPECT_EQ(b.Count("the peer's server key pinned"), 1u) << b.text();
  // One line: 32 hexadecimal digits, the account, the gateway's name; private.
  ASSERT_GE(pinned.size(), 34u) << pinned;
  EXPECT_EQ(pinned.find_first_not_of("0123456789abcdef"), 32u) << pinned;
  EXPECT_EQ(std::count(pinned.begin(), pinned.end(), '\n'), 1) << pinned;
  struct stat info {};
  ASSERT_EQ(stat(pins.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Another key pinned for the account: the run ends before it logs in.
  std::string other = pinned;
  other[0] = other[0] == '0' ? '1' : '0';
  Write(pins, other);
  // The gateway's logins on A (its client build).
  a.Pump(200);
  const size_t logins = a.Count("Session 6.200 Start");
  EXPECT_EQ(logins, 2u) << a.text();
  const clientrun::ClientRun forced =
      clientrun::Retried(office_, port_, kAdmin, kAdminPassword, "control gateway Peer");
  EXPECT_EQ(forced.status, 0) << forced.output << b.text();
  ASSERT_TRUE(b.WaitFor("the peer's server key changed", 60)) << b.text();
  ASSERT_TRUE(b.WaitFor("Key exchange failed", 10)) << b.text();
  a.Pump(500);
  EXPECT_EQ(a.Count("Session 6.200 Start"), logins) << a.text();
  StopBoth(b, a);
}

// The same pull, not keeping what it took: A's user has a message in the mailbox and an
// invitation's event in the calendar; after B's run both are B's user's, A has deleted the
// mailbox's message and keeps the calendar's event marked read, and a second run moves nothing.
class HomeServerPullDeletes : public HomeServer {
 protected:
  void SetUp() override {
    gatewayfixture::gPull = true;
    office_.moreUsers = {{homeUser_, kLocalPassword}};
    HomeServer::SetUp();
    gatewayfixture::gPull = false;
  }
  clientrun::ClientRun OnA(const std::string& user, const std::string& password,
                           const std::string& command) const {
    return clientrun::Retried(home_, homePort_, user, password, command);
  }
  clientrun::ClientRun OnB(const std::string& command) const {
    return clientrun::Retried(office_, port_, homeUser_, kLocalPassword, command);
  }
  static constexpr char kLocalPassword[] = "local-pass";
};

TEST_F(HomeServerPullDeletes, MailLeavesTheHomeServerAndTheCalendarsEventIsCopied) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  // The user's calendar on A is made when first opened; the invitation's event lands in it.
  ASSERT_EQ(OnA(homeUser_, homePassword_, "calendar").status, 0) << a.text();
  const clientrun::ClientRun sent = OnA(kDemoUserDefault, kDemoPasswordDefault,
                                        "send --to " + homeUser_ + " --subject Minutes");
  ASSERT_EQ(sent.status, 0) << sent.output << a.text();
  // A day from now, in seconds since 1904.
  const std::string start = std::to_string(uint64_t(std::time(nullptr)) + 2082844800u + 86400u);
  const clientrun::ClientRun invited =
      OnA(kDemoUserDefault, kDemoPasswordDefault,
          "invite --to " + homeUser_ + " --subject Planning --start " + start + " --duration 3600");
  ASSERT_EQ(invited.status, 0) << invited.output << a.text();
  clientrun::ClientRun calendar;
  for (int tries = 0; tries < 50; ++tries) {
    calendar = OnA(homeUser_, homePassword_, "calendar");
    if (calendar.output.find("Planning") != std::string::npos) break;
  }
  ASSERT_NE(calendar.output.find("Planning"), std::string::npos) << calendar.output << a.text();

  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ForcedRun(b, a, run);
    // B's user has the message and the event, once.
    const clientrun::ClientRun list = OnB("list");
    EXPECT_NE(list.output.find("1 message(s)"), std::string::npos) << list.output << b.text();
    EXPECT_NE(list.output.find(" - Minutes"), std::string::npos) << list.output;
    const clientrun::ClientRun pulled = OnB("calendar");
    EXPECT_NE(pulled.output.find("1 entry"), std::string::npos) << pulled.output << b.text();
    EXPECT_NE(pulled.output.find(" - Planning"), std::string::npos) << pulled.output;
    // A deleted the mailbox's message and keeps the calendar's event (marked read).
    const clientrun::ClientRun left = OnA(homeUser_, homePassword_, "list");
    EXPECT_NE(left.output.find("0 message(s)"), std::string::npos) << left.output;
    const clientrun::ClientRun kept = OnA(homeUser_, homePassword_, "calendar");
    EXPECT_NE(kept.output.find("1 entry"), std::string::npos) << kept.output;
    EXPECT_NE(kept.output.find("demo - Planning"), std::string::npos) << kept.output;
  }
  StopBoth(b, a);
}

}  // namespace

namespace {

// The return run: B's user writes to a name B does not know, which goes to the home server
// through the home-server gateway's account ("_QV_ZEL"); B's run logs in to A asking for the
// return run, A logs in to B on the same link as that account (no password: the link is the
// one B opened) and pulls its mailbox, and the message reaches A's user whole; B's run logs out
// of A only after A's run has ended. A second run moves nothing.
class HomeServerReturn : public HomeServer {
 protected:
  void SetUp() override {
    gatewayfixture::gPull = true;
    gatewayfixture::gAccount = "_QV_ZEL";
    home_.moreUsers = {{kFriend, kFriendPassword}};
    office_.moreUsers = {{homeUser_, kLocalPassword}};
    viaHome_ = true;
    HomeServer::SetUp();
  }
  static constexpr char kLocalPassword[] = "local-pass";
  static constexpr char kFriend[] = "homefriend";
  static constexpr char kFriendPassword[] = "fr1end-pass";
};

TEST_F(HomeServerReturn, MailWrittenHereForTheHomeServerIsPulledByItsReturnRun) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  std::string body;
  for (int i = 0; i < 3000; ++i) body += char('A' + (i * 13 + i / 7) % 26);
  const std::string bodyFile = office_.File("outgoing.txt");
  Write(bodyFile, body);
  const clientrun::ClientRun sent =
      clientrun::Retried(office_, port_, homeUser_, kLocalPassword,
                         std::string("send --to ") + kFriend + " --subject \"Going home\" --body " + bodyFile);
  ASSERT_EQ(sent.status, 0) << sent.output << b.text();
  // Queued for the home server, not delivered here.
  EXPECT_EQ(b.Count("No such user"), 0u) << b.text();
  // The forced run needs a free line: the sender's line is given back after its session ends.
  ASSERT_TRUE(b.WaitFor("Session Ended. TCP-" + std::to_string(port_), 20)) << b.text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ForcedRun(b, a, run);
    ASSERT_TRUE(a.WaitFor("start (TwoWay)", 20)) << a.text();
    const clientrun::ClientRun list = clientrun::Retried(home_, homePort_, kFriend, kFriendPassword, "list");
    EXPECT_NE(list.output.find("1 message(s)"), std::string::npos) << list.output << a.text() << b.text();
    EXPECT_NE(list.output.find(" - Going home"), std::string::npos) << list.output;
    const clientrun::ClientRun shown =
        clientrun::Retried(home_, homePort_, kFriend, kFriendPassword, "show 0");
    EXPECT_NE(shown.output.find("Subject: Going home\n\n" + body + "\n"), std::string::npos)
        << shown.output;
  }
  // Each of B's runs had A's return run on its link, which ended without an error.
  for (int i = 0; i < 20 && a.Count("Gateway peeruser completed.") < 2; ++i) a.Pump(500);
  EXPECT_EQ(a.Count("start (TwoWay)"), 2u) << a.text() << b.text();
  EXPECT_EQ(a.Count("Gateway peeruser completed."), 2u) << a.text();
  EXPECT_EQ(a.text().find(" Error ", a.text().find("start (TwoWay)")), std::string::npos) << a.text();
  // (A's logins on B's run links, whichever session ran them.)
  EXPECT_EQ(b.Count("Session 6.200 Start"), 2u) << b.text();
  EXPECT_EQ(b.Count("User '_QV_ZEL'"), 4u) << b.text();
  StopBoth(b, a);
}

}  // namespace

namespace {

// The home server with a gateway record of its own for the replica: the gateway's login there is
// a gateway account, and the record's return run logs in to the replica as another account than
// the replica's gateway account (its administrator). The replica refuses that login on its run's
// link (1030) without a password being looked at, and its own run goes on to its end; the home
// server reports its return run's failure and keeps serving the replica's run.
int32_t HomeSiteWithGateway(tOCB* desktop, int16_t volume) {
  const std::string admin = gatewayfixture::gAdmin, name = gatewayfixture::gName,
                    account = gatewayfixture::gAccount, peer = gatewayfixture::gPeerUser;
  const int16_t kind = gatewayfixture::gKind;
  gatewayfixture::gAdmin = kDemoUserDefault;
  gatewayfixture::gName = gatewayfixture::gAccount = gatewayfixture::gPeerUser;
  gatewayfixture::gPeerUser = "boss";
  gatewayfixture::gKind = 4;
  int32_t error = HomeSite(desktop, volume);
  if (error == 0) error = gatewayfixture::AddGateway(desktop, volume);
  gatewayfixture::gAdmin = admin;
  gatewayfixture::gName = name;
  gatewayfixture::gAccount = account;
  gatewayfixture::gPeerUser = peer;
  gatewayfixture::gKind = kind;
  return error;
}

class HomeServerPeerRecord : public HomeServer {
 protected:
  void SetUp() override {
    home_.secondKind = 4;
    home_.desktopStep = HomeSiteWithGateway;
    HomeServer::SetUp();
  }
};

TEST_F(HomeServerPeerRecord, AReturnRunIntoAnotherAccountIsRefusedAndTheRunGoesOn) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  ForcedRun(b, a, 1);
  EXPECT_NE(b.text().find("Login by user boss (1030)"), std::string::npos) << b.text();
  ASSERT_TRUE(a.WaitFor("Gateway peeruser start (TwoWay)", 20)) << a.text();
  ASSERT_TRUE(a.WaitFor("1030", 20)) << a.text();
  EXPECT_EQ(b.Count("Session 6.200 Start"), 0u) << b.text();
  // The next run is as good.
  ForcedRun(b, a, 2);
  StopBoth(b, a);
}

}  // namespace

namespace {

// Offline conferences: A's user links a conference into the "Offline Conferences" folder (made
// on A by B's first run, which opens it) and posts to it; B's next run takes the posting, whole,
// into a conference of that name made on B (once, in B's administrator's Conferences folder);
// a further run moves nothing.
int32_t GatewayWithConferences(tOCB* desktop, int16_t volume) {
  int32_t error = GatewayAndLogins(desktop, volume);
  if (error != 0) return error;
  const gatewayfixture::AsAdministrator administrator;
  tOCB* folder = nullptr;
  error = gatewayfixture::MakeItem(desktop, "Conferences", &folder);
  if (folder != nullptr) (void)CloseObj(folder, kCloseListNone);
  return error;
}

class HomeServerOffline : public HomeServer {
 protected:
  void SetUp() override {
    gatewayfixture::gPull = true;
    office_.desktopStep = GatewayWithConferences;
    HomeServer::SetUp();
  }
  clientrun::ClientRun OnA(const std::string& command) const {
    return clientrun::Retried(home_, homePort_, homeUser_, homePassword_, command);
  }
  clientrun::ClientRun OnB(const std::string& command) const {
    return clientrun::Retried(office_, port_, kAdmin, kAdminPassword, command);
  }
};

TEST_F(HomeServerOffline, AConferencesPostingReachesTheReplica) {
  Server a(home_.home);
  ASSERT_TRUE(a.WaitFor("started.")) << a.text();
  ASSERT_EQ(OnA("create conference / Projects").status, 0) << a.text();
  Server b(office_.home);
  ASSERT_TRUE(b.WaitFor(std::string("Connect using: ") + kSettings)) << b.text();
  ForcedRun(b, a, 1);
  ASSERT_NE(OnA("list /").output.find("Offline Conferences"), std::string::npos) << a.text();
  const clientrun::ClientRun linked = OnA("link Projects \"Offline Conferences\"");
  ASSERT_EQ(linked.status, 0) << linked.output;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += char('a' + (i * 7 + i / 13) % 26);
  const std::string bodyFile = home_.File("posting.txt");
  Write(bodyFile, body);
  const clientrun::ClientRun posted =
      OnA("send --to Projects --subject Roadmap --body " + bodyFile);
  ASSERT_EQ(posted.status, 0) << posted.output << a.text();
  for (size_t run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ForcedRun(b, a, run);
    const clientrun::ClientRun listed = OnB("list Conferences");
    EXPECT_NE(listed.output.find("1 item(s)"), std::string::npos) << listed.output << b.text();
    EXPECT_NE(listed.output.find(" Projects"), std::string::npos) << listed.output;
    const clientrun::ClientRun postings = OnB("list Conferences/Projects");
    EXPECT_NE(postings.output.find("1 item(s)"), std::string::npos) << postings.output << b.text();
    EXPECT_NE(postings.output.find(" - Roadmap"), std::string::npos) << postings.output;
    const clientrun::ClientRun shown = OnB("show Conferences/Projects:0");
    EXPECT_NE(shown.output.find("Subject: Roadmap\n\n" + body + "\n"), std::string::npos)
        << shown.output;
  }
  EXPECT_EQ(b.Count("Creating: Projects"), 1u) << b.text();
  StopBoth(b, a);
}

}  // namespace
