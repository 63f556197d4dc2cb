/*
 * Checks the mapping tables behind the Unicode conversions: that they are present and in order,
 * that chosen codes map as stated in both directions, and that malformed table data is refused.
 * The first tests look translators up in the loaded set through the TranslatorsTest fixture. The
 * format test instead creates single translators by kind and feeds them hand-built bytes through
 * Init, which has to succeed before GetMapping is used. A last test covers the arithmetic between
 * Shift-JIS and JIS codes, by which set 932 can reach the JIS table.
 */
#include "base/text/zqunitables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text/zqtranslate.h"
#include "translate_helpers.h"

namespace {

class UnicodeTablesTest : public TranslatorsTest {};

TEST_F(UnicodeTablesTest, EveryTableIsLoadedAndSorted) {
  // 20001 is not listed because it has no table of its own; it shares the one of 20002, as checked
  // below.
  const uint16_t kSets[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 10000,
                            10006, 10007, 10029, 10079, 10081, 20002, 932, 10001, 20005,
                            936, 949, 950, 1361, 10002, 10003, 10025};
  for (uint16_t id : kSets) {
    SCOPED_TRACE(id);
    EXPECT_NE(GetCharsetToUnicodeTranslator(id), nullptr);
    EXPECT_NE(GetUnicodeToCharsetTranslator(id), nullptr);
  }
  // One table for each direction: 26 sets give 52 translators. A table loaded beyond this list
  // fails here too.
  EXPECT_EQ(nUnicodeTranslators, 2 * int32_t(std::size(kSets)));
  for (int32_t i = 1; i < nUnicodeTranslators; ++i) {
    const tUnicodeTranslator* a = ppUnicodeTranslators[i - 1];
    const tUnicodeTranslator* b = ppUnicodeTranslators[i];
    // Tables to Unicode come first, then those from Unicode, each group by rising set number. The
    // strict comparison also rules out two tables for the same set and direction.
    EXPECT_TRUE(a->IsToUnicode() > b->IsToUnicode() ||
                (a->IsToUnicode() == b->IsToUnicode() && a->charset() < b->charset()));
  }
  EXPECT_EQ(GetCharsetToUnicodeTranslator(20001), GetCharsetToUnicodeTranslator(20002));
  EXPECT_EQ(GetCharsetToUnicodeTranslator(20003), nullptr);
}

TEST_F(UnicodeTablesTest, StatedMappings) {
  struct Row {
    const char* what;
    bool toUnicode;
    uint16_t set;
    // For a row to Unicode, in is the set's code and out the code point; for the other direction
    // they change places.
    uint32_t in, out;
  };
  // The row "932 through JIS" takes two steps: 0x889F is JIS 0x3021, which the JIS table maps to
  // U+4E9C. 0x8740 is a vendor code and comes from 932's own table.
  const Row kRows[] = {
      {"1252 e acute", true, 1252, 0xE9, 0xE9},
      {"back", false, 1252, 0xE9, 0xE9},
      {"euro", false, 1252, 0x20AC, 0x80},
      {"an unmapped byte is the substitute, never NUL", true, 1252, 0x81, 0x1A},
      {"NUL", true, 1252, 0, 0},
      {"above the table", false, 1252, 0x30000, 0x1A},
      {"JIS row and cell", true, 20002, 0x3021, 0x4E9C},
      {"JIS X 0212", true, 20002, 0x13021, 0x4E02},
      {"to JIS", false, 20002, 0x4E9C, 0x3021},
      {"932 own table", true, 932, 0x8740, 0x2460},
      {"932 through JIS", true, 932, 0x889F, 0x4E9C},
      {"932 back through JIS", false, 932, 0x4E9C, 0x889F},
      {"932 vendor row", false, 932, 0x2460, 0x8740},
      {"932 trail 7F is no character", true, 932, 0x887F, 0x1A},
      {"932 has no JIS X 0212", false, 932, 0x4E02, 0x1A},
      {"932 katakana", true, 932, 0xB1, 0xFF71},
      {"Mac Japanese yen", true, 10001, 0x5C, 0xA5},
      {"ASCII", true, 20005, 0x41, 0x41},
      {"ASCII has no upper half", true, 20005, 0xC0, 0x1A},
      {"back to ASCII", false, 20005, 0x7E, 0x7E},
      {"ASCII lacks e acute", false, 20005, 0xE9, 0x1A},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    tUnicodeTranslator* t = row.toUnicode ? GetCharsetToUnicodeTranslator(row.set)
                                          : GetUnicodeToCharsetTranslator(row.set);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetMapping(row.in), row.out);
  }
}

