// ZQsnprintf against the C library's snprintf on a typical mixed status line. After the runs it
// prints "ratio ZQsnprintf/snprintf = X" (time per call, below 1 means ours is faster).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "base/format/zqprintf.h"

#include "ratio_reporter.h"

namespace {

const char kName[] = "mailbox";
const char kOwner[] = "postmaster";

void BM_ZQsnprintf(benchmark::State& state) {
  char buf[256];
  int32_t i = 0;
  for (auto _ : state) {
    ZQsnprintf(buf, 255, "%s %5d %08lX %-10s %c %u\n", kName, i, int32_t{0x1234ABCD} ^ i, kOwner,
               'A' + (i & 15), static_cast<uint32_t>(i) * 2654435761u);
    benchmark::DoNotOptimize(buf);
    ++i;
  }
}
BENCHMARK(BM_ZQsnprintf);

void BM_snprintf(benchmark::State& state) {
  char buf[256];
  int32_t i = 0;
  for (auto _ : state) {
    snprintf(buf, sizeof buf, "%s %5d %08lX %-10s %c %u\n", kName, i,
             static_cast<unsigned long>(static_cast<uint32_t>(0x1234ABCD ^ i)), kOwner,
             'A' + (i & 15), static_cast<uint32_t>(i) * 2654435761u);
    benchmark::DoNotOptimize(buf);
    ++i;
  }
}
BENCHMARK(BM_snprintf);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ours = reporter.Seconds("BM_ZQsnprintf");
  const double theirs = reporter.Seconds("BM_snprintf");
  if (ours > 0 && theirs > 0) std::printf("ratio ZQsnprintf/snprintf = %.2f\n", ours / theirs);
  return 0;
}
