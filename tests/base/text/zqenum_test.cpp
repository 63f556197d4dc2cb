#include "base/text/zqenum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/mem/zqmem.h"

#include "pstrings.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

// Every entry of text with its value, read the way the callers read them: a running value that
// goes up by one before each entry after the first.
Entries ParseAll(const std::string& text) {
  Entries entries;
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = cursor + text.size();
  int32_t value = 0;
  PStr name;
  for (bool first = true;; first = false) {
    if (!first) value = static_cast<int32_t>(static_cast<uint32_t>(value) + 1);
    if (ZQParseEnumerations(&cursor, end, name.p(), &value) == 0) break;
    entries.emplace_back(name.str(), value);
    if (entries.size() > text.size() + 1) break;  // the parser must move on
  }
  EXPECT_EQ(cursor, end);
  return entries;
}

TEST(ZQEnumParse, EntriesTable) {
  struct Row {
    std::string text;
    Entries expected;
  };
  const Row rows[] = {
      {"a;b;c=10;d", {{"a", 0}, {"b", 1}, {"c", 10}, {"d", 11}}},
      {"a;b;c=10;d;", {{"a", 0}, {"b", 1}, {"c", 10}, {"d", 11}}},  // no entry after a final ";"
      {"", {}},
      {";", {{"", 0}}},
      {"a;;b", {{"a", 0}, {"", 1}, {"b", 2}}},
      {"x=5", {{"x", 5}}},
      {"x=-3;y", {{"x", -3}, {"y", -2}}},
      {"x=5-;y", {{"x", -5}, {"y", -4}}},        // "-" anywhere makes the value negative
      {"x= 1 2 ;y", {{"x", 12}, {"y", 13}}},     // blanks inside the value are ignored
      {"x=\t7", {{"x", 7}}},
      {"x=12abc3;y", {{"x", 12}, {"y", 13}}},    // another character ends the value
      {"x=;y", {{"x", 0}, {"y", 1}}},
      {"x=-;y", {{"x", 0}, {"y", 1}}},
      {"a=1=2;b", {{"a", 1}, {"b", 2}}},        // a second "=" ends the value
      {"a\\;b=3;c", {{"a;b", 3}, {"c", 4}}},    // a backslash takes the next character
      {"a\\=b;c", {{"a=b", 0}, {"c", 1}}},
      {"a\\\\;b", {{"a\\", 0}, {"b", 1}}},
      {"ab\\", {{"ab", 0}}},                    // a backslash at the end escapes nothing
      {"x=2147483647;y", {{"x", INT32_MAX}, {"y", INT32_MIN}}},  // the numbering wraps
      {"x=99999999999;y=-99999999999", {{"x", INT32_MAX}, {"y", INT32_MIN}}},
      {"x=-2147483648", {{"x", INT32_MIN}}},
      {std::string(300, 'n') + "=4;m", {{std::string(255, 'n'), 4}, {"m", 5}}},  // name cut
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ParseAll(rows[i].text), rows[i].expected);
  }
}

TEST(ZQEnumParse, ValueWrittenOnlyWithEquals) {
  const std::string text = "abc;def=9";
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = cursor + text.size();
  PStr name;
  int32_t value = 77;
  ASSERT_EQ(ZQParseEnumerations(&cursor, end, name.p(), &value), 1);
  EXPECT_EQ(name.str(), "abc");
  EXPECT_EQ(value, 77);
  EXPECT_EQ(cursor, reinterpret_cast<const unsigned char*>(text.data()) + 4);
  ASSERT_EQ(ZQParseEnumerations(&cursor, end, nullptr, nullptr), 1);  // null outputs allowed
  EXPECT_EQ(cursor, end);
  EXPECT_EQ(ZQParseEnumerations(&cursor, end, name.p(), &value), 0);
  EXPECT_EQ(ZQParseEnumerations(nullptr, end, name.p(), &value), 0);
}

// Names are kept in order from the rows of a table: the edge case of the documentation.
constexpr char kSample[] = "a;b;c=10;d";

int32_t Count(const std::string& text, const char* skip) {
  PStr name(skip != nullptr ? skip : "");
  return ZQCountEnumerations(text.data(), static_cast<int32_t>(text.size()),
                             skip != nullptr ? name.p() : nullptr);
}

TEST(ZQEnumCount, Table) {
  struct Row {
    std::string text;
    const char* skip;
    int32_t expected;
  };
  const Row rows[] = {
      {kSample, nullptr, 4},
      {std::string(kSample) + ";", nullptr, 4},
      {"a;;b;", nullptr, 2},   // the empty entry is the skipped name
      {"a;;b;", "a", 2},
      {"a;;b;", "", 2},
      {"a;a;b", "a", 1},
      {"a;A;b", "a", 2},       // the skipped name is compared exactly
      {"", nullptr, 0},
      {";;;", nullptr, 0},
      {";;;", "x", 3},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Count(rows[i].text, rows[i].skip), rows[i].expected);
  }
  EXPECT_EQ(ZQCountEnumerations(nullptr, 10, nullptr), 0);
  EXPECT_EQ(ZQCountEnumerations("a;b", -1, nullptr), 0);
}

