// What a task writes to a TCP driver is gathered and leaves in one send when the task gives up
// the processor: the bytes and their order are those that a send per write gives; a send the
// socket takes only part of leaves the rest to idle steps; nothing stays held once the task turns
// to anything else, comes round without writing, closes, or someone waits for the peer.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memlink.h"
#include "protocol/qvprecord.h"
#include "task/tasktest.h"
#include "tcptest.h"
#include "transport/link/dlserial.h"
#include "transport/tcp/serwtcp.h"

namespace {

using namespace tasktest;

// A TCP driver connected to a raw non-blocking socket that the test reads.
struct RawPeer {
  std::unique_ptr<CSerWTCP> driver;
  int raw = -1;
  RawPeer() = default;
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() {
    driver.reset();
    if (raw >= 0) close(raw);
  }
};

// Connects peer->driver to a fresh raw socket; with small set, both ends get small socket
// buffers, so that the socket soon takes no more.
void ConnectToRaw(RawPeer* peer, bool small = false) {
  uint16_t port = 0;
  const int listener = tcptest::RawListen(&port);
  int bytes = 4096;
  if (small) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  const std::string conn = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port);
  tCfgRec cfg{conn.c_str(), nullptr, nullptr, nullptr, nullptr};
  peer->driver = std::make_unique<CSerWTCP>();
  ASSERT_EQ(peer->driver->Init(&cfg, 0), 0);
  peer->raw = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(peer->raw, 0);
  fcntl(peer->raw, F_SETFL, fcntl(peer->raw, F_GETFL) | O_NONBLOCK);
  ASSERT_TRUE(tcptest::Until([&] { return peer->driver->TCPStatus(kTCPConnect) == 0; }));
  if (small) {
    setsockopt(peer->driver->GetMySocket(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
}

// Waits until count bytes at least wait to be read from fd: loopback may deliver them after the
// send has returned (a busy machine leaves the delivery to a kernel thread).
bool Arrived(int fd, int count) {
  return tcptest::Until([&] {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n >= count;
  });
}

// Appends what the raw socket has now.
void Drain(int fd, std::vector<uint8_t>* out) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    out->insert(out->end(), buffer, buffer + n);
  }
}

// The packets of a protocol-2 stream, read from the byte table of the framing: EA EA, sequence,
// command, check value (2 bytes), payload length (2 bytes, most significant first), payload.
struct Packet {
  uint8_t sequence, command;
  size_t length;
};
std::vector<Packet> Parse(const std::vector<uint8_t>& bytes) {
  std::vector<Packet> packets;
  size_t at = 0;
  while (at + 8 <= bytes.size() && bytes[at] == 0xEA && bytes[at + 1] == 0xEA) {
    const size_t length = size_t(bytes[at + 6]) << 8 | bytes[at + 7];
    if (at + 8 + length > bytes.size()) break;
    packets.push_back(Packet{bytes[at + 2], bytes[at + 3], length});
    at += 8 + length;
  }
  return packets;
}

// Reads until count whole packets are in (false after 5 seconds).
bool ReadPackets(int fd, size_t count, std::vector<uint8_t>* out) {
  return tcptest::Until([&] {
    Drain(fd, out);
    return Parse(*out).size() >= count;
  });
}

// A request code whose records pack to a few hundred bytes.
int MidSizeCode() {
  for (int code = 5; code < kQVPCodeCount; ++code) {
    if (code != 51 && QVPSizes[code].request >= 100 && QVPSizes[code].request <= 400) return code;
  }
  return 5;
}

constexpr const char* kConfig = "QVPENCRYPT 0 QVPWINSZ 8 QVP2 1";
// More packets than the window: each is free again once the driver holds it.
constexpr int kPackets = 20;

// Never lets a transmit wait for a slot: a transmit that would wait fails instead.
int NoWait(uint32_t) { return 1019; }

int Xmit(CDLink& link, int i) {
  uint8_t record[kQVPRecordSize];
  for (size_t k = 0; k < sizeof record; ++k) record[k] = uint8_t(i * 31 + k * 7);
  return link.XmitPacket(MidSizeCode(), -1, record, &NoWait, 0, 0, 0);
}

// What the tasks of a test saw.
CSerWTCP* gDriver = nullptr;
CDLStrm* gLink = nullptr;
int gRaw = -1;
std::vector<int> gResults;
std::vector<uint64_t> gSends;
std::vector<size_t> gHeld;

void Note() {
  gSends.push_back(gDriver->Sends());
  gHeld.push_back(gDriver->HeldBytes());
}

class TCPGather : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    gDriver = nullptr;
    gLink = nullptr;
    gRaw = -1;
    gResults.clear();
    gSends.clear();
    gHeld.clear();
  }
  // Runs entry as the one task of a kernel.
  void RunOne(tZQTaskProc entry) {
    static tZQTaskProc task;
    task = entry;
    ASSERT_EQ(Run([](void*) {
                Spawn(task);
                RunTasks();
                return 0;
              }),
              0);
  }
};

