/*
 * Checks text conversion between numbered character sets and Unicode forms end to end. Most tests
 * hand source bytes to the Route helper, then compare the number of bytes consumed and the bytes
 * written, in hex or decoded back to code points; some call the conversion functions, one encoder
 * or the byte-order mark functions directly. Expected results come from literal tables, published
 * RFC examples, or iconv and uconv run on the same bytes, so the exhaustive tests do not rest on
 * the code under test. Two rules recur: what cannot be mapped becomes a single 0x1A, and a
 * character that is incomplete or does not fit stays unconsumed, so a caller can resume at the
 * consumed offset.
 */
#include "base/text/zqunicoderoute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/zqunicodecoders.h"
#include "base/text/zqmbstring.h"
#include "base/text/zqunitables.h"
#include "iconv_oracle.h"
#include "translate_helpers.h"
#include "unicode_helpers.h"

namespace {

// Adds nothing of its own; whatever set-up the table lookups need comes from TranslatorsTest,
// which is why tests here use TEST_F, while the byte-order mark test does without a fixture.
class UnicodeRouteTest : public TranslatorsTest {};

// Marks the source as the last piece. Without it, a CR or an unfinished sequence at the end of the
// source is left unconsumed, because the next piece may complete it.
constexpr uint8_t kComplete = kTranslateComplete;

// ---- the drivers' stated cases ----

struct DriverCase {
  const char* what;
  // Raw source bytes. Rows whose bytes include NUL pass an explicit length, since a plain literal
  // would be cut at the first zero.
  std::string in;
  uint16_t src, dst;
  uint8_t options;
  // Room in the destination, counted in bytes rather than characters.
  uint32_t capacity;
  // Source bytes taken, which is less than in.size() when the tail must wait or does not fit.
  int32_t consumed;
  std::string out;
};

TEST_F(UnicodeRouteTest, DriverCases) {
  // Two rows turn on exact room. One kanji in ISO-2022-JP needs 3 bytes of escape, 2 of text and 3
  // of closing escape: 8 bytes succeed, while 7 consume and write nothing, so a section is not
  // left open. In the last row each e acute takes 2 bytes of UTF-8, so with room for 3 only the
  // first is consumed. The surrogate row decodes D83D DE00 as 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  const DriverCase kCases[] = {
      {"CR alone in a complete source", "\x41\x0D\x42", 1252, 65001, kComplete, 64, 3,
       "\x41\x0D\x0A\x42"},
      {"CR at the end waits for the next piece", "\x41\x0D", 1252, 65001, 0, 64, 1, "\x41"},
      {"LF becomes CR LF", "a\nb", 1252, 65001, kComplete, 64, 3, "a\r\nb"},
      {"surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), 1200, 12001, kComplete, 64, 4,
       U32(U"\U0001F600")},
      {"high surrogate then a letter", std::string("\x3D\xD8\x41\x00", 4), 1200, 12001,
       kComplete, 64, 4, U32(U"\x1A" U"A")},
      {"broken UTF-8", "\xC3\x28", 65001, 12001, kComplete, 64, 2, U32(U"\x1A(")},
      {"UTF-7 run, dash, dash, bang", "+Jjo--!", 65000, 12001, kComplete, 64, 7,
       U32(U"\u263A-!")},
      {"UTF-7 run is closed", U32(U"\u263A"), 12001, 65000, kComplete, 64, 4, "+Jjo-"},
      {"UTF-7 plus", U32(U"A+B"), 12001, 65000, kComplete, 64, 12, "A+-B"},
      {"JIS without room for the closing escape", U32(U"\u4E9C"), 12001, 20002, kComplete, 7, 0,
       ""},
      {"JIS with room", U32(U"\u4E9C"), 12001, 20002, kComplete, 8, 4,
       "\x1B\x24\x42\x30\x21\x1B\x28\x4A"},
      {"JIS section without its closing escape waits", "\x1B\x24\x42\x30\x21", 20002, 65001, 0,
       64, 0, ""},
      {"UTF-8 beyond 0x1FFFFF is skipped", U32(std::u32string{U'A', char32_t(0x200000), U'B'}),
       12001, 65001, kComplete, 64, 12, "AB"},
      {"UTF-16 to UTF-8", std::string("\x41\x00\xAC\x20", 4), 1200, 65001, kComplete, 64, 4,
       "A\xE2\x82\xAC"},
      {"byte-order mark skipped and counted", "\xEF\xBB\xBF" "A", 65001, 1200,
       kComplete | kTranslateDetectBOM, 64, 4, std::string("A\x00", 2)},
      {"byte-order mark written", "A", 1252, 1201, kComplete | kTranslateWriteBOM, 64, 1,
       std::string("\xFE\xFF\x00\x41", 4)},
      {"UTF-7 has no byte-order mark", "A", 1252, 65000, kComplete | kTranslateWriteBOM, 64, 0,
       ""},
      {"1252 to 1250 through Unicode", "\xE9\x80", 1252, 1250, 0, 64, 2, "\xE9\x80"},
      {"a character that does not fit is not consumed", "\xE9\xE9", 1252, 65001, kComplete, 3,
       1, "\xC3\xA9"},
  };
  for (const DriverCase& c : kCases) {
    SCOPED_TRACE(c.what);
    RouteResult r = Route(c.in, c.src, c.dst, c.options, c.capacity);
    EXPECT_EQ(r.consumed, c.consumed);
    // Compared as hex so that a mismatch in control or non-ASCII bytes can be read in the failure
    // message.
    EXPECT_EQ(Hex(r.out), Hex(c.out));
  }
}

