// Folder lookups of the folder-ID registry, by id and by path, at 1,000 and 100,000 folders.
//
// A post office with a folder tree of fan-out 32 is written in a scratch folder (drive T:, also
// the home folder) and loaded by the registry's start-up; a second variant adds all folders but
// the post office after the start, so they are found through the list of added folders. Each iteration
// looks up one folder picked at random beforehand: by id (FindByID) or by walking its path's names
// from the root (FindChildByName, as a file object pointed at a path does). Items per second are
// lookups per second of processor time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zqfile/fid/fidrecords.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfile_testing.h"
#include "base/format/zqconout.h"
#include "base/shell/zqshell.h"

namespace {

constexpr int32_t kFanOut = 32;

int Quiet(const char*, va_list) { return 0; }

class Registry {
 public:
  // A registry holding `folders` folders: loaded from the folder file, or added after the start.
  void Build(int32_t folders, bool added) {
    if (folders == folders_ && added == added_) return;
    Clear();
    folders_ = folders;
    added_ = added;
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv("QVSZEL_HOME", path_.c_str(), 1);
    std::ofstream(path_ + "/QVSZEL.INI") << "[Drives]\nT=" << path_ << "\n";
    ini_ = path_ + "/QVSZEL.INI";
    gpInifile = ini_.c_str();
    gPrintfHook = &Quiet;
    ZQFileResetForTests();
    std::filesystem::create_directory(path_ + "/ZUZU");
    WriteMaster();
    WriteVolume(added ? 1 : folders);
    if (fidInit(0) != 0) std::abort();
    ids_.clear();
    for (int32_t i = 0; i < folders; ++i) ids_.push_back(0xD001 + i);
    if (added) {
      // Folder i goes under folder (i - 1) / 32, as in the loaded variant.
      fidStartOp();
      std::vector<tDirInfo*> nodes{FindByID(kFidPrimaryVolume, kFidPostOffice)};
      for (int32_t i = 1; i < folders; ++i) {
        tDirInfo* parent = nodes[(i - 1) / kFanOut];
        tDirInfo* node = nullptr;
        if (AddDir(Name(i).c_str(), parent, &node) != 0) std::abort();
        nodes.push_back(node);
        ids_[i] = node->id;
      }
      fidEndOp();
    }
    std::mt19937 random(17);
    picks_.clear();
    paths_.clear();
    for (int32_t n = 0; n < 4096; ++n) {
      const int32_t i = int32_t(random() % uint32_t(folders));
      picks_.push_back(ids_[i]);
      std::vector<std::string> names;
      for (int32_t at = i;; at = (at - 1) / kFanOut) {
        names.insert(names.begin(), Name(at));
        if (at == 0) break;
      }
      paths_.push_back(names);
    }
  }
  void Clear() {
    if (path_.empty()) return;
    fidForgetForTests();
    ZQFileResetForTests();
    std::filesystem::remove_all(path_);
    path_.clear();
    folders_ = -1;
  }
  const std::vector<int32_t>& picks() const { return picks_; }
  const std::vector<std::vector<std::string>>& paths() const { return paths_; }

 private:
  static std::string Name(int32_t i) { return i == 0 ? "ZUZU" : "f" + std::to_string(i); }

  void WriteMaster() {
    uint8_t bytes[kMHdrSize + kMVolSize];
    tMHdr header;
    header.lastVID = kFidPrimaryVolume;
    EncodeMHdr(header, bytes);
    tMVol volume;
    volume.vid = kFidPrimaryVolume;
    volume.drive = 1;
    volume.refID = 1;
    EncodeMVol(volume, bytes + kMHdrSize);
    std::ofstream(path_ + "/ZUZU/MASTER.FID", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  // Folder i has id 0xD001 + i and lies under folder (i - 1) / 32; folder 0 is the post office.
  void WriteVolume(int32_t folders) {
    std::vector<uint8_t> bytes(kVHdrSize + size_t(folders) * kVDirSize);
    tVHdr header;
    header.vid = kFidPrimaryVolume;
    header.flags = kVHdrSorted;
    header.refID = 1;
    header.lastDID = 0xD001 + folders;
    header.count = uint32_t(folders);
    EncodeVHdr(header, bytes.data());
    for (int32_t i = 0; i < folders; ++i) {
      tVDir record;
      record.id = 0xD001 + i;
      record.parentID = i == 0 ? 0 : 0xD001 + (i - 1) / kFanOut;
      record.flags = i == 0 ? kVDirPostOffice : 0;
      std::strncpy(record.name, Name(i).c_str(), sizeof record.name - 1);
      EncodeVDir(record, &bytes[kVHdrSize + size_t(i) * kVDirSize]);
    }
    std::ofstream(path_ + "/ZUZU/VOLUME.FID", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::string path_;
  std::string ini_;
  int32_t folders_ = -1;
  bool added_ = false;
  std::vector<int32_t> ids_;
  std::vector<int32_t> picks_;
  std::vector<std::vector<std::string>> paths_;
};

Registry gRegistry;

void ById(benchmark::State& state, bool added) {
  gRegistry.Build(int32_t(state.range(0)), added);
  const std::vector<int32_t>& picks = gRegistry.picks();
  size_t n = 0;
  for (auto _ : state) {
    tDirInfo* node = FindByID(kFidPrimaryVolume, picks[n++ & 4095]);
    benchmark::DoNotOptimize(node);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void ByPath(benchmark::State& state, bool added) {
  gRegistry.Build(int32_t(state.range(0)), added);
  tDirInfo* root = FindVolByID(kFidPrimaryVolume)->root;
  const auto& paths = gRegistry.paths();
  size_t n = 0;
  for (auto _ : state) {
    tDirInfo* node = root;
    for (const std::string& name : paths[n++ & 4095]) {
      if (FindChildByName(node, name.c_str(), 0, &node) != 0) std::abort();
    }
    benchmark::DoNotOptimize(node);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_LookupByIdLoaded(benchmark::State& state) { ById(state, false); }
void BM_LookupByPathLoaded(benchmark::State& state) { ByPath(state, false); }
void BM_LookupByIdAdded(benchmark::State& state) { ById(state, true); }
void BM_LookupByPathAdded(benchmark::State& state) { ByPath(state, true); }

}  // namespace

BENCHMARK(BM_LookupByIdLoaded)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LookupByPathLoaded)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LookupByIdAdded)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LookupByPathAdded)->Arg(1000)->Arg(100000);

// The registry is cleared before the program's static objects go.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gRegistry.Clear();
  return 0;
}
