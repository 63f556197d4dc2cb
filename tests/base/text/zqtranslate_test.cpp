/*
 * Checks ZQTranslate and the code around it from the byte tables up to the callers that write logs
 * and files. The fixture builds a dispatcher for each test, and most tests push a byte string
 * through the Xlate helper and compare the bytes consumed and written. Expected characters come
 * from iconv where it has the set, and otherwise from literal tables kept here. The tests share
 * global state: gSysCharset, the translator list behind gpUniversalTranslator, and gpResMem. Tests
 * that need other resources or no dispatcher at all destroy or rebuild it themselves, and the
 * order of the list changes with use.
 */
#include "base/text/zqtranslate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqrestranslate.h"
#include "base/text/zqstring.h"
#include "base/text/zqtabletrans.h"
#include "fakeresfile.h"
#include "iconv_oracle.h"
#include "testfolder.h"
#include "translate_helpers.h"

namespace {

// The dispatcher for one test; the system character set is put back afterwards.
class ZQTranslateTest : public ::testing::Test {
 protected:
  // The set is saved before the translators are built because building them can change
  // gSysCharset, as the test with the ZQcs resource shows. A failed assertion here makes gtest
  // skip the test body, so the tests can use gpUniversalTranslator without a null check.
  void SetUp() override {
    savedSys_ = gSysCharset;
    ZQInitTranslators();
    ASSERT_NE(gpUniversalTranslator, nullptr);
  }
  // Several tests have already destroyed the dispatcher by the time this runs, so the destroy call
  // must accept being made twice.
  void TearDown() override {
    ZQDestroyTranslators();
    gSysCharset = savedSys_;
    ReleaseProgramResources();
  }
  uint16_t savedSys_ = 0;
};


// Takes ints and casts each one, because values above 0x7F in a char list would be narrowing
// errors where char is signed. Zero bytes are kept, which a C string literal would not allow.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(char(v));
  return s;
}

// Position i holds byte 0x80 + i, so after a one-to-one translation the output for byte b is found
// at b - 0x80.
std::string AllUpperBytes() {
  std::string s;
  for (int b = 0x80; b < 0x100; ++b) s.push_back(char(b));
  return s;
}

// ---- Table translators against iconv ----

struct TablePair {
  // The iconv names and the numeric ids must describe the same two sets; nothing checks that they
  // match, and a mix-up shows up as wrong characters.
  const char* srcIconv;
  const char* dstIconv;
  uint16_t src, dst;
  std::map<int, int> tellingRows;  // input byte -> output byte the tables are known by
};

// Every upper-half byte through ZQTranslate (mode 5): a character both sets hold arrives as the
// same character (iconv decodes both); a telling row gives its byte; any other output is "?" or
// a byte the destination defines.
void CheckTableAgainstIconv(const TablePair& pair) {
  // A table writes one byte for each byte read, so a capacity of 128 is exactly enough and any
  // growth or loss shows in the two sizes.
  TranslateResult r = Xlate(AllUpperBytes(), pair.src, pair.dst, kEOLUntouched, 128);
  ASSERT_EQ(r.consumed, 128u);
  // This has to be fatal, since the loop indexes r.out up to 127. It returns from this helper
  // alone, so a caller that checks two directions still runs the second.
  ASSERT_EQ(r.out.size(), 128u);
  int shared = 0;
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    // Taken as unsigned because plain char may be signed, and 0xE9 would then compare as a
    // negative number with the int in the map.
    const uint8_t out = uint8_t(r.out[size_t(b - 0x80)]);
    auto telling = pair.tellingRows.find(b);
    // Telling rows come first and skip the iconv checks. They mostly cover characters the
    // destination lacks, where iconv could confirm no more than that the output byte is defined.
    if (telling != pair.tellingRows.end()) {
      EXPECT_EQ(out, telling->second);
      continue;
    }
    std::u32string c = IconvDecode(pair.srcIconv, std::string(1, char(b)));
    if (c.size() == 1 && !IconvEncode(pair.dstIconv, c[0]).empty()) {
      // Compares decoded characters, not bytes, so a destination that holds one character at two
      // positions may use either.
      EXPECT_EQ(IconvDecode(pair.dstIconv, std::string(1, char(out))), c);
      ++shared;
      continue;
    }
    if (out != '?') {
      EXPECT_EQ(IconvDecode(pair.dstIconv, std::string(1, char(out))).size(), 1u);
    }
  }
  // Guards against an empty pass: if iconv decoded nothing, the strict comparison above would
  // never run and the loop could still succeed.
  EXPECT_GT(shared, 60);
}

TEST_F(ZQTranslateTest, MacRomanToWinLatin1AgreesWithIconv) {
  CheckTableAgainstIconv({"MACINTOSH", "CP1252", 10000, 1252, {{0xB6, 0xF0}, {0xFB, 0xB0}, {0xAD, 0x3F}}});
}

