/*
 * Checks the directory's collation tables and the text routines for comparing, upper-casing,
 * splitting and matching names. The upper halves of the Mac and Windows tables are compared with
 * values computed by a Python script, apart from a list of deliberate differences; the lower
 * halves follow one simple rule. The routines are driven by rows of inputs and expected results,
 * with texts converted to and from length-prefixed strings by P and S. The table tests call
 * InitLangProcs before they look at any table.
 */
#include "postoffice/dir/odlang.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "odtest.h"

using odtest::P;
using odtest::S;

namespace {

// The codec name goes to the Python script and the charset number to GetMatchTable, so both must
// mean the same character set.
struct TableCase {
  const char* codec;
  uint16_t charset;
  // Bytes whose collation value the directory sets otherwise than the codec and NFD folding
  // (punctuation folded to ASCII, letters without a decomposition folded to a base letter, and
  // a few kept as they are).
  std::map<int, int> exceptions;
};

// Each pair is a byte and the value the table must hold for it. In mac_roman {165, 46} folds the
// bullet to a full stop, while in cp1252 {142, 142} keeps Z with caron as it is instead of folding
// it to Z.
const TableCase kTables[] = {
    {"mac_roman", 10000,
     {{165, 46},  {167, 83},  {173, 173}, {174, 65},  {175, 79},  {181, 77},  {182, 68},
      {183, 83},  {184, 80},  {185, 80},  {187, 65},  {188, 79},  {189, 79},  {190, 65},
      {191, 79},  {192, 63},  {193, 33},  {196, 70},  {198, 68},  {199, 60},  {200, 62},
      {201, 46},  {206, 79},  {207, 79},  {208, 45},  {209, 45},  {210, 34},  {211, 34},
      {212, 39},  {213, 39},  {218, 47},  {220, 60},  {221, 62},  {222, 70},  {223, 70},
      {225, 46},  {226, 39},  {227, 34},  {228, 37},  {240, 32},  {245, 49},  {248, 250}}},
    {"cp1252", 1252,
     {{130, 44},  {131, 70},  {133, 46},  {136, 94},  {139, 60},  {140, 79},  {142, 142},
      {145, 39},  {146, 39},  {147, 34},  {148, 34},  {149, 46},  {150, 45},  {151, 45},
      {152, 126}, {155, 62},  {156, 79},  {158, 158}, {171, 60},  {173, 45},  {175, 45},
      {181, 77},  {183, 46},  {187, 62},  {191, 63},  {198, 65},  {208, 68},  {216, 79},
      {223, 83},  {230, 65},  {240, 79},  {248, 79}}},
};

TEST(OdLangTables, UpperHalvesAgreeWithCodecsAndNfdExceptListedBytes) {
  ASSERT_EQ(InitLangProcs(), 0);
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.codec);
    std::istringstream in(odtest::Python("collation_oracle.py", c.codec));
    const uint8_t* table = GetMatchTable(c.charset);
    for (int b = 128; b < 256; ++b) {
      // When the script's output runs short this stays -1, which no table byte can equal, so an
      // unlisted byte fails instead of passing by chance.
      int oracle = -1;
      in >> oracle;
      SCOPED_TRACE(b);
      auto it = c.exceptions.find(b);
      if (it != c.exceptions.end()) {
        // A listed byte that matches the script is an error too, which keeps the exception list
        // down to real differences.
        EXPECT_NE(oracle, it->second) << "listed but agrees";
        EXPECT_EQ(table[b], it->second);
      } else {
        EXPECT_EQ(table[b], oracle);
      }
    }
  }
}

TEST(OdLangTables, LowerHalfAndOtherSets) {
  ASSERT_EQ(InitLangProcs(), 0);
  EXPECT_EQ(LoadTransTable(129), RawMatchTable);
  EXPECT_EQ(LoadTransTable(130), nullptr);
  EXPECT_EQ(GetMatchTable(10000), MacMatchTable);
  EXPECT_EQ(GetMatchTable(1252), WinMatchTable);
  EXPECT_EQ(GetMatchTable(932), UpperMatchTable);
  for (const uint8_t* t : {MacMatchTable, WinMatchTable, UpperMatchTable}) {
    for (int b = 0; b < 128; ++b) {
      SCOPED_TRACE(b);
      // In all three tables 'a' (97) becomes 'A' (65), a backslash becomes a slash, and the other
      // ASCII bytes map to themselves.
      int want = b >= 'a' && b <= 'z' ? b - 32 : b == '\\' ? '/' : b;
      EXPECT_EQ(t[b], want);
    }
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(RawMatchTable[b], b);
    if (b >= 128) {
      EXPECT_EQ(UpperMatchTable[b], b);
    }
  }
}

// The result is 0 for equal, -1 or 1 for order, and -2 when the first string ends while it still
// matches the second, as SM does against Smith. An empty first string gives 0. The first strings
// are already in upper case. In the last row the trail bytes 0x41 and 0x61 give -1; folding the
// trail byte would have made them equal.
TEST(OdLang, Pstrccmp) {
  struct Row {
    uint16_t charset;
    std::string first, second;
    int32_t want;
  };
  const Row rows[] = {
      {10000, "SM", "Smith", -2},
      {10000, "SMITH", "Smith", 0},
      {10000, "SMITHS", "Smith", 1},
      {10000, "", "Smith", 0},
      {10000, "SMITH", "", 1},
      {10000, "SMITA", "Smith", -1},
      {10000, "SMITZ", "Smith", 1},
      {1252, "E", "\xE9", 0},
      {10000, "E", "\x8E", 0},
      {1252, "E", "\x8E", -1},  // 0x8E is Z with caron in 1252, kept unfolded
      {932, "A/B", "a\\b", 0},
      // Multibyte text in a multibyte set is compared raw: the lower-case trail byte stays.
      {932, "\x82\x61", "\x82\x61", 0},
      {932, "\x82\x41", "\x82\x61", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.first + " / " + r.second);
    EXPECT_EQ(pstrccmp(r.charset, P(r.first).data(), P(r.second).data()), r.want);
  }
}

