// TCP links on loopback from end to end: a listening link accepts a connecting one, the connect
// exchange completes, records flow both ways (also through a relay that passes one byte at a
// time), a graceful close reaches state 0 on both sides and a peer reset fails the link with
// 1027; the session's states and status codes; name lookup failures; SOCKS4 through a proxy.
#include "transport/tcp/sesswtcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "protocol/qvppack.h"
#include "testfolder.h"
#include "transport/link/dlserial.h"
#include "tcptest.h"
#include "task/zqtask_internal.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpopen.h"
#include "transport/tcp/socks4.h"
#include "transport/tcp/wsock.h"

namespace {

using namespace tcptest;

// Allocates with nothrow, so a failed allocation comes back as a null link and not as an
// exception. The port type is ignored: the same stream link serves them all.
CDLink* MakeStreamLink(tPortIOType) { return new (std::nothrow) CDLStrm(); }

// Ties the stream link to the TCP session's functions for opening, taking and dropping a
// connection. The fixture installs this table for port type 8 before a test opens its first link.
const tQVPPortClasses kTCPClasses{&MakeStreamLink, &QVPNewTCPSession, &QVPTCPTakeConnection,
                                  &QVPTCPOpenOnConnection, &QVPTCPDropConnection};

// Gives null for a handle that QVPCheckLink does not find valid. Session() and Link() use the
// result unchecked, so they may be called only with the handle of an open link, never with 0.
CQVP* Block(tLinkCB handle) {
  CQVP* q = nullptr;
  return QVPCheckLink(handle, &q) == tLinkCheck::kValid ? q : nullptr;
}
CSessWTCP* Session(tLinkCB handle) { return dynamic_cast<CSessWTCP*>(Block(handle)->session); }
// The unchecked cast rests on kTCPClasses: MakeStreamLink makes CDLStrm objects for these links. A
// different factory in the table would need this looked at again.
CDLink* Link(tLinkCB handle) { return static_cast<CDLink*>(Block(handle)->link); }

// The request code of a fixed-size request of about the given packed size.
int RecordCode(int32_t largest) {
  // Code 5 is the fallback and its own size is not held against the limit: if it is already larger
  // than the limit, no other code can replace it and 5 is returned.
  int best = 5;
  for (int code = 5; code < kQVPCodeCount; ++code) {
    // The strict comparison keeps the lowest code among equal sizes. With sizes 40, 180, 180 and
    // 220 and a limit of 200, the first 180 wins.
    if (code != 51 && QVPSizes[code].request <= largest &&
        QVPSizes[code].request > QVPSizes[best].request) {
      best = code;
    }
  }
  return best;
}

// What a record looks like after the wire: packed and unpacked here.
std::vector<uint8_t> AfterWire(int code, const tReqData& record) {
  // Exchange() compares whole records, so the expected bytes must go through the same pack and
  // unpack step as the sent ones. Comparing with the random input would wrongly count bytes that
  // packing does not carry.
  uint8_t packed[kQVPRecordSize];
  int32_t length = 0;
  PackReq(code, record, packed, &length);
  tReqData out;
  EXPECT_EQ(UnpackReq(code, packed, length, &out), 0);
  return std::vector<uint8_t>(out.bytes, out.bytes + kQVPRecordSize);
}

// Fixture for links driven by hand from a single thread: Open() starts a listener and a client,
// BringUp() steps them through accept and connect exchange, and Exchange() passes records. A
// handle of 0 means not open, so a test that disposes a link itself must also zero its handle, or
// TearDown() disposes it again.
class TCPLinks : public ::testing::Test {
 protected:
  void SetUp() override { QVPSetPortClasses(8, &kTCPClasses); }
  // The links go before their port classes are taken away, since they were made through that
  // table.
  void TearDown() override {
    for (tLinkCB h : {client_, server_, listener_}) {
      if (h != 0) (void)QVPDisposeLink(h);
    }
    QVPSetPortClasses(8, nullptr);
  }

