// The console's screen model: the ring, scrolling, the geometry settings and mark mode.
#include "base/console/zqconmodel.h"

#include <gtest/gtest.h>

#include <string>

#include "base/shell/zqshell.h"
#include "testfolder.h"

namespace {

tConGeometry Small(int32_t width, int32_t lines, int32_t rows) {
  tConGeometry g;
  g.ringWidth = g.visibleCols = width;
  g.ringLines = lines;
  g.visibleRows = rows;
  return g;
}

void Put(tConsoleModel& m, const std::string& text) { m.Write(text.data(), text.size()); }

TEST(ConsoleModel, ControlBytesAndWrap) {
  struct Row {
    const char* text;
    const char* line0;
    const char* line1;
    int32_t cursorX, cursorY;
  } rows[] = {
      {"abc", "abc", "", 3, 0},
      {"ab\bc", "ac", "", 2, 0},
      {"\bx", "x", "", 1, 0},           // a backspace at column 0 changes nothing
      {"abc\rX", "Xbc", "", 1, 0},      // CR returns to column 0
      {"ab\ncd", "ab", "cd", 2, 1},     // LF starts a new line
      {"a\tb", "a b", "", 3, 0},        // a tab is one space
      {"a\xff" "b", "a b", "", 3, 0},   // 0xFF shows as a space
      {"0123456789xy", "0123456789", "xy", 2, 1},  // a long line wraps
      {"0123456789", "0123456789", "", 0, 1},      // reaching the width starts a new line
      {"a\ab", "ab", "", 2, 0},         // BEL beeps and stores nothing
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    tConsoleModel m(Small(10, 30, 5));
    int beeps = 0;
    m.beep = [&] { ++beeps; };
    Put(m, r.text);
    EXPECT_EQ(m.LineText(0), r.line0);
    EXPECT_EQ(m.LineText(1), r.line1);
    EXPECT_EQ(m.Cursor(), (tConPoint{r.cursorX, r.cursorY}));
    EXPECT_EQ(beeps, std::string(r.text).find('\a') != std::string::npos ? 1 : 0);
  }
}

// In a double-byte set a character is never split at the wrap: when its second byte would reach
// the last column it starts the next line (the last column stays blank).
TEST(ConsoleModel, DoubleByteCharactersAreNotSplitAtTheWrap) {
  struct Row {
    uint16_t charset;
    const char* text;
    const char* line0;
    const char* line1;
    int32_t cursorX, cursorY;
  } rows[] = {
      {932, "\x82\xa0", "\x82\xa0", "", 2, 0},                        // Shift-JIS hiragana a
      {932, "1234567\x82\xa0", "1234567\x82\xa0", "", 9, 0},          // columns 7 and 8
      {932, "12345678\x82\xa0", "12345678", "\x82\xa0", 2, 1},        // would reach column 9
      {932, "123456789\x82\xa0", "123456789", "\x82\xa0", 2, 1},
      {932, "12345678\x82", "12345678\x82", "", 9, 0},  // a lead byte at the text's end: one byte
      {932, "12345678\x82\n", "12345678\x82", "", 0, 1},  // a control after it: one byte each
      {932, "12345678\xa0\xa0", "12345678\xa0\xa0", "", 0, 1},  // half-width kana: single bytes
      {936, "12345678\xb0\xa1", "12345678", "\xb0\xa1", 2, 1},        // EUC (GBK)
      {950, "1234567\xa4\x40", "1234567\xa4\x40", "", 9, 0},          // Big5
      {1252, "12345678\x82\xa0", "12345678\x82\xa0", "", 0, 1},       // single-byte set
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.charset) + " " + r.text);
    tConsoleModel m(Small(10, 30, 5));
    m.SetCharset(r.charset);
    Put(m, r.text);
    EXPECT_EQ(m.LineText(0), r.line0);
    EXPECT_EQ(m.LineText(1), r.line1);
    EXPECT_EQ(m.Cursor(), (tConPoint{r.cursorX, r.cursorY}));
  }
}

TEST(ConsoleModel, FullRingDropsTheOldestLine) {
  tConsoleModel m(Small(10, 25, 5));
  for (int i = 0; i < 30; ++i) Put(m, "line" + std::to_string(i) + "\n");
  // 25 lines: the last is the one being written (empty); the oldest held is line 6.
  EXPECT_EQ(m.LastLine(), 24);
  EXPECT_EQ(m.LineText(0), "line6");
  EXPECT_EQ(m.LineText(23), "line29");
  EXPECT_EQ(m.LineText(24), "");
  EXPECT_EQ(m.Cursor(), (tConPoint{0, 24}));
  // The view follows the newest line.
  EXPECT_EQ(m.Origin().y, 20);
  EXPECT_EQ(m.Range().y, 20);
}