TEST_F(ZQTranslateTest, WinLatin1ToMacRomanAgreesWithIconv) {
  CheckTableAgainstIconv({"CP1252", "MACINTOSH", 1252, 10000, {{0xA6, 0x7C}, {0xA4, 0xDB}}});
}

TEST_F(ZQTranslateTest, CyrillicTablesAgreeWithIconv) {
  // With no telling rows, each character both sets hold must agree with iconv, and the rest need
  // only be a question mark or a defined byte.
  CheckTableAgainstIconv({"CP10007", "CP1251", 10007, 1251, {}});
  CheckTableAgainstIconv({"CP1251", "CP10007", 1251, 10007, {}});
}

TEST_F(ZQTranslateTest, CentralEuropeanTablesAgreeWithIconv) {
  // Letters with macron or ogonek lose the mark.
  CheckTableAgainstIconv({"MAC-CENTRALEUROPE", "CP1250", 10029, 1250,
                          {{0x96, 'E'}, {0x81, 'A'}, {0x82, 'a'}, {0x94, 'E'}, {0x95, 'e'},
                           {0xAF, 'I'}, {0xB0, 'i'}, {0xED, 'U'}, {0xF6, 'U'}, {0xF7, 'u'}}});
  CheckTableAgainstIconv({"CP1250", "MAC-CENTRALEUROPE", 1250, 10029, {}});
}

// Macintosh Hebrew 0x80-0xFF after its published mapping (glibc has no converter for it); a
// sequence is given by its first character that is not a private transcoding hint, and 0 marks
// the private-use positions.
constexpr char32_t kMacHebrew[128] = {
    0x00C4, 0x05F2, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4,
    0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF,
    0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x20AA, 0x0027, 0x0029, 0x0028, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x05DC, 0x201E,
    0,      0,      0,      0,      0x05BC, 0xFB4B, 0xFB35, 0x2026, 0x00A0, 0x05B8, 0x05B7,
    0x05B5, 0x05B6, 0x05B4, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xFB2A, 0xFB2B,
    0x05BF, 0x05B0, 0x05B2, 0x05B1, 0x05BB, 0x05B9, 0x05B8, 0x05B3, 0x05D0, 0x05D1, 0x05D2,
    0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7, 0x05D8, 0x05D9, 0x05DA, 0x05DB, 0x05DC, 0x05DD,
    0x05DE, 0x05DF, 0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05E4, 0x05E5, 0x05E6, 0x05E7, 0x05E8,
    0x05E9, 0x05EA, 0x007D, 0x005D, 0x007B, 0x005B, 0x007C};

TEST_F(ZQTranslateTest, HebrewTablesAgreeWithThePublishedMappingAndIconv) {
  TranslateResult toWin = Xlate(AllUpperBytes(), 10005, 1255, kEOLUntouched, 128);
  ASSERT_EQ(toWin.out.size(), 128u);
  int shared = 0;
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    // For example, byte 0xE0 is entry 96, U+05D0, which CP1255 can encode, so the translated byte
    // must decode to U+05D0 again. A zero entry gives an empty string below and is skipped.
    char32_t c = kMacHebrew[b - 0x80];
    std::string win = c != 0 ? IconvEncode("CP1255", c) : std::string();
    if (win.size() == 1) {
      EXPECT_EQ(IconvDecode("CP1255", toWin.out.substr(size_t(b - 0x80), 1)), std::u32string(1, c));
      ++shared;
    }
  }
  EXPECT_GT(shared, 80);
  TranslateResult toMac = Xlate(AllUpperBytes(), 1255, 10005, kEOLUntouched, 128);
  ASSERT_EQ(toMac.out.size(), 128u);
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    std::u32string c = IconvDecode("CP1255", std::string(1, char(b)));
    // Bytes that CP1255 leaves undefined have no character to look for.
    if (c.size() != 1) continue;
    uint8_t out = uint8_t(toMac.out[size_t(b - 0x80)]);
    // The Macintosh byte holding the same character, if there is one.
    int expected = -1;
    // Takes the lowest matching position. Entries 0x01 and 0x40 are skipped because they hold just
    // the first character of a sequence: without the skip, U+05DC would be expected at 0xC0
    // instead of at the plain letter, entry 0x6C, which is byte 0xEC. Entry 0x5E repeats U+05B8,
    // already found at 0x4B.
    for (int m = 0; m < 128 && expected < 0; ++m)
      if (kMacHebrew[m] == c[0] && m != 0x01 && m != 0x40 && m != 0x5E) expected = 0x80 + m;
    if (expected >= 0) {
      EXPECT_EQ(out, expected);
    }
  }
}

