// The console report of a benchmark program, keeping each benchmark's seconds per iteration so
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
      seconds_[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints "what  ratio x": the first benchmark's time over the second's (nothing when either did
  // not run).
  void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) const {
    const double a = Seconds(ours);
    const double b = Seconds(theirs);
    if (a > 0 && b > 0) std::printf("%-44s %6.2f x\n", what, a / b);
  }
  // Seconds per iteration of the named benchmark; 0 when it did not run.
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};
