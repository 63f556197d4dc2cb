// Bulk records through two TCP links on loopback (a connecting link and the one its listener
// accepted, after the connect exchange), with no cipher and with CAST, at packet sizes 232 and
// 1024, beside raw non-blocking TCP sockets on loopback moving the same bytes per record. Both
// ends run in the one benchmark thread, as two sessions of the server's task thread would.
// Bytes per second count the records' own bytes; the ratios compare processor time per record.
// When a pass over both ends moves nothing, the pump waits in the task kernel's idle wait for a
// socket to turn ready, as the server's task thread would, instead of spinning; the counters
// after the runs say how many receives per record came back empty. Bursts of five records compare
// a send per packet with the burst gathered into one send, as a task's writes are.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/transport/linkrecords.h"
#include "bench/transport/tcppair.h"
#include "protocol/qvppack.h"
#include "ratio_reporter.h"
#include "task/zqtask_internal.h"
#include "transport/link/dlserial.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpopen.h"
#include "transport/tcp/serwtcp.h"
#include "transport/tcp/sesswtcp.h"

namespace {

using linkrecords::RecordCode;
using tcppair::Block;
using tcppair::Link;
using tcppair::LinkPair;
using tcppair::PumpPass;

// The records moved, and the sends, receives and empty receives of both ends per record.
void ReportRecords(benchmark::State& state, LinkPair& pair, int64_t records, int code) {
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * QVPSizes[code].request);
  uint64_t sends = 0, receives = 0, empty = 0;
  for (tLinkCB h : {pair.client, pair.server}) {
    if (auto* session = dynamic_cast<CSessWTCP*>(Block(h)->session)) {
      sends += session->TCPDriver()->Sends();
      receives += session->TCPDriver()->Receives();
      empty += session->TCPDriver()->EmptyReceives();
    }
  }
  if (records > 0) {
    state.counters["sends/record"] = double(sends) / double(records);
    state.counters["receives/record"] = double(receives) / double(records);
    state.counters["empty/record"] = double(empty) / double(records);
  }
}

void Links(benchmark::State& state, int packetSize, uint32_t cipher) {
  LinkPair pair(packetSize, cipher);
  if (!pair.ok) {
    state.SkipWithError("the links did not come up");
    return;
  }
  const int code = RecordCode(packetSize);
  static uint8_t record[kQVPRecordSize], out[kQVPRecordSize];
  for (size_t i = 0; i < sizeof record; ++i) record[i] = uint8_t(i * 13);
  CDLink* a = Link(pair.client);
  CDLink* b = Link(pair.server);
  int64_t records = 0;
  for (auto _ : state) {
    bool stalled = false;
    while (a->XmitPacket(code, -1, record, nullptr, 0, 0, 1) != 0) {
      // The last pass freed no transmit slot and received nothing: wait for the sockets.
      if (stalled) ZQTaskIdleWait(10);
      stalled = !PumpPass(pair, b, out, &records, true);
    }
    (void)PumpPass(pair, b, out, &records, false);
  }
  ReportRecords(state, pair, records, code);
}

// Bursts of kBurst records, as a session's pass answers a request with a reply and object data:
// outside a task every packet is a send of its own; in a task the link gathers the burst and
// hands it over in one send once the writer says it is done (a pass that leaves nothing to
// stream does). The counters give the sends and receives per record of both ends.
constexpr int kBurst = 5;

void Bursts(benchmark::State& state, LinkPair& pair, int packetSize) {
  const int code = RecordCode(packetSize);
  static uint8_t record[kQVPRecordSize], out[kQVPRecordSize];
  for (size_t i = 0; i < sizeof record; ++i) record[i] = uint8_t(i * 13);
  CDLink* a = Link(pair.client);
  CDLink* b = Link(pair.server);
  int64_t records = 0;
  auto pump = [&](int64_t want) {
    bool stalled = false;
    while (records < want) {
      // Nothing moved in the last pass: wait for the sockets, as the server's idle step would.
      if (stalled) ZQTaskIdleWait(10);
      stalled = !PumpPass(pair, b, out, &records, true);
    }
  };
  int64_t sent = 0;
  for (auto _ : state) {
    for (int k = 0; k < kBurst; ++k) {
      // A slot is free again once the client's idle step has seen its packet written.
      while (a->XmitPacket(code, -1, record, nullptr, 0, 0, 1) != 0) (void)Block(pair.client)->Idle();
    }
    sent += kBurst;
    a->PushOutput();
    pump(sent);
  }
  ReportRecords(state, pair, records, code);
}

// Runs body as the one task of a task kernel (the links gather only what a task writes).
template <typename F>
void InTask(F body) {
  static F* run;
  run = &body;
  void* context = nullptr;
  (void)ZQTaskMain(4u << 20, &context, 0, [](void*) {
    (void)ZQTaskCreate(1u << 20, [](uint32_t) {
      (*run)();
      return 0;
    }, nullptr, 0);
    ZQTaskStartTasking();
    GiveUpCPU();
    ZQTaskStopTasking();
    return 0;
  }, nullptr);
}