TEST_F(ZQTranslateTest, MacRomanRoundTripsThroughWinLatin1) {
  TranslateResult there = Xlate(AllUpperBytes(), 10000, 1252, kEOLUntouched, 128);
  TranslateResult back = Xlate(there.out, 1252, 10000, kEOLUntouched, 128);
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    std::u32string c = IconvDecode("MACINTOSH", std::string(1, char(b)));
    // Only characters both sets hold must come back. A byte such as 0xB6 turns into 0xF0, a
    // different character, so its way back is not checked.
    if (c.size() == 1 && !IconvEncode("CP1252", c[0]).empty()) {
      EXPECT_EQ(uint8_t(back.out[size_t(b - 0x80)]), b);
    }
  }
  EXPECT_EQ(Xlate("\x8E", 10000, 1252, kEOLUntouched, 4).out, "\xE9");
  EXPECT_EQ(Xlate("\xE9", 1252, 10000, kEOLUntouched, 4).out, "\x8E");
}

TEST_F(ZQTranslateTest, AsciiTablesFoldToTheirRows) {
  // The upper halves as the tables are known by, sixteen bytes a row.
  static const char* const kFromMac =
      "41 41 43 45 4E 4F 55 61 61 61 61 61 61 63 65 65 65 65 69 69 69 69 6E 6F 6F 6F 6F 6F 75 "
      "75 75 75 74 2A 63 4C 53 2A 7C 62 3F 63 3F 27 22 3D 41 30 2A 2B 3C 3E 59 75 73 45 50 70 "
      "66 61 6F 4F 61 30 3F 21 2D 2F 66 3D 2A 3C 3E 5F 3F 41 41 4F 4F 6F 2D 2D 22 22 27 27 2F "
      "2A 79 59 2F 2A 3C 3E 69 6C 74 2A 2C 22 25 41 45 41 45 45 49 49 49 49 4F 4F 3F 4F 55 55 "
      "55 31 60 7E 5F 60 60 60 2E 22 2E 60";
  static const char* const kFromWin =
      "3F 3F 2C 66 22 5F 74 74 27 25 53 3C 4F 3F 3F 3F 3F 27 27 22 22 2A 2D 2D 7E 3F 73 3E 6F "
      "3F 3F 59 3F 21 63 4C 2A 59 7C 53 22 63 61 3C 2D 2D 3F 5F 2A 2B 32 33 27 75 7C 2A 2E 31 "
      "6F 3E 2F 2F 2F 3F 41 41 41 41 41 41 41 43 45 45 45 45 49 49 49 49 44 4E 4F 4F 4F 4F 4F "
      "2A 30 55 55 55 55 59 49 62 61 61 61 61 61 61 61 63 65 65 65 65 69 69 69 69 6F 6E 6F 6F "
      "6F 6F 6F 2F 30 75 75 75 75 79 6C 79";
  // Reads exactly two hex digits, then skips one space if there is one. The pieces of each literal
  // therefore have to end in a space, or in the last pair, for the digits to stay aligned.
  auto hex = [](const char* text) {
    std::string s;
    for (const char* p = text; *p != 0;) {
      s.push_back(char(std::stoi(std::string(p, 2), nullptr, 16)));
      p += 2;
      if (*p == ' ') ++p;
    }
    return s;
  };
  // The first pair in each string belongs to byte 0x80: in Macintosh Roman that is an A with
  // diaeresis, which folds to 0x41, a plain A.
  EXPECT_EQ(Xlate(AllUpperBytes(), 10000, 20005, kEOLUntouched, 128).out, hex(kFromMac));
  EXPECT_EQ(Xlate(AllUpperBytes(), 1252, 20005, kEOLUntouched, 128).out, hex(kFromWin));
  EXPECT_EQ(Xlate("Caf\xE9", 1252, 20005, kEOLUntouched, 8).out, "Cafe");
  // Bytes below 0x80 must pass unchanged, including the zero byte and, because line ends are
  // untouched in this mode, CR and LF.
  std::string lower;
  for (int b = 0; b < 0x80; ++b) lower.push_back(char(b));
  EXPECT_EQ(Xlate(lower, 10000, 20005, kEOLUntouched, 128).out, lower);
}

// ---- Line ends ----

