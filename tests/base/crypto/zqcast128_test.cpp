// CAST-128 with a 128-bit key: RFC 2144's vectors and maintenance test, agreement with OpenSSL's
// CAST5-ECB and block counting, each with both round codes (the C++ rounds and, where the
// processor has BMI1, the x86-64 ones); the key object and the one-round SPLINT128 variant.
#include "base/crypto/zqcast128.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "openssl_providers.h"

namespace {

std::vector<uint32_t> Schedule(const uint8_t key[16]) {
  std::vector<uint32_t> k(kCast128ScheduleWords);
  GetSubKeysFromMasterKey(CCast128Key(key), k.data());
  return k;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

const uint8_t kRfcKey[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                             0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9A};
const uint8_t kRfcPlain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The cipher's tests, run once with each round code; the code in force is put back after.
class ZQCast128RoundsTest : public testing::TestWithParam<tCast128Rounds> {
 protected:
  void SetUp() override {
    if (!SetCast128Rounds(GetParam())) GTEST_SKIP() << "no BMI1 rounds here";
  }
  void TearDown() override { (void)SetCast128Rounds(was_); }

 private:
  tCast128Rounds was_ = Cast128RoundsInUse();
};

INSTANTIATE_TEST_SUITE_P(RoundCodes, ZQCast128RoundsTest,
                         testing::Values(tCast128Rounds::kPortable, tCast128Rounds::kBmi),
                         [](const testing::TestParamInfo<tCast128Rounds>& info) {
                           return info.param == tCast128Rounds::kBmi ? "Bmi" : "Portable";
                         });

TEST_P(ZQCast128RoundsTest, Rfc2144SingleBlock128BitKey) {
  const uint8_t expected[8] = {0x23, 0x8B, 0x4F, 0xE5, 0x84, 0x7E, 0x44, 0xB2};
  const std::vector<uint32_t> k = Schedule(kRfcKey);
  uint8_t block[8];
  std::memcpy(block, kRfcPlain, 8);
  CAST128EncryptInPlace(block, 8, k.data());
  EXPECT_EQ(0, std::memcmp(block, expected, 8));
  CAST128DecryptInPlace(block, 8, k.data());
  EXPECT_EQ(0, std::memcmp(block, kRfcPlain, 8));
}

// The RFC's 80- and 40-bit vectors are computed with the 12 rounds it prescribes for short keys.
// This cipher always runs 16 rounds on a 16-byte key, so a short key here means the key padded
// with zero bytes, run for 16 rounds: OpenSSL given the same padded 16 bytes must agree.
TEST_P(ZQCast128RoundsTest, ZeroPaddedShortKeysMatchOpenSsl) {
  ASSERT_TRUE(Providers().Loaded());
  const size_t lengths[] = {10, 5};  // the RFC's 80-bit and 40-bit keys
  for (size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    uint8_t key[16] = {};
    std::memcpy(key, kRfcKey, lengths[i]);
    std::vector<uint8_t> block(kRfcPlain, kRfcPlain + 8);
    const std::vector<uint8_t> expected = OpenSslEcb("CAST5-ECB", key, block);
    const std::vector<uint32_t> k = Schedule(key);
    CAST128EncryptInPlace(block.data(), 8, k.data());
    EXPECT_EQ(block, expected);
  }
}

// RFC 2144 B.2: a and b each encrypt their halves under the other, a million times.
TEST_P(ZQCast128RoundsTest, Rfc2144MaintenanceTest) {
  uint8_t a[16];
  uint8_t b[16];
  std::memcpy(a, kRfcKey, 16);
  std::memcpy(b, kRfcKey, 16);
  uint32_t k[kCast128ScheduleWords];
  for (int i = 0; i < 1000000; ++i) {
    GetSubKeysFromMasterKey(CCast128Key(b), k);
    CAST128EncryptInPlace(a, 16, k);  // aL and aR: two blocks
    GetSubKeysFromMasterKey(CCast128Key(a), k);
    CAST128EncryptInPlace(b, 16, k);
  }
  const uint8_t expectedA[16] = {0xEE, 0xA9, 0xD0, 0xA2, 0x49, 0xFD, 0x3B, 0xA6,
                                 0xB3, 0x43, 0x6F, 0xB8, 0x9D, 0x6D, 0xCA, 0x92};
  const uint8_t expectedB[16] = {0xB2, 0xC9, 0x5E, 0xB0, 0x0C, 0x31, 0xAD, 0x71,
                                 0x80, 0xAC, 0x05, 0xB8, 0xE8, 0x3D, 0x69, 0x6E};
  EXPECT_EQ(0, std::memcmp(a, expectedA, 16));
  EXPECT_EQ(0, std::memcmp(b, expectedB, 16));
}

TEST_P(ZQCast128RoundsTest, RandomKeysAndBuffersMatchOpenSslAndRoundTrip) {
  ASSERT_TRUE(Providers().Loaded());
  std::mt19937 rng(2144);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> key = RandomBytes(rng, 16);
    const std::vector<uint8_t> plain = RandomBytes(rng, 8 * (rng() % 40));
    const std::vector<uint32_t> k = Schedule(key.data());
    std::vector<uint8_t> buffer = plain;
    CAST128EncryptInPlace(buffer.data(), buffer.size(), k.data());
    EXPECT_EQ(buffer, OpenSslEcb("CAST5-ECB", key.data(), plain));
    CAST128DecryptInPlace(buffer.data(), buffer.size(), k.data());
    EXPECT_EQ(buffer, plain);
  }
}

// The length is rounded up to whole blocks: bytes up to the next multiple of 8 are processed,
// nothing beyond it.
TEST_P(ZQCast128RoundsTest, LengthRoundsUpToWholeBlocks) {
  struct Row {
    size_t length;
    size_t processed;
  };
  const Row rows[] = {{0, 0}, {1, 8}, {8, 8}, {13, 16}, {16, 16}, {17, 24}};
  const std::vector<uint32_t> k = Schedule(kRfcKey);
  std::mt19937 rng(13);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> plain = RandomBytes(rng, 32);
    std::vector<uint8_t> whole = plain;  // the processed bytes encrypted as whole blocks
    CAST128EncryptInPlace(whole.data(), rows[i].processed, k.data());
    std::vector<uint8_t> buffer = plain;
    CAST128EncryptInPlace(buffer.data(), rows[i].length, k.data());
    EXPECT_EQ(buffer, whole);
    // Bytes beyond the processed blocks are untouched.
    EXPECT_TRUE(std::equal(buffer.begin() + rows[i].processed, buffer.end(), plain.begin() + rows[i].processed));
    if (rows[i].processed > 0) {
      EXPECT_NE(buffer, plain);
    }
    CAST128DecryptInPlace(buffer.data(), rows[i].length, k.data());
    EXPECT_EQ(buffer, plain);
  }
}

