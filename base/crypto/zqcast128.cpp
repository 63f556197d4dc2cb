// CAST-128 (RFC 2144): key schedule, 16-round Feistel encryption and decryption, and the
// one-round SPLINT128 variant.
#include "base/crypto/zqcast128.h"

#include <atomic>

#include "base/crypto/zqcast128_blocks.h"
#include "base/crypto/zqcast128_bmi.h"
#include "base/crypto/zqcast128_sboxes.h"

namespace {

using cast128::LoadBigEndian;

const uint32_t (&S5)[256] = kCast128SBox[4];
const uint32_t (&S6)[256] = kCast128SBox[5];
const uint32_t (&S7)[256] = kCast128SBox[6];
const uint32_t (&S8)[256] = kCast128SBox[7];

// The round code in force: BMI where the processor has it (tests switch between them).
std::atomic<bool> gBmiRounds{Cast128BmiRoundsAvailable()};

void SplintBlock(uint8_t* block, const uint32_t* k) {
  const uint32_t l = LoadBigEndian(block);
  const uint32_t r = LoadBigEndian(block + 4);
  cast128::StoreBigEndian(l ^ cast128::F<2>(r, k[0], k[16]), block);
}

template <void (*Block)(uint8_t*, const uint32_t*)>
void ForEachBlock(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  if (buffer == nullptr || schedule == nullptr) return;
  const size_t blocks = cast128::BlockCount(length);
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

tCast128Rounds Cast128RoundsInUse() {
  return gBmiRounds.load(std::memory_order_relaxed) ? tCast128Rounds::kBmi
                                                    : tCast128Rounds::kPortable;
}

bool SetCast128Rounds(tCast128Rounds rounds) {
  if (rounds == tCast128Rounds::kBmi && !Cast128BmiRoundsAvailable()) return false;
  gBmiRounds.store(rounds == tCast128Rounds::kBmi, std::memory_order_relaxed);
  return true;
}

void CAST128EncryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  if (gBmiRounds.load(std::memory_order_relaxed)) {
    Cast128EncryptBmi(buffer, length, schedule);
  } else {
    cast128::ForEachBlockInLanes<cast128::PortableRounds, cast128::Encipher>(buffer, length,
                                                                             schedule);
  }
}

void CAST128DecryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  if (gBmiRounds.load(std::memory_order_relaxed)) {
    Cast128DecryptBmi(buffer, length, schedule);
  } else {
    cast128::ForEachBlockInLanes<cast128::PortableRounds, cast128::Decipher>(buffer, length,
                                                                             schedule);
  }
}

void SPLINT128EncryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  ForEachBlock<SplintBlock>(buffer, length, schedule);
}

void SPLINT128DecryptInPlace(uint8_t* buffer, size_t length, const uint32_t* schedule) {
  ForEachBlock<SplintBlock>(buffer, length, schedule);
}
