// Cost of a task switch: the kernel's yield round trip with 2, 10, 256 and 1000 tasks on both
// back ends, against a bare Boost.Context switch loop, a swapcontext loop and GNU Pth's yield
// among the same numbers of threads (processor time throughout).
//
// One iteration of a kernel benchmark is one round trip: the measuring task yields and every
// other task yields once before it runs again, so an iteration is N switches. The bare loops
// ping-pong between two contexts: an iteration is 2 switches. At the end the time per switch
// of each kernel run is printed as a ratio to the two bare loops.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <ucontext.h>
#include <unistd.h>

#include <pth.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "base/shell/zqshell.h"
#include "task/zqcounter.h"
#include "task/zqtask.h"

namespace {

namespace bctx = boost::context::detail;

// ---- Bare Boost.Context ----

bctx::fcontext_t gPeer = nullptr;

void BoostPeer(bctx::transfer_t t) {
  for (;;) t = bctx::jump_fcontext(t.fctx, nullptr);
}

void BM_BareBoostContext(benchmark::State& state) {
  std::vector<char> stack(256 * 1024);
  bctx::fcontext_t peer =
      bctx::make_fcontext(stack.data() + stack.size(), stack.size(), BoostPeer);
  for (auto _ : state) {
    peer = bctx::jump_fcontext(peer, nullptr).fctx;
  }
  state.counters["switches"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  (void)gPeer;
}
BENCHMARK(BM_BareBoostContext);

// The floor of a switch that keeps processor-time figures: the bare loop with one read of the
// kernel's own counter per switch (each side reads it before it jumps), the read the kernel
// makes to end one task's run and start the next.
volatile uint64_t gCounterSink = 0;

void CountedPeer(bctx::transfer_t t) {
  for (;;) {
    gCounterSink = ZQTaskCounter();
    t = bctx::jump_fcontext(t.fctx, nullptr);
  }
}

void BM_BareBoostContextCounted(benchmark::State& state) {
  ZQTaskCounterInit();
  std::vector<char> stack(256 * 1024);
  bctx::fcontext_t peer =
      bctx::make_fcontext(stack.data() + stack.size(), stack.size(), CountedPeer);
  for (auto _ : state) {
    gCounterSink = ZQTaskCounter();
    peer = bctx::jump_fcontext(peer, nullptr).fctx;
  }
  state.counters["switches"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareBoostContextCounted);

// ---- swapcontext ----

ucontext_t gMainUc, gPeerUc;

void SwapPeer() {
  for (;;) swapcontext(&gPeerUc, &gMainUc);
}

void BM_SwapContext(benchmark::State& state) {
  std::vector<char> stack(256 * 1024);
  getcontext(&gPeerUc);
  gPeerUc.uc_stack.ss_sp = stack.data();
  gPeerUc.uc_stack.ss_size = stack.size();
  gPeerUc.uc_link = nullptr;
  makecontext(&gPeerUc, SwapPeer, 0);
  for (auto _ : state) {
    swapcontext(&gMainUc, &gPeerUc);
  }
  state.counters["switches"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_SwapContext);

// ---- GNU Pth: the main thread and range(0) - 1 others yield in turn ----

bool gPthStop = false;

// GNU Pth starts once per process.
bool PthStarted() {
  static const bool started = pth_init() != 0;
  return started;
}

void* PthHelper(void*) {
  while (!gPthStop) pth_yield(nullptr);
  return nullptr;
}

void BM_PthYield(benchmark::State& state) {
  if (!PthStarted()) {
    state.SkipWithError("pth_init failed");
    return;
  }
  const int n = int(state.range(0));
  gPthStop = false;
  std::vector<pth_t> threads;
  pth_attr_t attr = pth_attr_new();
  pth_attr_set(attr, PTH_ATTR_STACK_SIZE, 16384);
  pth_attr_set(attr, PTH_ATTR_JOINABLE, 1);
  for (int i = 1; i < n; ++i) threads.push_back(pth_spawn(attr, PthHelper, nullptr));
  for (auto _ : state) pth_yield(nullptr);
  gPthStop = true;
  for (pth_t t : threads) pth_join(t, nullptr);
  pth_attr_destroy(attr);
  state.counters["switches"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PthYield)->ArgName("threads")->Arg(2)->Arg(10)->Arg(256)->Arg(1000);

// ---- The kernel ----

benchmark::State* gState = nullptr;
bool gStop = false;
int gTasks = 0;

int Helper(uint32_t) {
  while (!gStop) GiveUpCPU();
  return 0;
}

int Measurer(uint32_t) {
  for (auto _ : *gState) GiveUpCPU();
  gStop = true;
  return 0;
}

int KernelMain(void*) {
  for (int i = 1; i < gTasks; ++i) (void)ZQTaskCreate(16384, Helper, nullptr, 0);
  (void)ZQTaskCreate(65536, Measurer, nullptr, 0);
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
  return 0;
}

// An INI file that chooses the back end.
std::string gIniDir;
std::string gIniPath;

void ChooseBackend(int fibers) {
  if (gIniDir.empty()) {
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    gIniDir = dir != nullptr ? dir : "/tmp";
    gIniPath = gIniDir + "/QVSZEL.INI";
  }
  std::ofstream(gIniPath) << "[QVSetup]\nFibers=" << fibers << "\n";
  gpInifile = gIniPath.c_str();
}

void BM_KernelYield(benchmark::State& state) {
  ChooseBackend(int(state.range(0)));
  gTasks = int(state.range(1));
  gStop = false;
  gState = &state;
  const int rc = ZQTaskMain(uint32_t(gTasks) * 16384u + 65536u, nullptr, 0, KernelMain, nullptr);
  if (rc != 0) state.SkipWithError("the kernel did not start");
  state.counters["switches"] = benchmark::Counter(
      gTasks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(state.range(0) != 0 ? "fibers" : "own stacks");
}
BENCHMARK(BM_KernelYield)
    ->ArgNames({"fibers", "tasks"})
    ->Args({1, 2})
    ->Args({1, 10})
    ->Args({1, 256})
    ->Args({1, 1000})
    ->Args({0, 2})
    ->Args({0, 10})
    ->Args({0, 256})
    ->Args({0, 1000});

// ---- Idle: every task asleep, one timer due every 100 ms, for half a second ----
//
// Processor time per half second of sleeping tasks: the kernel's idle step against GNU Pth.

int Sleeper(uint32_t) {
  for (int i = 0; i < 5; ++i) ZQTaskYieldMs(100, 0);
  return 0;
}

int IdleMain(void*) {
  (void)ZQTaskCreate(65536, Sleeper, nullptr, 0);
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
  return 0;
}

void BM_KernelIdle(benchmark::State& state) {
  ChooseBackend(1);
  for (auto _ : state) {
    if (ZQTaskMain(1u << 20, nullptr, 0, IdleMain, nullptr) != 0) {
      state.SkipWithError("the kernel did not start");
      break;
    }
  }
}
BENCHMARK(BM_KernelIdle)->Iterations(2)->Unit(benchmark::kMillisecond);

void* PthSleeper(void*) {
  for (int i = 0; i < 5; ++i) pth_nap(pth_time(0, 100000));
  return nullptr;
}

void BM_PthIdle(benchmark::State& state) {
  if (!PthStarted()) {
    state.SkipWithError("pth_init failed");
    return;
  }
  for (auto _ : state) {
    pth_attr_t attr = pth_attr_new();
    pth_attr_set(attr, PTH_ATTR_JOINABLE, 1);
    pth_t t = pth_spawn(attr, PthSleeper, nullptr);
    pth_join(t, nullptr);
    pth_attr_destroy(attr);
  }
}
BENCHMARK(BM_PthIdle)->Iterations(2)->Unit(benchmark::kMillisecond);

// Keeps the time per switch of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.benchmark_name().find("Idle") != std::string::npos && !run.error_occurred &&
          run.iterations > 0) {
        idle_.emplace_back(run.benchmark_name(), run.cpu_accumulated_time / double(run.iterations));
      }
      auto it = run.counters.find("switches");
      if (it != run.counters.end() && !run.error_occurred) {
        perSwitch_.emplace_back(run.benchmark_name(), it->second);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintIdle() const {
    std::printf("\nProcessor time for half a second of sleeping tasks (a timer every 100 ms):\n");
    for (const auto& [name, seconds] : idle_) {
      std::printf("  %-40s %10.3f ms\n", name.c_str(), seconds * 1e3);
    }
  }
  void PrintRatios() const {
    const double bare = Find("BM_BareBoostContext");
    const double swap = Find("BM_SwapContext");
    if (bare <= 0 || swap <= 0) return;
    std::printf("\nYield round trip per switch, as ratios (time per switch of the kernel / of the "
                "bare loop):\n");
    std::printf("  bare Boost.Context switch: %.2f ns; swapcontext switch: %.2f ns\n", bare * 1e9,
                swap * 1e9);
    const double counted = Find("BM_BareBoostContextCounted");
    if (counted > 0) {
      std::printf("  floor with one counter read per switch: %.2f ns (%.2f x the bare switch)\n",
                  counted * 1e9, counted / bare);
    }
    std::printf("  %-40s %12s %14s %14s\n", "run", "ns/switch", "x Boost.Context", "x swapcontext");
    for (const auto& [name, seconds] : perSwitch_) {
      if (name.rfind("BM_KernelYield", 0) != 0 && name.rfind("BM_PthYield", 0) != 0) continue;
      std::printf("  %-40s %12.2f %14.2f %14.2f\n", name.c_str(), seconds * 1e9, seconds / bare,
                  seconds / swap);
    }
  }

 private:
  double Find(const std::string& name) const {
    for (const auto& [n, seconds] : perSwitch_) {
      if (n == name) return seconds;
    }
    return 0;
  }
  std::vector<std::pair<std::string, double>> idle_;
  // Seconds per switch of each run, in the order the runs were made.
  std::vector<std::pair<std::string, double>> perSwitch_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  reporter.PrintIdle();
  benchmark::Shutdown();
  if (!gIniDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(gIniDir, ec);
  }
  return 0;
}