TEST(ZQEnumCount, Handle) {
  const std::string text = "one;two=5;three;";
  ZQHandle handle = 0;
  ASSERT_EQ(ZQPtrToHandle(text.data(), &handle, static_cast<uint32_t>(text.size())), 0);
  EXPECT_EQ(ZQCountEnumerations(handle, nullptr), 3);
  PStr skip("two");
  EXPECT_EQ(ZQCountEnumerations(handle, skip.p()), 2);
  EXPECT_EQ(ZQIsHandleLocked(handle), 0);  // unlocked again afterwards
  ZQDispose(&handle);
  EXPECT_EQ(ZQCountEnumerations(ZQHandle{0}, nullptr), 0);
}

TEST(ZQEnumNth, Table) {
  struct Row {
    std::string text;
    int16_t n;
    const char* skip;
    int found;
    int32_t value;
  };
  const Row rows[] = {
      {kSample, 0, nullptr, 1, 0},
      {kSample, 2, nullptr, 1, 10},
      {kSample, 3, nullptr, 1, 11},
      {kSample, 4, nullptr, 0, -1},
      {kSample, -1, nullptr, 0, -1},
      {"a;;b=5;c", 1, nullptr, 1, 5},  // the empty entry is skipped but still numbered
      {"a;;b=5;c", 2, nullptr, 1, 6},
      {"a;;b=5;c", 1, "", 1, 5},
      {"a;;b=5;c", 0, "a", 1, 1},
      {"", 0, nullptr, 0, -1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr skip(rows[i].skip != nullptr ? rows[i].skip : "");
    int32_t value = -1;
    EXPECT_EQ(ZQGetNthEnumeration(rows[i].n, rows[i].text.data(),
                                  static_cast<int32_t>(rows[i].text.size()), &value,
                                  rows[i].skip != nullptr ? skip.p() : nullptr),
              rows[i].found);
    EXPECT_EQ(value, rows[i].value);
  }
}

TEST(ZQEnumSearch, ByValueTable) {
  struct Row {
    std::string text;
    int32_t value;
    int found;
    std::string name;
    int16_t index;
  };
  const Row rows[] = {
      {kSample, 10, 1, "c", 2},
      {kSample, 11, 1, "d", 3},
      {kSample, 0, 1, "a", 0},
      {kSample, 2, 0, "old", -1},
      {"x=3;y=3", 3, 1, "x", 0},    // the first match wins
      {"a;;b", 1, 1, "", 1},        // an empty entry has a position and a value too
      {"", 0, 0, "old", -1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr name("old");
    int16_t index = -1;
    EXPECT_EQ(ZQSearchEnumerations(rows[i].value, rows[i].text.data(),
                                   static_cast<int32_t>(rows[i].text.size()), name.p(), &index),
              rows[i].found);
    EXPECT_EQ(name.str(), rows[i].name);
    EXPECT_EQ(index, rows[i].index);
  }
}

TEST(ZQEnumSearch, ByPositionBeyond16Bits) {
  // 40000 entries: the one with value 39999 lies past the 16-bit positions and is not found.
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "e;";
  int16_t index = -1;
  PStr name;
  EXPECT_EQ(ZQSearchEnumerations(32767, text.data(), static_cast<int32_t>(text.size()), name.p(),
                                 &index),
            1);
  EXPECT_EQ(index, 32767);
  EXPECT_EQ(ZQSearchEnumerations(39999, text.data(), static_cast<int32_t>(text.size()), name.p(),
                                 &index),
            0);
}

TEST(ZQEnumSearch, ByNameTable) {
  struct Row {
    std::string text;
    std::string name;
    int found;
    int32_t value;
  };
  const Row rows[] = {
      {kSample, "D", 1, 11},  // ignoring case
      {kSample, "c", 1, 10},
      {kSample, "e", 0, -1},
      {kSample, "", 0, -1},
      {"a;;b", "", 1, 1},
      {"Ab=4;aB=5", "ab", 1, 4},
      {"a\\;b=7", "A;B", 1, 7},
      {"a =3", "a", 0, -1},  // the blank belongs to the name
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    PStr name(rows[i].name);
    int32_t value = -1;
    EXPECT_EQ(ZQSearchForStr(rows[i].text.data(), static_cast<int32_t>(rows[i].text.size()),
                             name.p(), &value),
              rows[i].found);
    EXPECT_EQ(value, rows[i].value);
  }
  int32_t value = -1;
  EXPECT_EQ(ZQSearchForStr(kSample, 10, nullptr, &value), 0);
}

}  // namespace
