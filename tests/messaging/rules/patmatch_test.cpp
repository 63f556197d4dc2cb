// The pattern matcher: compile results, matches and their ends as tables, the escapes and
// classes, group offsets, wildcards, the step limit against a pathological pattern, and a
// differential run against Python's re over generated patterns and texts within the language.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/mem/zqmem.h"
#include "messaging/rules/patmatch.h"
#include "runcommand.h"
#include "sourcedir.h"
#include "testfolder.h"

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// The compiled pattern, or an empty vector when it does not compile.
std::vector<uint8_t> Compile(const std::string& source, size_t size = 1024) {
  std::vector<uint8_t> out(size);
  if (makepat(U(source.c_str()), out.data(), out.size()) != kPatOK) return {};
  return out;
}

// "start,last" of the first match, or "-".
std::string Find(const std::string& pattern, const std::string& text, bool fold = false) {
  const std::vector<uint8_t> compiled = Compile(pattern);
  if (compiled.empty()) return "no compile";
  const uint8_t* start = nullptr;
  const uint8_t* t = U(text.data());
  const uint8_t* last = fold ? matchsni(t, text.size(), compiled.data(), &start)
                             : matchsn(t, text.size(), compiled.data(), &start);
  if (last == nullptr) return "-";
  return std::to_string(start - t) + "," + std::to_string(last - t);
}

TEST(PatMatch, CompileResults) {
  struct Row {
    const char* source;
    int result;
  } const rows[] = {
      {"", kPatEmpty}, {"\nabc", kPatEmpty}, {"*a", kPatEmpty}, {"+x", kPatEmpty},
      {"?x", kPatEmpty},
      {"a**", kPatTooLong}, {"a+?", kPatTooLong}, {"^*", kPatTooLong},
      {"a$*", kPatOK},  // the "$" is a literal there, quantified by the "*"
      {"a^b", kPatOK}, {"a$b", kPatOK}, {"(*", kPatOK}, {"\\(*", kPatOK},
      {"[abc", kPatOK},  // a class not closed ends with the pattern
      {"ab\\", kPatOK},  // a last backslash stands for itself
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    uint8_t out[64];
    EXPECT_EQ(makepat(U(rows[i].source), out, sizeof out), rows[i].result);
    EXPECT_EQ(makepatbis(U(rows[i].source), out, sizeof out), rows[i].result);
  }
  EXPECT_EQ(makepat(U("a"), nullptr, 8), kPatNoBuffer);
  EXPECT_EQ(makepat(U(""), nullptr, 8), kPatEmpty);
}

TEST(PatMatch, CompiledSizeNeverExceedsTheBuffer) {
  // "abc" takes four bytes with its terminator; a class 34.
  EXPECT_FALSE(Compile("abc", 4).empty());
  EXPECT_TRUE(Compile("abc", 3).empty());
  EXPECT_FALSE(Compile("[a]", 34).empty());
  EXPECT_TRUE(Compile("[a]", 33).empty());
  // A literal equal to an operation code takes two bytes.
  EXPECT_FALSE(Compile("\xAA", 3).empty());
  EXPECT_TRUE(Compile("\xAA", 2).empty());
  for (size_t size = 1; size < 80; ++size) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> out(size + 16, 0x55);
    if (makepat(U("x[a-c]*\\xAA+\\(q\\)$"), out.data(), size) == kPatOK) {
      EXPECT_GE(std::count(out.begin(), out.begin() + long(size), 0), 1) << "terminator";
    }
    for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0x55);
  }
}

