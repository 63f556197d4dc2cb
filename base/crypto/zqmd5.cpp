// MD5 (RFC 1321): the block function; buffering and padding are CMessageDigest's.
//
// The block loop keeps the chaining state in registers across blocks and reads each message word
// once, straight from the caller's bytes. Each operation adds the word and the round constant to
// a first, which does not wait for b, so only the boolean function and the rotation stand on the
// chain from one operation to the next; the shift counts and constants are template arguments.
#include <bit>
#include <cstring>

#include "base/crypto/zqdigest.h"

namespace {

// The message word i of a block: little-endian, as MD5 reads it.
inline uint32_t Word(const uint8_t* block, int i) {
  uint32_t w;
  std::memcpy(&w, block + 4 * i, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

// a = b + ((a + fn(b, c, d) + x + t) <<< s). The constant t is the integer part of
// 2^32 x |sin(i)| for operation i (1-64).
// F(b, c, d) = (b & c) | (~b & d), written as d ^ (b & (c ^ d)).
template <int s, uint32_t t>
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x) {
  a += x + t;
  a += d ^ (b & (c ^ d));
  a = b + std::rotl(a, s);
}
// G(b, c, d) = (b & d) | (c & ~d): the two halves share no bit, so they are added one at a time
// and the half without b goes first.
template <int s, uint32_t t>
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x) {
  a += x + t;
  a += c & ~d;
  a += b & d;
  a = b + std::rotl(a, s);
}
// H(b, c, d) = b ^ c ^ d, with c ^ d (known before b) taken first.
template <int s, uint32_t t>
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x) {
  a += x + t;
  a += b ^ (c ^ d);
  a = b + std::rotl(a, s);
}
template <int s, uint32_t t>
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x) {
  a += x + t;
  a += c ^ (b | ~d);
  a = b + std::rotl(a, s);
}

}  // namespace

MD5::MD5() { Reset(); }

void MD5::Transform(const uint8_t* block) { TransformBlocks(block, 1); }

void MD5::TransformBlocks(const uint8_t* blocks, size_t count) {
  uint32_t a0 = fState[0], b0 = fState[1], c0 = fState[2], d0 = fState[3];
  for (; count > 0; --count, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Word(blocks, i);
    uint32_t a = a0, b = b0, c = c0, d = d0;

    // Round 1.
    StepF<7, 0xd76aa478>(a, b, c, d, x[0]);
    StepF<12, 0xe8c7b756>(d, a, b, c, x[1]);
    StepF<17, 0x242070db>(c, d, a, b, x[2]);
    StepF<22, 0xc1bdceee>(b, c, d, a, x[3]);
    StepF<7, 0xf57c0faf>(a, b, c, d, x[4]);
    StepF<12, 0x4787c62a>(d, a, b, c, x[5]);
    StepF<17, 0xa8304613>(c, d, a, b, x[6]);
    StepF<22, 0xfd469501>(b, c, d, a, x[7]);
    StepF<7, 0x698098d8>(a, b, c, d, x[8]);
    StepF<12, 0x8b44f7af>(d, a, b, c, x[9]);
    StepF<17, 0xffff5bb1>(c, d, a, b, x[10]);
    StepF<22, 0x895cd7be>(b, c, d, a, x[11]);
    StepF<7, 0x6b901122>(a, b, c, d, x[12]);
    StepF<12, 0xfd987193>(d, a, b, c, x[13]);
    StepF<17, 0xa679438e>(c, d, a, b, x[14]);
    StepF<22, 0x49b40821>(b, c, d, a, x[15]);
    // Round 2.
    StepG<5, 0xf61e2562>(a, b, c, d, x[1]);
    StepG<9, 0xc040b340>(d, a, b, c, x[6]);
    StepG<14, 0x265e5a51>(c, d, a, b, x[11]);
    StepG<20, 0xe9b6c7aa>(b, c, d, a, x[0]);
    StepG<5, 0xd62f105d>(a, b, c, d, x[5]);
    StepG<9, 0x02441453>(d, a, b, c, x[10]);
    StepG<14, 0xd8a1e681>(c, d, a, b, x[15]);
    StepG<20, 0xe7d3fbc8>(b, c, d, a, x[4]);
    StepG<5, 0x21e1cde6>(a, b, c, d, x[9]);
    StepG<9, 0xc33707d6>(d, a, b, c, x[14]);
    StepG<14, 0xf4d50d87>(c, d, a, b, x[3]);
    StepG<20, 0x455a14ed>(b, c, d, a, x[8]);
    StepG<5, 0xa9e3e905>(a, b, c, d, x[13]);
    StepG<9, 0xfcefa3f8>(d, a, b, c, x[2]);
    StepG<14, 0x676f02d9>(c, d, a, b, x[7]);
    StepG<20, 0x8d2a4c8a>(b, c, d, a, x[12]);
    // Round 3.
    StepH<4, 0xfffa3942>(a, b, c, d, x[5]);
    StepH<11, 0x8771f681>(d, a, b, c, x[8]);
    StepH<16, 0x6d9d6122>(c, d, a, b, x[11]);
    StepH<23, 0xfde5380c>(b, c, d, a, x[14]);
    StepH<4, 0xa4beea44>(a, b, c, d, x[1]);
    StepH<11, 0x4bdecfa9>(d, a, b, c, x[4]);
    StepH<16, 0xf6bb4b60>(c, d, a, b, x[7]);
    StepH<23, 0xbebfbc70>(b, c, d, a, x[10]);
    StepH<4, 0x289b7ec6>(a, b, c, d, x[13]);
    StepH<11, 0xeaa127fa>(d, a, b, c, x[0]);
    StepH<16, 0xd4ef3085>(c, d, a, b, x[3]);
    StepH<23, 0x04881d05>(b, c, d, a, x[6]);
    StepH<4, 0xd9d4d039>(a, b, c, d, x[9]);
    StepH<11, 0xe6db99e5>(d, a, b, c, x[12]);
    StepH<16, 0x1fa27cf8>(c, d, a, b, x[15]);
    StepH<23, 0xc4ac5665>(b, c, d, a, x[2]);
    // Round 4.
    StepI<6, 0xf4292244>(a, b, c, d, x[0]);
    StepI<10, 0x432aff97>(d, a, b, c, x[7]);
    StepI<15, 0xab9423a7>(c, d, a, b, x[14]);
    StepI<21, 0xfc93a039>(b, c, d, a, x[5]);
    StepI<6, 0x655b59c3>(a, b, c, d, x[12]);
    StepI<10, 0x8f0ccc92>(d, a, b, c, x[3]);
    StepI<15, 0xffeff47d>(c, d, a, b, x[10]);
    StepI<21, 0x85845dd1>(b, c, d, a, x[1]);
    StepI<6, 0x6fa87e4f>(a, b, c, d, x[8]);
    StepI<10, 0xfe2ce6e0>(d, a, b, c, x[15]);
    StepI<15, 0xa3014314>(c, d, a, b, x[6]);
    StepI<21, 0x4e0811a1>(b, c, d, a, x[13]);
    StepI<6, 0xf7537e82>(a, b, c, d, x[4]);
    StepI<10, 0xbd3af235>(d, a, b, c, x[11]);
    StepI<15, 0x2ad7d2bb>(c, d, a, b, x[2]);
    StepI<21, 0xeb86d391>(b, c, d, a, x[9]);

    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  fState[0] = a0;
  fState[1] = b0;
  fState[2] = c0;
  fState[3] = d0;
}
