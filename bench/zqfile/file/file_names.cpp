// Cost of names at the file layer's system-call boundary: an exact name is one lstat per name of
// the path; a name in another case, a short alias or a new name (whose creation must make sure no
// name of another case exists) reads the whole folder. Measured in a folder of N entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqnative.h"
#include "base/shell/zqshell.h"

namespace {

// A scratch folder of n files mapped to drive T:.
class Scratch {
 public:
  explicit Scratch(int64_t n) {
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    path_ = mkdtemp(pattern);
    std::ofstream(path_ + "/QVSZEL.INI") << "[Drives]\nT=" << path_ << "\n";
    ini_ = path_ + "/QVSZEL.INI";
    gpInifile = ini_.c_str();
    ZQFileResetForTests();
    for (int64_t i = 0; i < n; ++i) {
      std::ofstream(path_ + "/file" + std::to_string(i) + ".dat");
    }
  }
  ~Scratch() {
    ZQFileResetForTests();
    gpInifile = nullptr;
    std::filesystem::remove_all(path_);
  }

 private:
  std::string path_;
  std::string ini_;
};

void BM_ExactName(benchmark::State& state) {
  Scratch scratch(state.range(0));
  tFindResultsC entry;
  for (auto _ : state) benchmark::DoNotOptimize(ZQFindOneOnly("T:\\file7.dat", &entry, 0));
}
BENCHMARK(BM_ExactName)->Arg(10)->Arg(10000);

void BM_NameInOtherCase(benchmark::State& state) {
  Scratch scratch(state.range(0));
  tFindResultsC entry;
  for (auto _ : state) benchmark::DoNotOptimize(ZQFindOneOnly("T:\\FILE7.DAT", &entry, 0));
}
BENCHMARK(BM_NameInOtherCase)->Arg(10)->Arg(10000);

void BM_CreateAndDelete(benchmark::State& state) {
  Scratch scratch(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZQNativeCreateFile("T:\\New.dat"));
    benchmark::DoNotOptimize(ZQNativeDeleteFile("T:\\New.dat"));
  }
}
BENCHMARK(BM_CreateAndDelete)->Arg(10)->Arg(10000);

void BM_ListFolder(benchmark::State& state) {
  Scratch scratch(state.range(0));
  for (auto _ : state) {
    tZQFindHandle find = kZQInvalidNativeHandle;
    tFindResultsC entry;
    int32_t error = ZQFindFirst("T:\\*.*", 0, &find, &entry, 0);
    while (error == 0) error = ZQFindNext(&find, &entry, 0);
  }
}
BENCHMARK(BM_ListFolder)->Arg(10)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
