// EXPORT of a 10,000-document tree (ten folders of 1,000 documents, each with a body) into an
// import script with its body streams, and the import of that script into another box; beside it
// `tar` of the same bodies written as files (ten directories of 1,000): an archive made, then
// unpacked into a fresh directory.
//
// The post office is the delivery tests' (a scratch folder with a directory, the mail transfer
// agent and two boxes): the export goes to its sender by mail as it does in the server.
//
// Figures: items exported and imported per second (one export and one import, or one tar and one
// untar, per iteration); the processor time (this process's for ours, the children's for tar).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/batch/batchlines.h"
#include "messaging/delivery/delivertest.h"
#include "messaging/mta/mtaqueue.h"
#include "ratio_reporter.h"
#include "storeitems.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"

namespace {

constexpr int32_t kFolders = 10;
constexpr int32_t kPerFolder = 1000;
constexpr int32_t kItems = kFolders * kPerFolder;

std::string Body(int32_t i) {
  return "Note " + std::to_string(i) +
         " of the export benchmark: a few lines about the week's plans,\r"
         "the meeting on Tuesday and the report that is due.\rRegards\r";
}

using storeitems::ProcessSeconds;

// The delivery tests' post office, set up outside a test.
class Office : public delivertest::DeliverTest {
 public:
  void Up() { SetUp(); }
  void Down() { TearDown(); }
  void TestBody() override {}
  int32_t BoxA() const { return boxA_; }
  int32_t BoxB() const { return boxB_; }
  delivertest::Name Alice() const { return {"Alice", 101, 1, boxA_}; }
  delivertest::Name Bob() const { return {"Bob", 102, 1, boxB_}; }
  using DeliverTest::Document;
  using DeliverTest::Link;
  using DeliverTest::Links;
};

using storeitems::NewItem;

struct Corpus {
  Office office;
  std::string files;
  bool ready = false;
  Corpus() {
    office.Up();
    tOLink box = office.Link(office.BoxA(), "KRInfo", kObjConf);
    tOCB* boxA = nullptr;
    if (ObjOpen(&box, &boxA, 3, 0, 0) != 0) return;
    tOCB* tree = NewItem(boxA, kObjFolder, "Tree");
    if (tree == nullptr) return;
    files = std::filesystem::temp_directory_path() / ("qvs-export-bench-" + std::to_string(getpid()));
    for (int32_t f = 0; f < kFolders; ++f) {
      const std::string name = "Box" + std::to_string(f);
      std::filesystem::create_directories(files + "/in/" + name);
      tOCB* folder = NewItem(tree, kObjFolder, name);
      if (folder == nullptr) return;
      for (int32_t m = 0; m < kPerFolder; ++m) {
        const int32_t i = f * kPerFolder + m;
        if (!storeitems::NewDocument(folder, kObjDocument, "m" + std::to_string(i), Body(i)))
          return;
        std::ofstream(files + "/in/" + name + "/m" + std::to_string(i)) << Body(i);
      }
      if (CloseObj(folder, kCloseListNone) != 0) return;
    }
    ready = CloseObj(tree, kCloseListNone) == 0 && CloseObj(boxA, kCloseListNone) == 0;
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(files, ec);
  }
  // EXPORT of the tree from a message of Alice's; the script that came back and the link of the
  // message that carries it (with the streams).
  bool Export(std::string* script, tOLink* carrier) {
    static int count = 0;
    const tOLink link = office.Document("Carrier" + std::to_string(++count), office.Alice(),
                                        {office.Bob()});
    tOLink open = link;
    tOCB* message = nullptr;
    if (ObjOpen(&open, &message, 3, 0, 0) != 0) return false;
    auto cb = std::make_unique<tRemAdminCB>();
    cb->level = kLevelScript;
    cb->script = message;
    MakeOLink(office.Link(office.BoxA(), "KRInfo", kObjConf).link, kObjConf, &cb->baseMark.object);
    GetClassicNameID(*message->ofr->Doc(), &cb->sender);
    PrepareReplyMessage(cb.get(), message, message->ofr->Doc()->Subject(), StoreCharset(), 0, 0);
    std::string captured(8192, '\0');
    MsgCapture(&cb->reply, 1, captured.data(), int32_t(captured.size()));
    const ZQHeap heap = ZQNewHeap(0);
    tCliCB cli;
    PrepareRun(cb.get(), &cli, heap, 1);
    const std::string line = "EXPORT FromBase Path Tree +R+N\r";
    (void)RunScriptText(cb.get(), line.data(), int32_t(line.size()), true);
    DestroyMsg(&cb->reply);
    cb->variables = FreeLocalVariables(cb->variables);
    ZQDisposHeap(heap);
    (void)CloseObj(message, kCloseListNone);
    DeliverMail(kMTAHintAll);
    *script = batchlines::ImportScriptIn(office.Links(office.BoxA()), carrier);
    return !script->empty();
  }
  // The script run into Bob's box with the carrier's streams: what the run replied.
  std::string Import(std::string script, const tOLink& carrier) {
    const size_t at = script.find("SetBase <ObjDesc>");
    if (at == std::string::npos) return "no SetBase";
    script.replace(at + 8, 9, "FromBase Path \"\"");
    tOLink open = carrier;
    tOCB* message = nullptr;
    if (ObjOpen(&open, &message, 3, 0, 0) != 0) return "no carrier";
    batchlines::tStart start;
    start.level = kLevelScript;
    start.document = message;
    MakeOLink(office.Link(office.BoxB(), "KRInfo", kObjConf).link, kObjConf, &start.base.object);
    const std::string reply = batchlines::Run(start, script);
    (void)CloseObj(message, kCloseListNone);
    return reply;
  }
};

Corpus& TheCorpus() {
  static Corpus* corpus = new Corpus;
  return *corpus;
}

void BM_OurExportAndImport(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ready) {
    state.SkipWithError("the post office could not be made");
    return;
  }
  double seconds = 0;
  size_t scriptBytes = 0;
  for (auto _ : state) {
    const double before = ProcessSeconds(RUSAGE_SELF);
    std::string script;
    tOLink carrier;
    if (!corpus.Export(&script, &carrier)) {
      state.SkipWithError("no script came back");
      return;
    }
    const std::string reply = corpus.Import(script, carrier);
    seconds += ProcessSeconds(RUSAGE_SELF) - before;
    scriptBytes = script.size();
    if (!reply.empty()) {
      state.SkipWithError(("the import replied: " + reply.substr(0, 200)).c_str());
      return;
    }
  }
  state.counters["items/s"] =
      benchmark::Counter(double(kItems) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["script_kb"] = double(scriptBytes) / 1024.0;
  state.counters["cpu_ms"] = seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_OurExportAndImport)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TarAndUntar(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ready) {
    state.SkipWithError("the post office could not be made");
    return;
  }
  double seconds = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string out = corpus.files + "/out" + std::to_string(++run);
    std::filesystem::create_directories(out);
    const std::string command = "tar -cf " + corpus.files + "/tree.tar -C " + corpus.files +
                                "/in . && tar -xf " + corpus.files + "/tree.tar -C " + out;
    const double before = ProcessSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("tar failed");
      return;
    }
    seconds += ProcessSeconds(RUSAGE_CHILDREN) - before;
  }
  state.counters["items/s"] =
      benchmark::Counter(double(kItems) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms"] = seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_TarAndUntar)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintCounterRatio("items/s ours / tar (goal > 1)",
                             "BM_OurExportAndImport/iterations:1/real_time",
                             "BM_TarAndUntar/iterations:3/real_time", "items/s");
  reporter.PrintCounterRatio("cpu_ms ours / tar (goal < 1)",
                             "BM_OurExportAndImport/iterations:1/real_time",
                             "BM_TarAndUntar/iterations:3/real_time", "cpu_ms");
  benchmark::Shutdown();
  return 0;
}
