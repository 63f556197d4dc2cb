// Table-driven CRC-16 (CCITT, MSB first) and CRC-32 (reflected 0xEDB88320).
#include "base/crypto/zqcrc.h"

#include <array>

namespace {

// table[i] is the CCITT remainder of i << 8: the effect of one byte on an MSB-first register.
constexpr std::array<uint16_t, 256> MakeCcittTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
    }
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

// table[i] is the reflected remainder of i: the effect of one byte on an LSB-first register.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCcittTable = MakeCcittTable();
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

// Spot checks against the well-known first entries, so a slip in the generators fails the build.
static_assert(kCcittTable[1] == 0x1021 && kCcittTable[255] == 0x1EF0);
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

}  // namespace

uint16_t CalcCRC(const void* data, size_t length, uint16_t start) {
  uint32_t crc = start;
  if (data != nullptr) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
      crc = ((crc << 8) ^ kCcittTable[((crc >> 8) ^ p[i]) & 0xFFu]) & 0xFFFFu;
    }
  }
  return static_cast<uint16_t>(((crc << 8) | (crc >> 8)) & 0xFFFFu);
}

uint32_t CalcCRC32Long(const void* data, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  if (data != nullptr) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) {
      crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[i]) & 0xFFu];
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

uint32_t CalcCRC32(const void* data, int16_t length) {
  return CalcCRC32Long(data, length > 0 ? static_cast<uint32_t>(length) : 0u);
}
