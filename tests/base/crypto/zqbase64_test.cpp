/*
 * Tests the Base64 encoder and decoder against fixed vectors, random data and OpenSSL. Most checks
 * go through Encode and Decode, which call the tested function twice: with a null output to learn
 * the size, then with a buffer. The encoder's size answer is an upper bound, while the decoder's
 * must be exact. Random tests use fixed seeds, so a failing index can be repeated. The variant
 * without slashes is called directly, because decoding with it changes its input text.
 */
#include "base/crypto/zqbase64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The buffer is filled with 0x7F, a character that is neither in the Base64 alphabet nor in the
// line breaks used here, so a write at position n shows up. The 8 spare bytes keep out[n] in range
// even when the result is as long as the bound.
std::string Encode(const std::string& data, const char* lineBreak) {
  const int32_t bound =
      ZQEncodeBase64(data.data(), static_cast<int32_t>(data.size()), nullptr, lineBreak);
  std::string out(static_cast<size_t>(bound) + 8, '\x7F');
  const int32_t n = ZQEncodeBase64(data.data(), static_cast<int32_t>(data.size()), out.data(), lineBreak);
  EXPECT_LE(n, bound);
  EXPECT_EQ(out[static_cast<size_t>(n)], '\x7F');  // nothing written past the answer
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Decode(const std::string& text) {
  const int32_t size = ZQDecodeBase64(text.data(), static_cast<int32_t>(text.size()), nullptr);
  // Only whole groups of four yield bytes, so 3 per group is enough: "YWJjZA" has room for 4 and
  // needs 3. Skipped characters only lower the need.
  std::string out(text.size() / 4 * 3 + 1, '\x7F');
  const int32_t n = ZQDecodeBase64(text.data(), static_cast<int32_t>(text.size()), out.data());
  EXPECT_EQ(n, size);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The generator is passed by reference, so each call continues the sequence instead of repeating
// the same bytes.
std::string RandomBytes(std::mt19937& rng, size_t length) {
  std::string data(length, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

// RFC 4648, section 10.
TEST(ZQBase64Vectors, Rfc4648) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Encode(rows[i].first, "\r\n"), rows[i].second);
    EXPECT_EQ(Decode(rows[i].second), rows[i].first);
  }
}

TEST(ZQBase64Encode, EdgeCases) {
  EXPECT_EQ(Encode("abc", ""), "YWJj");
  EXPECT_EQ(Encode("a", nullptr), "YQ==");
  // 57 bytes: 19 groups, the line break before the 17th.
  const std::string text = Encode(std::string(57, 'x'), "\r\n");
  // 19 groups make 76 characters, 64 on the first line and 12 on the second, with the
  // two-character break between them.
  ASSERT_EQ(text.size(), 64u + 2 + 12);
  EXPECT_EQ(text.substr(64, 2), "\r\n");
  EXPECT_EQ(text.substr(0, 64) + text.substr(66), Encode(std::string(57, 'x'), ""));
  // 48 bytes fill exactly one line: no break at the end.
  EXPECT_EQ(Encode(std::string(48, 'x'), "\r\n").size(), 64u);
  EXPECT_EQ(Encode(std::string(49, 'x'), "|").substr(64, 1), "|");
}

// With a null output the answer must come from the length alone: the data is an empty string, far
// shorter than most lengths given. 57 bytes need 19 groups, 76 characters, plus one break of 2,
// which is 78. 100 bytes need 34 groups, 136 characters, plus two breaks of 3. Negative lengths
// and sizes that don't fit answer 0.
TEST(ZQBase64Encode, SizeBoundTable) {
  struct Row {
    int32_t length;
    const char* lineBreak;
    int32_t expected;
  };
  const Row rows[] = {
      {0, "", 0},
      {1, "", 4},
      {3, "", 4},
      {4, "", 8},
      {57, "\r\n", 78},
      {46, "\r\n", 64 + 2},  // the formula over-counts by one break here
      {100, "abc", 136 + 6},
      {-1, "", 0},
      {1610612733, "", 2147483644},  // the largest length whose text fits
      {1610612734, "", 0},           // one more passes 2^31 - 1
      {INT32_MAX, "\r\n", 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQEncodeBase64("", rows[i].length, nullptr, rows[i].lineBreak), rows[i].expected);
  }
  char out[8] = {};
  EXPECT_EQ(ZQEncodeBase64("abc", -3, out, ""), 0);
}

// Line breaks land exactly every 64 characters, never at the end, and the bound holds.
TEST(ZQBase64Encode, LineBreaksEvery64) {
  std::mt19937 rng(5);
  for (size_t length = 0; length < 400; ++length) {
    SCOPED_TRACE(length);
    const std::string data = RandomBytes(rng, length);
    const std::string plain = Encode(data, "");
    std::string expected;
    for (size_t at = 0; at < plain.size(); at += 64) {
      // The break goes in front of each later piece and not behind each full one, so text of
      // exactly 64 characters gets none.
      if (at != 0) expected += "\r\n";
      expected += plain.substr(at, 64);
    }
    EXPECT_EQ(Encode(data, "\r\n"), expected);
  }
}

// OpenSSL's block encoder and decoder as an independent oracle.
TEST(ZQBase64Encode, MatchesOpenSsl) {
  std::mt19937 rng(9);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    const std::string data = RandomBytes(rng, rng() % 300);
    // EVP_EncodeBlock also writes a terminating zero; the 8 extra bytes hold a last padded group
    // of 4 and that zero.
    std::vector<unsigned char> oracle(data.size() / 3 * 4 + 8);
    const int n = EVP_EncodeBlock(oracle.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()));
    const std::string ours = Encode(data, "");
    EXPECT_EQ(ours, std::string(reinterpret_cast<const char*>(oracle.data()), static_cast<size_t>(n)));

    // OpenSSL decodes whole groups and keeps the padding's zero bytes: remove them.
    std::vector<unsigned char> back(ours.size() + 4);
    int m = EVP_DecodeBlock(back.data(), reinterpret_cast<const unsigned char*>(ours.data()),
                            static_cast<int>(ours.size()));
    ASSERT_GE(m, 0);
    // For "YQ==" OpenSSL answers 3 bytes; each of the two padding characters takes one off,
    // leaving 1.
    if (!ours.empty() && ours.back() == '=') --m;
    if (ours.size() > 1 && ours[ours.size() - 2] == '=') --m;
    EXPECT_EQ(Decode(ours), std::string(reinterpret_cast<const char*>(back.data()), static_cast<size_t>(m)));
    EXPECT_EQ(Decode(ours), data);
  }
}

