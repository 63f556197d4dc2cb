/*
 * Checks string routines that must treat a multibyte character as one unit, over Pascal strings, C
 * strings and raw byte ranges. Most tests walk a table of byte sequences, charset numbers and
 * expected results, often repeating the same bytes under 1252, where each byte is a character, to
 * show that the charset alone changes the answer. The line-break tests decode the resource lists
 * themselves and compare the lookups with that reading, then swap in damaged lists. The last group
 * depends on a process-wide default charset, which its fixture sets before each test and puts back
 * afterwards.
 */
#include "base/text/zqmbstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqmem.h"
#include "base/text/zqcharset.h"
#include "base/text/zqlinebreak.h"
#include "base/text/zqreschain.h"
#include "fakeresfile.h"
#include "translate_helpers.h"

namespace {

std::string PText(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// The length byte holds at most 255, so a longer text would store a wrapped length while memcpy
// still copied all of it; the rows here stay far below that.
void SetP(StringPtr s, const std::string& text) {
  s[0] = uint8_t(text.size());
  std::memcpy(s + 1, text.data(), text.size());
}

// ---- MB family ----

TEST(ZQMBString, BytesInChar) {
  struct Row {
    std::string bytes;
    uint16_t charset;
    int length;
  };
  const Row kRows[] = {
      {"\x82\xA0", 932, 2},
      {"\x82\x1F", 932, 1},  // second byte below 0x20
      {"A\x82", 932, 1},
      {"\xE0\x40", 10001, 2},
      {"\xF0\x40", 932, 1},
      {"\xA0\x40", 932, 1},
      {"\xB0\xA1", 936, 2},
      {"\x8E\xB1", 20001, 2},
      {"\x8E\x10", 20001, 1},
      {"\x80\xA1", 949, 1},
      {"\xA4\x40", 950, 2},
      {"\x8E\x40", 950, 1},
      {"\xA4\x40", 10002, 2},
      {std::string("\x3D\xD8\x00\xDE", 4), 1200, 4},  // surrogate pair
      {std::string("\x3D\xD8\x41\x00", 4), 1200, 2},  // high surrogate alone
      {std::string("\xD8\x3D\xDE\x00", 4), 1201, 4},
      {std::string("\x00\x41", 2), 1201, 2},
      {std::string("A\0\0\0", 4), 12000, 4},
      {"+AGE-", 65000, 1},
      {"\xC3\xA9", 65001, 2},
      {"\xE2\x82\xAC", 65001, 3},
      {"\xF0\x9F\x98\x80", 65001, 4},
      {"\xC3\x28", 65001, 1},
      {"\x82\xA0", 1252, 1},
      {"\xB0\xA1", 1361, 1},  // multibyte, but no rule of its own
      {"\x82\xA0", 20002, 1},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    // The zero padding gives the function four readable bytes after every row, so a lead byte at
    // the end of a row is judged against a zero and counts as one byte.
    std::string padded = kRows[i].bytes + std::string(4, '\0');
    EXPECT_EQ(BytesInChar(padded.data(), kRows[i].charset), kRows[i].length);
  }
  EXPECT_EQ(BytesInChar(nullptr, 932), 0);
}

TEST(ZQMBString, NextCharStepsFromTheStart) {
  // Characters begin at offsets 0, 1 and 3. The middle one is a byte pair under 932, so a step
  // from offset 1 or from offset 2 lands on 3.
  const unsigned char text[] = "A\x82\xA0" "B";
  EXPECT_EQ(MBNextChar(text, text, 932), text + 1);
  EXPECT_EQ(MBNextChar(text, text + 1, 932), text + 3);
  EXPECT_EQ(MBNextChar(text, text + 2, 932), text + 3);  // from inside a character
  EXPECT_EQ(MBNextChar(text, text + 2, 1252), text + 3);
  const char* c = "\x82\xA0\x82\xA0";
  EXPECT_EQ(MBNextChar(c, c + 1, 932), c + 2);
}

// With the end of the text given, nothing past it is read: a lead byte or a cut sequence at the
// end is a character of its own (heap blocks of the exact size, so AddressSanitizer sees any read
// past them).
TEST(ZQMBString, NextCharWithAnEndReadsNothingPastIt) {
  // Both position and next are byte offsets from the start of the text. In the 1200 row with four
  // bytes, position 1 lies inside a surrogate pair, so the next character begins at 4, the end of
  // the block.
  const struct {
    uint16_t charset;
    std::string bytes;
    size_t position;
    size_t next;
  } rows[] = {
      {932, "A\x82", 1, 2},          {932, "\x82\xA0", 0, 2},     {20001, "\xB0", 0, 1},
      {950, "a\xA4", 1, 2},          {65001, "\xE3\x81", 0, 1},   {1200, "\x3D\xD8", 0, 2},
      {1200, std::string("\x3D\xD8\x00\xDE", 4), 1, 4}, {12000, std::string("\x41\x00", 2), 0, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.charset << " " << testing::PrintToString(r.bytes));
    // The vector holds exactly the row's bytes with no terminator, unlike a string literal, whose
    // trailing zero would hide a read one byte too far.
    std::vector<unsigned char> block(r.bytes.begin(), r.bytes.end());
    const unsigned char* text = block.data();
    EXPECT_EQ(MBNextChar(text, text + r.position, text + block.size(), r.charset) - text,
              ptrdiff_t(r.next));
  }
}

TEST(ZQMBString, TruncationNeverSplitsACharacter) {
  // The limit counts bytes of text, without the length byte. The characters of A 82 A0 82 A2 end
  // at 1, 3 and 5 under 932, so limit 4 keeps 3 bytes and limit 2 keeps 1. A negative limit gives
  // an empty string, and one beyond the length changes nothing.
  struct Row {
    std::string text;
    uint16_t charset;
    int limit;
    std::string kept;
  };
  const Row kRows[] = {
      {"A\x82\xA0\x82\xA2", 932, 3, "A\x82\xA0"},
      {"A\x82\xA0\x82\xA2", 932, 2, "A"},
      {"A\x82\xA0\x82\xA2", 932, 4, "A\x82\xA0"},
      {"A\x82\xA0\x82\xA2", 932, 5, "A\x82\xA0\x82\xA2"},
      {"A\x82\xA0\x82\xA2", 932, 300, "A\x82\xA0\x82\xA2"},
      {"A\x82\xA0\x82\xA2", 932, -1, ""},
      {"A\x82\xA0\x82\xA2", 1252, 2, "A\x82"},
      {"A\x82", 932, 5, "A\x82"},  // a lead byte at the very end is a character of its own
      {"\xB0\xA1\xB0\xA1", 936, 3, "\xB0\xA1"},
      {std::string("A\0\x3D\xD8\x00\xDE", 6), 1200, 5, std::string("A\0", 2)},
      {std::string("A\0\x3D\xD8\x00\xDE", 6), 1200, 6, std::string("A\0\x3D\xD8\x00\xDE", 6)},
      {"\xC3\xA9\xC3\xA9", 65001, 3, "\xC3\xA9"},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    const Row& row = kRows[i];
    Str255 s;
    SetP(s, row.text);
    // Cutting in place and copying with a limit must agree, so both are held to the same expected
    // text.
    MBpstrtrunc(s, row.limit, row.charset);
    EXPECT_EQ(PText(s), row.kept);
    Str255 src, dst;
    SetP(src, row.text);
    // The fill keeps old stack contents from passing for a correct copy.
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(MBpstrncpy(dst, src, row.limit, row.charset), dst);
    EXPECT_EQ(PText(dst), row.kept);
  }
}

TEST(ZQMBString, AppendKeepsWholeCharactersWithinTheLimit) {
  // The limit applies to the whole result, not to the appended part. With 2 bytes present and
  // limit 3, the pair 82 A2 does not fit in the one byte left, and the A behind it is not taken in
  // its place: appending stops at the first character that fails to fit.
  struct Row {
    std::string dst, src;
    uint16_t charset;
    int limit;
    std::string result;
  };
  const Row kRows[] = {
      {"\x82\xA0", "\x82\xA2" "A", 932, 3, "\x82\xA0"},
      {"\x82\xA0", "\x82\xA2" "A", 932, 4, "\x82\xA0\x82\xA2"},
      {"\x82\xA0", "\x82\xA2" "A", 932, 5, "\x82\xA0\x82\xA2" "A"},
      {"A\x82\xA0", "BC", 932, 2, "AB"},  // the destination is cut first
      {"ab", "cde", 1252, 4, "abcd"},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    Str255 dst, src;
    SetP(dst, kRows[i].dst);
    SetP(src, kRows[i].src);
    MBpstrcatn(dst, src, kRows[i].limit, kRows[i].charset);
    EXPECT_EQ(PText(dst), kRows[i].result);
  }
}

TEST(ZQMBString, CStringTruncationEndsWithTheSetsTerminator) {
  char sjis[] = "A\x82\xA0\x82\xA2";
  // Characters end at 1, 3 and 5, so limit 4 falls inside the last pair and 3 bytes stay. The next
  // call works on that shortened string, where limit 2 splits the remaining pair.
  MBcstrtrunc(sjis, 4, 932);
  EXPECT_STREQ(sjis, "A\x82\xA0");
  MBcstrtrunc(sjis, 2, 932);
  EXPECT_STREQ(sjis, "A");
  char plain[] = "abcdef";
  // The limit leaves out the terminator here: two characters stay and the zero goes to index 2.
  MBcstrtrunc(plain, 2, 1252);
  EXPECT_STREQ(plain, "ab");
  char wide[] = {'A', 0, 'B', 0, 'C', 0, 0, 0};
  MBcstrtrunc(wide, 3, 1200);  // the two-byte terminator must end within 4 bytes
  EXPECT_EQ(std::string(wide, 4), std::string("A\0\0\0", 4));
  MBcstrtrunc(nullptr, 3, 932);
}

TEST(ZQMBString, MultibyteCharactersWithinALimit) {
  Str255 s;
  SetP(s, "A\x82\xA0");
  // Limit 0 means the whole string. Limit 1 covers just the A, while limit 2 reaches the lead byte
  // at index 1, which is enough even though its second byte lies beyond the limit.
  EXPECT_TRUE(MBInPStr(s, 0, 932));
  EXPECT_FALSE(MBInPStr(s, 1, 932));
  EXPECT_TRUE(MBInPStr(s, 2, 932));
  EXPECT_FALSE(MBInPStr(s, 0, 1252));
  EXPECT_FALSE(MBInPStr(nullptr, 0, 932));
  EXPECT_TRUE(MBInCStr("A\x82\xA0", 0, 932));
  EXPECT_FALSE(MBInCStr("A\x82\xA0", 1, 932));
  EXPECT_FALSE(MBInCStr("ABC", 0, 932));
}

TEST(ZQMBString, SearchStartsOnCharacterBoundaries) {
  const char* text = "\x82\xA0\x82\xA0";
  // The bytes A0 82 do occur at offset 1, but there they are the tail of one character and the
  // head of the next. Under 1252 the same bytes are two characters and match.
  EXPECT_EQ(MBstrstr(text, "\xA0\x82", 932), nullptr);
  EXPECT_EQ(MBstrstr(text, "\xA0\x82", 1252), text + 1);
  EXPECT_EQ(MBstrstr(text, "\x82\xA0", 932), text);
  const char* mixed = "A\x82\xA0\x82\xA2";
  EXPECT_EQ(MBstrstr(mixed, "\x82\xA2", 932), mixed + 3);
  EXPECT_EQ(MBstrstr(mixed, "", 932), mixed);
  EXPECT_EQ(MBstrstr(mixed, "\x82\xA2\x82", 932), nullptr);
  // The cast gives the null pointer a character type, which a bare nullptr would not have.
  EXPECT_EQ(MBstrstr(static_cast<const char*>(nullptr), "a", 932), nullptr);
}

// ---- Line-break lists ----

// Each list of a "QVlb" resource, read independently of the code under test.
struct BreakLists {
  std::vector<uint16_t> prefix, suffix;
};

// The resource is a sequence of big-endian 16-bit words: a count, that many prefix values, a
// second count, then the suffix values. With 20 prefixes and 81 suffixes the second count sits at
// byte 42 and the size is 42 + 2 + 162 = 206. A missing resource gives two empty lists, which the
// caller's count checks then report.
BreakLists ReadLists(int16_t id) {
  BreakLists lists;
  ZQHandle h = ZQGetResource(kLineBreakType, id);
  if (h == 0) return lists;
  const uint8_t* p = static_cast<const uint8_t*>(ZQLock(h, nullptr));
  uint32_t size = ZQGetHandleSize(h);
  auto word = [&](uint32_t at) { return uint16_t((p[at] << 8) | p[at + 1]); };
  uint32_t n = word(0);
  for (uint32_t i = 0; i < n; ++i) lists.prefix.push_back(word(2 + 2 * i));
  uint32_t at = 2 + 2 * n;
  uint32_t m = word(at);
  for (uint32_t i = 0; i < m; ++i) lists.suffix.push_back(word(at + 2 + 2 * i));
  // The two lists must account for every byte of the resource, so a wrong count shows even if the
  // values look plausible.
  EXPECT_EQ(size, at + 2 + 2 * m);
  ZQUnLock(h, 0);
  return lists;
}

// The bytes of a list value, followed by a terminator.
std::string CharBytes(uint16_t value) {
  // Values below 0x100 are single-byte characters; others are stored with the lead byte high, so
  // 0x8142 becomes 81 42 followed by zeros.
  if (value < 0x100) return std::string(1, char(value)) + std::string(2, '\0');
  return std::string{char(value >> 8), char(value & 0xFF), 0, 0};
}

// The line-break tests leave no cached resource handle behind.
class ZQMBLineBreak : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseProgramResources(); }
};