TEST(PatMatch, Matches) {
  struct Row {
    const char* pattern;
    std::string text;
    const char* found;  // "start,last" or "-"
    bool fold = false;
  } const rows[] = {
      {"ab?c", "abc", "0,2"}, {"ab?c", "ac", "0,1"}, {"xa?x", "xb", "-"},
      {"ab?b", "ab", "0,1"},  // the optional "b" gives its character back
      {"a?bb", "b", "-"},
      {"a.*b", "axxbyyb", "0,6"}, {"a+", "baaa", "1,3"},
      {"a.", "a", "-"}, {"a$", "a", "0,0"}, {"a$", "a\n", "0,0"}, {"a$", "ab", "-"},
      {"a^b", "a^b", "0,2"}, {"a$b", "a$b", "0,2"},
      {"[a-c]", "b", "0,0"}, {"[c-a]", "c", "0,0"}, {"[c-a]", "a", "0,0"}, {"[-a]", "-", "0,0"},
      {"[^a]", "b", "0,0"}, {"[^a]", "a", "-"}, {"[a]", "\xE1", "0,0"},
      {"[a-]", "_", "0,0"},  // a range from "a" down to "]"
      {"[a-]", "-", "-"}, {"[a-", "-", "0,0"},  // a "-" before the end of the pattern is literal
      {"[]x", "x", "-"}, {"[]x", "]x", "-"},  // "[]" is an empty class
      {"\\x41", "A", "0,0"}, {"\\101", "A", "0,0"}, {"\\^A", std::string("\x01"), "0,0"},
      {"\\s", "x y", "1,1"}, {"\\.", "a.", "1,1"}, {"\\\\", "a\\", "1,1"},
      {"\\x", std::string("a\0", 2), "0,0"},  // "\x" without digits is a zero: the empty pattern
      {"abc", "ABC", "0,2", true}, {"{", "[", "0,0", true}, {"\\[", "{", "-", true},
      {"abc", "ABC", "-"},
      {".", "\n", "-"}, {"$", "ab\ncd", "2,1"},  // "$" alone matches only at a newline
      {"$", "ab", "-"},
      {"^b", "ab", "-"}, {"^a", "ab", "0,0"},
      {"\\(ab\\)c", "xabc", "1,3"}, {"\\(ab\\)*c", "abc", "0,2"},
      {"(*a", "((a", "0,2"},  // a literal "(" quantified
      {"\xAA", "x\xAA", "1,1"}, {"\xA5", "\xA5", "0,0"}, {"\xAA", "\xAB", "-"},
      {"[\xE1]", "a", "0,0"},  // a class member of 128 or more counts as its low seven bits
      {"x*", "abc", "0,0"},    // an empty match at the start ends at the start
      {"a", "", "-"}, {"^", "", "-"}, {"x*", "", "-"},
      {"a", std::string("\0a", 2), "-"},  // the text ends at its first NUL
      {"^", std::string("\0", 1), "0,0"}, {"$", std::string("\0", 1), "0,0"},
      {"^$", std::string("\0", 1), "0,0"}, {"x*", std::string("\0", 1), "-"},
      {"a*a*a*b", "aaab", "0,3"}, {"[ab]+b", "aabab", "0,4"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::to_string(i) + ": " + rows[i].pattern);
    EXPECT_EQ(Find(rows[i].pattern, rows[i].text, rows[i].fold), rows[i].found);
  }
}

TEST(PatMatch, NulTerminatedForms) {
  const std::vector<uint8_t> p = Compile("b+");
  const uint8_t* start = nullptr;
  const uint8_t* text = U("abbc");
  EXPECT_EQ(matchs(text, p.data(), &start), text + 2);
  EXPECT_EQ(start, text + 1);
  const std::vector<uint8_t> q = Compile("B");
  EXPECT_EQ(matchs(text, q.data(), &start), nullptr);
  EXPECT_EQ(matchsi(text, q.data(), &start), text + 1);
  EXPECT_EQ(matchs(U(""), p.data(), &start), nullptr);
  EXPECT_EQ(matchs(nullptr, p.data(), &start), nullptr);
  EXPECT_EQ(matchs(text, nullptr, &start), nullptr);
  EXPECT_EQ(matchsn(text, 0, p.data(), &start), nullptr);
}

