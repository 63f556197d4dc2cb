// Bulk records through two packet data links over a lossless in-memory medium, with no cipher and
// with CAST, beside memcpy and OpenSSL's CAST5 of the same bytes (records per second).
#include <benchmark/benchmark.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/cast.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "protocol/qvppack.h"
#include "transport/link/dlink.h"
#include "transport/link/qvpclock.h"

namespace {

// Simulated clock: it advances only when a send is refused, so any timing the links do through
// this tick source depends on loop steps, not wall time. The value carries over from one benchmark
// run to the next.
uint32_t gNow = 1;
uint32_t Now() { return gNow; }

class PairLink : public CDLink {
 public:
  PairLink() { minTimeout_ = 20; }
  // Runs here rather than in the base destructor, where a virtual call would no longer reach this
  // class's RlsBuf and its matching free.
  ~PairLink() override { RlsRcvBufs(); }
  // Copies the bytes straight into the other end's inbox, so the caller may reuse its buffer on
  // return. Requires peer to be set; the queue has no limit and nothing is dropped.
  int SendPacket(const uint8_t* packet, uint32_t length) override {
    peer->inbox.emplace_back(packet, packet + length);
    return 0;
  }
  int GetPacket(uint8_t** buffer, uint32_t* length) override {
    *buffer = nullptr;
    *length = 0;
    // An empty inbox is not an error: the result is still 0, with a null buffer and zero length.
    if (inbox.empty()) return 0;
    *length = static_cast<uint32_t>(inbox.front().size());
    *buffer = static_cast<uint8_t*>(std::malloc(*length));
    // The caller gets its own malloc'd copy, which outlives the pop below and must go back through
    // RlsBuf.
    std::memcpy(*buffer, inbox.front().data(), *length);
    inbox.pop_front();
    return 0;
  }
  void RlsBuf(uint8_t* buffer) override { std::free(buffer); }
  PairLink* peer = nullptr;
  std::deque<std::vector<uint8_t>> inbox;
};

int ConfigureText(CDLink& link, const char* text) {
  tCfgRec cfg{text};
  return link.IDLink(nullptr, &cfg, 0);
}

// The request code of the largest fixed-size request up to 1000 bytes.
int BulkCode() {
  int best = 5;
  for (int code = 5; code < kQVPCodeCount; ++code) {
    // The strict comparison keeps the lowest code on a tie: sizes 200, 900, 1200, 900 pick the
    // first 900.
    if (code != 51 && QVPSizes[code].request <= 1000 &&
        QVPSizes[code].request > QVPSizes[best].request) {
      best = code;
    }
  }
  return best;
}

void Links(benchmark::State& state, uint32_t cipher) {
  QVPSetTickSource(&Now);
  PairLink a, b;
  a.peer = &b;
  b.peer = &a;
  ConfigureText(a, "QVPWINSZ = 32 QVPENCRYPT = 0");
  ConfigureText(b, "QVPWINSZ = 32 QVPENCRYPT = 0");
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  a.SetEncryptionTypeAndKeyBytes(cipher, key, 16, key, 16);
  b.SetEncryptionTypeAndKeyBytes(cipher, key, 16, key, 16);
  int code = BulkCode();
  static uint8_t record[kQVPRecordSize], out[kQVPRecordSize];
  int64_t records = 0;
  for (auto _ : state) {
    // A non-zero result means the record was not taken. Stepping b, then a, moves packets both
    // ways before the same record is retried.
    while (a.XmitPacket(code, -1, record, nullptr, 0, 0, 1) != 0) {
      b.Idle();
      a.Idle();
      ++gNow;
    }
    b.Idle();
    // Drains everything that has arrived, since one pass may yield several records or none;
    // records therefore counts deliveries, not iterations.
    int got = 0, reply = 0;
    while (b.RcvPacket(&got, out, &reply) == 0 && got != 0) ++records;
    a.Idle();
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * QVPSizes[code].request);
  QVPSetTickSource(nullptr);
}

void BM_LinkNone(benchmark::State& state) { Links(state, 0x80000000u); }
void BM_LinkCAST(benchmark::State& state) { Links(state, 0x8000u); }

void BM_Memcpy(benchmark::State& state) {
  size_t size = QVPSizes[BulkCode()].request;
  std::vector<uint8_t> from(size, 1), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_OpenSslCast5(benchmark::State& state) {
  // CAST5 works on 8-byte blocks, so the size is rounded up: 996 becomes 1000, and 1000 stays.
  size_t size = (QVPSizes[BulkCode()].request + 7) / 8 * 8;
  std::vector<uint8_t> buffer(size, 1);
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CAST_KEY k;
  CAST_set_key(&k, 16, key);
  for (auto _ : state) {
    // Enciphers in place, so each iteration's input is the previous one's output.
    for (size_t i = 0; i < size; i += 8) CAST_ecb_encrypt(&buffer[i], &buffer[i], &k, CAST_ENCRYPT);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_LinkNone);
BENCHMARK(BM_LinkCAST);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_OpenSslCast5);

}  // namespace

BENCHMARK_MAIN();