void LinkBursts(benchmark::State& state, int packetSize, uint32_t cipher, bool inTask) {
  LinkPair pair(packetSize, cipher);
  if (!pair.ok) {
    state.SkipWithError("the links did not come up");
    return;
  }
  if (inTask) {
    InTask([&] { Bursts(state, pair, packetSize); });
  } else {
    Bursts(state, pair, packetSize);
  }
}

// Raw sockets: one record's bytes sent and received per iteration, the same bookkeeping of
// partial sends and receives on non-blocking sockets, no framing, acknowledgement or cipher.
void RawTCP(benchmark::State& state, int packetSize) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    state.SkipWithError("no listener");
    close(listener);
    return;
  }
  const int tx = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("no connection");
    close(tx);
    close(listener);
    return;
  }
  const int rx = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  fcntl(tx, F_SETFL, fcntl(tx, F_GETFL) | O_NONBLOCK);
  const size_t size = size_t(QVPSizes[RecordCode(packetSize)].request);
  std::vector<uint8_t> data(size, 7), in(65536);
  int64_t bytes = 0;
  for (auto _ : state) {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(tx, data.data() + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      const ssize_t r = recv(rx, in.data(), in.size(), 0);
      if (r > 0) bytes += r;
    }
    const ssize_t r = recv(rx, in.data(), in.size(), 0);
    if (r > 0) bytes += r;
  }
  state.SetBytesProcessed(bytes);
  close(tx);
  close(rx);
  close(listener);
}

void BM_TCPLinkNone232(benchmark::State& s) { Links(s, 232, 0x80000000u); }
void BM_TCPLinkCAST232(benchmark::State& s) { Links(s, 232, 0x8000u); }
void BM_TCPLinkNone1024(benchmark::State& s) { Links(s, 1024, 0x80000000u); }
void BM_TCPLinkCAST1024(benchmark::State& s) { Links(s, 1024, 0x8000u); }
void BM_TCPBurstsNone232(benchmark::State& s) { LinkBursts(s, 232, 0x80000000u, false); }
void BM_TCPBurstsNone232InTask(benchmark::State& s) { LinkBursts(s, 232, 0x80000000u, true); }
void BM_TCPBurstsCAST232(benchmark::State& s) { LinkBursts(s, 232, 0x8000u, false); }
void BM_TCPBurstsCAST232InTask(benchmark::State& s) { LinkBursts(s, 232, 0x8000u, true); }
void BM_RawTCP232(benchmark::State& s) { RawTCP(s, 232); }
void BM_RawTCP1024(benchmark::State& s) { RawTCP(s, 1024); }

BENCHMARK(BM_TCPLinkNone232)->MinTime(0.5);
BENCHMARK(BM_TCPLinkCAST232)->MinTime(0.5);
BENCHMARK(BM_RawTCP232)->MinTime(0.5);
BENCHMARK(BM_TCPBurstsNone232)->MinTime(0.5);
BENCHMARK(BM_TCPBurstsNone232InTask)->MinTime(0.5);
BENCHMARK(BM_TCPBurstsCAST232)->MinTime(0.5);
BENCHMARK(BM_TCPBurstsCAST232InTask)->MinTime(0.5);
BENCHMARK(BM_TCPLinkNone1024)->MinTime(0.5);
BENCHMARK(BM_TCPLinkCAST1024)->MinTime(0.5);
BENCHMARK(BM_RawTCP1024)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (processor time per record, links / raw TCP):\n");
  reporter.PrintRatio("records of 232-byte packets, None / raw TCP", "BM_TCPLinkNone232/min_time:0.500", "BM_RawTCP232/min_time:0.500");
  reporter.PrintRatio("records of 232-byte packets, CAST / raw TCP", "BM_TCPLinkCAST232/min_time:0.500", "BM_RawTCP232/min_time:0.500");
  reporter.PrintRatio("records of 1024-byte packets, None / raw TCP", "BM_TCPLinkNone1024/min_time:0.500", "BM_RawTCP1024/min_time:0.500");
  reporter.PrintRatio("records of 1024-byte packets, CAST / raw TCP", "BM_TCPLinkCAST1024/min_time:0.500", "BM_RawTCP1024/min_time:0.500");
  reporter.PrintRatio("bursts of 232-byte packets, None, gathered in a task / a send each", "BM_TCPBurstsNone232InTask/min_time:0.500", "BM_TCPBurstsNone232/min_time:0.500");
  reporter.PrintRatio("bursts of 232-byte packets, CAST, gathered in a task / a send each", "BM_TCPBurstsCAST232InTask/min_time:0.500", "BM_TCPBurstsCAST232/min_time:0.500");
  benchmark::Shutdown();
  return 0;
}
