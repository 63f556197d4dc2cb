// The Japanese translators beside glibc's iconv, route by route among EUC-JP, Shift-JIS and
// 7-bit ISO-2022-JP, on a 100-byte call and on 1 MB in one call (the destination takes it all).
// After the runs it prints "ratio <route> <size> ours/iconv = X" (processor time per call, below
// 1 means ours is faster; at most 0.5 is twice iconv's speed).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/text/zqtranslate.h"

#include "ratio_reporter.h"

namespace {

struct Form {
  uint16_t charset;
  const char* iconvName;
};
const Form kForms[] = {{20001, "EUC-JP"}, {932, "SHIFT_JIS"}, {20002, "ISO-2022-JP"}};

std::string Convert(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* o = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv(cd, nullptr, nullptr, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// EUC-JP text of about the given size: kanji runs with ASCII words and line ends between them.
std::string EUCText(size_t size) {
  std::string euc;
  int row = 0xB0, cell = 0xA1;
  while (euc.size() < size) {
    for (int k = 0; k < 12 && euc.size() + 2 <= size; ++k) {
      euc += {char(row), char(cell)};
      if (++cell > 0xFE) {
        cell = 0xA1;
        if (++row > 0xCF) row = 0xB0;
      }
    }
    euc += euc.size() % 3 == 0 ? " mail\r\n" : " box ";
  }
  euc.resize(size);
  // Never end inside a pair.
  if (!euc.empty() && (unsigned char)euc.back() >= 0xA1 && euc.size() % 2 == 1) euc.pop_back();
  return euc;
}

const std::string& Text(int form, bool large) {
  static std::string texts[3][2];
  std::string& t = texts[form][large];
  if (t.empty()) {
    // The 100-byte text is cut so that each form of it is about 100 bytes.
    t = Convert(EUCText(large ? 1 << 20 : 96), "EUC-JP", kForms[form].iconvName);
  }
  return t;
}

void Ours(benchmark::State& state, int from, int to) {
  const bool large = state.range(0) != 0;
  const std::string& text = Text(from, large);
  std::vector<char> out(text.size() * 3 + 64);
  for (auto _ : state) {
    uint16_t s = kForms[from].charset, d = kForms[to].charset;
    uint32_t written = uint32_t(out.size());
    uint32_t used = ZQTranslate(text.data(), uint32_t(text.size()), &s, out.data(), &written, &d,
                                kEOLUntouched, kTranslateComplete, kUnicodeNone);
    if (used != text.size()) {
      state.SkipWithError("not all of the text was translated");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Iconv(benchmark::State& state, int from, int to) {
  const bool large = state.range(0) != 0;
  const std::string& text = Text(from, large);
  std::vector<char> out(text.size() * 3 + 64);
  iconv_t cd = iconv_open(kForms[to].iconvName, kForms[from].iconvName);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1)) {
      state.SkipWithError("iconv rejected the text");
      break;
    }
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

const char* kShort[] = {"EUC", "SJIS", "JIS"};

void RegisterRoutes() {
  for (int from = 0; from < 3; ++from) {
    for (int to = 0; to < 3; ++to) {
      if (from == to) continue;
      const std::string route = std::string(kShort[from]) + "_to_" + kShort[to];
      benchmark::RegisterBenchmark(("BM_Ours_" + route).c_str(), Ours, from, to)->Arg(0)->Arg(1);
      benchmark::RegisterBenchmark(("BM_Iconv_" + route).c_str(), Iconv, from, to)->Arg(0)->Arg(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ZQInitTranslators();
  RegisterRoutes();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (int from = 0; from < 3; ++from) {
    for (int to = 0; to < 3; ++to) {
      if (from == to) continue;
      const std::string route = std::string(kShort[from]) + "_to_" + kShort[to];
      for (const char* size : {"0", "1"}) {
        reporter.PrintRatio(route + (size[0] == '0' ? " 100B" : " 1MB") + " ours/iconv",
                            "BM_Ours_" + route + "/" + size, "BM_Iconv_" + route + "/" + size);
      }
    }
  }
  ZQDestroyTranslators();
  return 0;
}