// Blocks are processed in groups (of one to eight, by what the buffer leaves): a buffer of any
// length up to 20 blocks, ragged or not, across those groups comes out as its blocks processed
// one call each, and nothing past its last block is touched.
TEST_P(ZQCast128RoundsTest, AWholeBufferIsItsBlocksProcessedOneByOne) {
  std::mt19937 rng(4);
  const std::vector<uint32_t> k = Schedule(RandomBytes(rng, 16).data());
  for (size_t length = 0; length <= 160; ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> plain = RandomBytes(rng, 176);
    const size_t processed = (length + 7) / 8 * 8;
    std::vector<uint8_t> each = plain;
    for (size_t at = 0; at < processed; at += 8) {
      CAST128EncryptInPlace(each.data() + at, 8, k.data());
    }
    std::vector<uint8_t> buffer = plain;
    CAST128EncryptInPlace(buffer.data(), length, k.data());
    EXPECT_EQ(buffer, each);
    EXPECT_TRUE(std::equal(buffer.begin() + long(processed), buffer.end(),
                           plain.begin() + long(processed)));
    for (size_t at = 0; at < processed; at += 8) {
      CAST128DecryptInPlace(each.data() + at, 8, k.data());
    }
    EXPECT_EQ(each, plain);
    CAST128DecryptInPlace(buffer.data(), length, k.data());
    EXPECT_EQ(buffer, plain);
  }
}

TEST_P(ZQCast128RoundsTest, NullBufferOrScheduleChangesNothing) {
  const std::vector<uint32_t> k = Schedule(kRfcKey);
  uint8_t block[8];
  std::memcpy(block, kRfcPlain, 8);
  CAST128EncryptInPlace(nullptr, 8, k.data());
  CAST128DecryptInPlace(nullptr, 8, k.data());
  SPLINT128EncryptInPlace(nullptr, 8, k.data());
  CAST128EncryptInPlace(block, 8, nullptr);
  SPLINT128EncryptInPlace(block, 8, nullptr);
  EXPECT_EQ(0, std::memcmp(block, kRfcPlain, 8));
  GetSubKeysFromMasterKey(CCast128Key(kRfcKey), nullptr);
}

