// Streaming the listing of a container of 32,000 items to a client: the retrieval's idle passes
// (bursts of seven items, each read from the container file and packed as a listing entry of
// data type 1 or as form records of data type 44) with the replies handed to a reply routine
// that only counts them, beside a raw pread of each item record of the same container file.
// Items per second and processor time, one run; the ratios are printed at the end.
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
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/newids.h"
#include "server/retrieval/retrstream.h"
#include "store/retrieve/retrieval.h"

namespace {

constexpr int32_t kItems = 32000;

int64_t gReplies = 0;
int CountReply(uint32_t, int16_t, const uint8_t*, int32_t) {
  ++gReplies;
  return 0;
}

struct Store {
  storescratch::PostOffice office;
  tOCB* box = nullptr;
  std::string path;
  tSessionRec session;
  bool ready = false;
  Store() {
    if (!office.ready) return;
    const auto name = [](int32_t i, uint8_t out[32]) {
      char text[32];
      std::snprintf(text + 1, sizeof text - 1, "Message %d", int(i));
      text[0] = char(std::strlen(text + 1));
      std::memcpy(out, text, sizeof text);
    };
    if (!containerbench::MakeFolder("\x07" "Listing", kItems, name, &box)) return;
    path = office.scratch.drive + "/ZUZU/Listing/KRInfo";
    session.state = kSessLoggedIn;
    session.qvpLink = 1;
    session.clientBuild = 7000;
    sgd = &session;
    EngineSetReplyProc(&CountReply);
    ready = true;
  }
  ~Store() {
    sgd = nullptr;
    EngineSetReplyProc(nullptr);
    if (box != nullptr) (void)CloseObj(box, kCloseListNone);
  }
};

Store* gStore = nullptr;

// The whole listing through the idle passes; arg 0: data type 1, arg 1: data type 44.
void BM_StreamListing(benchmark::State& state) {
  if (!gStore->ready) return state.SkipWithError("the test post office could not be made");
  tOCB* box = gStore->box;
  gStore->session.longListEntries = int32_t(state.range(0));
  for (auto _ : state) {
    gReplies = 0;
    InitOCBRetrieval(box, 1);
    box->clientObjID = 1;
    LinkQ(box);
    while (gStore->session.ocbQueue != nullptr) {
      if (engine::DriveRetrievals() != 0) return state.SkipWithError("the listing failed");
    }
    UnlinkOpen(box);
    if (gReplies != kItems + 1) return state.SkipWithError("not every item was sent");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}
BENCHMARK(BM_StreamListing)->ArgName("form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: each item record read from the same file with pread.
void BM_PreadItems(benchmark::State& state) {
  if (!gStore->ready) return state.SkipWithError("the test post office could not be made");
  const int fd = open(gStore->path.c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("the container file could not be opened");
  uint8_t record[kItemFixedSize];
  for (auto _ : state) {
    for (int32_t i = 0; i < kItems; ++i) {
      const off_t at = off_t(kDirHeaderSize) + off_t(i) * off_t(kItemFixedSize);
      if (pread(fd, record, sizeof record, at) != ssize_t(sizeof record)) {
        close(fd);
        return state.SkipWithError("pread failed");
      }
      benchmark::DoNotOptimize(record);
    }
  }
  close(fd);
  state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}
BENCHMARK(BM_PreadItems)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gStore = new Store;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (processor time / a pread of each item record of the same file):\n");
  reporter.PrintRatio("listing of 32,000 items as entries (data type 1)", "BM_StreamListing/form:0",
                      "BM_PreadItems");
  reporter.PrintRatio("listing of 32,000 items as form records (data type 44)",
                      "BM_StreamListing/form:1", "BM_PreadItems");
  benchmark::Shutdown();
  delete gStore;
  return 0;
}
