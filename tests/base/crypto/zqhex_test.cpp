#include "base/crypto/zqhex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

TEST(ZQHexDigits, Table) {
  struct Row {
    char digit;
    int value;
  };
  const Row rows[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'A', 10}, {'f', 15}, {'F', 15},
      {'G', 16}, {'g', 16},    // no check is made: the code minus 55
      {'Z', 35}, {'@', 9}, {' ', -23},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(BINVAL(rows[i].digit), rows[i].value);
  }
  static_assert(HEX(0) == '0' && HEX(9) == '9' && HEX(10) == 'a' && HEX(15) == 'f');
  static_assert(HEX(0x1A) == 'a');  // only the low four bits count
  static_assert(HEX1(0xA5) == 'a' && HEX2(0xA5) == '5');
  static_assert(BIN("0a") == 0x0A && BIN("FF") == 0xFF && BIN("7f") == 0x7F);
}

TEST(ZQHexConvert, EdgeCases) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  char text[5] = "####";
  ConvertBinToHex(text, bytes, 2);
  EXPECT_EQ(std::string(text), "0aff");

  unsigned char back[3] = {1, 2, 3};
  ConvertHexToBin(back, "0AFF", 4);
  EXPECT_EQ(back[0], 0x0A);
  EXPECT_EQ(back[1], 0xFF);
  EXPECT_EQ(back[2], 3);  // nothing past length / 2

  ConvertHexToBin(back, "123", 3);  // an odd last digit is ignored
  EXPECT_EQ(back[0], 0x12);
  EXPECT_EQ(back[1], 0xFF);

  ConvertBinToHex(text, bytes, 0);   // nothing
  ConvertBinToHex(text, bytes, -5);
  ConvertHexToBin(back, "12", 1);
  EXPECT_EQ(std::string(text), "0aff");
  EXPECT_EQ(back[0], 0x12);
  ConvertBinToHex(nullptr, bytes, 2);
  ConvertHexToBin(nullptr, "12", 2);
}

// Against glibc's "%02x", and back in either case.
TEST(ZQHexConvert, MatchesSnprintfAndRoundTrips) {
  std::mt19937 rng(21);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    std::string data(rng() % 100, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::string oracle;
    for (unsigned char c : data) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", c);
      oracle += pair;
    }
    std::string text(data.size() * 2, '#');
    ConvertBinToHex(text.data(), data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(text, oracle);

    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string back(data.size(), '#');
    ConvertHexToBin(back.data(), upper.data(), static_cast<int32_t>(upper.size()));
    EXPECT_EQ(back, data);
  }
}

}  // namespace
