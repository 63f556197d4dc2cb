// CAST-128 (RFC 2144): key schedule, 16-round Feistel encryption and decryption, and the
// one-round SPLINT128 variant.
#include "base/crypto/zqcast128.h"

#include <bit>

#include "base/crypto/zqcast128_sboxes.h"

namespace {

const uint32_t (&S1)[256] = kCast128SBox[0];
const uint32_t (&S2)[256] = kCast128SBox[1];
const uint32_t (&S3)[256] = kCast128SBox[2];
const uint32_t (&S4)[256] = kCast128SBox[3];
const uint32_t (&S5)[256] = kCast128SBox[4];
const uint32_t (&S6)[256] = kCast128SBox[5];
const uint32_t (&S7)[256] = kCast128SBox[6];
const uint32_t (&S8)[256] = kCast128SBox[7];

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

// The three round functions; I is split into bytes Ia (most significant) to Id. The rotation
// count is taken modulo 32, since a rotation subkey is a whole word of which five bits count.
inline uint32_t F1(uint32_t d, uint32_t km, uint32_t kr) {
  const uint32_t i = std::rotl(km + d, static_cast<int>(kr & 31u));
  return ((S1[i >> 24] ^ S2[(i >> 16) & 0xFF]) - S3[(i >> 8) & 0xFF]) + S4[i & 0xFF];
}

inline uint32_t F2(uint32_t d, uint32_t km, uint32_t kr) {
  const uint32_t i = std::rotl(km ^ d, static_cast<int>(kr & 31u));
  return ((S1[i >> 24] - S2[(i >> 16) & 0xFF]) + S3[(i >> 8) & 0xFF]) ^ S4[i & 0xFF];
}

inline uint32_t F3(uint32_t d, uint32_t km, uint32_t kr) {
  const uint32_t i = std::rotl(km - d, static_cast<int>(kr & 31u));
  return ((S1[i >> 24] + S2[(i >> 16) & 0xFF]) ^ S3[(i >> 8) & 0xFF]) - S4[i & 0xFF];
}

// Round r (1-16) of the Feistel network on N independent blocks at once: new L = old R, new R =
// old L xor f(old R). The halves are renamed rather than moved, so each call names the halves that
// receive f. The blocks share nothing (there is no chaining), so their rounds are interleaved:
// the processor overlaps the S-box look-ups of one block with those of the others instead of
// waiting out each round's chain of dependent steps.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), size_t N>
inline void Round(uint32_t (&l)[N], const uint32_t (&r)[N], const uint32_t* k, int round) {
  const uint32_t km = k[round - 1];
  const uint32_t kr = k[16 + round - 1];
#pragma GCC unroll 4
  for (size_t j = 0; j < N; ++j) l[j] ^= F(r[j], km, kr);
}

size_t BlockCount(size_t length) { return length / kCast128BlockBytes + (length % kCast128BlockBytes != 0); }

// Blocks encrypted or decrypted together (four keep the working halves in registers).
constexpr size_t kLanes = 4;

// EncryptBlocks and DecryptBlocks stay functions of their own: inlined into the loop over the
// buffer, the loop's own pointers and counts compete with the halves for registers and the
// compiler spills twice as often (about 6% slower).
template <size_t N>
[[gnu::noinline]] void EncryptBlocks(uint8_t* blocks, const uint32_t* k) {
  uint32_t l[N], r[N];
  // Unrolled, so that the halves live in registers rather than in the arrays.
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    l[j] = LoadBigEndian(blocks + j * kCast128BlockBytes);
    r[j] = LoadBigEndian(blocks + j * kCast128BlockBytes + 4);
  }
  // Types 1, 2, 3 in turn; after each round the roles of l and r swap.
  Round<F1>(l, r, k, 1);
  Round<F2>(r, l, k, 2);
  Round<F3>(l, r, k, 3);
  Round<F1>(r, l, k, 4);
  Round<F2>(l, r, k, 5);
  Round<F3>(r, l, k, 6);
  Round<F1>(l, r, k, 7);
  Round<F2>(r, l, k, 8);
  Round<F3>(l, r, k, 9);
  Round<F1>(r, l, k, 10);
  Round<F2>(l, r, k, 11);
  Round<F3>(r, l, k, 12);
  Round<F1>(l, r, k, 13);
  Round<F2>(r, l, k, 14);
  Round<F3>(l, r, k, 15);
  Round<F1>(r, l, k, 16);
  // After an even number of rounds l holds L16 and r holds R16; the output is R16 then L16.
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    StoreBigEndian(r[j], blocks + j * kCast128BlockBytes);
    StoreBigEndian(l[j], blocks + j * kCast128BlockBytes + 4);
  }
}

