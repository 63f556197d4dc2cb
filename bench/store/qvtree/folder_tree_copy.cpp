// Copying a tree of 10,001 folders (a top folder, 100 folders in it, 99 in each of those) on the
// scratch post office with CopyFolder, beside `cp -a` of the same tree's folder on the disk.
// Wall time, one run each (every run adds a whole copy to the store); the ratio is printed at the
// end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/storescratch.h"
#include "ratio_reporter.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/qvtree/qvtree.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

// The tree holds 1 + 100 * (1 + 99) = 10,001 folders; the item count of BM_CopyFolder is worked
// out from the same two constants.
constexpr int32_t kFirstLevel = 100;
constexpr int32_t kSecondLevel = 99;

// Built once in main() and used by both benchmarks. The constructor returns early on a failure and
// leaves ready false, which each benchmark tests before it touches the tree. The top folder is
// left open because CopyFolder takes it as its open source.
struct Tree {
  storescratch::PostOffice office;
  tOCB* top = nullptr;
  tItemRec topItem;
  // Both benchmarks number their targets from this one counter, so no target name comes up twice
  // in a run.
  int copies = 0;
  bool ready = false;

  // Makes a folder in the open parent and hands it back open in *made, for the caller to close.
  // The name is stored behind a length byte, so it may have at most 31 characters.
  static bool Add(tOCB* parent, const char* name, tOCB** made) {
    uint8_t pname[32];
    pname[0] = uint8_t(std::strlen(name));
    std::memcpy(pname + 1, name, pname[0]);
    tOCB* p = parent;
    int32_t index = -1;
    if (ItemCreate(kObjFolder, pname, 0, &p, &index, made, nullptr, 0, nullptr, nullptr, 0) != 0)
      return false;
    (*made)->access = 0xFFFFFFFF;
    return true;
  }
  Tree() {
    if (!office.ready) return;
    tOLink link;
    link.link.volume = 1;
    link.link.dirID = 0xD001;
    std::memcpy(link.link.name, "\x04" "Tops", 5);
    link.type = kObjFolder;
    int32_t index = -1;
    tOCB* tops = nullptr;
    if (ObjCreate(&link, nullptr, &tops, &index, 0, 0) != 0) return;
    tops->access = 0xFFFFFFFF;
    if (!Add(tops, "Model", &top)) return;
    // Each folder is closed as soon as its own children are made, so at most four of these
    // containers are open at once: tops, top, first and second.
    for (int32_t i = 0; i < kFirstLevel; ++i) {
      tOCB* first = nullptr;
      if (!Add(top, ("Level " + std::to_string(i)).c_str(), &first)) return;
      for (int32_t j = 0; j < kSecondLevel; ++j) {
        tOCB* second = nullptr;
        if (!Add(first, ("Folder " + std::to_string(j)).c_str(), &second)) return;
        (void)CloseObj(second, kCloseListNone);
      }
      (void)CloseObj(first, kCloseListNone);
    }
    // Item 0 is "Model", the only item made in this container. It has to be read while tops is
    // still open.
    if (ReadItem(*tops->ofr, 0, &topItem) != 0) return;
    (void)CloseObj(tops, kCloseListNone);
    FlushVolumes();
    ready = true;
  }
};

Tree* gTree = nullptr;

void BM_CpA(benchmark::State& state) {
  if (!gTree->ready) return state.SkipWithError("the tree could not be made");
  const std::string from = gTree->office.scratch.drive + "/ZUZU";
  for (auto _ : state) {
    // The target lies beside ZUZU, not in it, so the copy never takes in itself.
    const std::string to = gTree->office.scratch.drive + "/cp" + std::to_string(gTree->copies++);
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "cp -a '" + from + "' '" + to + "'";
    if (std::system(command.c_str()) != 0) return state.SkipWithError("cp -a failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
// Registered ahead of BM_CopyFolder, so by default it runs while the post office does not yet hold
// a second copy of the tree.
BENCHMARK(BM_CpA)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CopyFolder(benchmark::State& state) {
  if (!gTree->ready) return state.SkipWithError("the tree could not be made");
  for (auto _ : state) {
    // The clock also covers making the target, closing it and the flush, not CopyFolder alone.
    const auto start = std::chrono::steady_clock::now();
    tOLink link;
    link.link.volume = 1;
    link.link.dirID = 0xD001;
    const std::string name = "Copy" + std::to_string(gTree->copies++);
    link.link.name[0] = uint8_t(name.size());
    std::memcpy(link.link.name + 1, name.data(), name.size());
    link.type = kObjFolder;
    int32_t index = -1;
    tOCB* target = nullptr;
    if (ObjCreate(&link, nullptr, &target, &index, 0, 0) != 0)
      return state.SkipWithError("no target");
    target->access = 0xFFFFFFFF;
    // The result is kept until the target is closed and the volumes are flushed, so a failed copy
    // goes through both steps too.
    const int error = CopyFolder(gTree->top, target, &gTree->topItem, 0);
    (void)CloseObj(target, kCloseListNone);
    FlushVolumes();
    if (error != 0) return state.SkipWithError("CopyFolder failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The target folder is not counted: 10,001 items per iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * (1 + kFirstLevel * (1 + kSecondLevel)));
}
BENCHMARK(BM_CopyFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Made after the arguments are checked, so a mistyped flag ends the program before the long
  // build.
  gTree = new Tree;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatio (wall time / cp -a of the post office's folder, which holds the tree):\n");
  reporter.PrintRatio("10,001 folders copied with their settings (CopyFolder)", "BM_CopyFolder",
                      "BM_CpA");
  benchmark::Shutdown();
  delete gTree;
  return 0;
}
