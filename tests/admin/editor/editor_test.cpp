// The full-screen editor driven by scripted keys: wrapping, breaking and joining lines, moving
// and paging, what EditorRead gives back, and its internal errors.
#include "admin/editor/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faketerm.h"

namespace {

const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kPageUp = "\x1b[5~";
const std::string kPageDown = "\x1b[6~";
const std::string kEscape = "\x1b";

std::string Times(const std::string& key, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += key;
  return out;
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_ = ZQNewHeap(0);
    ASSERT_EQ(InitEditor(&ed_, 20, 6, heap_), 0);
  }
  void TearDown() override {
    if (ed_.check != 0) EndEditor(&ed_);
    ZQDisposHeap(heap_);
  }
  void Fresh() {
    ASSERT_EQ(EndEditor(&ed_), 0);
    ASSERT_EQ(InitEditor(&ed_, 20, 6, heap_), 0);
  }
  void Load(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(EditorAdd(&ed_, int32_t(i), lines[i].data(), int32_t(lines[i].size())), 0);
    }
  }
  // Edits with the keys (Escape is added at the end) and answers the text read back.
  std::string Edit(const std::string& keys) {
    FakeTerm term(keys + kEscape);
    EXPECT_EQ(Editor(&ed_), 0);
    EXPECT_EQ(term.KeysLeft(), 0u);
    return Text();
  }
  std::string Text() {
    std::string text;
    for (;;) {
      char chunk[5];
      int32_t n = int32_t(sizeof chunk);
      EditorRead(&ed_, &n, chunk);
      if (n == 0) break;
      text.append(chunk, size_t(n));
    }
    return text;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (int32_t i = 0; i <= ed_.lastLine; ++i) lines.push_back(ed_.lines[i]);
    return lines;
  }

  tEditorCB ed_;
  ZQHeap heap_ = 0;
};

TEST_F(EditorTest, InitEditorRefusesTwentyFiveRows) {
  tEditorCB other;
  EXPECT_EQ(InitEditor(&other, 80, 25, heap_), 1);
  EXPECT_EQ(InitEditor(&other, 80, 0, heap_), 1);
  EXPECT_EQ(InitEditor(&other, 80, 24, heap_), 0);
  EXPECT_EQ(other.capacity, 4);
  EXPECT_EQ(other.lastLine, 0);
  EXPECT_STREQ(other.lines[0], "");
  for (int r = 0; r < 24; ++r) EXPECT_EQ(other.rowFlags[r], 1);
  EXPECT_EQ(EndEditor(&other), 0);
  // No memory.
  EXPECT_EQ(InitEditor(&other, 80, 10, 0), 1);
}

TEST_F(EditorTest, TypingPastTheWidthMovesTheLastWordAndTheCursor) {
  EXPECT_EQ(Edit("the quick brown fox jumps"), "the quick brown fox jumps");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"the quick brown ", "fox jumps"}));
  EXPECT_EQ(ed_.curLine, 1);
  EXPECT_EQ(ed_.cursorCol, 9);
}

TEST_F(EditorTest, AWordWithoutBlanksWrapsTwoCharactersAtATime) {
  EXPECT_EQ(Edit(std::string(25, 'x')), std::string(25, 'x'));
  EXPECT_EQ(Lines(), (std::vector<std::string>{std::string(17, 'x'), std::string(8, 'x')}));
}

TEST_F(EditorTest, EnterInTheMiddleSplitsTheLine) {
  Load({"hello world\r"});
  EXPECT_EQ(Edit(Times(kRight, 5) + "\r"), "hello\r world\r");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"hello\r", " world\r"}));
  EXPECT_EQ(ed_.curLine, 1);
  EXPECT_EQ(ed_.cursorCol, 0);
}

TEST_F(EditorTest, EnterAtTheEndOpensALine) {
  Load({"abc"});
  EXPECT_EQ(Edit("\x06\rdef"), "abc\rdef");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"abc\r", "def"}));
  // Between two paragraphs the break makes an empty line.
  Fresh();
  Load({"one\r", "two\r"});
  EXPECT_EQ(Edit("\x06\r"), "one\r\rtwo\r");
}

TEST_F(EditorTest, BackspaceAtTheStartJoinsToThePreviousLine) {
  Load({"abc\r", "def\r", "ghi\r"});
  EXPECT_EQ(Edit(kDown + "\x08-"), "abc-def\rghi\r");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"abc-def\r", "ghi\r"}));
  // At the first line's start there is nothing to join.
  EXPECT_EQ(Edit("\x01" + Times(kUp, 3) + "\x08"), "abc-def\rghi\r");
}

TEST_F(EditorTest, DeleteAtTheEndJoinsTheNextLine) {
  Load({"abc\r", "def\r"});
  EXPECT_EQ(Edit("\x06\x7f"), "abcdef\r");
  // At the end of the last line there is nothing to join.
  EXPECT_EQ(Edit("\x06\x7f"), "abcdef\r");
}

TEST_F(EditorTest, AJoinedLineTooLongIsWrapped) {
  Load({"one two three\r", "four five six\r"});
  EXPECT_EQ(Edit("\x06\x7f"), "one two threefour five six\r");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one two threefour ", "five six\r"}));
}

