// The system tasks in the real program, driven by the command-line client: server control 0
// queues the full audit for an administrator (refused to a user), which SysWork runs on its next
// pass, writing the disk-use report; server control 14 answers the requested counters; the
// server with all its system tasks still stops at once on SIGTERM. The system-information object
// lists the session slots and the tasks to an administrator, one round of rows. The command
// program reaches the console's commands over the private command socket.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  ClientRun Client(const std::string& user, const std::string& password,
                   const std::string& command) const {
    return clientrun::Client(office_, port_, user, password, command);
  }
  ClientRun Retried(const std::string& user, const std::string& password,
                    const std::string& command) const {
    return clientrun::Retried(office_, port_, user, password, command);
  }
  // The command program with its arguments: its output and exit status.
  ClientRun Command(const std::string& arguments) const {
    return clientrun::Run("env QVSZEL_HOME=" + office_.home + " " + QVCOMMAND_BINARY + " " + arguments);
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
  for (int tries = 0; tries < 200 && server.Count("Next scheduled audit: ") < 2; ++tries) {
    server.Pump(100);
  }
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Logged", 0) != 0 && line != "Disconnected" && !line.empty())
      lines.push_back(line);
  return lines;
}

TEST_F(SystemRun, MonitorRowsOfSessionsAndTasks) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();

  const ClientRun user = Retried("demo", "demo-pass", "sessions");
  EXPECT_EQ(user.status, 2) << user.output;
  EXPECT_NE(user.output.find("error 1029"), std::string::npos) << user.output;

  // The server has two network session slots: a row each, the administrator's own logged in
  // over TCP (code 6) with its user, its client kind and the queued information object (16).
  const ClientRun sessions = Retried("boss", "boss-pass", "sessions");
  EXPECT_EQ(sessions.status, 0) << sessions.output << server.text();
  const auto rows = Lines(sessions.output);
  ASSERT_EQ(rows.size(), 2u) << sessions.output;
  EXPECT_EQ(rows[0].rfind("0: session 1 ", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("1: session 2 ", 0), 0u) << rows[1];
  int mine = 0;
  for (const auto& row : rows) {
    if (row.find("user 'boss'") == std::string::npos) {
      EXPECT_NE(row.find("code 90 kind 0 flags 0x0000 name '' user ''"), std::string::npos) << row;
      continue;
    }
    ++mine;
    EXPECT_NE(row.find("code 6 "), std::string::npos) << row;
    EXPECT_EQ(row.find("kind 0 "), std::string::npos) << row;
    EXPECT_NE(row.find("16q"), std::string::npos) << row;
  }
  EXPECT_EQ(mine, 1) << sessions.output;

  // Listing kind 2: exactly the five system tasks.
  const ClientRun system = Retried("boss", "boss-pass", "tasks 2");
  EXPECT_EQ(system.status, 0) << system.output << server.text();
  const auto tasks = Lines(system.output);
  const char* const expected[][2] = {{"SysMon", "Network connection dispatcher"},
                                     {"SysWork", "Audit and message delivery"},
                                     {"SysUI", "User interface task"},
                                     {"SysStats", "Stats events I/O task"},
                                     {"SysJobs", "Background operations task"}};
  ASSERT_EQ(tasks.size(), 5u) << system.output;
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(tasks[i].rfind(std::string(expected[i][0]) + "\t" + expected[i][1] + "\t", 0), 0u)
        << tasks[i];

  // Listing kind 1: the system tasks, the mirroring task (never started: no name, no figures)
  // and the session slots from slot 1 on.
  const ClientRun all = Retried("boss", "boss-pass", "tasks 1");
  EXPECT_EQ(all.status, 0) << all.output << server.text();
  const auto every = Lines(all.output);
  ASSERT_EQ(every.size(), 7u) << all.output;
  EXPECT_EQ(every[5], "\tMirroring operations task\truns 0\tcpu 0.000 ms") << all.output;
  EXPECT_EQ(every[6].rfind("Sess", 0), 0u) << every[6];

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
}

