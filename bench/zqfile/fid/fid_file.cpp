// Folder-ID file objects beside plain disk files: pointing an object at a file four folders deep
// by path (the folder-ID file walks the path through the registry after the disk file's own
// work) and by FID, and an open, a read and a close (the folder-ID file also enters and leaves the
// open-file list). The folders are registered before the runs, so nothing is written while they
// run. Processor time per operation; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfile_testing.h"
#include "fuzz/fidscratch.h"
#include "base/format/zqconout.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "ratio_reporter.h"

namespace {

int Quiet(const char*, va_list) { return 0; }

constexpr const char* kPath = "T:\\ZUZU\\a\\b\\c\\d\\data.txt";

struct Scratch {
  std::string path;
  std::string ini;
  int32_t folder = 0;
  Scratch() {
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    path = mkdtemp(pattern);
    setenv("QVSZEL_HOME", path.c_str(), 1);
    ini = path + "/QVSZEL.INI";
    std::ofstream(ini) << "[Drives]\nT=" << path << "\n";
    gpInifile = ini.c_str();
    gPrintfHook = &Quiet;
    ZQFileResetForTests();
    std::filesystem::create_directories(path + "/ZUZU/a/b/c/d");
    std::ofstream(path + "/ZUZU/a/b/c/d/data.txt") << std::string(100, 'x');
    // A registry with the post office alone; the folders below it are registered by the first
    // object pointed there.
    fidscratch::ValidMaster(path + "/ZUZU/MASTER.FID");
    fidscratch::ValidVolume(path + "/ZUZU/VOLUME.FID", "ZUZU");
    if (fidInit(0) == 0) {
      CFIDFile* fid = static_cast<CFIDFile*>(NewFIDFile());
      if (fid->IByPath(kPath) == 0) fid->GetFID(nullptr, &folder, nullptr);
      fid->Dispose();
    }
  }
  ~Scratch() {
    fidForgetForTests();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

Scratch* gScratch = nullptr;

void Point(benchmark::State& state, CFile* file) {
  for (auto _ : state) {
    if (file->IByPath(kPath) != 0) {
      state.SkipWithError("cannot point at the file");
      break;
    }
  }
  file->Dispose();
}

void BM_PointByPath_DiskFile(benchmark::State& state) { Point(state, NewDiskFile()); }
void BM_PointByPath_FIDFile(benchmark::State& state) { Point(state, NewFIDFile()); }

void BM_PointByFID_FIDFile(benchmark::State& state) {
  CFile* file = NewFIDFile();
  unsigned char leaf[64];
  CtoPstrcpy(leaf, "data.txt");
  if (gScratch->folder == 0) state.SkipWithError("the folders were not registered");
  for (auto _ : state) {
    if (file->IByFID(kFidPrimaryVolume, gScratch->folder, leaf) != 0) {
      state.SkipWithError("cannot point at the file");
      break;
    }
  }
  file->Dispose();
}

void OpenReadClose(benchmark::State& state, CFile* file) {
  if (file->IByPath(kPath) != 0) state.SkipWithError("cannot point at the file");
  char buffer[100];
  for (auto _ : state) {
    if (file->Open(fsRead, fsShareReadWrite) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    int32_t length = 100;
    benchmark::DoNotOptimize(file->Read(buffer, &length));
    file->Close(0);
  }
  file->Dispose();
}

void BM_OpenReadClose_DiskFile(benchmark::State& state) { OpenReadClose(state, NewDiskFile()); }
void BM_OpenReadClose_FIDFile(benchmark::State& state) { OpenReadClose(state, NewFIDFile()); }

BENCHMARK(BM_PointByPath_DiskFile);
BENCHMARK(BM_PointByPath_FIDFile);
BENCHMARK(BM_PointByFID_FIDFile);
BENCHMARK(BM_OpenReadClose_DiskFile);
BENCHMARK(BM_OpenReadClose_FIDFile);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gScratch = new Scratch;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (folder-ID file time / disk file time):\n");
  reporter.PrintRatio("pointing by path", "BM_PointByPath_FIDFile", "BM_PointByPath_DiskFile");
  reporter.PrintRatio("pointing by FID / by path (disk file)", "BM_PointByFID_FIDFile",
                      "BM_PointByPath_DiskFile");
  reporter.PrintRatio("open, read 100 bytes, close", "BM_OpenReadClose_FIDFile",
                      "BM_OpenReadClose_DiskFile");
  benchmark::Shutdown();
  delete gScratch;
  return 0;
}