// The cipher starts with the x86-64 rounds exactly where the processor has BMI1 (as the
// compiler's own processor check reports it) in a build by GCC, and refuses them elsewhere.
TEST(ZQCast128Test, StartsWithTheFastestRoundCodeTheProcessorHas) {
#if defined(__x86_64__) && !defined(__clang__)
  __builtin_cpu_init();
  const bool bmi = __builtin_cpu_supports("bmi") != 0;
#else
  const bool bmi = false;
#endif
  EXPECT_EQ(Cast128RoundsInUse(), bmi ? tCast128Rounds::kBmi : tCast128Rounds::kPortable);
  const tCast128Rounds was = Cast128RoundsInUse();
  EXPECT_EQ(SetCast128Rounds(tCast128Rounds::kBmi), bmi);
  EXPECT_TRUE(SetCast128Rounds(tCast128Rounds::kPortable));
  EXPECT_EQ(Cast128RoundsInUse(), tCast128Rounds::kPortable);
  EXPECT_TRUE(SetCast128Rounds(was));
}

// Every rotation and masking subkey through both round codes: random schedules (not only those a
// key makes, so all 32 rotations of every round turn up), random buffers of 1 to 40 blocks, the
// same bytes from both and back again.
TEST(ZQCast128Test, BothRoundCodesGiveTheSameBytes) {
  const tCast128Rounds was = Cast128RoundsInUse();
  if (!SetCast128Rounds(tCast128Rounds::kBmi)) GTEST_SKIP() << "no BMI1 rounds here";
  std::mt19937 rng(2145);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    uint32_t k[kCast128ScheduleWords];
    for (uint32_t& word : k) word = static_cast<uint32_t>(rng());
    const std::vector<uint8_t> plain = RandomBytes(rng, 8 * (1 + rng() % 40));
    std::vector<uint8_t> bmi = plain;
    std::vector<uint8_t> portable = plain;
    ASSERT_TRUE(SetCast128Rounds(tCast128Rounds::kBmi));
    CAST128EncryptInPlace(bmi.data(), bmi.size(), k);
    ASSERT_TRUE(SetCast128Rounds(tCast128Rounds::kPortable));
    CAST128EncryptInPlace(portable.data(), portable.size(), k);
    EXPECT_EQ(bmi, portable);
    // Deciphered by the other code.
    CAST128DecryptInPlace(bmi.data(), bmi.size(), k);
    ASSERT_TRUE(SetCast128Rounds(tCast128Rounds::kBmi));
    CAST128DecryptInPlace(portable.data(), portable.size(), k);
    EXPECT_EQ(bmi, plain);
    EXPECT_EQ(portable, plain);
  }
  EXPECT_TRUE(SetCast128Rounds(was));
}

TEST(ZQCast128Test, KeyBytesInOrder) {
  CCast128Key key(kRfcKey);
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(key[i], kRfcKey[i]);
  }
  EXPECT_EQ(key[16], 0);
  EXPECT_EQ(key[static_cast<size_t>(-1)], 0);

  uint8_t other[16];
  for (size_t i = 0; i < 16; ++i) other[i] = static_cast<uint8_t>(0xF0 + i);
  key = other;
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(key[i], other[i]);
  }
  // A null key is all zeros.
  CCast128Key zero(nullptr);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(zero[i], 0);
}

TEST(ZQCast128Test, DestroyedKeyIsZeroed) {
  alignas(CCast128Key) unsigned char storage[sizeof(CCast128Key)];
  std::memset(storage, 0x5A, sizeof storage);
  const uint8_t key[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x10};
  CCast128Key* k = new (storage) CCast128Key(key);
  // The object holds exactly the 16 key bytes (in some order) before it is destroyed.
  ASSERT_EQ(sizeof storage, 16u);
  std::vector<uint8_t> held(storage, storage + sizeof storage);
  std::vector<uint8_t> given(key, key + 16);
  std::sort(held.begin(), held.end());
  std::sort(given.begin(), given.end());
  EXPECT_EQ(held, given);

  k->~CCast128Key();
  for (size_t i = 0; i < sizeof storage; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(storage[i], 0);
  }
}