TEST_F(SystemRun, ConsoleCommandsFromTheCommandProgram) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  // Commands act once the server is ready (SysWork's first pass reports the next audit).
  ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 20)) << server.text();
  struct Step {
    const char* arguments;
    const char* answer;
    const char* printed;  // what the server prints (or null)
  };
  // Logins off: a login is refused (1053); on again: it is let in.
  const Step off = {"10110", "Answer 0", "Logins are now disabled."};
  auto run = [&](const Step& step) {
    const ClientRun command = Command(step.arguments);
    EXPECT_EQ(command.status, 0) << step.arguments << ": " << command.output;
    EXPECT_EQ(command.output, std::string(step.answer) + "\n") << step.arguments;
    if (step.printed != nullptr)
      EXPECT_TRUE(server.WaitFor(step.printed, 20)) << step.arguments << server.text();
  };
  run(off);
  ClientRun refused = Client("demo", "demo-pass", "login");
  for (int tries = 0; tries < 20 && refused.output.find("1053") == std::string::npos; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    refused = Client("demo", "demo-pass", "login");
  }
  EXPECT_NE(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("1053"), std::string::npos) << refused.output;
  run({"enable-logins", "Answer 0", "Logins are now enabled."});
  EXPECT_EQ(Retried("demo", "demo-pass", "login").status, 0);

  const Step steps[] = {
      // The mail queues, the sessions and the statistics listed on the console.
      {"mta-queue", "Answer 0", "MTA queues:"},
      {"sessions", "Answer 0", nullptr},
      {"stats", "Answer 0", "Server statistics:"},
      // A hold of 30 seconds, its status (under way or held), its end; a second end has none.
      {"hold 30", "Answer 0", "Snapshot Hold Succeeded ["},
      {"10402", "Answer 2", nullptr},
      {"release-hold", "Answer 0", "Snapshot Hold Terminated"},
      {"10401", "Answer 1030", nullptr},
      {"hold-status", "Answer 0", nullptr},
      // Task messages to every session: the link status lines, the open objects' dump.
      {"link-status", "Answer 0", nullptr},
      {"dump-objects", "Answer 0", nullptr},
      // A force-off of a user without a session.
      {"force-off nobody", "Answer 1051", nullptr},
      // A command this server does not serve.
      {"12345", "Answer 1017", nullptr},
      {"stop-audit", "Answer 0", "Stop audit requested."},
  };
  for (const Step& step : steps) run(step);
  // The hold was of 30 seconds (1800 ticks), a moment of it gone when it was complete.
  const size_t held = server.text().find("Snapshot Hold Succeeded [");
  ASSERT_NE(held, std::string::npos);
  const int left = std::atoi(server.text().c_str() + held + 25);
  EXPECT_TRUE(left == 29 || left == 30) << server.text().substr(held, 60);

  // Neither an unknown name nor an unreachable socket reaches a server.
  EXPECT_EQ(Command("no-such-command").status, 1);
  EXPECT_EQ(Command("--socket " + office_.File("nothing.sock") + " about").status, 2);

  // The same commands from an administrator's client (server control 13); a user gets 1029.
  const ClientRun user = Retried("demo", "demo-pass", "control command 10402");
  EXPECT_EQ(user.status, 2) << user.output;
  EXPECT_NE(user.output.find("error 1029"), std::string::npos) << user.output;
  const ClientRun status = Retried("boss", "boss-pass", "control command 10402");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_NE(status.output.find("Answer 0\n"), std::string::npos) << status.output;
  const ClientRun logLine = Retried("boss", "boss-pass", "control command 10223 1");
  EXPECT_NE(logLine.output.find("Answer 0\n"), std::string::npos) << logLine.output;
  EXPECT_EQ(Retried("demo", "demo-pass", "login").status, 0);
  EXPECT_TRUE(server.WaitFor(" Start", 20)) << server.text();
  EXPECT_EQ(Retried("boss", "boss-pass", "control command 10223 0").status, 0);

  run({"fast-quit", "Answer 0", nullptr});
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  EXPECT_NE(server.text().find("Fast Shutdown Requested"), std::string::npos);
}

