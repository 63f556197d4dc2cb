// Open objects and object I/O: the open, a 4 KB read and the close of one stored message by 1
// and by 100 tasks at once (the tasks share the message's open-file record), and a 4 KB write
// through an open-file record beside a raw pwrite of the same bytes to the same file. Processor
// time per operation; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zqfile/file/zqfiletypes.h"
#include "fuzz/fidscratch.h"
#include "ratio_reporter.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "task/zqtask.h"

namespace {

constexpr int32_t kMessageSize = 4096;
// Opens in one run of the kernel, shared out among its tasks (the kernel's start is paid once).
constexpr int kOpensPerRun = 2000;
int gOpensPerTask = 0;

struct Scratch : fidscratch::Scratch {
  tOLink message;
  std::string messagePath;
  bool ready = false;
  Scratch() {
    fidscratch::ValidMaster(path + "/ZUZU/MASTER.FID");
    fidscratch::ValidVolume(path + "/ZUZU/VOLUME.FID", "ZUZU");
    messagePath = path + "/ZUZU/Message";
    const std::string bytes(kMessageSize, 'm');
    fidscratch::Write(messagePath, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    message.link.volume = kFidPrimaryVolume;
    message.link.dirID = 0xD001;
    message.link.name[0] = 7;
    std::memcpy(message.link.name + 1, "Message", 7);
    message.type = kObjFile;
    ready = fidInit(0) == 0 && InitOFT(1) == 0;
  }
  ~Scratch() {
    FreeOFT();
    fidForgetForTests();
  }
};
Scratch* gScratch = nullptr;

bool gFailed = false;

int OpenReadCloseTask(uint32_t) {
  char buffer[kMessageSize];
  for (int i = 0; i < gOpensPerTask; ++i) {
    _OFR* record = nullptr;
    if (OpenFork(kPartDF, &record, gScratch->message, fsRead) != 0 ||
        ObjRead(record, 0, kMessageSize, buffer) != 0 || DropOFR(&record, 1, nullptr) != 0) {
      gFailed = true;
      return 0;
    }
    GiveUpCPU();  // let the others share the record
  }
  return 0;
}

int RunTasks(void* count) {
  const int tasks = *static_cast<int*>(count);
  for (int i = 0; i < tasks; ++i) (void)ZQTaskCreate(65536, OpenReadCloseTask, nullptr, 0);
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
  return 0;
}

void BM_OpenReadClose_Tasks(benchmark::State& state) {
  int tasks = int(state.range(0));
  gOpensPerTask = kOpensPerRun / tasks;
  if (!gScratch->ready) state.SkipWithError("no post office");
  for (auto _ : state) {
    void* context = nullptr;
    ZQTaskMain(8u << 20, &context, 0, RunTasks, &tasks);
    if (gFailed) {
      state.SkipWithError("open, read or close failed");
      break;
    }
  }
  // One item is one open, read and close: items per second are opens per second.
  state.SetItemsProcessed(state.iterations() * tasks * gOpensPerTask);
}

void BM_Write4K_Record(benchmark::State& state) {
  _OFR* record = nullptr;
  if (!gScratch->ready || OpenFork(kPartDF, &record, gScratch->message, fsReadWrite) != 0) {
    state.SkipWithError("cannot open the message");
    return;
  }
  const std::string bytes(kMessageSize, 'w');
  for (auto _ : state) {
    if (ObjWrite(record, 0, kMessageSize, bytes.data()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  (void)DropOFR(&record, 1, nullptr);
}

void BM_Write4K_pwrite(benchmark::State& state) {
  const int fd = open(gScratch->messagePath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the message");
    return;
  }
  const std::string bytes(kMessageSize, 'w');
  for (auto _ : state) {
    if (pwrite(fd, bytes.data(), bytes.size(), 0) != kMessageSize) {
      state.SkipWithError("write failed");
      break;
    }
  }
  close(fd);
}

BENCHMARK(BM_OpenReadClose_Tasks)->Arg(1)->Arg(100);
BENCHMARK(BM_Write4K_Record);
BENCHMARK(BM_Write4K_pwrite);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gScratch = new Scratch;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios:\n");
  reporter.PrintRatio("4 KB write through an open-file record / raw pwrite", "BM_Write4K_Record",
                      "BM_Write4K_pwrite");
  const double one = reporter.Seconds("BM_OpenReadClose_Tasks/1");
  const double hundred = reporter.Seconds("BM_OpenReadClose_Tasks/100");
  if (one > 0 && hundred > 0) {
    std::printf("opens, reads and closes per second: %.0f with 1 task, %.0f with 100 tasks\n",
                kOpensPerRun / one, kOpensPerRun / hundred);
  }
  benchmark::Shutdown();
  delete gScratch;
  return 0;
}
