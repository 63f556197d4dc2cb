// The terminal primitives, the key decoding of cligetch and the line editor one key at a time.
#include "admin/cli/cliterm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "admin/cli/lineedit.h"
#include "faketerm.h"

namespace {

TEST(CliTerm, OutputPrimitives) {
  FakeTerm term;
  cliclreol();
  EXPECT_EQ(term.Take(), "\033[K");
  CliSetTerminalPosition(7, 3);
  cliclrscr();
  EXPECT_EQ(term.Take(), "\033[H\033[2J");
  EXPECT_EQ(CliTerminalColumn(), 0);
  EXPECT_EQ(CliTerminalRow(), 0);
  CliSetTerminalPosition(5, 0);
  cliCursorLeft(0);
  cliCursorLeft(-2);
  EXPECT_EQ(term.Take(), "");
  cliCursorLeft(1);
  EXPECT_EQ(term.Take(), "\033[D");
  EXPECT_EQ(CliTerminalColumn(), 4);
  cliCursorLeft(12);
  EXPECT_EQ(term.Take(), "\033[12D");
  EXPECT_EQ(CliTerminalColumn(), 0);  // never below 0
  cliGotoXY(5, 2);
  EXPECT_EQ(term.Take(), "\033[2;5H");
  cliprintf("%ld-%s", int32_t(-3), std::string(300, 'x').c_str());
  EXPECT_EQ(term.Take(), "-3-" + std::string(252, 'x'));  // at most 255 characters
  cliPutc('q');
  EXPECT_EQ(term.Take(), "q");
}

TEST(CliTerm, WithoutADeviceNothingIsWrittenAndNoKeyComes) {
  CliSetDevice(nullptr);
  EXPECT_TRUE(CliTerminalClosed());
  EXPECT_EQ(cligetch(), kKeyAttention);
  EXPECT_EQ(ExpectChar(600), 0);  // at once, not after ten seconds
  EXPECT_EQ(pgetc(), 0);
  EXPECT_EQ(PreEmpt(), 0);
  EXPECT_EQ(FlushXRDPacket(), 0);
  cliprintf("nowhere");
  pputs("x", 0);
  pputc('x');
  IdleCLUI();
}

TEST(CliTerm, KeyDecodingTable) {
  struct Row {
    const char* bytes;
    int32_t type;
    int32_t keys[3];  // then 0 for "no more"
  };
  const Row rows[] = {
      {"a", 0, {'a'}},
      {"\x1b[A", 0, {kKeyUp}},
      {"\x1b[B", 0, {kKeyDown}},
      {"\x1b[C", 0, {kKeyRight}},
      {"\x1bOD", 0, {kKeyLeft}},
      {"\x1bOP", 0, {27}},
      {"\x1bOQ", 0, {1}},
      {"\x1b[R", 0, {6}},
      {"\x1b[Z", 0, {7}},            // any other sequence
      {"\x1b[5~", 0, {kKeyPageUp}},
      {"\x1b[6~", 0, {kKeyPageDown}},
      {"\x1b[5x", 0, {7}},
      {"\x1bx", 0, {0}},             // another character after escape
      {"\x1b", 0, {27}},             // escape alone
      {"\r\nz", 0, {13, 10, 'z'}},
      {"\r\nz", 1, {13}},            // type above 0: the LF and the one after it go
      {"\r" "ab", 1, {13, 'b'}},     // only the first character after the CR goes
      {"\x7f", 0, {127}},
      {"\x7f", 23, {8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.bytes)) + " type " +
                 std::to_string(row.type));
    FakeTerm term(row.bytes, row.type);
    for (size_t k = 0; k < std::size(row.keys); ++k) {
      if (row.keys[k] == 0 && k > 0) break;
      EXPECT_EQ(cligetch(), row.keys[k]);
    }
    EXPECT_EQ(term.KeysLeft(), 0u);
  }
}

// One key at a time over "hello" with the cursor at column at; answers what HandleChar did.
struct Step {
  int32_t answer;
  std::string text;
  int32_t cursor;
  std::string shown;
};

Step OneKey(const char* start, int32_t at, int32_t key, int32_t size = 16, int32_t insert = 1,
            int32_t echo = 1) {
  FakeTerm term;
  char text[64] = {};
  strcpy(text, start);
  int32_t cursor = at;
  const int32_t answer = HandleChar(text, key, size, &cursor, echo, 0, &insert);
  return {answer, text, cursor, term.Take()};
}

