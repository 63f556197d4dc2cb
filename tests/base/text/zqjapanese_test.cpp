#include "base/text/zqjapanese.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/zqtranslate.h"
#include "iconv_oracle.h"
#include "translate_helpers.h"

namespace {

class ZQJapanese : public TranslatorsTest {};


// The iconv name of each form.
const char* IconvName(uint16_t charset) {
  switch (charset) {
    case 932: return "SHIFT_JIS";
    case 20001: return "EUC-JP";
    default: return "ISO-2022-JP";
  }
}

// Every JIS X 0208 character iconv knows, as EUC-JP, in lines of 40 with ASCII between them
// (without backslash and tilde, which JIS Roman reads differently).
std::string Repertoire() {
  std::string euc;
  int n = 0;
  for (int row = 0xA1; row <= 0xFE; ++row) {
    for (int cell = 0xA1; cell <= 0xFE; ++cell) {
      std::string c = {char(row), char(cell)};
      if (IconvDecode("EUC-JP", c).size() != 1) continue;
      euc += c;
      if (++n % 40 == 0) euc += " Line " + std::to_string(n) + "\r\n";
    }
  }
  return euc + "end";
}

TEST_F(ZQJapanese, EdgeCases) {
  struct Row {
    uint16_t src, dst;
    tEOLType eol;
    std::string in, out;
  };
  const Row kRows[] = {
      {20002, 20001, kEOLUntouched, "\x1B$B0!\x1B(BA", "\xB0\xA1" "A"},
      {20001, 20002, kEOLUntouched, "\xB0\xA1" "A", "\x1B$B0!\x1B(JA"},
      {20001, 20002, kEOLUntouched, "\xB0\xA1", "\x1B$B0!\x1B(J"},
      {932, 20002, kEOLUntouched, "\x88\x9F", "\x1B$B0!\x1B(J"},
      {932, 20002, kEOLUntouched, "\xB1", "\x1B(I1\x1B(J"},
      {20001, 932, kEOLUntouched, "\xB0\xA1", "\x88\x9F"},
      {20002, 932, kEOLUntouched, "\x1B$B0!\x1B(B", "\x88\x9F"},
      // A space inside a double-byte run is dropped and shifts the pairing after it.
      {20002, 932, kEOLUntouched, "\x1B$B0! 0!", "\x88\x9F"},
      {932, 932, kEOLCRLF, "A\rB", "A\r\nB"},
      {932, 932, kEOLCRLF, "\x88" "0", "0"},  // a lead followed by 0x30 is dropped
      {932, 932, kEOLCheckShiftJIS, "\x88" "0\r\n\x88\x9F\x88", "0\r\n\x88\x9F"},
      {932, 932, kEOLUntouched, "\x88" "0\x88", "\x88" "0\x88"},
      {10001, 932, kEOLUntouched, "\x88\x9F\x88", "\x88\x9F\x88"},  // mode 5 copies
      {10001, 932, kEOLCheckShiftJIS, "\x88\x9F\x88", "\x88\x9F"},
      // Line ends: the shifted run is closed before each one.
      {932, 20002, kEOLCRLF, "\x88\x9F\n\x88\x9F", "\x1B$B0!\x1B(J\r\n\x1B$B0!\x1B(J"},
      {20001, 20002, kEOLLF, "\xB0\xA1\r\n", "\x1B$B0!\x1B(J\n"},
      {20002, 20001, kEOLCR, "a\r\nb", "a\rb"},
      // Half-width katakana, including the semi-voiced mark 0xDF.
      {932, 20002, kEOLUntouched, "\xB1\xDF", "\x1B(I1_\x1B(J"},
      {20002, 932, kEOLUntouched, "\x1B(I1_\x1B(B", "\xB1\xDF"},
      {20002, 20001, kEOLUntouched, "\x1B(I1_\x1B(B", "\x8E\xB1\x8E\xDF"},
      {20001, 932, kEOLUntouched, "\x8E\xB1\x8E\xDF", "\xB1\xDF"},
      {932, 20001, kEOLUntouched, "\xB1\xDF" "A\x88\x9F", "\x8E\xB1\x8E\xDF" "A\xB0\xA1"},
      // Korean and Chinese designations, read back by the JIS readers.
      {949, 20003, kEOLUntouched, "\xB0\xA1" "A", "\x1B$(C0!\x1B(BA"},
      {20003, 949, kEOLUntouched, "\x1B$(C0!\x1B(BA", "\xB0\xA1" "A"},
      {936, 20004, kEOLUntouched, "\xB0\xA1" "A", "\x1B$(A0!\x1B(TA"},
      {20004, 936, kEOLUntouched, "\x1B$(A0!\x1B(TA", "\xB0\xA1" "A"},
      // Invalid bytes are dropped; a lead without its second byte too.
      {20001, 20002, kEOLUntouched, "A\x01\xB0", "A"},
      {20002, 20001, kEOLUntouched, "A\x01\x1B$B0", "A"},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    TranslateResult r = Xlate(kRows[i].in, kRows[i].src, kRows[i].dst, kRows[i].eol, 64);
    EXPECT_EQ(r.consumed, kRows[i].in.size());
    EXPECT_EQ(r.out, kRows[i].out);
  }
}

TEST_F(ZQJapanese, ShiftJISAndJISRowAndCell) {
  EXPECT_EQ(ZQShiftJISToJIS(0x88, 0x9F), 0x3021);
  EXPECT_EQ(ZQJISToShiftJIS(0x30, 0x21), 0x889F);
  EXPECT_EQ(ZQShiftJISToJIS(0x81, 0x40), 0x2121);
  EXPECT_EQ(ZQShiftJISToJIS(0xEF, 0xFC), 0x7E7E);
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      uint16_t s = ZQJISToShiftJIS(uint8_t(j1), uint8_t(j2));
      ASSERT_EQ(ZQShiftJISToJIS(uint8_t(s >> 8), uint8_t(s)), (j1 << 8) | j2);
    }
  }
}

