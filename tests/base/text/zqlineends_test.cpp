/*
 * Runs ZQConvertLineEnds over short texts and checks both the bytes written and the count of
 * source bytes consumed. Convert supplies an output buffer with guard bytes and returns both
 * results, while Wide builds UTF-16 or UTF-32 text for input and expectation alike. The in-place
 * test calls the converter directly, because there source and output are one buffer.
 */
#include "base/text/zqlineends.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Converted {
  uint32_t consumed;
  std::string out;
};

Converted Convert(const std::string& in, tEOLType mode, int unit, bool bigEndian,
                  uint32_t capacity, const uint8_t* table = nullptr) {
  std::string out(capacity + 4, '\xEE');
  // Goes in as the capacity in bytes and comes back as the number of bytes produced.
  uint32_t written = capacity;
  uint32_t consumed = ZQConvertLineEnds(reinterpret_cast<const uint8_t*>(in.data()),
                                        uint32_t(in.size()), reinterpret_cast<uint8_t*>(out.data()),
                                        &written, mode, unit, bigEndian, table);
  // The first byte past the capacity must still hold the fill value, so an overrun shows here.
  EXPECT_EQ(out[capacity], '\xEE');
  out.resize(written);
  return {consumed, out};
}

// Text in UTF-16 or UTF-32 from ASCII, in the given byte order.
std::string Wide(const std::string& ascii, int unit, bool bigEndian) {
  std::string s;
  for (char c : ascii) {
    std::string u(size_t(unit), '\0');
    // An ASCII value sits in the low-order byte, so 'A' in two bytes is 00 41 big-endian and 41 00
    // little-endian.
    u[bigEndian ? size_t(unit - 1) : 0] = c;
    s += u;
  }
  return s;
}

TEST(ZQTranslateLineEnds, EveryUnitWidthAndByteOrder) {
  struct Row {
    tEOLType mode;
    const char* out;
  };
  static const Row kRows[] = {{kEOLCR, "A\rB\rC\rD"},
                              {kEOLLF, "A\nB\nC\nD"},
                              {kEOLCRLF, "A\r\nB\r\nC\r\nD"},
                              {kEOLUntouched, "ABCD"}};  // not a line-end mode: dropped
  const std::string in = "A\r\nB\rC\nD";
  for (int unit : {1, 2, 4}) {
    for (bool bigEndian : {false, true}) {
      for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(testing::Message() << unit << (bigEndian ? " BE " : " LE ") << i);
        Converted c = Convert(Wide(in, unit, bigEndian), kRows[i].mode, unit, bigEndian, 64);
        EXPECT_EQ(c.consumed, in.size() * size_t(unit));
        EXPECT_EQ(c.out, Wide(kRows[i].out, unit, bigEndian));
      }
    }
  }
}

TEST(ZQTranslateLineEnds, UnitsThatAreNotLineEndsInTheOtherByteOrder) {
  // U+0D00 and U+0A00 in little-endian read as CR and LF only in big-endian.
  std::string text("\x0D\x00\x0A\x00", 4);
  EXPECT_EQ(Convert(text, kEOLCRLF, 2, true, 16).out, std::string("\x0D\x00\x0A\x00", 4));
  EXPECT_EQ(Convert(text, kEOLLF, 2, false, 16).out, std::string("\x0A\x00", 2));
}

TEST(ZQTranslateLineEnds, StopsBeforeWhatDoesNotFitAndAPartialUnit) {
  // A takes 2 of the 4 output bytes and CR LF needs 4 more, so the CR stays unconsumed rather than
  // leaving half a pair.
  Converted c = Convert(Wide("A\rB", 2, false), kEOLCRLF, 2, false, 4);
  EXPECT_EQ(c.consumed, 2u);
  EXPECT_EQ(c.out, Wide("A", 2, false));
  c = Convert(Wide("AB", 2, false) + "C", kEOLCR, 2, false, 16);
  EXPECT_EQ(c.consumed, 4u);  // the odd byte is no unit
  EXPECT_EQ(c.out, Wide("AB", 2, false));
}

TEST(ZQTranslateLineEnds, InPlaceShorteningAndTheTable) {
  std::string text = "a\r\nb\r\nc";
  uint32_t written = uint32_t(text.size());
  auto* p = reinterpret_cast<uint8_t*>(text.data());
  // LF is never longer than the ending it replaces, so writing cannot overtake reading: 7 bytes
  // in, 5 out.
  EXPECT_EQ(ZQConvertLineEnds(p, uint32_t(text.size()), p, &written, kEOLLF, 1, false, nullptr), 7u);
  EXPECT_EQ(text.substr(0, written), "a\nb\nc");
  uint8_t upper[256];
  for (int b = 0; b < 256; ++b) upper[b] = uint8_t(b >= 'a' && b <= 'z' ? b - 32 : b);
  EXPECT_EQ(Convert("ab\rc", kEOLCRLF, 1, false, 16, upper).out, "AB\r\nC");
}

}  // namespace
