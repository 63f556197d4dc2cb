// The built-in search over 10,000 stored messages (ten folders of 1,000 under one folder, searched
// with its subfolders, in the bodies), driven through its selectors as a session's retrieval
// polls it, one item a poll; first the floor: the store's message files alone, each opened, read
// whole and closed; beside it `grep -r -i -F -l` (byte-wise, LC_ALL=C) over the same bodies as files
// (ten directories of 1,000), and Dovecot's `doveadm search` (its default search, no full-text
// index) over the same bodies as maildir messages (ten folders of 1,000 under "Top"). One
// message in a hundred holds the word.
//
// Figures per iteration: items searched per second and hits found; the processor time of the
// search (this process's own for ours, the child's for grep).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "extensions/host/dbhost.h"
#include "fuzz/storescratch.h"
#include "server/dovecot.h"
#include "ratio_reporter.h"
#include "storeitems.h"
#include "store/docs/docinstall.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "tests/server/pofixture.h"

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
  // The store's message files, folder by folder: each folder and the names in it.
  std::vector<std::pair<std::string, std::vector<std::string>>> stored;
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
    ListStored(office.scratch.drive + "/ZUZU/Desk");
    DBResetForTests();
    DBExtensions[0].entry = DBSearchEntry;
    NDBExtensions = 1;
    (void)Call(kDBSelInit, 0);
  }
  void ListStored(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory()) ListStored(entry.path().string());
      else if (name[0] == 'M') names.push_back(name);
    }
    if (!names.empty()) stored.emplace_back(folder, std::move(names));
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

// The figures of a run: items searched per second, the hits (all of them, or an error) and the
// processor time per search.
void Figures(benchmark::State& state, int32_t hits, double seconds) {
  if (hits != kHits) state.SkipWithError(("hits: " + std::to_string(hits)).c_str());
  state.counters["items/s"] =
      benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hits"] = hits;
  state.counters["cpu_ms"] = seconds * 1e3 / double(state.iterations());
}

// The floor: the store's message files read whole, each opened by its full path (as the store
// opens a document) or by its name in its folder, one read, closed; the bytes are not searched.
int64_t ReadStored(const Corpus& corpus, bool inFolder) {
  int64_t bytes = 0;
  std::vector<char> buffer(1 << 16);
  for (const auto& [folder, names] : corpus.stored) {
    const int dir = inFolder ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    for (const std::string& name : names) {
      const std::string path = inFolder ? name : folder + "/" + name;
      const int fd = openat(dir, path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      if (fstat(fd, &st) == 0) {
        const ssize_t n = pread(fd, buffer.data(), std::min<size_t>(buffer.size(), size_t(st.st_size)), 0);
        if (n > 0) bytes += n;
      }
      close(fd);
    }
    if (dir >= 0 && inFolder) close(dir);
  }
  return bytes;
}

// One pass an iteration over the corpus, timed: the processor seconds of the passes, or -1
// (the benchmark skipped) without a corpus.
template <typename Pass>
double TimedPasses(benchmark::State& state, Pass pass) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ready) {
    state.SkipWithError("the scratch post office could not be made");
    return -1;
  }
  double seconds = 0;
  for (auto _ : state) {
    const double before = ProcessSeconds(RUSAGE_SELF);
    pass(corpus);
    seconds += ProcessSeconds(RUSAGE_SELF) - before;
  }
  return seconds;
}

void BM_FloorReadStoredFiles(benchmark::State& state) {
  const bool inFolder = state.range(0) != 0;
  int64_t bytes = 0;
  const double seconds =
      TimedPasses(state, [&](const Corpus& corpus) { bytes = ReadStored(corpus, inFolder); });
  if (seconds < 0) return;
  // No search: items read per second, the bytes read and the processor time.
  state.counters["items/s"] =
      benchmark::Counter(double(kMessages) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms"] = seconds * 1e3 / double(state.iterations());
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_FloorReadStoredFiles)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

void BM_OurBuiltInSearch(benchmark::State& state) {
  int32_t hits = 0;
  const double seconds =
      TimedPasses(state, [&](const Corpus& corpus) { hits = corpus.Search("quartermaster"); });
  if (seconds >= 0) Figures(state, hits, seconds);
}
BENCHMARK(BM_OurBuiltInSearch)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

// Runs the command (a child that prints one line a hit) once an iteration: the hits counted,
// items per second and the children's processor time.
void CountedCommand(benchmark::State& state, const std::string& command, const char* what) {
  int32_t hits = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double before = ProcessSeconds(RUSAGE_CHILDREN);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
      state.SkipWithError((std::string(what) + " did not start").c_str());
      return;
    }
    hits = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) ++hits;
    pclose(out);
    seconds += ProcessSeconds(RUSAGE_CHILDREN) - before;
  }
  Figures(state, hits, seconds);
}

void BM_GrepRecursive(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.ready) {
    state.SkipWithError("the scratch post office could not be made");
    return;
  }
  // Byte by byte without case, as the built-in search compares in the post office's one-byte set.
  CountedCommand(state, "LC_ALL=C grep -r -i -F -l quartermaster " + corpus.files, "grep");
}
BENCHMARK(BM_GrepRecursive)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

// The same bodies as maildir messages for Dovecot: each with a subject line before it.
void FillMaildir(const std::string& maildir) {
  for (int32_t f = 0; f < kFolders; ++f) {
    const std::string folder = maildir + "/.Top.Box" + std::to_string(f);
    for (const char* sub : {"/cur", "/new", "/tmp"})
      std::filesystem::create_directories(folder + sub);
    for (int32_t m = 0; m < kPerFolder; ++m) {
      const int32_t i = f * kPerFolder + m;
      std::ofstream(folder + "/cur/" + std::to_string(i) + ".bench:2,S")
          << "Subject: m" << i << "\r\n\r\n" << Body(i);
    }
  }
}

void BM_DoveadmSearch(benchmark::State& state) {
  static const std::unique_ptr<dovecotbench::Dovecot> dovecot =
      std::make_unique<dovecotbench::Dovecot>(pofixture::FreePort(), FillMaildir);
  if (!dovecot->WaitReady()) {
    state.SkipWithError(("Dovecot did not start: " + dovecot->Log()).c_str());
    return;
  }
  CountedCommand(state,
                 std::string("doveadm -c ") + dovecot->Folder() + "/dovecot.conf search -u " +
                     kDemoUserDefault + " mailbox 'Top.*' body quartermaster",
                 "doveadm");
}
BENCHMARK(BM_DoveadmSearch)->UseRealTime()->Unit(benchmark::kMillisecond)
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
  reporter.PrintCounterRatio("items/s ours / doveadm search (goal > 1)",
                             "BM_OurBuiltInSearch" + suffix, "BM_DoveadmSearch" + suffix, "items/s");
  reporter.PrintCounterRatio("cpu_ms ours / doveadm search (goal < 1)",
                             "BM_OurBuiltInSearch" + suffix, "BM_DoveadmSearch" + suffix, "cpu_ms");
  benchmark::Shutdown();
  return 0;
}