TEST_F(ZQJapanese, WholeRepertoireConvertsAmongTheThreeForms) {
  const std::string euc = Repertoire();
  const std::u32string chars = IconvDecode("EUC-JP", euc);
  ASSERT_GT(chars.size(), 6800u);
  // Each form as iconv writes it, so the readers are checked against an independent writer.
  std::string sjis, jis;
  ASSERT_TRUE(IconvConvert("EUC-JP", "SHIFT_JIS", euc, &sjis));
  ASSERT_TRUE(IconvConvert("EUC-JP", "ISO-2022-JP", euc, &jis));
  const std::pair<uint16_t, const std::string*> sources[] = {{20001, &euc}, {932, &sjis}, {20002, &jis}};
  for (const auto& [src, text] : sources) {
    for (uint16_t dst : {uint16_t(20001), uint16_t(932), uint16_t(20002)}) {
      if (dst == src) continue;
      SCOPED_TRACE(testing::Message() << src << " -> " << dst);
      TranslateResult whole = Xlate(*text, src, dst, kEOLUntouched, uint32_t(3 * text->size()));
      EXPECT_EQ(whole.consumed, text->size());
      EXPECT_EQ(IconvDecode(IconvName(dst), whole.out), chars);
      const std::vector<uint32_t> capacities{11, 37, 256};
      for (uint32_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        std::string pieces = XlateInPieces(*text, src, dst, kEOLUntouched, capacity);
        EXPECT_EQ(IconvDecode(IconvName(dst), pieces), chars);
        // Without JIS output the pieces are the very bytes of the single call.
        if (dst != 20002) {
          EXPECT_EQ(pieces, whole.out);
        }
      }
    }
  }
}

