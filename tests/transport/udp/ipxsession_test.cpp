// The IPX session over loopback UDP: a client finds its listener by name in other letter case,
// service queries go to the network NETWORK names (network 0 for a text that is not hexadecimal),
// and 14 unanswered queries, a little more than 20 ticks apart, end in 1044.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/transport/porttest.h"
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
    for (tLinkCB link : {client_, listener_}) {
      if (link != 0) (void)QVPDispose(link);
    }
    IPXSetBroadcastEndpoints({});
    QVPSetIPXClock(nullptr);
    QVPEnd();
  }
  tLinkCB client_ = 0, listener_ = 0;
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

}  // namespace
