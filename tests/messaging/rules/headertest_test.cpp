// Internet-header tests: the compiled layout, every comparison kind over header texts with
// continuation lines, repeated headers and numbers, and the limits of the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/rules/headertest.h"

namespace {

std::vector<uint8_t> P(const std::string& s) {
  std::vector<uint8_t> out(1, uint8_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// -1 when the test does not compile, else whether it finds the header text.
int HeaderRun(int kind, const std::string& name, const std::string& value, const std::string& text) {
  uint8_t test[kHeaderTestSize];
  if (!CompileHeaderTest(kind, P(name).data(), P(value).data(), test, sizeof test)) return -1;
  return FindInInternetHeader(reinterpret_cast<const uint8_t*>(text.data()), text.size(), test)
             ? 1
             : 0;
}

TEST(HeaderTest, CompiledLayout) {
  uint8_t test[kHeaderTestSize];
  ASSERT_TRUE(CompileHeaderTest(kHdrBegins, P("Subject").data(), P("a.").data(), test,
                                sizeof test));
  EXPECT_EQ(test[0], '+');
  EXPECT_EQ(std::memcmp(test + 1, "Subject:", 8), 0);
  // "^a\." compiles to the start code, "a", "." and the terminator.
  EXPECT_EQ(test[9], 0xDE);
  EXPECT_EQ(test[10], 'a');
  EXPECT_EQ(test[11], '.');
  EXPECT_EQ(test[12], 0);
  // A name that ends with a colon gets no second one.
  ASSERT_TRUE(CompileHeaderTest(kHdrLacks, P("To:").data(), P("x").data(), test, sizeof test));
  EXPECT_EQ(test[0], '-');
  EXPECT_EQ(std::memcmp(test + 1, "To:x", 5), 0);
  ASSERT_TRUE(CompileHeaderTest(kHdrGreater, P("X-Priority").data(), P("100").data(), test,
                                sizeof test));
  EXPECT_EQ(test[0], '>');
  ASSERT_TRUE(CompileHeaderTest(kHdrLess, P("X").data(), P("1").data(), test, sizeof test));
  EXPECT_EQ(test[0], '<');
}

TEST(HeaderTest, CompileRefusals) {
  uint8_t test[kHeaderTestSize];
  for (const int kind : {0, 3, 13, 30, 32, 43, 63, 100}) {
    EXPECT_FALSE(CompileHeaderTest(kind, P("To").data(), P("x").data(), test, sizeof test))
        << kind;
  }
  // The value must fit beside the name: "." costs two bytes of room.
  EXPECT_TRUE(CompileHeaderTest(kHdrContains, P("To").data(), P(std::string(200, 'x')).data(),
                                test, sizeof test));
  EXPECT_FALSE(CompileHeaderTest(kHdrContains, P("To").data(),
                                 P(std::string(200, '.')).data(), test, sizeof test));
  EXPECT_FALSE(CompileHeaderTest(kHdrContains, P("To").data(), P("abc").data(), test, 6));
  // An empty value contains nothing: there is no pattern to compile.
  EXPECT_FALSE(CompileHeaderTest(kHdrContains, P("To").data(), P("").data(), test, sizeof test));
}

TEST(HeaderTest, Kinds) {
  const std::string mail =
      "Received: from a by b\r Received-by spam filter\rReceived: from c\r"
      "Subject: xa.by\rX-Priority: 101\rFrom: someone@example.org\rEmpty:\r"
      "Folded:\r hello\r\tworld\rTo: last@example.org";
  struct Row {
    int kind;
    const char* name;
    const char* value;
    int found;
  } const rows[] = {
      {kHdrContains, "Subject", "a.b", 1},
      {kHdrContains, "subject", "A.B", 1},  // names and values without regard to case
      {kHdrContains, "Subject", "axb", 0},
      {kHdrIs, "Subject", "xa.by", 1},
      {kHdrIs, "Subject", "xa.b", 0},
      {kHdrIsNot, "Subject", "xa.b", 1},
      {kHdrBegins, "From", "someone@", 1},
      {kHdrNotBegins, "From", "someone@", 0},
      {kHdrEnds, "From", ".org", 1},
      {kHdrNotEnds, "From", ".org", 0},
      {kHdrEnds, "To", ".org", 1},  // the last header runs to the end of the text
      {kHdrGreater, "X-Priority", "100", 1},
      {kHdrGreater, "X-Priority", "101", 0},
      {kHdrLess, "X-Priority", "102", 1},
      {kHdrLess, "X-Priority", "101", 0},
      {kHdrPresent, "Subject", "ignored", 1},
      {kHdrPresent, "Empty", "", 0},
      {kHdrPresent, "Missing", "", 0},
      // One of the two Received headers lacks the word: the first that passes decides.
      {kHdrLacks, "Received", "spam", 1},
      {kHdrContains, "Received", "spam", 1},  // the continuation line belongs to the first
      {kHdrContains, "Received", "from c", 1},
      {kHdrLacks, "Empty", "x", 1},  // an empty value holds nothing
      {kHdrBegins, "Folded", "hello", 1},
      {kHdrContains, "Folded", "hello\x11", 1},  // a continued line's CR reads as 0x11
      {kHdrContains, "Rec", "from", 0},  // names compare whole
      {kHdrContains, "", "someone", 1},  // an empty name tests every header
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::to_string(i) + " " + rows[i].name + " " + rows[i].value);
    EXPECT_EQ(HeaderRun(rows[i].kind, rows[i].name, rows[i].value, mail), rows[i].found);
  }
  EXPECT_EQ(HeaderRun(kHdrIs, "Subject", "", "Subject:\rFrom: a"), 0);  // an empty value holds nothing
  EXPECT_EQ(HeaderRun(kHdrPresent, "Subject", "", "Subject:\rFrom: a"), 0);
  EXPECT_EQ(HeaderRun(kHdrIs, "Subject", "hello", "Subject:\r hello"), 1);
  EXPECT_EQ(HeaderRun(kHdrContains, "Subject", "x", "Subj"), 0);  // the text ends inside a name
  EXPECT_EQ(HeaderRun(kHdrContains, "Subject", "x", ""), 0);
}

TEST(HeaderTest, ValueHelpers) {
  const uint8_t number[] = "100";
  EXPECT_TRUE(CompareHeaderValue(reinterpret_cast<const uint8_t*>("  +101x"), 7, 1, number));
  EXPECT_FALSE(CompareHeaderValue(reinterpret_cast<const uint8_t*>("100"), 3, 1, number));
  EXPECT_FALSE(CompareHeaderValue(reinterpret_cast<const uint8_t*>("100"), 3, -1, number));
  EXPECT_TRUE(CompareHeaderValue(reinterpret_cast<const uint8_t*>("-5"), 2, -1, number));
  EXPECT_TRUE(CompareHeaderValue(reinterpret_cast<const uint8_t*>("none"), 4, -1, number));
  // Only the first 50 characters are read.
  const std::string late = std::string(49, ' ') + "999";
  EXPECT_TRUE(CompareHeaderValue(reinterpret_cast<const uint8_t*>(late.data()), late.size(), -1,
                                 number));
}

}  // namespace