TEST_F(EditorTest, AJoinThatDoesNotFitMovesWhatFits) {
  tEditorCB wide;
  ASSERT_EQ(InitEditor(&wide, 130, 6, heap_), 0);
  const std::string a = std::string(100, 'a') + "\r";
  const std::string b = std::string(60, 'b') + "\r";
  ASSERT_EQ(EditorAdd(&wide, 0, a.data(), int32_t(a.size())), 0);
  ASSERT_EQ(EditorAdd(&wide, 1, b.data(), int32_t(b.size())), 0);
  {
    FakeTerm term("\x06\x7f" + kEscape);
    EXPECT_EQ(Editor(&wide), 0);
  }
  // 30 characters moved up; the line was then wrapped to 128.
  EXPECT_EQ(std::string(wide.lines[0]), std::string(100, 'a') + std::string(28, 'b'));
  std::string text;
  char chunk[300];
  int32_t n = int32_t(sizeof chunk);
  EditorRead(&wide, &n, chunk);
  text.assign(chunk, size_t(n));
  EXPECT_EQ(text, std::string(100, 'a') + std::string(60, 'b') + "\r");
  EXPECT_EQ(EndEditor(&wide), 0);
}

TEST_F(EditorTest, MovingAcrossLineEnds) {
  Load({"abc\r", "de\r", "fghij\r"});
  // Right at the end goes to the next line's start; left at the start to the previous end.
  EXPECT_EQ(Edit(Times(kRight, 4) + "1" + kLeft + kLeft + "2"), "abc2\r1de\rfghij\r");
  // Up and down keep the column, cut to the line's length.
  EXPECT_EQ(Edit(Times(kDown, 2) + "\x06" + kUp + "3" + kDown + "4"), "abc2\r1de3\rfghi4j\r");
}

TEST_F(EditorTest, PagesAndScrolls) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(i) + "\r");
  Load(lines);
  EXPECT_GE(ed_.capacity, 31);
  FakeTerm term(Times(kDown, 6));
  EXPECT_EQ(Editor(&ed_), 0);  // ends when the keys run out
  EXPECT_EQ(ed_.curLine, 6);
  EXPECT_EQ(ed_.topLine, 1);   // down at the bottom row scrolls one line
  FakeTerm pages(kPageDown + kPageDown);
  EXPECT_EQ(Editor(&ed_), 0);
  EXPECT_EQ(ed_.topLine, 11);
  EXPECT_EQ(ed_.curLine, 16);
  FakeTerm far(Times(kPageDown, 10));
  EXPECT_EQ(Editor(&ed_), 0);
  EXPECT_EQ(ed_.topLine, 29);  // never past the last line
  EXPECT_EQ(ed_.curLine, 29);
  FakeTerm back(Times(kPageUp, 10));
  EXPECT_EQ(Editor(&ed_), 0);
  EXPECT_EQ(ed_.topLine, 0);
  EXPECT_EQ(ed_.curLine, 0);
}

TEST_F(EditorTest, EditorAddInsertsAfterALine) {
  Load({"a\r", "c\r"});
  ASSERT_EQ(EditorAdd(&ed_, 1, "b\r", 2), 0);
  ASSERT_EQ(EditorAdd(&ed_, 99, "z\r", 2), 0);  // past the end: appended
  EXPECT_EQ(Text(), "a\rb\rc\rz\r");
  ASSERT_EQ(EditorAdd(&ed_, 0, "A\r", 2), 0);   // line 0 loads the first line
  ed_.readLine = ed_.readPos = 0;
  EXPECT_EQ(Text(), "A\rb\rc\rz\r");
}

TEST_F(EditorTest, WithoutADeviceTheEditEndsAtOnce) {
  Load({"keep\r"});
  CliSetDevice(nullptr);
  EXPECT_EQ(Editor(&ed_), 0);
  EXPECT_EQ(Text(), "keep\r");
}

TEST_F(EditorTest, InternalErrors) {
  FakeTerm term;
  // A damaged line array.
  char** saved = ed_.linesGuard;
  ed_.linesGuard = nullptr;
  EXPECT_EQ(Editor(&ed_), -1);
  EXPECT_NE(term.Take().find("** Text Array Damaged **"), std::string::npos);
  EXPECT_EQ(EndEditor(&ed_), -1);
  EXPECT_EQ(term.Take(), "** Text Array Damaged **\n");
  ed_.linesGuard = saved;
  // A control block that is not one.
  ed_.check = 0;
  EXPECT_EQ(EditorAdd(&ed_, 1, "x", 1), -1);
  EXPECT_EQ(term.Take(), "** Editor: Bad Edit CB **");
  EXPECT_EQ(EndEditor(&ed_), -1);
  ed_.check = 0x45644342u;
  // No memory left for a new line.
  const ZQHeap heap = ed_.heap;
  ed_.heap = 0;
  EXPECT_EQ(EditorAdd(&ed_, 1, "x", 1), -1);
  EXPECT_EQ(term.Take(), "** Editor is out of memory **");
  ed_.heap = heap;
  EXPECT_EQ(EndEditor(&ed_), 0);
}

}  // namespace