TEST(PatMatch, GroupOffsets) {
  uint32_t offsets[20];
  std::fill(std::begin(offsets), std::end(offsets), 99u);
  const std::vector<uint8_t> p = Compile("\\(ab\\)c");
  const uint8_t* text = U("abc");
  EXPECT_EQ(patcmpn(text, 3, p.data(), text, offsets), text + 2);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], 2u);
  EXPECT_EQ(offsets[2], 99u);

  std::fill(std::begin(offsets), std::end(offsets), 99u);
  const std::vector<uint8_t> q = Compile("\\(ab\\)*c");
  EXPECT_EQ(patcmpn(text, 3, q.data(), text, offsets), text + 2);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], 99u);  // the quantified end mark never matches

  // After '\(' a plain ")" closes; a second '\(' inside an open group is a literal "(".
  EXPECT_EQ(Find("\\(a)b", "ab"), "0,1");
  EXPECT_EQ(Find("\\(a\\(b", "a(b"), "0,2");

  // Marks met again while a closure backs off still land in their own words.
  std::fill(std::begin(offsets), std::end(offsets), 99u);
  const std::vector<uint8_t> r = Compile("x*\\(y\\)");
  const uint8_t* t2 = U("xxxy");
  EXPECT_EQ(patcmpn(t2, 4, r.data(), t2, offsets), t2 + 3);
  EXPECT_EQ(offsets[0], 3u);
  EXPECT_EQ(offsets[1], 4u);
  for (int i = 2; i < 20; ++i) EXPECT_EQ(offsets[i], 99u);

  // Eleven groups: the eleventh start is a literal "(".
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "\\(a\\)";
  EXPECT_EQ(Find(eleven, std::string(10, 'a') + "(a)"), "0,12");
}