TEST_F(ZQMBLineBreak, EveryEntryOfEveryListIsFound) {
  // One resource serves both charsets in sets. The fixed counts matter because the loops below run
  // over whatever was read: an empty list would otherwise pass without a single check.
  struct Group {
    int16_t id;
    uint16_t sets[2];
    size_t prefixes, suffixes;
  };
  const Group kGroups[] = {{932, {932, 10001}, 20, 81},
                           {936, {936, 10025}, 26, 44},
                           {949, {949, 10003}, 17, 35},
                           {950, {950, 10002}, 26, 60}};
  for (const Group& g : kGroups) {
    SCOPED_TRACE(g.id);
    BreakLists lists = ReadLists(g.id);
    EXPECT_EQ(lists.prefix.size(), g.prefixes);
    EXPECT_EQ(lists.suffix.size(), g.suffixes);
    for (uint16_t set : g.sets) {
      for (uint16_t v : lists.prefix) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(MBIsPrefixChar(CharBytes(v).data(), set));
      }
      for (uint16_t v : lists.suffix) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(MBIsSuffixChar(CharBytes(v).data(), set));
      }
      // The search agrees with a plain scan next to every entry, too.
      for (const auto* list : {&lists.prefix, &lists.suffix}) {
        for (uint16_t v : *list) {
          // The values just below and above an entry are where a search that is off by one would
          // go wrong. They may themselves be entries, so the expectation comes from a full scan
          // rather than being assumed false.
          for (uint16_t probe : {uint16_t(v - 1), uint16_t(v + 1)}) {
            std::string bytes = CharBytes(probe);
            int n = BytesInChar(bytes.data(), set);
            // A probe need not form a two-byte character in this charset. When BytesInChar reports
            // one, the lookup sees the first byte alone, so the scan has to look for that byte
            // too; the cast keeps bytes above 0x7F from turning negative.
            uint16_t looked = n == 2 ? probe : uint8_t(bytes[0]);
            bool expected = false;
            for (uint16_t w : *list) expected |= w == looked;
            EXPECT_EQ(MBIsBreakChar(bytes.data(), set,
                                    list == &lists.prefix ? kLineBreakPrefix : kLineBreakSuffix),
                      expected)
                << probe;
          }
        }
      }
    }
  }
}

