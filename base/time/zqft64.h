// 64-bit arithmetic on pairs of 32-bit words (low, high), as native times are stored. Every
// operation is modulo 2^64. The time conversions of zqtime.h use plain 64-bit arithmetic, which
// gives the same results; these functions serve code that keeps such pairs. Stateless.
#pragma once

#include <cstdint>

struct tZQFt64 {
  uint32_t low;
  uint32_t high;
};

// The 64-bit value of a pair and the pair of a value.
constexpr uint64_t FtToU64(tZQFt64 v) { return uint64_t(v.high) << 32 | v.low; }
constexpr tZQFt64 U64ToFt(uint64_t v) { return tZQFt64{uint32_t(v), uint32_t(v >> 32)}; }

// a + b.
tZQFt64 FtAddFt(tZQFt64 a, tZQFt64 b);
// a + b + *carry (0 or 1; any non-zero value counts as 1); *carry receives the carry out (0 or 1).
tZQFt64 FtAdcFt(tZQFt64 a, tZQFt64 b, uint16_t* carry);
// a - b.
tZQFt64 FtSubFt(tZQFt64 a, tZQFt64 b);
// The two's complement -a.
tZQFt64 FtNegFt(tZQFt64 a);
// multiplier x value.
tZQFt64 FtMulDw(uint32_t multiplier, tZQFt64 value);
// a x b, the full 64-bit product.
tZQFt64 FtMulDwDw(uint32_t a, uint32_t b);
// The upper 64 bits of the 128-bit product value x multiplier, shifted right by shift (0-63;
// larger shifts give 0). With the multiplier 0xD6BF94D5E57A42BD and shift 23 this is exact
// division by 10,000,000 for every 64-bit value.
tZQFt64 FtDivFtBogus(tZQFt64 value, tZQFt64 multiplier, int shift);
// value / divisor cut toward zero; 0xFFFFFFFF when divisor is 0 or not greater than the high word
// (the quotient would not fit in 32 bits).
uint32_t DwDivFtDw(tZQFt64 value, uint32_t divisor);
