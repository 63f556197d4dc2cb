// The IPX session over loopback UDP: a client finds its listener by name in other letter case,
// service queries go to the network NETWORK names (network 0 for a text that is not hexadecimal),
// and 14 unanswered queries, a little more than 20 ticks apart, end in 1044.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/transport/porttest.h"
#include "tests/transport/udp/dgramexchange.h"
#include "transport/datagram/dlipx.h"
#include "transport/datagram/sap.h"
#include "transport/datagram/sessipx.h"
#include "transport/link/qvp.h"
#include "transport/port/portapi.h"

namespace {

CDLIPX* Ipx(tLinkCB link) { return dynamic_cast<CDLIPX*>(QVPDataLink(link)); }

uint16_t UdpPort(const tIPXAddr& address) {
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  EXPECT_TRUE(EndpointFromIPXNode(address.node, &ipv4, &port));
  return port;
}

uint32_t gTicks = 1000;
uint32_t FakeClock() { return gTicks; }

// A UDP socket on loopback standing for the broadcast node: it counts the queries that reach it.
struct Catcher {
  Catcher() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~Catcher() { close(fd); }
  // The datagrams waiting (header and data), the first waited for up to waitMs.
  std::vector<std::vector<uint8_t>> Take(int waitMs = 0) const {
    std::vector<std::vector<uint8_t>> all;
    for (int i = 0; i <= waitMs; ++i) {
      uint8_t buffer[1024];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n >= 0) {
        all.emplace_back(buffer, buffer + n);
        i = waitMs - 1;  // then only what waits already
        continue;
      }
      if (!all.empty()) break;
      if (waitMs > 0) usleep(1000);
    }
    return all;
  }
  int fd;
  uint16_t port = 0;
};

class IpxSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVPBegin(nullptr), 0); }
  void TearDown() override {
    porttest::Lines quiet;
    for (tLinkCB link : {client_, session_, listener_}) {
      if (link != 0) (void)QVPDispose(link);
    }
    IPXSetBroadcastEndpoints({});
    QVPSetIPXClock(nullptr);
    QVPEnd();
  }
  tLinkCB client_ = 0, session_ = 0, listener_ = 0;
};