TEST_F(ZQMBLineBreak, KnownCharacters) {
  EXPECT_TRUE(MBIsSuffixChar("\x81\x42", 932));   // ideographic full stop
  EXPECT_FALSE(MBIsSuffixChar("A", 932));
  EXPECT_TRUE(MBIsPrefixChar("\x81\x69", 932));   // full-width left parenthesis
  EXPECT_FALSE(MBIsPrefixChar("\x81\x6A", 932));
  EXPECT_TRUE(MBIsSuffixChar("\x81\x6A", 932));
  EXPECT_TRUE(MBIsPrefixChar("(", 10001));
  EXPECT_TRUE(MBIsPrefixChar("\xA3\xDC", 949));   // in both lists of 949
  EXPECT_TRUE(MBIsSuffixChar("\xA3\xDC", 10003));
  EXPECT_TRUE(MBIsPrefixChar("\xA1\x5D", 950));
  EXPECT_TRUE(MBIsSuffixChar("\xA1\xA2", 936));
  EXPECT_FALSE(MBIsSuffixChar(".", 1252));  // no list for single-byte sets
  EXPECT_FALSE(MBIsSuffixChar(".", 20001));
  EXPECT_FALSE(MBIsSuffixChar(nullptr, 932));
}

TEST_F(ZQMBLineBreak, MissingOrDamagedListsFindNothing) {
  ChainSlots slots;
  FakeResFile fake;
  // The lookups below now read the fake's lists, so each charset can have its own kind of damage.
  gpResMem = &fake;
  // Counts larger than the data: nothing is read beyond it.
  fake.Add(kLineBreakType, 932, std::string("\x00\x09\x00\x28", 4));
  // Here the prefix list is whole, with one entry, 0x28, which is "(". The suffix count claims 5
  // values but just 0x21, "!", follows, so the damaged list finds nothing, not even the entry that
  // is present, while the intact one before it still works.
  fake.Add(kLineBreakType, 936, std::string("\x00\x01\x00\x28\x00\x05\x00\x21", 8));
  // One byte is too short even for the first count.
  fake.Add(kLineBreakType, 949, std::string("\x00", 1));
  EXPECT_FALSE(MBIsPrefixChar("(", 932));
  EXPECT_TRUE(MBIsPrefixChar("(", 936));
  EXPECT_FALSE(MBIsSuffixChar("!", 936));
  EXPECT_FALSE(MBIsPrefixChar("(", 949));
  gpAppResFile = nullptr;
  EXPECT_FALSE(MBIsPrefixChar("(", 950));  // no resource at all
}

