// Bulk records through two UDP links on loopback, with no cipher and with CAST at packet size
// 1024: joined directly, and through a relay of the benchmark's own that drops 5% of the
// datagrams; beside two TCP links (the TCP benchmark's pair) moving the same records, and the
// floor: two bare UDP sockets moving a datagram of the records' packet size one way and an
// 8-byte acknowledgement back per record, 32 to a run each way (one send, one joined receive). Both ends
// run in the one benchmark thread, as two sessions of the server's task thread would. Bytes per
// second count the records' own bytes; the ratios compare processor time per record. A lost
// datagram costs the link's retransmission time-out (at least 20 ticks), so the lossy runs
// measure how the time-outs hold up rather than the processor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "bench/transport/linkrecords.h"
#include "bench/transport/tcppair.h"
#include "platform/netsock.h"
#include "protocol/qvppack.h"
#include "ratio_reporter.h"
#include "task/zqtask_internal.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpopen.h"
#include "transport/datagram/dgramport.h"
#include "transport/datagram/dludp.h"
#include "transport/datagram/sessudp.h"

namespace {

using linkrecords::RecordCode;

const tQVPPortClasses kUDPClasses{&QVPMakeUDPLink, &QVPMakeUDPSession, nullptr, nullptr, nullptr};

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

// Carries datagrams between two ports, dropping one in twenty.
struct Relay {
  Relay() : rng(99) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Relay() { close(fd); }
  void Pump() {
    uint8_t buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got =
          recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) return;
      if (rng() % 20 == 0) continue;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(ntohs(from.sin_port) == a ? b : a);
      (void)sendto(fd, buffer, size_t(got), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  int fd = -1;
  uint16_t a = 0, b = 0;
  std::mt19937 rng;
};

// Two UDP links that know each other (directly, or as the relay).
struct UdpPair {
  tLinkCB client = 0, server = 0;
  bool ok = false;
  Relay* relay = nullptr;

