// Statistics lines through the double-buffered log (appended, then written by the statistics
// pass) compared with plain buffered fwrite of the same lines, on the page cache. Processor time;
// prints lines per second of each and the ratio (ours / fwrite) after the runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zqfile/file/zqfile_testing.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "postoffice/stats/statsfiles.h"

namespace {

// Times two ways of adding the same 64 lines to a file, both in one temporary folder that Folder()
// makes on first use and that goes away at exit. Each benchmark prepares its lines and its file
// before the timed loop, and starts the file again with timing paused once it has grown too large.
// CpuReporter collects the processor time of finished runs, and main turns it into lines per
// second.
constexpr int kLinesPerIteration = 64;
constexpr uintmax_t kRestartBytes = 64u << 20;  // start the file again past this size

// The same day as in the 20050113.TXT that StartStats removes and the benchmark measures: change
// them together.
uint32_t FixedClock() { return uint32_t(ZQSecondsFrom1904(2005, 1, 13, 12, 0, 0)); }

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    path_ = mkdtemp(pattern);
    ini_ = path_ + "/QVSZEL.INI";
    std::ofstream(ini_) << "[Drives]\nT=" << path_ << "\n";
    // gpInifile borrows ini_'s characters, so ini_ must not change while it is set. The temporary
    // stream above has already closed, so the settings are in the file before the reset.
    gpInifile = ini_.c_str();
    ZQFileResetForTests();
    StatsSetClock(FixedClock);
  }
  ~Scratch() {
    StatsResetForTests();
    ZQFileResetForTests();
    gpInifile = nullptr;
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string ini_;
};

Scratch& Folder() {
  static Scratch scratch;
  return scratch;
}

// One event line as the format-8 layout makes it, about 100 bytes.
std::vector<std::string> Lines() {
  std::vector<std::string> out;
  for (int i = 0; i < kLinesPerIteration; ++i) {
    out.push_back("20050113\t120000\t7\tMsgDelivery\tSomeUser\t192.0.2.44\tStaff\tmessage " +
                  std::to_string(1000 + i) + " delivered to 3 recipients");
  }
  return out;
}

void StartStats() {
  StatsResetForTests();
  // Returns false without an error when there is no such file yet. Google Benchmark may call a
  // benchmark function several times to settle its iteration count, and this removes what the
  // previous call wrote.
  std::filesystem::remove(Folder().path() + "/20050113.TXT");
  tStatsBillControl form{};
  CtoPstrcpy(form.folder, Folder().path().c_str());
  form.period = 1;
  form.format = 2;
  ProcessStatsFile(form);
  SysStatsHelper();
}

void BM_StatsLines_DoubleBuffer(benchmark::State& state) {
  const std::vector<std::string> lines = Lines();
  StartStats();
  const std::string file = Folder().path() + "/20050113.TXT";
  int64_t iterations = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) StatsFileWriteLine(nullptr, line.c_str());
    SysStatsHelper();  // writes whatever swapped
    // The modulo comes first, so the file system is asked only once in 4096 iterations. This
    // file_size throws when the file does not exist, so the name must be the one the statistics
    // pass writes.
    if (++iterations % 4096 == 0 && std::filesystem::file_size(file) > kRestartBytes) {
      state.PauseTiming();
      StartStats();
      state.ResumeTiming();
    }
  }
  StatsResetForTests();
  state.SetItemsProcessed(state.iterations() * kLinesPerIteration);
}
BENCHMARK(BM_StatsLines_DoubleBuffer);

void BM_StatsLines_fwrite(benchmark::State& state) {
  const std::vector<std::string> lines = Lines();
  const std::string file = Folder().path() + "/plain.TXT";
  FILE* out = fopen(file.c_str(), "wb");
  int64_t iterations = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      fwrite(line.data(), 1, line.size(), out);
      fwrite("\r\n", 1, 2, out);
    }
    // The file overshoots the limit: a line is 94 bytes plus CRLF, so 4096 iterations of 64 lines
    // add 24 MiB, and the checks see 24, 48 and then 72 MiB, where it restarts. ftell also counts
    // bytes still in the stdio buffer.
    if (++iterations % 4096 == 0 && ftell(out) > long(kRestartBytes)) {
      state.PauseTiming();
      out = freopen(file.c_str(), "wb", out);
      state.ResumeTiming();
    }
  }
  // Outside the timed loop, so the last flush is not counted.
  fclose(out);
  state.SetItemsProcessed(state.iterations() * kLinesPerIteration);
}
BENCHMARK(BM_StatsLines_fwrite);

// Keeps each benchmark's processor seconds per iteration.
class CpuReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      // The accumulated time covers all iterations of the run: 0.5 s over 10,000 iterations is
      // stored as 50 microseconds. With repetitions the last run replaces the earlier ones.
      seconds_[run.benchmark_name()] = run.cpu_accumulated_time / double(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Folder();
  CpuReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Seconds("BM_StatsLines_DoubleBuffer");
  const double theirs = reporter.Seconds("BM_StatsLines_fwrite");
  // A benchmark left out by a filter reads as 0, so the table needs both and no division by zero
  // occurs. At 32 microseconds per iteration, 64 lines make 2,000,000 lines per second.
  if (ours > 0 && theirs > 0) {
    std::printf("\nStatistics lines per second (processor time):\n");
    std::printf("%-40s %12.0f\n", "double buffer + statistics pass", kLinesPerIteration / ours);
    std::printf("%-40s %12.0f\n", "buffered fwrite", kLinesPerIteration / theirs);
    std::printf("%-40s %6.2f x\n", "time ratio (double buffer / fwrite)", ours / theirs);
  }
  benchmark::Shutdown();
  return 0;
}
