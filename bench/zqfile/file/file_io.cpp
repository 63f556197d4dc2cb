// The disk file beside raw pread and pwrite of the same sizes on the same files, all on the page
// cache: buffered 100-byte reads, reads of 4 KB and 64 KB (which go straight to the file), and
// writes of 100 bytes, 4 KB and 64 KB. Prints "ratio <what> = X" after the runs (processor time
// per call, ours / raw; below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "base/shell/zqshell.h"
#include "ratio_reporter.h"

namespace {

constexpr int64_t kFileSize = 16 << 20;  // every read walks through it and starts again

// A scratch folder mapped to drive T: holding the files, kept for the whole run.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    path_ = mkdtemp(pattern);
    std::ofstream(path_ + "/QVSZEL.INI") << "[Drives]\nT=" << path_ << "\n";
    ini_ = path_ + "/QVSZEL.INI";
    gpInifile = ini_.c_str();
    ZQFileResetForTests();
    Fill("read.dat", kFileSize);
    Fill("write.dat", kFileSize);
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

// The memory every read goes into and every write comes from, the same for both sides: the
// kernel's copy runs at a speed that depends on where the caller's bytes lie.
char* Memory() {
  alignas(4096) static char memory[65536];
  return memory;
}

// Sequential reads of range(0) bytes through the disk file, from the start again at the end.
void BM_Read_DiskFile(benchmark::State& state) {
  Files();
  const int32_t size = int32_t(state.range(0));
  CFile* f = NewDiskFile();
  f->IByPath("T:\\read.dat");
  f->Open(fsRead, fsShareReadWrite);
  char* buffer = Memory();
  for (auto _ : state) {
    int32_t length = size;
    if (f->Read(buffer, &length) != 0) f->Seek(0, fsFromStart);
    benchmark::DoNotOptimize(buffer);
  }
  f->Close(0);
  f->Dispose();
}

void BM_Read_pread(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const int fd = open(Files().File("read.dat").c_str(), O_RDONLY | O_CLOEXEC);
  char* buffer = Memory();
  off_t at = 0;
  for (auto _ : state) {
    const ssize_t n = pread(fd, buffer, size, at);
    at = n == ssize_t(size) ? at + n : 0;
    benchmark::DoNotOptimize(buffer);
  }
  close(fd);
}

// Sequential writes of range(0) bytes over the existing file, from the start again at its end.
void BM_Write_DiskFile(benchmark::State& state) {
  Files();
  const int32_t size = int32_t(state.range(0));
  CFile* f = NewDiskFile();
  f->IByPath("T:\\write.dat");
  f->Open(fsReadWrite, fsShareReadWrite);
  char* buffer = Memory();
  std::memset(buffer, 'w', size_t(size));
  int64_t at = 0;
  for (auto _ : state) {
    if (at + size > kFileSize) {
      f->Seek(0, fsFromStart);
      at = 0;
    }
    f->Write(buffer, size);
    at += size;
  }
  f->Close(0);
  f->Dispose();
}

void BM_Write_pwrite(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const int fd = open(Files().File("write.dat").c_str(), O_RDWR | O_CLOEXEC);
  char* buffer = Memory();
  std::memset(buffer, 'w', size);
  off_t at = 0;
  for (auto _ : state) {
    if (at + off_t(size) > kFileSize) at = 0;
    benchmark::DoNotOptimize(pwrite(fd, buffer, size, at));
    at += off_t(size);
  }
  close(fd);
}

// Each size beside its peer, the pair run five times: on a shared machine the fastest of the
// runs is the one least disturbed, and neighbours in time see the same load.
void RegisterPairs() {
  for (const int64_t size : {100, 4096, 65536}) {
    for (int round = 0; round < 5; ++round) {
      benchmark::RegisterBenchmark("BM_Read_DiskFile", BM_Read_DiskFile)->Arg(size);
      benchmark::RegisterBenchmark("BM_Read_pread", BM_Read_pread)->Arg(size);
    }
    for (int round = 0; round < 5; ++round) {
      benchmark::RegisterBenchmark("BM_Write_DiskFile", BM_Write_DiskFile)->Arg(size);
      benchmark::RegisterBenchmark("BM_Write_pwrite", BM_Write_pwrite)->Arg(size);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterPairs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"100", "4096", "65536"}) {
    const std::string s(size);
    reporter.PrintRatio("read " + s + " DiskFile/pread", "BM_Read_DiskFile/" + s,
                        "BM_Read_pread/" + s);
    reporter.PrintRatio("write " + s + " DiskFile/pwrite", "BM_Write_DiskFile/" + s,
                        "BM_Write_pwrite/" + s);
  }
  benchmark::Shutdown();
  return 0;
}