TEST_F(TCPGather, OneTurnsPacketsLeaveInOneSendAsASendPerPacketWouldWriteThem) {
  // The oracle: the same records through a link outside a task, each packet sent at once.
  RawPeer direct;
  ConnectToRaw(&direct);
  CDLStrm directLink;
  ASSERT_EQ(memlink::Configure(directLink, kConfig), 0);
  directLink.AttachDriver(direct.driver.get(), true);
  for (int i = 0; i < kPackets; ++i) ASSERT_EQ(Xmit(directLink, i), 0);
  EXPECT_EQ(direct.driver->Sends(), uint64_t(kPackets));
  std::vector<uint8_t> expected;
  ASSERT_TRUE(ReadPackets(direct.raw, kPackets, &expected));

  RawPeer gathered;
  ConnectToRaw(&gathered);
  CDLStrm link;
  ASSERT_EQ(memlink::Configure(link, kConfig), 0);
  link.AttachDriver(gathered.driver.get(), true);
  gDriver = gathered.driver.get();
  gLink = &link;
  RunOne([](uint32_t) {
    for (int i = 0; i < kPackets; ++i) gResults.push_back(Xmit(*gLink, i));
    Note();
    gResults.push_back(gLink->TxDone() ? 1 : 0);
    ZQTaskYield(1, 0);  // the processor goes to the idle wait
    Note();
    gResults.push_back(gLink->TxDone() ? 1 : 0);
    return 0;
  });
  ASSERT_EQ(gResults.size(), size_t(kPackets + 2));
  for (int i = 0; i < kPackets; ++i) EXPECT_EQ(gResults[size_t(i)], 0) << "packet " << i;
  // Held: nothing sent, every slot free again, yet the link is not drained.
  EXPECT_EQ(gSends[0], 0u);
  EXPECT_EQ(gHeld[0], expected.size());
  EXPECT_LT(expected.size(), CSerWTCP::kGatherBytes);
  EXPECT_EQ(gResults[kPackets], 0);
  // Gone in one send at the yield.
  EXPECT_EQ(gSends[1], 1u);
  EXPECT_EQ(gHeld[1], 0u);
  EXPECT_EQ(gResults[kPackets + 1], 1);
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadPackets(gathered.raw, kPackets, &got));
  EXPECT_EQ(got, expected);
  const std::vector<Packet> packets = Parse(got);
  ASSERT_EQ(packets.size(), size_t(kPackets));
  for (int i = 0; i < kPackets; ++i) {
    EXPECT_EQ(packets[size_t(i)].sequence, uint8_t(i));
    EXPECT_EQ(packets[size_t(i)].command, uint8_t(MidSizeCode()));
  }
}

// Bytes of write w, position k.
uint8_t Byte(int w, size_t k) { return uint8_t(w * 13 + k * 5 + (k >> 8)); }