TEST_F(IpxSession, ClientFindsItsListenerByNameInOtherLetterCase) {
  porttest::Lines quiet;
  ASSERT_EQ(QVPOpen(&listener_, 5, "AGENT 1 SERVER Ipx-Listener", nullptr, nullptr, nullptr,
                    nullptr, nullptr, 1),
            0);
  CDLIPX* listener = Ipx(listener_);
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(IPXNames().IsRegistered("ipx-listener"));
  IPXSetBroadcastEndpoints({{0x7F000001, UdpPort(listener->OwnAddress())}});
  ASSERT_EQ(QVPOpen(&client_, 5, "AGENT 1 SERVER IPX-LISTENER", nullptr, nullptr, nullptr, nullptr,
                    nullptr, 0),
            0);
  CDLIPX* client = Ipx(client_);
  bool found = false;
  for (int i = 0; i < 3000 && !found; ++i) {
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(listener->GetPacket(&packet, &length), 0);
    if (packet != nullptr) listener->RlsBuf(packet);
    ASSERT_EQ(QVPIdle(client_), 0);
    found = client->IPXDestination() == listener->OwnAddress();
    if (!found) usleep(1000);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(client->IdentWord(), 57);
  EXPECT_EQ(listener->QueriesAnswered(), 1u);
  ASSERT_EQ(QVPDispose(listener_), 0);
  listener_ = 0;
  EXPECT_FALSE(IPXNames().IsRegistered("Ipx-Listener"));  // closing deregisters
}

// Opens a client with NETWORK text and answers the network its queries went to.
uint32_t QueryNetwork(tLinkCB* client, const std::string& network) {
  Catcher catcher;
  IPXSetBroadcastEndpoints({{0x7F000001, catcher.port}});
  const std::string text = "SERVER Nobody NETWORK " + network;
  EXPECT_EQ(QVPOpen(client, 5, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  const auto queries = catcher.Take(2000);
  EXPECT_EQ(queries.size(), 1u);
  if (queries.empty()) return 0xFFFFFFFF;
  tIPXHeader header;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
  EXPECT_TRUE(ReadIPXDatagram(queries[0].data(), queries[0].size(), &header, &data, &dataLength));
  EXPECT_EQ(header.dest.socket, kSAPSocket);
  uint16_t type = 0;
  EXPECT_TRUE(ReadSAPQuery(data, dataLength, &type));
  EXPECT_EQ(type, kSAPServerType);
  return header.dest.network;
}

TEST_F(IpxSession, QueriesGoToTheNetworkNamed) {
  porttest::Lines quiet;
  EXPECT_EQ(QueryNetwork(&client_, "0000ABCD"), 0x0000ABCDu);
  ASSERT_EQ(QVPDispose(client_), 0);
  client_ = 0;
  EXPECT_EQ(QueryNetwork(&client_, "0000ABCG"), 0u);
}

TEST_F(IpxSession, FourteenUnansweredQueriesEndInServerNotFound) {
  porttest::Lines quiet;
  gTicks = 1000;
  QVPSetIPXClock(&FakeClock);
  Catcher catcher;
  IPXSetBroadcastEndpoints({{0x7F000001, catcher.port}});
  ASSERT_EQ(QVPOpen(&client_, 5, "SERVER Nobody", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  std::vector<uint32_t> sentAt{gTicks};
  int err = 0;
  for (int step = 0; step < 1000 && err == 0; ++step) {
    ++gTicks;
    err = QVPIdle(client_);
    if (Ipx(client_)->SentLength() > 0 && err == 0) {
      // A query went out in this step when the catcher gets one more.
      const auto got = catcher.Take(step % 21 == 20 ? 50 : 0);
      for (size_t i = 0; i < got.size(); ++i) sentAt.push_back(gTicks);
    }
  }
  EXPECT_EQ(err, 1044);
  const auto rest = catcher.Take(100);
  EXPECT_TRUE(rest.empty());
  // The first query was caught with the second's step; count and spacing from the sends.
  ASSERT_EQ(sentAt.size(), 15u);  // the time of Open, then each query as it was caught
  EXPECT_EQ(gTicks, 1000u + 14 * 21);
}

TEST_F(IpxSession, ClientConnectsThroughTheExchangeAndRecordsFlowBothWays) {
  porttest::Lines lines;
  ASSERT_EQ(QVPOpen(&listener_, 5, "AGENT 1 SERVER Ipx-Exchange", nullptr, nullptr, nullptr,
                    nullptr, nullptr, 1),
            0);
  CDLIPX* listener = Ipx(listener_);
  ASSERT_NE(listener, nullptr);
  IPXSetBroadcastEndpoints({{0x7F000001, UdpPort(listener->OwnAddress())}});
  // Without AGENT the client found by name goes on to the connect exchange.
  ASSERT_EQ(QVPOpen(&client_, 5, "QVP2 1 QVPENCRYPT 1 SERVER ipx-exchange", nullptr, nullptr,
                    nullptr, nullptr, nullptr, 0),
            0);
  QVPDebug(client_, "SLDBG 1");
  tConnReq request{};
  tQVNetAddr sender;
  ASSERT_TRUE(dgramtest::TakeConnectRequest(client_, listener_, &request, &sender));
  CQVP* qvp = nullptr;
  ASSERT_EQ(QVPCheckLink(client_, &qvp), tLinkCheck::kValid);
  auto* client = dynamic_cast<CSessIPX*>(qvp->session);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->State(), CSessIPX::kWaitReply);
  EXPECT_EQ(sender.family, kQVNetIPX);
  dgramtest::AnswerConnect(5, listener_, request, sender, &session_);
  ASSERT_TRUE(dgramtest::ClientUp(client_));
  EXPECT_EQ(client->State(), CSessIPX::kOpen);
  // The client now talks to the session link, whose socket the reply came from.
  const tIPXAddr session = Ipx(session_)->OwnAddress();
  EXPECT_EQ(0, std::memcmp(Ipx(client_)->IPXDestination().node, session.node, 6));
  EXPECT_EQ(Ipx(client_)->HeaderSize(), 8u);
  // Each datagram the client took while waiting was shown with its sender: the session link's
  // node, and the socket number the listener's header named.
  const uint16_t port = UdpPort(session);
  char shown[64];
  std::snprintf(shown, sizeof shown, "00000000.7F-00-00-01-%02X-%02X.%04X", unsigned(port >> 8),
                unsigned(port & 0xFF), unsigned(UdpPort(listener->OwnAddress())));
  bool found = false;
  for (size_t i = 0; i + 2 < lines.lines.size(); ++i) {
    found = found || (lines.lines[i] == "CSessIPX: IPX Packet  SrcAddr=" &&
                      lines.lines[i + 1] == shown && lines.lines[i + 2] == "\n");
  }
  EXPECT_TRUE(found) << shown;
  char allocated[64];
  std::snprintf(allocated, sizeof allocated, "QVP: IPX client Allocated to session %.4X\n",
                unsigned(Ipx(client_)->IdentWord()));
  EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), allocated), lines.lines.end());
  dgramtest::ExchangeRecords(client_, session_, 50);
  EXPECT_EQ(Ipx(session_)->Strangers(), 0u);
}

}  // namespace
