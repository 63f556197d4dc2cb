// A serial line in the real program: "Ports/COM1.SES" names one end of a pair of
// pseudo-terminals that socat joins like a null-modem cable (a direct line); the command-line
// client on the other end runs the key exchange, logs in, lists the mailbox and shows a message;
// the next call, made at once after its hang-up, is served as well, and the line waits again. The
// same through the modem exchange: the line's modem runs the Hayes script from "Modems" and
// answers the client's modem, which dials. A dial script: with a terminal server's gate in front of
// the line's modem, the client's connection document names the Hayes script from "modems" and a
// dial script from "scripts" that answers the gate's prompt; the line then waits for the next
// call.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/buildpaths.h"
#include "tests/server/clientrun.h"
#include "tests/server/lineends.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;
using lineends::Line;

// The program's descriptors open on the device.
int OpenOn(pid_t pid, const std::string& device) {
  int count = 0;
  std::error_code ignored;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string() == device) ++count;
  }
  return count;
}

// Whether the program closes the device and then opens it again within 20 seconds.
bool Reopened(pid_t pid, const std::string& device) {
  bool closed = false;
  for (int i = 0; i < 2000; ++i) {
    const int open = OpenOn(pid, device);
    if (open == 0) closed = true;
    if (closed && open > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SerialRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.messages = 2;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  ClientRun Client(const std::string& device, const std::string& command) const {
    return clientrun::Run("env QVCLIENT_PASSWORD=demo-pass XDG_CONFIG_HOME=" +
                          office_.File("config") + " " + QVCLIENT_BINARY + " --serial " + device +
                          " --speed 115200 --user demo --accept-new-key " + command);
  }

  // The server with its line on line: a client on client logs in and lists the mailbox; its
  // hang-up ends the session, and the next call, made at once while the server is still ending
  // the session and resetting its line, shows a message (its connect request is made again until
  // the line answers); after it the server closes the line, opens it again and waits.
  void TwoCalls(const std::string& line, const std::string& client, const std::string& dial) {
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("started.")) << server.text();
    EXPECT_TRUE(server.WaitFor("Session 20: " + line, 10)) << server.text();
    const ClientRun listed = Client(client, dial + "list");
    EXPECT_EQ(listed.status, 0) << listed.output << server.text();
    EXPECT_NE(listed.output.find("Logged in as demo"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("2 message(s)"), std::string::npos) << listed.output;
    const ClientRun shown = Client(client, dial + "show 1");
    EXPECT_EQ(shown.status, 0) << shown.output << server.text();
    EXPECT_NE(shown.output.find("Subject: Message 2"), std::string::npos) << shown.output;
    EXPECT_TRUE(Reopened(server.pid(), line)) << server.text();
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(SerialRun, ClientOverADirectLineLogsInListsAndShowsThenTheLineWaitsAgain) {
  Line cable(office_.home, false);
  ASSERT_FALSE(cable.ends[0].empty());
  ASSERT_FALSE(cable.ends[1].empty());
  std::filesystem::create_directories(office_.File("ZUZU/Ports"));
  std::ofstream(office_.File("ZUZU/Ports/COM1.SES"))
      << "SESSID 20 CONNTYPE 4 PORT '" << cable.ends[0] << "' CONFIG 115200 MODEM 0\r\n";
  std::ofstream(office_.File("ZUZU/Ports/ignored.ses")) << "SESSID 21 CONNTYPE 8\r\n";
  TwoCalls(cable.ends[0], cable.ends[1], "");
}

// The server's line on the first end of the modem exchange, its modem run by the Hayes script.
void AnsweringLine(const pofixture::PostOffice& office, const std::string& line) {
  std::filesystem::create_directories(office.File("ZUZU/Ports"));
  std::filesystem::create_directories(office.File("ZUZU/Modems"));
  std::ofstream(office.File("ZUZU/Modems/hayes.mdm"))
      << "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMHUP ATH\\r MDMATT +++ MDMANS ATA\\r\r\n";
  std::ofstream(office.File("ZUZU/Ports/COM1.SES"))
      << "SESSID 20 CONNTYPE 4 PORT '" << line << "' CONFIG 115200 SCRIPT hayes.mdm\r\n";
}

TEST_F(SerialRun, ClientDialsThroughModemsLogsInListsAndShowsThenTheLineWaitsAgain) {
  Line exchange(office_.home, true);
  ASSERT_FALSE(exchange.ends[0].empty());
  ASSERT_FALSE(exchange.ends[1].empty());
  AnsweringLine(office_, exchange.ends[0]);
  TwoCalls(exchange.ends[0], exchange.ends[1], "--dial 5551234 ");
}

TEST_F(SerialRun, ClientsDialScriptAnswersTheGateThenLogsInAndLists) {
  Line exchange(office_.home, true, {"--gate", "login: ", "office"});
  ASSERT_FALSE(exchange.ends[0].empty());
  ASSERT_FALSE(exchange.ends[1].empty());
  AnsweringLine(office_, exchange.ends[0]);
  // The client's settings: the connection document, the modem's commands, the dial script.
  const std::string client = office_.File("client");
  for (const char* sub : {"/qvp", "/modems", "/scripts"})
    std::filesystem::create_directories(client + sub);
  std::ofstream(client + "/modems/hayes")
      << "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMDIAL ATD%s\\r MDMTONE T MDMHUP ATH\\r MDMATT +++ "
         "MDMANS ATA\\r";
  std::ofstream(client + "/scripts/office")
      << "/ a carriage return wakes the gate; its prompt, in any case\r\nSEND \"\\r\"\r\n"
         "WAITFOR -t600 LOGIN:\r\nSEND \"office\\r\"\r\nDISPLAY through\r\n";
  std::ofstream(client + "/qvp/dialup")
      << "CONNTYPE 4 PORT '" << exchange.ends[1]
      << "' CONFIG 115200 ORIG 1 PHONE 5551234 CD 1 SCRIPT hayes SCRIPT2 office\n";
  std::ofstream(client + "/dialup.set") << "CONNVIA dialup\n";
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(server.WaitFor("Session 20: " + exchange.ends[0], 10)) << server.text();
  // Without the script's answer the gate would pass nothing on and no login could be made.
  const ClientRun listed =
      clientrun::Run("env QVCLIENT_PASSWORD=demo-pass " + std::string(QVCLIENT_BINARY) +
                     " --settings " + client + "/dialup.set --user demo --accept-new-key list");
  EXPECT_EQ(listed.status, 0) << listed.output << server.text();
  EXPECT_NE(listed.output.find("Logged in as demo"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("2 message(s)"), std::string::npos) << listed.output;
  EXPECT_TRUE(Reopened(server.pid(), exchange.ends[0])) << server.text();
}

}  // namespace