// ---- mb_ family ----

class ZQMBStr : public ::testing::Test {
 protected:
  // mb_default_charset returns the previous setting, so one call both saves it and installs 1252.
  // TearDown must restore it because the setting outlives the test.
  void SetUp() override { saved_ = mb_default_charset(1252); }
  void TearDown() override { mb_default_charset(saved_); }
  uint16_t saved_ = 1252;
};

TEST_F(ZQMBStr, DefaultCharset) {
  EXPECT_EQ(mb_default_charset(20000), 1252);  // 20000 leaves it unchanged
  EXPECT_EQ(gDefaultCharset, 1252);
  // The return value is the old charset, 1252, although 932 is in force from here on.
  EXPECT_EQ(mb_default_charset(932), 1252);
  uint16_t set = 20000;
  // 20000 stands for the default: the call replaces it in set with the actual charset, and its
  // result tells whether that charset is multibyte.
  EXPECT_TRUE(mb_charset(set));
  EXPECT_EQ(set, 932);
  EXPECT_EQ(mb_charlen("\x82\xA0", 20000), 2);
}

TEST_F(ZQMBStr, CharsetClasses) {
  struct Row {
    uint16_t id;
    bool multi;
    // Size of the string terminator in bytes, which follows the code unit: 2 for 1200 and 1201, 4
    // for 12000 and 12001, otherwise 1. The 20000 row takes its values from the 1252 installed by
    // SetUp.
    int nullLength;
  };
  static const Row kRows[] = {{932, true, 1},    {936, true, 1},    {949, true, 1},
                              {950, true, 1},    {1200, true, 2},   {1201, true, 2},
                              {1361, true, 1},   {10001, true, 1},  {10002, true, 1},
                              {10003, true, 1},  {10025, true, 1},  {12000, true, 4},
                              {12001, true, 4},  {20001, true, 1},  {20004, true, 1},
                              {65001, true, 1},  {65000, false, 1}, {1252, false, 1},
                              {20005, false, 1}, {20000, false, 1}};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    // A copy is needed because mb_charset may write to its argument and the table is constant.
    uint16_t set = kRows[i].id;
    EXPECT_EQ(mb_charset(set), kRows[i].multi);
    EXPECT_EQ(mb_null_len(kRows[i].id), kRows[i].nullLength);
  }
}

