// Growing and shrinking the areas of a container of 10,000 items: a gap of 4096 bytes opened
// and closed in front of the item records (FileMunger, under its undo journal, and the bare move
// without the journal), and an access-list insert that grows the variable data by a block
// (AccommodateVarData, every item record moving up), each beside copy_file_range of the same
// bytes between two files. Processor time, one run; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zqfile/fid/fidutil.h"
#include "containerbench.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "ratio_reporter.h"
#include "store/access/aclrec.h"
#include "store/area/filemunger.h"
#include "store/area/vardata.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/newids.h"

namespace {

constexpr int32_t kItems = 10000;
constexpr int32_t kGap = 4096;

struct Store {
  storescratch::PostOffice office;
  tOCB* box = nullptr;
  std::string path;
  bool ready = false;
  Store() {
    if (!office.ready) return;
    // 10,000 message records "Items" written whole behind the header, then the header's count.
    const auto name = [](int32_t, uint8_t out[32]) { std::memcpy(out, "\x05" "Items", 6); };
    if (!containerbench::MakeFolder("\x05" "Areas", kItems, name, &box)) return;
    path = office.scratch.drive + "/ZUZU/Areas/KRInfo";
    ready = true;
  }
  ~Store() {
    if (box != nullptr) (void)CloseObj(box, kCloseListNone);
  }
};

Store* gStore = nullptr;

bool Ready(benchmark::State& state) {
  if (!gStore->ready) state.SkipWithError("the test post office could not be made");
  return gStore->ready;
}

void BM_FileMungerGrowShrink(benchmark::State& state) {
  if (!Ready(state)) return;
  _OFR* r = gStore->box->ofr;
  const int32_t at = int32_t(r->Dir()->ItemsStart());
  for (auto _ : state) {
    if (FileMunger(r, at, kGap) != 0 || FileMunger(r, at, -kGap) != 0) {
      state.SkipWithError("FileMunger failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kItems * kItemFixedSize);
}
BENCHMARK(BM_FileMungerGrowShrink)->Unit(benchmark::kMillisecond);

void BM_MoveWithoutJournal(benchmark::State& state) {
  if (!Ready(state)) return;
  _OFR* r = gStore->box->ofr;
  const int32_t at = int32_t(r->Dir()->ItemsStart());
  for (auto _ : state) {
    if (MungeFileTail(r, at, kGap) != 0 || MungeFileTail(r, at, -kGap) != 0) {
      state.SkipWithError("the move failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kItems * kItemFixedSize);
}
BENCHMARK(BM_MoveWithoutJournal)->Unit(benchmark::kMillisecond);

void BM_AccommodateGrow(benchmark::State& state) {
  if (!Ready(state)) return;
  _OFR* r = gStore->box->ofr;
  const uint32_t start = r->Dir()->ItemsStart();
  if (start != kDirHeaderSize) return state.SkipWithError("the region is not empty");
  for (auto _ : state) {
    // The list is empty and the region has no room: the insert grows it by one block and moves
    // every item record up.
    tACLRec entry;
    entry.cid = 7;
    int32_t index = 0;
    if (StuffACLRec(r, &index, &entry, kMungeInsert) != 0) return state.SkipWithError("grow failed");
    // Back to no region at all, outside the timing.
    state.PauseTiming();
    const int32_t extra = int32_t(r->Dir()->ItemsStart() - start);
    bool ok = MungeFileTail(r, int32_t(start), -extra) == 0;
    r->Dir()->SetItemsStart(start);
    r->Dir()->SetACLCount(0);
    ok = ok && ObjWrite(r, 0, int32_t(kDirHeaderSize), r->header) == 0;
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("the reset failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kItems * kItemFixedSize);
}
BENCHMARK(BM_AccommodateGrow)->Unit(benchmark::kMillisecond);

// The peer: the item records' bytes moved by the kernel between two copies of the container,
// up by a block (moves 1) and back down (moves 2).
bool CopyRange(int from, loff_t in, int to, loff_t out, size_t length) {
  while (length > 0) {
    const ssize_t n = copy_file_range(from, &in, to, &out, length, 0);
    if (n <= 0) return false;
    length -= size_t(n);
  }
  return true;
}

void BM_CopyFileRange(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string one = gStore->path + ".one";
  const std::string two = gStore->path + ".two";
  const int original = open(gStore->path.c_str(), O_RDONLY);
  const int a = open(one.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int b = open(two.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const size_t length = size_t(kItems) * kItemFixedSize;
  const loff_t start = kDirHeaderSize;
  if (original < 0 || a < 0 || b < 0 || !CopyRange(original, 0, a, 0, length + start))
    return state.SkipWithError("the copies could not be made");
  const int64_t moves = state.range(0);
  for (auto _ : state) {
    if (!CopyRange(a, start, b, start + kGap, length)) return state.SkipWithError("copy failed");
    if (moves > 1 && !CopyRange(b, start + kGap, a, start, length))
      return state.SkipWithError("copy failed");
  }
  close(original);
  close(a);
  close(b);
  unlink(one.c_str());
  unlink(two.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * moves * int64_t(length));
}
BENCHMARK(BM_CopyFileRange)->ArgName("moves")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gStore = new Store;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (processor time / copy_file_range of the same bytes (up, and up and back)):\n");
  reporter.PrintRatio("gap of 4096 opened and closed before 10,000 items (FileMunger)",
                      "BM_FileMungerGrowShrink", "BM_CopyFileRange/moves:2");
  reporter.PrintRatio("the same moves without the undo journal", "BM_MoveWithoutJournal",
                      "BM_CopyFileRange/moves:2");
  reporter.PrintRatio("access-list insert growing the region by a block (one move up)",
                      "BM_AccommodateGrow", "BM_CopyFileRange/moves:1");
  benchmark::Shutdown();
  delete gStore;
  return 0;
}
