// Rule evaluation at delivery: 1,000 rules of one condition each (half on the subject: contains,
// begins with, ends with (where the first occurrence decides), is; half on an Internet header:
// contains, present) against 10,000
// delivered messages, every rule decided for every message; beside Python's re deciding the same
// conditions as regular expressions over the same subjects and headers (rule_evaluation.py,
// Debian's python3).
//
// Our side is the evaluation a delivery runs for each condition: the rule's test, the item
// search it asks (the subject from the item record; the header test compiled and run over the
// document's Internet header, read from the document's form data through the search's view of
// the document). The documents are held in memory, so what is measured is the evaluation, not
// the disk.
//
// Figures per iteration: conditions decided per second ("cond/s") and how many held, which must
// be the same number on both sides (else the run reports an error).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "messaging/rules/itemsearch.h"
#include "messaging/rules/ruleeval.h"
#include "ratio_reporter.h"
#include "store/item/itemrecs.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/schema/schema.h"

namespace {

constexpr int kRules = 1000;
constexpr int kMessages = 10000;
constexpr uint16_t kFieldInternetHeader = 8014;

struct tCase {
  std::vector<tListRule> rules;
  std::vector<std::string> subjects;
  std::vector<std::string> headers;  // lines separated by CR
};

uint32_t gSeed = 12345;
uint32_t Next() {
  gSeed = gSeed * 1103515245u + 12345u;
  return (gSeed >> 8) & 0xFFFFFF;
}

const char* const kWords[] = {
    "report", "invoice", "meeting", "minutes", "budget", "draft", "offer", "schedule", "agenda",
    "review", "summary", "plan", "notes", "update", "status", "request", "order", "quote",
    "travel", "expenses", "contract", "release", "project", "team", "weekly", "monthly",
    "quarterly", "final", "urgent", "reminder", "question", "answer", "lunch", "party", "visit",
    "holiday", "training", "course", "results", "figures"};
constexpr int kWordCount = int(sizeof kWords / sizeof kWords[0]);

tCase MakeCase() {
  gSeed = 12345;
  tCase c;
  for (int i = 0; i < kMessages; ++i) {
    std::string subject;
    const int n = 2 + int(Next() % 4);
    for (int w = 0; w < n; ++w) {
      if (w > 0) subject += ' ';
      subject += kWords[Next() % kWordCount];
    }
    // What an item record holds of a subject.
    if (subject.size() > 41) subject.resize(41);
    c.subjects.push_back(subject);
    std::string header = "Received: from host" + std::to_string(Next() % 50) +
                         ".example.org by mx.example.com\rX-Mailer: Client-" +
                         std::to_string(Next() % 20) + "\rX-Priority: " +
                         std::to_string(1 + Next() % 5) + "\rMessage-ID: <" +
                         std::to_string(Next()) + "@example.org>";
    if (Next() % 4 == 0) header += "\rX-Spam-Flag: YES";
    c.headers.push_back(header);
  }
  for (int i = 0; i < kRules; ++i) {
    tListRule rule{};
    rule.f13852 = int16_t(i);
    std::string text, second;
    if (i % 2 == 0) {
      static const int16_t kTests[] = {41, 41, 51, 61, 1};
      rule.f13810 = 20;
      rule.f13806 = kTests[(i / 2) % 5];
      text = rule.f13806 == 1 ? c.subjects[Next() % kMessages] : kWords[Next() % kWordCount];
    } else if (i % 10 == 9) {
      rule.f13810 = 24;
      rule.f13806 = 31;
      second = "X-Spam-Flag";
    } else {
      rule.f13810 = 24;
      rule.f13806 = 41;
      if (Next() % 2 == 0) {
        second = "X-Mailer";
        text = "client-" + std::to_string(Next() % 20);
      } else {
        second = "Received";
        text = "host" + std::to_string(Next() % 50) + ".";
      }
    }
    rule.s13822[0] = uint8_t(text.size());
    std::memcpy(rule.s13822 + 1, text.data(), text.size());
    rule.s13812[0] = uint8_t(second.size());
    std::memcpy(rule.s13812 + 1, second.data(), second.size());
    c.rules.push_back(rule);
  }
  return c;
}

// One message's document bytes: a header with the subject and a form part holding the Internet
// header field.
std::vector<uint8_t> DocumentBytes(const std::string& subject, const std::string& header) {
  std::vector<uint8_t> form(6 + header.size());
  ZQPutBE16(form.data(), kFieldInternetHeader);
  ZQPutBE16(form.data() + 2, uint16_t(header.size() + 2));
  ZQPutBE16(form.data() + 4, kFVText);
  std::memcpy(form.data() + 6, header.data(), header.size());
  tDocHeader doc;
  std::memset(doc.bytes, 0, sizeof doc.bytes);
  doc.SetNameRecSizeField(int16_t(kNameRecordSize));
  uint8_t text[82] = {uint8_t(subject.size())};
  std::memcpy(text + 1, subject.data(), subject.size());
  doc.SetSubject(text);
  doc.SetU32(230, uint32_t(form.size()));
  std::vector<uint8_t> file(kDocHeaderSize + size_t(DocVarSize(doc)), 0);
  std::memcpy(file.data(), doc.bytes, kDocHeaderSize);
  std::memcpy(file.data() + DocOffset(doc, kPartForm, 1), form.data(), form.size());
  return file;
}

// The search's view of a document held in memory.
class MemoryDoc : public tSearchDoc {
 public:
  explicit MemoryDoc(const std::vector<uint8_t>* file) : file_(file) {
    std::memcpy(header_.bytes, file->data(), kDocHeaderSize);
  }
  uint16_t ObjType() const override { return kObjMessage; }
  const tDocHeader* Header() const override { return &header_; }
  uint16_t Charset() const override { return 0; }
  int64_t PartLength(int16_t part) const override { return DocPartLength(header_, part); }
  int ReadPart(int16_t part, int64_t offset, int32_t length, void* out) override {
    const int64_t at = DocOffset(header_, part, 1) + offset;
    if (offset < 0 || length < 0 || at + length > int64_t(file_->size())) return 4107;
    std::memcpy(out, file_->data() + at, size_t(length));
    return 0;
  }
  uint32_t SenderID() const override { return 0; }

