/*
 * Classifies character set numbers, converts them to and from Mac scripts, code pages and Windows
 * charset bytes, and steps through text by whole characters. The conversions are fixed tables and
 * ranges, with the platform asked whether a code page is valid. gSysCharset is shared by the
 * getters and SetSystemCharset, while the stepping functions follow the platform's ANSI code page
 * instead.
 */
#include "base/text/zqcharset.h"

#include "base/text/zqmbstring.h"
#include "platform/codepage.h"

uint16_t gSysCharset = kCharsetWinLatin1;

bool IsUnicode(uint16_t charset) {
  switch (charset) {
    case kCharsetUTF16LE:
    case kCharsetUTF16BE:
    case kCharsetUTF32LE:
    case kCharsetUTF32BE:
    case kCharsetUTF7:
    case kCharsetUTF8:
      return true;
    default:
      return false;
  }
}

bool IsMultiByte(uint16_t charset) {
  switch (charset) {
    case kCharsetShiftJIS:
    case kCharsetGB:
    case kCharsetKorean:
    case kCharsetBig5:
    case kCharsetJohab:
    case kCharsetMacJapanese:
    case kCharsetMacTradChinese:
    case kCharsetMacKorean:
    case kCharsetMacSimpChinese:
    case kCharsetEUCJapanese:
    case kCharsetJIS:
    case kCharsetISO2022Korean:
    case kCharsetISO2022Chinese:
      return true;
    default:
      // Unicode sets count as multi-byte too, so a caller that must tell the two apart has to ask
      // IsUnicode as well.
      return IsUnicode(charset);
  }
}

tEOLType ZQCharsetEOLType(uint16_t charset) {
  if (IsUnicode(charset)) return kEOLCRLF;
  // The range includes 20000, the number for no character set, so such text gets CR;
  // ZQCharsetToMacScript stops at 19999.
  return charset >= 10000 && charset <= 20000 ? kEOLCR : kEOLCRLF;
}

tCharsetPlatform CharsetPlatform(uint16_t charset) {
  if (IsUnicode(charset)) return kCharsetPlatformUnicode;
  // The single codes and the ranges below do not overlap. A number in neither, such as 10010, ends
  // as Other although it lies near the Macintosh range.
  switch (charset) {
    case 932:
    case 936:
    case 950:
    case 1361:
      return kCharsetPlatformWindows;
    case 874:
    case 949:
    case 437:
    case 720:
    case 737:
    case 775:
    case 819:
    case 855:
    case 857:
    case 869:
      return kCharsetPlatformDOS;
    case 10021:
    case 10025:
    case 10029:
    case 10079:
    case 10081:
      return kCharsetPlatformMacintosh;
    default:
      break;
  }
  if (charset >= 1250 && charset <= 1257) return kCharsetPlatformWindows;
  if (charset >= 708 && charset <= 711) return kCharsetPlatformDOS;
  if (charset >= 850 && charset <= 852) return kCharsetPlatformDOS;
  if (charset >= 860 && charset <= 866) return kCharsetPlatformDOS;
  if (charset >= 10000 && charset <= 10007) return kCharsetPlatformMacintosh;
  return kCharsetPlatformOther;
}

uint16_t MacScriptToZQCharset(int32_t script) {
  // Adding in 64 bits keeps a huge script from overflowing before the range check; a sum that does
  // not fit 16 bits falls back to Mac Roman.
  int64_t id = int64_t(kCharsetMacRoman) + script;
  return id >= 0 && id <= 0xFFFF ? uint16_t(id) : kCharsetMacRoman;
}

int32_t ZQCharsetToMacScript(uint16_t charset) {
  // These sets are first swapped for their Mac counterparts so that the subtraction below works
  // for them. Sets without a script answer 0, the same as 10000 does, so 0 alone does not prove
  // Mac Roman.
  switch (charset) {
    case kCharsetShiftJIS: charset = kCharsetMacJapanese; break;
    case kCharsetGB: charset = kCharsetMacSimpChinese; break;
    case kCharsetBig5: charset = kCharsetMacTradChinese; break;
    case kCharsetJohab: charset = kCharsetMacKorean; break;
    default: break;
  }
  return charset >= 10000 && charset <= 19999 ? int32_t(charset) - 10000 : 0;
}

uint32_t ZQCharsetToCodepage(uint16_t charset) {
  return charset < 20000 && PlatformIsValidCodePage(charset) ? charset : 0;
}

uint16_t CodepageToZQCharset(uint32_t codePage) {
  // The size test comes before the cast, otherwise 66788 would be cut to 1252.
  return codePage <= 0xFFFF && PlatformIsValidCodePage(codePage) ? uint16_t(codePage)
                                                                  : kCharsetWinLatin1;
}

uint16_t WinCharsetToZQCharset(uint8_t winCharset) {
  switch (winCharset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return kCharsetNone;
  }
}

// Several sets share one byte, so a round trip can change the set: 437 gives 0, which
// WinCharsetToZQCharset reads as 1252. The fallback 1 reads back as kCharsetNone.
uint8_t ZQCharsetToWinCharset(uint16_t charset) {
  switch (charset) {
    case 437: case 819: case 850: case 852: case 863: case 1252: return 0;
    case 737: case 851: case 869: case 1253: return 161;
    case 775: case 1257: return 186;
    case 855: case 1251: return 204;
    case 857: case 1254: return 162;
    case 862: case 1255: return 177;
    case 864: case 1256: return 178;
    case 874: return 222;
    case 932: case 10001: return 128;
    case 936: case 10025: return 134;
    case 949: return 129;
    case 950: case 10002: return 136;
    case 1250: return 238;
    case 1361: return 130;
    case 10000: return 77;
    default: return 1;
  }
}

int32_t ZQSyncFontToKeyboard() { return -1; }

void ZQSyncKeyboardToFont(int32_t /*script*/) {}

const char* ZQNextChar(const char* start, const char* position) {
  (void)start;
  // An ANSI code page that the platform rejects becomes Latin 1 here, which means steps of one
  // byte. The end of the text is not checked, so the caller must stop there.
  uint16_t ansi = CodepageToZQCharset(PlatformAnsiCodePage());
  if (!IsMultiByte(ansi)) return position + 1;
  return position + BytesInChar(reinterpret_cast<const unsigned char*>(position), ansi);
}

const char* ZQPrevChar(const char* start, const char* position) {
  if (position <= start) return start;
  uint16_t ansi = CodepageToZQCharset(PlatformAnsiCodePage());
  if (!IsMultiByte(ansi)) return position - 1;
  // Character boundaries are only known from the start of the text.
  const char* p = start;
  // With characters of 1, 2 and 1 bytes, position 3 passes offset 0 and answers 1, as does
  // position 2 in the middle of the second character. The cost grows with the distance from start.
  for (;;) {
    const char* next = p + BytesInChar(reinterpret_cast<const unsigned char*>(p), ansi);
    if (next >= position) return p;
    p = next;
  }
}

uint16_t GetSystemCharset() { return gSysCharset; }

uint16_t GetCurrentCharset() { return gSysCharset; }

// Answers the old value so that a caller can put it back after a temporary change.
uint16_t SetSystemCharset(uint16_t charset) {
  uint16_t previous = gSysCharset;
  gSysCharset = charset;
  return previous;
}
