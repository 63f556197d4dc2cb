// CRC-16 (XMODEM form, bytes exchanged) and CRC-32 (zlib's) checksums.
#include "base/crypto/zqcrc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Bit-at-a-time CRC-16/XMODEM register update, written independently of the table-driven code.
uint16_t BitwiseXmodem(const uint8_t* p, size_t n, uint16_t reg) {
  uint32_t crc = reg;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
      crc &= 0xFFFFu;
    }
  }
  return static_cast<uint16_t>(crc);
}

uint16_t Swap(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Crc16Row {
  const char* text;
  uint16_t start;
  uint16_t expected;
};

const Crc16Row kCrc16Rows[] = {
    {"abc", 0, 0xD69D},
    {"123456789", 0, 0xC331},  // XMODEM's catalogue check value 0x31C3, bytes exchanged
    {"A", 0, 0xE558},          // XMODEM 0x58E5
    {"", 0, 0x0000},
    {"", 0x1234, 0x3412},  // no data: the start value, bytes exchanged
};

TEST(ZQCrcTest, Crc16KnownValues) {
  for (size_t i = 0; i < std::size(kCrc16Rows); ++i) {
    SCOPED_TRACE(i);
    const Crc16Row& row = kCrc16Rows[i];
    EXPECT_EQ(CalcCRC(row.text, std::strlen(row.text), row.start), row.expected);
  }
}

TEST(ZQCrcTest, Crc16MatchesBitwiseReferenceOnRandomData) {
  std::mt19937 rng(1601);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> data = RandomBytes(rng, rng() % 700);
    const auto start = static_cast<uint16_t>(rng());
    EXPECT_EQ(CalcCRC(data.data(), data.size(), start), Swap(BitwiseXmodem(data.data(), data.size(), start)));
  }
}

// Chaining passes the previous (byte-exchanged) result as the new register value as it is. The
// stored values depend on exactly this, so it must not be "fixed" into a true continuation.
TEST(ZQCrcTest, Crc16ChainingUsesTheReturnedValueAsStart) {
  const char first[] = "hello, ";
  const char second[] = "world";
  const uint16_t chained = CalcCRC(second, 5, CalcCRC(first, 7, 0));
  const uint16_t expected =
      Swap(BitwiseXmodem(reinterpret_cast<const uint8_t*>(second), 5,
                         Swap(BitwiseXmodem(reinterpret_cast<const uint8_t*>(first), 7, 0))));
  EXPECT_EQ(chained, expected);
}

TEST(ZQCrcTest, NullDataIsEmpty) {
  EXPECT_EQ(CalcCRC(nullptr, 10, 0xABCD), 0xCDAB);
  EXPECT_EQ(CalcCRC32Long(nullptr, 10), 0u);
  EXPECT_EQ(CalcCRC32(nullptr, 10), 0u);
}

struct Crc32Row {
  const char* text;
  uint32_t expected;
};

const Crc32Row kCrc32Rows[] = {
    {"", 0x00000000u},
    {"123456789", 0xCBF43926u},  // the ISO 3309 / V.42 check value
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
};

TEST(ZQCrcTest, Crc32KnownValues) {
  for (size_t i = 0; i < std::size(kCrc32Rows); ++i) {
    SCOPED_TRACE(i);
    const auto n = static_cast<uint32_t>(std::strlen(kCrc32Rows[i].text));
    EXPECT_EQ(CalcCRC32Long(kCrc32Rows[i].text, n), kCrc32Rows[i].expected);
    EXPECT_EQ(CalcCRC32(kCrc32Rows[i].text, static_cast<int16_t>(n)), kCrc32Rows[i].expected);
  }
}

TEST(ZQCrcTest, Crc32MatchesZlibOnRandomData) {
  std::mt19937 rng(3309);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    // Mostly short buffers, some up to 64 KB.
    const size_t n = (i % 10 == 0) ? rng() % 65536 : rng() % 300;
    const std::vector<uint8_t> data = RandomBytes(rng, n);
    const uLong zlib = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(n));
    EXPECT_EQ(CalcCRC32Long(data.data(), static_cast<uint32_t>(n)), static_cast<uint32_t>(zlib));
    if (n < 32768) {
      EXPECT_EQ(CalcCRC32(data.data(), static_cast<int16_t>(n)), static_cast<uint32_t>(zlib));
    }
  }
}

TEST(ZQCrcTest, Crc32ShortLengthLimits) {
  std::mt19937 rng(32767);
  const std::vector<uint8_t> data = RandomBytes(rng, 32767);
  EXPECT_EQ(CalcCRC32(data.data(), 32767), static_cast<uint32_t>(crc32(0L, data.data(), 32767)));
  // A negative length reads nothing.
  EXPECT_EQ(CalcCRC32(data.data(), -1), 0u);
  EXPECT_EQ(CalcCRC32(data.data(), INT16_MIN), 0u);
}

}  // namespace