 private:
  const std::vector<uint8_t>* file_;
  tDocHeader header_;
};

const std::vector<uint8_t>* gCurrentDoc = nullptr;

// The rules' search of the message: the item search over the in-memory document.
int SearchMemory(const tItemRec& item, tOCB*, int32_t option, int32_t test, const uint8_t* text,
                 int32_t number, int32_t field, const uint8_t* second, int32_t* found) {
  tSearchOptions o;
  if (const int error = RuleSearchOptions(option, test, number, field, &o)) return error;
  char pattern[256];
  std::memcpy(pattern, text + 1, text[0]);
  pattern[text[0]] = 0;
  const tSearchDocOpener open = [](std::unique_ptr<tSearchDoc>* doc) {
    *doc = std::make_unique<MemoryDoc>(gCurrentDoc);
    return 0;
  };
  int32_t result = kSearchNotFound;
  const int error = SearchItem(item, open, o, pattern, &result, nullptr, 0,
                               option == kSearchHeader ? second : nullptr);
  *found = result == kSearchFound ? 1 : 0;
  return error;
}

const tCase& Case() {
  static const tCase c = MakeCase();
  return c;
}

void BM_OurRules(benchmark::State& state) {
  const tCase& c = Case();
  std::vector<std::vector<uint8_t>> docs;
  std::vector<tItemRec> items(c.subjects.size());
  for (size_t i = 0; i < c.subjects.size(); ++i) {
    docs.push_back(DocumentBytes(c.subjects[i], c.headers[i]));
    items[i].Clear();
    items[i].SetObjType(kObjMessage);
    uint8_t text[42] = {uint8_t(std::min<size_t>(c.subjects[i].size(), 41))};
    std::memcpy(text + 1, c.subjects[i].data(), text[0]);
    items[i].SetSubject(text);
  }
  tRuleSearchServices services;
  services.searchObject = SearchMemory;
  SetRuleSearchServices(services);
  int64_t held = 0;
  for (auto _ : state) {
    held = 0;
    for (size_t m = 0; m < items.size(); ++m) {
      gCurrentDoc = &docs[m];
      for (const tListRule& rule : c.rules) held += RuleApplies(rule, nullptr, items[m], nullptr);
    }
    benchmark::DoNotOptimize(held);
  }
  SetRuleSearchServices({});
  const double decided = double(kRules) * double(kMessages);
  state.counters["held"] = double(held);
  state.counters["cond/s"] =
      benchmark::Counter(decided * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OurRules)->Iterations(1)->Unit(benchmark::kMillisecond);

// The conditions and texts for the peer: a line per rule ("R component test text|second") and
// per message ("M subject|header lines separated by tabs").
std::string WriteCase() {
  const tCase& c = Case();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("rule_evaluation_" + std::to_string(getpid()))).string();
  std::ofstream out(path);
  for (const tListRule& r : c.rules) {
    out << "R " << r.f13810 << ' ' << r.f13806 << ' '
        << std::string(reinterpret_cast<const char*>(r.s13822 + 1), r.s13822[0]) << '|'
        << std::string(reinterpret_cast<const char*>(r.s13812 + 1), r.s13812[0]) << '\n';
  }
  for (size_t i = 0; i < c.subjects.size(); ++i) {
    std::string header = c.headers[i];
    for (char& ch : header)
      if (ch == '\r') ch = '\t';
    out << "M " << c.subjects[i] << '|' << header << '\n';
  }
  return path;
}

double gOurHeld = -1;

void BM_PythonRe(benchmark::State& state) {
  const std::string data = WriteCase();
  const std::string script = std::string(QVS_BENCH_MESSAGING_DIR) + "/rule_evaluation.py";
  double held = 0;
  for (auto _ : state) {
    FILE* pipe = popen(("/usr/bin/python3 '" + script + "' '" + data + "'").c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf", &held, &seconds) != 2) {
      if (pipe != nullptr) pclose(pipe);
      std::filesystem::remove(data);
      state.SkipWithError("python3 is needed");
      return;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
  }
  std::filesystem::remove(data);
  const double decided = double(kRules) * double(kMessages);
  state.counters["held"] = held;
  state.counters["cond/s"] =
      benchmark::Counter(decided * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PythonRe)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string ourName = "BM_OurRules/iterations:1";
  const std::string theirName = "BM_PythonRe/iterations:1/manual_time";
  const double ours = reporter.Counter(ourName, "held");
  const double theirs = reporter.Counter(theirName, "held");
  if (ours > 0 && theirs > 0 && ours != theirs)
    std::printf("MISMATCH: %.0f conditions held here, %.0f in Python's re\n", ours, theirs);
  // Rates (above 1: ours decides more conditions per second).
  reporter.PrintCounterRatio("conditions per second, ours / Python re", ourName, theirName,
                             "cond/s");
  benchmark::Shutdown();
  return 0;
}
