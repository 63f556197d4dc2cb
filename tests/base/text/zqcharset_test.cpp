/*
 * Checks the charset id functions against tables of literal ids: Unicode and multi-byte flags,
 * native line end, platform group, and the mappings to and from Macintosh scripts, code pages and
 * Windows font charsets. Each table loop puts its row index in a SCOPED_TRACE and uses EXPECT, so
 * a failure names its row and the later rows still run. The system charset is state kept between
 * calls, so the test that changes it must put the old value back. The last test steps through text
 * by character and holds for a single-byte ANSI code page.
 */
#include "base/text/zqcharset.h"

#include <gtest/gtest.h>

namespace {

TEST(ZQCharset, UnicodeAndMultiByteIds) {
  struct Row {
    uint16_t id;
    bool unicode, multiByte;
  };
  // Every Unicode id is expected to be multi-byte as well, so IsMultiByte alone does not tell a
  // double-byte set from Unicode. 20000 and 20005 sit just outside the multi-byte ids 20001 to
  // 20004.
  static const Row kRows[] = {
      {1200, true, true},   {1201, true, true},   {12000, true, true},  {12001, true, true},
      {65000, true, true},  {65001, true, true},  {932, false, true},   {936, false, true},
      {949, false, true},   {950, false, true},   {1361, false, true},  {10001, false, true},
      {10002, false, true}, {10003, false, true}, {10025, false, true}, {20001, false, true},
      {20002, false, true}, {20003, false, true}, {20004, false, true}, {1252, false, false},
      {10000, false, false}, {20000, false, false}, {20005, false, false},
      {10004, false, false},  // Macintosh Arabic: single-byte
      {437, false, false},    {0, false, false},    {12345, false, false}};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(IsUnicode(kRows[i].id), kRows[i].unicode);
    EXPECT_EQ(IsMultiByte(kRows[i].id), kRows[i].multiByte);
  }
}

TEST(ZQCharset, NativeLineEnds) {
  struct Row {
    uint16_t id;
    tEOLType eol;
  };
  // The CR range takes in both its ends, 10000 and 20000, with 9999 and 20001 as the neighbours
  // outside. 12000 and 12001 lie within it but give CRLF, so the Unicode ids have to be excepted
  // from the range.
  static const Row kRows[] = {
      {1252, kEOLCRLF},  {9999, kEOLCRLF},  {10000, kEOLCR},    {10007, kEOLCR},
      {19999, kEOLCR},   {20000, kEOLCR},   // "no character set" counts as Macintosh
      {20001, kEOLCRLF}, {65001, kEOLCRLF}, {12000, kEOLCRLF},  // Unicode inside 10000-20000
      {12001, kEOLCRLF}, {1200, kEOLCRLF},  {0, kEOLCRLF}};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQCharsetEOLType(kRows[i].id), kRows[i].eol);
  }
}

TEST(ZQCharset, Platforms) {
  struct Row {
    uint16_t id;
    tCharsetPlatform platform;
  };
  // The groups are not plain ranges: 1257 is Windows but 1258 is not, and 10007 is Macintosh but
  // 10008 is not. 20000 is in no group here, although its line end is CR.
  static const Row kRows[] = {
      {932, kCharsetPlatformWindows},    {936, kCharsetPlatformWindows},
      {950, kCharsetPlatformWindows},    {1250, kCharsetPlatformWindows},
      {1257, kCharsetPlatformWindows},   {1361, kCharsetPlatformWindows},
      {1258, kCharsetPlatformOther},     {1200, kCharsetPlatformUnicode},
      {65000, kCharsetPlatformUnicode},  {10000, kCharsetPlatformMacintosh},
      {10007, kCharsetPlatformMacintosh}, {10008, kCharsetPlatformOther},
      {10021, kCharsetPlatformMacintosh}, {10025, kCharsetPlatformMacintosh},
      {10029, kCharsetPlatformMacintosh}, {10079, kCharsetPlatformMacintosh},
      {10081, kCharsetPlatformMacintosh}, {437, kCharsetPlatformDOS},
      {708, kCharsetPlatformDOS},        {711, kCharsetPlatformDOS},
      {712, kCharsetPlatformOther},      {720, kCharsetPlatformDOS},
      {737, kCharsetPlatformDOS},        {775, kCharsetPlatformDOS},
      {819, kCharsetPlatformDOS},        {850, kCharsetPlatformDOS},
      {852, kCharsetPlatformDOS},        {853, kCharsetPlatformOther},
      {855, kCharsetPlatformDOS},        {857, kCharsetPlatformDOS},
      {860, kCharsetPlatformDOS},        {866, kCharsetPlatformDOS},
      {869, kCharsetPlatformDOS},        {874, kCharsetPlatformDOS},
      {949, kCharsetPlatformDOS},        // Korean counts with the DOS group
      {20000, kCharsetPlatformOther},    {20001, kCharsetPlatformOther}};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CharsetPlatform(kRows[i].id), kRows[i].platform);
  }
}

