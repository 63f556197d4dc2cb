// The built-in search over 10,000 stored messages (ten folders of 1,000 under one folder, searched
// with its subfolders, in the bodies), driven through its selectors as a session's retrieval
// polls it, one item a poll; beside it `grep -r -i -F -l` over the same bodies written as files
// (ten directories of 1,000). One message in a hundred holds the word.
//
// Figures per iteration: items searched per second and hits found; the processor time of the
// search (this process's own for ours, the child's for grep).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "extensions/host/dbhost.h"
#include "fuzz/storescratch.h"
#include "ratio_reporter.h"
#include "storeitems.h"
#include "store/docs/docinstall.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"

namespace {

constexpr int32_t kFolders = 10;
constexpr int32_t kPerFolder = 1000;
constexpr int32_t kMessages = kFolders * kPerFolder;
constexpr int32_t kHits = kMessages / 100;
constexpr int kIterations = 3;

std::string Body(int32_t i) {
  return "Hello,\r\nthis is note " + std::to_string(i) +
         " of the search benchmark: a few lines of plain text about the week's plans, the "
         "meeting on Tuesday and the report that is due.\r\n" +
         (i % 100 == 7 ? "The Quartermaster signs it.\r\n" : "Nobody signs it.\r\n") +
         "Regards\r\n";
}

double ProcessSeconds(int who) { return storeitems::ProcessSeconds(who); }

struct Corpus {
  storescratch::PostOffice office;
  tOLink top;
  std::string files;
  bool ready = false;
  Corpus() {
    if (!office.ready) return;
    InstallItemRecords();
    InstallDocumentServices();
    tOLink desk;
    desk.link.volume = 1;
    desk.link.dirID = 0xD001;
    std::memcpy(desk.link.name, "\x04" "Desk", 5);
    desk.type = kObjDeskTop;
    tOCB* desktop = nullptr;
    int32_t index = -1;
    if (ObjCreate(&desk, nullptr, &desktop, &index, 0, 0) != 0) return;
    tOCB* topFolder = Folder(desktop, "Top");
    if (topFolder == nullptr) return;
    top = topFolder->ofr->link;
    files = office.scratch.drive + "/files";
    for (int32_t f = 0; f < kFolders; ++f) {
      const std::string name = "Box" + std::to_string(f);
      std::filesystem::create_directories(files + "/" + name);
      tOCB* folder = Folder(topFolder, name);
      if (folder == nullptr) return;
      for (int32_t m = 0; m < kPerFolder; ++m) {
        const int32_t i = f * kPerFolder + m;
        if (!Message(folder, "m" + std::to_string(i), Body(i))) return;
        std::ofstream(files + "/" + name + "/m" + std::to_string(i)) << Body(i);
      }
      if (CloseObj(folder, kCloseListNone) != 0) return;
    }
    ready = CloseObj(topFolder, kCloseListNone) == 0 && CloseObj(desktop, kCloseListNone) == 0;
    FlushVolumes();
    DBResetForTests();
    DBExtensions[0].entry = DBSearchEntry;
    NDBExtensions = 1;
    (void)Call(kDBSelInit, 0);
  }
  static tOCB* Folder(tOCB* parent, const std::string& name) {
    return storeitems::NewItem(parent, kObjFolder, name);
  }
  static bool Message(tOCB* parent, const std::string& name, const std::string& body) {
    return storeitems::NewDocument(parent, kObjMessage, name, body);
  }
  static tDBParamBlock Call(int16_t selector, uint32_t trans) {
    tDBParamBlock block;
    DBPrepareBlock(&DBExtensions[0], trans, selector, &block);
    DBSearchEntry(&block);
    return block;
  }
  static void Pass(uint32_t trans, int16_t id, const void* data, int32_t length) {
    tDBParamBlock block;
    DBPrepareBlock(&DBExtensions[0], trans, kDBSelHandlePart, &block);
    block.area.part.partID = id;
    block.area.part.data = data;
    block.area.part.length = length;
    block.area.part.last = 1;
    DBSearchEntry(&block);
  }
  // One whole search: the hits delivered.
  int32_t Search(const char* word) const {
    const uint32_t trans = Call(kDBSelNewTrans, 0).transID;
    uint8_t link[42] = {};
    top.link.Encode(link);
    const uint16_t type = kObjFolder;
    std::memcpy(link + 38, &type, 2);
    std::memcpy(link + 40, &type, 2);
    Pass(trans, 812, link, sizeof link);
    uint8_t text[64] = {0, 0, uint8_t(std::strlen(word))};
    std::memcpy(text + 3, word, std::strlen(word));
    Pass(trans, 1202, text, text[2] + 3);
    const int16_t on[2] = {6, 1};
    Pass(trans, 1204, on, 4);
    Pass(trans, 1205, on, 4);
    (void)Call(kDBSelExecute, trans);
    int32_t hits = 0;
    uint8_t buffer[1046];
    for (;;) {
      const tDBParamBlock avail = Call(kDBSelObjAvail, trans);
      if (avail.rc != 0 || avail.area.avail.status == 3) break;
      if (avail.area.avail.status != 2) continue;
      tDBParamBlock block;
      DBPrepareBlock(&DBExtensions[0], trans, kDBSelNextPart, &block);
      block.area.next.buffer = buffer;
      block.area.next.length = sizeof buffer;
      DBSearchEntry(&block);
      if (block.rc != 0) break;
      if (block.area.next.partID == 811) ++hits;
    }
    (void)Call(kDBSelEndTrans, trans);
    return hits;
  }
};

Corpus& TheCorpus() {
  static Corpus* corpus = new Corpus;
  return *corpus;
}

void BM_OurBuiltInSearch(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ready) {
    state.SkipWithError("the scratch post office could not be made");
    return;
  }
  int32_t hits = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double before = ProcessSeconds(RUSAGE_SELF);
    hits = corpus.Search("quartermaster");
    seconds += ProcessSeconds(RUSAGE_SELF) - before;
  }
  if (hits != kHits) state.SkipWithError(("hits: " + std::to_string(hits)).c_str());
  state.counters["items/s"] =
      benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hits"] = hits;
  state.counters["cpu_ms"] = seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_OurBuiltInSearch)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

void BM_GrepRecursive(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ready) {
    state.SkipWithError("the scratch post office could not be made");
    return;
  }
  int32_t hits = 0;
  double seconds = 0;
  const std::string command = "grep -r -i -F -l quartermaster " + corpus.files;
  for (auto _ : state) {
    const double before = ProcessSeconds(RUSAGE_CHILDREN);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
      state.SkipWithError("grep did not start");
      return;
    }
    hits = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) ++hits;
    pclose(out);
    seconds += ProcessSeconds(RUSAGE_CHILDREN) - before;
  }
  if (hits != kHits) state.SkipWithError(("hits: " + std::to_string(hits)).c_str());
  state.counters["items/s"] =
      benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hits"] = hits;
  state.counters["cpu_ms"] = seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_GrepRecursive)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/real_time";
  reporter.PrintCounterRatio("items/s ours / grep -r (goal > 1)", "BM_OurBuiltInSearch" + suffix,
                             "BM_GrepRecursive" + suffix, "items/s");
  reporter.PrintCounterRatio("cpu_ms ours / grep -r (goal < 1)", "BM_OurBuiltInSearch" + suffix,
                             "BM_GrepRecursive" + suffix, "cpu_ms");
  benchmark::Shutdown();
  return 0;
}
