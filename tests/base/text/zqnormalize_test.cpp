#include "base/text/zqnormalize.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "translate_helpers.h"
#include "unicode_helpers.h"
#include "sourcedir.h"

namespace {

class NormalizeTest : public TranslatorsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TranslatorsTest::SetUp());
    ASSERT_FALSE(Decompositions.empty());
    ASSERT_FALSE(Compositions.empty());
  }
};

struct OracleLine {
  char kind;
  uint32_t cp;
  std::u32string text;
};

// Python's unicodedata (tests/base/text/unicodedata_oracle.py) through Debian's python3.
std::vector<OracleLine> PythonOracle() {
  const std::string folder = SourceDirOf(__FILE__);
  std::istringstream in(RunFilter("/usr/bin/python3 " + folder + "/unicodedata_oracle.py", ""));
  std::vector<OracleLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    OracleLine o;
    std::string hex;
    fields >> o.kind >> hex;
    o.cp = uint32_t(std::stoul(hex, nullptr, 16));
    while (fields >> hex) o.text.push_back(char32_t(std::stoul(hex, nullptr, 16)));
    lines.push_back(o);
  }
  return lines;
}

std::u32string Step(tNormalizeStep step, const CNormalizationMap& map, std::u32string in) {
  uint32_t buffer[kNormalizeBufferMax + kNormalizeRoom] = {};
  for (size_t i = 0; i < in.size(); ++i) buffer[i] = in[i];
  int32_t count = int32_t(in.size()), room = kNormalizeRoom;
  int32_t r = step(map, buffer, &count, &room, true);
  if (r != 1) return U"";
  return std::u32string(buffer, buffer + count);
}

TEST_F(NormalizeTest, DecompositionOfEveryCharacterMatchesPython) {
  std::vector<OracleLine> oracle = PythonOracle();
  ASSERT_GT(oracle.size(), 20000u);
  int checked = 0;
  for (const OracleLine& o : oracle) {
    if (o.kind != 'D') continue;
    SCOPED_TRACE(o.cp);
    EXPECT_EQ(Step(decompose_unicode, Decompositions, std::u32string(1, o.cp)), o.text);
    // The same through a conversion.
    if (o.cp % 7 == 0) {
      EXPECT_EQ(FromU32(Route(U32(std::u32string(1, o.cp)), 12001, 12001, kTranslateComplete,
                              4096, kUnicodeDecompose).out), o.text);
    }
    ++checked;
  }
  EXPECT_GT(checked, 13000);
}

TEST_F(NormalizeTest, CompositionMatchesPythonWhereTheMapsCoverIt) {
  std::vector<OracleLine> oracle = PythonOracle();
  int checked = 0;
  for (const OracleLine& o : oracle) {
    SCOPED_TRACE(o.cp);
    if (o.kind == 'C') {
      // The full decomposition composes back to the character.
      EXPECT_EQ(FromU32(Route(U32(o.text), 12001, 12001, kTranslateComplete, 4096,
                              kUnicodeCompose).out), std::u32string(1, o.cp));
      ++checked;
    } else if (o.kind == 'S') {
      // A character whose composed form differs (a singleton, an excluded character).
      EXPECT_EQ(FromU32(Route(U32(std::u32string(1, o.cp)), 12001, 12001, kTranslateComplete,
                              4096, kUnicodeCompose).out), o.text);
    }
  }
  EXPECT_GT(checked, 12000);
}

TEST_F(NormalizeTest, StatedCases) {
  EXPECT_EQ(Step(decompose_unicode, Decompositions, U"\u00C0"), U"A\u0300");
  EXPECT_EQ(Step(decompose_unicode, Decompositions, U"\uAC01"), U"\u1100\u1161\u11A8");
  EXPECT_EQ(Step(compose_unicode, Compositions, U"\u1100\u1161\u11A8"), U"\uAC01");
  EXPECT_EQ(Step(compose_unicode, Compositions, U"A\u0300"), U"\u00C0");
  // Room for two where three are needed.
  uint32_t buffer[kNormalizeBufferMax] = {0xAC01};
  int32_t count = 1, room = 2;
  EXPECT_EQ(decompose_unicode(Decompositions, buffer, &count, &room, true), -2);
  EXPECT_EQ(room, 3);
  // A base that may still take a mark waits while the step is not final.
  buffer[0] = 'A';
  count = 1, room = kNormalizeRoom;
  EXPECT_EQ(compose_unicode(Compositions, buffer, &count, &room, false), -1);
  buffer[0] = 0x1100, buffer[1] = 0x1161;
  count = 2;
  EXPECT_EQ(compose_unicode(Compositions, buffer, &count, &room, false), -1);
  EXPECT_EQ(compose_unicode(Compositions, buffer, &count, &room, true), 1);
  EXPECT_EQ(buffer[0], 0xAC00u);
}

