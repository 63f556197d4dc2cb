// Expanding repeating calendar events: a year of 1,000 repeating events (every repeat kind, in
// zones with and without daylight saving) laid into one meeting sorter, occurrence by occurrence
// and piece by piece (pieces cut at midnights), then sorted with conflicts marked; beside it
// dateutil's rrule expanding the same series to the same year in Debian's python3
// (bench/messaging/rrule_year.py, timed inside the interpreter, its start-up not counted).
//
// Figures per iteration: occurrences per second ("occ/s") and the occurrences found, which both
// sides must agree on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/time/zqtime.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/meetingsorter.h"
#include "messaging/calendar/recurrence.h"

namespace {

constexpr int kEvents = 1000;

uint32_t At(int y, int mo, int d, int h = 0, int mi = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, 0));
}

// The events: kinds 1-10 in turn, starts spread over 2024, 30 to 150 minutes long.
std::vector<tMeetingInfo> Events() {
  std::vector<tMeetingInfo> events;
  for (int i = 0; i < kEvents; ++i) {
    tMeetingInfo m;
    m.repeatKind = uint8_t(1 + i % 10);
    // The n-th weekday kind starts in the first three weeks (the same week in every month).
    const int day = m.repeatKind == kRepeatMonthWeekday ? 1 + i % 21 : 1 + i % 28;
    m.start = At(2024, 1 + i % 12, day, 7 + i % 12, (i * 15) % 60);
    m.duration = uint32_t(1800 * (1 + i % 5));
    m.busyState = 2;
    m.uniqueID = uint32_t(i + 1);
    events.push_back(m);
  }
  return events;
}

void BM_OurSorter(benchmark::State& state) {
  const std::vector<tMeetingInfo> events = Events();
  size_t occurrences = 0;
  for (auto _ : state) {
    CMeetingSorter sorter(At(2025, 1, 1), At(2026, 1, 1), At(2025, 1, 1), 0, 0, 0, 21);
    for (const tMeetingInfo& m : events) sorter.AddMeetingEvent(m);
    sorter.CalcMeetings(-1);
    occurrences = 0;
    for (const tCalcdMeeting& piece : sorter.GetElements())
      occurrences += (piece.flags & kPieceContinued) == 0 ? 1 : 0;
    benchmark::DoNotOptimize(occurrences);
  }
  state.counters["occurrences"] = double(occurrences);
  state.counters["occ/s"] = benchmark::Counter(double(occurrences) * double(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OurSorter)->Unit(benchmark::kMillisecond);

void BM_DateutilRrule(benchmark::State& state) {
  const std::string script = std::string(QVS_BENCH_MESSAGING_DIR) + "/rrule_year.py";
  double occurrences = 0;
  for (auto _ : state) {
    FILE* pipe = popen(("/usr/bin/python3 '" + script + "' " + std::to_string(kEvents)).c_str(),
                       "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf", &occurrences, &seconds) != 2) {
      if (pipe != nullptr) pclose(pipe);
      state.SkipWithError("python3 with dateutil is needed");
      return;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.counters["occurrences"] = occurrences;
  state.counters["occ/s"] =
      benchmark::Counter(occurrences * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DateutilRrule)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