TEST_F(ZQTranslateTest, LineEndModesConsumeAndWriteAsStated) {
  // Holds one CR, one CR LF and one LF, so each mode meets all three kinds. The final 0x8E shows
  // whether a table ran: it becomes 0xE9 through the table and stays 0x8E in a same-set copy.
  const std::string in = "a\rb\r\nc\nd\x8E";
  struct Row {
    uint16_t src, dst;
    tEOLType eol;
    const char* out;
  };
  static const Row kRows[] = {
      // Table translator, Macintosh Roman to Windows Latin 1.
      {10000, 1252, kEOLDestination, "a\r\nb\r\nc\r\nd\xE9"},
      {10000, 1252, kEOLSource, "a\rb\rc\rd\xE9"},
      {10000, 1252, kEOLCR, "a\rb\rc\rd\xE9"},
      {10000, 1252, kEOLLF, "a\nb\nc\nd\xE9"},
      {10000, 1252, kEOLCRLF, "a\r\nb\r\nc\r\nd\xE9"},
      {10000, 1252, kEOLUntouched, "a\rb\r\nc\nd\xE9"},
      {10000, 1252, kEOLCheckShiftJIS, "abcd\xE9"},  // not a table mode: line ends dropped
      // Same-set translator.
      {1252, 1252, kEOLDestination, "a\r\nb\r\nc\r\nd\x8E"},
      {10000, 10000, kEOLDestination, "a\rb\rc\rd\x8E"},
      {1252, 1252, kEOLLF, "a\nb\nc\nd\x8E"},
      {1252, 1252, kEOLUntouched, "a\rb\r\nc\nd\x8E"},
      {1252, 1252, kEOLCheckShiftJIS, "abcd\x8E"},
      // No set at all: mode 4 turns every line end into CR LF.
      {20000, 20000, kEOLCRLF, "a\r\nb\r\nc\r\nd\x8E"},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    TranslateResult r = Xlate(in, kRows[i].src, kRows[i].dst, kRows[i].eol, 64);
    // The whole input counts as consumed even in the mode that drops line ends, so a caller
    // looping on the consumed count still reaches the end.
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(r.out, kRows[i].out);
  }
}

TEST_F(ZQTranslateTest, LineEndsStopAtTheLastThatFits) {
  struct Row {
    uint32_t capacity;
    uint32_t consumed;
    const char* out;
  };
  // The full output needs four bytes. With room for two, the A fits but CR LF does not, so the CR
  // stays unread and consumed is 1; half a line end is never written. With room for three, the
  // pair fits and the B is left for the next call.
  static const Row kRows[] = {{4, 3, "A\r\nB"}, {3, 2, "A\r\n"}, {2, 1, "A"}, {1, 1, "A"}};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    TranslateResult r = Xlate("A\rB", 10000, 1252, kEOLCRLF, kRows[i].capacity);
    EXPECT_EQ(r.consumed, kRows[i].consumed);
    EXPECT_EQ(r.out, kRows[i].out);
  }
}

TEST_F(ZQTranslateTest, PiecesGiveTheSameOutputAsOneCall) {
  // Mixes CR LF followed by a lone CR, a double LF before a CR LF, and a CR as the very last byte,
  // so that small pieces end in the middle of such runs.
  const std::string in = "Caf\x8E\r\n\rline\n\n\r\nend\x8E\r";
  const uint16_t pairs[][2] = {{10000, 1252}, {1252, 1252}, {1252, 20005}};
  for (const auto& pair : pairs) {
    for (int mode = 0; mode <= 6; ++mode) {
      tEOLType eol = tEOLType(mode);
      std::string whole = Xlate(in, pair[0], pair[1], eol, 256).out;
      // Starts at 2 because a single byte of room can never take a CR LF, and a loop over pieces
      // would stop moving. The upper end leaves room for twice the input, as if each byte became
      // two.
      for (uint32_t capacity = 2; capacity < 2 * in.size() + 2; ++capacity) {
        SCOPED_TRACE(testing::Message() << pair[0] << "->" << pair[1] << " mode " << mode
                                        << " capacity " << capacity);
        EXPECT_EQ(XlateInPieces(in, pair[0], pair[1], eol, capacity), whole);
      }
    }
  }
}

// ---- The dispatcher ----

TEST_F(ZQTranslateTest, BestTranslations) {
  EXPECT_EQ(BestCharsetTranslation(10000), 1252);
  // 1252 stays as it is although tables lead from it to 10000 and 20005.
  EXPECT_EQ(BestCharsetTranslation(1252), 1252);
  EXPECT_EQ(BestCharsetTranslation(932), 932);
  EXPECT_EQ(BestCharsetTranslation(10007), 1251);
  EXPECT_EQ(BestCharsetTranslation(12345), 12345);  // no translator starts from it
  ZQDestroyTranslators();
  EXPECT_EQ(BestCharsetTranslation(10000), 10000);  // before initialisation
}

TEST_F(ZQTranslateTest, TablesSitBehindTheSameSetTranslatorOfTheirDestination) {
  // This needs the list in its initial order, so nothing may be translated earlier in this test:
  // using a pair moves it to the front.
  const CCharsetTranslator* t = gpUniversalTranslator->head();
  while (t != nullptr && !(t->GetSrcCharset() == 1252 && t->GetDestCharset() == 1252)) t = t->next;
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->next, nullptr);
  EXPECT_EQ(t->next->GetSrcCharset(), 10000);
  EXPECT_EQ(t->next->GetDestCharset(), 1252);
}