TEST_F(TCPGather, ASendTheSocketTakesOnlyPartOfLeavesTheRestToIdleStepsInOrder) {
  RawPeer peer;
  ConnectToRaw(&peer, true);
  gDriver = peer.driver.get();
  gRaw = peer.raw;
  static std::vector<uint8_t> written, received;
  static size_t pushed, left;
  static bool queuedBehind, drained;
  written.clear();
  received.clear();
  pushed = left = 0;
  queuedBehind = drained = false;
  RunOne([](uint32_t) {
    // Ten small writes held, then a large one that takes the held bytes past the gathering
    // limit: they all go in one send, of which small socket buffers take only part.
    auto write = [](int w, size_t size) {
      std::vector<uint8_t> bytes(size);
      for (size_t k = 0; k < size; ++k) bytes[k] = Byte(w, k);
      written.insert(written.end(), bytes.begin(), bytes.end());
      uint32_t length = uint32_t(size);
      uint16_t* status = nullptr;
      gResults.push_back(gDriver->WriteMulti(bytes.data(), &length, &status));
      return status;
    };
    for (int w = 0; w < 10; ++w) write(w, 1000);
    Note();
    write(10, CSerWTCP::kGatherBytes);
    Note();
    uint32_t flags = kSerOutput, extra = 0;
    gResults.push_back(gDriver->Status(&flags, &extra));
    pushed = 10000 + CSerWTCP::kGatherBytes;
    left = (flags & kSerOutput) != 0 ? extra : 0;
    // Writes while the rest waits for the socket queue behind it.
    for (int w = 11; w < 20; ++w) queuedBehind = write(w, 3000) == gDriver->writeStatus;
    // The reader takes everything while idle steps finish the write.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.size() < written.size() && std::chrono::steady_clock::now() < end) {
      gResults.push_back(gDriver->Idle());
      Drain(gRaw, &received);
      GiveUpCPU();
    }
    drained = !gDriver->OutputWaiting() && *gDriver->writeStatus == 0;
    Note();
    return 0;
  });
  for (size_t i = 0; i < gResults.size(); ++i) ASSERT_EQ(gResults[i], 0) << "call " << i;
  EXPECT_EQ(gSends[0], 0u);
  EXPECT_EQ(gHeld[0], 10000u);
  // The gathered send: the socket took part, the rest waits in the driver.
  EXPECT_EQ(gSends[1], 1u);
  EXPECT_EQ(gHeld[1], 0u);
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, pushed);
  EXPECT_TRUE(queuedBehind);
  EXPECT_TRUE(drained);
  EXPECT_EQ(received.size(), written.size());
  EXPECT_TRUE(received == written) << "the bytes arrived changed or out of order";
}

TEST_F(TCPGather, ATaskThatComesRoundWithoutWritingSendsAtItsLastAllowedTurn) {
  RawPeer peer;
  ConnectToRaw(&peer);
  gDriver = peer.driver.get();
  RunOne([](uint32_t) {
    uint8_t bytes[100] = {1, 2, 3};
    uint32_t length = sizeof bytes;
    gResults.push_back(gDriver->Write(bytes, &length));
    Note();
    for (uint32_t turn = 0; turn < CSerWTCP::kHeldYields; ++turn) {
      GiveUpCPU();  // the only task: it comes straight back
      Note();
    }
    return 0;
  });
  ASSERT_EQ(gResults, std::vector<int>{0});
  // Held through every turn but the last allowed one, sent at that one.
  std::vector<uint64_t> sends(CSerWTCP::kHeldYields + 1, 0);
  std::vector<size_t> held(CSerWTCP::kHeldYields + 1, 100);
  sends.back() = 1;
  held.back() = 0;
  EXPECT_EQ(gSends, sends);
  EXPECT_EQ(gHeld, held);
}

