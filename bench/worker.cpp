// Cost of a blocking call through the worker pool: one request round trip to a worker thread
// (signal, run, completion seen by the scheduler's poll, the task resumed) against the same
// request run inline. The callback does nothing, so the difference is the dispatch itself.
//
// Each benchmark runs inside a task of a kernel started for it. The pool has one worker; the
// task's own switch counter moves on every worker round trip, so the yield after a call that did
// not switch (IOYield) happens only inline: it is part of what an inline call costs.
#include <benchmark/benchmark.h>

#include "task/zqtask.h"
#include "task/zqworker.h"

namespace {

benchmark::State* gState = nullptr;
int gUseWorker = 0;

uint32_t Nothing(tZQWorkerReq* /*request*/) { return 0; }

int Measure(uint32_t /*id*/) {
  tZQWorkerReq r;
  oswInitReq(&r);
  for (auto _ : *gState) {
    benchmark::DoNotOptimize(oswDispatchIO(&r, Nothing, gUseWorker));
  }
  return 0;
}

int KernelMain(void* /*argument*/) {
  if (ZQTaskCreate(65536, Measure, nullptr, 0) == 0) return 1;
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
  return 0;
}

void Run(benchmark::State& state, int useWorker) {
  static const bool started = [] {
    ZQTaskSetWorkers(1);  // the default count: one worker
    return oswInit(1) == 1;
  }();
  if (!started || (useWorker && !oswUseThreads)) {
    state.SkipWithError("no worker threads");
    return;
  }
  gState = &state;
  gUseWorker = useWorker;
  if (ZQTaskMain(0, nullptr, 0, KernelMain, nullptr) != 0) state.SkipWithError("kernel");
}

void BM_DispatchInline(benchmark::State& state) { Run(state, 0); }
void BM_DispatchWorker(benchmark::State& state) { Run(state, 1); }

BENCHMARK(BM_DispatchInline);
BENCHMARK(BM_DispatchWorker);

}  // namespace

BENCHMARK_MAIN();
