// A telephony line in the real program: "Ports/tapi1.ses" names port type 16 and the line's
// permanent id, whose modem the INI file's section "TAPI" puts on one end of the modem exchange
// (a modem on each of two pseudo-terminals, a telephone line between them). The command-line
// client dials with --tapi over the other modem: the line answers, the client logs in and lists
// the mailbox; after the hang-up the line waits for the next call, which is served as well.
// A line id that no device has is reported and the server goes on serving.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/buildpaths.h"
#include "tests/server/clientrun.h"
#include "tests/server/lineends.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

class TapiRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.messages = 2;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    std::filesystem::create_directories(office_.File("ZUZU/Ports"));
  }
  ClientRun Client(const std::string& device, const std::string& command) const {
    return clientrun::Run("env QVCLIENT_PASSWORD=demo-pass XDG_CONFIG_HOME=" +
                          office_.File("config") + " " + QVCLIENT_BINARY + " --tapi 2B --serial " +
                          device + " --speed 115200 --dial 5551234 --user demo --accept-new-key " +
                          command);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(TapiRun, AnswersTheClientsCallThenWaitsForTheNext) {
  lineends::Line exchange(office_.home, true);
  ASSERT_FALSE(exchange.ends[0].empty());
  ASSERT_FALSE(exchange.ends[1].empty());
  office_.Ini("[TAPI]\nLine0=1A," + exchange.ends[0] + ",115200\n");
  std::ofstream(office_.File("ZUZU/Ports/tapi1.ses"))
      << "SESSID 20 CONNTYPE 16 TAPIID 1A TAPIPORT 'Modem1' LINE 1\r\n";
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(server.WaitFor("Session 20: Modem1", 10)) << server.text();
  const ClientRun listed = Client(exchange.ends[1], "list");
  EXPECT_EQ(listed.status, 0) << listed.output << server.text();
  EXPECT_NE(listed.output.find("Logged in as demo"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("2 message(s)"), std::string::npos) << listed.output;
  // The line is answered again for a second call.
  const ClientRun shown = Client(exchange.ends[1], "show 1");
  EXPECT_EQ(shown.status, 0) << shown.output << server.text();
  EXPECT_NE(shown.output.find("Subject: Message 2"), std::string::npos) << shown.output;
}

TEST_F(TapiRun, LineWithoutDeviceIsReportedAndTheServerServes) {
  office_.Ini("[TAPI]\nLine0=1A,/nonexistent/modem,115200\n");
  std::ofstream(office_.File("ZUZU/Ports/tapi1.ses"))
      << "SESSID 20 CONNTYPE 16 TAPIID 7 TAPIPORT 'Modem7'\r\n";
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(server.WaitFor("Session 20: Modem7", 10)) << server.text();
  EXPECT_TRUE(server.WaitFor("Init session", 30)) << server.text();
  EXPECT_EQ(kill(server.pid(), 0), 0);
}

}  // namespace