TEST_F(TCPGather, HeldBytesWaitOutAnotherTasksTurnButNotTheirOwnTasksWait) {
  RawPeer peer;
  ConnectToRaw(&peer);
  gDriver = peer.driver.get();
  gRaw = peer.raw;
  static std::vector<uint8_t> seen;
  static size_t seenDuringTurn;
  static bool waiting;
  seen.clear();
  seenDuringTurn = 0;
  waiting = false;
  ASSERT_EQ(Run([](void*) {
              Spawn([](uint32_t) {
                uint8_t bytes[300];
                for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] = uint8_t(k);
                for (int w = 0; w < 3; ++w) {
                  uint32_t length = 100;
                  gResults.push_back(gDriver->Write(bytes + 100 * w, &length));
                }
                Note();
                GiveUpCPU();  // the other task's turn: this one has more to send
                Note();
                waiting = true;
                ZQTaskYield(1, 0);  // waits: what it holds goes first
                return 0;
              });
              Spawn([](uint32_t) {
                while (!waiting) {
                  Drain(gRaw, &seen);
                  seenDuringTurn = seen.size();
                  GiveUpCPU();
                }
                Note();  // the other task waits: what it held has gone
                return 0;
              });
              RunTasks();
              return 0;
            }),
            0);
  EXPECT_EQ(gResults, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(gSends, (std::vector<uint64_t>{0, 0, 1}));
  EXPECT_EQ(gHeld, (std::vector<size_t>{300, 300, 0}));
  EXPECT_EQ(seenDuringTurn, 0u);
  EXPECT_EQ(gDriver->Sends(), 1u);
  ASSERT_TRUE(tcptest::Until([&] {
    Drain(peer.raw, &seen);
    return seen.size() >= 300;
  }));
  ASSERT_EQ(seen.size(), 300u);
  for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], uint8_t(k));
}

TEST_F(TCPGather, WaitingForThePeerOrClosingSendsWhatIsHeldFirst) {
  RawPeer peer;
  ConnectToRaw(&peer);
  gDriver = peer.driver.get();
  RunOne([](uint32_t) {
    uint8_t bytes[40] = {9, 8, 7};
    uint32_t length = sizeof bytes;
    gResults.push_back(gDriver->Write(bytes, &length));
    // Held bytes are output still to write.
    uint32_t flags = kSerOutput, extra = 0;
    gResults.push_back(gDriver->Status(&flags, &extra));
    gResults.push_back(int((flags & kSerOutput) != 0));
    gResults.push_back(int(extra));
    gDriver->PushOutput();  // as the session does before it waits for its client
    Note();
    length = sizeof bytes;
    gResults.push_back(gDriver->Write(bytes, &length));
    gDriver->Close(1);  // the half-close of a closing session
    Note();
    return 0;
  });
  EXPECT_EQ(gResults, (std::vector<int>{0, 0, 1, 40, 0}));
  EXPECT_EQ(gSends, (std::vector<uint64_t>{1, 2}));
  std::vector<uint8_t> got;
  ASSERT_TRUE(tcptest::Until([&] {
    Drain(peer.raw, &got);
    return got.size() >= 80;
  }));
  EXPECT_EQ(got.size(), 80u);
  EXPECT_EQ(got[40], 9);
}

TEST_F(TCPGather, AnotherThreadBesideTheTasksSendsAtOnce) {
  RawPeer peer;
  ConnectToRaw(&peer);
  gDriver = peer.driver.get();
  RunOne([](uint32_t) {
    std::thread([] {
      uint8_t bytes[10] = {};
      uint32_t length = sizeof bytes;
      gResults.push_back(gDriver->Write(bytes, &length));
      Note();
    }).join();
    return 0;
  });
  EXPECT_EQ(gResults, std::vector<int>{0});
  EXPECT_EQ(gSends, std::vector<uint64_t>{1});
  EXPECT_EQ(gHeld, std::vector<size_t>{0});
}

