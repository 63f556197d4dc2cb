#include "transport/link/qvpcheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
    }
    table[byte] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

const uint16_t CRCTable[256] = {
#define QVP_ROW(i) kCrcTable[i], kCrcTable[i + 1], kCrcTable[i + 2], kCrcTable[i + 3]
    QVP_ROW(0),   QVP_ROW(4),   QVP_ROW(8),   QVP_ROW(12),  QVP_ROW(16),  QVP_ROW(20),
    QVP_ROW(24),  QVP_ROW(28),  QVP_ROW(32),  QVP_ROW(36),  QVP_ROW(40),  QVP_ROW(44),
    QVP_ROW(48),  QVP_ROW(52),  QVP_ROW(56),  QVP_ROW(60),  QVP_ROW(64),  QVP_ROW(68),
    QVP_ROW(72),  QVP_ROW(76),  QVP_ROW(80),  QVP_ROW(84),  QVP_ROW(88),  QVP_ROW(92),
    QVP_ROW(96),  QVP_ROW(100), QVP_ROW(104), QVP_ROW(108), QVP_ROW(112), QVP_ROW(116),
    QVP_ROW(120), QVP_ROW(124), QVP_ROW(128), QVP_ROW(132), QVP_ROW(136), QVP_ROW(140),
    QVP_ROW(144), QVP_ROW(148), QVP_ROW(152), QVP_ROW(156), QVP_ROW(160), QVP_ROW(164),
    QVP_ROW(168), QVP_ROW(172), QVP_ROW(176), QVP_ROW(180), QVP_ROW(184), QVP_ROW(188),
    QVP_ROW(192), QVP_ROW(196), QVP_ROW(200), QVP_ROW(204), QVP_ROW(208), QVP_ROW(212),
    QVP_ROW(216), QVP_ROW(220), QVP_ROW(224), QVP_ROW(228), QVP_ROW(232), QVP_ROW(236),
    QVP_ROW(240), QVP_ROW(244), QVP_ROW(248), QVP_ROW(252),
#undef QVP_ROW
};

uint16_t CalcCS(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return static_cast<uint16_t>(sum);
}

uint16_t CalcCS4(const uint8_t* data, size_t length) {
  // The sum of big-endian words is the sum of the bytes at each position within a word, weighted
  // by the position: the bytes of eight at a time are summed in 16-bit fields (even and odd
  // offsets apart), 256 words at most before a field could overflow, and then weighted.
  uint32_t sum = 0;
  size_t i = 0;
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  static_assert(std::endian::native == std::endian::little, "byte offsets below assume it");
#if defined(__SSE2__)
  // Sixteen bytes at a time the same way: the 16-bit lanes of `even` sum the bytes at offsets
  // 0, 2, ... 14 (lanes 0, 2, 4, 6 position 0 of a word, lanes 1, 3, 5, 7 position 2), those of
  // `odd` offsets 1, 3, ... 15 (positions 1 and 3).
  while (length - i >= 16) {
    const size_t end = i + std::min<size_t>((length - i) / 16, 256) * 16;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    for (; i < end; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      even = _mm_add_epi16(even, _mm_and_si128(bytes, lowBytes));
      odd = _mm_add_epi16(odd, _mm_srli_epi16(bytes, 8));
    }
    uint16_t e[8], o[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), odd);
    const uint32_t p0 = uint32_t(e[0]) + e[2] + e[4] + e[6], p2 = uint32_t(e[1]) + e[3] + e[5] + e[7];
    const uint32_t p1 = uint32_t(o[0]) + o[2] + o[4] + o[6], p3 = uint32_t(o[1]) + o[3] + o[5] + o[7];
    sum += (p0 << 24) + (p1 << 16) + (p2 << 8) + p3;
  }
#endif
  while (length - i >= 8) {
    const size_t end = i + std::min<size_t>((length - i) / 8, 256) * 8;
    uint64_t even = 0, odd = 0;
    for (; i < end; i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      even += word & kLowBytes;         // offsets 0, 2, 4, 6
      odd += (word >> 8) & kLowBytes;   // offsets 1, 3, 5, 7
    }
    const auto field = [](uint64_t v, int k) { return uint32_t(v >> (16 * k)) & 0xFFFFu; };
    sum += ((field(even, 0) + field(even, 2)) << 24) + ((field(odd, 0) + field(odd, 2)) << 16) +
           ((field(even, 1) + field(even, 3)) << 8) + (field(odd, 1) + field(odd, 3));
  }
  // What is left (fewer than eight bytes, starting on a word): whole words, then a partial one
  // padded with zero bytes.
  for (int shift = 24; i < length; ++i, shift = shift == 0 ? 24 : shift - 8) {
    sum += uint32_t{data[i]} << shift;
  }
  return static_cast<uint16_t>((sum >> 16) + (sum & 0xFFFFu));
}

uint16_t CalcCRC4(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ CRCTable[((crc >> 8) ^ data[i]) & 0xFFu]);
  }
  return crc;
}

const char* CheckFnName(tQVPCheckFn fn) {
  if (fn == &CalcCS) return "CS";
  if (fn == &CalcCS4) return "CS4";
  if (fn == &CalcCRC4) return "CRC";
  return "?";
}
