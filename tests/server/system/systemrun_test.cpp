// The system tasks in the real program, driven by the command-line client: server control 0
// queues the full audit for an administrator (refused to a user), which SysWork runs on its next
// pass, writing the disk-use report; server control 14 answers the requested counters; the
// server with all its system tasks still stops at once on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

class SystemRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = "boss";
    office_.secondPassword = "boss-pass";
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  ClientRun Retried(const std::string& user, const std::string& password,
                    const std::string& command) const {
    return clientrun::Retried(office_, port_, user, password, command);
  }
  bool Found(const std::string& name) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(office_.home))
      if (entry.path().filename() == name) return true;
    return false;
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(SystemRun, ControlAuditAndStatisticsThenFastShutdown) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  // A new post office is not audited at its first start.
  EXPECT_TRUE(server.WaitFor("Next scheduled audit: ", 20)) << server.text();
  EXPECT_EQ(server.Count("Audit started"), 0u) << server.text();

  const ClientRun user = Retried("demo", "demo-pass", "control audit 0");
  EXPECT_EQ(user.status, 2) << user.output;
  EXPECT_NE(user.output.find("error 1029"), std::string::npos) << user.output;
  server.Pump(200);
  EXPECT_EQ(server.Count("Full audit requested"), 0u);
  EXPECT_FALSE(Found("DiskUse.txt"));

  const ClientRun admin = Retried("boss", "boss-pass", "control audit 0");
  EXPECT_EQ(admin.status, 0) << admin.output << server.text();
  EXPECT_TRUE(server.WaitFor("Full audit requested", 20)) << server.text();
  EXPECT_TRUE(server.WaitFor("Audit ended", 60)) << server.text();
  // The report is closed as the audit's last step.
  bool found = false;
  for (int tries = 0; tries < 100 && !found; ++tries) {
    found = Found("DiskUse.txt");
    if (!found) server.Pump(100);
  }
  EXPECT_TRUE(found) << server.text();
  // After the audit the next one is scheduled again.
  server.Pump(300);
  EXPECT_GE(server.Count("Next scheduled audit: "), 2u) << server.text();

  const ClientRun stats = Retried("boss", "boss-pass", "control stats");
  EXPECT_EQ(stats.status, 0) << stats.output << server.text();
  std::map<int, double> counters;
  std::istringstream lines(stats.output);
  for (std::string line; std::getline(lines, line);) {
    int id = 0;
    double value = 0;
    if (std::sscanf(line.c_str(), "%d %lf", &id, &value) == 2) counters[id] = value;
  }
  EXPECT_EQ(counters[1], 1.0) << stats.output;
  EXPECT_EQ(counters[2], 8.0) << stats.output;
  EXPECT_EQ(counters[2111], 100.0) << stats.output;  // no audit running
  EXPECT_EQ(counters.count(2001), 1u) << stats.output;

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  EXPECT_NE(server.text().find("Fast Shutdown Requested"), std::string::npos);
}

}  // namespace