// A schedule made by hand, so the round function can be checked against S-box entries published
// in RFC 2144: S1[0] 30FB40D4, S2[0] 1F201094, S3[0] 8DEFC240, S4[0] 9DB30420, S1[255] 5C8165BF,
// S2[255] 4523ECF1, S3[255] EE353783, S4[255] 0AEF7ED2.
uint32_t Type2(uint32_t s1, uint32_t s2, uint32_t s3, uint32_t s4) { return ((s1 - s2) + s3) ^ s4; }

TEST(ZQCast128Test, SplintIsTheType2RoundWithFirstSubkeys) {
  struct Row {
    uint32_t km1;
    uint32_t kr1;
    uint32_t right;
    uint32_t f;  // expected f(right)
  };
  const Row rows[] = {
      // I = 0: all four S-boxes at index 0.
      {0x00000000u, 0, 0x00000000u, Type2(0x30FB40D4u, 0x1F201094u, 0x8DEFC240u, 0x9DB30420u)},
      // Km1 xor R = 0 whatever the rotation.
      {0x12345678u, 13, 0x12345678u, Type2(0x30FB40D4u, 0x1F201094u, 0x8DEFC240u, 0x9DB30420u)},
      // All ones: every index 255.
      {0xFFFFFFFFu, 7, 0x00000000u, Type2(0x5C8165BFu, 0x4523ECF1u, 0xEE353783u, 0x0AEF7ED2u)},
      // 0x000000FF rotated left by 24 puts 255 in the top byte (Ia) only.
      {0x000000FFu, 24, 0x00000000u, Type2(0x5C8165BFu, 0x1F201094u, 0x8DEFC240u, 0x9DB30420u)},
      // Only the low five bits of Kr1 count: 56 rotates by 24; R = 0x000000FF feeds Id = 255 too.
      {0x000000FFu, 56, 0x000000FFu, Type2(0x30FB40D4u, 0x1F201094u, 0x8DEFC240u, 0x9DB30420u)},
      {0x00000000u, 0, 0x000000FFu, Type2(0x30FB40D4u, 0x1F201094u, 0x8DEFC240u, 0x0AEF7ED2u)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    uint32_t k[kCast128ScheduleWords] = {};
    k[0] = rows[i].km1;
    k[16] = rows[i].kr1;
    const uint32_t left = 0x01234567u;
    uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, static_cast<uint8_t>(rows[i].right >> 24),
                        static_cast<uint8_t>(rows[i].right >> 16), static_cast<uint8_t>(rows[i].right >> 8),
                        static_cast<uint8_t>(rows[i].right)};
    SPLINT128EncryptInPlace(block, 8, k);
    const uint32_t newLeft = (static_cast<uint32_t>(block[0]) << 24) | (static_cast<uint32_t>(block[1]) << 16) |
                             (static_cast<uint32_t>(block[2]) << 8) | block[3];
    const uint32_t newRight = (static_cast<uint32_t>(block[4]) << 24) | (static_cast<uint32_t>(block[5]) << 16) |
                              (static_cast<uint32_t>(block[6]) << 8) | block[7];
    EXPECT_EQ(newLeft, left ^ rows[i].f);
    EXPECT_EQ(newRight, rows[i].right);  // the right half stays, the halves are not exchanged
  }
}

TEST(ZQCast128Test, SplintRoundTripsAndKeepsRightHalves) {
  std::mt19937 rng(128);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> key = RandomBytes(rng, 16);
    const std::vector<uint32_t> k = Schedule(key.data());
    const size_t length = rng() % 100;
    const size_t processed = (length + 7) / 8 * 8;
    const std::vector<uint8_t> plain = RandomBytes(rng, processed + 8);
    std::vector<uint8_t> buffer = plain;
    SPLINT128EncryptInPlace(buffer.data(), length, k.data());
    for (size_t b = 0; b < processed; b += 8) {
      EXPECT_TRUE(std::equal(buffer.begin() + b + 4, buffer.begin() + b + 8, plain.begin() + b + 4));
    }
    EXPECT_TRUE(std::equal(buffer.begin() + processed, buffer.end(), plain.begin() + processed));
    SPLINT128DecryptInPlace(buffer.data(), length, k.data());
    EXPECT_EQ(buffer, plain);
  }
}

}  // namespace