  // Opens the listener and a client for port (0: the listener's own).
  void Open(uint16_t port = 0, const std::string& extra = "") {
    // Local port 0 lets the system pick a free port, so test runs do not collide. The number
    // picked has to be read back from the driver before a client can be aimed at it.
    ASSERT_EQ(QVPOpen(&listener_, 8, "TCPLISTEN 1 TCPLOCPORT 0", nullptr, nullptr,
                      nullptr, nullptr, nullptr, 1),
              0);
    EXPECT_EQ(Session(listener_)->State(), kMdmListening);
    listenPort_ = PortOf(*Session(listener_)->TCPDriver());
    const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " +
                             std::to_string(port != 0 ? port : listenPort_) + " " + extra;
    ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    // QVPOpen comes back while the connect is still under way. The rest happens in later idle
    // steps, which is why BringUp() or a loop of the test's own has to follow.
    EXPECT_EQ(Session(client_)->State(), kMdmConnecting);
  }

  // Steps both ends until both links are up: the listener accepts, the server answers the
  // connect request.
  void BringUp() {
    // Both ends are stepped in turn on this one thread, so neither may wait for the other inside a
    // call. The loop ends only when the request has been answered and both blocks are up.
    bool answered = false;
    ASSERT_TRUE(Until([&] {
      if (server_ == 0) {
        // Success does not mean that a caller was there: server_ then stays 0 and the next pass
        // asks again.
        EXPECT_EQ(QVPGetNewConnecion(&server_, listener_, 8, "", nullptr, 1), 0);
      }
      uint32_t flags = 0;
      EXPECT_EQ(Block(client_)->Idle(), 0);
      EXPECT_EQ(Block(client_)->Status(&flags, nullptr), 0);
      if (server_ != 0) {
        EXPECT_EQ(Session(server_)->State(), kMdmOpen);
        EXPECT_EQ(Block(server_)->Status(&flags, nullptr), 0);
        EXPECT_EQ(Block(server_)->Idle(), 0);
        int code = 0, reply = 0;
        uint8_t record[kQVPRecordSize];
        // RcvPacket also returns 0 when no packet is complete. The code then stays 0, which is why
        // it is cleared on each pass.
        EXPECT_EQ(Link(server_)->RcvPacket(&code, record, &reply), 0);
        if (code == kQVPConnectCode) {
          tConnReq request;
          // Copied out because a plain byte array need not be aligned for tConnReq.
          std::memcpy(&request, record, sizeof request);
          // The link does not accept the request by itself. Without this answer from the server's
          // owner the client would never reach kUp.
          EXPECT_EQ(QVPAnswerConnect(*Link(server_), request, gProtocolVersion, 0), 0);
          answered = true;
        }
      }
      return answered && Block(client_)->state == CQVP::kUp && Block(server_)->state == CQVP::kUp;
    }));
    EXPECT_EQ(Session(client_)->State(), kMdmOpen);
  }

  // Sends count records each way and checks that each side receives the other's in order.
  void Exchange(int count, int code) {
    // Seeding with the count makes the records the same on each run, so a failure can be repeated.
    std::mt19937 rng(count);
    // expected[side] holds what that side has sent, in wire form and oldest first. The receiver
    // takes from the queue of the other side, expected[1 - side].
    std::deque<std::vector<uint8_t>> expected[2];
    std::vector<tReqData> records(static_cast<size_t>(count));
    for (tReqData& r : records) {
      for (uint8_t& b : r.bytes) b = uint8_t(rng());
    }
    tLinkCB ends[2] = {client_, server_};
    int sent[2] = {0, 0}, received[2] = {0, 0};
    ASSERT_TRUE(Until([&] {
      for (int side = 0; side < 2; ++side) {
        CDLink* link = Link(ends[side]);
        if (sent[side] < count) {
          const tReqData& r = records[size_t(sent[side])];
          const int err = link->XmitPacket(code, -1, r.bytes, nullptr, 0, 0, 1);
          if (err == 0) {
            expected[side].push_back(AfterWire(code, r));
            ++sent[side];
          } else {
            // 1012 is the one refusal allowed, for a link that cannot take the record now. The
            // sent count stays as it is, so the same record is offered again on the next pass.
            EXPECT_EQ(err, 1012);
          }
        }
        EXPECT_EQ(Block(ends[side])->Idle(), 0);
        int got = 0, reply = 0;
        uint8_t record[kQVPRecordSize];
        EXPECT_EQ(link->RcvPacket(&got, record, &reply), 0);
        if (got != 0) {
          EXPECT_EQ(got, code);
          std::deque<std::vector<uint8_t>>& from = expected[1 - side];
          EXPECT_FALSE(from.empty());
          // EXPECT does not stop the test, and ASSERT cannot be used in a lambda that returns a
          // value. The check is therefore repeated to keep front() off an empty queue.
          if (!from.empty()) {
            EXPECT_EQ(std::memcmp(record, from.front().data(), kQVPRecordSize), 0);
            from.pop_front();
          }
          // Counted even when the contents differ, so that a mismatch is reported as such and does
          // not leave the loop waiting for a record that has already come.
          ++received[side];
        }
      }
      return received[0] == count && received[1] == count;
    }));
  }