TEST_F(TCPGather, AfterAShortReceiveATaskLeavesTheSocketToTheIdleWait) {
  RawPeer peer;
  ConnectToRaw(&peer);
  gDriver = peer.driver.get();
  gRaw = peer.raw;
  RunOne([](uint32_t) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    (void)!send(gRaw, bytes, 4, 0);
    EXPECT_TRUE(Arrived(gDriver->GetMySocket(), 4));
    uint8_t in[8];
    uint32_t length = 8;
    // Takes the four bytes there are and waits for the rest.
    gResults.push_back(gDriver->Read(in, &length));
    gResults.push_back(*gDriver->readStatus);
    (void)!send(gRaw, bytes + 4, 4, 0);
    EXPECT_TRUE(Arrived(gDriver->GetMySocket(), 4));
    // The receive took all there was: the idle steps leave the socket alone until it is reported
    // readable (here, where the test's clock keeps the idle wait from polling, until the retry,
    // which in a task comes later).
    for (uint32_t i = 1; i < CSerWTCP::kDryRetryInTask; ++i) gResults.push_back(gDriver->Idle());
    Note();
    gResults.push_back(*gDriver->readStatus);
    gResults.push_back(gDriver->Idle());
    gResults.push_back(*gDriver->readStatus);
    gResults.push_back(int(gDriver->Receives()));
    gResults.push_back(int(gDriver->EmptyReceives()));
    gResults.push_back(std::memcmp(in, bytes, 8));
    return 0;
  });
  const std::vector<int> before(CSerWTCP::kDryRetryInTask - 1, 0);
  std::vector<int> expected = {0, 1};
  expected.insert(expected.end(), before.begin(), before.end());
  expected.insert(expected.end(), {1, 0, 0, 2, 0, 0});
  EXPECT_EQ(gResults, expected);
}

TEST_F(TCPGather, OutsideATaskEveryWriteIsSentAtOnce) {
  RawPeer peer;
  ConnectToRaw(&peer);
  uint8_t bytes[10] = {};
  for (uint64_t w = 1; w <= 3; ++w) {
    uint32_t length = sizeof bytes;
    ASSERT_EQ(peer.driver->Write(bytes, &length), 0);
    EXPECT_EQ(peer.driver->Sends(), w);
    EXPECT_EQ(peer.driver->HeldBytes(), 0u);
  }
}

// A caller outside the kernel that asks for it has its writes held until it pushes them (its next
// idle step through the port calls): the driver's own idle step, which a transmit runs too, keeps
// them; the push sends them in one go, in order; turning the mode off sends what is held.
TEST_F(TCPGather, OutsideATaskWritesGatheredUntilIdleLeaveAtThePushOnly) {
  RawPeer peer;
  ConnectToRaw(&peer);
  peer.driver->GatherUntilIdle(true);
  for (uint8_t w = 1; w <= 3; ++w) {
    uint8_t bytes[10];
    std::memset(bytes, w, sizeof bytes);
    uint32_t length = sizeof bytes;
    ASSERT_EQ(peer.driver->Write(bytes, &length), 0);
  }
  EXPECT_EQ(peer.driver->Sends(), 0u);
  EXPECT_EQ(peer.driver->HeldBytes(), 30u);
  ASSERT_EQ(peer.driver->Idle(), 0);
  EXPECT_EQ(peer.driver->HeldBytes(), 30u);
  peer.driver->PushOutput();
  EXPECT_EQ(peer.driver->Sends(), 1u);
  EXPECT_EQ(peer.driver->HeldBytes(), 0u);
  std::vector<uint8_t> got;
  ASSERT_TRUE(tcptest::Until([&] {
    Drain(peer.raw, &got);
    return got.size() >= 30;
  }));
  ASSERT_EQ(got.size(), 30u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], uint8_t(1 + i / 10)) << i;

  uint8_t last[4] = {9, 9, 9, 9};
  uint32_t length = sizeof last;
  ASSERT_EQ(peer.driver->Write(last, &length), 0);
  EXPECT_EQ(peer.driver->HeldBytes(), 4u);
  peer.driver->GatherUntilIdle(false);
  EXPECT_EQ(peer.driver->HeldBytes(), 0u);
  EXPECT_EQ(peer.driver->Sends(), 2u);
}