TEST_F(UnicodeRouteTest, NulTerminatedSourceGetsTheDestinationsTerminator) {
  uint16_t src = 1252;
  char out[16];
  // A length of -1 says the source is NUL-terminated. The same variable returns the number of
  // source bytes consumed, so it has to be set again before the next call.
  int32_t length = -1;
  uint32_t written =
      ZQCharsetToUnicode("A\r", &length, src, out, sizeof out, 1200, kUnicodeNone, 0);
  // The consumed count covers A and CR but not the source's NUL, although the written count does
  // include the destination's terminator: A, CR, LF and NUL at 2 bytes each make 8.
  EXPECT_EQ(length, 2);
  // A NUL-terminated source is complete: the CR is a line end; the terminator is counted.
  ASSERT_EQ(written, 8u);
  EXPECT_EQ(std::string(out, 8), std::string("A\0\r\0\n\0\0\0", 8));
  // The terminator's room is kept: 2 bytes of UTF-16 zero after the text.
  length = -1;
  // Six bytes are exactly enough: 4 for the two letters and 2 for the terminator.
  written = ZQCharsetToUnicode("AB", &length, src, out, 6, 1200, kUnicodeNone, 0);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(std::string(out, 6), std::string("A\0B\0\0\0", 6));
}

TEST_F(UnicodeRouteTest, WrongKindsAndNullsConvertNothing) {
  char out[8];
  // Length goes in as the source size and comes back as the bytes consumed, so it is set to 1
  // again before each call; otherwise a 0 left by the previous refusal would make the next check
  // pass for the wrong reason.
  int32_t length = 1;
  uint16_t s = 1252, d = 65001;
  // 65001 is a Unicode form, so the charset entry point refuses it as a source and reports nothing
  // consumed.
  EXPECT_EQ(ZQCharsetToUnicode("A", &length, 65001, out, 8, 1200, kUnicodeNone, 0), 0u);
  EXPECT_EQ(length, 0);
  length = 1;
  // Both ends are of the wrong kind here: 1252 is no Unicode source and 65001 is no character set
  // destination.
  EXPECT_EQ(ZQUnicodeToCharset("A", &length, &s, out, 8, &d, kUnicodeNone, 0), 0u);
  EXPECT_EQ(length, 0);
  length = 1;
  // For a null source and for zero room only the written count is pinned; the value left in length
  // is not checked.
  EXPECT_EQ(ZQCharsetToUnicode(nullptr, &length, 1252, out, 8, 1200, kUnicodeNone, 0), 0u);
  length = 1;
  EXPECT_EQ(ZQCharsetToUnicode("A", &length, 1252, out, 0, 1200, kUnicodeNone, 0), 0u);
  // A set without tables.
  length = 1;
  EXPECT_EQ(ZQCharsetToUnicode("A", &length, 20003, out, 8, 1200, kUnicodeNone, 0), 0u);
  EXPECT_EQ(length, 0);
}

// ---- published examples ----

struct Vector {
  const char* what;
  // The encoded form of bytes. The other side of each conversion is UTF-32 big-endian, 12001.
  uint16_t form;
  std::u32string text;
  std::string bytes;
};