TEST_F(ZQMBStr, Utf8Sequences) {
  // Length 0 means the bytes do not begin a well-formed sequence. The older five-byte and six-byte
  // forms are accepted, while FE and FF start nothing.
  struct Row {
    const char* bytes;
    int length;
  };
  static const Row kRows[] = {{"A", 1},
                              {"\xC3\xA9", 2},
                              {"\xE2\x82\xAC", 3},
                              {"\xF0\x9F\x98\x80", 4},
                              {"\xF8\x88\x80\x80\x80", 5},
                              {"\xFC\x84\x80\x80\x80\x80", 6},
                              {"\x80", 0},
                              {"\xC3\x28", 0},
                              {"\xE2\x82", 0},  // the terminator is no continuation byte
                              {"\xFE\x80", 0},
                              {"\xFF", 0}};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mb_is_utf8(kRows[i].bytes), kRows[i].length);
  }
  EXPECT_EQ(mb_is_utf8(nullptr), 0);
  // An invalid byte has sequence length 0 but character length 1, so a loop that steps by
  // mb_charlen still moves forward.
  EXPECT_EQ(mb_charlen("\x80", 65001), 1);
  EXPECT_EQ(mb_charlen("\xE2\x82\xAC", 65001), 3);
  EXPECT_EQ(mb_charlen(nullptr, 932), 0);
}

