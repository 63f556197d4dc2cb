// Speed of the memory primitives: lock/unlock should be counter updates, new/dispose of a handle
// mostly an unlink from the free list.
#include <benchmark/benchmark.h>

#include "base/mem/zqmem.h"
#include "base/mem/zqmem_testing.h"

namespace {

void BM_LockUnlock(benchmark::State& state) {
  ZQMemSetSwitchesForTests(1, 0, 0);
  ZQHandle h = ZQNewHandle(64);
  uint8_t flags = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZQLock(h, &flags));
    ZQUnLock(h, flags);
  }
  ZQDispose(&h);
}
BENCHMARK(BM_LockUnlock);

void BM_NewDisposeHandle(benchmark::State& state) {
  ZQMemSetSwitchesForTests(1, 0, 0);
  for (auto _ : state) {
    ZQHandle h = ZQNewHandle(static_cast<uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(h);
    ZQDispose(&h);
  }
}
BENCHMARK(BM_NewDisposeHandle)->Arg(0)->Arg(64)->Arg(4096);

void BM_NewDisposPtr(benchmark::State& state) {
  ZQMemSetSwitchesForTests(1, 0, 0);
  for (auto _ : state) {
    void* p = ZQNewPtr(64);
    benchmark::DoNotOptimize(p);
    ZQDisposPtr(p);
  }
}
BENCHMARK(BM_NewDisposPtr);

}  // namespace

BENCHMARK_MAIN();
