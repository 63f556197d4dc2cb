// The object service: opens (ObjOpen), reads and closes (CloseObj) of one stored message by 1
// and by 100 tasks of the task kernel at once (each task opens, yields, reads the 4 KB body, yields and closes, so that
// the tasks share the message's open-file record), and the cost of writing a 4 KB body through
// the object store (data buffer, flush of body and header, item rebuild in the parent) and
// through the object I/O alone, beside a raw pwrite of the same bytes. Processor time; the
// counters give operations per second, the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zqfile/fid/fidutil.h"
#include "fuzz/storescratch.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "ratio_reporter.h"
#include "store/record/newids.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/io/openobj.h"
#include "task/zqtask.h"

namespace {

constexpr int32_t kBodySize = 4096;

struct Store {
  storescratch::PostOffice office;
  tOLink folder;
  tOLink message;
  bool ready = false;
  Store() {
    if (!office.ready) return;
    // A folder with one message of a 4 KB body.
    folder.link.volume = 1;
    folder.link.dirID = 0xD001;
    std::memcpy(folder.link.name, "\x05" "Bench", 6);
    folder.type = kObjFolder;
    tOCB* box = nullptr;
    int32_t index = -1;
    if (ObjCreate(&folder, nullptr, &box, &index, 0, 0) != 0) return;
    message.link.volume = 1;
    message.link.dirID = folder.link.dirID;
    std::memcpy(message.link.name, "\x03" "Msg", 4);
    message.type = kObjMessage;
    tOCB* ocb = nullptr;
    index = -1;
    box->item.Clear();
    if (ObjCreate(&message, box, &ocb, &index, 0, 0) != 0) return;
    LinkOCB(ocb, box);
    ocb->itemIndex = index;
    _OFR* r = ocb->ofr;
    r->Doc()->SetU32(220, kBodySize);
    if (smOpen(kBodySize, kBodySize, &r->data, 0) != 0) return;
    std::memset(smBytes(&r->data), 'b', kBodySize);
    r->dataEditor = ocb;
    r->dirty = 1;
    ready = CloseObj(ocb, kCloseListNone) == 0 && CloseObj(box, kCloseListNone) == 0;
  }
  ~Store() {
    FreeOFT();
    FreeVolTable(&VolTable);
    fidForgetForTests();
  }
};

Store* gStore = nullptr;

// ---- Opens, reads and closes by tasks ----

benchmark::State* gState = nullptr;
bool gStop = false;
int gTasks = 0;
bool gFailed = false;

bool OpenReadClose() {
  tOLink link = gStore->message;
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsRead, 0, 0) != 0) return false;
  GiveUpCPU();
  char body[kBodySize];
  const bool read = ReadDoc(ocb->ofr, kObjMessage, kPartBody, 0, kBodySize, body) == 0;
  benchmark::DoNotOptimize(body);
  GiveUpCPU();
  return CloseObj(ocb, kCloseListNone) == 0 && read;
}

int Reader(uint32_t) {
  while (!gStop) {
    if (!OpenReadClose()) gFailed = true;
  }
  return 0;
}

int Measurer(uint32_t) {
  for (auto _ : *gState) {
    if (!OpenReadClose()) gFailed = true;
  }
  gStop = true;
  return 0;
}

int KernelMain(void*) {
  for (int i = 1; i < gTasks; ++i) (void)ZQTaskCreate(65536, Reader, nullptr, 0);
  (void)ZQTaskCreate(65536, Measurer, nullptr, 0);
  ZQTaskStartTasking();
  GiveUpCPU();
  ZQTaskStopTasking();
  return 0;
}

void BM_OpenReadClose(benchmark::State& state) {
  if (!gStore->ready) {
    state.SkipWithError("the test post office could not be made");
    return;
  }
  gTasks = int(state.range(0));
  gStop = false;
  gFailed = false;
  gState = &state;
  if (ZQTaskMain(uint32_t(gTasks) * 65536u + 65536u, nullptr, 0, KernelMain, nullptr) != 0)
    state.SkipWithError("the kernel did not start");
  if (gFailed) state.SkipWithError("an open, read or close failed");
  // Every task does one round per round of the measuring task.
  state.counters["opens"] = benchmark::Counter(gTasks, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["reads"] = benchmark::Counter(gTasks, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["closes"] = benchmark::Counter(gTasks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenReadClose)->ArgName("tasks")->Arg(1)->Arg(100);

// ---- A 4 KB write ----

char gBytes[kBodySize];

// The body replaced in the open message's data buffer and flushed: body, header and the item in
// the folder.
void BM_ItemWrite4K(benchmark::State& state) {
  tOLink folderLink = gStore->folder;
  tOCB* box = nullptr;
  tOLink link = gStore->message;
  tOCB* ocb = nullptr;
  if (!gStore->ready || ObjOpen(&folderLink, &box, fsReadWrite, 0, 0) != 0 ||
      ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) {
    state.SkipWithError("cannot open the message");
    return;
  }
  LinkOCB(ocb, box);
  ocb->itemIndex = 0;
  _OFR* r = ocb->ofr;
  if (smOpen(kBodySize, kBodySize, &r->data, 0) != 0) state.SkipWithError("no buffer");
  r->dataEditor = ocb;
  for (auto _ : state) {
    gBytes[0]++;
    std::memcpy(smBytes(&r->data), gBytes, kBodySize);
    r->dirty = 1;
    if (FlushData(ocb, nullptr, nullptr) != 0) {
      state.SkipWithError("the flush failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBodySize);
  (void)CloseObj(ocb, kCloseListNone);
  (void)CloseObj(box, kCloseListNone);
}
BENCHMARK(BM_ItemWrite4K);

// The same bytes through the object I/O alone (seek and write on the open record).
void BM_ObjWrite4K(benchmark::State& state) {
  tOLink link = gStore->message;
  tOCB* ocb = nullptr;
  if (!gStore->ready || ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) {
    state.SkipWithError("cannot open the message");
    return;
  }
  for (auto _ : state) {
    gBytes[0]++;
    if (ObjWrite(ocb->ofr, int32_t(kDocHeaderSize), kBodySize, gBytes) != 0) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBodySize);
  (void)CloseObj(ocb, kCloseListNone);
}
BENCHMARK(BM_ObjWrite4K);

// A raw pwrite of the same bytes at the same offset of a plain file.
void BM_RawPwrite4K(benchmark::State& state) {
  const std::string path = gStore->office.scratch.drive + "/raw.dat";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot make the file");
    return;
  }
  for (auto _ : state) {
    gBytes[0]++;
    if (pwrite(fd, gBytes, kBodySize, kDocHeaderSize) != kBodySize) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBodySize);
  close(fd);
}
BENCHMARK(BM_RawPwrite4K);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gStore = new Store;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (processor time / a raw pwrite of the same 4 KB):\n");
  reporter.PrintRatio("4 KB item write (buffer, flush, item rebuild)", "BM_ItemWrite4K",
                      "BM_RawPwrite4K");
  reporter.PrintRatio("4 KB object write (ObjWrite)", "BM_ObjWrite4K", "BM_RawPwrite4K");
  benchmark::Shutdown();
  delete gStore;
  return 0;
}
