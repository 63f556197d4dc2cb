// What the CAST-128 round codes share (internal to the cipher's files): the big-endian halves, the
// Feistel network on a few independent blocks at once, and the portable round functions. A round
// code is a type with Mix<Type>(l, r, km, kr), which does l ^= f(r) with f the RFC 2144 round
// function of type 1, 2 or 3 under the masking subkey km and the rotation subkey kr, and kLanes,
// the number of blocks it runs best together.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/crypto/zqcast128.h"
#include "base/crypto/zqcast128_sboxes.h"

namespace cast128 {

inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBigEndian(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The round function of type 1, 2 or 3; I is split into bytes Ia (most significant) to Id. The
// rotation count is taken modulo 32, since a rotation subkey is a whole word of which five bits
// count.
template <int Type>
inline uint32_t F(uint32_t d, uint32_t km, uint32_t kr) {
  const uint32_t (&s1)[256] = kCast128SBox[0];
  const uint32_t (&s2)[256] = kCast128SBox[1];
  const uint32_t (&s3)[256] = kCast128SBox[2];
  const uint32_t (&s4)[256] = kCast128SBox[3];
  const uint32_t masked = Type == 1 ? km + d : Type == 2 ? (km ^ d) : km - d;
  const uint32_t i = std::rotl(masked, static_cast<int>(kr & 31u));
  const uint32_t a = s1[i >> 24], b = s2[(i >> 16) & 0xFF], c = s3[(i >> 8) & 0xFF], e = s4[i & 0xFF];
  if constexpr (Type == 1) return ((a ^ b) - c) + e;
  if constexpr (Type == 2) return ((a - b) + c) ^ e;
  return ((a + b) ^ c) - e;
}

// The round code in plain C++, for any processor. Four blocks keep their halves in registers;
// more spill and run slower.
struct PortableRounds {
  static constexpr size_t kLanes = 4;
  template <int Type>
  static void Mix(uint32_t& l, uint32_t r, uint32_t km, uint32_t kr) {
    l ^= F<Type>(r, km, kr);
  }
};

// Round r (1-16) of the Feistel network on N independent blocks at once: new L = old R, new R =
// old L xor f(old R). The halves are renamed rather than moved, so each call names the halves that
// receive f. The blocks share nothing (there is no chaining), so their rounds are interleaved:
// the processor overlaps the S-box look-ups of one block with those of the others instead of
// waiting out each round's chain of dependent steps.
template <class Rounds, int Type, size_t N>
inline void Round(uint32_t (&l)[N], const uint32_t (&r)[N], const uint32_t* k, int round) {
  const uint32_t km = k[round - 1];
  const uint32_t kr = k[16 + round - 1];
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) Rounds::template Mix<Type>(l[j], r[j], km, kr);
}

// Round R at step P (0-15) of the network: type 1, 2, 3 in turn by round number; the halves
// receiving f alternate, a at even steps, b at odd ones.
template <class Rounds, int P, int R, size_t N>
inline void Step(uint32_t (&a)[N], uint32_t (&b)[N], const uint32_t* k) {
  constexpr int kType = (R - 1) % 3 + 1;
  if constexpr (P % 2 == 0) {
    Round<Rounds, kType>(a, b, k, R);
  } else {
    Round<Rounds, kType>(b, a, k, R);
  }
}

// N blocks enciphered (rounds 1 to 16) or deciphered (16 down to 1) in place. Either way the
// first word of a block is the half the first round changes and, after an even number of rounds,
// the output is the other half followed by that one: enciphering reads L0, R0 and writes R16, L16;
// deciphering reads R16, L16 and writes L0, R0.
//
// The function stays a function of its own: inlined into the loop over the buffer, the loop's own
// pointers and counts compete with the halves for registers and the compiler spills twice
// as often (about 6% slower).
template <class Rounds, size_t N, bool kDecipher, int... P>
[[gnu::noinline]] void Blocks(uint8_t* blocks, const uint32_t* k,
                              std::integer_sequence<int, P...> /*steps*/) {
  uint32_t a[N], b[N];
  // Unrolled, so that the halves live in registers rather than in the arrays.
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    a[j] = LoadBigEndian(blocks + j * kCast128BlockBytes);
    b[j] = LoadBigEndian(blocks + j * kCast128BlockBytes + 4);
  }
  (Step<Rounds, P, kDecipher ? 16 - P : P + 1>(a, b, k), ...);
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    StoreBigEndian(b[j], blocks + j * kCast128BlockBytes);
    StoreBigEndian(a[j], blocks + j * kCast128BlockBytes + 4);
  }
}

