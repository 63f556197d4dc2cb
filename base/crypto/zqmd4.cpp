// MD4 (RFC 1320): the block function; buffering and padding are CMessageDigest's.
#include <bit>

#include "base/crypto/zqdigest.h"

namespace {

// Bitwise choice: where a bit of x is 1 the result takes y's bit, otherwise z's.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// One operation: a = (a + fn(b, c, d) + x + t) <<< s, with t 0, sqrt(2) x 2^30 or sqrt(3) x 2^30
// for the three rounds.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  // The additions wrap modulo 2^32, which the algorithm relies on; only a changes.
  a = std::rotl(a + Fn(b, c, d) + x + t, s);
}

}  // namespace

MD4::MD4() { Reset(); }

void MD4::Transform(const uint8_t* block) {
  uint32_t x[16];
  // Copies the block into words first, so it needs no particular alignment, but 64 bytes must be
  // readable.
  Decode(block, 64, x);
  uint32_t a = fState[0], b = fState[1], c = fState[2], d = fState[3];

  // Round 1.
  Step<F>(a, b, c, d, x[0], 3, 0x00000000);
  // The roles rotate with each step, so the word just computed becomes the next step's b. After
  // four steps each of a, b, c and d has been replaced once.
  Step<F>(d, a, b, c, x[1], 7, 0x00000000);
  Step<F>(c, d, a, b, x[2], 11, 0x00000000);
  Step<F>(b, c, d, a, x[3], 19, 0x00000000);
  Step<F>(a, b, c, d, x[4], 3, 0x00000000);
  Step<F>(d, a, b, c, x[5], 7, 0x00000000);
  Step<F>(c, d, a, b, x[6], 11, 0x00000000);
  Step<F>(b, c, d, a, x[7], 19, 0x00000000);
  Step<F>(a, b, c, d, x[8], 3, 0x00000000);
  Step<F>(d, a, b, c, x[9], 7, 0x00000000);
  Step<F>(c, d, a, b, x[10], 11, 0x00000000);
  Step<F>(b, c, d, a, x[11], 19, 0x00000000);
  Step<F>(a, b, c, d, x[12], 3, 0x00000000);
  Step<F>(d, a, b, c, x[13], 7, 0x00000000);
  Step<F>(c, d, a, b, x[14], 11, 0x00000000);
  Step<F>(b, c, d, a, x[15], 19, 0x00000000);
  // Round 2.
  Step<G>(a, b, c, d, x[0], 3, 0x5a827999);
  // Round 2 takes the words in strides of four: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
  Step<G>(d, a, b, c, x[4], 5, 0x5a827999);
  Step<G>(c, d, a, b, x[8], 9, 0x5a827999);
  Step<G>(b, c, d, a, x[12], 13, 0x5a827999);
  Step<G>(a, b, c, d, x[1], 3, 0x5a827999);
  Step<G>(d, a, b, c, x[5], 5, 0x5a827999);
  Step<G>(c, d, a, b, x[9], 9, 0x5a827999);
  Step<G>(b, c, d, a, x[13], 13, 0x5a827999);
  Step<G>(a, b, c, d, x[2], 3, 0x5a827999);
  Step<G>(d, a, b, c, x[6], 5, 0x5a827999);
  Step<G>(c, d, a, b, x[10], 9, 0x5a827999);
  Step<G>(b, c, d, a, x[14], 13, 0x5a827999);
  Step<G>(a, b, c, d, x[3], 3, 0x5a827999);
  Step<G>(d, a, b, c, x[7], 5, 0x5a827999);
  Step<G>(c, d, a, b, x[11], 9, 0x5a827999);
  Step<G>(b, c, d, a, x[15], 13, 0x5a827999);
  // Round 3.
  Step<H>(a, b, c, d, x[0], 3, 0x6ed9eba1);
  // Round 3 takes the words in bit-reversed order: step 1 (0001) uses word 8 (1000), step 3 (0011)
  // word 12 (1100).
  Step<H>(d, a, b, c, x[8], 9, 0x6ed9eba1);
  Step<H>(c, d, a, b, x[4], 11, 0x6ed9eba1);
  Step<H>(b, c, d, a, x[12], 15, 0x6ed9eba1);
  Step<H>(a, b, c, d, x[2], 3, 0x6ed9eba1);
  Step<H>(d, a, b, c, x[10], 9, 0x6ed9eba1);
  Step<H>(c, d, a, b, x[6], 11, 0x6ed9eba1);
  Step<H>(b, c, d, a, x[14], 15, 0x6ed9eba1);
  Step<H>(a, b, c, d, x[1], 3, 0x6ed9eba1);
  Step<H>(d, a, b, c, x[9], 9, 0x6ed9eba1);
  Step<H>(c, d, a, b, x[5], 11, 0x6ed9eba1);
  Step<H>(b, c, d, a, x[13], 15, 0x6ed9eba1);
  Step<H>(a, b, c, d, x[3], 3, 0x6ed9eba1);
  Step<H>(d, a, b, c, x[11], 9, 0x6ed9eba1);
  Step<H>(c, d, a, b, x[7], 11, 0x6ed9eba1);
  Step<H>(b, c, d, a, x[15], 15, 0x6ed9eba1);

  // Adds the result to the state the block started from, rather than replacing it. Without this
  // the steps could be run backwards from the output; the sums are the next block's starting
  // state.
  fState[0] += a;
  fState[1] += b;
  fState[2] += c;
  fState[3] += d;
}