  tLinkCB listener_ = 0, client_ = 0, server_ = 0;
  uint16_t listenPort_ = 0;
};

TEST_F(TCPLinks, ConnectExchangeThenRecordsBothWays) {
  Open();
  uint32_t flags = 0;
  tQVPStatus status;
  ASSERT_EQ(Session(listener_)->Status(&flags, &status), 0);
  // Of these two bits a listening link must show 0x20 and not 0x01: 0x20 passes, 0x21 and 0x00
  // fail. Other bits are not looked at.
  EXPECT_EQ(flags & 0x21u, 0x20u);
  EXPECT_EQ(status.state, 2);
  BringUp();
  Exchange(300, RecordCode(1000));
}

// Bulk records one way, pumped as the server's task thread would (a pass over both ends, the idle
// wait when a pass moved nothing): the framing asks for bytes several times per record, but a
// socket found empty is left to the idle wait, so few receives come back empty.
TEST_F(TCPLinks, BulkRecordsTakeFewEmptyReceives) {
  Open();
  BringUp();
  CSerWTCP* drivers[2] = {Session(client_)->TCPDriver(), Session(server_)->TCPDriver()};
  uint64_t emptyBefore = 0;
  // Connecting has already cost some empty receives. They are noted here and subtracted at the
  // end, so that only the bulk transfer is measured.
  for (CSerWTCP* d : drivers) emptyBefore += d->EmptyReceives();
  constexpr int kRecords = 2000;
  const int code = RecordCode(1000);
  uint8_t record[kQVPRecordSize] = {}, out[kQVPRecordSize];
  CDLink* a = Link(client_);
  CDLink* b = Link(server_);
  int sent = 0, received = 0;
  bool stalled = false;
  ASSERT_TRUE(Until([&] {
    // Batches of at most 1000 passes keep most of the work inside the lambda while still handing
    // control back to Until() regularly.
    for (int pass = 0; pass < 1000 && received < kRecords; ++pass) {
      // Records are sent until the link refuses one. Only then does the pass go on to drain the
      // server, so the transfer runs with full buffers.
      if (sent < kRecords && a->XmitPacket(code, -1, record, nullptr, 0, 0, 1) == 0) {
        ++sent;
        continue;
      }
      // The idle wait is what reports an empty socket as readable again. It is entered only after
      // a pass that received nothing, so a busy transfer is not slowed down.
      if (stalled) ZQTaskIdleWait(10);
      const int before = received;
      EXPECT_EQ(Block(server_)->Idle(), 0);
      int got = 0, reply = 0;
      while (b->RcvPacket(&got, out, &reply) == 0 && got != 0) ++received;
      EXPECT_EQ(Block(client_)->Idle(), 0);
      stalled = received == before;
    }
    return received == kRecords;
  }));
  // The limit is fewer than one empty receive per record, both drivers together: 2000 records
  // allow 1999. At about five per record the count would be near 10000.
  uint64_t empty = 0;
  for (CSerWTCP* d : drivers) empty += d->EmptyReceives();
  // Each pass asks each driver for bytes several times: without the idle wait's report every
  // one of those was a receive, about five per record.
  EXPECT_LT(empty - emptyBefore, uint64_t(kRecords)) << empty - emptyBefore;
}

// A relay between two sockets that passes the bytes of each direction one at a time.
class ByteRelay {
 public:
  explicit ByteRelay(uint16_t target) : target_(target) {
    // Listening starts before the thread does, so port() is valid as soon as the constructor
    // returns and a client may connect before Run() gets to accept.
    listen_ = RawListen(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ByteRelay() {
    // The order matters: the thread still polls the listening socket until it has seen the flag,
    // so the socket is closed only after the join.
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  // Only raises a flag. The relay thread does the reset itself, so its two sockets are never
  // touched from the test's thread.
  void Reset() { reset_ = true; }
  std::atomic<uint64_t> sends{0};

 private:
  void Run() {
    pollfd p{listen_, POLLIN, 0};
    // The short timeout lets the thread notice stop_ even when no client ever connects.
    while (!stop_ && poll(&p, 1, 20) == 0) {
    }
    if (stop_) return;
    const int a = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    const int b = RawConnect(target_);
    int one = 1;
    // Without this, Nagle's algorithm could hold back the single bytes and join them into larger
    // segments on the way to the client.
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // queue[i] holds bytes read from fds[i] that are still to be sent to fds[1 - i].
    std::deque<uint8_t> queue[2];
    const int fds[2] = {a, b};
    bool open[2] = {true, true};
    while (!stop_) {
      if (reset_) {
        RawReset(a);
        RawReset(b);
        return;
      }
      pollfd ps[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      // With bytes waiting the poll returns at once so that sending goes on. With both queues
      // empty it waits up to 1 ms and does not spin.
      poll(ps, 2, queue[0].empty() && queue[1].empty() ? 1 : 0);
      for (int i = 0; i < 2; ++i) {
        if (!open[i] || (ps[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        uint8_t buffer[4096];
        const ssize_t n = read(fds[i], buffer, sizeof buffer);
        if (n <= 0) {
          open[i] = false;
          // The end of input is passed on only when nothing is queued for the other side.
          // Otherwise the shutdown is left to the send loop below, after the last byte, or the
          // tail of the stream would be lost.
          if (queue[i].empty()) shutdown(fds[1 - i], SHUT_WR);
          continue;
        }
        queue[i].insert(queue[i].end(), buffer, buffer + n);
      }
      for (int i = 0; i < 2; ++i) {
        if (queue[i].empty()) continue;
        const uint8_t c = queue[i].front();
        // MSG_NOSIGNAL turns a write to a closed peer into an error and not a SIGPIPE that would
        // end the test program. A byte that was not sent stays at the front of its queue.
        if (send(fds[1 - i], &c, 1, MSG_NOSIGNAL) == 1) {
          queue[i].pop_front();
          ++sends;
          if (queue[i].empty() && !open[i]) shutdown(fds[1 - i], SHUT_WR);
        }
      }
    }
    close(a);
    close(b);
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false}, reset_{false};
  std::thread thread_;
};

TEST_F(TCPLinks, RecordsThroughAPeerThatSendsOneByteAtATime) {
  ASSERT_EQ(QVPOpen(&listener_, 8, "TCPLISTEN 1 TCPLOCPORT 0", nullptr, nullptr,
                    nullptr, nullptr, nullptr, 1),
            0);
  // As a local of the test body the relay is destroyed before TearDown() runs, so the links are
  // disposed of with their peer sockets already closed.
  ByteRelay relay(PortOf(*Session(listener_)->TCPDriver()));
  const std::string conn =
      "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(relay.port());
  ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  BringUp();
  Exchange(20, RecordCode(200));
  // The bound is 4000 sends: 20 records in each of two directions at 100 bytes each. Bytes of the
  // connect exchange and the framing count as well.
  EXPECT_GT(relay.sends.load(), 2u * 20u * 100u);  // every byte went alone
}

TEST_F(TCPLinks, GracefulCloseReachesStateZeroOnBothSides) {
  Open();
  BringUp();
  Exchange(5, RecordCode(200));
  ASSERT_EQ(Block(client_)->Close(), 0);
  // Until the server's owner has closed its link, Idle() may return only 0 or 1027. Once closing
  // has begun its result no longer matters, but both ends must still be stepped to reach
  // kMdmClosed.
  bool serverClosing = false;
  ASSERT_TRUE(Until([&] {
    (void)Block(client_)->Idle();
    if (!serverClosing) {
      const int err = Block(server_)->Idle();
      if (err != 0) {
        EXPECT_EQ(err, 1027);  // the peer has gone: the owner closes its link
        EXPECT_EQ(Block(server_)->Close(), 0);
        serverClosing = true;
      }
    } else {
      (void)Block(server_)->Idle();
    }
    return Session(client_)->State() == kMdmClosed && Session(server_)->State() == kMdmClosed;
  })) << Session(client_)->State() << " " << Session(server_)->State() << " "
      << Block(client_)->state << " " << Block(server_)->state << " " << serverClosing;
  tQVPStatus status;
  uint32_t flags = 0;
  EXPECT_EQ(Session(client_)->Status(&flags, &status), 0);
  EXPECT_EQ(status.state, 0);
}

TEST_F(TCPLinks, PeerResetGives1027) {
  ASSERT_EQ(QVPOpen(&listener_, 8, "TCPLISTEN 1 TCPLOCPORT 0", nullptr, nullptr,
                    nullptr, nullptr, nullptr, 1),
            0);
  ByteRelay relay(PortOf(*Session(listener_)->TCPDriver()));
  const std::string conn =
      "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(relay.port());
  ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  BringUp();
  // The reset happens on the relay's thread a little later, so the client is stepped until an
  // error shows up.
  relay.Reset();
  int err = 0;
  ASSERT_TRUE(Until([&] {
    err = Block(client_)->Idle();
    return err != 0;
  }));
  EXPECT_EQ(err, 1027);
}

TEST_F(TCPLinks, RefusedConnectFailsTheOpenWith1044) {
  uint16_t port = 0;
  close(RawListen(&port));
  const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port);
  // The open itself succeeds because the connect is only started here. The refusal comes out of a
  // later Idle().
  ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  int err = 0;
  ASSERT_TRUE(Until([&] { return (err = Block(client_)->Idle()) != 0; }));
  EXPECT_EQ(err, 1044);
}

TEST_F(TCPLinks, ClosingWhileConnectingHalfClosesAndWaits) {
  uint16_t port = 0;
  const int raw = RawListen(&port);  // accepts nothing: the connect completes in the backlog
  const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port);
  ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  CSessWTCP* s = Session(client_);
  EXPECT_EQ(s->State(), kMdmConnecting);
  ASSERT_EQ(s->Close(), 0);
  // Close() does not go straight to kMdmClosed: the session stays in kMdmClosing until the peer
  // has closed too. Status() already reports state 0 in the meantime.
  EXPECT_EQ(s->State(), kMdmClosing);
  uint32_t flags = 0;
  tQVPStatus status;
  ASSERT_EQ(s->Status(&flags, &status), 0);
  EXPECT_EQ(flags & 1u, 1u);
  EXPECT_EQ(status.state, 0);
  const int accepted = accept4(raw, nullptr, nullptr, SOCK_CLOEXEC);
  close(accepted);  // the peer closes: the wait ends
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(s->Idle(), 0);
    return s->State() == kMdmClosed;
  }));
  close(raw);
}

// Stands in for the real lookup, so the test needs no name server. The open turns the failure into
// 1044.
int NoSuchHost(const char*, uint32_t* address) {
  *address = 0;
  return 11001;
}

TEST_F(TCPLinks, UnknownServerNameIs1044) {
  QVPSetLookupFunction(&NoSuchHost);
  const int err = QVPOpen(&client_, 8, "SERVER no-such-host.invalid TCPREMPORT 9", nullptr,
                          nullptr, nullptr, nullptr, nullptr, 0);
  // The replacement is global, so it is taken out before the checks. The localhost lookup below
  // and later tests need the normal one back.
  QVPSetLookupFunction(nullptr);
  EXPECT_EQ(err, 1044);
  EXPECT_EQ(client_, 0u);
  // Starts from a value that is not the expected one, so the check proves that the lookup wrote
  // the address, in network byte order.
  uint32_t address = 1;
  EXPECT_EQ(QVPLookupDNS("localhost", &address), 0);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
}

// A SOCKS4 proxy of the test's own: reads the 9-byte request, answers in two pieces with the
// given status, then (when granted) relays to the destination the request named.
class MiniSocks {
 public:
  explicit MiniSocks(uint8_t status) : status_(status) {
    listen_ = RawListen(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~MiniSocks() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  std::atomic<bool> firstHalfSent{false}, releaseSecondHalf{false};
  uint8_t request[9] = {};

 private:
  void Run() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 20) == 0) {
    }
    if (stop_) return;
    const int a = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    size_t have = 0;
    // A stream read may return fewer bytes than asked for, so the nine bytes are gathered in a
    // loop.
    while (have < 9 && !stop_) {
      const ssize_t n = read(a, request + have, 9 - have);
      if (n <= 0) break;
      have += size_t(n);
    }
    const uint8_t reply[8] = {0, status_, request[2], request[3], request[4], request[5],
                              request[6], request[7]};
    EXPECT_EQ(write(a, reply, 3), 3);
    // Set only after the request is complete. The test reads the plain request array once it has
    // seen this flag, and the atomic makes those bytes visible to its thread.
    firstHalfSent = true;
    while (!releaseSecondHalf && !stop_) usleep(1000);
    // After the second piece nothing more is sent or forwarded. The socket is just held open until
    // stop_, since closing it now would show the client a lost peer and hide the result of the
    // reply.
    EXPECT_EQ(write(a, reply + 3, 5), 5);
    while (!stop_) usleep(1000);
    close(a);
  }
  uint8_t status_;
  uint16_t port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(TCPLinks, SOCKS4ReplyInTwoPiecesThenGrantedOrRefused) {
  for (const uint8_t status : {uint8_t(0x5A), uint8_t(0x5B)}) {
    SCOPED_TRACE(int(status));
    MiniSocks proxy(status);
    const std::string conn = "SERVER 10.1.2.3 TCPREMPORT 9510 PROXYADDR 127.0.0.1 "
                             "PROXYPORT " + std::to_string(proxy.port());
    ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    CSessWTCP* s = Session(client_);
    EXPECT_TRUE(s->TCPDriver()->ProxyInUse());
    ASSERT_TRUE(Until([&] {
      EXPECT_EQ(Block(client_)->Idle(), 0);
      return proxy.firstHalfSent.load();
    }));
    // At least 25 ms of steps with three of the eight reply bytes there: a partial reply must
    // neither fail the link nor move it on.
    for (int i = 0; i < 50; ++i) {
      usleep(500);
      EXPECT_EQ(Block(client_)->Idle(), 0);  // 1010 inside: still connecting
      EXPECT_EQ(s->State(), kMdmConnecting);
    }
    EXPECT_EQ(std::vector<uint8_t>(proxy.request, proxy.request + 9),
              (std::vector<uint8_t>{4, 1, 0x25, 0x26, 10, 1, 2, 3, 0}));
    proxy.releaseSecondHalf = true;
    int err = 0;
    ASSERT_TRUE(Until([&] {
      err = Block(client_)->Idle();
      return err != 0 || s->State() != kMdmConnecting;
    }));
    if (status == 0x5A) {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(s->State(), kMdmConnReq);  // the connect exchange follows
    } else {
      EXPECT_EQ(err, 1011);
    }
    (void)QVPDisposeLink(client_);
    // Lets the next round open a new link into the same variable and keeps TearDown() from
    // disposing this one twice.
    client_ = 0;
  }
}

// Dante's SOCKS server (Debian dante-server), started on a free loopback port with a
// configuration of the test's own: it lets connections through to the listener's port only.
class Dante {
 public:
  static std::string Program() {
    for (const char* p : {"/usr/sbin/danted", "/usr/sbin/sockd", "/usr/bin/danted",
                          "/usr/bin/sockd"}) {
      if (access(p, X_OK) == 0) return p;
    }
    return "";
  }
  Dante(const std::string& program, uint16_t allowedPort) {
    // The port must be written into the configuration before the server starts, so a free number
    // is found by opening a listener and closing it again.
    close(RawListen(&port_));
    folder_.Write("sockd.conf",
                  "logoutput: " + folder_.File("sockd.log") + "\n"
                  "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n"
                  "external: 127.0.0.1\n"
                  "socksmethod: none\n"
                  "clientmethod: none\n"
                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 127.0.0.1/32 port = " +
                      std::to_string(allowedPort) + " command: connect }\n"
                  "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    const std::string conf = folder_.File("sockd.conf"), pid = folder_.File("sockd.pid");
    const char* argv[] = {program.c_str(), "-f", conf.c_str(), "-p", pid.c_str(), "-N", "1",
                          nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
      // Keeps the destructor from signalling: kill() with -1 would reach each process the user may
      // signal. ready_ stays false, and the test stops there.
      pid_ = -1;
      return;
    }
    // Ready once it accepts a connection.
    ready_ = Until([&] {
      // Each try uses a new socket, because a socket whose connect has failed cannot portably be
      // used for another attempt.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      return ok;
    });
  }
  ~Dante() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waits for the process to end, which also reaps it. folder_ is destroyed only after this
      // body, so the server no longer uses its files by then.
      waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string Log() const { return folder_.Exists("sockd.log") ? folder_.Read("sockd.log") : ""; }

 private:
  TestFolder folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(TCPLinks, SOCKS4ThroughDanteGrantedThenRefused) {
  const std::string program = Dante::Program();
  if (program.empty()) GTEST_SKIP() << "sockd (Debian package dante-server) is not installed";
  ASSERT_EQ(QVPOpen(&listener_, 8, "TCPLISTEN 1 TCPLOCPORT 0", nullptr, nullptr,
                    nullptr, nullptr, nullptr, 1),
            0);
  // The listener comes first because its port goes into the rule that lets connections through.
  const uint16_t allowed = PortOf(*Session(listener_)->TCPDriver());
  Dante dante(program, allowed);
  ASSERT_TRUE(dante.ready()) << dante.Log();
  const std::string proxy = " PROXYADDR 127.0.0.1 PROXYPORT " + std::to_string(dante.port());
  std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(allowed) + proxy;
  ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  BringUp();
  Exchange(20, RecordCode(500));
  char remote[64];
  ASSERT_EQ(Session(client_)->TCPDriver()->GetAddrStr(3, remote, sizeof remote), 0);
  // The driver's remote address is the proxy's and not the listener's, which shows that the
  // connection did not go there directly.
  EXPECT_EQ(std::string(remote), "127.0.0.1:" + std::to_string(dante.port()));
  (void)QVPDisposeLink(client_);
  // Only the client is replaced for the second half. The listener and the accepted link stay open
  // until TearDown().
  client_ = 0;

  // This port is not the allowed one, so the proxy refuses the request. The link fails with 1011,
  // where a refused direct connect gives 1044.
  uint16_t closed = 0;
  close(RawListen(&closed));
  conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(closed) + proxy;
  ASSERT_EQ(QVPOpen(&client_, 8, conn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  int err = 0;
  ASSERT_TRUE(Until([&] { return (err = Block(client_)->Idle()) != 0; }));
  EXPECT_EQ(err, 1011);
}

// The state query answers -1, while connect and disconnect do report success, so callers can run
// the same sequence here.
TEST(QVPInternet, NoDialUpStateOnThisPlatform) {
  EXPECT_EQ(QVPInternetConnected(), -1);
  EXPECT_EQ(QVPInternetConnect(), 0);
  EXPECT_EQ(QVPInternetDisconnect(), 0);
}

}  // namespace