TEST_F(ZQTranslateTest, SortedArrayFollowsPlatformSameSetAndIds) {
  const int32_t n = gpUniversalTranslator->count();
  ASSERT_GT(n, 30);
  CCharsetTranslator* const* sorted = gpUniversalTranslator->sorted();
  for (int32_t i = 1; i < n; ++i) {
    SCOPED_TRACE(i);
    const CCharsetTranslator* a = sorted[i - 1];
    const CCharsetTranslator* b = sorted[i];
    int pa = CharsetPlatform(a->GetDestCharset()), pb = CharsetPlatform(b->GetDestCharset());
    ASSERT_LE(pa, pb);
    // The sort keys are compared in turn: platform of the destination, same-set translators first,
    // destination id, then source id. Once one key differs, the later ones have no say, hence the
    // continue here and below.
    if (pa != pb) continue;
    bool sameA = a->GetSrcCharset() == a->GetDestCharset();
    bool sameB = b->GetSrcCharset() == b->GetDestCharset();
    // Fails exactly when a same-set translator follows one that changes the set within the same
    // platform.
    ASSERT_TRUE(sameA || !sameB);
    if (sameA != sameB) continue;
    ASSERT_LE(a->GetDestCharset(), b->GetDestCharset());
    if (a->GetDestCharset() == b->GetDestCharset()) {
      ASSERT_LE(a->GetSrcCharset(), b->GetSrcCharset());
    }
  }
}

TEST_F(ZQTranslateTest, UsedPairMovesToTheFront) {
  EXPECT_EQ(Xlate("\x80", 1251, 10007, kEOLUntouched, 4).consumed, 1u);
  const CCharsetTranslator* head = gpUniversalTranslator->head();
  EXPECT_EQ(head->GetSrcCharset(), 1251);
  EXPECT_EQ(head->GetDestCharset(), 10007);
  EXPECT_EQ(Xlate("x", 1251, 10007, kEOLUntouched, 4).out, "x");
  // Using the pair that is already in front must leave the list alone, so the pointer is compared
  // and not just the two ids.
  EXPECT_EQ(gpUniversalTranslator->head(), head);
  EXPECT_EQ(Xlate("x", 10000, 1252, kEOLUntouched, 4).out, "x");
  EXPECT_EQ(gpUniversalTranslator->head()->GetSrcCharset(), 10000);
  // The former head is now second, so the moved translator was put before it without disturbing
  // the rest.
  EXPECT_EQ(gpUniversalTranslator->head()->next, head);
  // The list still holds every translator once.
  int32_t n = 0;
  for (const CCharsetTranslator* t = gpUniversalTranslator->head(); t != nullptr; t = t->next) ++n;
  EXPECT_EQ(n, gpUniversalTranslator->count());
}

TEST_F(ZQTranslateTest, PairsWithoutARouteWriteNothing) {
  struct Row {
    uint16_t src, dst;
  };
  // Different byte classes without a Unicode table on one side; an EUC pair registered without
  // a conversion and without tables. Untranslated bytes are never passed off as translated.
  static const Row kRows[] = {{20003, 1252}, {936, 10025}, {949, 10003}, {1252, 20004}};
  // The input also holds a line end and an ASCII letter, so the test catches a path that copies
  // the easy bytes even though it cannot translate the pair.
  const std::string in = "\x88\x9F\r\nA";
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    // Both modes are tried because converting line ends must not turn into a plain copy of the
    // other bytes.
    for (tEOLType eol : {kEOLUntouched, kEOLCRLF}) {
      TranslateResult none = Xlate(in, kRows[i].src, kRows[i].dst, eol, 16);
      EXPECT_EQ(none.consumed, 0u);
      EXPECT_EQ(none.out, "");
    }
  }
}

TEST_F(ZQTranslateTest, SingleByteSetsWithoutATableTranslateThroughUnicode) {
  // 1252 to 1250 has no table of its own: the Unicode tables carry it, and what 1250 lacks
  // becomes 0x1A.
  TranslateResult r = Xlate("\xE9\x88\x8A\r\nA", 1252, 1250, kEOLUntouched, 16);
  // 0xE9 and 0x8A are the same letters in both sets, so they pass unchanged. 0x88 is a circumflex
  // sign that 1250 does not have, which makes it the one byte replaced.
  EXPECT_EQ(r.consumed, 6u);
  EXPECT_EQ(r.out, "\xE9\x1A\x8A\r\nA");
}

TEST_F(ZQTranslateTest, SingleByteSetsThroughUnicodeConvertLineEnds) {
  struct Row {
    tEOLType eol;
    std::string out;
  };
  const Row kRows[] = {{kEOLCR, "a\rb\rc\r\xE9"},
                       {kEOLLF, "a\nb\nc\n\xE9"},
                       {kEOLCRLF, "a\r\nb\r\nc\r\n\xE9"},
                       {kEOLDestination, "a\r\nb\r\nc\r\n\xE9"},
                       {kEOLUntouched, "a\r\nb\rc\n\xE9"}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.eol);
    EXPECT_EQ(Xlate("a\r\nb\rc\n\xE9", 1252, 1250, row.eol, 64).out, row.out);
    // A capacity of 4 splits the text near its line ends; a CR LF cut between two calls must still
    // count as one line end.
    EXPECT_EQ(XlateInPieces("a\r\nb\rc\n\xE9", 1252, 1250, row.eol, 4), row.out);
  }
}

