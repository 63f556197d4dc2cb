// The console report of a benchmark program, keeping each benchmark's processor seconds per
// iteration (the machine is shared, so wall time says little; of repetitions, the fastest) so
// that its main can print ratios between them after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      // Of repeated runs the fastest: others sharing the machine only ever add time.
      const double seconds = run.cpu_accumulated_time / double(run.iterations);
      auto it = seconds_.find(run.benchmark_name());
      if (it == seconds_.end() || seconds < it->second) {
        seconds_[run.benchmark_name()] = seconds;
        auto& counters = counters_[run.benchmark_name()];
        for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Processor seconds per iteration of the named benchmark; 0 when it did not run.
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }
  // Prints "ratio <label> = X" (ours / theirs, below 1 means ours is faster) when both ran.
  void PrintRatio(const std::string& label, const std::string& ours,
                  const std::string& theirs) const {
    const double a = Seconds(ours), b = Seconds(theirs);
    if (a > 0 && b > 0) std::printf("ratio %s = %.2f\n", label.c_str(), a / b);
  }
  // The named counter of the named benchmark's fastest run (as the console shows it, rates
  // already divided by the time); 0 when it did not run or has no such counter.
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return 0.0;
    auto value = it->second.find(counter);
    return value == it->second.end() ? 0.0 : value->second;
  }
  // Prints "ratio <label> = X" of a counter (ours / theirs) when both have it.
  void PrintCounterRatio(const std::string& label, const std::string& ours,
                         const std::string& theirs, const std::string& counter) const {
    const double a = Counter(ours, counter), b = Counter(theirs, counter);
    if (a > 0 && b > 0) std::printf("ratio %s = %.2f\n", label.c_str(), a / b);
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, std::map<std::string, double>> counters_;
};