TEST(ZQCharset, MacintoshScripts) {
  EXPECT_EQ(MacScriptToZQCharset(0), 10000);
  EXPECT_EQ(MacScriptToZQCharset(7), 10007);
  // The id is the script plus 10000, and 55535 is the last script that fits: 55535 + 10000 =
  // 65535.
  EXPECT_EQ(MacScriptToZQCharset(55535), 65535);
  EXPECT_EQ(MacScriptToZQCharset(55536), 10000);  // does not fit in 16 bits
  // The sum would be -1, so a negative result falls back to 10000 just like one that is too large.
  EXPECT_EQ(MacScriptToZQCharset(-10001), 10000);
  struct Row {
    uint16_t id;
    int32_t script;
  };
  // Four ids outside the Macintosh range have scripts of their own; from 10000 to 19999 the script
  // is the id less 10000, as in 19999 to 9999. The remaining rows give 0, which is also the answer
  // for 10000.
  static const Row kRows[] = {{932, 1},    {936, 25},  {950, 2},     {1361, 3},  {10000, 0},
                              {10029, 29}, {19999, 9999}, {1252, 0}, {20000, 0}, {949, 0}};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQCharsetToMacScript(kRows[i].id), kRows[i].script);
  }
}

TEST(ZQCharset, CodePages) {
  EXPECT_EQ(ZQCharsetToCodepage(1252), 1252u);
  EXPECT_EQ(ZQCharsetToCodepage(932), 932u);
  EXPECT_EQ(ZQCharsetToCodepage(10000), 10000u);
  EXPECT_EQ(ZQCharsetToCodepage(4321), 0u);   // not installed
  EXPECT_EQ(ZQCharsetToCodepage(20001), 0u);  // not a code page
  EXPECT_EQ(CodepageToZQCharset(1251), 1251);
  EXPECT_EQ(CodepageToZQCharset(4321), 1252);
  // The low 16 bits of this value are 1251, so narrowing it before the lookup would wrongly find a
  // charset.
  EXPECT_EQ(CodepageToZQCharset(0x10000 + 1251), 1252);
}

TEST(ZQCharset, WindowsFontCharsets) {
  struct Row {
    uint8_t win;
    uint16_t id;
  };
  static const Row kToId[] = {{0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {130, 1361},
                              {134, 936},  {136, 950},  {161, 1253}, {162, 1254}, {177, 1255},
                              {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},  {238, 1250},
                              {1, 20000},  {255, 20000}};
  for (size_t i = 0; i < std::size(kToId); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WinCharsetToZQCharset(kToId[i].win), kToId[i].id);
  }
  // The input is now the second column. Several ids share one font charset, so the way back can
  // lose the id: 437 gives 0, and 0 gives 1252. Ids without a match, such as 65001, give 1.
  static const Row kFromId[] = {
      {0, 437},    {0, 819},    {0, 850},    {0, 852},    {0, 863},    {0, 1252},  {161, 737},
      {161, 851},  {161, 869},  {161, 1253}, {186, 775},  {186, 1257}, {204, 855}, {204, 1251},
      {162, 857},  {162, 1254}, {177, 862},  {177, 1255}, {178, 864},  {178, 1256}, {222, 874},
      {128, 932},  {128, 10001}, {134, 936}, {134, 10025}, {129, 949}, {136, 950}, {136, 10002},
      {238, 1250}, {130, 1361}, {77, 10000}, {1, 10007},  {1, 1258},   {1, 65001}};
  for (size_t i = 0; i < std::size(kFromId); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZQCharsetToWinCharset(kFromId[i].id), kFromId[i].win);
  }
}

TEST(ZQCharset, SystemCharsetIsStoredAndThePreviousAnswered) {
  uint16_t saved = GetSystemCharset();
  EXPECT_EQ(SetSystemCharset(10000), saved);
  EXPECT_EQ(GetSystemCharset(), 10000);
  EXPECT_EQ(GetCurrentCharset(), 10000);
  // Restores the value for later tests and checks the answered one in the same call. The EXPECTs
  // above do not leave the test, so this line runs even after they fail.
  EXPECT_EQ(SetSystemCharset(saved), 10000);
  EXPECT_EQ(ZQSyncFontToKeyboard(), -1);
  ZQSyncKeyboardToFont(1);
}

TEST(ZQCharset, NextAndPreviousCharacterByTheAnsiCodePage) {
  // The ANSI code page is 1252: one byte per character.
  const char text[] = "\x82\xA0z";
  // In Shift-JIS 0x82 0xA0 is one character, so a step of a single byte shows that the bytes are
  // not paired.
  EXPECT_EQ(ZQNextChar(text, text), text + 1);
  EXPECT_EQ(ZQNextChar(text, text + 2), text + 3);
  // text + 3 is the terminating zero, so the answer is one past the array and may be compared but
  // not read.
  EXPECT_EQ(ZQNextChar(text, text + 3), text + 4);  // always at least one byte on
  EXPECT_EQ(ZQPrevChar(text, text + 2), text + 1);
  EXPECT_EQ(ZQPrevChar(text, text), text);
}

}  // namespace