TEST(ZQBase64Decode, EdgeCases) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // Characters are gathered in fours, with "=" filling a place in the group. The third character
  // alone decides whether a single byte is kept, so the "j" in "YW=j" is dropped, and "====" still
  // yields one zero byte.
  const Row rows[] = {
      {"YQ==", "a"},
      {"YW Jj", "abc"},  // a blank inside is skipped
      {"YW\r\nJj\n", "abc"},
      {"Y\x80W\xFFJ-j", "abc"},  // bytes outside the alphabet, "-" included, are skipped
      {"YWJjZA", "abc"},        // an incomplete final group is ignored
      {"YWJjZ", "abc"},
      {"YQ==YWJj", "aabc"},     // padding ends a group, not the text
      {"YW=j", "a"},            // third character "=": one byte kept
      {"", ""},
      {"====", std::string(1, '\0')},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Decode(rows[i].text), rows[i].expected);
  }
  char out[4];
  EXPECT_EQ(ZQDecodeBase64(nullptr, 4, out), 0);
  EXPECT_EQ(ZQDecodeBase64("YWJj", -4, out), 0);
}

// Noise between the characters of a valid encoding changes nothing.
TEST(ZQBase64Decode, SkipsNoise) {
  std::mt19937 rng(13);
  // Holds no alphabet character and no "=", since a padding character would fill a place in a
  // group and change the result. "-" and "_" belong here because this decoder doesn't accept the
  // URL-safe alphabet.
  const std::string noise = " \t\r\n-_.!\x80\xC3\xFF";
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    const std::string data = RandomBytes(rng, rng() % 120);
    std::string noisy;
    for (char c : Encode(data, "\n")) {
      while (rng() % 4 == 0) noisy += noise[rng() % noise.size()];
      noisy += c;
    }
    EXPECT_EQ(Decode(noisy), data);
  }
}

TEST(ZQBase64NoSlashes, RoundTrip) {
  const std::string data("\xFF\xFF\xFF\xFB\xEF\xBE", 6);  // encodes to "////++++"
  char out[16] = {};
  const int32_t n = ZQEncodeBase64NoSlashes(data.data(), 6, out);
  // Only "/" is exchanged, for "-"; "+" stays as it is.
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "----++++");
  EXPECT_EQ(ZQEncodeBase64NoSlashes(data.data(), 6, nullptr), 8);

  unsigned char back[8] = {};
  // The text buffer must be writable: the "-" characters are turned back into "/" in it before the
  // decoded bytes are compared. A caller that still needs the slash-free text has to copy it
  // first.
  EXPECT_EQ(ZQDecodeBase64NoSlashes(out, n, back), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 6), data);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "////++++");  // changed in place

  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const std::string random = RandomBytes(rng, rng() % 200);
    std::string text(random.size() / 3 * 4 + 8, '\0');
    const int32_t length = ZQEncodeBase64NoSlashes(random.data(), static_cast<int32_t>(random.size()), text.data());
    text.resize(static_cast<size_t>(length));
    EXPECT_EQ(text.find('/'), std::string::npos);
    // Up to 199 bytes give 268 characters, well past 64, so this shows that the variant puts in no
    // line breaks.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::string decoded(random.size() + 3, '\0');
    decoded.resize(static_cast<size_t>(ZQDecodeBase64NoSlashes(text.data(), length, decoded.data())));
    EXPECT_EQ(decoded, random);
  }
}

}  // namespace
