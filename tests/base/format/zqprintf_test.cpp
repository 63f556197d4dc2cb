/*
 * Compares the library's printf functions with the C library where both should agree, and with
 * written-out results where the library follows its own rules. Tables of formats and values run
 * through ExpectSameAsLibc, which formats each value both ways and compares text and count. The
 * rule tests then cover length limits, null arguments, odd specifications and threads. The output
 * tests send ZQprintf through a capture function and the line ring; they change global console
 * settings, so they reset the ring and restore gDebugLevel at the end.
 */
#include "base/format/zqprintf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/format/zqescape.h"

namespace {

// Formats with ours and with glibc and expects the same text and count. `ours` is what our
// 32-bit "l" reads; `theirs` is the same value in the type glibc expects for the format.
template <typename Ours, typename Theirs>
void ExpectSameAsLibc(const char* format, Ours ours, Theirs theirs) {
  char mine[4096], libc[4096];
  // The library's capacity excludes the terminator, while snprintf's size includes it, hence 4095
  // against 4096.
  const int n = ZQsnprintf(mine, 4095, format, ours);
  const int m = snprintf(libc, sizeof libc, format, theirs);
  EXPECT_STREQ(mine, libc) << "format \"" << format << "\"";
  // snprintf answers the length the full text would have, so the counts can agree only while the
  // result fits. Table rows must stay below 4096 characters.
  EXPECT_EQ(n, m) << "format \"" << format << "\"";
}

// Overload for formats with one "*": the int is passed ahead of the value and serves as width or
// precision, depending on where the star stands.
template <typename Ours, typename Theirs>
void ExpectSameAsLibc(const char* format, int star, Ours ours, Theirs theirs) {
  char mine[4096], libc[4096];
  const int n = ZQsnprintf(mine, 4095, format, star, ours);
  const int m = snprintf(libc, sizeof libc, format, star, theirs);
  EXPECT_STREQ(mine, libc) << "format \"" << format << "\" star " << star;
  EXPECT_EQ(n, m);
}

// Looks for an "l" anywhere in the format, so literal text containing that letter would be taken
// for a length modifier. The same holds for "d" and "i" in IsSignedConversion.
bool HasLong(const char* format) { return std::strchr(format, 'l') != nullptr; }

bool IsSignedConversion(const char* format) { return std::strpbrk(format, "di") != nullptr; }

TEST(ZQPrintfLibc, Integers) {
  struct Row {
    const char* format;
    int32_t value;
  };
  // Several rows pin down C rules that are easy to break. "%.0d" of 0 prints no digits, and a
  // precision switches the 0 flag off, so "%08.3d" of 7 is five spaces and "007". With "h" only
  // the low 16 bits count: 40000 prints as -25536 under %hd, 70000 as 4464 under %hu, and 65536 +
  // 8 as octal 10.
  const Row rows[] = {
      {"%d", 0}, {"%d", 42}, {"%d", -42}, {"%d", INT32_MAX}, {"%d", INT32_MIN},
      {"%i", -7}, {"%5d", 42}, {"%-5d|", 42}, {"%05d", -42}, {"%+d", 42},
      {"%+d", -42}, {"% d", 42}, {"% d", -42}, {"%+ d", 42}, {"%+05d", 42},
      {"%.3d", 7}, {"%.3d", -7}, {"%8.3d", -7}, {"%-8.3d|", 7}, {"%08.3d", 7},
      {"%.0d", 0}, {"%+.0d", 0}, {"%5.0d", 0}, {"%.0d", 1}, {"%-05d|", 3},
      {"%u", 42}, {"%u", -1}, {"%+u", 5}, {"% u", 5}, {"%10u", -2},
      {"%o", 8}, {"%o", -1}, {"%.5o", 8}, {"%x", 255}, {"%X", 255},
      {"%x", -1}, {"%08x", 0xBEEF}, {"%-8X|", 0xBEEF}, {"%.0x", 0}, {"%6.4X", 0xAB},
      {"%hd", 40000}, {"%hd", 65535}, {"%hd", -1}, {"%hu", 70000}, {"%hx", -1},
      {"%ho", 65536 + 8}, {"%hi", 32767}, {"%5hd", -3},
      {"%ld", 0}, {"%ld", INT32_MIN}, {"%ld", INT32_MAX}, {"%lu", -1}, {"%lx", -1},
      {"%08lX", 4660}, {"%-12ld|", -99}, {"%+li", 5}, {"%lo", 511},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    if (HasLong(r.format)) {
      if (IsSignedConversion(r.format)) {
        ExpectSameAsLibc(r.format, r.value, static_cast<long>(r.value));
      } else {
        // The value passes through uint32_t so that it isn't sign-extended to glibc's 64-bit long.
        // For "%lu" and -1 both sides then print 4294967295; a direct cast would make glibc print
        // 18446744073709551615.
        ExpectSameAsLibc(r.format, r.value,
                         static_cast<unsigned long>(static_cast<uint32_t>(r.value)));
      }
    } else {
      ExpectSameAsLibc(r.format, r.value, r.value);
    }
  }
}

TEST(ZQPrintfLibc, Stars) {
  struct Row {
    const char* format;
    int star;
    int32_t value;
  };
  // A negative star width acts as the "-" flag with the positive width, so "%*d|" with -6 and 42
  // gives "42", four spaces and the bar.
  const Row rows[] = {
      {"%*d", 6, 42},   {"%-*d|", 6, 42}, {"%*d|", -6, 42},  // negative width: left-justified
      {"%.*d", 4, 7},   {"%.*d", -1, 7},                     // negative precision: none
      {"%0*d", 5, -3},  {"%*x", 8, 255},  {"%*.3d", 6, 5},   {"%8.*d", 3, 5},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ExpectSameAsLibc(rows[i].format, rows[i].star, rows[i].value, rows[i].value);
  }
  ExpectSameAsLibc("%*s|", 6, "ab", "ab");
  ExpectSameAsLibc("%-*s|", 6, "ab", "ab");
  ExpectSameAsLibc("%.*s|", 2, "abcdef", "abcdef");
}

TEST(ZQPrintfLibc, StringsAndCharacters) {
  struct Row {
    const char* format;
    const char* value;
  };
  // The C standard leaves the 0 flag undefined for strings, so the "%05s" row ties the library to
  // what glibc does with it.
  const Row rows[] = {
      {"%s", "hello"},  {"%s", ""},          {"%10s", "hello"},  {"%-10s|", "hello"},
      {"%.2s", "hello"}, {"%10.2s", "hello"}, {"%-10.2s|", "hello"}, {"%.0s", "hello"},
      {"%.10s", "hi"},  {"%2s", "hello"},    {"%05s", "ab"},     {"[%s]", "x y"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ExpectSameAsLibc(rows[i].format, rows[i].value, rows[i].value);
  }
  struct CharRow {
    const char* format;
    int value;
  };
  const CharRow chars[] = {
      {"%c", 'x'}, {"%3c", 'x'}, {"%-3c|", 'x'}, {"%c", 0x1E4}, {"[%c]", ' '}, {"%05c", 'y'},
  };
  for (size_t i = 0; i < std::size(chars); ++i) {
    SCOPED_TRACE(i);
    char mine[64], libc[64];
    ZQsnprintf(mine, 63, chars[i].format, chars[i].value);
    // %c prints the low byte of its int, so 0x1E4 has to come out as the single byte 0xE4 on both
    // sides.
    snprintf(libc, sizeof libc, chars[i].format, static_cast<unsigned char>(chars[i].value));
    EXPECT_STREQ(mine, libc);
  }
  // glibc reads %C and %S as wide; here they are the narrow character and string.
  char mine[64];
  ZQsnprintf(mine, 63, "%C%S", 'q', "rs");
  EXPECT_STREQ(mine, "qrs");
}

TEST(ZQPrintfLibc, Floating) {
  struct Row {
    const char* format;
    double value;
  };
  // The rows reach into exact rounding and extreme values. 2.675 is stored slightly below its
  // decimal value, so "%.2f" gives 2.67, and "%.0f" of 2.5 rounds to the even 2. Infinities and
  // NaN are padded with spaces even under the 0 flag, 5e-324 is the smallest positive double, and
  // 1e308 needs more than 300 digits.
  const Row rows[] = {
      {"%f", 0.0},        {"%f", 3.14159},     {"%f", -2.5},      {"%.2f", 2.675},
      {"%10.3f", 3.14159}, {"%-10.3f|", 3.14159}, {"%+f", 1.0},    {"% f", 1.0},
      {"%010.2f", -3.5},  {"%.0f", 2.5},       {"%e", 12345.678}, {"%E", 1e-10},
      {"%.3e", -0.000123}, {"%12.2e", 9.99e99}, {"%g", 0.0001},   {"%g", 1e20},
      {"%G", 1e-20},      {"%.10g", 1.0 / 3},  {"%g", 100000.0},  {"%f", 1e300},
      {"%f", HUGE_VAL},   {"%e", -HUGE_VAL},   {"%lf", 1.5},      {"%.17g", 0.1},
      {"%f", -0.0},       {"%+.1e", 0.0},      {"%010f", HUGE_VAL}, {"%-8f|", -HUGE_VAL},
      {"%f", NAN},        {"%G", -NAN},        {"%08.3f", NAN},   {"%.0g", 123.0},
      {"%.0e", 25.0},     {"%g", 1e-5},        {"%G", 1.5e300},   {"% 012.4g", 3.14159},
      {"%+-12.3E|", -1e-300}, {"%.300f", 1e-300}, {"%.40e", 1.0 / 7}, {"%f", 1e308},
      {"%g", 0.00001234}, {"%5.1f", 9.96},     {"%.2f", 1e15 + 0.125}, {"%e", 5e-324},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ExpectSameAsLibc(rows[i].format, rows[i].value, rows[i].value);
  }
}

TEST(ZQPrintfLibc, PointersPercentAndMixed) {
  int object = 0;
  ExpectSameAsLibc("%p", static_cast<void*>(&object), static_cast<void*>(&object));
  ExpectSameAsLibc("%20p|", static_cast<void*>(&object), static_cast<void*>(&object));
  ExpectSameAsLibc("%-20p|", static_cast<void*>(&object), static_cast<void*>(&object));
  ExpectSameAsLibc("%p", static_cast<void*>(nullptr), static_cast<void*>(nullptr));
  // The address is made up and only printed, never read through. It needs more than 32 bits, so a
  // pointer cut to 32 bits would show.
  const auto big = reinterpret_cast<void*>(uintptr_t{0x7FFF12345678});
  ExpectSameAsLibc("%p", big, big);  // all 64 bits

  char mine[128], libc[128];
  ZQsnprintf(mine, 127, "100%% sure, %d%%", 5);
  snprintf(libc, sizeof libc, "100%% sure, %d%%", 5);
  EXPECT_STREQ(mine, libc);

  const int32_t code = 0x1234ABCD;
  const int nm = ZQsnprintf(mine, 127, "%s %5d %08lX %-10s %c %u\n", "name", -17, code, "left", 'z',
                            4000000000u);
  // glibc's %lX reads a 64-bit long, so code is widened for it, while the library reads the
  // int32_t as it is.
  const int nl = snprintf(libc, sizeof libc, "%s %5d %08lX %-10s %c %u\n", "name", -17,
                          static_cast<unsigned long>(code), "left", 'z', 4000000000u);
  EXPECT_STREQ(mine, libc);
  EXPECT_EQ(nm, nl);
}

// ---- The library's own rules ----

// A length-prefixed "hello" and a 3000-character text.
const unsigned char kHelloP[] = {5, 'h', 'e', 'l', 'l', 'o', 'X', 'Y'};
// The repeating alphabet makes each position recognizable, so a cut or a join at the wrong place
// changes the text.
const std::string kLong = [] {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}();

// Covers behaviour that differs from the C library or that C leaves undefined, which is why the
// results are written out. The bytes after "hello" in kHelloP would show up if %#s read past its
// length byte.
TEST(ZQPrintfRules, EdgeCases) {
  struct Row {
    const char* what;
    std::function<int(char*)> call;  // formats into a 4096-byte buffer, answers the count
    std::string expected;
  };
  const char* nullText = nullptr;
  const unsigned char* nullP = nullptr;
  // A specification runs on through unknown letters to a conversion letter, so "%Dd" prints one
  // int, and "%-5Dl" never ends and is dropped. One field holds at most 2047 characters: width
  // 3000 gives 2046 spaces and the "1". In the output-cut row, each long text gives 2047
  // characters, 4094 together, and the one place left takes the "t" of "tail". The expected value
  // writes that as kLong's 2048th character, which is also "t" (2047 % 26 = 19).
  const Row rows[] = {
      {"%#s prints a length-prefixed string",
       [](char* b) { return ZQsprintf(b, "[%#s]", kHelloP); }, "[hello]"},
      {"%#s with width", [](char* b) { return ZQsprintf(b, "[%-8#s]", kHelloP); }, "[hello   ]"},
      {"%#s with precision", [](char* b) { return ZQsprintf(b, "%#.3s", kHelloP); }, "hel"},
      {"%#s null", [&](char* b) { return ZQsprintf(b, "%#s", nullP); }, "(null)"},
      {"%s null", [&](char* b) { return ZQsprintf(b, "%s", nullText); }, "(null)"},
      {"%s null precision", [&](char* b) { return ZQsprintf(b, "%.3s", nullText); }, "(nu"},
      {"# dropped from x", [](char* b) { return ZQsprintf(b, "%#x", 255); }, "ff"},
      {"# dropped from o and X", [](char* b) { return ZQsprintf(b, "%#o %#X", 8, 255); },
       "10 FF"},
      {"# dropped from g", [](char* b) { return ZQsprintf(b, "%#g", 1.0); }, "1"},
      {"%08lX is 32-bit", [](char* b) { return ZQsprintf(b, "%08lX", int32_t{4660}); },
       "00001234"},
      {"%hd sign-extends", [](char* b) { return ZQsprintf(b, "%hd", 65535); }, "-1"},
      {"%hu zero-extends", [](char* b) { return ZQsprintf(b, "%hu", -1); }, "65535"},
      {"%*s", [](char* b) { return ZQsprintf(b, "%*s", 6, "ab"); }, "    ab"},
      {"%-10s", [](char* b) { return ZQsprintf(b, "%-10s|", "ab"); }, "ab        |"},
      {"%%", [](char* b) { return ZQsprintf(b, "a%%b"); }, "a%b"},
      {"%5% prints one %", [](char* b) { return ZQsprintf(b, "a%5%b"); }, "a%b"},
      {"unfinished spec dropped", [](char* b) { return ZQsprintf(b, "abc%5"); }, "abc"},
      {"unfinished spec with letters dropped", [](char* b) { return ZQsprintf(b, "x%-5Dl"); },
       "x"},
      {"%Dd is one spec", [](char* b) { return ZQsprintf(b, "%Dd|%5Dd", 7, 8); }, "7|    8"},
      {"unknown letters anywhere", [](char* b) { return ZQsprintf(b, "%-4qZd|", 3); }, "3   |"},
      {"h, L and ll read the plain sizes",
       [](char* b) { return ZQsprintf(b, "%hf %Lf %lld", 1.5, 0.5, 9); }, "1.500000 0.500000 9"},
      {"float text cut at 2047", [](char* b) { return ZQsprintf(b, "%.3000f", 1.0); },
       "1." + std::string(2045, '0')},
      // Two stars: both read their int, only the last one read is honoured.
      {"two stars", [](char* b) { return ZQsprintf(b, "[%*.*d]", 8, 3, 42); }, "[042]"},
      {"spec cut at 31 characters",
       [](char* b) { return ZQsprintf(b, "%000000000000000000000000000000007d|", 42); }, "42|"},
      {"%s of 3000 characters", [](char* b) { return ZQsprintf(b, "%s", kLong.c_str()); },
       kLong.substr(0, 2047)},
      {"width cut at 2047", [](char* b) { return ZQsprintf(b, "%3000d", 1); },
       std::string(2046, ' ') + "1"},
      {"precision cut at 2047", [](char* b) { return ZQsprintf(b, "%.5000d", 1); },
       std::string(2046, '0') + "1"},
      // Digits after a negative star precision start a new precision; all of them saturate.
      {"digits after a negative star precision",
       [](char* b) { return ZQsprintf(b, "%.*00000000000d", -1, 5); }, "5"},
      {"digits after a negative star precision, then a value",
       [](char* b) { return ZQsprintf(b, "%.*3d", -1, 5); }, "005"},
      {"width of many nines saturates",
       [](char* b) { return ZQsprintf(b, "%99999999999999999999d", 1); },
       std::string(2046, ' ') + "1"},
      {"precision of many nines saturates",
       [](char* b) { return ZQsprintf(b, "%.9999999999999999999d", 1); },
       std::string(2046, '0') + "1"},
      {"output cut at 4095",
       [](char* b) { return ZQsprintf(b, "%s%s%s", kLong.c_str(), kLong.c_str(), "tail"); },
       kLong.substr(0, 2047) + kLong.substr(0, 2048)},
      {"%c of 0 adds nothing", [](char* b) { return ZQsprintf(b, "a%cb", 0); }, "ab"},
      {"no conversions", [](char* b) { return ZQsprintf(b, "plain text"); }, "plain text"},
      {"empty format", [](char* b) { return ZQsprintf(b, ""); }, ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    // The buffer is filled with a non-zero byte, so a missing terminator shows up as extra text.
    // Its 4096 bytes hold the longest output, 4095 characters, plus the terminator.
    std::vector<char> buf(4096, '\x7F');
    const int n = rows[i].call(buf.data());
    EXPECT_EQ(std::string(buf.data()), rows[i].expected);
    // The count is that of the text actually stored after any cut, unlike snprintf, which answers
    // the uncut length.
    EXPECT_EQ(n, static_cast<int>(rows[i].expected.size()));
  }
}

TEST(ZQPrintfRules, PercentNStoresTheCountSoFar) {
  char buf[64];
  int count = -1;
  // %n stores 3, the characters written before it, and adds nothing to the text; the returned
  // count covers the whole "abcde".
  EXPECT_EQ(ZQsprintf(buf, "abc%nde", &count), 5);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(count, 3);
  short shortCount = -1;
  // "%hn" writes through a short pointer. Storing a full int there would overwrite memory beside
  // shortCount.
  ZQsprintf(buf, "%d%hn!", 1234, &shortCount);
  EXPECT_EQ(shortCount, 4);
  EXPECT_EQ(ZQsprintf(buf, "x%n", static_cast<int*>(nullptr)), 1);  // a null target is skipped
}

TEST(ZQPrintfRules, CapacityCutsTheResult) {
  struct Row {
    int32_t capacity;
    std::string expected;
  };
  // Capacity counts characters without the terminator: 3 keeps "hel" and uses four bytes. Zero and
  // negative capacities still store the terminator, so buf must have at least one byte even then.
  const Row rows[] = {{3, "hel"}, {5, "hello"}, {100, "hello"}, {0, ""}, {-5, ""}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    char buf[16];
    std::memset(buf, 0x7F, sizeof buf);
    EXPECT_EQ(ZQsnprintf(buf, rows[i].capacity, "%s", "hello"),
              static_cast<int>(rows[i].expected.size()));
    EXPECT_EQ(std::string(buf), rows[i].expected);
    // For "hel" the terminator is at index 3, and index 4 must still hold the fill byte.
    EXPECT_EQ(buf[rows[i].expected.size() + 1], '\x7F');  // nothing past the terminator
  }
}

TEST(ZQPrintfRules, NullDestinationAndFormat) {
  EXPECT_EQ(ZQsnprintf(nullptr, 10, "%d", 1), 0);
  EXPECT_EQ(ZQsprintf(nullptr, "%d", 1), 0);
  char buf[8] = "junk";
  // A null format still empties the destination, so the caller doesn't go on to use the old
  // "junk".
  EXPECT_EQ(ZQsnprintf(buf, 7, nullptr), 0);
  EXPECT_STREQ(buf, "");
}

// ZQvsnpprintf takes a va_list, so this wrapper turns ordinary arguments into one for the test
// below.
char* CallEngine(char* destination, int32_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* result = ZQvsnpprintf(destination, capacity, format, args);
  va_end(args);
  return result;
}

TEST(ZQPrintfRules, EngineAnswersTheDestination) {
  char buf[32];
  EXPECT_EQ(CallEngine(buf, 31, "%s-%d", "a", 1), buf);
  EXPECT_STREQ(buf, "a-1");
  EXPECT_EQ(CallEngine(nullptr, 31, "%s", "a"), nullptr);
}

TEST(ZQPrintfRules, ArgumentMayBeTheDestination) {
  char buf[64] = "abc";
  // Both arguments point into the buffer being written. Writing the opening "<" straight to buf
  // would destroy the "a" before the first %s reads it, so the result must be built elsewhere and
  // copied at the end.
  EXPECT_EQ(ZQsprintf(buf, "<%s|%s>", buf, buf), 9);
  EXPECT_STREQ(buf, "<abc|abc>");
}

TEST(ZQPrintfRules, LongLiteralTextIsCut) {
  const std::string format(5000, 'z');
  std::string out(4096, '\0');
  // Literal text isn't held to the 2047 limit of a single field; only the limit on the whole
  // output, 4095 characters, cuts it.
  EXPECT_EQ(ZQsprintf(out.data(), format.c_str()), kZQPrintfMaxOutput);
  EXPECT_EQ(std::string(out.c_str()), std::string(4095, 'z'));
}

TEST(ZQPrintfRules, ThreadsFormatIndependently) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread counts mismatches in its own element of failures, so no lock is needed. The
    // vector has its full size beforehand and is read only after the joins.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        char mine[128], libc[128];
        ZQsnprintf(mine, 127, "%d:%s:%08X:%.3f", t, "thread", i * 7919, i / 3.0);
        snprintf(libc, sizeof libc, "%d:%s:%08X:%.3f", t, "thread", i * 7919, i / 3.0);
        if (std::strcmp(mine, libc) != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---- Console and file members ----

TEST(ZQPrintfOutput, FileGetsTheFormattedText) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ZQfprintf(f, "%#s=%03d\n", kHelloP, 7), 10);
  // Switching a stream from writing to reading requires a repositioning call in between; rewind
  // also goes back to the start.
  rewind(f);
  char back[64] = {};
  ASSERT_NE(fgets(back, sizeof back, f), nullptr);
  EXPECT_STREQ(back, "hello=007\n");
  fclose(f);
  EXPECT_EQ(ZQfprintf(nullptr, "x"), 0);
}

std::string gConsoleSeen;
// Formats with the C library, which would print the length byte and the trailing letters of
// kHelloP for %#s. The tests can pass only if the text reaches the console function already
// formatted.
int CaptureConsole(const char* format, va_list args) {
  char buf[8192];
  const int n = vsnprintf(buf, sizeof buf, format, args);
  gConsoleSeen += buf;
  return n;
}

TEST(ZQPrintfOutput, PrintGoesToConsoleAndLineRing) {
  ZQConResetForTests();
  // gDebugLevel is global, so its old value is kept here and put back at the end of the test.
  const int savedLevel = gDebugLevel;
  gDebugLevel = 1;
  ZQConSetConsoleOutput(CaptureConsole);
  gEnableConsoleBuffer = 1;
  ZQConInitBuf(16, 128);
  gConsoleSeen.clear();

  // A "%" inside the argument must arrive as text, not be formatted a second time.
  const std::string expected = "line 1 of hello 100%s\n";
  // "%%s" in the format becomes the plain text "%s". Were the result used as a format again, that
  // "%s" would read an argument that doesn't exist.
  EXPECT_EQ(ZQprintf("line %d of %#s 100%%s\n", 1, kHelloP), static_cast<int>(expected.size()));
  EXPECT_EQ(gConsoleSeen, expected);

  // Line numbers keep rising as old lines drop out, so the newest one is the oldest number plus
  // the count, minus 1.
  const uint32_t last = ZQConGetOldestLine() + ZQConGetLineCount() - 1;
  char line[129];
  ASSERT_EQ(ZQConGetLine(last, line, 128), 1);
  EXPECT_NE(std::strstr(line, "line 1 of hello 100%s"), nullptr);

  gDebugLevel = savedLevel;
  ZQConResetForTests();
}

// A printed text from outside cannot drive a terminal: its control bytes arrive at the console
// and in the line ring as escapes; line breaks and tabs stay, and so does everything else.
TEST(ZQPrintfOutput, ControlBytesArePrintedAsEscapes) {
  ZQConResetForTests();
  const int savedLevel = gDebugLevel;
  gDebugLevel = 1;
  ZQConSetConsoleOutput(CaptureConsole);
  gEnableConsoleBuffer = 1;
  ZQConInitBuf(16, 128);
  // ESC becomes the four characters \x1b, and a carriage return becomes \x0d although line feeds
  // and tabs stay. Bytes from 0x80 up pass through, which keeps the UTF-8 "é" whole. A backslash
  // already in the text isn't doubled, so the escaped form can't be turned back into the original
  // with certainty.
  struct Case {
    const char* text;
    const char* shown;
  } const cases[] = {
      {"plain C:\\PO\\a b\tc\n", "plain C:\\PO\\a b\tc\n"},
      {"name\x1b[2J\x1b]0;t\x07!\n", "name\\x1b[2J\\x1b]0;t\\x07!\n"},
      {"cr\rback\x7f\x01\n", "cr\\x0dback\\x7f\\x01\n"},
      {"caf\xc3\xa9\n", "caf\xc3\xa9\n"},
  };
  for (const Case& c : cases) {
    // CaptureConsole appends, so the text of the previous case has to be cleared first.
    gConsoleSeen.clear();
    ZQprintf("%s", c.text);
    EXPECT_EQ(gConsoleSeen, c.shown);
    const uint32_t last = ZQConGetOldestLine() + ZQConGetLineCount() - 1;
    char line[129];
    ASSERT_EQ(ZQConGetLine(last, line, 128), 1);
    // The ring stores a line without its line feed, so it is added back before comparing. This
    // needs each case to hold exactly one line feed, at its end.
    EXPECT_EQ(std::string(line) + "\n", c.shown);
  }
  gDebugLevel = savedLevel;
  ZQConResetForTests();
}

TEST(ZQEscape, ControlBytesBecomeEscapes) {
  // The literal is split because a hex escape takes in all the hex digits that follow; "\x1bb"
  // would be read as one too-large character. Without a second argument even the line feed is
  // escaped.
  EXPECT_EQ(ZQEscapeControls("a\x1b" "b\n\\c"), "a\\x1bb\\x0a\\c");
  // The second argument lists control characters to leave alone. The tab isn't in it, so it
  // becomes \x09.
  EXPECT_EQ(ZQEscapeControls("a\nb\tc", "\n"), "a\nb\\x09c");
  EXPECT_FALSE(ZQHasControls("ordinary text, C:\\x"));
  EXPECT_TRUE(ZQHasControls("\x7f"));
  EXPECT_FALSE(ZQHasControls("\n", "\n"));
  // Into a buffer: cut before an escape that does not fit whole, always terminated.
  char out[8];
  // Seven characters fit beside the terminator: "abc" and the four of \x01 fill them exactly, and
  // the escape for the next byte is left out.
  ZQEscapeControls("abc\x01\x02", out, sizeof out);
  EXPECT_STREQ(out, "abc\\x01");
  ZQEscapeControls("abcdefghij", out, sizeof out);
  EXPECT_STREQ(out, "abcdefg");
}

}  // namespace