TEST(OdLang, PLangUpper) {
  for (uint16_t cs : {uint16_t(0), uint16_t(10000), uint16_t(1252), uint16_t(1251)}) {
    auto t = P("a\\b");
    pLangUpper(cs, t.data());
    EXPECT_EQ(S(t.data()), "A/B") << cs;
  }
  auto mb = P("\x82\x61x");  // a double-byte character first: left alone
  pLangUpper(932, mb.data());
  EXPECT_EQ(S(mb.data()), "\x82\x61x");
  auto sb = P("ab\x82\x61");  // no multibyte character among the first two
  pLangUpper(932, sb.data());
  // Only the two single-byte letters are checked; the test leaves open what happens to the pair
  // behind them.
  EXPECT_EQ(S(sb.data()).substr(0, 2), "AB");
}

// The offsets in the pair are relative to the pointer passed in, and the return value is how far
// to advance. In "a , b" the first call returns 2 and so stops on the comma; the second starts
// there, skips the comma and the blank, and finds "b" at 2 + 2 = 4.
TEST(OdLang, FindWordWithSeparators) {
  const std::string text = "a , b";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  ZQOffPair at{};
  int32_t used = FindWord(p, int32_t(text.size()), ',', &at);
  EXPECT_EQ(text.substr(size_t(at.start), size_t(at.end - at.start)), "a");
  EXPECT_EQ(used, 2);
  const int32_t used2 = FindWord(p + used, int32_t(text.size()) - used, ',', &at);
  EXPECT_EQ(text.substr(size_t(used + at.start), size_t(at.end - at.start)), "b");
  EXPECT_EQ(used + used2, int32_t(text.size()));

  const std::string blanks = "  John  Q.";
  p = reinterpret_cast<const uint8_t*>(blanks.data());
  used = FindWord(p, int32_t(blanks.size()), ' ', &at);
  EXPECT_EQ(at.start, 2);
  EXPECT_EQ(at.end, 6);
  EXPECT_EQ(used, 6);
}

// Empty words between separators are skipped and blanks around a word are trimmed. A word over the
// limit is cut but consumed whole: after "Alp" the next call gives "Beta", not "ha". At the end
// the call returns false with an empty word and nothing left.
TEST(OdLang, NextWordCutsAndEnds) {
  const std::string text = ",,Alpha,, Beta ,";
  const uint8_t* cursor = reinterpret_cast<const uint8_t*>(text.data());
  int32_t left = int32_t(text.size());
  Str255 word;
  ASSERT_TRUE(NextWord(&cursor, word, &left, 3, ','));
  EXPECT_EQ(S(word), "Alp");
  ASSERT_TRUE(NextWord(&cursor, word, &left, 200, ','));
  EXPECT_EQ(S(word), "Beta");
  EXPECT_FALSE(NextWord(&cursor, word, &left, 200, ','));
  EXPECT_EQ(word[0], 0);
  EXPECT_EQ(left, 0);
}

// Results read as in pstrccmp, with -2 when a pattern word is only the start of its text word. A
// skip of -1 lets SMITH pass over "Q." to reach Smith; with 0 it is compared with "Q." and gives
// 1, since S sorts after Q.
TEST(OdLang, WordMatch) {
  struct Row {
    std::string pattern, text;
    int32_t skip;
    int32_t want;
  };
  const Row rows[] = {
      {"JOHN SMITH", "John Q. Smith", -1, 0},
      {"JOHN SMITH", "John Q. Smith", 0, 1},  // fails at Q.
      {"JO", "John", 0, -2},
      {"JO SM", "John Smith", 0, -2},
      {"SMITH", "John Smith", 1, 0},
      {"SMITH", "John Smith", 0, 1},
      {"ZED", "John", -1, 1},  // no text word left
      {"ALAN", "John", 0, -1},
      {"", "John", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pattern + " / " + r.text + " / " + std::to_string(r.skip));
    EXPECT_EQ(WordMatch(10000, P(r.pattern).data(), P(r.text).data(), r.skip, ' '), r.want);
  }
}

// A double-byte space becomes two blanks, so the text keeps its length. Which pair counts as the
// space depends on the character set: 81 40 in 932, A1 A1 in 936, A1 40 in 950 and D9 31 in 1361.
TEST(OdLang, MungeMultiByteSpaces) {
  struct Row {
    uint16_t charset;
    std::string in, want;
  };
  const Row rows[] = {
      {932, "a\x81\x40" "b\x82\xA0", "a  b\x82\xA0"},
      {936, "\xA1\xA1x\xB0\xA1", "  x\xB0\xA1"},
      {950, "\xA4\x40\xA1\x40", "\xA4\x40  "},
      {1361, "\xD9\x31\xA1\xA1", "  \xA1\xA1"},  // A1 A1 is a syllable in Johab
      {932, "\x40\x81\x81\x40", "\x40\x81\x81\x40"},  // 81 40 inside a pair is not a space
      {1252, "\xA1\xA1", "\xA1\xA1"},
      {932, "plain", "plain"},
      {1361, "\x88\x61\xD9\x31", "\x88\x61  "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.charset);
    auto t = P(r.in);
    MungeMultiByteSpaces(t.data(), r.charset);
    EXPECT_EQ(S(t.data()), r.want);
  }
}

}  // namespace