TEST_F(UnicodeRouteTest, PublishedExamplesBothWays) {
  // The UTF-7 rows show when a run needs its closing dash. In "+ImIDkQ." the full stop is not a
  // base64 character and ends the run by itself; in "+Jjo--!" the first dash closes the run and
  // the second is text; at the end of the text the run is closed as well. For U+12345 the pair
  // comes from 0x2345: the top bits give D800 + 8 = D808, the low ten bits DC00 + 0x345 = DF45.
  // The U+FEFF row passes through as an ordinary character because detection is not asked for.
  const Vector kVectors[] = {
      // RFC 2152
      {"A not-identical Alpha dot", 65000, U"A\u2262\u0391.", "A+ImIDkQ."},
      {"Hi Mom smiley", 65000, U"Hi Mom -\u263A-!", "Hi Mom -+Jjo--!"},
      {"nihongo", 65000, U"\u65E5\u672C\u8A9E", "+ZeVnLIqe-"},
      // RFC 3629
      {"A not-identical Alpha dot", 65001, U"A\u2262\u0391.", "\x41\xE2\x89\xA2\xCE\x91\x2E"},
      {"hangugeo", 65001, U"\uD55C\uAD6D\uC5B4", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
      {"nihongo", 65001, U"\u65E5\u672C\u8A9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"mark then U+233B4", 65001, U"\uFEFF\U000233B4", "\xEF\xBB\xBF\xF0\xA3\x8E\xB4"},
      // RFC 2781
      {"U+10000", 1201, U"\U00010000", std::string("\xD8\x00\xDC\x00", 4)},
      {"U+12345", 1201, U"\U00012345", std::string("\xD8\x08\xDF\x45", 4)},
      {"U+10FFFD", 1201, U"\U0010FFFD", std::string("\xDB\xFF\xDF\xFD", 4)},
      {"M a U+10000 little-endian", 1200, U"Ma\U00010000",
       std::string("\x4D\x00\x61\x00\x00\xD8\x00\xDC", 8)},
      {"UTF-32 little-endian", 12000, U"A\U0001F600", std::string("\x41\0\0\0\x00\xF6\x01\x00", 8)},
  };
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(std::string(v.what) + " in " + std::to_string(v.form));
    RouteResult enc = Route(U32(v.text), 12001, v.form, kComplete);
    EXPECT_EQ(Hex(enc.out), Hex(v.bytes));
    // Decodes the published bytes, not enc.out, so an encoder error cannot hide a matching decoder
    // error.
    RouteResult dec = Route(v.bytes, v.form, 12001, kComplete);
    EXPECT_EQ(dec.consumed, int32_t(v.bytes.size()));
    EXPECT_EQ(FromU32(dec.out), v.text);
  }
}

// ---- decoder rules ----

struct Invalid {
  // Shared by the test of malformed sequences and the test of incomplete tails.
  const char* what;
  std::string bytes;
  std::u32string text;
};

TEST_F(UnicodeRouteTest, Utf8RejectsWhatRfc3629Rejects) {
  // A sequence of recognisable length is replaced as a unit: even the six-byte form gives one
  // 0x1A, not six. C0 AF would otherwise decode to 0x2F, a slash, and F4 90 80 80 to 0x110000. In
  // "cut by a letter" E2 expects a continuation but meets 0x28, so E2 alone becomes 0x1A, the
  // parenthesis survives, and A1 is then a stray continuation with its own 0x1A. Literals such as
  // "\x80" "A" are split because a hex escape would swallow the following A as another digit.
  const Invalid kRows[] = {
      {"overlong slash", "\xC0\xAF", U"\x1A"},
      {"overlong backslash", "\xC1\x9C", U"\x1A"},
      {"overlong dot", "\xC0\xAE", U"\x1A"},
      {"overlong NUL", "\xC0\x80", U"\x1A"},
      {"three-byte overlong slash", "\xE0\x80\xAF", U"\x1A"},
      {"four-byte overlong slash", "\xF0\x80\x80\xAF", U"\x1A"},
      {"surrogate", "\xED\xA0\x80", U"\x1A"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\x1A"},
      {"five bytes", "\xF8\x88\x80\x80\x80", U"\x1A"},
      {"six bytes", "\xFC\x84\x80\x80\x80\x80", U"\x1A"},
      {"lone continuation", "\x80" "A", U"\x1A" U"A"},
      {"FF", "\xFF" "A", U"\x1A" U"A"},
      {"cut by a letter", "\xE2\x28\xA1", U"\x1A(\x1A"},
      {"largest three-byte", "\xEF\xBF\xBF", U"\uFFFF"},
      {"largest", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
  };
  for (const Invalid& row : kRows) {
    SCOPED_TRACE(row.what);
    RouteResult r = Route(row.bytes, 65001, 12001, kComplete);
    // Malformed input is still consumed to the end, so a caller's loop moves past it.
    EXPECT_EQ(r.consumed, int32_t(row.bytes.size()));
    EXPECT_EQ(FromU32(r.out), row.text);
  }
}

TEST_F(UnicodeRouteTest, IncompleteTailsAreLeftForTheNextPiece) {
  // In each row one complete A precedes a cut character. The UTF-7 tail "+Jj" holds only 12 of the
  // 16 bits a character needs.
  const Invalid kRows[] = {
      {"UTF-8 lead", "A\xE6\x97", U"A"},
      {"UTF-16 single byte", std::string("A\x00\x41", 3), U"A"},
      {"UTF-16 high surrogate", std::string("A\x00\x3D\xD8", 4), U"A"},
      {"UTF-32 three bytes", std::string("\0\0\0A\0\0\0", 7), U"A"},
      {"Shift-JIS lead", "A\x88", U"A"},
      {"EUC lead", "A\xB0", U"A"},
      {"UTF-7 run", "A+Jj", U"A"},
  };
  // Matched to kRows by index, so a row added to one array needs its form at the same place in the
  // other.
  const uint16_t kForms[] = {65001, 1200, 1200, 12001, 932, 20001, 65000};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].what);
    // Options are 0 here; with kTranslateComplete the tail would count as final and would not be
    // held back.
    RouteResult r = Route(kRows[i].bytes, kForms[i], 12001, 0);
    EXPECT_EQ(FromU32(r.out), kRows[i].text);
    // Only the A is consumed: 1 byte in the multibyte forms, 2 in UTF-16 and 4 in UTF-32.
    EXPECT_EQ(r.consumed, 1 + (kForms[i] == 1200 ? 1 : 0) + (kForms[i] == 12001 ? 3 : 0));
  }
}

// Every prefix of a text in each stateful or multibyte form converts to a prefix of the whole
// conversion, and feeding the rest again gives the whole.
TEST_F(UnicodeRouteTest, PiecesGiveTheWholeForEveryForm) {
  // The line end is already CR LF because a bare LF would gain a CR and the result could no longer
  // equal text. The +- after a kanji exercises UTF-7's special characters right behind a run, and
  // U+1F600 needs a surrogate pair in the 16-bit forms.
  const std::u32string text = U"Ab\u00E9\u4E9C\uFF71\r\n\u65E5+-x\U0001F600.";
  const uint16_t kForms[] = {65001, 65000, 1200, 1201, 12000, 12001};
  for (uint16_t form : kForms) {
    SCOPED_TRACE(form);
    const std::string bytes = Route(U32(text), 12001, form, kComplete).out;
    const std::string whole = Route(bytes, form, 12001, kComplete).out;
    EXPECT_EQ(FromU32(whole), text);
    // The same through the fast path (UTF-16 little-endian out) in small pieces.
    const std::string utf16 = Route(bytes, form, 1200, kComplete).out;
    for (uint32_t capacity = 10; capacity < 20; capacity += 2) {
      std::string joined;
      size_t pos = 0;
      while (pos < bytes.size()) {
        RouteResult r = Route(bytes.substr(pos), form, 1200, kComplete, capacity);
        // Has to be an ASSERT: with nothing consumed pos would stay put and the loop would never
        // end.
        ASSERT_GT(r.consumed, 0) << "no progress at " << pos << " with capacity " << capacity;
        joined += r.out;
        pos += size_t(r.consumed);
      }
      EXPECT_EQ(Hex(joined), Hex(utf16)) << capacity;
    }
    // A line end is written whole (8 bytes of UTF-32).
    for (uint32_t capacity = 20; capacity < 40; capacity += 4) {
      std::string joined;
      size_t pos = 0;
      while (pos < bytes.size()) {
        RouteResult r = Route(bytes.substr(pos), form, 12001, kComplete, capacity);
        ASSERT_GT(r.consumed, 0) << "no progress at " << pos << " with capacity " << capacity;
        joined += r.out;
        pos += size_t(r.consumed);
      }
      EXPECT_EQ(FromU32(joined), text) << capacity;
    }
    // Cuts at both ends are included, so an empty first piece and a first piece holding the whole
    // text are covered too.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      RouteResult first = Route(bytes.substr(0, cut), form, 12001, 0);
      ASSERT_LE(size_t(first.consumed), cut);
      // The rest starts at the consumed offset rather than at the cut, so bytes held back by the
      // first call are read again. Starting at cut would lose the beginning of a split character.
      RouteResult rest = Route(bytes.substr(size_t(first.consumed)), form, 12001, kComplete);
      EXPECT_EQ(FromU32(first.out + rest.out), text) << "cut at " << cut;
    }
  }
}