TEST_F(ZQJapanese, JISReaderStopsBeforeTheEscapeOfAnUnfinishedRun) {
  const std::string jis = "AB\x1B$B0!0!\x1B(BC";
  TranslateResult first = Xlate(jis, 20002, 20001, kEOLUntouched, 9);
  EXPECT_EQ(first.consumed, 2u);  // the run does not fit: stop before its escape
  EXPECT_EQ(first.out, "AB");
  EXPECT_EQ(XlateInPieces(jis, 20002, 20001, kEOLUntouched, 9), "AB\xB0\xA1\xB0\xA1" "C");
  EXPECT_EQ(XlateInPieces(jis, 20002, 932, kEOLUntouched, 9), "AB\x88\x9F\x88\x9F" "C");
}

// Feeds the text from one buffer, piece bytes of source at a time (the unconsumed rest of a piece
// is fed again with the next one), with the given room, and joins the outputs.
std::string XlateSourcePieces(const std::string& in, uint16_t src, uint16_t dst, tEOLType eol,
                              size_t piece, uint32_t capacity) {
  std::string all;
  size_t pos = 0, end = 0;
  while (pos < in.size()) {
    end = std::max(end, std::min(in.size(), pos + piece));
    std::string out(capacity, '\0');
    uint32_t written = capacity;
    uint16_t s = src, d = dst;
    uint32_t used = ZQTranslate(in.data() + pos, uint32_t(end - pos), &s, out.data(), &written,
                                &d, eol, kTranslateComplete, kUnicodeNone);
    all.append(out.data(), written);
    if (used == 0 && end == in.size()) {
      ADD_FAILURE() << "no progress at " << pos;
      break;
    }
    pos += used;
    if (used == 0) end = std::min(in.size(), end + piece);
  }
  return all;
}

TEST_F(ZQJapanese, JISReadersKeepTheirStateAcrossEveryCut) {
  // A run that begins at the start of the text and is longer than the room of one call, an
  // escape and a pair at every cut, katakana with its SO form, and a run that never closes.
  const std::string texts[] = {
      "\x1B$B0!0\"0#0$\x1B(B",
      "A\x1B$B0!0\"0#0$0%0&0'0(0)0*\x1B(BZ\x1B(I1_\x0E\xB1x2\x1B(Jq\x1B$B4A",
      "\x1B$(C0!0\"\x1B(Bk\x1B$A0#\r\n0$ 0%\x1B(B\r\n",
  };
  for (const std::string& text : texts) {
    for (uint16_t dst : {uint16_t(20001), uint16_t(932)}) {
      for (tEOLType eol : {kEOLUntouched, kEOLCRLF, kEOLLF}) {
        SCOPED_TRACE(testing::Message() << "to " << dst << " mode " << int(eol) << " text "
                                        << testing::PrintToString(text));
        const std::string whole = Xlate(text, 20002, dst, eol, 256).out;
        for (uint32_t room = 8; room <= 40; ++room) {
          SCOPED_TRACE(room);
          EXPECT_EQ(XlateInPieces(text, 20002, dst, eol, room), whole);
        }
        if (eol == kEOLUntouched) {  // a cut between CR and LF splits their line end
          for (size_t piece = 1; piece <= text.size(); ++piece) {
            SCOPED_TRACE(testing::Message() << "piece " << piece);
            EXPECT_EQ(XlateSourcePieces(text, 20002, dst, eol, piece, 256), whole);
            EXPECT_EQ(XlateSourcePieces(text, 20002, dst, eol, piece, 9), whole);
          }
        }
      }
    }
  }
  // The first of these from 20002 to 932 with 9 bytes of room.
  EXPECT_EQ(XlateInPieces(texts[0], 20002, 932, kEOLUntouched, 9), "\x88\x9F\x88\xA0\x88\xA1\x88\xA2");
}

TEST_F(ZQJapanese, AnotherTextDoesNotTakeOverTheStateOfACutOne) {
  const std::string cut = "\x1B$B0!0\"0#0$0%0&";
  TranslateResult first = Xlate(cut, 20002, 20001, kEOLUntouched, 8);
  ASSERT_LT(first.consumed, cut.size());
  // A new text, not the rest of the last one, starts in single-byte state.
  EXPECT_EQ(Xlate("0#0$", 20002, 20001, kEOLUntouched, 64).out, "0#0$");
}