inline size_t BlockCount(size_t length) {
  return length / kCast128BlockBytes + (length % kCast128BlockBytes != 0);
}

// N blocks through Blocks<Rounds, N>, with N (1-8) known only at run time.
template <class Rounds, template <class, size_t> class Blocks>
void RunLanes(size_t n, uint8_t* blocks, const uint32_t* schedule) {
  switch (n) {
    case 1: Blocks<Rounds, 1>::Run(blocks, schedule); break;
    case 2: Blocks<Rounds, 2>::Run(blocks, schedule); break;
    case 3: Blocks<Rounds, 3>::Run(blocks, schedule); break;
    case 4: Blocks<Rounds, 4>::Run(blocks, schedule); break;
    case 5: Blocks<Rounds, 5>::Run(blocks, schedule); break;
    case 6: Blocks<Rounds, 6>::Run(blocks, schedule); break;
    case 7: Blocks<Rounds, 7>::Run(blocks, schedule); break;
    default: Blocks<Rounds, 8>::Run(blocks, schedule); break;
  }
}

// Every block of the buffer through Blocks<Rounds, N>, Rounds::kLanes at a time.
//
// With eight lanes, a block costs about the same from four lanes up (1.0-1.1 times the eight
// lanes' time on a Zen 3 processor), while fewer lanes wait out each round's chain of steps
// (two lanes 1.9 times, one 3.1 times). So the blocks left after the groups of eight run in at
// most two groups of four to eight: 82 blocks as nine groups of eight and two of five rather
// than ten of eight and one of two; fewer than eight blocks all together. With four lanes (the
// C++ rounds, which spill beyond four) the blocks left run two at a time, then the last one
// alone (a packet's payload is often only a few blocks long).
template <class Rounds, template <class, size_t> class Blocks>
void ForEachBlockInLanes(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  if (buffer == nullptr || schedule == nullptr) return;
  constexpr size_t kLanes = Rounds::kLanes;
  const size_t blocks = BlockCount(length);
  size_t b = 0;
  if constexpr (kLanes == 8) {
    for (; blocks - b >= 16 || blocks - b == 8; b += 8) {
      Blocks<Rounds, 8>::Run(buffer + b * kCast128BlockBytes, schedule);
    }
    size_t left = blocks - b;
    if (left > 8) {
      const size_t first = (left + 1) / 2;
      RunLanes<Rounds, Blocks>(first, buffer + b * kCast128BlockBytes, schedule);
      b += first;
      left -= first;
    }
    if (left > 0) RunLanes<Rounds, Blocks>(left, buffer + b * kCast128BlockBytes, schedule);
  } else {
    for (; b + kLanes <= blocks; b += kLanes) {
      Blocks<Rounds, kLanes>::Run(buffer + b * kCast128BlockBytes, schedule);
    }
    for (; b + 2 <= blocks; b += 2) {
      Blocks<Rounds, 2>::Run(buffer + b * kCast128BlockBytes, schedule);
    }
    if (b < blocks) Blocks<Rounds, 1>::Run(buffer + b * kCast128BlockBytes, schedule);
  }
}

// Blocks one way, as class templates for ForEachBlockInLanes.
template <class Rounds, size_t N>
struct Encipher {
  static void Run(uint8_t* blocks, const uint32_t* k) {
    Blocks<Rounds, N, false>(blocks, k, std::make_integer_sequence<int, 16>());
  }
};
template <class Rounds, size_t N>
struct Decipher {
  static void Run(uint8_t* blocks, const uint32_t* k) {
    Blocks<Rounds, N, true>(blocks, k, std::make_integer_sequence<int, 16>());
  }
};

}  // namespace cast128