// A long ISO-2022 shifted section or UTF-7 run translated into a destination of every small
// room: each call takes at least the one character that fits, and the pieces (fed again at the
// same address, or copied elsewhere) give what iconv gives for the whole.
TEST_F(UnicodeRouteTest, LongSectionsMakeProgressInEverySmallRoom) {
  // Grows by 21 characters at a time to 420. In ISO-2022-JP that is 3 + 840 + 3 = 846 bytes, and
  // in UTF-7 420 * 16 / 6 = 1120 base64 characters plus the plus sign and the dash, so both pass
  // the 700-byte check below.
  std::u32string paragraph;
  const std::u32string words = U"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3092\u5206\u5272\u3057\u3066"
                               U"\u7FFB\u8A33\u3059\u308B\u3002\u30AB\u30BF\u30AB\u30CA\u3082";
  while (paragraph.size() < 400) paragraph += words;
  struct Row {
    const char* iconvName;
    uint16_t form;
  };
  const Row rows[] = {{"ISO-2022-JP", 20002}, {"UTF-7", 65000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.iconvName);
    std::string bytes;
    // iconv makes the input, so the decoder is tested on a section that our own encoder did not
    // shape.
    ASSERT_TRUE(IconvConvert("UTF-32BE", row.iconvName, U32(paragraph), &bytes));
    // One section: the shift, the text, the shift back.
    ASSERT_GT(bytes.size(), 700u);
    std::string expected;
    ASSERT_TRUE(IconvConvert(row.iconvName, "UTF-16BE", bytes, &expected));
    // The conversion in one call is settled first; a failure further down then points at resuming
    // rather than at the mapping.
    EXPECT_EQ(Hex(Route(bytes, row.form, 1201, kComplete).out), Hex(expected));
    // Two bytes is the least that holds a UTF-16 character. Odd rooms leave a byte over: 9 bytes
    // take four characters.
    for (uint32_t room = 2; room <= 9; ++room) {
      // In place, each call reads on in the same buffer. Copied, the rest is moved to a new string
      // first, so the outcome must not depend on the source pointer following on from the last
      // call.
      for (bool copied : {false, true}) {
        SCOPED_TRACE(std::to_string(room) + (copied ? " copied" : " in place"));
        std::string joined;
        size_t pos = 0;
        int calls = 0;
        // The call limit bounds the loop; if it were ever reached, the check of pos after the loop
        // would fail.
        while (pos < bytes.size() && calls < 10000) {
          ++calls;
          std::string out(room, '\0');
          std::string rest = copied ? bytes.substr(pos) : std::string();
          const char* src = copied ? rest.data() : bytes.data() + pos;
          int32_t length = int32_t(bytes.size() - pos);
          uint16_t from = row.form;
          // The source kind decides the entry point, since the charset function refuses a Unicode
          // source. Both take the length in and out in the same way.
          const uint32_t written =
              IsUnicode(row.form)
                  ? ZQUnicodeToUnicode(src, &length, &from, out.data(), room, 1201, kUnicodeNone, kComplete)
                  : ZQCharsetToUnicode(src, &length, row.form, out.data(), room, 1201, kUnicodeNone,
                                       kComplete);
          ASSERT_LE(written, room);
          // Progress: bytes consumed, and a character written unless only shifts were read.
          ASSERT_GT(length, 0) << "no progress at byte " << pos;
          // Only the written part is kept; the rest of out is still filler.
          joined += out.substr(0, written);
          pos += size_t(length);
        }
        EXPECT_EQ(pos, bytes.size());
        EXPECT_EQ(Hex(joined), Hex(expected));
      }
    }
  }
}

// ---- encoders never write invalid bytes ----

TEST_F(UnicodeRouteTest, EncodersWriteSubstitutesForWhatTheyCannotHold) {
  struct Row {
    const char* what;
    uint16_t charset;
    // For the Japanese sets this is the set's internal code, not a code point: 0xB1 is half-width
    // katakana, and 0x13021 is row and cell 0x3021 with a leading 1 for JIS X 0212. For the UTF
    // forms it is the code point itself.
    uint32_t code;
    std::string bytes;
  };
  const Row kRows[] = {
      {"EUC C1 control", 20001, 0x80, "\x1A"},
      {"EUC above katakana", 20001, 0xE0, "\x1A"},
      {"EUC katakana", 20001, 0xB1, "\x8E\xB1"},
      {"EUC JIS X 0212", 20001, 0x13021, "\x8F\xB0\xA1"},
      {"EUC bad row", 20001, 0x7F21, "\x1A"},
      {"ISO-2022 C1 control", 20002, 0x80, "\x1A"},
      {"ISO-2022 JIS X 0212", 20002, 0x13021, "\x1A"},
      {"ISO-2022 katakana", 20002, 0xB1, "\x1B(I\x31\x1B(J"},
      {"Shift-JIS above 16 bits", 932, 0x13021, "\x1A"},
      {"UTF-8 surrogate", 65001, 0xD800, "\x1A"},
      {"UTF-8 above U+10FFFF", 65001, 0x110000, "\x1A"},
      {"UTF-16 above U+10FFFF", 1201, 0x110000, std::string("\x00\x1A", 2)},
      {"UTF-16 lone surrogate", 1201, 0xDC00, std::string("\x00\x1A", 2)},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    uint8_t buf[16];
    uint8_t* p = buf;
    bool ok = true;
    // May return null for a set whose encoder keeps no state; the null is handed on to the
    // encoder, and only the finishing step is skipped.
    tCodingStateData* state = CreateEncoderStateData(buf, row.charset);
    GetCharEncoder(row.charset)(row.code, &p, buf + sizeof buf, &ok, state);
    // Writing a substitute still counts as success, so ok stays true in the 0x1A rows as well.
    EXPECT_TRUE(ok);
    if (state != nullptr) {
      // Writes what is still owed at the end of the text. The ISO-2022 katakana row gets its final
      // ESC ( J here, not from the encoder call.
      EXPECT_TRUE(FinishEncoderState(row.charset, state, &p, buf + sizeof buf));
    }
    DisposeEncoderStateData(&state);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(buf), size_t(p - buf))), Hex(row.bytes));
  }
}