TEST(ConsoleModel, TrackingAndScrollActions) {
  tConsoleModel m(Small(40, 100, 10));
  for (int i = 0; i < 50; ++i) Put(m, "x\n");
  EXPECT_EQ(m.Origin().y, 41);
  struct Row {
    int32_t bar, action, thumb;
    int32_t expectY;
  } rows[] = {
      {1, 0, 0, 40}, {1, 2, 0, 30}, {1, 1, 0, 31}, {1, 6, 0, 0},
      {1, 0, 0, 0},  {1, 3, 0, 10}, {1, 7, 0, 41}, {1, 1, 0, 41},
      {1, 4, 17, 17}, {1, 9, 0, 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    m.WindowScroll(r.bar, r.action, r.thumb);
    EXPECT_EQ(m.Origin().y, r.expectY);
  }
  EXPECT_TRUE(m.ScrollKey(tConKey::kEnd, true));
  EXPECT_EQ(m.Origin().y, 41);
  EXPECT_FALSE(m.ScrollKey(tConKey::kUp, true));
  m.Wheel(240, false);
  EXPECT_EQ(m.Origin().y, 39);
  m.Wheel(-120, true);
  EXPECT_EQ(m.Origin().y, 41);
  // Without tracking the view stays.
  m.SetAutoTracking(false);
  m.ScrollTo(0, 5);
  Put(m, "more\n");
  EXPECT_EQ(m.Origin().y, 5);
}

TEST(ConsoleModel, GeometrySettingsAreClampedAndWrittenBack) {
  struct Row {
    const char* ini;
    int32_t lines, cols, rows, posX, posY, state;
    bool tray;
  } rows[] = {
      {"Buffer=24\n", 1000, 95, 25, 10, 10, 1, false},
      {"Buffer=25\n", 25, 95, 25, 10, 10, 1, false},
      {"Buffer=10000\n", 10000, 95, 25, 10, 10, 1, false},
      {"Buffer=10001\n", 1000, 95, 25, 10, 10, 1, false},
      {"Buffer=20\nHeight=30\n", 1000, 95, 30, 10, 10, 1, false},
      {"Buffer=25\nHeight=30\n", 30, 95, 30, 10, 10, 1, false},  // lengthened to the rows
      {"Width=39\n", 1000, 95, 25, 10, 10, 1, false},
      {"Width=40\n", 1000, 40, 25, 10, 10, 1, false},
      {"Width=257\nHeight=9\n", 1000, 95, 25, 10, 10, 1, false},
      {"PosX=-5\nPosY=50\n", 1000, 95, 25, 10, 50, 1, false},
      {"PosX=900\nPosY=50\n", 1000, 95, 25, 10, 50, 1, false},   // within 128 of the right edge
      {"PosX=300\nPosY=700\n", 1000, 95, 25, 10, 10, 1, false},  // within 128 of the bottom
      {"PosX=300\nPosY=200\nState=2\n", 1000, 95, 25, 300, 200, 2, false},
      {"State=3\nTray=1\n", 1000, 95, 25, 10, 10, 1, true},
  };
  TestFolder folder;
  const std::string ini = folder.File("QVSZEL.INI");
  const char* saved = gpInifile;
  gpInifile = ini.c_str();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ini);
    folder.Write("QVSZEL.INI", std::string("[Console]\n") + r.ini);
    tConGeometry g;
    ZQConLoadGeometry(&g, 1000, 800);
    EXPECT_EQ(g.ringLines, r.lines);
    EXPECT_EQ(g.ringWidth, r.cols);
    EXPECT_EQ(g.visibleCols, r.cols);
    EXPECT_EQ(g.visibleRows, r.rows);
    EXPECT_EQ(g.windowOrg, (tConPoint{r.posX, r.posY}));
    EXPECT_EQ(g.windowState, r.state);
    EXPECT_EQ(g.useTray, r.tray);
    // Width and Height are written back on every load.
    EXPECT_EQ(int32_t(ZQGetPrivateProfileInt("Console", "Width", -1)), r.cols);
    EXPECT_EQ(int32_t(ZQGetPrivateProfileInt("Console", "Height", -1)), r.rows);
  }
  gpInifile = saved;
}