TEST_F(ZQTranslateTest, WithoutADispatcherOnlyOneSetCopies) {
  ZQDestroyTranslators();
  EXPECT_EQ(Xlate("\x8E", 1252, 1252, kEOLUntouched, 4).out, "\x8E");
  // A source of 20000 counts as no set, so its bytes are copied whatever the destination is. The
  // two calls below name two real sets and must write nothing without a dispatcher.
  EXPECT_EQ(Xlate("\x8E", 20000, 1252, kEOLUntouched, 4).out, "\x8E");
  EXPECT_EQ(Xlate("\x8E", 10000, 1252, kEOLUntouched, 4).consumed, 0u);
  EXPECT_EQ(Xlate("\x8E", 10000, 1252, kEOLCRLF, 4).consumed, 0u);
}

TEST_F(ZQTranslateTest, ARouteWithoutRoomWritesNothingRatherThanUntranslatedBytes) {
  // Shift-JIS to JIS keeps 11 bytes of slack: with less room it translates nothing, and the raw
  // Shift-JIS bytes must not be passed off as JIS.
  TranslateResult r = Xlate("\x88\x9F", 932, 20002, kEOLUntouched, 10);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.out, "");
}

TEST_F(ZQTranslateTest, NullArgumentsTranslateNothing) {
  uint16_t s = 10000, d = 1252;
  char out[4];
  // In and out value: the capacity before the call, the number of bytes written after it.
  uint32_t written = 4;
  EXPECT_EQ(ZQTranslate(nullptr, 1, &s, out, &written, &d, kEOLUntouched, 0, kUnicodeNone), 0u);
  // The count is set to zero as well, so a caller that ignores the return value does not read four
  // stale bytes.
  EXPECT_EQ(written, 0u);
  written = 4;
  EXPECT_EQ(ZQTranslate("x", 1, nullptr, out, &written, &d, kEOLUntouched, 0, kUnicodeNone), 0u);
  EXPECT_EQ(ZQTranslate("x", 1, &s, out, nullptr, &d, kEOLUntouched, 0, kUnicodeNone), 0u);
  // The casts pick the overload, since a bare nullptr would fit both the length-prefixed and the
  // NUL-terminated form.
  EXPECT_EQ(ZQTranslate(static_cast<StringPtr>(nullptr), 10000, 1252), 0u);
  EXPECT_EQ(ZQTranslate(static_cast<char*>(nullptr), 10000, 1252), 0u);
}

// ---- The overloads ----

TEST_F(ZQTranslateTest, BufferForm) {
  char out[8];
  // Capacity 8 going in, 3 coming out. This form takes the sets by value and uses 16-bit lengths.
  uint16_t written = 8;
  EXPECT_EQ(ZQTranslate("ab\x8E", 3, 10000, out, &written, 1252, kEOLUntouched), 3);
  EXPECT_EQ(std::string(out, written), "ab\xE9");
}

TEST_F(ZQTranslateTest, LengthPrefixedInPlaceKeepsItsLengthByte) {
  Str255 s;
  CtoPstrcpy(s, "caf\x8E!");
  EXPECT_EQ(ZQTranslate(s, 10000, 1252), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "caf\xE9!");
  // JIS to EUC writes fewer bytes than it reads; the length byte stays as it was.
  CtoPstrcpy(s, "\x1B$B0!\x1B(B");
  // The eight bytes are a three-byte escape, one pair and a three-byte escape back. In EUC the
  // pair 0x30 0x21 gets its high bits set and becomes 0xB0 0xA1. The result, 8, is what was read,
  // so neither it nor s[0] tells how much text is valid.
  EXPECT_EQ(ZQTranslate(s, 20002, 20001), 8);
  EXPECT_EQ(s[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), 2), "\xB0\xA1");
}

TEST_F(ZQTranslateTest, InPlaceTranslationThatGrowsReadsEverySourceByteFirst) {
  // Shift-JIS to JIS writes an escape sequence before the first pair: in place, the output runs
  // ahead of the unread source. The result must equal a translation into a separate buffer.
  std::string text = "A";
  for (int i = 0; i < 20; ++i) text += "\x88\x9F";
  Str255 inPlace;
  CtoPstrcpy(inPlace, text.c_str());
  Str255 copy;
  // The source is saved first because the in-place call overwrites it.
  pstrcpy(copy, inPlace);
  Str255 separate;
  std::memset(separate, 0, sizeof separate);
  // The capacity is the source's own 41 bytes, the same room the text has when translated in
  // place, so both calls should stop at the same point.
  uint16_t written = copy[0];
  uint16_t consumedSeparate =
      ZQTranslate(copy + 1, copy[0], 932, separate + 1, &written, 20002, kEOLUntouched);
  uint16_t consumed = ZQTranslate(inPlace, 932, 20002);
  EXPECT_EQ(consumed, consumedSeparate);
  // The in-place form does not report a written length, so the count from the separate call is
  // used for both.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inPlace + 1), written),
            std::string(reinterpret_cast<char*>(separate + 1), written));
  // What was written is well-formed JIS text that iconv reads back as the source's characters.
  std::u32string decoded =
      IconvDecode("ISO-2022-JP", std::string(reinterpret_cast<char*>(inPlace + 1), written));
  // Only the start is compared, because the whole text would need 1 + 3 + 40 + 3 = 47 bytes and
  // there is room for 41. The Shift-JIS pair 0x88 0x9F is U+4E9C.
  EXPECT_EQ(decoded.substr(0, 2), std::u32string(U"A\u4E9C"));
}

