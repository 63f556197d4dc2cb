// The UDP data link and session over loopback: the connect exchange answered through a listening
// link from the new session link's socket, the receive pool's limits, sends that would block, the
// server's address with and without a name lookup, the peers a link takes datagrams from,
// records through a lossy relay, and datagrams gathered into one send or received as one run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/netsock.h"
#include "protocol/qvprecord.h"
#include "tests/transport/porttest.h"
#include "tests/transport/udp/dgramexchange.h"
#include "transport/link/connreqcfg.h"
#include "transport/port/portapi.h"
#include "transport/tcp/wsock.h"
#include "transport/datagram/dgramport.h"
#include "transport/datagram/dludp.h"
#include "transport/datagram/sessudp.h"

namespace {

using dgramtest::kObjData;
using dgramtest::NumberOf;
using dgramtest::Numbered;
using dgramtest::ReceiveFrom;
using dgramtest::Until;

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

// A raw UDP socket on 127.0.0.1 (or another loopback address) playing a stranger or a relay.
struct RawSocket {
  explicit RawSocket(const char* address = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawSocket() { close(fd); }
  void SendTo(uint16_t port, const void* bytes, size_t length) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // One datagram and its sender's port; empty when none waits.
  std::vector<uint8_t> Receive(uint16_t* from = nullptr) const {
    uint8_t buffer[2048];
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &length);
    if (got < 0) return {};
    if (from != nullptr) *from = ntohs(a.sin_port);
    return std::vector<uint8_t>(buffer, buffer + got);
  }
  int fd = -1;
  bool bound = false;
};

CDLUDP* Udp(tLinkCB link) { return dynamic_cast<CDLUDP*>(QVPDataLink(link)); }

class UdpLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVPBegin(nullptr), 0); }
  void TearDown() override {
    porttest::Lines quiet;
    for (tLinkCB link : {client_, session_, listener_}) {
      if (link != 0) (void)QVPDispose(link);
    }
    QVPSetDatagramSendFunction(nullptr);
    QVPSetLookupFunction(nullptr);
    QVPEnd();
  }

  // A listening link on a port the system chose.
  void Listen() {
    ASSERT_EQ(QVPOpen(&listener_, 19, "TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0);
    port_ = PortOf(Udp(listener_)->Socket());
    ASSERT_NE(port_, 0);
  }
  // A client link naming the listener.
  void OpenClient(const std::string& extra = "") {
    const std::string text = "CONNTYPE 19 QVP2 1 QVPENCRYPT 1 SERVER 127.0.0.1 TCPREMPORT " +
                             std::to_string(port_) + " " + extra;
    ASSERT_EQ(QVPOpen(&client_, 19, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
  }
  // Idles the client until its connect request reaches the listener: the request's datagram.
  std::vector<uint8_t> TakeRequest(tConnReq* request, tQVNetAddr* sender) {
    std::vector<uint8_t> seen;
    for (int i = 0; i < 2000; ++i) {
      EXPECT_EQ(QVPIdle(client_), 0);
      CDLUDP* l = Udp(listener_);
      uint8_t* packet = nullptr;
      uint32_t length = 0;
      EXPECT_EQ(l->GetPacket(&packet, &length), 0);
      if (packet == nullptr) {
        usleep(200);
        continue;
      }
      seen.assign(packet, packet + length);
      uint8_t record[kQVPRecordSize];
      int code = 0;
      EXPECT_TRUE(ReadDatagramRequest(packet, length, record, &code));
      EXPECT_EQ(code, kQVPConnectCode);
      std::memcpy(request, record, sizeof *request);
      *sender = tQVNetAddr{};
      l->GetSender(packet, sender);
      l->RlsBuf(packet);
      break;
    }
    return seen;
  }
  // What the server's listener does with a connect request: a session link, the reply sent from
  // its socket.
  void Answer(tConnReq request, tQVNetAddr sender) {
    dgramtest::AnswerConnect(19, listener_, request, sender, &session_);
  }
  bool ClientUp() {
    for (int i = 0; i < 2000; ++i) {
      if (QVPIdle(client_) != 0) return false;
      uint32_t flags = 0;
      (void)QVPStatus(client_, &flags, nullptr);
      if ((flags & kQVPStatusUp) != 0) return true;
      usleep(200);
    }
    return false;
  }
  void Connect() {
    Listen();
    OpenClient();
    tConnReq request{};
    tQVNetAddr sender;
    ASSERT_FALSE(TakeRequest(&request, &sender).empty());
    Answer(request, sender);
    ASSERT_TRUE(ClientUp());
  }

  tLinkCB listener_ = 0, client_ = 0, session_ = 0;
  uint16_t port_ = 0;
};

TEST_F(UdpLink, ConnectRequestTravelsOnTheShortHeaderAndTheReplyComesFromTheSessionSocket) {
  porttest::Lines quiet;
  Listen();
  OpenClient();
  tConnReq request{};
  tQVNetAddr sender;
  const std::vector<uint8_t> datagram = TakeRequest(&request, &sender);
  ASSERT_GE(datagram.size(), 7u);
  // Seven header bytes and the payload its one length byte names, though the link runs QVP2.
  EXPECT_EQ(datagram.size(), 7u + datagram[6]);
  EXPECT_EQ(datagram[3], kQVPConnectCode);
  EXPECT_NE(request.flags & kConnFlagProtocol2, 0);
  EXPECT_EQ(request.window, 32);
  EXPECT_EQ(request.packetSize, 1024);
  Answer(request, sender);
  ASSERT_TRUE(ClientUp());
  // The client now talks to the session link's port, not the listener's.
  const uint16_t sessionPort = PortOf(Udp(session_)->Socket());
  EXPECT_NE(sessionPort, port_);
  EXPECT_EQ(ntohs(Udp(client_)->Destination().port), sessionPort);
  EXPECT_EQ(Udp(client_)->HeaderSize(), 8u);
  EXPECT_EQ(Udp(client_)->NegotiatedSize(), 1024u);
}

TEST_F(UdpLink, RecordsFlowBothWaysAndStrangersAreDroppedAndCounted) {
  porttest::Lines quiet;
  Connect();
  RawSocket stranger;
  const uint8_t junk[12] = {0, 0, 0, 8, 0, 0, 4, 1, 2, 3, 4, 5};
  stranger.SendTo(PortOf(Udp(session_)->Socket()), junk, sizeof junk);
  stranger.SendTo(PortOf(Udp(client_)->Socket()), junk, sizeof junk);
  dgramtest::ExchangeRecords(client_, session_, 50);
  EXPECT_EQ(Udp(session_)->Strangers(), 1u);
  EXPECT_EQ(Udp(client_)->Strangers(), 1u);
}

TEST_F(UdpLink, UnrelatedDatagramsBeforeTheReplyLeaveTheClientWaiting) {
  porttest::Lines quiet;
  Listen();
  OpenClient();
  tConnReq request{};
  tQVNetAddr sender;
  ASSERT_FALSE(TakeRequest(&request, &sender).empty());
  const uint16_t clientPort = PortOf(Udp(client_)->Socket());
  // From the server's host but no connect reply: ignored. A well-formed reply from another
  // host: not even read.
  RawSocket local, other("127.0.0.2");
  ASSERT_TRUE(other.bound);
  const uint8_t junk[9] = {0, 0, 0, 8, 0, 0, 2, 7, 7};
  local.SendTo(clientPort, junk, sizeof junk);
  tConnReqReply forged{};
  forged.window = 32;
  forged.packetSize = 1024;
  uint8_t packet[7 + sizeof forged] = {0, 0, 0, kQVPConnectCode, 0, 0, uint8_t(sizeof forged)};
  std::memcpy(packet + 7, &forged, sizeof forged);
  const uint16_t sum = CalcCS(packet, sizeof packet);
  packet[4] = uint8_t(sum >> 8);
  packet[5] = uint8_t(sum);
  other.SendTo(clientPort, packet, sizeof packet);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(QVPIdle(client_), 0);
    usleep(200);
  }
  uint32_t flags = 0;
  ASSERT_EQ(QVPStatus(client_, &flags, nullptr), 0);
  EXPECT_EQ(flags & kQVPStatusUp, 0u);
  EXPECT_EQ(ntohs(Udp(client_)->Destination().port), port_);
  EXPECT_EQ(Udp(client_)->Strangers(), 1u);
  Answer(request, sender);
  EXPECT_TRUE(ClientUp());
}

int Lost(int, const uint8_t*, uint32_t, uint32_t, uint16_t) { return 0; }

// Losses raise the time-out with every resend; the quick round trips that follow (below the
// minimum time-out, as on loopback) bring it back down near the minimum.
TEST_F(UdpLink, TheTimeOutComesBackDownAfterLossesOnAQuickLink) {
  porttest::Lines quiet;
  porttest::Clock clock;
  Connect();
  CDLUDP* c = Udp(client_);
  ASSERT_EQ(c->CurrentTimeout(), CDLUDP::kMinTimeout);
  uint8_t record[kQVPRecordSize], got[kQVPRecordSize];
  QVPSetDatagramSendFunction(&Lost);
  Numbered(record, 1);
  ASSERT_EQ(c->XmitPacket(kObjData, -1, record, nullptr, 0, 0, 1), 0);
  for (int i = 0; i < 40 && c->CurrentTimeout() < 80; ++i) {
    ASSERT_EQ(QVPIdle(client_), 0);
    porttest::gNow += c->CurrentTimeout() + 1;
  }
  const uint32_t raised = c->CurrentTimeout();
  ASSERT_GE(raised, 80u);
  QVPSetDatagramSendFunction(nullptr);
  porttest::gNow += raised + 1;
  for (uint32_t n = 1; n <= 60; ++n) {
    if (n > 1) {
      Numbered(record, n);
      ASSERT_EQ(QVPSend(client_, kObjData, record, 0), 0);
    }
    int reply = 0;
    ASSERT_EQ(ReceiveFrom(session_, client_, got, &reply), kObjData);
    ASSERT_EQ(NumberOf(got), n);
    ASSERT_TRUE(Until([&] {
      (void)QVPIdle(session_);
      (void)QVPIdle(client_);
      return c->FreeSlots() == uint32_t(c->Config().window);
    }));
  }
  EXPECT_LT(c->CurrentTimeout(), raised);
  EXPECT_LE(c->CurrentTimeout(), 2 * CDLUDP::kMinTimeout);
  EXPECT_GE(c->CurrentTimeout(), CDLUDP::kMinTimeout);
}

TEST_F(UdpLink, ABurstFillsTheBuffersAndTheNextDatagramWaitsInTheSocket) {
  porttest::Lines quiet;
  Listen();
  CDLUDP* l = Udp(listener_);
  RawSocket peer;
  for (uint8_t i = 0; i < 37; ++i) {
    const uint8_t datagram[8] = {0, 0, i, 9, 0, 0, 0, i};
    peer.SendTo(port_, datagram, sizeof datagram);
  }
  std::vector<uint8_t*> held;
  for (int i = 0; i < 36; ++i) {
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    for (int tries = 0; tries < 1000 && packet == nullptr; ++tries) {
      ASSERT_EQ(l->GetPacket(&packet, &length), 0);
      if (packet == nullptr) usleep(100);
    }
    ASSERT_NE(packet, nullptr) << i;
    EXPECT_EQ(packet[2], i);
    held.push_back(packet);
  }
  uint8_t* packet = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(l->GetPacket(&packet, &length), 0);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(l->ReadErrors(), 1u);
  EXPECT_EQ(l->LastReadError(), 1012);
  EXPECT_GT(l->PacketReady(), 0);
  l->RlsBuf(held[5]);
  ASSERT_EQ(l->GetPacket(&packet, &length), 0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet[2], 36);
  EXPECT_EQ(packet, held[5]);  // into the buffer released
}

int WouldBlock(int, const uint8_t*, uint32_t, uint32_t, uint16_t) { return 10035; }
int NoBuffers(int, const uint8_t*, uint32_t, uint32_t, uint16_t) { return 10055; }
int Unreachable(int, const uint8_t*, uint32_t, uint32_t, uint16_t) { return 10051; }

TEST_F(UdpLink, SendsThatCannotGoNowStayQueuedAndOtherFailuresAreCounted) {
  porttest::Lines quiet;
  Connect();
  CDLUDP* c = Udp(client_);
  const uint8_t bytes[8] = {};
  struct Case {
    tDgramSendFn send;
    int answer;
    uint32_t counted;
  } cases[] = {{&WouldBlock, 1105, 0}, {&NoBuffers, 1105, 0}, {&Unreachable, 0, 1}};
  for (const Case& k : cases) {
    const uint32_t before = c->SendErrors();
    QVPSetDatagramSendFunction(k.send);
    EXPECT_EQ(c->SendPacket(bytes, sizeof bytes), k.answer);
    EXPECT_EQ(c->SendErrors() - before, k.counted);
  }
  // A record queued while the socket would block goes out once it takes datagrams again.
  QVPSetDatagramSendFunction(&WouldBlock);
  uint8_t record[kQVPRecordSize], got[kQVPRecordSize];
  Numbered(record, 77);
  ASSERT_EQ(c->XmitPacket(kObjData, -1, record, nullptr, 0, 0, 1), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(QVPIdle(client_), 0);
  EXPECT_EQ(c->FreeSlots(), c->Config().window - 1u);
  int code = 0, reply = 0;
  ASSERT_EQ(QVPReceive(session_, &code, got, &reply), 0);
  EXPECT_EQ(code, 0);
  QVPSetDatagramSendFunction(nullptr);
  ASSERT_TRUE(Until([&] {
    (void)QVPIdle(client_);
    EXPECT_EQ(QVPReceive(session_, &code, got, &reply), 0);
    return code != 0;
  }));
  ASSERT_EQ(code, kObjData);
  EXPECT_EQ(NumberOf(got), 77u);
}

int gLookups = 0;
int LookupLoopback(const char*, uint32_t* address) {
  ++gLookups;
  *address = htonl(INADDR_LOOPBACK);
  return 0;
}

TEST_F(UdpLink, DottedServersAreUsedAsTheyAreAndAnythingElseIsLookedUp) {
  porttest::Lines quiet;
  QVPSetLookupFunction(&LookupLoopback);
  struct Case {
    const char* server;
    bool lookedUp;
    const char* address;
  } cases[] = {{"127.1.2.3", false, "127.1.2.3"},   {"127.1.2.300", true, "127.0.0.1"},
               {"127.1.2", true, "127.0.0.1"},      {"127.1.2.3.4", true, "127.0.0.1"},
               {"loopback.test", true, "127.0.0.1"}, {"0.0.0.0", false, "0.0.0.0"}};
  for (const Case& k : cases) {
    gLookups = 0;
    const std::string text = std::string("SERVER ") + k.server + " TCPREMPORT 4321";
    tLinkCB link = 0;
    ASSERT_EQ(QVPOpen(&link, 19, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0)
        << k.server;
    char dotted[32];
    const tUDPAddrRec& to = Udp(link)->Destination();
    inet_ntop(AF_INET, &to.address, dotted, sizeof dotted);
    EXPECT_STREQ(dotted, k.address) << k.server;
    EXPECT_EQ(ntohs(to.port), 4321);
    EXPECT_EQ(gLookups, k.lookedUp ? 1 : 0) << k.server;
    (void)QVPDispose(link);
  }
  tLinkCB link = 0;
  EXPECT_EQ(QVPOpen(&link, 19, "TCPREMPORT 4321", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            1072);
}

// Carries datagrams between two links, dropping, repeating and holding back some.
class LossyRelay {
 public:
  LossyRelay() : rng_(1234) {}
  uint16_t Port() const { return PortOf(socket_.fd); }
  void Join(uint16_t a, uint16_t b) {
    a_ = a;
    b_ = b;
  }
  // Moves what has arrived: true when anything did.
  bool Pump() {
    bool any = false;
    for (;;) {
      uint16_t from = 0;
      std::vector<uint8_t> d = socket_.Receive(&from);
      if (d.empty()) break;
      any = true;
      const uint16_t to = from == a_ ? b_ : a_;
      const uint32_t roll = rng_() % 100;
      // A datagram is lost once at most: its retransmission (the same bytes) goes through.
      if (roll < 5 && dropped_.insert(d).second) {
        ++dropped;
        continue;
      }
      if (roll < 8) {
        ++repeated;
        socket_.SendTo(to, d.data(), d.size());
      }
      if (roll < 12) {
        held_.push_back({to, d});
        continue;
      }
      socket_.SendTo(to, d.data(), d.size());
      // A held datagram goes after a later one: out of order.
      if (!held_.empty() && rng_() % 2 == 0) {
        socket_.SendTo(held_.front().first, held_.front().second.data(), held_.front().second.size());
        held_.pop_front();
        ++reordered;
      }
    }
    if (!any && !held_.empty()) {
      socket_.SendTo(held_.front().first, held_.front().second.data(), held_.front().second.size());
      held_.pop_front();
    }
    return any;
  }
  uint32_t dropped = 0, repeated = 0, reordered = 0;

 private:
  RawSocket socket_;
  std::mt19937 rng_;
  uint16_t a_ = 0, b_ = 0;
  std::deque<std::pair<uint16_t, std::vector<uint8_t>>> held_;
  std::set<std::vector<uint8_t>> dropped_;
};

TEST_F(UdpLink, TenThousandRecordsThroughALossyRelayArriveOnceAndInOrderBothWays) {
  porttest::Lines quiet;
  porttest::Clock clock;
  LossyRelay relay;
  // Two session links that know each other only as the relay.
  tLinkCB links[2] = {};
  for (tLinkCB& link : links) {
    ASSERT_EQ(QVPOpen(&link, 19, "SESSION 1 QVPWINSZ 32 QVPPKTSZ 1024 QVP2 1 QVPENCRYPT 0",
                      nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
  }
  client_ = links[0];
  session_ = links[1];
  relay.Join(PortOf(Udp(links[0])->Socket()), PortOf(Udp(links[1])->Socket()));
  for (tLinkCB link : links) {
    tQVNetAddr to{};
    to.family = kQVNetIP;
    tUDPAddrRec rec;
    rec.family = 2;
    rec.address = htonl(INADDR_LOOPBACK);
    rec.port = htons(relay.Port());
    std::memcpy(to.bytes, &rec, sizeof rec);
    ASSERT_EQ(QVPSetNetAddr(link, &to, 0), 0);
    uint32_t flags = 0;
    ASSERT_EQ(QVPStatus(link, &flags, nullptr), 0);
  }
  constexpr uint32_t kRecords = 10000;
  uint32_t sent[2] = {}, received[2] = {};
  uint8_t record[kQVPRecordSize], got[kQVPRecordSize];
  int idleRounds = 0;
  while ((received[0] < kRecords || received[1] < kRecords) && idleRounds < 400000) {
    bool moved = relay.Pump();
    for (int side = 0; side < 2; ++side) {
      CDLUDP* l = Udp(links[side]);
      while (sent[side] < kRecords) {
        Numbered(record, sent[side] + 1);
        const int err = l->XmitPacket(kObjData, -1, record, nullptr, 0, 0, 1);
        if (err == kQVPErrNoSlot) break;
        ASSERT_EQ(err, 0);
        ++sent[side];
        moved = true;
      }
      int code = 0, reply = 0;
      ASSERT_EQ(QVPReceive(links[1 - side], &code, got, &reply), 0);
      while (code != 0) {
        ASSERT_EQ(code, kObjData);
        ASSERT_EQ(NumberOf(got), received[side] + 1) << "side " << side;
        ++received[side];
        moved = true;
        ASSERT_EQ(QVPReceive(links[1 - side], &code, got, &reply), 0);
      }
    }
    // Time passes only while nothing moves: a lost packet's time-out comes after eight idle
    // rounds or so, however loaded the machine.
    if (!moved) {
      const uint32_t timeout =
          std::max(Udp(links[0])->CurrentTimeout(), Udp(links[1])->CurrentTimeout());
      porttest::gNow += std::max(1u, timeout / 8);
      ++idleRounds;
      usleep(50);
    }
  }
  EXPECT_EQ(received[0], kRecords);
  EXPECT_EQ(received[1], kRecords);
  EXPECT_GT(relay.dropped, 0u);
  EXPECT_GT(relay.repeated, 0u);
  EXPECT_GT(relay.reordered, 0u);
}

// The address of port on 127.0.0.1, as the port calls take it.
tQVNetAddr LoopbackAddress(uint16_t port) {
  tQVNetAddr to{};
  to.family = kQVNetIP;
  tUDPAddrRec rec;
  rec.family = 2;
  rec.address = htonl(INADDR_LOOPBACK);
  rec.port = htons(port);
  std::memcpy(to.bytes, &rec, sizeof rec);
  return to;
}

// A session link whose peer is the raw socket at port (records of packet size 1024, no cipher).
tLinkCB OpenLinkTo(uint16_t port) {
  tLinkCB link = 0;
  if (QVPOpen(&link, 19, "SESSION 1 QVPWINSZ 32 QVPPKTSZ 1024 QVP2 1 QVPENCRYPT 0", nullptr,
              nullptr, nullptr, nullptr, nullptr, 0) != 0) {
    return 0;
  }
  tQVNetAddr to = LoopbackAddress(port);
  uint32_t flags = 0;
  if (QVPSetNetAddr(link, &to, 0) != 0 || QVPStatus(link, &flags, nullptr) != 0) return 0;
  return link;
}

// The datagrams waiting at a raw socket, once the first has come.
std::vector<std::vector<uint8_t>> Arrived(const RawSocket& peer) {
  std::vector<std::vector<uint8_t>> all;
  for (int i = 0; i < 2000 && all.empty(); ++i) {
    for (std::vector<uint8_t> d = peer.Receive(); !d.empty(); d = peer.Receive()) all.push_back(d);
    if (all.empty()) usleep(100);
  }
  return all;
}

// Records queued one after another are gathered and leave in one system call that the system
// cuts into one datagram each (a shorter datagram may end the run); a receive that hands over no
// record sends what was gathered.
TEST_F(UdpLink, RecordsQueuedTogetherLeaveInOneSendAsSeparateDatagrams) {
  porttest::Lines quiet;
  RawSocket peer;
  client_ = OpenLinkTo(PortOf(peer.fd));
  ASSERT_NE(client_, 0u);
  CDLUDP* c = Udp(client_);
  const uint64_t before = c->Sends();
  uint8_t record[kQVPRecordSize];
  for (uint32_t n = 1; n <= 10; ++n) {
    Numbered(record, n);
    ASSERT_EQ(c->XmitPacket(kObjData, -1, record, nullptr, 0, 0, 1), 0);
  }
  ASSERT_EQ(c->SendControl(kQVPAck, 77), 0);
  EXPECT_EQ(c->HeldDatagrams(), 11u);
  EXPECT_FALSE(c->WaitsForInput());
  EXPECT_TRUE(peer.Receive().empty());
  EXPECT_EQ(c->Sends(), before);
  c->PushOutput();
  EXPECT_EQ(c->HeldDatagrams(), 0u);
  EXPECT_EQ(c->Sends(), before + 1);
  const std::vector<std::vector<uint8_t>> run = Arrived(peer);
  ASSERT_EQ(run.size(), 11u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(run[i].size(), run[0].size());
    EXPECT_EQ(run[i][2], i) << "the sequence byte";
    EXPECT_EQ(run[i][3], kObjData);
  }
  EXPECT_EQ(run[10].size(), 8u);
  EXPECT_EQ(run[10][2], 77);
  EXPECT_EQ(run[10][3], kQVPAck);
  // The end of the caller's pass sends too.
  Numbered(record, 11);
  ASSERT_EQ(c->XmitPacket(kObjData, -1, record, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(c->HeldDatagrams(), 1u);
  int code = -1, reply = 0;
  uint8_t got[kQVPRecordSize];
  ASSERT_EQ(c->RcvPacket(&code, got, &reply), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(c->HeldDatagrams(), 0u);
  const std::vector<std::vector<uint8_t>> last = Arrived(peer);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0][2], 10);
}

// A listener's answer to someone outside its exchanges (a notice, a datagram request's reply)
// leaves at once: nothing may step the listener again before its next datagram comes.
TEST_F(UdpLink, AListenersDatagramAnswerIsNotHeldBack) {
  porttest::Lines quiet;
  Listen();
  RawSocket peer;
  tQVNetAddr to = LoopbackAddress(PortOf(peer.fd));
  const uint8_t reply[4] = {1, 2, 3, 4};
  ASSERT_EQ(QVPSendDatagramReply(listener_, &to, 54, reply, sizeof reply), 0);
  EXPECT_EQ(Udp(listener_)->HeldDatagrams(), 0u);
  const std::vector<std::vector<uint8_t>> got = Arrived(peer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][3], 54);
}

// A run of datagrams sent in one call (which the system may keep joined up to the receiver) is
// handed out datagram by datagram, a shorter last one too; a stranger's run is dropped datagram
// by datagram.
TEST_F(UdpLink, ARunSentInOneCallIsHandedOutDatagramByDatagram) {
  porttest::Lines quiet;
  RawSocket peer, stranger;
  client_ = OpenLinkTo(PortOf(peer.fd));
  ASSERT_NE(client_, 0u);
  CDLUDP* c = Udp(client_);
  const uint16_t port = PortOf(c->Socket());
  uint8_t bytes[5 * 20 + 9];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i);
  ASSERT_EQ(NetSendRun(stranger.fd, bytes, 3 * 20, 20, htonl(INADDR_LOOPBACK), port), 0);
  ASSERT_EQ(NetSendRun(peer.fd, bytes, sizeof bytes, 20, htonl(INADDR_LOOPBACK), port), 0);
  std::vector<std::vector<uint8_t>> got;
  for (int tries = 0; tries < 2000 && got.size() < 6; ++tries) {
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(c->GetPacket(&packet, &length), 0);
    if (packet == nullptr) {
      usleep(100);
      continue;
    }
    got.emplace_back(packet, packet + length);
    c->RlsBuf(packet);
  }
  ASSERT_EQ(got.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const size_t length = i < 5 ? 20 : 9;
    EXPECT_EQ(got[i], std::vector<uint8_t>(bytes + 20 * i, bytes + 20 * i + length)) << i;
  }
  EXPECT_EQ(c->Strangers(), 3u);
}

TEST(UdpAddressText, SinToStrFitsOrAnswersEmpty) {
  tUDPAddrRec a;
  a.family = 2;
  inet_pton(AF_INET, "10.20.30.40", &a.address);
  a.port = htons(810);
  char text[32];
  EXPECT_EQ(SinToStr(a, 1, text, sizeof text), 1);
  EXPECT_STREQ(text, "10.20.30.40:810");
  EXPECT_EQ(SinToStr(a, 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "10.20.30.40");
  EXPECT_EQ(SinToStr(a, 1, text, 15), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(SinToStr(a, 1, text, 16), 1);
}

}  // namespace