TEST_F(ZQMBStr, LengthsAndTerminators) {
  // The result is in bytes without the terminator. The high byte of B and the first terminator
  // byte are zeros side by side at offsets 3 and 4, but they straddle two units and do not end the
  // string there.
  EXPECT_EQ(mb_strlen(std::string("A\0B\0\0\0", 6).data(), 1200), 4u);
  EXPECT_EQ(mb_strlen(std::string("\0A\0B\0\0", 6).data(), 1201), 4u);
  EXPECT_EQ(mb_strlen(std::string("A\0\0\0\0\0\0\0", 8).data(), 12000), 4u);
  EXPECT_EQ(mb_strlen("\x82\xA0" "A", 932), 3u);
  // A lone lead byte counts as one; pairing it with the terminator would run past the end of the
  // string.
  EXPECT_EQ(mb_strlen("\x82", 932), 1u);
  EXPECT_EQ(mb_strlen(nullptr, 932), 0u);
  EXPECT_TRUE(mb_is_null(std::string("\0\0", 2).data(), 1200));
  EXPECT_FALSE(mb_is_null(std::string("\0A", 2).data(), 1200));
  EXPECT_FALSE(mb_is_null(nullptr, 1200));
  char buf[4] = {'x', 'x', 'x', 'x'};
  mb_null_terminate(buf, 12000);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  // Walking character by character.
  const char* text = "A\x82\xA0" "B";
  // length is both input and output: mb_nextchar first advances by the value passed in, then
  // stores the length of the character it arrives at. Starting with 0 therefore yields the first
  // character, and the same variable must be passed unchanged to each later call.
  int length = 0;
  const char* p = mb_nextchar(text, length, 932);
  EXPECT_EQ(p, text);
  EXPECT_EQ(length, 1);
  p = mb_nextchar(p, length, 932);
  EXPECT_EQ(p, text + 1);
  EXPECT_EQ(length, 2);
  p = mb_nextchar(p, length, 932);
  EXPECT_EQ(p, text + 3);
  EXPECT_EQ(length, 1);
}

