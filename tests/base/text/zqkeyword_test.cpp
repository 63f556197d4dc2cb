// Keyword texts: the tokeniser, values into records through offsetof() tables, callbacks, and
// the escape conversions.
#include "base/text/zqkeyword.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "pstrings.h"

namespace {

// The target record of kTable, which reaches the fields by offset. A string field needs one byte
// more than the capacity in its row.
struct Settings {
  int16_t port;
  int32_t timeout;
  unsigned char name[21];  // capacity 20 + length byte
  unsigned char path[33];  // capacity 32 + length byte
  int16_t untouched;
};

// Each row gives keyword, kind, offset, string capacity and the id for the callback. The row with
// the empty keyword ends the table, since no row count is passed along with it. Kind 7 is one
// whose value is not stored.
const tKeyWordList kTable[] = {
    {"PORT", kKWShort, int16_t(offsetof(Settings, port)), 0, 1},
    {"TIMEOUT", kKWLong, int16_t(offsetof(Settings, timeout)), 0, 2},
    {"NAME", kKWPString, int16_t(offsetof(Settings, name)), 20, 3},
    {"PATH", kKWPString, int16_t(offsetof(Settings, path)), 32, 0},
    {"IGNORED", 7, int16_t(offsetof(Settings, untouched)), 0, 4},
    {"", 0, 0, 0, 0},
};

struct TokenRow {
  const char* text;
  std::vector<std::string> tokens;
};

const TokenRow kTokenRows[] = {
    {"  a\tb\r\nc", {"a", "b", "c"}},
    {"\"a b\" 'c \"d' e", {"a b", "c \"d", "e"}},
    {"x \"unterminated to the end", {"x", "unterminated to the end"}},
    {"one / comment here\r\ntwo", {"one", "two"}},
    {"/only a comment", {}},
    {"a/b", {"a/b"}},            // only a token that begins with "/" is a comment
    {"\"/usr/lib\" z", {"/usr/lib", "z"}},  // quoted paths survive
    {"", {}},
};

TEST(ZQKeyword, TokensTable) {
  for (size_t i = 0; i < std::size(kTokenRows); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> got;
    char token[256];
    const char* p = kTokenRows[i].text;
    for (;;) {
      p = KWNextToken(p, token);
      // An empty token is the end mark, so a text with only a comment leaves the loop on the first
      // call.
      if (token[0] == '\0') break;
      got.emplace_back(token);
    }
    EXPECT_EQ(got, kTokenRows[i].tokens);
  }
}

TEST(ZQKeyword, LongTokenIsCutAndReadPast) {
  const std::string text = std::string(300, 'x') + " next";
  char token[256];
  const char* p = KWNextToken(text.c_str(), token);
  // The limit of 255 leaves room for the terminating zero. The other 45 characters are skipped,
  // otherwise the next call would return them instead of "next".
  EXPECT_EQ(std::string(token), std::string(255, 'x'));
  KWNextToken(p, token);
  EXPECT_STREQ(token, "next");
  char small[4];
  KWNextToken("abcdef", small, 3);
  EXPECT_STREQ(small, "abc");
}

TEST(ZQKeyword, ValuesGoIntoTheRecord) {
  Settings s{};
  s.untouched = 77;
  // A lone "=" between keyword and value is passed over, and the comment stops at the line end, so
  // TIMEOUT is still read.
  EXPECT_EQ(KWStrToStruct("PORT = 9510 / the port\r\nTIMEOUT 7 NAME \"a b\" IGNORED 5 "
                          "UNKNOWN value PATH =joined \"/var/qvs\"",
                          kTable, &s, 0, nullptr),
            0);
  EXPECT_EQ(s.port, 9510);
  EXPECT_EQ(s.timeout, 7);
  EXPECT_EQ(P(s.name), "a b");
  // "=joined" begins with "=", so the token after it is the value.
  EXPECT_EQ(P(s.path), "/var/qvs");
  // A start value other than 0 shows both a stored 5 and a cleared field.
  EXPECT_EQ(s.untouched, 77);
}

struct StoreRow {
  const char* text;
  int16_t port;
  int32_t timeout;
  const char* name;
};

// 70000 - 65536 = 4464 is what remains in the 16-bit port.
const StoreRow kStoreRows[] = {
    {"PORT 70000", 4464, 0, ""},              // the low 16 bits
    {"TIMEOUT abc", 0, 0, ""},                // not a number: 0
    {"TIMEOUT -12 TIMEOUT 13", 0, 13, ""},    // the last value wins
    {"NAME abcdefghijklmnopqrstuvwxyz", 0, 0, "abcdefghijklmnopqrst"},  // cut to 20
    {"port 5", 0, 0, ""},                     // keywords match exactly
    {"NAME", 0, 0, ""},                       // no value left
};

TEST(ZQKeyword, StoreTable) {
  for (size_t i = 0; i < std::size(kStoreRows); ++i) {
    SCOPED_TRACE(i);
    // A zeroed record for each row keeps values from leaking between rows, and a zero length byte
    // makes name read as "".
    Settings s{};
    KWStrToStruct(kStoreRows[i].text, kTable, &s, 0, nullptr);
    EXPECT_EQ(s.port, kStoreRows[i].port);
    EXPECT_EQ(s.timeout, kStoreRows[i].timeout);
    EXPECT_EQ(P(s.name), kStoreRows[i].name);
  }
}

TEST(ZQKeyword, EscapesInStoredStrings) {
  Settings s{};
  // The fourth argument, 1, turns escapes on. The value has nine characters, with backslashes
  // before n, backslash and r, and six are stored.
  KWStrToStruct("NAME a\\nb\\\\c\\r", kTable, &s, 1, nullptr);
  EXPECT_EQ(P(s.name), "a\nb\\c\r");
}

// The callback has no context argument, so its calls are collected in a global that must be
// cleared before use.
std::vector<std::string> gCalls;

void Record(int id, int16_t kind, ConstStringPtr value) {
  gCalls.push_back(std::to_string(id) + "/" + std::to_string(kind) + "/" + P(value));
}

TEST(ZQKeyword, CallbackReplacesStoring) {
  Settings s{};
  gCalls.clear();
  KWStrToStruct("PORT 1 PATH \"/x\" NAME n IGNORED 9", kTable, &s, 0, Record);
  // Each entry is id/kind/value. IGNORED is reported although its kind is never stored, and a row
  // with id 0 is not reported at all.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1/0/1", "3/2/n", "4/7/9"}));  // PATH has id 0
  EXPECT_EQ(s.port, 0);
}

struct EscapeRow {
  const char* plain;
  const char* escaped;
};

const EscapeRow kEscapeRows[] = {
    {"a\nb", "a\\nb"},
    {"\r\n", "\\r\\n"},
    {"plain", "plain"},
};

TEST(ZQKeyword, EscapesBothWays) {
  for (size_t i = 0; i < std::size(kEscapeRows); ++i) {
    SCOPED_TRACE(i);
    char out[64];
    // The limit leaves out the terminating zero, hence 63 for 64 bytes.
    CopyWithEscapes(out, kEscapeRows[i].plain, 63);
    EXPECT_STREQ(out, kEscapeRows[i].escaped);
    SubstituteEscapes(out, kEscapeRows[i].escaped, 63);
    EXPECT_STREQ(out, kEscapeRows[i].plain);
  }
  char out[8];
  SubstituteEscapes(out, "a\\qb\\", 7);  // other characters lose their backslash; a last one stops
  EXPECT_STREQ(out, "aqb");
  SubstituteEscapes(out, "abcdefghij", 4);
  EXPECT_STREQ(out, "abcd");
  // The line feed needs two characters and only one fits after "ab", so the output ends in a
  // single backslash.
  CopyWithEscapes(out, "ab\n", 3);  // the pair is cut at the limit
  EXPECT_STREQ(out, "ab\\");
  // For this reason the two functions are not exact inverses: a backslash followed by the letter n
  // is copied unchanged, but SubstituteEscapes turns it into a line feed.
  CopyWithEscapes(out, "a\\b", 7);  // backslashes are not doubled
  EXPECT_STREQ(out, "a\\b");
}

}  // namespace