TEST(LineEdit, OneKeyTable) {
  struct Row {
    const char* start;
    int32_t at;
    int32_t key;
    int32_t answer;
    const char* text;
    int32_t cursor;
    const char* shown;
  };
  const Row rows[] = {
      {"hello", 5, 'x', kKeyHandled, "hellox", 6, "x"},
      {"hello", 0, 'x', kKeyHandled, "xhello", 1, "xhello\033[5D"},
      {"hello", 2, kKeyBackspace, kKeyHandled, "hllo", 1, "\033[Dllo \033[4D"},
      {"hello", 0, kKeyBackspace, kKeyBackspace, "hello", 0, ""},  // for the caller
      {"hello", 5, kKeyDelete, kKeyDelete, "hello", 5, ""},
      {"hello", 1, kKeyDelete, kKeyHandled, "hllo", 1, "llo \033[4D"},
      {"hello", 0, kKeyLeft, kKeyLeft, "hello", 0, ""},
      {"hello", 5, kKeyRight, kKeyRight, "hello", 5, ""},
      {"hello", 3, kKeyLeft, kKeyHandled, "hello", 2, "\033[D"},
      {"hello", 3, kKeyRight, kKeyHandled, "hello", 4, "l"},
      {"hello", 4, 1, kKeyHandled, "hello", 0, "\033[4D"},          // Ctrl-A
      {"hello", 1, 6, kKeyHandled, "hello", 5, "ello"},            // Ctrl-F
      {"abcdefghijk", 1, 4, kKeyHandled, "abcdefghijk", 9, "bcdefghi"},  // Ctrl-D: 8 on
      {"abcdefghijk", 10, 19, kKeyHandled, "abcdefghijk", 2, "\033[8D"},  // Ctrl-S: 8 back
      {"hello", 3, 12, kKeyHandled, "lo", 0, "\033[3Dlo   \033[5D"},  // Ctrl-L
      {"hello", 2, 2, kKeyHandled, "hello", 2, "\a"},               // Ctrl-B: the bell
      {"hello", 2, kKeyEnter, kKeyEnter, "hello", 2, ""},
      {"hello", 2, kKeyEscape, kKeyEscape, "hello", 2, ""},
      {"hello", 2, kKeyAttention, kKeyAttention, "hello", 2, ""},
      {"hello", 2, kKeyPageUp, kKeyPageUp, "hello", 2, ""},
      {"hello", 2, 0xE9, kKeyHandled, "he\xe9llo", 3, "\xe9llo\033[3D"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    const Step step = OneKey(row.start, row.at, row.key);
    EXPECT_EQ(step.answer, row.answer);
    EXPECT_EQ(step.text, row.text);
    EXPECT_EQ(step.cursor, row.cursor);
    EXPECT_EQ(step.shown, row.shown);
  }
}

TEST(LineEdit, InsertStopsAtTheBufferAndOverwriteReplaces) {
  // A buffer of 6 bytes holds 5 characters.
  Step step = OneKey("hello", 5, 'x', 6);
  EXPECT_EQ(step.text, "hello");
  EXPECT_EQ(step.shown, "\a");
  step = OneKey("hello", 1, 'a', 6, 0);
  EXPECT_EQ(step.text, "hallo");
  EXPECT_EQ(step.cursor, 2);
  // Overwrite at the end appends while there is room.
  step = OneKey("hell", 4, 'o', 6, 0);
  EXPECT_EQ(step.text, "hello");
}

TEST(LineEdit, EchoModes) {
  EXPECT_EQ(OneKey("ab", 2, 'c', 16, 1, 0).shown, "*");
  EXPECT_EQ(OneKey("ab", 0, 'c', 16, 1, 0).shown, "***\033[2D");
  EXPECT_EQ(OneKey("ab", 0, 'c', 16, 1, 7).shown, "");
}

TEST(LineEdit, EditsUntilAnEndingKey) {
  // Shows the text, places the cursor, edits: Ctrl-G switches to overwrite.
  FakeTerm term("\x1b[D\x1b[D\x07XY\r");
  char text[32] = "abcd";
  int32_t cursor = 9;
  EXPECT_EQ(lineedit(text, 0, sizeof text, &cursor, 1), kKeyEnter);
  EXPECT_STREQ(text, "abXY");
  EXPECT_EQ(cursor, 4);
  EXPECT_EQ(term.Take().substr(0, 4), "abcd");
  // A first key is taken before any typed one; a backspace at the start only beeps.
  FakeTerm again("\x01\x08\r");
  char other[32] = "";
  cursor = 0;
  EXPECT_EQ(lineedit(other, 'z', sizeof other, &cursor, 1), kKeyEnter);
  EXPECT_STREQ(other, "z");
}

}  // namespace
