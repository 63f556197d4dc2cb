// The pipe listener in the real program: the command-line client on the same machine reaches the
// server through a local pipe (the rendezvous in the home folder's run folder), runs the key
// exchange, logs in, lists the mailbox and shows a message; a pipe that finds no free network
// session is aborted with 1018, which the client reports; once the sessions are free again the
// next client gets in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/clientrun.h"
#include "tests/server/loginclient.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "transport/pipes/pipetable.h"
#include "transport/pipes/serpipe.h"

namespace {

using clientrun::ClientRun;

class PipeRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.messages = 2;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    // TCP on a free port of its own: the pipes are what is tested.
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    QVPSetPipeRunFolder(office_.home + "/run");
    ASSERT_EQ(QVPInitPipeTable(8), 0);
    ASSERT_EQ(QVPBegin(nullptr), 0);
  }
  void TearDown() override {
    porttest::Lines quiet;
    QVPFreePipeTable();
    QVPSetPipeRunFolder("");
  }
  ClientRun Client(const std::string& command) const {
    return clientrun::Run("env QVCLIENT_PASSWORD=demo-pass QVSZEL_HOME=" + office_.home +
                          " XDG_CONFIG_HOME=" + office_.File("config") + " " + QVCLIENT_BINARY +
                          " --local --user demo --accept-new-key " + command);
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
};

// Whether the server has aborted the pipe a driver holds: its code, or 0 while it has not.
uint32_t Aborted(const CSerPipe& pipe) {
  const uint8_t* tx = pipe.TxArea();
  uint32_t flags = 0, reason = 0;
  std::memcpy(&flags, tx + kPipeFlags, 4);
  std::memcpy(&reason, tx + kPipeReason, 4);
  return (flags & kPipeClosedBit) != 0 ? reason : 0;
}

TEST_F(PipeRun, ClientLogsInListsAndShowsThenABusyServerAbortsWith1018) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  struct stat st{};
  ASSERT_EQ(stat((office_.home + "/run/pipe.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((office_.home + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const ClientRun listed = Client("list");
  EXPECT_EQ(listed.status, 0) << listed.output << server.text();
  EXPECT_NE(listed.output.find("Logged in as demo"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("CAST link"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("2 message(s)"), std::string::npos) << listed.output;
  const ClientRun shown = Client("show 1");
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("Subject: Message 2"), std::string::npos) << shown.output;

  // A TCP connection and pipes that never log in hold the network sessions until a pipe is
  // refused (the pipe table has a slot per network session: the TCP connection's slot is free).
  // The TCP link is up only once a session has answered its connect request: it holds that
  // session before the first pipe comes.
  auto tcp = std::make_unique<loginclient::Client>(port_);
  ASSERT_TRUE(tcp->Up()) << server.text();
  std::vector<std::unique_ptr<CSerPipe>> held;
  const tCfgRec cfg{"ORIG 1", nullptr};
  // Adds holders until one is refused after at least `accepted` more were taken: its code.
  auto holdUntilRefused = [&](int accepted) {
    for (int i = 0; i < 40; ++i) {
      auto pipe = std::make_unique<CSerPipe>();
      // The abort may come before the client has looked at its pipe, or after.
      uint32_t refused = uint32_t(pipe->Init(&cfg, 0));
      for (int wait = 0; wait < 20 && refused == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        refused = Aborted(*pipe);
      }
      if (refused == 0) {
        held.push_back(std::move(pipe));
        --accepted;
      } else if (accepted <= 0) {
        return refused;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return 0u;
  };
  EXPECT_EQ(holdUntilRefused(1), 1018u);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_TRUE(server.WaitFor("QV/Local: Connection dropped - error 1018", 10)) << server.text();
  // The TCP client hangs up: a pipe takes its session instead while the command-line client
  // tries.
  tcp.reset();
  EXPECT_EQ(holdUntilRefused(1), 1018u);
  EXPECT_EQ(held.size(), 2u);
  const ClientRun busy = Client("list");
  EXPECT_EQ(busy.status, 2) << busy.output;
  EXPECT_NE(busy.output.find("error 1018"), std::string::npos) << busy.output;

  // The holders let go: their sessions come free and the next client gets in.
  held.clear();
  ClientRun again;
  for (int tries = 0; tries < 20; ++tries) {
    again = Client("list");
    if (again.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(again.status, 0) << again.output << server.text();
}

}  // namespace