// The login log is kept in the system profile: switched on from the command program, it is still
// on after a restart (a login is reported), as it was off before (none was).
// A broadcast reaches a logged-in client, from the console's command (10103 with its text, by
// the command program) and from an administrator's client (request 39). The sender repeats
// until the listener, which leaves at the first broadcast it shows, has left: it may log in late.
TEST_F(SystemRun, BroadcastsReachALoggedInClient) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 60)) << server.text();
  struct Case {
    const char* text;
    bool console;
  };
  for (const Case& c : {Case{"Lunch at noon", true}, Case{"Backup tonight", false}}) {
    SCOPED_TRACE(c.text);
    std::atomic<bool> left{false};
    ClientRun listener;
    std::thread listening([&] {
      listener = Retried("demo", "demo-pass", "listen 60");
      left = true;
    });
    for (int tries = 0; tries < 100 && !left; ++tries) {
      const ClientRun sent = c.console ? Command("10103 '" + std::string(c.text) + "'")
                                       : Retried("boss", "boss-pass",
                                                "broadcast '" + std::string(c.text) + "'");
      EXPECT_EQ(sent.status, 0) << sent.output;
      for (int wait = 0; wait < 5 && !left; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    listening.join();
    EXPECT_EQ(listener.status, 0) << listener.output;
    EXPECT_NE(listener.output.find(std::string("Broadcast: ") + c.text + "\n"), std::string::npos)
        << listener.output;
  }
}

TEST_F(SystemRun, TheLoginLogSurvivesARestart) {
  {
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 60)) << server.text();
    EXPECT_EQ(Retried("demo", "demo-pass", "login").status, 0);
    server.Pump(300);
    EXPECT_EQ(server.Count(" Start"), 0u) << server.text();
    const ClientRun on = Command("login-log 1");
    EXPECT_EQ(on.output, "Answer 0\n");
    EXPECT_EQ(Command("fast-quit").status, 0);
    EXPECT_EQ(server.Wait(20), 0) << server.text();
  }
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 60)) << server.text();
  EXPECT_EQ(Retried("demo", "demo-pass", "login").status, 0);
  EXPECT_TRUE(server.WaitFor(" Start", 20)) << server.text();
  EXPECT_TRUE(server.WaitFor("Session Ended.", 20)) << server.text();
  // Off again, by the text "0" whatever the state.
  EXPECT_EQ(Command("10223 0").output, "Answer 0\n");
  EXPECT_EQ(Command("10223 0").output, "Answer 0\n");
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
}

// While the server starts, the command program's Audit Now is refused (1082, with the console's
// line) and Fast Quit ends the server: the command is sent as soon as the socket answers, which
// is before the start-up ends (the server waits a moment after "started." before it is ready).
TEST_F(SystemRun, WhileStartingAuditNowIsRefusedAndFastQuitWorks) {
  Server server(office_.home);
  ClientRun audit;
  for (int tries = 0; tries < 1000; ++tries) {
    audit = Command("audit-now");
    if (audit.status != 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(audit.status, 0) << audit.output;
  EXPECT_EQ(audit.output, "Answer 1082\n");
  EXPECT_TRUE(server.WaitFor(
      "Command not supported during startup (or while running as hot standby server).", 20))
      << server.text();
  EXPECT_EQ(server.Count("Full audit requested"), 0u);
  EXPECT_EQ(Command("fast-quit").output, "Answer 0\n");
  EXPECT_EQ(server.Wait(30), 0) << server.text();
  EXPECT_NE(server.text().find("Fast Shutdown Requested"), std::string::npos) << server.text();
}

// The scheduling policy and nice value of every thread of a process.
std::vector<std::pair<int, int>> ThreadClasses(pid_t pid) {
  std::vector<std::pair<int, int>> classes;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const pid_t thread = std::stoi(entry.path().filename().string());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(thread));
    if (errno == 0) classes.emplace_back(sched_getscheduler(thread), nice);
  }
  return classes;
}

bool AllThreads(pid_t pid, int policy, int nice) {
  const auto classes = ThreadClasses(pid);
  if (classes.empty()) return false;
  for (const auto& [p, n] : classes)
    if (p != policy || (policy != SCHED_IDLE && n != nice)) return false;
  return true;
}

// [QVSetup] NTPriority 2 starts the server in the high class (a nice of -10) where the privilege
// allows, and says so politely where it does not; Low puts every thread in the idle class,
// Medium back at nice 0 (again where the privilege allows).
TEST_F(SystemRun, PrioritiesFromTheSetupAndTheCommands) {
  office_.Ini("[QVSetup]\nNTPriority=2\n");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 60)) << server.text();
  const char kRefused[] = "Could not change process priority.";
  const bool privileged = server.text().find(kRefused) == std::string::npos;
  if (privileged) EXPECT_TRUE(AllThreads(server.pid(), SCHED_OTHER, -10));
  EXPECT_EQ(Command("priority-low").output, "Answer 0\n");
  EXPECT_TRUE(AllThreads(server.pid(), SCHED_IDLE, 0));
  EXPECT_EQ(Command("priority-medium").output, "Answer 0\n");
  if (privileged) {
    EXPECT_TRUE(AllThreads(server.pid(), SCHED_OTHER, 0));
    EXPECT_EQ(Command("fast-quit").output, "Answer 0\n");
    EXPECT_EQ(server.Wait(30), 0) << server.text();
  } else {
    // Leaving the idle class needs the privilege too.
    EXPECT_TRUE(server.WaitFor(kRefused, 20)) << server.text();
  }
}

}  // namespace
