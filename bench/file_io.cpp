// Reads through the disk file compared with the C library and dd, all on the page cache:
// 100-byte reads through the 4096-byte read buffer against fread, and 64 KB sequential reads
// against dd with the same block size. Prints the ratios (ours / theirs) after the runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZQFile/src/cdfile.h"
#include "ZQFile/src/zqfile_testing.h"
#include "base/shell/zqshell.h"
#include "ratio_reporter.h"

namespace {

constexpr int64_t kSmallFile = 1 << 20;  // 100-byte reads walk through it
constexpr int64_t kLargeFile = 64 << 20;  // 64 KB reads of the whole file

// A scratch folder mapped to drive T: holding the two files, kept for the whole run.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    path_ = mkdtemp(pattern);
    std::ofstream(path_ + "/QVSZEL.INI") << "[Drives]\nT=" << path_ << "\n";
    ini_ = path_ + "/QVSZEL.INI";
    gpInifile = ini_.c_str();
    ZQFileResetForTests();
    Fill("small.dat", kSmallFile);
    Fill("large.dat", kLargeFile);
    CDiskFile::SetBufferSize(4096);
    CDiskFile::SetBufferLimit(1 << 20);
  }
  ~Scratch() {
    ZQFileResetForTests();
    gpInifile = nullptr;
    std::filesystem::remove_all(path_);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  void Fill(const char* name, int64_t size) {
    std::vector<char> block(1 << 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7);
    std::ofstream out(File(name), std::ios::binary);
    for (int64_t done = 0; done < size; done += int64_t(block.size())) {
      out.write(block.data(), std::streamsize(block.size()));
    }
  }
  std::string path_;
  std::string ini_;
};

Scratch& Files() {
  static Scratch scratch;
  return scratch;
}

void BM_Read100_DiskFile(benchmark::State& state) {
  Files();
  CFile* f = NewDiskFile();
  f->IByPath("T:\\small.dat");
  f->Open(fsRead, fsShareReadWrite);
  char buffer[100];
  for (auto _ : state) {
    int32_t length = 100;
    if (f->Read(buffer, &length) != 0) f->Seek(0, fsFromStart);
    benchmark::DoNotOptimize(buffer);
  }
  f->Close(0);
  f->Dispose();
}
BENCHMARK(BM_Read100_DiskFile);

void BM_Read100_fread(benchmark::State& state) {
  FILE* file = std::fopen(Files().File("small.dat").c_str(), "rb");
  char buffer[100];
  for (auto _ : state) {
    if (std::fread(buffer, 1, 100, file) != 100) std::rewind(file);
    benchmark::DoNotOptimize(buffer);
  }
  std::fclose(file);
}
BENCHMARK(BM_Read100_fread);

// One iteration reads the whole 64 MB file in 64 KB pieces.
void BM_Read64K_DiskFile(benchmark::State& state) {
  Files();
  CFile* f = NewDiskFile();
  f->IByPath("T:\\large.dat");
  f->Open(fsRead, fsShareReadWrite);
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    f->Seek(0, fsFromStart);
    int32_t length = 65536;
    while (f->Read(buffer.data(), &length) == 0) length = 65536;
    benchmark::DoNotOptimize(buffer.data());
  }
  f->Close(0);
  f->Dispose();
  state.SetBytesProcessed(state.iterations() * kLargeFile);
}
BENCHMARK(BM_Read64K_DiskFile)->Unit(benchmark::kMillisecond);

void BM_Read64K_dd(benchmark::State& state) {
  const std::string command =
      "dd if=" + Files().File("large.dat") + " of=/dev/null bs=64k status=none";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("dd failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kLargeFile);
}
BENCHMARK(BM_Read64K_dd)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (disk file time / reference time, page cache):\n");
  reporter.PrintRatio("100-byte buffered reads / fread", "BM_Read100_DiskFile",
                      "BM_Read100_fread");
  reporter.PrintRatio("64 KB sequential reads / dd bs=64k", "BM_Read64K_DiskFile",
                      "BM_Read64K_dd");
  benchmark::Shutdown();
  return 0;
}