TEST_F(ZQMBStr, CopiesAndAppendsWholeCharacters) {
  char out[16];
  // Filling with 'x' makes a missing or too short terminator visible, since no zero is there by
  // chance.
  std::memset(out, 'x', sizeof out);
  mb_strncpy(out, std::string("A\0B\0\0\0", 6).data(), 4, 1200);
  EXPECT_EQ(std::string(out, 4), std::string("A\0\0\0", 4));  // one character, a 2-byte end
  std::memset(out, 'x', sizeof out);
  mb_strncpy(out, "A\x82\xA0" "B", 3, 932);  // 2 bytes of characters: the pair does not fit
  EXPECT_STREQ(out, "A");
  mb_strcpy(out, "A\x82\xA0", 932);
  mb_strcat(out, "B", 932);
  EXPECT_STREQ(out, "A\x82\xA0" "B");
  mb_strncat(out, "\x82\xA2\x82\xA4", 4, 932);  // at most 3 bytes of characters appended
  EXPECT_STREQ(out, "A\x82\xA0" "B\x82\xA2");
  mb_strcpy(out, "abc", 1252);
  // In a single-byte set the limit leaves out the terminator, unlike the multibyte call above,
  // where 4 allowed 3 bytes of characters.
  mb_strncat(out, "defg", 2, 1252);  // strncat: at most 2 characters
  EXPECT_STREQ(out, "abcde");
  uint32_t room = 4;
  int32_t length = -1;
  // Length -1 takes the source up to its terminator. Of the 5 bytes, room 4 holds the characters
  // ending at 1 and 3 but not at 5, and both reference arguments come back as the 3 bytes copied.
  EXPECT_EQ(mb_cpy(out, room, "A\x82\xA0\x82\xA2", length, 932), 3u);
  EXPECT_EQ(room, 3u);
  EXPECT_EQ(length, 3);
  room = 10;
  length = 2;
  // Now the length is the tighter bound: 2 bytes are copied although 10 would fit.
  EXPECT_EQ(mb_cpy(out, room, "abcdef", length, 1252), 2u);
}

TEST_F(ZQMBStr, FindsWholeCharacters) {
  const char* text = "\x82\xA0" "A\x82\xA0";
  EXPECT_EQ(mb_strchr(text, "\x82\xA0", 932), text);
  EXPECT_EQ(mb_strrchr(text, "\x82\xA0", 932), text + 3);
  EXPECT_EQ(mb_strchr(text, "\xA0", 932), nullptr);  // only inside characters
  EXPECT_EQ(mb_strchr(text, "\xA0", 1252), text + 1);
  EXPECT_EQ(mb_strrchr(text, "\xA0", 1252), text + 4);
  EXPECT_EQ(mb_strpbrk(text, "A", 932), text + 2);
  EXPECT_EQ(mb_strpbrk(text, "\xA0", 932), nullptr);
  const char* abc = "abc";
  EXPECT_EQ(mb_strpbrk(abc, "xc", 1252), abc + 2);
  const char* haystack = "\x82\xA0\x82\xA0";
  EXPECT_EQ(mb_strstr(haystack, "\xA0\x82", 932), nullptr);
  // The bytes match at offset 0, but the pattern ends in a lone lead byte, which is not equal to
  // the whole character 82 A0 found there.
  EXPECT_EQ(mb_strstr(haystack, "\x82\xA0\x82", 932), nullptr);
  EXPECT_EQ(mb_strstr(haystack, "\x82\xA0", 932), haystack);
  const char* words = "xx\x82\xA0" "abcx";
  EXPECT_EQ(mb_stristr(words, "ABC", 932), words + 4);
  EXPECT_EQ(mb_strstr(words, "ABC", 932), nullptr);
  const char* mixedCase = "xxAbC";
  EXPECT_EQ(mb_stristr(mixedCase, "abc", 1252), mixedCase + 2);
  EXPECT_EQ(mb_strstr(words, "", 932), words);
}