TEST(PatMatch, EscapesAndHelpers) {
  struct Row {
    const char* source;
    int value;
    size_t consumed;
  } const rows[] = {
      {"\\b", 8, 2}, {"\\E", 27, 2}, {"\\f", 12, 2}, {"\\N", 10, 2}, {"\\r", 13, 2},
      {"\\S", 32, 2}, {"\\t", 9, 2}, {"\\^a", 1, 3}, {"\\^[", 27, 3},
      {"\\x4g", 4, 3}, {"\\x414", 0x14, 5}, {"\\x41", 0x41, 4}, {"\\xfff", 0xFF, 5}, {"\\x", 0, 2},
      {"\\777", 0xFF, 4},  // 511 keeps its low eight bits
      {"\\08", 0, 2}, {"\\17", 15, 3}, {"\\q", 'q', 2}, {"\\\\", '\\', 2}, {"\\", '\\', 1},
      {"z", 'z', 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const uint8_t* s = U(rows[i].source);
    EXPECT_EQ(esc(&s), rows[i].value);
    EXPECT_EQ(size_t(s - U(rows[i].source)), rows[i].consumed);
  }
  EXPECT_EQ(hex2bin('a'), 10);
  EXPECT_EQ(hex2bin('F'), 15);
  EXPECT_EQ(oct2bin('7'), 7);
  for (const char c : std::string(".*+?[]^$()")) EXPECT_EQ(IsRegExpMetaChar(c), 1) << c;
  EXPECT_EQ(IsRegExpMetaChar('a'), 0);
  EXPECT_EQ(IsRegExpMetaChar(0), 0);

  // The class map: bit 7 of every byte set, members 4k..4k+3 in bits 0-3 of byte k.
  uint8_t map[kPatMapSize];
  const uint8_t* after = doccl(map, U("[A-C]x"));
  EXPECT_EQ(*after, 'x');
  for (size_t k = 0; k < kPatMapSize; ++k) {
    uint8_t expected = 0x80;
    for (int b = 0; b < 4; ++b) {
      const size_t c = 4 * k + size_t(b);
      if (c >= 'A' && c <= 'C') expected |= uint8_t(1 << b);
    }
    EXPECT_EQ(map[k], expected) << k;
  }
  doccl(map, U("[^A]"));
  EXPECT_EQ(map['A' / 4], 0x80 | (0x0F & ~(1 << ('A' % 4))));
  EXPECT_EQ(map[0], 0x8F);
}

TEST(PatMatch, Wildcards) {
  struct Row {
    const char* wildcard;
    bool anchored;
    const char* expression;
  } const rows[] = {
      {"*.txt", true, "^.*\\.txt$"}, {"a?c", true, "^a.c$"}, {"a+b[1]^$", false,
                                                                "a\\+b\\[1\\]\\^\\$"},
      {"(x)\\*", false, "(x)\\.*"}, {"", true, "^$"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    uint8_t* e = SimpleToFullRegExpression(U(rows[i].wildcard), rows[i].anchored);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(e), rows[i].expression);
    ZQDisposPtr(e);
  }
}

TEST(PatMatch, Grep) {
  const uint8_t* text = U("one two three");
  EXPECT_EQ(grep(U("t[wh]"), text), text + 4);
  EXPECT_EQ(grepi(U("TWO"), text), text + 4);
  EXPECT_EQ(grep(U("TWO"), text), nullptr);
  EXPECT_EQ(grep(U("a**"), text), nullptr);
  EXPECT_EQ(grepn(U("three"), text, 9), nullptr);
  // Forty classes need far more than four bytes per source character.
  std::string classes;
  for (int i = 0; i < 40; ++i) classes += "[a-z]";
  const std::string forty(40, 'q'), upper(40, 'Q');
  EXPECT_EQ(grep(U(classes.c_str()), U(forty.c_str())), U(forty.c_str()));
  EXPECT_EQ(grep(U(classes.c_str()), U(upper.c_str())), nullptr);
  EXPECT_EQ(grepi(U(classes.c_str()), U(upper.c_str())), U(upper.c_str()));
}

TEST(PatMatch, RepetitionsNestOnlySoDeep) {
  // A hundred repetitions nest; the hundred and first ends the walk as a run-out budget.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "a*";
  const std::string text = "aab";
  tPatSteps steps;
  const uint8_t* start = nullptr;
  EXPECT_NE(matchsn(U(text.data()), text.size(), Compile(hundred + "b").data(), &start, &steps),
            nullptr);
  EXPECT_FALSE(steps.exhausted);
  tPatSteps deeper;
  EXPECT_EQ(matchsn(U(text.data()), text.size(), Compile(hundred + "a*b").data(), &start,
                    &deeper),
            nullptr);
  EXPECT_TRUE(deeper.exhausted);
  // The last repetition of a pattern tries nothing after it and so nests nothing.
  tPatSteps last;
  EXPECT_NE(matchsn(U(text.data()), text.size(), Compile(hundred + "a*").data(), &start, &last),
            nullptr);
  EXPECT_FALSE(last.exhausted);
}

TEST(PatMatch, StepLimitEndsPathologicalPatterns) {
  // Nested repetition over a long text with no possible match: without a limit the walk takes
  // about n^k steps.
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "a*";
  pattern += "b";
  const std::string text(5000, 'a');
  const std::vector<uint8_t> p = Compile(pattern);
  tPatSteps steps;
  const uint8_t* start = nullptr;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(matchsn(U(text.data()), text.size(), p.data(), &start, &steps), nullptr);
  EXPECT_TRUE(steps.exhausted);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  // The default budget is kept by calls without a record too.
  EXPECT_EQ(matchsn(U(text.data()), text.size(), p.data(), &start), nullptr);
  // A pattern that matches quickly does not touch the limit.
  tPatSteps fine;
  const std::string good = text + "b";
  EXPECT_EQ(matchsn(U(good.data()), good.size(), p.data(), &start, &fine),
            U(good.data()) + good.size() - 1);
  EXPECT_EQ(start, U(good.data()));
  EXPECT_FALSE(fine.exhausted);
}

// The generated language: literals, escapes, ".", classes, "*", "+", "?", group marks and the
// two anchors. Each element carries the set of characters (0-127) it matches, from which the
// Python expression is written; the generator knows nothing of the compiled form.
struct GenElement {
  std::string source;
  std::bitset<128> set;
  char quant = 0;  // 0, '*', '+', '?'
  bool mark = false;
};

struct GenPattern {
  std::string source;
  std::string python;
};

std::bitset<128> Single(unsigned c) {
  std::bitset<128> s;
  s.set(c);
  return s;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int Pick(int n) { return int(rng_() % uint32_t(n)); }

  GenPattern Pattern(bool fold) {
    std::vector<GenElement> elements;
    const int count = 1 + Pick(6);
    bool groupOpen = false;
    int groups = 0;
    for (int i = 0; i < count; ++i) {
      if (Pick(8) == 0 && groups < 10) {
        GenElement mark;
        mark.mark = true;
        mark.source = groupOpen ? "\\)" : "\\(";
        if (!groupOpen) ++groups;
        groupOpen = !groupOpen;
        elements.push_back(mark);
        continue;
      }
      GenElement e = Atom(fold);
      const int q = Pick(7);
      if (q == 0) e.quant = '*';
      else if (q == 1) e.quant = '+';
      else if (q == 2) e.quant = '?';
      elements.push_back(e);
    }
    const bool bol = Pick(4) == 0, eol = Pick(4) == 0;
    MakeOptionalsDeterministic(&elements, eol, fold);
    GenPattern p;
    if (bol) {
      p.source += "^";
      p.python += "\\A";
    }
    for (const GenElement& e : elements) {
      p.source += e.source;
      if (e.quant != 0) p.source += e.quant;
      if (e.mark) continue;
      p.python += PythonSet(e.set);
      if (e.quant != 0) p.python += e.quant;
    }
    if (eol) {
      p.source += "$";
      p.python += "(?=\\n|\\Z)";
    }
    return p;
  }

  std::string Text() {
    static const char kAlphabet[] = "abcAB .-x\n";
    std::string t;
    const int length = Pick(12);
    for (int i = 0; i < length; ++i) t += kAlphabet[Pick(int(sizeof kAlphabet) - 1)];
    return t;
  }

 private:
  GenElement Atom(bool fold) {
    GenElement e;
    switch (Pick(fold ? 5 : 6)) {
      case 0: case 1: {
        static const char kPlain[] = "abcAx-";
        const char c = kPlain[Pick(int(sizeof kPlain) - 1)];
        e.source = std::string(1, c);
        e.set = Single(uint8_t(c));
        break;
      }
      case 2: {
        // Escaped forms of the same characters and of the ones with a meaning.
        static const struct { const char* source; char c; } kEscapes[] = {
            {"\\x061", 'a'}, {"\\142", 'b'}, {"\\s", ' '}, {"\\.", '.'}, {"\\n", '\n'},
            {"\\X041", 'A'}, {"\\[", '['}, {"\\*", '*'}};
        const auto& x = kEscapes[Pick(int(std::size(kEscapes)))];
        e.source = x.source;
        e.set = Single(uint8_t(x.c));
        break;
      }
      case 3:
        e.source = ".";
        e.set.set();
        e.set.reset('\n');
        break;
      default: {
        // A class of members and ranges, negated only in the case-sensitive runs (Python folds
        // a negated class the other way).
        const bool negate = !fold && Pick(3) == 0;
        e.source = negate ? "[^" : "[";
        const int items = 1 + Pick(3);
        for (int i = 0; i < items; ++i) {
          const int kind = Pick(4);
          if (kind == 0) {
            const char lo = char('a' + Pick(3)), hi = char('a' + Pick(3));
            e.source += std::string(1, lo) + "-" + hi;
            for (int c = std::min(lo, hi); c <= std::max(lo, hi); ++c) e.set.set(size_t(c));
          } else if (kind == 1) {
            e.source += "\\n";
            e.set.set('\n');
          } else {
            static const char kMembers[] = "abcAx. ";
            const char c = kMembers[Pick(int(sizeof kMembers) - 1)];
            e.source += c;
            e.set.set(uint8_t(c));
          }
        }
        e.source += "]";
        if (negate) e.set.flip();
        break;
      }
    }
    return e;
  }

  // Our "?" gives back one character to the element right after it only; Python backtracks
  // into it from anywhere. Both agree when nothing after the optional element could start
  // with a character the element takes, or when the rest can match the empty text anywhere.
  // Otherwise the optional element becomes a "*", whose backing off both do alike.
  static std::bitset<128> Folded(std::bitset<128> set, bool fold) {
    for (unsigned c = 'A'; fold && c <= 'Z'; ++c) {
      if (set.test(c) || set.test(c + 32)) set.set(c).set(c + 32);
    }
    return set;
  }

  static void MakeOptionalsDeterministic(std::vector<GenElement>* elements, bool eol,
                                         bool fold) {
    for (size_t i = 0; i < elements->size(); ++i) {
      GenElement& e = (*elements)[i];
      if (e.quant != '?') continue;
      std::bitset<128> first;
      bool nullable = true;
      for (size_t j = i + 1; j < elements->size() && nullable; ++j) {
        const GenElement& n = (*elements)[j];
        if (n.mark) continue;
        first |= n.set;
        nullable = n.quant == '*' || n.quant == '?';
      }
      // An end anchor after a rest that may be empty wants a newline right there.
      if (nullable && eol) {
        first.set('\n');
        nullable = false;
      }
      if (!nullable && (Folded(first, fold) & Folded(e.set, fold)).any()) e.quant = '*';
    }
  }

  // The set as a Python class of hex ranges.
  static std::string PythonSet(const std::bitset<128>& set) {
    if (set.none()) return "(?!)";
    std::string s = "[";
    char hex[16];
    for (unsigned c = 0; c < 128; ++c) {
      if (!set.test(c)) continue;
      unsigned last = c;
      while (last + 1 < 128 && set.test(last + 1)) ++last;
      std::snprintf(hex, sizeof hex, last > c ? "\\x%02x-\\x%02x" : "\\x%02x", c, last);
      s += hex;
      c = last;
    }
    return s + "]";
  }

  std::mt19937 rng_;
};

std::string Hex(const std::string& s) {
  std::string out;
  char two[3];
  for (const unsigned char c : s) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

TEST(PatMatch, AgreesWithPythonRe) {
  TestFolder folder;
  const std::string input = folder.path() + "/cases";
  struct Case {
    GenPattern pattern;
    std::string text;
    bool fold;
  };
  std::vector<Case> cases;
  Generator gen(20260517);
  std::ofstream out(input);
  for (int i = 0; i < 4000; ++i) {
    const bool fold = i % 4 == 3;
    const GenPattern p = gen.Pattern(fold);
    for (int t = 0; t < 5; ++t) {
      Case c{p, gen.Text(), fold};
      // Python reads an empty hex field as no text.
      out << (fold ? "i" : "s") << " " << Hex(c.pattern.python) << " " << Hex(c.text) << "\n";
      cases.push_back(c);
    }
  }
  out.close();
  const CommandRun run =
      RunCommand("python3 '" + SourceDirOf(__FILE__) + "/re_oracle.py' < '" + input + "'");
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.status, 0);
  std::istringstream answers(run.out);
  int failures = 0, matched = 0;
  for (const Case& c : cases) {
    std::string expected;
    ASSERT_TRUE(std::getline(answers, expected));
    std::string ours = Find(c.pattern.source, c.text, c.fold);
    if (ours != "-") {
      ++matched;
      ours[ours.find(',')] = ' ';
    }
    if (ours != expected && ++failures <= 20) {
      ADD_FAILURE() << "pattern '" << c.pattern.source << "' python '" << c.pattern.python
                    << "' text '" << c.text << "' fold " << c.fold << ": ours " << ours
                    << ", re " << expected;
    }
  }
  EXPECT_EQ(failures, 0);
  // The cases are worth something only when many of them match.
  EXPECT_GT(matched, int(cases.size()) / 5);
}

}  // namespace