template <size_t N>
[[gnu::noinline]] void DecryptBlocks(uint8_t* blocks, const uint32_t* k) {
  // Each block is R16, L16: undo the rounds from 16 down to 1.
  uint32_t l[N], r[N];
  // Unrolled, so that the halves live in registers rather than in the arrays.
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    r[j] = LoadBigEndian(blocks + j * kCast128BlockBytes);
    l[j] = LoadBigEndian(blocks + j * kCast128BlockBytes + 4);
  }
  Round<F1>(r, l, k, 16);
  Round<F3>(l, r, k, 15);
  Round<F2>(r, l, k, 14);
  Round<F1>(l, r, k, 13);
  Round<F3>(r, l, k, 12);
  Round<F2>(l, r, k, 11);
  Round<F1>(r, l, k, 10);
  Round<F3>(l, r, k, 9);
  Round<F2>(r, l, k, 8);
  Round<F1>(l, r, k, 7);
  Round<F3>(r, l, k, 6);
  Round<F2>(l, r, k, 5);
  Round<F1>(r, l, k, 4);
  Round<F3>(l, r, k, 3);
  Round<F2>(r, l, k, 2);
  Round<F1>(l, r, k, 1);
#pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) {
    StoreBigEndian(l[j], blocks + j * kCast128BlockBytes);
    StoreBigEndian(r[j], blocks + j * kCast128BlockBytes + 4);
  }
}

// Every block of the buffer, kLanes at a time, then two at a time, then the last one alone (a
// packet's payload is often only a few blocks long).
template <void (*Lanes)(uint8_t*, const uint32_t*), void (*Two)(uint8_t*, const uint32_t*),
          void (*One)(uint8_t*, const uint32_t*)>
void ForEachBlockInLanes(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  if (buffer == nullptr || schedule == nullptr) return;
  const size_t blocks = BlockCount(length);
  size_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes) Lanes(buffer + b * kCast128BlockBytes, schedule);
  for (; b + 2 <= blocks; b += 2) Two(buffer + b * kCast128BlockBytes, schedule);
  if (b < blocks) One(buffer + b * kCast128BlockBytes, schedule);
}

void SplintBlock(uint8_t* block, const uint32_t* k) {
  const uint32_t l = LoadBigEndian(block);
  const uint32_t r = LoadBigEndian(block + 4);
  StoreBigEndian(l ^ F2(r, k[0], k[16]), block);
}

template <void (*Block)(uint8_t*, const uint32_t*)>
void ForEachBlock(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  if (buffer == nullptr || schedule == nullptr) return;
  const size_t blocks = BlockCount(length);
  for (size_t b = 0; b < blocks; ++b) {
    Block(buffer + b * kCast128BlockBytes, schedule);
  }
}

// The 16 key bytes x0..xF or the working bytes z0..zF of the key schedule, as four big-endian
// words; Byte(i) is byte i in the RFC's numbering.
struct KeyBytes {
  uint32_t w[4];
  uint32_t Byte(int i) const { return (w[i >> 2] >> (8 * (3 - (i & 3)))) & 0xFFu; }
};

// z0..zF from x0..xF (the first four lines of each quarter of the RFC's schedule).
void MixXToZ(const KeyBytes& x, KeyBytes& z) {
  z.w[0] = x.w[0] ^ S5[x.Byte(0xD)] ^ S6[x.Byte(0xF)] ^ S7[x.Byte(0xC)] ^ S8[x.Byte(0xE)] ^ S7[x.Byte(0x8)];
  z.w[1] = x.w[2] ^ S5[z.Byte(0x0)] ^ S6[z.Byte(0x2)] ^ S7[z.Byte(0x1)] ^ S8[z.Byte(0x3)] ^ S8[x.Byte(0xA)];
  z.w[2] = x.w[3] ^ S5[z.Byte(0x7)] ^ S6[z.Byte(0x6)] ^ S7[z.Byte(0x5)] ^ S8[z.Byte(0x4)] ^ S5[x.Byte(0x9)];
  z.w[3] = x.w[1] ^ S5[z.Byte(0xA)] ^ S6[z.Byte(0x9)] ^ S7[z.Byte(0xB)] ^ S8[z.Byte(0x8)] ^ S6[x.Byte(0xB)];
}

// x0..xF from z0..zF.
void MixZToX(const KeyBytes& z, KeyBytes& x) {
  x.w[0] = z.w[2] ^ S5[z.Byte(0x5)] ^ S6[z.Byte(0x7)] ^ S7[z.Byte(0x4)] ^ S8[z.Byte(0x6)] ^ S7[z.Byte(0x0)];
  x.w[1] = z.w[0] ^ S5[x.Byte(0x0)] ^ S6[x.Byte(0x2)] ^ S7[x.Byte(0x1)] ^ S8[x.Byte(0x3)] ^ S8[z.Byte(0x2)];
  x.w[2] = z.w[1] ^ S5[x.Byte(0x7)] ^ S6[x.Byte(0x6)] ^ S7[x.Byte(0x5)] ^ S8[x.Byte(0x4)] ^ S5[z.Byte(0x1)];
  x.w[3] = z.w[3] ^ S5[x.Byte(0xA)] ^ S6[x.Byte(0x9)] ^ S7[x.Byte(0xB)] ^ S8[x.Byte(0x8)] ^ S6[z.Byte(0x3)];
}

