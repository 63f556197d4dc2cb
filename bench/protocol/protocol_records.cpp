// Packing and unpacking a record, per record, against copying the record's 1056 bytes with
// memcpy (what a packet costs at the least): processor time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "protocol/qvppack.h"
#include "ratio_reporter.h"

namespace {

// Builds sample records of several kinds and times packing each one and unpacking it again, with a
// plain copy of a whole record as the yardstick. The replies share PackUnpackReply, which takes
// the reply code that goes with the record; the update request has its own loop because it goes
// through PackReq and UnpackReq. main runs them under RatioReporter and looks the results up by
// benchmark name.
void SetText(tReqData* record, int at, const char* text) {
  const size_t length = std::strlen(text);
  record->bytes[at] = uint8_t(length);
  std::memcpy(record->bytes + at + 1, text, length);
}

// A listing entry (object data kind 1, texts moved together).
tReqData ListingEntry() {
  tReqData record;
  record.SetS16(0, 0x31);
  record.SetS16(2, 1);
  record.SetS16(4, 7);
  record.SetU32(10, 0x4D2A1B00);
  record.SetS16(16, 10);
  record.SetS16(18, 20);
  record.SetS16(20, 3);
  record.SetS16(22, 12);
  // A text is a length byte followed by its characters, with no terminator: here byte 24 holds 16
  // and the characters fill 25 to 40, clear of the next text at 48.
  SetText(&record, 24, "Quarterly report");
  SetText(&record, 48, "Figures for the third quarter");
  return record;
}

// A file block of 1000 bytes (object data kind 12).
tReqData FileBlock() {
  tReqData record;
  record.SetS16(0, 0x31);
  record.SetS16(2, 12);
  // The low bits carry the block's size and must match the loop below, which fills bytes 10 to
  // 1009; the top bit is set beside it, giving 0x83E8.
  record.SetU16(8, 0x8000 | 1000);
  for (int i = 10; i < 1010; ++i) record.bytes[i] = uint8_t(i);
  return record;
}

// An open reply of a document.
tReqData OpenReply() {
  tReqData record;
  record.bytes[2] = 4;
  record.SetS16(4, 0x41);
  record.SetS16(6, 0x7001);
  for (int at = 8; at < 26; at += 2) record.SetS16(at, int16_t(at));
  record.SetU32(30, 0xFF);
  record.SetS16(34, 1252);
  return record;
}

// Server control 14 with 64 statistics entries.
tReqData Statistics() {
  tReqData record;
  record.SetS16(2, 14);
  record.SetS16(10, 64);
  for (int i = 0; i < 64; ++i) {
    // Entries are 10 bytes apart from offset 12, a 16-bit number followed by a 32-bit value. The
    // last, entry 63, starts at 642 and holds 63 * 77 = 4851. The count at offset 10 must match
    // the loop.
    record.SetS16(12 + 10 * i, int16_t(i));
    record.SetU32(14 + 10 * i, uint32_t(i) * 77);
  }
  return record;
}

void PackUnpackReply(benchmark::State& state, int code, const tReqData& record) {
  uint8_t wire[kQVPRecordSize];
  tReqData back;
  for (auto _ : state) {
    // Starts at 0 in each iteration; PackReply gets its address, and UnpackReply then reads only
    // by the length left there.
    int32_t length = 0;
    PackReply(code, record, wire, -1, &length, 2500);
    benchmark::DoNotOptimize(UnpackReply(code, wire, length, 2500, &back));
    benchmark::ClobberMemory();
  }
}

// The record is built once, as an argument, before the timed loop starts.
void BM_ListingEntry(benchmark::State& state) { PackUnpackReply(state, 8, ListingEntry()); }
void BM_FileBlock(benchmark::State& state) { PackUnpackReply(state, 8, FileBlock()); }
void BM_OpenReply(benchmark::State& state) { PackUnpackReply(state, 7, OpenReply()); }
void BM_Statistics(benchmark::State& state) { PackUnpackReply(state, 53, Statistics()); }

void BM_UpdateRequest(benchmark::State& state) {
  tReqData record = ListingEntry();
  record.SetS16(2, 1);
  // Both texts sit two bytes earlier than in a listing entry, so this length byte and the first
  // character replace the 12 that ListingEntry put at offset 22.
  SetText(&record, 22, "Quarterly report");
  SetText(&record, 46, "Figures for the third quarter");
  uint8_t wire[kQVPRecordSize];
  tReqData back;
  for (auto _ : state) {
    int32_t length = 0;
    PackReq(9, record, wire, &length);
    benchmark::DoNotOptimize(UnpackReq(9, wire, length, &back));
    benchmark::ClobberMemory();
  }
}

void BM_Memcpy1056(benchmark::State& state) {
  static uint8_t source[kQVPRecordSize], destination[kQVPRecordSize];
  for (int i = 0; i < kQVPRecordSize; ++i) source[i] = uint8_t(i);
  uint8_t* from = source;
  uint8_t* to = destination;
  for (auto _ : state) {
    // The pointers escape each time, so the copy is made every time.
    benchmark::DoNotOptimize(from);
    benchmark::DoNotOptimize(to);
    std::memcpy(to, from, kQVPRecordSize);
    // Makes the compiler treat the destination as read, so the copy is not dropped as a dead
    // store.
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ListingEntry);
BENCHMARK(BM_FileBlock);
BENCHMARK(BM_OpenReply);
BENCHMARK(BM_Statistics);
BENCHMARK(BM_UpdateRequest);
BENCHMARK(BM_Memcpy1056);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios:\n");
  // The names must match the registered functions exactly, as PrintRatio prints nothing when
  // either is missing: a filter that leaves out BM_Memcpy1056 silences all these ratios. 60 ns
  // against 20 ns prints 3.00.
  reporter.PrintRatio("pack+unpack listing entry / 1056-byte memcpy", "BM_ListingEntry", "BM_Memcpy1056");
  reporter.PrintRatio("pack+unpack 1000-byte file block / 1056-byte memcpy", "BM_FileBlock", "BM_Memcpy1056");
  reporter.PrintRatio("pack+unpack open reply / 1056-byte memcpy", "BM_OpenReply", "BM_Memcpy1056");
  reporter.PrintRatio("pack+unpack 64 statistics entries / 1056-byte memcpy", "BM_Statistics", "BM_Memcpy1056");
  reporter.PrintRatio("pack+unpack update request / 1056-byte memcpy", "BM_UpdateRequest", "BM_Memcpy1056");
  benchmark::Shutdown();
  return 0;
}
