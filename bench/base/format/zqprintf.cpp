// ZQsnprintf against the C library's snprintf, format by format: a typical mixed status line,
// integers, strings, "%.2f", "%e" and "%g", and a long literal text. After the runs it prints
// "ratio <format> = X" for each (processor time per call, below 1 means ours is faster).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "base/format/zqprintf.h"

#include "ratio_reporter.h"

namespace {

const char kName[] = "mailbox";
const char kOwner[] = "postmaster";
const char kLong[] =
    "The post office keeps every message it accepts until each of its recipients has taken it; "
    "a message that cannot be delivered within the retry period goes back to its sender with a "
    "report of the addresses that failed and why.\n";
// Read at run time, so that the compiler cannot turn the C library's call into a copy.
const char* volatile gLongFormat = kLong;

// Each case: one call of ours and one of the C library's with the same format and arguments.
#define FORMAT_CASE(name, call)                                             \
  void BM_ZQ_##name(benchmark::State& state) {                              \
    char buf[512];                                                          \
    int32_t i = 0;                                                          \
    for (auto _ : state) {                                                  \
      auto fn = ZQsnprintf;                                                 \
      call;                                                                 \
      benchmark::DoNotOptimize(buf);                                        \
      benchmark::ClobberMemory();                                           \
      ++i;                                                                  \
    }                                                                       \
  }                                                                         \
  BENCHMARK(BM_ZQ_##name);                                                  \
  void BM_libc_##name(benchmark::State& state) {                            \
    char buf[512];                                                          \
    int32_t i = 0;                                                          \
    for (auto _ : state) {                                                  \
      auto fn = snprintf;                                                   \
      call;                                                                 \
      benchmark::DoNotOptimize(buf);                                        \
      benchmark::ClobberMemory();                                           \
      ++i;                                                                  \
    }                                                                       \
  }                                                                         \
  BENCHMARK(BM_libc_##name);

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

FORMAT_CASE(mixed, fn(buf, 255, "%s %5d %08lX %-10s %c %u\n", kName, i, int32_t{0x1234ABCD} ^ i,
                      kOwner, 'A' + (i & 15), static_cast<uint32_t>(i) * 2654435761u))
FORMAT_CASE(integers, fn(buf, 255, "%d %u %x %08X", i, uint32_t(i) * 7u, i * 13, i ^ 0x5A5A))
FORMAT_CASE(strings, fn(buf, 255, "%s: %-12s|%.4s", kName, kOwner, kLong))
FORMAT_CASE(fixed2, fn(buf, 255, "%.2f", i * 0.37 + 1234.5))
FORMAT_CASE(exponent, fn(buf, 255, "%e", i * 1.37e-3 + 0.5))
FORMAT_CASE(general, fn(buf, 255, "%g", i * 0.125 + 3.3))
FORMAT_CASE(literal, fn(buf, 511, gLongFormat))

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* name : {"mixed", "integers", "strings", "fixed2", "exponent", "general",
                           "literal"}) {
    reporter.PrintRatio(std::string(name) + " ZQsnprintf/snprintf", std::string("BM_ZQ_") + name,
                        std::string("BM_libc_") + name);
  }
  return 0;
}
