// Two links over loopback TCP driven only through the port calls: a listening link hands its
// waiting connection to QVPGetNewConnecion, the connect exchange (code 51) brings both up, CAST
// keys are installed and full records move both ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "protocol/qvppack.h"
#include "protocol/qvprecord.h"
#include "tcptest.h"
#include "transport/link/connreqcfg.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"
#include "transport/link/sessqvp.h"
#include "porttest.h"

namespace {

using tcptest::Until;


class PortTCP : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVPBegin(nullptr), 0); }
  void TearDown() override {
    porttest::Lines quiet;
    for (tLinkCB h : {client_, server_, listener_}) {
      if (h != 0) (void)QVPDispose(h);
    }
  }
  // A listener, a client link connected to it and the server's link handed over by the listener,
  // both up after the connect exchange.
  void BringUp() {
    ASSERT_EQ(QVPOpen(&listener_, 8, "TCPLISTEN 1 TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr,
                      nullptr, 1),
              0);
    char local[64] = {};
    ASSERT_EQ(QVPGetAddrStr(listener_, kAddrLocalPort, local, sizeof local), 0);
    const char* colon = std::strrchr(local, ':');
    ASSERT_NE(colon, nullptr) << local;
    const std::string conn = std::string("SERVER 127.0.0.1 TCPREMPORT ") + (colon + 1);
    ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    // Nothing is up before the exchange.
    uint32_t state = 0;
    ASSERT_EQ(QVPStatus(client_, &state, nullptr), 0);
    EXPECT_EQ(state & kQVPStatusUp, 0u);

    // The listener hands over the connection; the server answers the connect request.
    bool answered = false, clientUp = false, serverUp = false;
    ASSERT_TRUE(Until([&] {
      if (server_ == 0) EXPECT_EQ(QVPGetNewConnecion(&server_, listener_, 8, "", nullptr, 1), 0);
      EXPECT_EQ(QVPIdle(client_), 0);
      uint32_t flags = 0;
      EXPECT_EQ(QVPStatus(client_, &flags, nullptr), 0);
      clientUp = (flags & kQVPStatusUp) != 0;
      if (server_ != 0) {
        EXPECT_EQ(QVPStatus(server_, &flags, nullptr), 0);
        serverUp = (flags & kQVPStatusUp) != 0;
        EXPECT_EQ(QVPIdle(server_), 0);
        tConnReq request;
        if (porttest::AnswerConnect(server_, &request)) {
          char text[96];
          QVPConnReqToCfg(request, text, sizeof text);
          EXPECT_EQ(std::strncmp(text, "SESSION 1 QVPWINSZ ", 19), 0) << text;
          answered = true;
        }
      }
      return answered && clientUp && serverUp;
    }));
  }
  porttest::PortTypes types_;
  tLinkCB listener_ = 0, client_ = 0, server_ = 0;
};

TEST_F(PortTCP, LoopbackLinksConnectInstallCastAndMoveFullRecords) {
  ASSERT_NO_FATAL_FAILURE(BringUp());
  EXPECT_EQ(QVPGetServerVersion(client_), gProtocolVersion);
  EXPECT_EQ(QVPGetDLEncryptionParm(client_), 1);
  EXPECT_EQ(QVPGetEncryptionType(client_), kQVPCipherLegacy);
  char remote[64] = {};
  EXPECT_EQ(QVPGetAddrStr(server_, kAddrRemote, remote, sizeof remote), 0);
  EXPECT_STREQ(remote, "127.0.0.1");

  // CAST keys, one per direction, as the key exchange installs them.
  uint8_t up[16], down[16];
  for (int i = 0; i < 16; ++i) {
    up[i] = static_cast<uint8_t>(0x11 * i + 5);
    down[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));
  }
  ASSERT_EQ(QVPSetEncryptionTypeAndKeyBytes(client_, kQVPCipherCAST, up, 16, down, 16), 0);
  ASSERT_EQ(QVPSetEncryptionTypeAndKeyBytes(server_, kQVPCipherCAST, down, 16, up, 16), 0);
  EXPECT_EQ(QVPGetEncryptionType(client_), kQVPCipherCAST);
  EXPECT_EQ(QVPGetEncryptionType(server_), kQVPCipherCAST);
  QVPSetClientVersion(server_, kQVPCurrentVersion);
  QVPTwoWay(server_, 1);

  // Full records: requests from the client, replies from the server.
  std::mt19937 rng(44);
  for (int i = 0; i < 40; ++i) {
    for (auto [from, to, reply] : {std::tuple{client_, server_, 0}, std::tuple{server_, client_, 1}}) {
      uint8_t record[kQVPRecordSize], copy[kQVPRecordSize], expected[kQVPRecordSize];
      const uint16_t objId = uint16_t(rng());
      const uint16_t word2 = uint16_t(rng());
      porttest::FullRecord(record, rng, objId, word2);
      std::memcpy(copy, record, sizeof copy);
      ASSERT_NO_FATAL_FAILURE(porttest::Expected(record, reply, expected));
      ASSERT_EQ(QVPSend(from, 8, record, reply), 0);
      EXPECT_EQ(0, std::memcmp(record, copy, sizeof copy));
      int code = 0, isReply = -1;
      uint8_t got[kQVPRecordSize] = {};
      ASSERT_TRUE(Until([&] {
        EXPECT_EQ(QVPIdle(from), 0);
        EXPECT_EQ(QVPIdle(to), 0);
        EXPECT_EQ(QVPReceive(to, &code, got, &isReply), 0);
        return code != 0;
      }));
      ASSERT_EQ(code, 8);
      EXPECT_EQ(isReply, reply);
      EXPECT_EQ(0, std::memcmp(got, expected, sizeof got)) << "record " << i << " reply " << reply;
      EXPECT_EQ(0, std::memcmp(got + ObjData::kData, copy + ObjData::kData,
                               kQVPRecordSize - ObjData::kData));
    }
  }
  EXPECT_EQ(QVPWaitDL(client_), 0);
  EXPECT_EQ(QVPWaitDL(server_), 0);
}

// A client that hangs up is noticed by the server's link at its next receive, not at the next
// status poll a second later: with the links' clock standing still the poll never comes due, and
// the close read from the socket fails the link all the same.
TEST_F(PortTCP, HangUpFailsThePeersLinkWithoutWaitingForTheStatusPoll) {
  ASSERT_NO_FATAL_FAILURE(BringUp());
  static uint32_t frozen;
  frozen = QVPTicks();
  const tQVPTickSource previous = QVPSetTickSource([] { return frozen; });
  {
    porttest::Lines quiet;
    ASSERT_EQ(QVPDispose(client_), 0);
  }
  client_ = 0;
  int result = 0;
  EXPECT_TRUE(Until([&] {
    int code = 0, reply = 0;
    uint8_t record[kQVPRecordSize];
    porttest::Lines quiet;
    result = QVPReceive(server_, &code, record, &reply);
    return result != 0;
  }));
  EXPECT_EQ(result, kQVPErrLinkFailed);
  QVPSetTickSource(previous);
}

}  // namespace
