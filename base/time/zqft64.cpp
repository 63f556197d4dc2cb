/*
 * Each pair is widened to one integer, computed on and split again; 128 bits are used where a
 * carry or an upper half must survive.
 */
#include "base/time/zqft64.h"

tZQFt64 FtAddFt(tZQFt64 a, tZQFt64 b) { return U64ToFt(FtToU64(a) + FtToU64(b)); }

tZQFt64 FtAdcFt(tZQFt64 a, tZQFt64 b, uint16_t* carry) {
  // Bit 64 of the sum is the carry out. *carry is read before it is overwritten, so one variable
  // can chain additions from the lowest pair upward.
  const unsigned __int128 sum = static_cast<unsigned __int128>(FtToU64(a)) + FtToU64(b) +
                                (carry != nullptr && *carry != 0 ? 1 : 0);
  if (carry != nullptr) *carry = uint16_t(sum >> 64);
  return U64ToFt(uint64_t(sum));
}

tZQFt64 FtSubFt(tZQFt64 a, tZQFt64 b) { return U64ToFt(FtToU64(a) - FtToU64(b)); }

tZQFt64 FtNegFt(tZQFt64 a) { return U64ToFt(~FtToU64(a) + 1u); }

tZQFt64 FtMulDw(uint32_t multiplier, tZQFt64 value) {
  return U64ToFt(uint64_t(multiplier) * FtToU64(value));
}

tZQFt64 FtMulDwDw(uint32_t a, uint32_t b) { return U64ToFt(uint64_t(a) * b); }

tZQFt64 FtDivFtBogus(tZQFt64 value, tZQFt64 multiplier, int shift) {
  if (shift < 0 || shift > 63) return tZQFt64{0, 0};
  const unsigned __int128 product =
      static_cast<unsigned __int128>(FtToU64(value)) * FtToU64(multiplier);
  return U64ToFt(uint64_t(product >> 64) >> shift);
}

uint32_t DwDivFtDw(tZQFt64 value, uint32_t divisor) {
  // Pair (low 0, high 1) divided by 2 gives 0x80000000; divided by 1 it is refused.
  if (divisor == 0 || divisor <= value.high) return 0xFFFFFFFFu;
  return uint32_t(FtToU64(value) / divisor);
}
