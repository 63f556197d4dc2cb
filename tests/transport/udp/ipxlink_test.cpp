// The IPX data link over loopback UDP: a client link finds a listening link by a service query
// to the broadcast node, answered from the name registry, and the two exchange datagrams with the
// IPX header taken off; queries reaching a link that does not listen and datagrams without a
// header are dropped.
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
#include "transport/link/qvp.h"

namespace {

// Polls link for one packet (up to 5 seconds), then copies and releases it.
std::vector<uint8_t> Take(CDLIPX& link, tQVNetAddr* sender = nullptr) {
  for (int i = 0; i < 5000; ++i) {
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(link.GetPacket(&packet, &length), 0);
    if (packet != nullptr) {
      std::vector<uint8_t> bytes(packet, packet + length);
      if (sender != nullptr) link.GetSender(packet, sender);
      link.RlsBuf(packet);
      return bytes;
    }
    usleep(1000);
  }
  return {};
}

// Polls a listening link for a while so that it answers what reached it.
void Serve(CDLIPX& link, int rounds = 50) {
  for (int i = 0; i < rounds; ++i) {
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(link.GetPacket(&packet, &length), 0);
    if (packet != nullptr) link.RlsBuf(packet);
    usleep(1000);
  }
}

uint16_t UdpPort(const tIPXAddr& address) {
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  EXPECT_TRUE(EndpointFromIPXNode(address.node, &ipv4, &port));
  return port;
}

tIPXAddr BroadcastService() {
  tIPXAddr to;
  std::memset(to.node, 0xFF, sizeof to.node);
  to.socket = kSAPSocket;
  return to;
}

class IpxLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVPBegin(nullptr), 0); }
  void TearDown() override {
    IPXSetBroadcastEndpoints({});
    QVPEnd();
  }
};

TEST_F(IpxLink, ClientFindsTheListenerByNameAndTheyExchangeDatagrams) {
  porttest::Lines quiet;
  CDLIPX server, client;
  ASSERT_EQ(server.Init(nullptr, 1), 0);
  ASSERT_EQ(client.Init(nullptr, 0), 0);
  ASSERT_EQ(IPXNames().Register("Ipx-Main-Server", server.OwnAddress()), 0);
  IPXSetBroadcastEndpoints({{0x7F000001, UdpPort(server.OwnAddress())}});

  client.SetIPXDestination(BroadcastService());
  uint8_t query[kSAPQueryBytes];
  BuildSAPQuery(kSAPServerType, query);
  ASSERT_EQ(client.SendPacket(query, sizeof query), 0);
  Serve(server);
  EXPECT_EQ(server.QueriesAnswered(), 1u);
  const auto answer = Take(client);
  tSAPEntry found;
  ASSERT_TRUE(FindSAPServer(answer.data(), answer.size(), "IPX-MAIN-SERVER", &found));
  tIPXAddr to;
  to.network = found.network;
  std::memcpy(to.node, found.node, sizeof to.node);
  to.socket = found.socket;
  EXPECT_TRUE(to == server.OwnAddress());

  client.SetIPXDestination(to);
  const std::vector<uint8_t> hello{0x10, 0x20, 0x30, 0x40, 0x50};
  ASSERT_EQ(client.SendPacket(hello.data(), uint32_t(hello.size())), 0);
  tQVNetAddr sender;
  EXPECT_EQ(Take(server, &sender), hello);
  EXPECT_EQ(sender.family, kQVNetIPX);
  EXPECT_EQ(sender.length, 16);
  tIPXAddrRec record;
  std::memcpy(&record, sender.bytes, sizeof record);
  EXPECT_TRUE(IPXRecToAddr(record) == client.OwnAddress());

  // The server answers through the address it was given.
  server.SetDestAddr(&sender);
  const std::vector<uint8_t> back{0x99, 0x88};
  ASSERT_EQ(server.SendPacket(back.data(), uint32_t(back.size())), 0);
  EXPECT_EQ(Take(client), back);

  char text[48];
  server.NetAddrToStr(&sender, text, sizeof text);
  char expected[48];
  const tIPXAddr c = client.OwnAddress();
  std::snprintf(expected, sizeof expected, "00000000.7F-00-00-01-%02X-%02X.%04X", c.node[4],
                c.node[5], unsigned(c.socket));
  EXPECT_STREQ(text, expected);
  EXPECT_EQ(IPXNames().Deregister("Ipx-Main-Server", server.OwnAddress()), 0);
}

TEST_F(IpxLink, QueriesToALinkThatDoesNotListenAndBareDatagramsAreDropped) {
  porttest::Lines quiet;
  CDLIPX quiet1, asker;
  ASSERT_EQ(quiet1.Init(nullptr, 0), 0);
  ASSERT_EQ(asker.Init(nullptr, 0), 0);
  ASSERT_EQ(IPXNames().Register("Not-Listening", quiet1.OwnAddress()), 0);
  IPXSetBroadcastEndpoints({{0x7F000001, UdpPort(quiet1.OwnAddress())}});
  asker.SetIPXDestination(BroadcastService());
  uint8_t query[kSAPQueryBytes];
  BuildSAPQuery(kSAPServerType, query);
  ASSERT_EQ(asker.SendPacket(query, sizeof query), 0);
  Serve(quiet1);
  EXPECT_EQ(quiet1.QueriesAnswered(), 0u);

  // A datagram without the IPX header, then one with it: only the second is handed out.
  int raw = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(UdpPort(quiet1.OwnAddress()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t bare[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(sendto(raw, bare, sizeof bare, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 8);
  close(raw);
  asker.SetIPXDestination(quiet1.OwnAddress());
  const uint8_t data[3] = {7, 7, 7};
  ASSERT_EQ(asker.SendPacket(data, sizeof data), 0);
  EXPECT_EQ(Take(quiet1), std::vector<uint8_t>(data, data + 3));
  EXPECT_EQ(IPXNames().Deregister("Not-Listening", quiet1.OwnAddress()), 0);
}

}  // namespace