// The model with "0123456789" .. on lines 0 to 3 and the write position on line 4.
tConsoleModel Marked() {
  tConsoleModel m(Small(40, 100, 10));
  for (int i = 0; i < 4; ++i) Put(m, "line " + std::to_string(i) + " text   \n");
  return m;
}

TEST(ConsoleModel, CopyTextTrimsAndEndsLinesWithCrLf) {
  tConsoleModel m = Marked();
  EXPECT_EQ(m.CopyText(), "");  // no block
  m.SelectAll();
  EXPECT_TRUE(m.CopyEnabled());
  // Every complete line, not the line being written.
  EXPECT_EQ(m.CopyText(), "line 0 text\r\nline 1 text\r\nline 2 text\r\nline 3 text\r\n");
  EXPECT_EQ(m.EndMarkMode(true), m.CopyText());
  EXPECT_FALSE(m.MarkMode());
  EXPECT_FALSE(m.CopyEnabled());
  // A block of columns 5 to 8 of lines 1 and 2, marked with the mouse from its far corner.
  m.EnterMarkMode();
  EXPECT_FALSE(m.CopyEnabled());  // empty block
  m.MouseDown(9, 3, false);
  m.MouseMove(5, 1);
  m.MouseUp();
  EXPECT_EQ(m.CopyText(), "1 te\r\n2 te\r\n");
  EXPECT_EQ(m.EndMarkMode(false), "");
}

TEST(ConsoleModel, MarkGrowthTable) {
  // Shift with an empty block at (5, 2): the key's growth, stepping across a zero-wide or
  // zero-high block.
  struct Row {
    tConKey key;
    tConPoint end;
  } rows[] = {
      {tConKey::kLeft, {4, 3}},  {tConKey::kRight, {6, 3}},    {tConKey::kHome, {4, 3}},
      {tConKey::kEnd, {6, 3}},   {tConKey::kUp, {6, 1}},       {tConKey::kDown, {6, 3}},
      {tConKey::kPageUp, {6, 1}}, {tConKey::kPageDown, {6, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.key));
    tConsoleModel m = Marked();
    m.EnterMarkMode();
    m.MarkScroll(0, 1, 0, 0, false);
    for (int i = 0; i < 4; ++i) m.MarkKey(tConKey::kRight, false);
    m.MarkKey(tConKey::kDown, false);
    m.MarkKey(tConKey::kDown, false);
    ASSERT_EQ(m.BlockStart(), (tConPoint{5, 2}));
    EXPECT_TRUE(m.MarkKey(r.key, true));
    EXPECT_EQ(m.BlockStart(), (tConPoint{5, 2}));
    EXPECT_EQ(m.BlockEnd(), r.end);
    EXPECT_FALSE(m.BlockEmpty());
  }
  // Shift+Right then Shift+Left steps across the start instead of leaving a zero-wide block.
  tConsoleModel m = Marked();
  m.EnterMarkMode();
  m.MarkKey(tConKey::kRight, true);
  EXPECT_EQ(m.BlockEnd(), (tConPoint{1, 1}));
  EXPECT_EQ(m.CopyText(), "l\r\n");
  m.MarkKey(tConKey::kLeft, true);
  EXPECT_EQ(m.BlockEnd(), (tConPoint{0, 1}));
  EXPECT_TRUE(m.BlockEmpty());
  m.MarkKey(tConKey::kRight, true);  // grows again: (1, 2)
  m.MarkKey(tConKey::kRight, true);
  m.MarkKey(tConKey::kDown, true);
  EXPECT_EQ(m.CopyText(), "li\r\nli\r\nli\r\n");
  // Without Shift the block collapses at the moved end.
  m.MarkKey(tConKey::kDown, false);
  EXPECT_TRUE(m.BlockEmpty());
  EXPECT_EQ(m.BlockStart(), (tConPoint{2, 4}));
}

TEST(ConsoleModel, DraggingBelowTheViewScrolls) {
  tConsoleModel m(Small(40, 100, 10));
  for (int i = 0; i < 30; ++i) Put(m, "x\n");
  m.ScrollTo(0, 0);
  m.EnterMarkMode();
  m.MouseDown(0, 0, false);
  m.MouseMove(3, 10);
  EXPECT_EQ(m.Origin().y, 1);
  m.MouseMove(3, 20);
  EXPECT_EQ(m.Origin().y, 11);
  m.MouseUp();
  EXPECT_FALSE(m.MouseCaptured());
  EXPECT_TRUE(m.MarkMode());
  EXPECT_EQ(m.BlockEnd(), (tConPoint{4, 21}));
}

}  // namespace
