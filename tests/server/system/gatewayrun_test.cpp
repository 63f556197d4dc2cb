// Gateway runs in the real program: the demo post office's administrator has a "Gateways" folder
// with one configuration document, which the start-up walk reads into the gateway table. Without
// a schedule the gateway runs only when forced: server control 10 from the administrator runs it
// at once (refused to a user). With schedules that make it due, the scheduler's pass starts it by
// itself. With no way to reach the peer a run ends as a connection failure: its report lines are
// in the log, exactly one Connection Failure Report reaches the administrator's mailbox, and the
// peer's password is in no line the server printed and no log or report file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";
using gatewayfixture::AddGateway;
using gatewayfixture::kPeerPassword;

using clientrun::ClientRun;

class GatewayRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    office_.desktopStep = AddGateway;
    ASSERT_EQ(office_.Make(), 0);
    port_ = office_.Listen();
    ASSERT_NE(port_, 0);
  }
  ClientRun Client(const std::string& user, const std::string& password,
                   const std::string& command) const {
    return clientrun::Retried(office_, port_, user, password, command);
  }

  // The password is in no printed line (the console and the log) and in no log or report file
  // the server left.
  void ExpectNoPassword(const Server& server) const {
    EXPECT_EQ(server.text().find(kPeerPassword), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(office_.home)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (ext != ".log" && ext != ".txt" && ext != ".LOG" && ext != ".TXT" &&
          name.find("Log") == std::string::npos && name.find("log") == std::string::npos)
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(kPeerPassword), std::string::npos) << entry.path();
    }
  }
  // The number of Connection Failure Reports in the administrator's mailbox, once one is there.
  size_t FailureReports(Server& server) const {
    ClientRun list;
    for (int tries = 0; tries < 50; ++tries) {
      list = Client(kAdmin, kAdminPassword, "list");
      if (list.output.find("Connection Failure Report") != std::string::npos) break;
      server.Pump(200);
    }
    size_t reports = 0;
    for (size_t at = list.output.find("Connection Failure Report"); at != std::string::npos;
         at = list.output.find("Connection Failure Report", at + 1))
      ++reports;
    return reports;
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

// The same post office with a document whose schedules make the gateway due at once.
class ScheduledGatewayRun : public GatewayRun {
 protected:
  void SetUp() override {
    gatewayfixture::gScheduled = true;
    GatewayRun::SetUp();
    gatewayfixture::gScheduled = false;
  }
};

TEST_F(GatewayRun, AForcedRunThatCannotConnectMailsTheAdministratorOnce) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_NE(server.text().find("Gateways "), std::string::npos) << server.text();

  const ClientRun user = Client("demo", "demo-pass", "control gateway Peer");
  EXPECT_EQ(user.status, 2) << user.output;
  EXPECT_NE(user.output.find("error 1029"), std::string::npos) << user.output;
  server.Pump(200);
  EXPECT_EQ(server.Count("Could not open gateway connection"), 0u) << server.text();

  // The demo user's session may still be resetting when the administrator's run asks for a
  // line: that run says it found no free session and is forced again.
  for (int tries = 0; tries < 10; ++tries) {
    const size_t busyBefore = server.Count("No available sessions");
    const ClientRun admin = Client(kAdmin, kAdminPassword, "control gateway Peer");
    EXPECT_EQ(admin.status, 0) << admin.output << server.text();
    EXPECT_NE(admin.output.find("Gateway run requested"), std::string::npos) << admin.output;
    for (int i = 0; i < 200 && server.Count("Gateway Peer could not be started") == 0 &&
                    server.Count("No available sessions") == busyBefore;
         ++i)
      server.Pump(100);
    if (server.Count("No available sessions") == busyBefore) break;
  }
  ASSERT_TRUE(server.WaitFor("Gateway Peer could not be started", 20)) << server.text();
  EXPECT_EQ(server.Count("Could not open gateway connection"), 1u) << server.text();

  // The report reaches the administrator's mailbox, once.
  EXPECT_EQ(FailureReports(server), 1u) << server.text();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  ExpectNoPassword(server);
}

// Nobody asks for this run: the scheduler's first pass after the start finds the gateway due,
// gives it a free line and the run starts there; with no way to reach the peer it ends as a
// connection failure with its report lines and one Connection Failure Report.
TEST_F(ScheduledGatewayRun, TheSchedulerStartsADueGatewayOnAFreeLine) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  ASSERT_TRUE(server.WaitFor("Gateway Peer could not be started", 30)) << server.text();
  EXPECT_EQ(server.Count("Could not open gateway connection"), 1u) << server.text();
  EXPECT_EQ(server.Count("No available sessions"), 0u) << server.text();
  EXPECT_EQ(FailureReports(server), 1u) << server.text();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  ExpectNoPassword(server);
}

}  // namespace