TEST_F(UnicodeRouteTest, JisX0212CharactersKeepTheirIdentity) {
  // U+4E02 is JIS X 0212 only: EUC writes its three-byte form, the Shift-JIS sets and ISO-2022-JP
  // have none and write 0x1A rather than the JIS X 0208 character of the same row and cell.
  ASSERT_TRUE(IconvEncode("WINDOWS-31J", 0x4E02).empty());
  EXPECT_EQ(Hex(Route(U32(U"\u4E02"), 12001, 20001, kComplete).out), Hex("\x8F\xB0\xA1"));
  EXPECT_EQ(Hex(Route(U32(U"\u4E02"), 12001, 932, kComplete).out), Hex("\x1A"));
  EXPECT_EQ(Hex(Route(U32(U"\u4E02"), 12001, 10001, kComplete).out), Hex("\x1A"));
  EXPECT_EQ(Hex(Route(U32(U"\u4E02"), 12001, 20002, kComplete).out), Hex("\x1A"));
  EXPECT_EQ(FromU32(Route("\x8F\xB0\xA1", 20001, 12001, kComplete).out), U"\u4E02");
  // C1 controls never reach the EUC or ISO-2022 writers as katakana prefixes.
  for (uint16_t set : {uint16_t(20001), uint16_t(20002)}) {
    std::string out = Route(U32(U"\u0080\u009F"), 12001, set, kComplete).out;
    EXPECT_EQ(out.find('\x8E'), std::string::npos);
    EXPECT_EQ(out.find("\x1B(I"), std::string::npos);
  }
}

