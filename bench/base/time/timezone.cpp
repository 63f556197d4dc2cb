// ZQConvertTime (a local time of the Eastern zone, rule 2, to UTC) against the C library's
// localtime_r on the same moments in the zone America/New_York. After the runs it prints
// "ratio ZQConvertTime/localtime_r = X" (time per call, below 1 means ours is faster).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/time/zqtime.h"
#include "base/time/zqtimezone.h"

#include "ratio_reporter.h"

namespace {

// Moments spread over 1990-2035, a little over a week apart, so both sides see every season.
std::vector<uint32_t> Moments() {
  std::vector<uint32_t> moments;
  const uint32_t from = uint32_t(ZQSecondsFrom1904(1990, 1, 1, 0, 0, 0));
  const uint32_t to = uint32_t(ZQSecondsFrom1904(2035, 1, 1, 0, 0, 0));
  for (uint32_t t = from; t < to; t += 7 * 86400 + 3 * 3600 + 17) moments.push_back(t);
  return moments;
}

void BM_ZQConvertTime(benchmark::State& state) {
  const std::vector<uint32_t> moments = Moments();
  const int32_t eastern = ZQMakeTimeZone(240, 2, -20);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZQConvertTime(moments[i], eastern, kZQTimeZoneUTC));
    if (++i == moments.size()) i = 0;
  }
}
BENCHMARK(BM_ZQConvertTime);

void BM_localtime_r(benchmark::State& state) {
  std::vector<time_t> moments;
  for (uint32_t t : Moments()) moments.push_back(time_t(int64_t(t) - kZQSeconds1904To1970));
  struct tm fields;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(localtime_r(&moments[i], &fields));
    if (++i == moments.size()) i = 0;
  }
}
BENCHMARK(BM_localtime_r);

}  // namespace

int main(int argc, char** argv) {
  // The C library converts in a named zone with daylight saving, as ZQConvertTime does.
  setenv("TZ", "America/New_York", 1);
  tzset();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ours = reporter.Seconds("BM_ZQConvertTime");
  const double theirs = reporter.Seconds("BM_localtime_r");
  if (ours > 0 && theirs > 0)
    std::printf("ratio ZQConvertTime/localtime_r = %.2f\n", ours / theirs);
  return 0;
}
