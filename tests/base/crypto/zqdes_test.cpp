// DES: the published known answers (the FIPS 46 worked example, SP 800-17's tables, FIPS 81's
// CBC example), parity bits ignored, the 56-bit key spreading, triple DES, and agreement with
// OpenSSL's DES (the library's legacy provider in-process, and the `openssl enc` command).
#include "base/crypto/zqdes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "openssl_providers.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const uint8_t* bytes, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    s += two;
  }
  return s;
}

struct tKnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 46's worked example and rows of SP 800-17 (variable plaintext, variable key, permutation
// and S-box tables).
const tKnownAnswer kKnownAnswers[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    // Variable plaintext, key 01..01 (all key bits zero but parity).
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    // Variable key, plaintext zero.
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    // Permutation operation.
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    // Substitution table test.
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
};

TEST(DES, KnownAnswersEncryptAndDecrypt) {
  for (size_t row = 0; row < std::size(kKnownAnswers); ++row) {
    SCOPED_TRACE(row);
    const tKnownAnswer& t = kKnownAnswers[row];
    std::vector<uint8_t> key = Hex(t.key);
    std::vector<uint8_t> block = Hex(t.plain);
    ASSERT_EQ(1, DESEncrypt(block.data(), key.data()));
    EXPECT_EQ(t.cipher, ToHex(block.data(), 8));
    ASSERT_EQ(1, DESDecrypt(block.data(), key.data()));
    EXPECT_EQ(t.plain, ToHex(block.data(), 8));
  }
}

// The standard's own intermediate values for its worked example: K1, K16 and the permutations.
TEST(DES, StepsOfTheWorkedExample) {
  const uint64_t key = 0x133457799BBCDFF1ull;
  EXPECT_EQ(0xF0CCAAF556678Full, DESKeyPermute(key));
  uint64_t keys[16];
  DESKeySelect(key, keys);
  EXPECT_EQ(0x1B02EFFC7072ull, keys[0]);
  EXPECT_EQ(0xCB3D8B0E17F5ull, keys[15]);
  uint64_t inverse[16];
  DESInverseKeySelect(key, inverse);
  EXPECT_EQ(keys[15], inverse[0]);
  EXPECT_EQ(keys[0], inverse[15]);
  const uint64_t ip = DESInitialPermutation(0x0123456789ABCDEFull);
  EXPECT_EQ(0xCC00CCFFF0AAF0AAull, ip);
  EXPECT_EQ(0x0123456789ABCDEFull, DESInversePermutation(ip));
  // f(R0, K1) of the example, and the S-boxes' output inside it.
  EXPECT_EQ(0x5C82B597u, DESSelect(0x6117BA866527ull));
  EXPECT_EQ(0x234AA9BBu, DESFunction(0xF0AAF0AAu, keys[0]));
}

TEST(DES, ParityBitsAreIgnored) {
  std::mt19937 random(46);
  for (int trial = 0; trial < 50; ++trial) {
    uint8_t key[8];
    uint8_t flipped[8];
    uint8_t a[8];
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) {
      key[i] = static_cast<uint8_t>(random());
      flipped[i] = key[i] ^ static_cast<uint8_t>(random() & 1u);
      a[i] = b[i] = static_cast<uint8_t>(random());
    }
    DESEncrypt(a, key);
    DESEncrypt(b, flipped);
    EXPECT_EQ(0, std::memcmp(a, b, 8)) << trial;
  }
}

TEST(DES, AgreesWithOpenSslOnRandomBlocks) {
  ASSERT_TRUE(Providers().Loaded());
  std::mt19937 random(81);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> key(8);
    std::vector<uint8_t> plain(8);
    for (auto& b : key) b = static_cast<uint8_t>(random());
    for (auto& b : plain) b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> expected = OpenSslEcb("DES-ECB", key.data(), plain);
    ASSERT_EQ(8u, expected.size());
    std::vector<uint8_t> block = plain;
    DESEncrypt(block.data(), key.data());
    EXPECT_EQ(expected, block) << trial;
  }
}

// The `openssl enc` command as an outside oracle: the same blocks through a separate program.
TEST(DES, AgreesWithTheOpensslCommand) {
  const tKnownAnswer& t = kKnownAnswers[8];
  const std::string command = std::string("printf '") + [] {
    std::string escaped;
    for (uint8_t b : Hex("01a1d6d039776742fedcba9876543210")) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      escaped += buf;
    }
    return escaped;
  }() + "' | openssl enc -des-ecb -provider legacy -provider default -nopad -K " + t.key +
                              " | od -An -tx1 | tr -d ' \\n'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char output[128] = {};
  const size_t n = std::fread(output, 1, sizeof output - 1, pipe);
  ASSERT_EQ(0, pclose(pipe));
  std::vector<uint8_t> key = Hex(t.key);
  std::vector<uint8_t> data = Hex("01a1d6d039776742fedcba9876543210");
  DESEncrypt(data.data(), key.data());
  DESEncrypt(data.data() + 8, key.data());
  EXPECT_EQ(ToHex(data.data(), 16), std::string(output, n));
}