TEST_F(ZQMBStr, ComparisonsReportOnlyEquality) {
  EXPECT_EQ(mb_strcmp("\x82\xA0", "\x82\xA2", 932), 1);  // not a signed order
  EXPECT_EQ(mb_strcmp("\x82\xA2", "\x82\xA0", 932), 1);
  EXPECT_EQ(mb_strcmp("\x82\xA0" "a", "\x82\xA0" "a", 932), 0);
  EXPECT_EQ(mb_strcmp("\x82\xA0", "\x82\xA0" "a", 932), 1);
  EXPECT_EQ(mb_stricmp("aB\x82\xA0", "Ab\x82\xA0", 932), 0);
  EXPECT_EQ(mb_strcmp("aB\x82\xA0", "Ab\x82\xA0", 932), 1);
  // The limit counts bytes, not characters: 3 covers the pair and the a, and 4 reaches the b and c
  // that differ.
  EXPECT_EQ(mb_strncmp("\x82\xA0" "ab", "\x82\xA0" "ac", 3, 932), 0);
  EXPECT_EQ(mb_strncmp("\x82\xA0" "ab", "\x82\xA0" "ac", 4, 932), 1);
  // A string shorter than the limit, or (limit 0) of another length, is not equal.
  EXPECT_EQ(mb_strncmp("ab", "ab", 10, 932), 1);
  EXPECT_EQ(mb_strncmp("ab", "ab", 10, 1252), 1);
  EXPECT_EQ(mb_strncmp("ab", "abc", 2, 1252), 0);
  // Differing lengths give 1 in a single-byte set as well, even where the usual order would be
  // negative. The pairs of equal length below do give a sign, so these results cannot be used for
  // sorting.
  EXPECT_EQ(mb_strcmp("a", "ab", 1252), 1);  // not a signed order
  EXPECT_EQ(mb_strcmp("b", "ab", 1252), 1);
  EXPECT_EQ(mb_strcmp("", "", 1252), 0);
  EXPECT_EQ(mb_strnicmp("ABx", "aby", 2, 932), 0);
  EXPECT_LT(mb_strcmp("a", "b", 1252), 0);  // single-byte sets keep the runtime's order
  EXPECT_GT(mb_strncmp("b", "a", 1, 1252), 0);
  EXPECT_EQ(mb_stricmp("ABC", "abc", 1252), 0);
  EXPECT_EQ(mb_compare_str(nullptr, nullptr, 0, 932, false), 0);
  EXPECT_EQ(mb_compare_str("a", nullptr, 0, 932, false), 1);
  // UTF-16: letters compared by code unit, without case when asked.
  std::string a("a\0\x41\x4E\0\0", 6), b("A\0\x61\x4E\0\0", 6);
  EXPECT_EQ(mb_stricmp(a.data(), std::string("A\0\x41\x4E\0\0", 6).data(), 1200), 0);
  EXPECT_EQ(mb_stricmp(a.data(), b.data(), 1200), 1);  // U+4E41 and U+4E61 are not letters
}

TEST_F(ZQMBStr, TokensSplitOnWholeCharacterDelimiters) {
  // The text must be a writable array, because mb_strtok puts zeros over the delimiters. The
  // doubled delimiter after b gives no empty token: the third call goes straight to c.
  char text[] = "a\x81\x40" "b\x81\x40\x81\x40" "c\x82\x40";
  char* rest = nullptr;
  const char* delimiters = "\x81\x40@";  // the full-width space and "@"
  char* t = mb_strtok(text, delimiters, 932, &rest);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "a");
  EXPECT_EQ(text[2], 0);  // the whole delimiter is overwritten
  t = mb_strtok(nullptr, delimiters, 932, &rest);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "b");
  t = mb_strtok(nullptr, delimiters, 932, &rest);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "c\x82\x40");  // the byte 0x40 inside a character is no "@"
  EXPECT_EQ(mb_strtok(nullptr, delimiters, 932, &rest), nullptr);
  // The process-wide position.
  char plain[] = ",x,,y";
  // Leading and repeated commas are skipped, leaving x and y. With no rest pointer there is a
  // single saved position, so two strings cannot be split in alternation this way.
  EXPECT_STREQ(mb_strtok(plain, ",", 1252, nullptr), "x");
  EXPECT_STREQ(mb_strtok(nullptr, ",", 1252, nullptr), "y");
  EXPECT_EQ(mb_strtok(nullptr, ",", 1252, nullptr), nullptr);
}

TEST_F(ZQMBStr, ConversionsNeedAUnicodeSide) {
  char text[] = "abc";
  // Neither charset is a Unicode one, so the call returns 0 and leaves the text as it was.
  EXPECT_EQ(mb_convert(text, 1252, 10000, 4), 0u);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(mb_convert(nullptr, 1252, 65001, 4), 0u);
  // A null on either side gives -1 here, whereas mb_compare_str answers 1 when one string is null.
  EXPECT_EQ(mb_chrcmp(nullptr, "a", 1252), -1);
  EXPECT_EQ(mb_chrcmp("a", nullptr, 1252), -1);
}

}  // namespace