// A caller outside the kernel that gathers until its idle steps waits in the idle wait too: after
// a receive that took all there was, the next receive waits for the socket to be reported
// readable instead of coming back empty (a plain caller asks the socket again at once).
TEST_F(TCPGather, AGatheringCallerLeavesTheSocketToTheIdleWaitAfterAShortReceive) {
  for (const bool gathering : {false, true}) {
    SCOPED_TRACE(gathering ? "gathering" : "plain");
    RawPeer peer;
    ConnectToRaw(&peer);
    peer.driver->GatherUntilIdle(gathering);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(send(peer.raw, bytes, 4, 0), 4);
    uint8_t in[8] = {};
    uint32_t length = 8;
    ASSERT_TRUE(tcptest::Until([&] {
      uint32_t avail = 0;
      return peer.driver->GetTCPCharCount(&avail) == 0 && avail >= 4;
    }));
    ASSERT_EQ(peer.driver->Read(in, &length), 0);  // takes the four bytes, waits for the rest
    ASSERT_EQ(peer.driver->Idle(), 0);
    EXPECT_EQ(peer.driver->Receives(), 1u + (gathering ? 0u : 1u));
    EXPECT_EQ(peer.driver->EmptyReceives(), gathering ? 0u : 1u);
    ASSERT_EQ(send(peer.raw, bytes + 4, 4, 0), 4);
    ZQTaskIdleWait(60000);  // reported readable: the arming fires (a minute guards a hang)
    ASSERT_TRUE(tcptest::Until([&] {
      (void)peer.driver->Idle();
      return *peer.driver->readStatus == 0;
    }));
    EXPECT_EQ(std::memcmp(in, bytes, 8), 0);
  }
}