  UdpPair(uint32_t cipher, Relay* through) : relay(through) {
    QVPSetPortClasses(19, &kUDPClasses);
    const char* text = "SESSION 1 QVPWINSZ 32 QVPPKTSZ 1024 QVP2 1 QVPENCRYPT 0";
    for (tLinkCB* h : {&client, &server}) {
      if (QVPOpen(h, 19, text, nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) return;
    }
    const uint16_t ports[2] = {PortOf(Udp(client)->Socket()), PortOf(Udp(server)->Socket())};
    if (relay != nullptr) {
      relay->a = ports[0];
      relay->b = ports[1];
    }
    for (int side = 0; side < 2; ++side) {
      tUDPAddrRec rec;
      rec.family = 2;
      rec.address = htonl(INADDR_LOOPBACK);
      rec.port = htons(relay != nullptr ? PortOf(relay->fd) : ports[1 - side]);
      tQVNetAddr to{};
      to.family = kQVNetIP;
      std::memcpy(to.bytes, &rec, sizeof rec);
      const tLinkCB h = side == 0 ? client : server;
      uint32_t flags = 0;
      if (QVPSetNetAddr(h, &to, 0) != 0 || tcppair::Block(h)->Status(&flags, nullptr) != 0) return;
    }
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ok = Udp(client)->SetEncryptionTypeAndKeyBytes(cipher, key, 16, key, 16) == 0 &&
         Udp(server)->SetEncryptionTypeAndKeyBytes(cipher, key, 16, key, 16) == 0;
  }
  ~UdpPair() {
    for (tLinkCB h : {client, server}) {
      if (h != 0) (void)QVPDisposeLink(h);
    }
    QVPSetPortClasses(19, nullptr);
  }
  static CDLUDP* Udp(tLinkCB h) { return static_cast<CDLUDP*>(tcppair::Link(h)); }
};

bool PumpUdp(UdpPair& pair, uint8_t* out, int64_t* records, bool client) {
  const int64_t before = *records;
  if (pair.relay != nullptr) pair.relay->Pump();
  (void)tcppair::Block(pair.server)->Idle();
  int got = 0, reply = 0;
  while (tcppair::Link(pair.server)->RcvPacket(&got, out, &reply) == 0 && got != 0) ++*records;
  if (client) (void)tcppair::Block(pair.client)->Idle();
  return *records != before;
}

// Sends records of packet size 1024 through the pair's client link (a free transmit slot each
// iteration), pumping with pump (which counts what arrives) and waiting waitMs for the sockets
// when a pass moved nothing; the records and bytes moved.
template <typename Pump>
int64_t Drive(benchmark::State& state, CDLink* client, int waitMs, Pump pump) {
  const int code = RecordCode(1024);
  static uint8_t record[kQVPRecordSize];
  for (size_t i = 0; i < sizeof record; ++i) record[i] = uint8_t(i * 13);
  int64_t records = 0;
  for (auto _ : state) {
    bool stalled = false;
    while (client->XmitPacket(code, -1, record, nullptr, 0, 0, 1) != 0) {
      if (stalled) ZQTaskIdleWait(waitMs);
      stalled = !pump(&records, true);
    }
    (void)pump(&records, false);
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * QVPSizes[code].request);
  return records;
}

void UdpLinks(benchmark::State& state, uint32_t cipher, bool lossy) {
  Relay relay;
  UdpPair pair(cipher, lossy ? &relay : nullptr);
  if (!pair.ok) {
    state.SkipWithError("the links did not come up");
    return;
  }
  static uint8_t out[kQVPRecordSize];
  CDLink* a = tcppair::Link(pair.client);
  const int64_t records = Drive(state, a, lossy ? 1 : 10, [&](int64_t* count, bool client) {
    return PumpUdp(pair, out, count, client);
  });
  state.counters["timeouts/record"] =
      records > 0 ? double(a->Stat(CDLink::kStatTimeouts)) / double(records) : 0;
}

void TcpLinks(benchmark::State& state, uint32_t cipher) {
  tcppair::LinkPair pair(1024, cipher);
  if (!pair.ok) {
    state.SkipWithError("the links did not come up");
    return;
  }
  static uint8_t out[kQVPRecordSize];
  CDLink* b = tcppair::Link(pair.server);
  (void)Drive(state, tcppair::Link(pair.client), 10, [&](int64_t* count, bool client) {
    return tcppair::PumpPass(pair, b, out, count, client);
  });
}

// A bare UDP socket on loopback that may receive runs joined; its port.
int BareSocket(uint16_t* port) {
  int fd = -1;
  if (NetSocketUDP(&fd) != 0 || NetBind(fd, 0) != 0) return fd;
  (void)NetSetOption(fd, tNetOption::kJoinDatagrams, 1);
  *port = PortOf(fd);
  return fd;
}

// Receives datagrams (runs counted datagram by datagram) until count have come.
void TakeDatagrams(int fd, uint8_t* buffer, size_t room, uint32_t count) {
  while (count > 0) {
    size_t got = 0, segment = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    if (NetRecvJoined(fd, buffer, room, &got, &segment, &address, &port) != 0) continue;
    const uint32_t pieces = segment == 0 ? 1 : uint32_t((got + segment - 1) / segment);
    count -= pieces < count ? pieces : count;
  }
}

void BM_RawUDPRuns1024(benchmark::State& state) {
  constexpr uint32_t kRun = 32;
  const size_t packet = 8 + QVPSizes[RecordCode(1024)].request;
  uint16_t ports[2] = {};
  const int fds[2] = {BareSocket(&ports[0]), BareSocket(&ports[1])};
  static uint8_t out[kRun * 1100], in[65536];
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  int64_t records = 0;
  for (auto _ : state) {
    if (++records % kRun != 0) continue;
    (void)NetSendRun(fds[0], out, kRun * packet, packet, loopback, ports[1]);
    TakeDatagrams(fds[1], in, sizeof in, kRun);
    (void)NetSendRun(fds[1], out, kRun * 8, 8, loopback, ports[0]);
    TakeDatagrams(fds[0], in, sizeof in, kRun);
  }
  for (int fd : fds) (void)NetClose(fd);
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * QVPSizes[RecordCode(1024)].request);
}

void BM_UDPLinkNone1024(benchmark::State& s) { UdpLinks(s, 0x80000000u, false); }
void BM_UDPLinkCAST1024(benchmark::State& s) { UdpLinks(s, 0x8000u, false); }
void BM_UDPLinkCAST1024Lossy(benchmark::State& s) { UdpLinks(s, 0x8000u, true); }
void BM_TCPLinkNone1024(benchmark::State& s) { TcpLinks(s, 0x80000000u); }
void BM_TCPLinkCAST1024(benchmark::State& s) { TcpLinks(s, 0x8000u); }

BENCHMARK(BM_RawUDPRuns1024)->MinTime(0.5);
BENCHMARK(BM_UDPLinkNone1024)->MinTime(0.5);
BENCHMARK(BM_TCPLinkNone1024)->MinTime(0.5);
BENCHMARK(BM_UDPLinkCAST1024)->MinTime(0.5);
BENCHMARK(BM_TCPLinkCAST1024)->MinTime(0.5);
// A fixed count: every loss costs a time-out of wall-clock time.
BENCHMARK(BM_UDPLinkCAST1024Lossy)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (processor time per record, UDP links / TCP links):\n");
  reporter.PrintRatio("records of 1024-byte packets, None", "BM_UDPLinkNone1024/min_time:0.500",
                      "BM_TCPLinkNone1024/min_time:0.500");
  reporter.PrintRatio("records of 1024-byte packets, CAST", "BM_UDPLinkCAST1024/min_time:0.500",
                      "BM_TCPLinkCAST1024/min_time:0.500");
  std::printf("\nRatio (processor time per record, UDP links / bare UDP sockets in runs):\n");
  reporter.PrintRatio("records of 1024-byte packets, None", "BM_UDPLinkNone1024/min_time:0.500",
                      "BM_RawUDPRuns1024/min_time:0.500");
  benchmark::Shutdown();
  return 0;
}