TEST_F(ZQTranslateTest, LongOverlappingTranslationGoesThroughAllocatedScratch) {
  std::string text;
  while (text.size() < 3000) text += "ab\x88\x9F\xB1";
  TranslateResult separate = Xlate(text, 932, 20002, kEOLUntouched, 5000);
  // The text is 600 repeats of five bytes, so 3000 plus 2000 gives the same capacity of 5000 as
  // the separate call; with different room the consumed counts could differ.
  std::string buffer = text + std::string(2000, '\0');
  uint16_t s = 932, d = 20002;
  uint32_t written = uint32_t(buffer.size());
  uint32_t consumed = ZQTranslate(buffer.data(), uint32_t(text.size()), &s, buffer.data(),
                                  &written, &d, kEOLUntouched, kTranslateComplete, kUnicodeNone);
  EXPECT_EQ(consumed, separate.consumed);
  EXPECT_EQ(buffer.substr(0, written), separate.out);
}

TEST_F(ZQTranslateTest, LengthPrefixedCopyStoresTheWrittenLength) {
  Str255 src, dst;
  CtoPstrcpy(src, "caf\x8E");
  EXPECT_EQ(ZQTranslate(dst, 1252, 300, src, 10000), 4);  // capacity beyond 255 counts as 255
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst + 1), dst[0]), "caf\xE9");
  // The capacity counts text bytes without the length byte, so 2 gives two characters and dst[0]
  // is 2.
  EXPECT_EQ(ZQTranslate(dst, 1252, 2, src, 10000), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst + 1), dst[0]), "ca");
}

TEST_F(ZQTranslateTest, NulTerminatedCopyTerminatesInTheDestinationsWidth) {
  char out[16];
  // Filled with a nonzero byte so that a terminator found later must have been written by the
  // call.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ZQTranslate("caf\x8E", 10000, out, 16, 1252, kEOLUntouched), 4u);
  EXPECT_STREQ(out, "caf\xE9");
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ZQTranslate("caf\x8E", 10000, out, 4, 1252, kEOLUntouched), 3u);  // 3 + terminator
  EXPECT_STREQ(out, "caf");
  std::memset(out, 'x', sizeof out);
  uint32_t n = ZQTranslate("AB", 1252, out, 16, 1200, kEOLUntouched);
  // Two of the 16 bytes are needed for the UTF-16 terminator. The check is fatal because out[n +
  // 1] is read below.
  ASSERT_LE(n, 14u);
  EXPECT_EQ(out[n], 0);
  EXPECT_EQ(out[n + 1], 0);
  EXPECT_EQ(ZQTranslate("AB", 1252, out, 1, 1200, kEOLUntouched), 0u);  // no room for "\0\0"
}

TEST_F(ZQTranslateTest, NulTerminatedInPlace) {
  char text[] = "caf\x8E";
  EXPECT_EQ(ZQTranslate(text, 10000, 1252), 4u);
  EXPECT_STREQ(text, "caf\xE9");
}

// ---- Loading ----

