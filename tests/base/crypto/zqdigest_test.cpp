// MD5, MD4 and MD2: the RFC test suites, agreement with OpenSSL (MD5, MD4) and nettle (MD2) on
// random messages fed in random pieces, and the object's life cycle.
#include "base/crypto/zqdigest.h"

#include <gtest/gtest.h>
#include <nettle/md2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "openssl_providers.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string OpenSslDigest(const char* name, const std::vector<uint8_t>& data) {
  if (!Providers().Loaded()) return "providers not loaded";
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) return "fetch failed";
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const int ok = EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  EVP_MD_free(md);
  return ok == 1 ? Hex(out, n) : "digest failed";
}

std::string NettleMd2(const std::vector<uint8_t>& data) {
  md2_ctx ctx;
  md2_init(&ctx);
  md2_update(&ctx, data.size(), data.data());
  uint8_t out[MD2_DIGEST_SIZE];
  md2_digest(&ctx, sizeof out, out);
  return Hex(out, sizeof out);
}

std::unique_ptr<CMessageDigest> Make(int algorithm) {
  switch (algorithm) {
    case 5:
      return std::make_unique<MD5>();
    case 4:
      return std::make_unique<MD4>();
    default:
      return std::make_unique<MD2>();
  }
}

std::string Oracle(int algorithm, const std::vector<uint8_t>& data) {
  switch (algorithm) {
    case 5:
      return OpenSslDigest("MD5", data);
    case 4:
      return OpenSslDigest("MD4", data);
    default:
      return NettleMd2(data);
  }
}

// Feeds data in pieces of random sizes (including empty ones) and finishes.
std::string DigestInPieces(CMessageDigest& d, const std::vector<uint8_t>& data, std::mt19937& rng) {
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t piece = std::min<size_t>(data.size() - pos, rng() % 150);
    d.Update(data.data() + pos, piece);
    pos += piece;
  }
  return d.Final();
}

// The test suites of RFC 1319, 1320 and 1321 share their messages.
const char* const kSuiteMessages[] = {
    "",
    "a",
    "abc",
    "message digest",
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
};

struct SuiteRow {
  int algorithm;
  const char* expected[7];
};

const SuiteRow kSuites[] = {
    {5,
     {"d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
      "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
      "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
      "57edf4a22be3c955ac49da2e2107b67a"}},
    {4,
     {"31d6cfe0d16ae931b73c59d7e0c089c0", "bde52cb31de33e46245e05fbdbd6fb24",
      "a448017aaf21d8525fc10ae87aa6729d", "d9130a8164549fe818874806e1c7014b",
      "d79e1c308aa5bbcdeea8ed63df412da9", "043f8582f241db351ce627e153e7f0e4",
      "e33b4ddc9c38f2199c3e7b164fcc0536"}},
    {2,
     {"8350e5a3e24c153df2275c9f80692773", "32ec01ec4a6dac72c0ab96fb34c0b5d1",
      "da853b0d3f88d99b30283a69e6ded6bb", "ab4f496bfb2a530b219ff33031fe06b0",
      "4e8ddff3650292ab5a4108c3aa47940b", "da33def2a42df13975352846c30338cd",
      "d5976f79d83d3a0dc9806c3c66f3efd8"}},
};

TEST(ZQDigestTest, RfcTestSuites) {
  for (const SuiteRow& suite : kSuites) {
    for (size_t i = 0; i < std::size(kSuiteMessages); ++i) {
      SCOPED_TRACE("MD" + std::to_string(suite.algorithm) + " message " + std::to_string(i));
      std::unique_ptr<CMessageDigest> d = Make(suite.algorithm);
      d->Update(kSuiteMessages[i], std::strlen(kSuiteMessages[i]));
      const char* text = d->Final();
      EXPECT_STREQ(text, suite.expected[i]);
      EXPECT_EQ(text, d->Result());  // Final hands out the object's own text
      EXPECT_EQ(Hex(d->Digest(), CMessageDigest::kDigestSize), suite.expected[i]);
    }
  }
}

TEST(ZQDigestTest, EveryLengthUpTo200MatchesOracle) {
  ASSERT_TRUE(Providers().Loaded());
  std::mt19937 rng(1320);
  std::vector<uint8_t> data;
  for (size_t n = 0; n <= 200; ++n) {
    for (int algorithm : {5, 4, 2}) {
      SCOPED_TRACE("MD" + std::to_string(algorithm) + " length " + std::to_string(n));
      std::unique_ptr<CMessageDigest> d = Make(algorithm);
      d->Update(data.data(), data.size());
      EXPECT_EQ(d->Final(), Oracle(algorithm, data));
    }
    data.push_back(static_cast<uint8_t>(rng()));
  }
}