// NormalizationTest.txt of Debian's unicode-data: every line's c3 is the canonical
// decomposition (NFD) of c1, c2 and c3. Mode 2 claims exactly that: the full decomposition of
// each character, with the marks after a base put in canonical order by their combining class.
TEST_F(NormalizeTest, DecompositionMatchesNormalizationTestTxt) {
  const std::string text = RunFilter(
      "/usr/bin/python3 -c \"import bz2,sys;"
      "sys.stdout.write(bz2.open('/usr/share/unicode/NormalizationTest.txt.bz2','rt',"
      "encoding='utf-8').read())\"",
      "");
  std::istringstream in(text);
  std::string line;
  int checked = 0, failed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::u32string> columns;
    std::istringstream fields(line);
    std::string column;
    while (columns.size() < 5 && std::getline(fields, column, ';')) {
      std::istringstream cps(column);
      std::u32string value;
      std::string hex;
      while (cps >> hex) value.push_back(char32_t(std::stoul(hex, nullptr, 16)));
      columns.push_back(value);
    }
    ASSERT_EQ(columns.size(), 5u) << line;
    for (int c = 0; c < 3; ++c) {
      const std::u32string got = FromU32(Route(U32(columns[size_t(c)]), 12001, 12001,
                                               kTranslateComplete, 4096, kUnicodeDecompose).out);
      if (got != columns[2]) {
        if (++failed <= 10) ADD_FAILURE() << "c" << c + 1 << " of " << line;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 50000);
  EXPECT_EQ(failed, 0);
}

TEST_F(NormalizeTest, MarksAfterABaseTakeCanonicalOrder) {
  struct Row {
    std::u32string in, want;
  };
  const Row rows[] = {
      {U"\u004F\u0304\u0328", U"\u004F\u0328\u0304"},
      {U"\u004F\u0328\u0304", U"\u004F\u0328\u0304"},
      // A composed character's own marks join the marks that follow it.
      {U"\u01EC\u0323", U"\u004F\u0328\u0323\u0304"},
      {U"a\u0301\u0316\u0300b\u0301\u031B", U"a\u0316\u0301\u0300b\u031B\u0301"},
      // A starter between marks keeps them apart.
      {U"\u0301a\u0316", U"\u0301a\u0316"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FromU32(Route(U32(r.in), 12001, 12001, kTranslateComplete, 4096, kUnicodeDecompose).out),
              r.want);
  }
  // The combining classes are the Unicode Character Database's.
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  ASSERT_TRUE(data.good());
  std::string line;
  std::vector<uint8_t> want(0x110000, 0);
  while (std::getline(data, line)) {
    std::istringstream fields(line);
    std::string cp, name, category, ccc;
    std::getline(fields, cp, ';');
    std::getline(fields, name, ';');
    std::getline(fields, category, ';');
    std::getline(fields, ccc, ';');
    want[std::stoul(cp, nullptr, 16)] = uint8_t(std::stoul(ccc));
  }
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    ASSERT_EQ(CanonicalCombiningClass(cp), want[cp]) << std::hex << cp;
  }
}

// A source that may go on keeps a base's marks for the next piece: the marks that follow are
// ordered with them.
TEST_F(NormalizeTest, MarksSplitBetweenPiecesAreOrderedTogether) {
  const std::string all = U32(U"x\u004F\u0304\u0328\u0323y");
  std::string out;
  size_t at = 0;
  for (size_t cut : {size_t(8), size_t(12), all.size()}) {
    std::string piece = all.substr(at, cut - at);
    const RouteResult r = Route(piece, 12001, 12001, cut == all.size() ? kTranslateComplete : 0,
                                4096, kUnicodeDecompose);
    out += r.out;
    at += size_t(r.consumed);
  }
  // What was not consumed was fed again with the rest.
  EXPECT_EQ(at, all.size());
  EXPECT_EQ(FromU32(out), U"x\u004F\u0328\u0323\u0304y");
}

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A map with one section of single characters: N, then the section.
std::string OneSection(uint32_t claimedLength) {
  std::string entry = std::string(1, '\x02') + Be32(0xC0) + Be32('A') + Be32(0x300);
  return std::string(1, '\x08') + Be32(claimedLength) + '\x01' + Be32(0xC0) + Be32(0xC0) + entry;
}

TEST(NormalizationMapLoadTest, MalformedMapsLoadWhatCameBeforeTheFault) {
  CNormalizationMap map;
  const std::string good = OneSection(13 + 13);
  ASSERT_TRUE(map.Load(reinterpret_cast<const uint8_t*>(good.data()), uint32_t(good.size())));
  uint32_t buffer[kNormalizeBufferMax] = {0xC0};
  int32_t count = 1, room = kNormalizeRoom;
  EXPECT_EQ(map.NormalizeSingle(buffer, &count, &room), 1);
  EXPECT_EQ(count, 2);
  // The first section claims more bytes than remain: nothing is loaded.
  const std::string tooLong = OneSection(13 + 14);
  EXPECT_FALSE(
      map.Load(reinterpret_cast<const uint8_t*>(tooLong.data()), uint32_t(tooLong.size())));
  EXPECT_TRUE(map.empty());
  // An entry that runs past its section.
  std::string cut = OneSection(13 + 13);
  cut[1 + 13] = '\x05';
  EXPECT_FALSE(map.Load(reinterpret_cast<const uint8_t*>(cut.data()), uint32_t(cut.size())));
  // Every truncation of a good map loads without reading past it.
  for (size_t n = 0; n <= good.size(); ++n) {
    std::vector<uint8_t> copy(good.begin(), good.begin() + long(n));
    (void)map.Load(copy.data(), uint32_t(copy.size()));
  }
}

}  // namespace