TEST_F(UnicodeRouteTest, Iso2022EscapeCases) {
  struct Row {
    const char* what;
    std::u32string text;
    std::string bytes;
  };
  // An escape is written only when the set changes, so two kanji share one, and katakana followed
  // by kanji switches directly without passing through the single-byte set. Before a line end the
  // double-byte set is closed first, so CR LF is never read as half of a kanji.
  const Row kRows[] = {
      {"ASCII only", U"AB", "AB"},
      {"kanji", U"\u4E9C", "\x1B$B\x30\x21\x1B(J"},
      {"kanji then ASCII", U"\u4E9C" "A", "\x1B$B\x30\x21\x1B(JA"},
      {"two kanji share one escape", U"\u4E9C\u4E9C", "\x1B$B\x30\x21\x30\x21\x1B(J"},
      {"katakana", U"\uFF71", "\x1B(I\x31\x1B(J"},
      {"katakana then kanji", U"\uFF71\u4E9C", "\x1B(I\x31\x1B$B\x30\x21\x1B(J"},
      {"line end leaves the double-byte set", U"\u4E9C\n", "\x1B$B\x30\x21\x1B(J\r\n"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    RouteResult enc = Route(U32(row.text), 12001, 20002, kComplete);
    EXPECT_EQ(Hex(enc.out), Hex(row.bytes));
    std::u32string back = FromU32(Route(row.bytes, 20002, 12001, kComplete).out);
    std::u32string want = row.text;
    // Encoding turned the bare LF into CR LF, and decoding keeps both. The expected text gets its
    // CR just before the final LF: kanji, LF becomes kanji, CR, LF.
    if (!want.empty() && want.back() == U'\n') want.insert(want.size() - 1, U"\r");
    EXPECT_EQ(back, want);
  }
}

TEST_F(UnicodeRouteTest, Iso2022DecoderStates) {
  struct Row {
    const char* what;
    std::string bytes;
    std::u32string text;
  };
  // With an unknown designation the escape lead-in is dropped and the bytes from its final letter
  // on are read as plain text. That is why ESC $ A followed by 30 21 gives A0! and not a kanji. SO
  // and SI around a katakana byte give the same result as the designation alone.
  const Row kRows[] = {
      {"katakana by ESC ( I", "\x1B(I\x31\x1B(B", U"\uFF71"},
      {"katakana by SO", "\x1B(I\x0E\x31\x0F\x1B(B", U"\uFF71"},
      {"unknown designation passes bytes", "\x1B(Zab", U"Zab"},
      {"ESC $ ( B is the double-byte set", "\x1B$(B\x30\x21\x1B(B", U"\u4E9C"},
      {"another double-byte set", "\x1B$A\x30\x21\x1B(B", U"A0!"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    RouteResult r = Route(row.bytes, 20002, 12001, kComplete);
    EXPECT_EQ(FromU32(r.out), row.text);
  }
}

// ---- every code of every set against iconv ----

struct SingleByteSet {
  uint16_t id;
  const char* iconv;  // null: uconv's name below
  const char* uconv;
};

// Runs the external uconv program and returns its output as code points. It serves the sets for
// which no iconv name is given.
std::u32string UconvDecodeAll(const char* name, const std::string& bytes) {
  return FromU32(RunFilter(std::string("uconv -f ") + name + " -t UTF-32BE", bytes));
}

TEST_F(UnicodeRouteTest, EverySingleByteCodeRoundTripsAsIconvSays) {
  // Each row names exactly one of the two references; the code below takes uconv whenever that
  // name is set.
  const SingleByteSet kSets[] = {
      {1250, "CP1250", nullptr},      {1251, "CP1251", nullptr},
      {1252, "CP1252", nullptr},      {1253, "CP1253", nullptr},
      {1254, "CP1254", nullptr},      {1255, "CP1255", nullptr},
      {1256, "CP1256", nullptr},      {1257, "CP1257", nullptr},
      {1258, "CP1258", nullptr},      {10000, "MACINTOSH", nullptr},
      {10006, nullptr, "x-mac-greek"}, {10007, "CP10007", nullptr},
      {10029, "MAC-CENTRALEUROPE", nullptr}, {10079, "MAC-IS", nullptr},
      {10081, nullptr, "x-mac-turkish"},
  };
  for (const SingleByteSet& set : kSets) {
    SCOPED_TRACE(set.id);
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    std::u32string oracle;
    if (set.uconv != nullptr) {
      std::string separated;
      // A newline after each upper byte keeps the positions fixed: 128 bytes give 256 characters,
      // with the result for 0x80 + i at index 2 * i. A byte that decoded to several characters
      // would break the count checked below.
      for (int b = 0x80; b < 256; ++b) separated += std::string(1, char(b)) + "\n";
      std::u32string got = UconvDecodeAll(set.uconv, separated);
      ASSERT_EQ(got.size(), 256u) << "uconv";
      for (int b = 0; b < 0x80; ++b) oracle.push_back(char32_t(b));
      // uconv marks an unmapped byte with U+FFFD, where this library gives 0x1A.
      for (size_t i = 0; i < got.size(); i += 2) oracle.push_back(got[i] == 0xFFFD ? 0x1A : got[i]);
    }
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      // A lone CR or LF comes out as the pair CR LF, so neither fits a test of one byte to one
      // character.
      if (b == '\r' || b == '\n') continue;
      std::u32string want;
      if (set.iconv != nullptr) {
        want = IconvDecode(set.iconv, std::string(1, char(b)));
        // An empty or longer result from iconv counts as no mapping.
        if (want.size() != 1) want = U"\x1A";
      } else {
        want = std::u32string(1, oracle[size_t(b)]);
      }
      std::u32string got = FromU32(Route(std::string(1, char(b)), set.id, 12001, kComplete).out);
      EXPECT_EQ(got, want);
      // A substitute cannot lead back to the byte it came from. This also passes over byte 0x1A
      // itself.
      if (want[0] == 0x1A) continue;
      std::string back = Route(U32(want), 12001, set.id, kComplete).out;
      // Two bytes of a set may share a code point, so the way back is held to the byte iconv
      // prefers. For the uconv sets it has to be the original byte.
      if (set.iconv != nullptr) EXPECT_EQ(Hex(back), Hex(IconvEncode(set.iconv, want[0])));
      else EXPECT_EQ(Hex(back), Hex(std::string(1, char(b))));
    }
  }
}

// The double-byte codes of a Shift-JIS or EUC set, decoded by us and by iconv, and the code
// points encoded back.
void CheckMultibyteSet(uint16_t id, const char* iconvName, const std::vector<std::string>& codes) {
  // Counts the codes that iconv maps to one character. Without a floor on it, a reference that
  // decoded nothing would let the whole test pass on substitutes alone.
  int agreed = 0;
  for (const std::string& code : codes) {
    SCOPED_TRACE(Hex(code));
    std::u32string want = IconvDecode(iconvName, code);
    RouteResult r = Route(code, id, 12001, kComplete);
    // An unmapped code must still be consumed whole. If only its lead were taken, the trail would
    // be read as a character of its own.
    ASSERT_EQ(r.consumed, int32_t(code.size()));
    std::u32string got = FromU32(r.out);
    if (want.size() != 1) {
      EXPECT_EQ(got, U"\x1A");
      continue;
    }
    EXPECT_EQ(got, want);
    // The expected way back is iconv's choice, not the code just decoded, because a set may hold
    // the same character at two codes.
    std::string preferred = IconvEncode(iconvName, want[0]);
    EXPECT_EQ(Hex(Route(U32(want), 12001, id, kComplete).out), Hex(preferred));
    ++agreed;
  }
  EXPECT_GT(agreed, 6000);
}

std::vector<std::string> ShiftJISCodes() {
  std::vector<std::string> codes;
  for (int b = 0; b < 0x100; ++b) {
    // Leaves out lead bytes, which are no characters alone, and the two line-end bytes. 0xFD to
    // 0xFF are skipped here and are not used as leads below either.
    if ((b >= 0x81 && b <= 0x9F) || b >= 0xE0 || b == '\r' || b == '\n') continue;
    codes.push_back(std::string(1, char(b)));
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    // The trails run through 0x7F, which belongs to no character, so its rejection is covered too.
    // The 60 leads with 189 trails each give 11340 codes.
    for (int trail = 0x40; trail <= 0xFC; ++trail) codes.push_back({char(lead), char(trail)});
  }
  return codes;
}

TEST_F(UnicodeRouteTest, EveryWindowsShiftJISCodeRoundTripsAsIconvSays) {
  CheckMultibyteSet(932, "WINDOWS-31J", ShiftJISCodes());
}

TEST_F(UnicodeRouteTest, EveryMacJapaneseCodeRoundTripsAsIconvsShiftJIS) {
  CheckMultibyteSet(10001, "SHIFT_JIS", ShiftJISCodes());
}

// Lists the single bytes 0 to 0x80 without CR and LF, then each lead with the trails from
// firstTrail up to a fixed end of 0xFE.
std::vector<std::string> DoubleByteCodes(int firstLead, int lastLead, int firstTrail) {
  std::vector<std::string> codes;
  for (int b = 0; b <= 0x80; ++b)
    if (b != '\r' && b != '\n') codes.push_back(std::string(1, char(b)));
  for (int lead = firstLead; lead <= lastLead; ++lead)
    for (int trail = firstTrail; trail <= 0xFE; ++trail) codes.push_back({char(lead), char(trail)});
  return codes;
}

TEST_F(UnicodeRouteTest, EveryChineseAndKoreanCodeRoundTripsAsIconvSays) {
  struct Set {
    uint16_t id;
    const char* iconv;
    int firstLead, lastLead, firstTrail;
  };
  // The ranges only need to cover a set, not match it exactly: a code inside them that iconv
  // rejects is expected to become one 0x1A. 950 and 10002 are both held to BIG5, so they have to
  // agree with the same reference.
  const Set kSets[] = {{936, "GBK", 0x81, 0xFE, 0x40},
                       {949, "CP949", 0x81, 0xFE, 0x41},
                       {950, "BIG5", 0x81, 0xFE, 0x40},
                       {1361, "JOHAB", 0x84, 0xF9, 0x31},
                       {10002, "BIG5", 0x81, 0xFE, 0x40},
                       {10003, "EUC-KR", 0xA1, 0xFE, 0xA1},
                       {10025, "EUC-CN", 0xA1, 0xFE, 0xA1}};
  for (const Set& set : kSets) {
    SCOPED_TRACE(set.id);
    CheckMultibyteSet(set.id, set.iconv, DoubleByteCodes(set.firstLead, set.lastLead, set.firstTrail));
  }
}

TEST_F(UnicodeRouteTest, EveryEucCodeRoundTripsAsIconvSays) {
  std::vector<std::string> codes;
  for (int b = 0; b < 0x80; ++b)
    if (b != '\r' && b != '\n' && b != 0 && b != 0x0E) codes.push_back(std::string(1, char(b)));
  // The prefix 8E selects half-width katakana, one byte from A1 to DF: 63 codes.
  for (int k = 0xA1; k <= 0xDF; ++k) codes.push_back({'\x8E', char(k)});
  for (int r = 0xA1; r <= 0xFE; ++r)
    for (int c = 0xA1; c <= 0xFE; ++c) {
      codes.push_back({char(r), char(c)});
      // The same row and cell behind 8F is the JIS X 0212 character, so the 94 by 94 grid is
      // walked once for each of the two sets, giving 17672 codes.
      codes.push_back({'\x8F', char(r), char(c)});
    }
  CheckMultibyteSet(20001, "EUC-JP", codes);
}

TEST_F(UnicodeRouteTest, EveryJisCodeRoundTripsAsIconvSays) {
  int agreed = 0;
  for (int r = 0x21; r <= 0x7E; ++r) {
    for (int c = 0x21; c <= 0x7E; ++c) {
      // Each code carries its own designation and closing escape, 8 bytes in all, so no shift
      // state passes from one code to the next.
      const std::string code = std::string("\x1B$B") + char(r) + char(c) + "\x1B(B";
      SCOPED_TRACE(Hex(code));
      std::u32string want = IconvDecode("ISO-2022-JP", code);
      std::u32string got = FromU32(Route(code, 20002, 12001, kComplete).out);
      if (want.size() != 1) {
        EXPECT_EQ(got, U"\x1A");
        continue;
      }
      EXPECT_EQ(got, want);
      // Our closing escape is ESC ( J, iconv's ESC ( B: compare what the bytes mean.
      std::string ours = Route(U32(want), 12001, 20002, kComplete).out;
      EXPECT_EQ(IconvDecode("ISO-2022-JP", ours), want);
      // The first five bytes, ESC $ B with row and cell, do have to match exactly; this pins the
      // character's code, which a comparison by meaning alone would leave open.
      EXPECT_EQ(ours.substr(0, 5), code.substr(0, 5));
      ++agreed;
    }
  }
  EXPECT_GT(agreed, 6000);
}

// ---- the destination choice ----

TEST_F(UnicodeRouteTest, AutomaticDestination) {
  struct Row {
    const char* what;
    std::u32string text;
    // The set the route reports in r.dst after choosing for itself.
    uint16_t chosen;
  };
  const Row kRows[] = {
      {"ASCII", U"plain text", 1252},
      {"Latin 1", U"caf\u00E9", 1252},
      {"Japanese", U"\u65E5\u672C", 932},
      {"Polish", U"\u0141\u00F3d\u017A", 1250},
      {"Hebrew", U"\u05E9\u05DC\u05D5\u05DD", 1255},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    // Both 0 and 20000 ask the route to pick the destination from the text, and they must pick
    // alike.
    for (uint16_t ask : {uint16_t(0), uint16_t(20000)}) {
      RouteResult r = Route(U32(row.text), 12001, ask, kComplete);
      EXPECT_EQ(r.dst, row.chosen);
      // The way back proves that the chosen set holds the whole text; a single substitute would
      // change it.
      EXPECT_EQ(FromU32(Route(r.out, r.dst, 12001, kComplete).out), row.text);
    }
  }
}

// ---- byte-order marks ----

TEST(ByteOrderMarkTest, DetectedInOrder) {
  struct Row {
    std::string bytes;
    uint16_t form;
    uint32_t length;
  };
  // The four-byte marks have to be tried first: FF FE 00 00 begins with the UTF-16 mark FF FE and
  // would otherwise be taken for 1200 with length 2. EF BF BE, the UTF-8 form of U+FFFE, is
  // accepted as a UTF-8 mark too. The last two rows show that a wrong first byte or a cut mark is
  // no mark.
  const Row kRows[] = {
      {std::string("\x00\x00\xFE\xFF", 4), 12001, 4},
      {std::string("\xFF\xFE\x00\x00", 4), 12000, 4},
      {"\xFE\xFF" "A", 1201, 2},                      {"\xFF\xFE" "A", 1200, 2},
      {"\xEF\xBB\xBF" "A", 65001, 3},                 {"\xEF\xBF\xBE" "A", 65001, 3},
      {"\x41\xBB\xBF", 0, 0},                         {"\xEF\xBB", 0, 0},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(kRows[i].bytes.data());
    const uint8_t* start = p;
    int32_t length = int32_t(kRows[i].bytes.size());
    uint16_t form = 0;
    EXPECT_EQ(GetByteOrderMark(&p, &length, &form), kRows[i].length);
    EXPECT_EQ(form, kRows[i].form);
    // The pointer and the remaining length must move together by the mark's size, and not at all
    // when there is no mark; otherwise the conversion that follows would run past the end.
    EXPECT_EQ(uint32_t(p - start), kRows[i].length);
    EXPECT_EQ(uint32_t(length), kRows[i].bytes.size() - kRows[i].length);
  }
  uint8_t out[4];
  EXPECT_EQ(PutByteOrderMark(out, 4, 12001), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\x00\x00\xFE\xFF", 4));
  // A mark is written whole or not at all: 3 bytes of room give 0 for UTF-32 but are just enough
  // for UTF-8.
  EXPECT_EQ(PutByteOrderMark(out, 3, 12000), 0u);
  EXPECT_EQ(PutByteOrderMark(out, 3, 65001), 3u);
  EXPECT_EQ(PutByteOrderMark(out, 4, 65000), 0u);
}

// ---- normalising conversions ----

TEST_F(UnicodeRouteTest, CompositionModes) {
  struct Row {
    const char* what;
    std::u32string in;
    uint16_t dst;
    tUnicodeCompositionMode mode;
    std::u32string out;
  };
  // U+AC01 is one past U+AC00, which gives the first lead and vowel, 1100 and 1161, and the
  // trailing consonant 11A7 + 1 = 11A8. In the reordering row the dot below, U+0323, sorts before
  // the circumflex, so the text composes through U+1EA1 to U+1EAD, although the marks arrive the
  // other way round.
  const Row kRows[] = {
      {"compose", U"A\u0300b", 12001, kUnicodeCompose, U"\u00C0b"},
      {"decompose", U"\u00C0b", 12001, kUnicodeDecompose, U"A\u0300b"},
      {"decompose Hangul", U"\uAC01", 12001, kUnicodeDecompose, U"\u1100\u1161\u11A8"},
      {"compose Hangul", U"\u1100\u1161\u11A8", 12001, kUnicodeCompose, U"\uAC01"},
      {"compose LV", U"\u1100\u1161" "A", 12001, kUnicodeCompose, U"\uAC00" "A"},
      {"mode 0 leaves it", U"A\u0300", 12001, kUnicodeNone, U"A\u0300"},
      {"compatibility maps are empty", U"A\u0300", 12001, kUnicodeCompatibilityCompose,
       U"A\u0300"},
      {"compose with marks reordered", U"a\u0302\u0323", 12001, kUnicodeCompose, U"\u1EAD"},
      {"line ends while composing", U"e\u0301\ne", 12001, kUnicodeCompose, U"\u00E9\r\ne"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    RouteResult r = Route(U32(row.in), 12001, row.dst, kComplete, 4096, row.mode);
    EXPECT_EQ(FromU32(r.out), row.out);
    // Consumption is counted in source bytes, 4 for each UTF-32 character, even where several
    // characters merge into one or one splits into several.
    EXPECT_EQ(r.consumed, int32_t(row.in.size() * 4));
  }
  // To a character set: composed first, so A + grave fits into 1252 as one byte.
  EXPECT_EQ(Hex(Route(U32(U"A\u0300"), 12001, 1252, kComplete, 64, kUnicodeCompose).out),
            Hex("\xC0"));
  // From a character set with decomposition.
  EXPECT_EQ(FromU32(Route("\xC0", 1252, 12001, kComplete, 64, kUnicodeDecompose).out),
            U"A\u0300");
}

}  // namespace

namespace {

// The charset-aware string functions that go through the Unicode route.
TEST_F(UnicodeRouteTest, CharacterComparisonAndInPlaceConversion) {
  // The result is 0 for equal, 1 when the first character is greater, 2 when the second is, and -1
  // when the set has no table. Only the first character counts, so a trailing x makes no
  // difference. The order is by code point, not by byte value.
  EXPECT_EQ(mb_chrcmp("\xE9", "e", 1252), 1);
  EXPECT_EQ(mb_chrcmp("e", "\xE9", 1252), 2);
  EXPECT_EQ(mb_chrcmp("\xC3\xA9", "\xC3\xA9x", 65001), 0);
  EXPECT_EQ(mb_chrcmp("\x88\x9F", "\x88\xA0", 932), 2);  // U+4E9C < U+5516
  EXPECT_EQ(mb_chrcmp("a", "a", 20003), -1);              // no table for the set

  // The array is source and destination at once, so it must have room for the longer result. The
  // returned size counts the NUL: c, a, f, two bytes for e acute and the terminator make 6.
  char text[16] = "caf\xE9";
  EXPECT_EQ(mb_convert(text, 1252, 65001, sizeof text), 6u);
  EXPECT_STREQ(text, "caf\xC3\xA9");
  // Back, composing: e + combining acute becomes one byte.
  char decomposed[16] = "e\xCC\x81!";
  EXPECT_EQ(mb_convert(decomposed, 65001, 1252, sizeof decomposed), 3u);
  EXPECT_STREQ(decomposed, "\xE9!");
  // Too little room: whole characters only.
  char cut[8] = "\xE9\xE9\xE9";
  // One e acute with its NUL takes 3 bytes and a second would need 5, so with 4 the text is cut
  // after the first. A return value above the given room is how the caller learns that the text
  // did not fit.
  EXPECT_GT(mb_convert(cut, 1252, 65001, 4), 4u);
  EXPECT_STREQ(cut, "\xC3\xA9");
}

}  // namespace
