// The diagnostics of the real program: with the dropout monitor on, an idle server (its tasks
// waiting in the kernel) is never reported; the performance statistics and the memory figures
// are printed at the console's commands; and a fault injected into a session task (gdb stops the
// session in its object-open handler and delivers SIGSEGV there) gives a crash report naming the
// session and its user, after which the server shuts down from the main thread's own context
// and the next start finds a post office it reads and serves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

class CrashRun : public testing::Test {
 protected:
  void SetUp() override {
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    // The monitor samples the task thread every 10 ms and reports 100 ms in one place.
    office_.Ini("[Debug]\nDropOut=100\nDropOutCheck=10\n");
  }
  ClientRun Command(const std::string& arguments) const {
    return clientrun::Run("env QVSZEL_HOME=" + office_.home + " " + QVCOMMAND_BINARY + " " +
                          arguments);
  }
  // The crash report written in the home folder.
  // (Its lines end in CR LF; the text comes back with LF only.)
  std::string Report() const {
    for (const auto& entry : std::filesystem::directory_iterator(office_.home)) {
      if (entry.path().extension() == ".RPT") {
        std::string text = Read(entry.path().string());
        std::erase(text, '\r');
        return text;
      }
    }
    return "";
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(CrashRun, IdleMonitorPerformanceCommandsThenAFaultInASession) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 60)) << server.text();
  // A logged-in client, then an idle server: its tasks wait in the kernel.
  EXPECT_EQ(clientrun::Retried(office_, port_, "demo", "demo-pass", "login").status, 0);
  server.Pump(1500);

  struct Step {
    const char* arguments;
    std::vector<const char*> printed;
  };
  const Step steps[] = {
      {"10391", {}},
      {"10392",
       {"_______________________________________________\nMTA Delivery Stats:\n",
        "   Msgs processed :  0\n   Msg deliveries :  0\n   Time       :  0 ms\n"
        "   Msgs / sec :  n/a\n   Average    :  n/a\n   Longest    :  0 ms\n",
        "Task totals: Loops=", "MTA stats: Runs=", "System I/O operations: total=",
        "FindOFR blocks : 0\nFindSessUP blocks : 0\n"}},
      {"10203",
       {"Heap statistics: ", " allocations amounting to ", "Total Windows memory: ",
        "Free address space  : ", "Free server memory  : "}},
  };
  for (const Step& step : steps) {
    const ClientRun command = Command(step.arguments);
    EXPECT_EQ(command.status, 0) << step.arguments << ": " << command.output;
    EXPECT_EQ(command.output, "Answer 0\n") << step.arguments;
    for (const char* text : step.printed)
      EXPECT_TRUE(server.WaitFor(text, 20)) << step.arguments << ": " << text << server.text();
  }
  // The memory figures are grouped by commas, right-aligned in 13 columns.
  EXPECT_TRUE(std::regex_search(server.text(),
                                std::regex("Total Windows memory: +[0-9]{1,3}(,[0-9]{3})+ bytes "
                                           "\\( *[0-9]{1,3}(,[0-9]{3})+ bytes virtual\\)\n")))
      << server.text();
  EXPECT_EQ(server.Count("Dropout detected"), 0u) << server.text();

  // gdb stops the next object open in its session task and leaves a SIGSEGV there.
  const std::string gdbLog = office_.File("gdb.log");
  // (Its reading of the program's debugging information is left out: the symbol table will do.)
  const std::string gdb = "timeout 120 gdb -nx -batch --readnever -p " +
                          std::to_string(server.pid()) +
                          " -iex 'set debuginfod enabled off' -ex 'set pagination off'"
                          // The monitor's sampling signal passes unseen.
                          " -ex 'handle all nostop noprint pass' -ex 'break doObjOpen'"
                          // The fault comes as the session goes on, gdb gone.
                          " -ex continue -ex delete -ex 'queue-signal SIGSEGV' -ex detach"
                          " > " + gdbLog + " 2>&1";
  std::thread debugger([&gdb] { (void)clientrun::Run(gdb); });
  // Once the breakpoint is set the client may come: the server runs on when gdb continues.
  for (int tries = 0; tries < 1200 && Read(gdbLog).find("Breakpoint 1 at") == std::string::npos;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(Read(gdbLog).find("Breakpoint 1 at"), std::string::npos) << Read(gdbLog);
  // (The client, its server gone, would try again for a minute.)
  const std::string lister = "timeout 10 env QVCLIENT_PASSWORD=demo-pass XDG_CONFIG_HOME=" +
                           office_.File("config") + " " + QVCLIENT_BINARY + " --user demo --port " +
                           std::to_string(port_) + " --accept-new-key list";
  std::thread client([&lister] { (void)clientrun::Run(lister); });
  const int status = server.Wait(120);
  client.join();
  debugger.join();
  EXPECT_EQ(status, 128 + SIGSEGV) << server.text() << Read(gdbLog);
  const std::string report = Report();
  EXPECT_NE(report.find("Server exception context:\n"), std::string::npos) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex("  Session [0-9]+: LAN +LoggedIn 'demo' "
                                                   "\\[[0-9]+s\\]\n")))
      << report;
  // The fault's place: the session's object-open handler (named once the symbol tables,
  // built on a thread of their own, are there).
  EXPECT_NE(report.find("Traceback is: "), std::string::npos) << report;
  // The shutdown ran after the tasks stopped, from the main thread's context.
  EXPECT_NE(server.text().find("Clean server shutdown complete."), std::string::npos)
      << server.text();

  // The next start serves the post office: a login and a listing of the desktop.
  Server next(office_.home);
  ASSERT_TRUE(next.WaitFor("Next scheduled audit: ", 120)) << next.text();
  const ClientRun list = clientrun::Retried(office_, port_, "demo", "demo-pass", "list");
  EXPECT_EQ(list.status, 0) << list.output << next.text();
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(60), 0) << next.text();
}

}  // namespace
