// Folder trees: a walk (TreeWalk, folders only) and the deletion of every container (DeleteTree)
// over a tree of 10,000 folders (10 x 10 x 100, each with an empty container file), beside
// `find` and `rm -rf` of the same tree. Real time, since the tools run as child processes; the
// ratios are printed at the end. The first walk registers every folder with the folder-ID
// registry; the second repetition shows the walk of a known tree.
//
// The copy of the same tree (CopyTree beside `cp -a`) belongs in this program too: its
// benchmark goes in the marked place below and its ratio beside the others in main().
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz/storescratch.h"
#include "store/record/container.h"
#include "store/treedel/treedel.h"
#include "zqfile/fid/fidutil.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTop = 10, kMiddle = 10, kLeaves = 100;
constexpr int kFolders = kTop * kMiddle * kLeaves;

struct Bench {
  storescratch::PostOffice office{"tree"};
  std::string tree, model;
  bool ready = false;
  Bench() {
    if (!office.ready) return;
    tree = office.scratch.drive + "/ZUZU/tree";
    model = office.scratch.drive + "/model";
    tDirHeader header;
    InitDirHeader(&header, kObjFolder, 0);
    auto container = [&](const fs::path& folder) {
      fs::create_directories(folder);
      std::ofstream(folder / kContainerFileName, std::ios::binary)
          .write(reinterpret_cast<const char*>(header.bytes), kDirHeaderSize);
    };
    for (int a = 0; a < kTop; ++a) {
      for (int b = 0; b < kMiddle; ++b) {
        for (int c = 0; c < kLeaves; ++c) {
          container(fs::path(model) / ("t" + std::to_string(a)) / ("m" + std::to_string(b)) /
                    ("l" + std::to_string(c)));
        }
        container(fs::path(model) / ("t" + std::to_string(a)) / ("m" + std::to_string(b)));
      }
      container(fs::path(model) / ("t" + std::to_string(a)));
    }
    ready = Fresh();
  }
  // The tree put back as the model holds it.
  bool Fresh() const {
    std::error_code ec;
    fs::remove_all(tree, ec);
    const std::string command = "cp -a '" + model + "' '" + tree + "'";
    return std::system(command.c_str()) == 0;
  }
};

Bench* gBench = nullptr;

// The console report, keeping each benchmark's real seconds per iteration (the tools' work is
// done in child processes, whose processor time the program does not see) by the name before
// its first '/'.
class RealRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      const double seconds = run.real_accumulated_time / double(run.iterations);
      const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
      auto it = seconds_.find(name);
      if (it == seconds_.end() || seconds < it->second) seconds_[name] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const std::string& label, const std::string& ours, const std::string& theirs) const {
    auto a = seconds_.find(ours), b = seconds_.find(theirs);
    if (a != seconds_.end() && b != seconds_.end() && b->second > 0)
      std::printf("ratio %s = %.2f\n", label.c_str(), a->second / b->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

tDirCode CountFolder(int32_t, int32_t entering, int16_t, int32_t, ConstStringPtr, void* user, uint32_t) {
  if (entering != 0) ++*static_cast<int*>(user);
  return kDirCodeScan;
}

void BM_TreeWalk(benchmark::State& state) {
  if (!gBench->ready) {
    state.SkipWithError("the tree could not be made");
    return;
  }
  for (auto _ : state) {
    int folders = 0;
    if (TreeWalk(kFidPrimaryVolume, kFidPostOffice, CountFolder, nullptr, &folders, 0) != 0 ||
        folders < kFolders) {
      state.SkipWithError("the walk failed");
      break;
    }
  }
  state.counters["folders"] = benchmark::Counter(kFolders, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TreeWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(2);

void BM_Find(benchmark::State& state) {
  const std::string command = "find '" + gBench->tree + "' -type d > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find failed");
      break;
    }
  }
  state.counters["folders"] = benchmark::Counter(kFolders, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(2);

// Every container file of the tree deleted (the folders stay, as after DeleteTree).
void BM_DeleteTree(benchmark::State& state) {
  if (!gBench->ready) {
    state.SkipWithError("the tree could not be made");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const bool fresh = gBench->Fresh();
    state.ResumeTiming();
    if (!fresh || DeleteTree(1, kFidPostOffice) != 0) {
      state.SkipWithError("the deletion failed");
      break;
    }
  }
  state.counters["folders"] = benchmark::Counter(kFolders, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeleteTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RmRf(benchmark::State& state) {
  const std::string command = "rm -rf '" + gBench->tree + "'";
  for (auto _ : state) {
    state.PauseTiming();
    const bool fresh = gBench->Fresh();
    state.ResumeTiming();
    if (!fresh || std::system(command.c_str()) != 0) {
      state.SkipWithError("rm failed");
      break;
    }
  }
  state.counters["folders"] = benchmark::Counter(kFolders, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RmRf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- Copying the tree (CopyTree beside `cp -a`) goes here ----

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gBench = new Bench;
  RealRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (real time / the same work by the system's tools, 10,000 folders):\n");
  reporter.PrintRatio("walk (TreeWalk, folders only) / find -type d", "BM_TreeWalk", "BM_Find");
  reporter.PrintRatio("container deletion (DeleteTree) / rm -rf", "BM_DeleteTree", "BM_RmRf");
  // The copy's ratio (CopyTree / cp -a) goes here.
  benchmark::Shutdown();
  delete gBench;
  return 0;
}