TEST_F(ZQJapanese, TwoStepConversionsFitTheirDestination) {
  // Half-width katakana double in size from Shift-JIS to EUC: the second step must never be cut.
  std::string sjis(300, '\xB1');
  for (uint32_t capacity : {11u, 12u, 40u, 599u, 600u}) {
    SCOPED_TRACE(capacity);
    TranslateResult r = Xlate(sjis, 932, 20001, kEOLUntouched, capacity);
    EXPECT_EQ(r.out.size(), 2 * r.consumed);
    EXPECT_GT(r.consumed, 0u);
    std::string pieces = XlateInPieces(sjis, 932, 20001, kEOLUntouched, capacity);
    EXPECT_EQ(pieces.size(), 600u);
  }
  EXPECT_EQ(Xlate(sjis, 932, 20001, kEOLUntouched, 10).consumed, 0u);
}

TEST_F(ZQJapanese, EUCAndShiftJISMatchTheRouteThroughJIS) {
  // Texts drawn from the bytes each rule looks at (ESC and SO included, which a Shift-JIS
  // source hands to the JIS reader as they are) give what writing JIS and reading it back gives.
  const std::string alphabet =
      std::string("A ~\r\n\x1B$(BI@\x0E", 13) + std::string(1, '\0') +
      "\x8E\xA1\xB0\xB1\xDF\xE0\xFE\x81\x88\x9F\xEF\xF0\x40\x7E\x80\xFC\xFF\x01";
  struct Route {
    uint16_t src, jis, dst;
  };
  const Route routes[] = {{20001, 20002, 932}, {932, 20002, 20001}};
  std::vector<std::string> keep;  // every JIS text stays allocated (the reader knows addresses)
  keep.reserve(4096);
  uint32_t seed = 12345;
  for (int n = 0; n < 400; ++n) {
    std::string text;
    const int length = 1 + n % 40;
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % alphabet.size()];
    }
    for (const Route& r : routes) {
      for (tEOLType eol : {kEOLUntouched, kEOLCRLF, kEOLLF, kEOLCR}) {
        SCOPED_TRACE(testing::Message() << r.src << " -> " << r.dst << " mode " << int(eol)
                                        << " text " << testing::PrintToString(text));
        TranslateResult direct = Xlate(text, r.src, r.dst, eol, 1024);
        keep.push_back(Xlate(text, r.src, r.jis, eol, 1024).out);
        TranslateResult through = Xlate(keep.back(), r.jis, r.dst, kEOLUntouched, 1024);
        EXPECT_EQ(direct.consumed, text.size());
        EXPECT_EQ(direct.out, through.out);
      }
    }
  }
}

TEST_F(ZQJapanese, TranslatorsAnswerNothingForBadArguments) {
  CMultiByteTranslator t;
  EXPECT_EQ(t.IMultiByteTranslator(932, 1252), -1);
  EXPECT_EQ(t.IMultiByteTranslator(1252, 20002), -1);
  ASSERT_EQ(t.IMultiByteTranslator(932, 20002), 0);
  EXPECT_TRUE(t.Converts());
  unsigned char out[32];
  uint32_t written = 32;
  EXPECT_EQ(t.Translate(nullptr, 1, out, &written, kEOLUntouched), 0u);
  written = 0;
  EXPECT_EQ(t.Translate(reinterpret_cast<const unsigned char*>("A"), 1, out, &written,
                        kEOLUntouched),
            0u);
  CMultiByteTranslator euc;
  ASSERT_EQ(euc.IMultiByteTranslator(936, 10025), 0);
  EXPECT_FALSE(euc.Converts());
  written = 32;
  EXPECT_EQ(euc.Translate(reinterpret_cast<const unsigned char*>("A"), 1, out, &written,
                          kEOLUntouched),
            0u);
  EXPECT_EQ(written, 0u);
}

}  // namespace