TEST(ZQDigestTest, RandomMessagesInRandomPiecesMatchOracle) {
  ASSERT_TRUE(Providers().Loaded());
  std::mt19937 rng(1321);
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> data(rng() % 5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (int algorithm : {5, 4, 2}) {
      SCOPED_TRACE("MD" + std::to_string(algorithm) + " message " + std::to_string(i));
      std::unique_ptr<CMessageDigest> d = Make(algorithm);
      // The same object digests twice: Final must leave it ready for the next message.
      EXPECT_EQ(DigestInPieces(*d, data, rng), Oracle(algorithm, data));
      EXPECT_EQ(DigestInPieces(*d, data, rng), Oracle(algorithm, data));
    }
  }
}

TEST(ZQDigestTest, SecondFinalGivesEmptyMessageDigest) {
  for (const SuiteRow& suite : kSuites) {
    SCOPED_TRACE(suite.algorithm);
    std::unique_ptr<CMessageDigest> d = Make(suite.algorithm);
    d->Update("abc", 3);
    EXPECT_STREQ(d->Final(), suite.expected[2]);
    EXPECT_STREQ(d->Final(), suite.expected[0]);
  }
}

TEST(ZQDigestTest, SplitAtBlockBoundaryEqualsWhole) {
  for (int algorithm : {5, 4, 2}) {
    SCOPED_TRACE(algorithm);
    uint8_t block[64];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    std::unique_ptr<CMessageDigest> whole = Make(algorithm);
    std::unique_ptr<CMessageDigest> split = Make(algorithm);
    whole->Update(block, 64);
    split->Update(block, 63);
    split->Update(block + 63, 1);
    EXPECT_STREQ(whole->Final(), split->Final());
  }
}

TEST(ZQDigestTest, ResultBeforeFirstFinalAndAcrossReset) {
  MD5 d;
  EXPECT_STREQ(d.Result(), "");
  EXPECT_EQ(Hex(d.Digest(), 16), std::string(32, '0'));

  d.Update("abc", 3);
  d.Final();
  d.Update("some unfinished text", 20);
  d.Reset();  // drops the unfinished message, keeps the last result
  EXPECT_STREQ(d.Result(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_STREQ(d.Final(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ZQDigestTest, NullUpdateAddsNothing) {
  for (int algorithm : {5, 4, 2}) {
    SCOPED_TRACE(algorithm);
    std::unique_ptr<CMessageDigest> d = Make(algorithm);
    d->Update("ab", 2);
    d->Update(nullptr, 100);
    d->Update("c", 1);
    EXPECT_EQ(d->Final(), Oracle(algorithm, {'a', 'b', 'c'}));
  }
}

TEST(ZQDigestTest, CopyContinuesIndependently) {
  MD5 a;
  a.Update("message ", 8);
  MD5 b = a;
  a.Update("digest", 6);
  b.Update("xyz", 3);
  EXPECT_STREQ(a.Final(), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(b.Final(), Oracle(5, {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'x', 'y', 'z'}));
}

TEST(ZQDigestTest, EncodeDecodeAreLittleEndian) {
  const uint32_t words[2] = {0x04030201u, 0xDDCCBBAAu};
  uint8_t bytes[8] = {};
  CMessageDigest::Encode(words, sizeof bytes, bytes);
  const uint8_t expected[8] = {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
  uint32_t back[2] = {};
  CMessageDigest::Decode(expected, sizeof expected, back);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

struct FormatRow {
  std::string data;
  eMD5HashFormat expected;
};

TEST(ZQDigestTest, HashFormatFromData) {
  const FormatRow rows[] = {
      {std::string(16, '\xff'), eMD5HashFormat::kRaw16},
      {std::string(20, 'z'), eMD5HashFormat::kRaw20},
      {"d41d8cd98f00b204e9800998ecf8427e", eMD5HashFormat::kHex32},
      {"D41D8CD98F00B204E9800998ECF8427E", eMD5HashFormat::kHex32},  // upper case is hexadecimal too
      {"d41d8cd98f00b204e9800998ecf8427g", eMD5HashFormat::kUnknown},
      {"da39a3ee5e6b4b0d3255bfef95601890afd80709", eMD5HashFormat::kHex40},
      {"da39a3ee5e6b4b0d3255bfef95601890afd8070 ", eMD5HashFormat::kUnknown},
      {std::string(15, '0'), eMD5HashFormat::kUnknown},
      {"", eMD5HashFormat::kUnknown},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetMD5HashFormatFromData(rows[i].data.data(), rows[i].data.size()), rows[i].expected);
  }
  EXPECT_EQ(GetMD5HashFormatFromData(nullptr, 16), eMD5HashFormat::kUnknown);
}

}  // namespace