// Four subkeys from the bytes b. Each row names the bytes fed to S5, S6, S7, S8 and one more byte
// fed to S5, S6, S7 or S8 for the first, second, third or fourth subkey.
using SubkeyPattern = int[4][5];

void ExtractSubkeys(const KeyBytes& b, const SubkeyPattern& pattern, uint32_t* out) {
  static const uint32_t (*const kExtra[4])[256] = {&S5, &S6, &S7, &S8};
  for (int n = 0; n < 4; ++n) {
    const int* p = pattern[n];
    out[n] = S5[b.Byte(p[0])] ^ S6[b.Byte(p[1])] ^ S7[b.Byte(p[2])] ^ S8[b.Byte(p[3])] ^
             (*kExtra[n])[b.Byte(p[4])];
  }
}

// The four patterns of RFC 2144, used in the order z, x, z, x within each half of the schedule.
constexpr SubkeyPattern kFromZFirst = {{0x8, 0x9, 0x7, 0x6, 0x2}, {0xA, 0xB, 0x5, 0x4, 0x6},
                                       {0xC, 0xD, 0x3, 0x2, 0x9}, {0xE, 0xF, 0x1, 0x0, 0xC}};
constexpr SubkeyPattern kFromXFirst = {{0x3, 0x2, 0xC, 0xD, 0x8}, {0x1, 0x0, 0xE, 0xF, 0xD},
                                       {0x7, 0x6, 0x8, 0x9, 0x3}, {0x5, 0x4, 0xA, 0xB, 0x7}};
constexpr SubkeyPattern kFromZSecond = {{0x3, 0x2, 0xC, 0xD, 0x9}, {0x1, 0x0, 0xE, 0xF, 0xC},
                                        {0x7, 0x6, 0x8, 0x9, 0x2}, {0x5, 0x4, 0xA, 0xB, 0x6}};
constexpr SubkeyPattern kFromXSecond = {{0x8, 0x9, 0x7, 0x6, 0x3}, {0xA, 0xB, 0x5, 0x4, 0x7},
                                        {0xC, 0xD, 0x3, 0x2, 0x8}, {0xE, 0xF, 0x1, 0x0, 0xD}};

// Overwrites a word array in a way the compiler may not drop as a dead store.
void WipeWords(uint32_t* words, size_t count) {
  volatile uint32_t* p = words;
  for (size_t i = 0; i < count; ++i) p[i] = 0;
}

}  // namespace

CCast128Key::CCast128Key(const uint8_t* key) : fWords{} { *this = key; }

CCast128Key::~CCast128Key() { WipeWords(fWords, 4); }

CCast128Key& CCast128Key::operator=(const uint8_t* key) {
  for (int w = 0; w < 4; ++w) {
    fWords[w] = key != nullptr ? LoadBigEndian(key + 4 * w) : 0;
  }
  return *this;
}

uint8_t CCast128Key::operator[](size_t i) const {
  if (i >= kCast128KeyBytes) return 0;
  return static_cast<uint8_t>(fWords[i / 4] >> (8 * (3 - i % 4)));
}

void GetSubKeysFromMasterKey(const CCast128Key& key, uint32_t* schedule) {
  if (schedule == nullptr) return;
  KeyBytes x{};
  KeyBytes z{};
  for (int w = 0; w < 4; ++w) {
    x.w[w] = (static_cast<uint32_t>(key[4 * w]) << 24) | (static_cast<uint32_t>(key[4 * w + 1]) << 16) |
             (static_cast<uint32_t>(key[4 * w + 2]) << 8) | static_cast<uint32_t>(key[4 * w + 3]);
  }
  // Two identical halves: K1-K16 (the masking subkeys), then K17-K32 (the rotation subkeys).
  for (int half = 0; half < 2; ++half) {
    uint32_t* out = schedule + 16 * half;
    MixXToZ(x, z);
    ExtractSubkeys(z, kFromZFirst, out);
    MixZToX(z, x);
    ExtractSubkeys(x, kFromXFirst, out + 4);
    MixXToZ(x, z);
    ExtractSubkeys(z, kFromZSecond, out + 8);
    MixZToX(z, x);
    ExtractSubkeys(x, kFromXSecond, out + 12);
  }
  WipeWords(x.w, 4);
  WipeWords(z.w, 4);
}

void CAST128EncryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  ForEachBlockInLanes<EncryptBlocks<kLanes>, EncryptBlocks<2>, EncryptBlocks<1>>(buffer, length,
                                                                                 schedule);
}

void CAST128DecryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  ForEachBlockInLanes<DecryptBlocks<kLanes>, DecryptBlocks<2>, DecryptBlocks<1>>(buffer, length,
                                                                                 schedule);
}

void SPLINT128EncryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  ForEachBlock<SplintBlock>(buffer, length, schedule);
}

void SPLINT128DecryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  ForEachBlock<SplintBlock>(buffer, length, schedule);
}