// A send of held bytes that fails is answered by the driver's next idle step; until then the
// driver does not wait for input, so the one who drives it comes round to hear of it instead of
// waiting for a peer that has gone.
TEST_F(TCPGather, AFailedSendOfHeldBytesIsAnsweredByTheNextIdleStep) {
  RawPeer peer;
  ConnectToRaw(&peer);
  peer.driver->GatherUntilIdle(true);
  uint8_t in[4];
  uint32_t want = sizeof in;
  ASSERT_EQ(peer.driver->Read(in, &want), 0);  // finds nothing: armed for input
  ASSERT_TRUE(peer.driver->WaitsForInput());
  uint8_t bytes[10] = {};
  uint32_t length = sizeof bytes;
  ASSERT_EQ(peer.driver->Write(bytes, &length), 0);
  ASSERT_EQ(peer.driver->HeldBytes(), 10u);
  // The peer resets the connection; the driver's socket has seen it.
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(peer.raw, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  close(peer.raw);
  peer.raw = -1;
  ASSERT_TRUE(tcptest::Until([&] {
    pollfd p{peer.driver->GetMySocket(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
  }));
  peer.driver->PushOutput();  // as before a wait for the peer
  EXPECT_EQ(peer.driver->HeldBytes(), 0u);
  EXPECT_FALSE(peer.driver->WaitsForInput());
  EXPECT_NE(peer.driver->Idle(), 0);
}

// Waits until the driver's socket shows one of events (the test's own look, not the driver's).
bool Shows(CSerWTCP& driver, int16_t events) {
  return tcptest::Until([&] {
    pollfd p{driver.GetMySocket(), short(events | POLLRDHUP), 0};
    return poll(&p, 1, 0) == 1 && (p.revents & events) != 0;
  });
}

// The error check of a caller that gathers until its idle steps.
int ErrorCheck(CSerWTCP& driver) { return driver.TCPStatus(kTCPError); }

// On the real clock, so that the idle wait looks at the armed sockets.
class TCPGatherRealWait : public TCPGather {
 protected:
  void SetUp() override {
    TCPGather::SetUp();
    ZQTaskSetRawClock(nullptr);
  }
};

// Such a caller's error check asks nothing of the socket while the last receive left it with
// nothing to tell: one that found nothing, or one that took all there was after the idle wait
// had reported the socket readable; once the idle wait reports it again, the check asks.
TEST_F(TCPGatherRealWait, AGatheringCallersErrorCheckKnowsASoundLinkFromItsLastReceive) {
  RawPeer peer;
  ConnectToRaw(&peer);
  peer.driver->GatherUntilIdle(true);
  uint8_t in[8];
  uint32_t length = sizeof in;
  ASSERT_EQ(peer.driver->ReadAvail(in, &length), 0);  // finds nothing
  ASSERT_EQ(length, 0u);
  EXPECT_EQ(ErrorCheck(*peer.driver), 0);
  EXPECT_EQ(peer.driver->QuietChecks(), 1u);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(send(peer.raw, bytes, sizeof bytes, 0), 4);
  ZQTaskIdleWait(60000);  // the arming fires (a minute guards a hang)
  length = sizeof in;
  ASSERT_EQ(peer.driver->ReadAvail(in, &length), 0);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(ErrorCheck(*peer.driver), 0);
  uint32_t flags = kSerCarrier, extra = 0;
  EXPECT_EQ(peer.driver->Status(&flags, &extra), 0);
  EXPECT_EQ(peer.driver->QuietChecks(), 3u);
  // More bytes: the idle wait reports the socket, and the check asks it again.
  ASSERT_EQ(send(peer.raw, bytes, sizeof bytes, 0), 4);
  ZQTaskIdleWait(60000);
  EXPECT_EQ(ErrorCheck(*peer.driver), 0);
  EXPECT_EQ(peer.driver->QuietChecks(), 3u);
  // A caller that does not gather is always asked for.
  peer.driver->GatherUntilIdle(false);
  length = sizeof in;
  ASSERT_EQ(peer.driver->ReadAvail(in, &length), 0);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(ErrorCheck(*peer.driver), 0);
  EXPECT_EQ(peer.driver->QuietChecks(), 3u);
}

// The peer's last bytes come with its close (a shutdown, or a reset of the connection): the
// receive that takes them leaves the error check to find the close, which it reports as a caller
// that does not gather hears it, whether the close was in before the idle wait looked, came
// between the look and the receive, or came after the receive (the next look reports it).
TEST_F(TCPGatherRealWait, APeersCloseBehindItsLastBytesIsReportedByTheNextErrorCheck) {
  enum When { kBeforeTheLook, kBeforeTheReceive, kAfterTheReceive };
  struct Case {
    const char* name;
    bool reset;
    When when;
  };
  const Case cases[] = {
      {"shutdown before the look", false, kBeforeTheLook},
      {"reset before the look", true, kBeforeTheLook},
      {"shutdown between the look and the receive", false, kBeforeTheReceive},
      {"shutdown after the receive", false, kAfterTheReceive},
      {"reset after the receive", true, kAfterTheReceive},
  };
  for (const Case& c : cases) {
    for (const bool gathering : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gathering ? ", gathering" : ", plain"));
      RawPeer peer;
      ConnectToRaw(&peer);
      peer.driver->GatherUntilIdle(gathering);
      uint8_t in[8];
      uint32_t length = sizeof in;
      ASSERT_EQ(peer.driver->ReadAvail(in, &length), 0);  // finds nothing: armed for input
      const uint8_t bytes[4] = {1, 2, 3, 4};
      ASSERT_EQ(send(peer.raw, bytes, sizeof bytes, 0), 4);
      const auto close = [&] {
        if (c.reset) {
          const linger reset{1, 0};
          ASSERT_EQ(setsockopt(peer.raw, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
          ::close(peer.raw);
          peer.raw = -1;
          ASSERT_TRUE(Shows(*peer.driver, POLLERR));
        } else {
          ASSERT_EQ(shutdown(peer.raw, SHUT_WR), 0);
          ASSERT_TRUE(Shows(*peer.driver, POLLRDHUP));
        }
      };
      if (c.when == kBeforeTheLook) close();
      ASSERT_TRUE(Shows(*peer.driver, POLLIN));
      ZQTaskIdleWait(60000);
      if (c.when == kBeforeTheReceive) close();
      length = sizeof in;
      ASSERT_EQ(peer.driver->ReadAvail(in, &length), 0);
      ASSERT_EQ(length, 4u);
      EXPECT_EQ(std::memcmp(in, bytes, 4), 0);
      if (c.when == kAfterTheReceive) {
        close();
        // (A plain caller's socket is not armed after a receive that took something.)
        if (ZQTaskDescriptorArmed(peer.driver->GetMySocket(), POLLIN)) ZQTaskIdleWait(60000);
      }
      EXPECT_EQ(ErrorCheck(*peer.driver), 1027);
      uint32_t flags = kSerCarrier, extra = 0;
      EXPECT_EQ(peer.driver->Status(&flags, &extra), 1027);
      EXPECT_EQ(flags, kSerFailed);
      EXPECT_EQ(peer.driver->QuietChecks(), 0u);
    }
  }
}

}  // namespace