// Table data is big-endian, so the high byte goes first; bits above the lower 16 are dropped.
std::string Be16(uint32_t v) { return {char(v >> 8), char(v)}; }

// Returns false both for a kind that cannot be created and for data that Init refuses, so the
// tests of unknown kinds call CreateTranslator directly.
bool Loads(uint16_t kind, const std::string& data) {
  std::unique_ptr<tUnicodeTranslator> t(tUnicodeTranslator::CreateTranslator(kind, 1234));
  if (!t) return false;
  EXPECT_EQ(t->kind(), kind);
  return t->Init(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()));
}

TEST(UnicodeTableFormatTest, MalformedTablesAreRefused) {
  const std::string base512(512, '\0');
  // A block is 258 bytes: a 2-byte number and 128 entries of 2 bytes. The number is the code
  // divided by 128, so 0x102 covers 0x8100 to 0x817F and entry 5 is code 0x8105.
  std::string block = Be16(0x102) + std::string(256, '\0');
  block[2 + 2 * 5] = 0x30;  // code 0x8105 -> U+3000
  block[2 + 2 * 5 + 1] = 0x00;
  EXPECT_TRUE(Loads(4, base512 + block));
  EXPECT_FALSE(Loads(4, base512 + block.substr(0, 257)));  // not whole blocks
  EXPECT_FALSE(Loads(4, base512));                          // no block
  EXPECT_FALSE(Loads(4, base512.substr(0, 300)));
  // Blocks must come in rising order; here 0x103 stands before 0x102.
  EXPECT_FALSE(Loads(4, base512 + Be16(0x103) + block.substr(2) + block));  // descending
  EXPECT_FALSE(Loads(6, std::string(515, '\0')));
  EXPECT_FALSE(Loads(0x8004, std::string(33, '\0')));
  EXPECT_FALSE(Loads(0x8000, Be16(7) + std::string(16, '\x41')));  // a record below 0x80
  // Record 8 starts at 8 * 16 = 0x80, the lowest code allowed; record 7 would start at 0x70.
  EXPECT_TRUE(Loads(0x8000, Be16(8) + std::string(16, '\x41')));
  EXPECT_FALSE(Loads(0x800A, "\x4E"));
  EXPECT_TRUE(Loads(0, ""));
  EXPECT_EQ(tUnicodeTranslator::CreateTranslator(5, 1), nullptr);
  EXPECT_EQ(tUnicodeTranslator::CreateTranslator(0x8007, 1), nullptr);
  // A kind-4 table maps through its block and refuses what lies outside.
  std::unique_ptr<tUnicodeTranslator> t(tUnicodeTranslator::CreateTranslator(4, 1));
  const std::string data = base512 + block;
  ASSERT_TRUE(t->Init(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size())));
  EXPECT_EQ(t->GetMapping(0x8105), 0x3000u);
  // Inside the block, but its entry is zero, which reads as unmapped and not as NUL.
  EXPECT_EQ(t->GetMapping(0x8106), 0x1Au);
  EXPECT_EQ(t->GetMapping(0x9000), 0x1Au);
  // The lower bound is the start of the block, while the upper bound is the last code that has a
  // mapping.
  EXPECT_EQ(t->lowest(), 0x8100u);
  EXPECT_EQ(t->highest(), 0x8105u);
  // Every truncation of a good table is either refused or read without reading past it.
  for (size_t n = 0; n < data.size(); n += 7) {
    // Each prefix is a string of its own, so the table's end is also the end of the buffer.
    std::string cut = data.substr(0, n);
    (void)t->Init(reinterpret_cast<const uint8_t*>(cut.data()), uint32_t(cut.size()));
  }
}

TEST(ShiftJISArithmeticTest, RowAndCell) {
  struct Row {
    uint32_t sjis, jis;
  };
  // The pairs sit at the seams. Trail 0x7F is skipped, so 0x817E and 0x8180 are neighbouring
  // cells, 5F and 60. Leads jump from 0x9F to 0xE0 while the rows run on from 5E to 5F. For 0x889F
  // the lead gives (0x88 - 0x81) * 2 + 0x21 = 0x2F, and a trail from 0x9F up moves to the next
  // row, 0x30, with cell 0x9F - 0x7E = 0x21.
  const Row kRows[] = {{0x8140, 0x2121}, {0x889F, 0x3021}, {0x9FFC, 0x5E7E},
                       {0xE040, 0x5F21}, {0xEAA4, 0x7426}, {0x817E, 0x215F}, {0x8180, 0x2160}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.sjis);
    EXPECT_EQ(ShiftJISToJIS(row.sjis), row.jis);
    EXPECT_EQ(JISToShiftJIS(row.jis), row.sjis);
  }
}

}  // namespace
