// The real program's TCP link against a damaged client stream, over loopback through a relay
// that spoils one packet: a broken packet that arrives while a good request waits to be served
// fails the link after that request is answered, and the server closes the connection instead of
// waiting for ever for a request that was lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "loginclient.h"
#include "pofixture.h"
#include "relay.h"
#include "serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

constexpr int kReqSanity = 48;

class LinkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  void TearDown() override { porttest::Lines quiet; }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
};

TEST_F(LinkRun, BrokenPacketBehindAWaitingRequestEndsTheConnection) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  relay::Relay relay(port_, "127.0.0.1");
  ASSERT_NE(0, relay.port());
  loginclient::Client client(relay.port());
  ASSERT_TRUE(client.Up()) << server.text();
  tReplyData reply;
  ASSERT_EQ(0, client.Login(kDemoUserDefault, kDemoPasswordDefault, &reply)) << server.text();
  // Two good requests and a broken one arrive together: the server reads the second while it
  // answers the first, and the broken one while it takes the second.
  relay.DamageThirdOfNextThree();
  uint8_t request[kQVPRecordSize] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, QVPSend(client.link(), kReqSanity, request, 0));
  // The relay passes on what the server sent before it closed, then closes the client's side:
  // the client reads its link to that end (the answers may still be on the way when the server
  // has closed).
  int answers = 0;
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    porttest::Lines quiet;
    int code = 0, isReply = 0;
    uint8_t record[kQVPRecordSize];
    while (QVPReceive(client.link(), &code, record, &isReply) == 0 && code != 0) {
      if (code == kReqSanity) ++answers;
      code = 0;
    }
    if (ended) break;
    ended = QVPIdle(client.link()) != 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(relay.ServerClosed()) << "the server still waits on the broken link\n"
                                    << server.text();
  EXPECT_EQ(2, answers) << "the two good requests are answered";
}

}  // namespace
