// Translation throughput of the character-set dispatcher beside glibc's iconv on the same text:
// Macintosh Roman to Windows Latin 1 (a table translator), Shift-JIS to 7-bit ISO-2022-JP (a
// multibyte translator), and on the Unicode route UTF-8 to Shift-JIS and UTF-16 to Windows
// Latin 1, each over about 256 KB of source fed through a 16 KB destination. Prints MB/s of
// source for each and the ratio ours / iconv.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/text/zqtranslate.h"

#include "ratio_reporter.h"

namespace {

// With one byte out per byte in, 262144 bytes of source through a 16384-byte destination take 16
// calls a pass, so the cost of stopping and resuming is part of the figure.
constexpr size_t kTextSize = 256 * 1024;
constexpr size_t kPiece = 16 * 1024;

// Macintosh Roman text: the printable bytes that Windows Latin 1 also holds (so iconv takes no
// error path either), with a line end now and then.
std::string MacRomanText() {
  // The alphabet is found by trial: each byte from 0x20 up goes through iconv alone, and one that
  // Windows Latin 1 cannot hold returns -1 and is left out. 0x7F is a control character and is
  // skipped before the call.
  std::string alphabet;
  iconv_t cd = iconv_open("CP1252", "MACINTOSH");
  for (int b = 0x20; b < 0x100; ++b) {
    char in = char(b), out[8];
    char* ip = &in;
    char* op = out;
    size_t inLeft = 1, outLeft = sizeof out;
    if (b != 0x7F && iconv(cd, &ip, &inLeft, &op, &outLeft) != size_t(-1)) alphabet.push_back(in);
  }
  iconv_close(cd);
  std::string s;
  // Stepping by 37 mixes ASCII with high bytes instead of giving long runs of either; the text
  // begins with entries 0, 37 and 74, that is space, E and j. A carriage return, the Macintosh
  // line end, follows every 70 characters.
  for (size_t i = 0; s.size() < kTextSize; ++i) {
    s.push_back(alphabet[(i * 37) % alphabet.size()]);
    if (i % 70 == 69) s += "\r";
  }
  // The last line end can carry the text one byte past the size. Cutting it is harmless, as each
  // character is one byte.
  s.resize(kTextSize);
  return s;
}

// Shift-JIS text: the JIS X 0208 repertoire (as iconv writes it) with ASCII runs between.
std::string ShiftJISText() {
  std::string euc;
  for (int row = 0xB0; row <= 0xCF; ++row) {
    for (int cell = 0xA1; cell <= 0xFE; ++cell) euc += {char(row), char(cell)};
    euc += " line\r\n";
  }
  iconv_t cd = iconv_open("SHIFT_JIS", "EUC-JP");
  // Both sets take two bytes for a kanji and one for ASCII, so the EUC-JP length is enough room.
  std::string sjis(euc.size(), '\0');
  char* in = euc.data();
  size_t inLeft = euc.size();
  char* out = sjis.data();
  size_t outLeft = sjis.size();
  iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  // Only what iconv wrote is kept; if it stops at a pair it does not know, the text ends before
  // that pair.
  sjis.resize(sjis.size() - outLeft);
  // Only whole copies are appended, so the text never ends inside a pair and falls short of
  // kTextSize by less than one copy.
  std::string text;
  while (text.size() + sjis.size() <= kTextSize) text += sjis;
  return text;
}

// Converts in a single call, with room for four bytes out per byte in. There is no closing call to
// flush shift state, which the targets used here (UTF-8, CP1252, UTF-16LE) do not need;
// ISO-2022-JP would.
std::string IconvWhole(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* o = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

void Ours(benchmark::State& state, const std::string& text, uint16_t src, uint16_t dst) {
  std::vector<char> out(kPiece);
  bool failed = false;
  for (auto _ : state) {
    size_t pos = 0;
    while (pos < text.size()) {
      // The sets and the capacity are passed by address, so they are set afresh for every piece.
      uint16_t s = src, d = dst;
      uint32_t written = uint32_t(out.size());
      uint32_t used = ZQTranslate(text.data() + pos, uint32_t(text.size() - pos), &s, out.data(),
                                  &written, &d, kEOLUntouched, kTranslateComplete, kUnicodeNone);
      // A call that consumes nothing would repeat forever. The break leaves only the inner loop,
      // so the flag carries the failure out to the benchmark loop.
      if (used == 0) {
        failed = true;
        break;
      }
      pos += used;
      benchmark::DoNotOptimize(out.data());
    }
    if (failed) {
      state.SkipWithError("no progress");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Iconv(benchmark::State& state, const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv pair not available");
    return;
  }
  std::vector<char> out(kPiece);
  bool failed = false;
  for (auto _ : state) {
    // Puts the descriptor back in its initial state, since a pass into ISO-2022-JP can end with
    // the kanji set still selected.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
      char* o = out.data();
      size_t outLeft = out.size();
      size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
      // E2BIG only means that the piece is full: iconv has already moved in and inLeft past what
      // it converted, and the next round goes on with an empty buffer. Other errors end the run.
      if (r == size_t(-1) && errno != E2BIG) {
        failed = true;
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
    if (failed) {
      state.SkipWithError("iconv rejected the text");
      break;
    }
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Each text is built once, on first use, and then shared by both sides and by Rate. The benchmarks
// fetch it as an argument, before the timed loop starts.
const std::string& MacText() {
  static const std::string text = MacRomanText();
  return text;
}
const std::string& JapaneseText() {
  static const std::string text = ShiftJISText();
  return text;
}

const std::string& Utf8Text() {
  static const std::string text = IconvWhole(JapaneseText(), "SHIFT_JIS", "UTF-8");
  return text;
}
const std::string& Utf16Text() {
  // Two bytes per character make this 524288 bytes. Naming UTF-16LE rather than UTF-16 keeps iconv
  // from writing a byte order mark.
  static const std::string text =
      IconvWhole(IconvWhole(MacText(), "MACINTOSH", "CP1252"), "CP1252", "UTF-16LE");
  return text;
}

void BM_MacRomanToWinLatin1_Ours(benchmark::State& state) { Ours(state, MacText(), 10000, 1252); }
void BM_MacRomanToWinLatin1_Iconv(benchmark::State& state) {
  Iconv(state, MacText(), "MACINTOSH", "CP1252");
}
void BM_ShiftJISToJIS_Ours(benchmark::State& state) { Ours(state, JapaneseText(), 932, 20002); }
void BM_ShiftJISToJIS_Iconv(benchmark::State& state) {
  Iconv(state, JapaneseText(), "SHIFT_JIS", "ISO-2022-JP");
}

void BM_Utf8ToShiftJIS_Ours(benchmark::State& state) { Ours(state, Utf8Text(), 65001, 932); }
void BM_Utf8ToShiftJIS_Iconv(benchmark::State& state) {
  // WINDOWS-31J is the registered name of code page 932, the set asked of our side.
  Iconv(state, Utf8Text(), "UTF-8", "WINDOWS-31J");
}
void BM_Utf16ToWinLatin1_Ours(benchmark::State& state) { Ours(state, Utf16Text(), 1200, 1252); }
void BM_Utf16ToWinLatin1_Iconv(benchmark::State& state) {
  Iconv(state, Utf16Text(), "UTF-16LE", "CP1252");
}

// The function names become the run names that main looks up and Rate searches for a text, so a
// renaming must be carried through to both.
BENCHMARK(BM_MacRomanToWinLatin1_Ours);
BENCHMARK(BM_MacRomanToWinLatin1_Iconv);
BENCHMARK(BM_ShiftJISToJIS_Ours);
BENCHMARK(BM_ShiftJISToJIS_Iconv);
BENCHMARK(BM_Utf8ToShiftJIS_Ours);
BENCHMARK(BM_Utf8ToShiftJIS_Iconv);
BENCHMARK(BM_Utf16ToWinLatin1_Ours);
BENCHMARK(BM_Utf16ToWinLatin1_Iconv);

// Megabytes per second of the named run over its text.
double Rate(const RatioReporter& reporter, const std::string& name) {
  // Taken as the time of one pass over the whole text: 262144 bytes in 1 ms give 262.1 MB/s. A
  // time that is not above 0 gives rate 0.
  const double seconds = reporter.Seconds(name);
  // The Shift-JIS text is the default, which serves the BM_ShiftJISToJIS runs.
  double bytes = double(JapaneseText().size());
  if (name.find("MacRoman") != std::string::npos) bytes = double(MacText().size());
  if (name.find("Utf8") != std::string::npos) bytes = double(Utf8Text().size());
  if (name.find("Utf16") != std::string::npos) bytes = double(Utf16Text().size());
  return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

void PrintRatio(const RatioReporter& reporter, const char* label, const std::string& ours,
                const std::string& iconv) {
  const double a = Rate(reporter, ours), b = Rate(reporter, iconv);
  // Without a rate for both sides no line is printed, which also avoids dividing by zero.
  if (a <= 0 || b <= 0) return;
  // This ratio is of speeds, not times, so above 1 means ours is faster: 300 against 150 MB/s
  // prints 2.00.
  std::printf("%s: ours %.1f MB/s, iconv %.1f MB/s, ours / iconv %.2f\n", label, a, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
  // The translators must stand before the first run calls ZQTranslate, and are destroyed only
  // after the last one.
  ZQInitTranslators();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter, "10000 -> 1252", "BM_MacRomanToWinLatin1_Ours",
                      "BM_MacRomanToWinLatin1_Iconv");
  PrintRatio(reporter, "932 -> 20002", "BM_ShiftJISToJIS_Ours", "BM_ShiftJISToJIS_Iconv");
  PrintRatio(reporter, "65001 -> 932", "BM_Utf8ToShiftJIS_Ours", "BM_Utf8ToShiftJIS_Iconv");
  PrintRatio(reporter, "1200 -> 1252", "BM_Utf16ToWinLatin1_Ours", "BM_Utf16ToWinLatin1_Iconv");
  benchmark::Shutdown();
  ZQDestroyTranslators();
  return 0;
}