TEST_F(ZQTranslateTest, ShortTablesAreNotRegisteredAndExtraBytesAreIgnored) {
  ChainSlots slots;
  FakeResFile fake;
  gpResMem = &fake;
  // A table resource is two big-endian ids and 256 bytes, 260 in all; this one is a byte short.
  // Its source is 0x275F, 10079, the id searched for below.
  std::string tooShort = Bytes({0x27, 0x5F, 0x04, 0xE6}) + std::string(255, 'A');  // 259 bytes
  std::string table = Bytes({0x27, 0x16, 0x04, 0xE5});                              // 10006->1253
  // Maps each byte to itself except 0x80, which gives Q, so a translated 0x80 proves that this
  // very table was used.
  for (int b = 0; b < 256; ++b) table.push_back(char(b == 0x80 ? 'Q' : b));
  fake.Add(kCharsetTableType, 300, tooShort);
  fake.Add(kCharsetTableType, 301, table + "extra");
  // Runs while the dispatcher from SetUp still exists, and the tables from the fake file must
  // appear in the list all the same.
  ZQInitTranslators();
  ASSERT_NE(gpUniversalTranslator, nullptr);
  bool sawShort = false, sawTable = false;
  for (const CCharsetTranslator* t = gpUniversalTranslator->head(); t != nullptr; t = t->next) {
    if (t->GetSrcCharset() == 10079) sawShort = true;
    if (t->GetSrcCharset() == 10006 && t->GetDestCharset() == 1253) sawTable = true;
  }
  EXPECT_FALSE(sawShort);
  EXPECT_TRUE(sawTable);
  EXPECT_EQ(Xlate("\x80z", 10006, 1253, kEOLUntouched, 4).out, "Qz");
  // A translator on its own, outside the dispatcher's list. A short resource and a missing id both
  // give -1, and it then stays unloaded and translates nothing.
  CTableTranslator direct;
  EXPECT_EQ(direct.ITableTranslator(kCharsetTableType, 300), -1);
  EXPECT_FALSE(direct.loaded());
  EXPECT_EQ(direct.ITableTranslator(kCharsetTableType, 999), -1);
  unsigned char out[4];
  uint32_t written = 4;
  EXPECT_EQ(direct.Translate(reinterpret_cast<const unsigned char*>("a"), 1, out, &written,
                             kEOLUntouched),
            0u);  // not loaded
  // Done here because fake is gone by the time TearDown runs.
  ZQDestroyTranslators();
}

TEST_F(ZQTranslateTest, SystemCharsetFromTheZQcsResource) {
  struct Row {
    std::string bytes;
    uint16_t expected;
  };
  // The first two bytes are a big-endian id: 0x27 0x10 is 10000, 0x03 0xA4 is 932 and 0x4E 0x20 is
  // 20000.
  const Row kRows[] = {
      {Bytes({0x27, 0x10}), 1252},      // 10000 is best translated to 1252
      {Bytes({0x03, 0xA4, 0x99}), 932},  // 932 stays itself; extra bytes ignored
      {Bytes({0x4E, 0x20}), 4321},      // 20000 leaves the set unchanged
      {Bytes({0x27}), 4321},            // too short
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    ChainSlots slots;
    FakeResFile fake;
    gpResMem = &fake;
    fake.Add(ZQFourCC("ZQcs"), 0, kRows[i].bytes);
    // A value no row can produce by translation, so a result of 4321 means the set was left alone.
    gSysCharset = 4321;
    ZQInitTranslators();
    EXPECT_EQ(gSysCharset, kRows[i].expected);
    ZQDestroyTranslators();
  }
}

// ---- The library's users ----

TEST_F(ZQTranslateTest, ResourceStringsAreTranslated) {
  unsigned char out[8];
  EXPECT_EQ(ZQResTranslate(reinterpret_cast<const unsigned char*>("\x8E!"), 2, 10000, out, 8, 1252), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "\xE9!");
  // Changed after initialisation, so the call below must read the current value and not one kept
  // from start-up.
  gSysCharset = 10000;
  EXPECT_EQ(ZQResSystemCharset(), 10000);
}

TEST_F(ZQTranslateTest, CountOfOccurrencesStartsOnCharacterBoundaries) {
  gSysCharset = 932;
  // In 932 the text is two double-byte characters, and the bytes 0xA0 0x82 occur only across the
  // boundary between them. In 1252 each byte is a character, so the same search finds one match.
  EXPECT_EQ(ZQGetNumCharacters("\x82\xA0\x82\xA0", "\xA0\x82"), 0);
  EXPECT_EQ(ZQGetNumCharacters("\x82\xA0\x82\xA0", "\x82\xA0"), 2);
  gSysCharset = 1252;
  EXPECT_EQ(ZQGetNumCharacters("\x82\xA0\x82\xA0", "\xA0\x82"), 1);
}

TEST_F(ZQTranslateTest, LogAndFileTextIsWrittenInWinLatin1) {
  ZQConResetForTests();
  TestFolder home;
  InitIniPath(nullptr);
  const int savedInit = gbZQInitComplete;
  gbZQInitComplete = 1;
  // Must be set before the text is printed, as it names the set the 0x8E is translated from.
  gSysCharset = 10000;
  OpenLogFile(nullptr);
  ASSERT_EQ(ZQConLogEnabled(), 1);
  ZQprintf("caf\x8E\n");
  // Closed before the file is read back, so that buffered text has reached it.
  CloseLogFile();
  // The log also turns the LF into CR LF, besides changing 0x8E to 0xE9.
  EXPECT_EQ(home.Read("QVSZEL.LOG"), "caf\xE9\r\n");
  std::string path = home.File("out.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The translation also covers text that comes in through a format argument, and the result
  // counts the two characters written.
  EXPECT_EQ(ZQfprintf(f, "%s!", "\x8E"), 2);
  std::fclose(f);
  EXPECT_EQ(home.Read("out.txt"), "\xE9!");
  gbZQInitComplete = savedInit;
  ZQConResetForTests();
}

}  // namespace