TEST(DES, Convert56BitKeyTo64SpreadsSevenBitsPerByte) {
  const uint8_t all[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t out[8];
  ASSERT_EQ(1, Convert56BitKeyTo64(all, out));
  for (uint8_t b : out) EXPECT_EQ(0xFE, b);
  // 0x80 00.. puts the first bit at the top of byte 0; the last input bit lands in byte 7.
  const uint8_t first[7] = {0x80, 0, 0, 0, 0, 0, 0};
  Convert56BitKeyTo64(first, out);
  EXPECT_EQ("8000000000000000", ToHex(out, 8));
  const uint8_t last[7] = {0, 0, 0, 0, 0, 0, 0x01};
  Convert56BitKeyTo64(last, out);
  EXPECT_EQ("0000000000000002", ToHex(out, 8));
  EXPECT_EQ(0, Convert56BitKeyTo64(nullptr, out));
  EXPECT_EQ(0, Convert56BitKeyTo64(all, nullptr));
}

TEST(DES, NullPointersAreRefused) {
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t key[8] = {};
  EXPECT_EQ(0, DESEncrypt(nullptr, key));
  EXPECT_EQ(0, DESEncrypt(block, nullptr));
  EXPECT_EQ(0, DESDecrypt(nullptr, key));
  EXPECT_EQ(0, DES3EncryptA(block, nullptr));
  EXPECT_EQ(0, DES3Decrypt(block, key, nullptr, key));
  EXPECT_EQ(8, block[7]);
}

// FIPS 81's CBC example: "Now is the time for all " under 0123456789abcdef, IV 1234567890abcdef.
TEST(DES, CbcMatchesFips81) {
  const std::vector<uint8_t> key = Hex("0123456789abcdef");
  const std::vector<uint8_t> iv = Hex("1234567890abcdef");
  const char* plain = "Now is the time for all ";
  uint8_t out[24];
  ASSERT_EQ(24u, CBCEncrypt(reinterpret_cast<const uint8_t*>(plain), 24, out, key.data(),
                            iv.data()));
  EXPECT_EQ("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", ToHex(out, 24));
  uint8_t back[24];
  ASSERT_EQ(24u, CBCDecrypt(out, 24, back, key.data(), iv.data()));
  EXPECT_EQ(0, std::memcmp(plain, back, 24));
}

TEST(DES, CbcPadsThePartialBlockWithZerosAndDecryptsWholeBlocks) {
  const std::vector<uint8_t> key = Hex("0123456789abcdef");
  const std::vector<uint8_t> iv = Hex("1234567890abcdef");
  const uint8_t plain[11] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 'h', 'e', ' '};
  uint8_t padded[16] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 'h', 'e', ' '};
  uint8_t a[16];
  uint8_t b[16];
  ASSERT_EQ(16u, CBCEncrypt(plain, 11, a, key.data(), iv.data()));
  ASSERT_EQ(16u, CBCEncrypt(padded, 16, b, key.data(), iv.data()));
  EXPECT_EQ(0, std::memcmp(a, b, 16));
  uint8_t back[16] = {};
  EXPECT_EQ(8u, CBCDecrypt(a, 15, back, key.data(), iv.data()));
  EXPECT_EQ(0, std::memcmp(back, plain, 8));
  // In place.
  EXPECT_EQ(16u, CBCEncrypt(padded, 16, padded, key.data(), iv.data()));
  EXPECT_EQ(0, std::memcmp(padded, b, 16));
  EXPECT_EQ(0u, CBCEncrypt(plain, 11, a, nullptr, iv.data()));
}

TEST(DES, TripleDesAgreesWithOpenSslEde3) {
  ASSERT_TRUE(Providers().Loaded());
  std::mt19937 random(3);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> keys(24);
    std::vector<uint8_t> plain(8);
    for (auto& b : keys) b = static_cast<uint8_t>(random());
    for (auto& b : plain) b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> expected = OpenSslEcb("DES-EDE3-ECB", keys.data(), plain);
    ASSERT_EQ(8u, expected.size());
    std::vector<uint8_t> block = plain;
    ASSERT_EQ(1, DES3EncryptA(block.data(), keys.data()));
    EXPECT_EQ(expected, block) << trial;
    std::vector<uint8_t> again = plain;
    ASSERT_EQ(1, DES3Encrypt(again.data(), keys.data(), keys.data() + 8, keys.data() + 16));
    EXPECT_EQ(expected, again);
    ASSERT_EQ(1, DES3DecryptA(block.data(), keys.data()));
    EXPECT_EQ(plain, block);
  }
  // Three equal keys are single DES.
  const std::vector<uint8_t> key = Hex("133457799bbcdff1");
  uint8_t three[24];
  for (int i = 0; i < 3; ++i) std::memcpy(three + 8 * i, key.data(), 8);
  std::vector<uint8_t> block = Hex("0123456789abcdef");
  DES3EncryptA(block.data(), three);
  EXPECT_EQ("85e813540f0ab405", ToHex(block.data(), 8));
}

}  // namespace
