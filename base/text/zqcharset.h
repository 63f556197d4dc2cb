// Character-set ids and the questions the library answers about them.
//
// Every piece of text is tagged with a 16-bit character-set id. Ids below 20000 are Windows code
// pages (any unknown one counts as a single-byte set), 10000 + script are the Macintosh sets,
// 20000 is "no character set" (text is left unchanged), 20001-20005 are Japanese EUC, the 7-bit
// ISO-2022 forms of Japanese, Korean and Simplified Chinese, and 7-bit ASCII; 1200/1201 UTF-16,
// 12000/12001 UTF-32 (little-/big-endian), 65000 UTF-7, 65001 UTF-8.
//
// The questions are stateless. gSysCharset, the process-wide system character set, is read and
// written by the server's task thread only.
#pragma once

#include <cstdint>

// Well-known ids.
constexpr uint16_t kCharsetShiftJIS = 932;
constexpr uint16_t kCharsetGB = 936;
constexpr uint16_t kCharsetKorean = 949;
constexpr uint16_t kCharsetBig5 = 950;
constexpr uint16_t kCharsetUTF16LE = 1200;
constexpr uint16_t kCharsetUTF16BE = 1201;
constexpr uint16_t kCharsetWinLatin2 = 1250;
constexpr uint16_t kCharsetWinCyrillic = 1251;
constexpr uint16_t kCharsetWinLatin1 = 1252;
constexpr uint16_t kCharsetWinHebrew = 1255;
constexpr uint16_t kCharsetJohab = 1361;
constexpr uint16_t kCharsetMacRoman = 10000;
constexpr uint16_t kCharsetMacJapanese = 10001;
constexpr uint16_t kCharsetMacTradChinese = 10002;
constexpr uint16_t kCharsetMacKorean = 10003;
constexpr uint16_t kCharsetMacHebrew = 10005;
constexpr uint16_t kCharsetMacCyrillic = 10007;
constexpr uint16_t kCharsetMacSimpChinese = 10025;
constexpr uint16_t kCharsetMacCentralEurope = 10029;
constexpr uint16_t kCharsetUTF32LE = 12000;
constexpr uint16_t kCharsetUTF32BE = 12001;
constexpr uint16_t kCharsetNone = 20000;
constexpr uint16_t kCharsetEUCJapanese = 20001;
constexpr uint16_t kCharsetJIS = 20002;
constexpr uint16_t kCharsetISO2022Korean = 20003;
constexpr uint16_t kCharsetISO2022Chinese = 20004;
constexpr uint16_t kCharsetASCII = 20005;
constexpr uint16_t kCharsetUTF7 = 65000;
constexpr uint16_t kCharsetUTF8 = 65001;

// End-of-line modes of a translation.
enum tEOLType : int32_t {
  kEOLDestination = 0,   // the destination set's native line end
  kEOLSource = 1,        // the source set's native line end
  kEOLCR = 2,            // CR
  kEOLLF = 3,            // LF
  kEOLCRLF = 4,          // CR LF
  kEOLUntouched = 5,     // line ends untouched (a same-set translation copies the bytes)
  kEOLCheckShiftJIS = 6  // untouched, but Shift-JIS text is still checked
};

// Unicode composition modes of a translation that passes through Unicode.
enum tUnicodeCompositionMode : int32_t {
  kUnicodeDefault = -1,              // the route's own default
  kUnicodeNone = 0,
  kUnicodeCompose = 1,               // canonical
  kUnicodeDecompose = 2,             // canonical
  kUnicodeCompatibilityCompose = 3,
  kUnicodeCompatibilityDecompose = 4
};

// The platform family of a set.
enum tCharsetPlatform : int32_t {
  kCharsetPlatformWindows = 0,
  kCharsetPlatformUnicode = 1,
  kCharsetPlatformMacintosh = 2,
  kCharsetPlatformOther = 3,
  kCharsetPlatformDOS = 4
};

// True for 1200, 1201, 12000, 12001, 65000 and 65001.
bool IsUnicode(uint16_t charset);
// True for 932, 936, 949, 950, 1361, 10001-10003, 10025, 20001-20004 and every Unicode form.
bool IsMultiByte(uint16_t charset);
// The native line end: kEOLCR for 10000-20000 inclusive, kEOLCRLF for every other id.
tEOLType ZQCharsetEOLType(uint16_t charset);
// The platform family (Windows, Unicode, Macintosh, DOS, or other for every unlisted id).
tCharsetPlatform CharsetPlatform(uint16_t charset);

// 10000 + script, or 10000 when the sum does not fit in 16 bits.
uint16_t MacScriptToZQCharset(int32_t script);
// The Macintosh script of a set: 932 -> 1, 936 -> 25, 950 -> 2, 1361 -> 3, 10000-19999 ->
// id - 10000, anything else 0 (Roman).
int32_t ZQCharsetToMacScript(uint16_t charset);
// The id itself when it is below 20000 and an installed code page, else 0.
uint32_t ZQCharsetToCodepage(uint16_t charset);
// The code page itself when it is installed, else 1252.
uint16_t CodepageToZQCharset(uint32_t codePage);
// The set of a Windows font character-set byte (0 -> 1252, 128 -> 932, ...); 20000 for an
// unknown byte.
uint16_t WinCharsetToZQCharset(uint8_t winCharset);
// The Windows font character-set byte for a set; 1 (no specific set) for an unlisted id.
uint8_t ZQCharsetToWinCharset(uint16_t charset);

// Kept for the Macintosh side of the library: answers -1 / does nothing.
int32_t ZQSyncFontToKeyboard();
void ZQSyncKeyboardToFont(int32_t script);

// The next character's position after position by the rules of the ANSI code page (at least
// one byte further on). REQUIRES: position lies within a readable string starting at start.
const char* ZQNextChar(const char* start, const char* position);
// The previous character's position: start itself when position is start (or before it).
const char* ZQPrevChar(const char* start, const char* position);

// The system character set (1252 at load).
extern uint16_t gSysCharset;
// Both answer gSysCharset.
uint16_t GetSystemCharset();
uint16_t GetCurrentCharset();
// Stores charset as the system set and answers the previous one.
uint16_t SetSystemCharset(uint16_t charset);
