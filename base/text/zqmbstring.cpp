/*
 * Measures, cuts, compares, searches and converts text whose characters may take several bytes.
 * The MB functions use the set as given and measure characters with CharLen; the mb_ functions
 * turn kCharsetNone into gDefaultCharset and measure with mb_charlen. In multibyte sets cuts go
 * through WholeCharsWithin, so a character is kept whole or left out, and the mb_ copies and
 * appends meet in mb_append_str. Lengths and limits count bytes, not characters. The state shared
 * between calls is the default set and the saved position of mb_strtok.
 */
#include "base/text/zqmbstring.h"

#include <strings.h>

#include <cstring>

#include "base/mem/zqmem.h"
#include "base/text/zqcharset.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "base/text/zqunicoderoute.h"

// Stands in wherever an mb_ function is given kCharsetNone, so a change reaches all later calls of
// that kind.
uint16_t gDefaultCharset = kCharsetWinLatin1;

namespace {

// The character length of the MB rules, reading bytes at or past avail as 0.
int CharLen(const uint8_t* p, uint32_t avail, uint16_t charset) {
  // Bytes past the end read as 0, which fails the trail tests below, so a lead byte cut off by the
  // end counts as a single byte.
  auto at = [&](uint32_t k) -> uint8_t { return k < avail ? p[k] : 0; };
  const uint8_t b = at(0);
  switch (charset) {
    case 932:
    case 10001:
      // 0x83 0x5C is one character of two bytes, while 0x83 before a NUL is one byte, so a walk
      // cannot step over the terminator.
      return ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) && at(1) >= 0x20 ? 2 : 1;
    case 936:
    case 949:
    case 10003:
    case 10025:
    case 20001:
      return (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) && at(1) >= 0x20 ? 2 : 1;
    case 950:
    case 10002:
      return b >= 0xA1 && b <= 0xFE && at(1) >= 0x20 ? 2 : 1;
    case 1200:
    case 1201: {
      const bool be = charset == 1201;
      uint16_t u = be ? uint16_t((at(0) << 8) | at(1)) : uint16_t((at(1) << 8) | at(0));
      // Only a high surrogate followed by a low one makes four bytes; a surrogate without its
      // partner is a unit of two.
      if (u < 0xD800 || u > 0xDBFF) return 2;
      uint16_t v = be ? uint16_t((at(2) << 8) | at(3)) : uint16_t((at(3) << 8) | at(2));
      return v >= 0xDC00 && v <= 0xDFFF ? 4 : 2;
    }
    case 12000:
    case 12001:
      return 4;
    case 65001: {
      // The lead byte proposes a length and a wrong or absent continuation byte reduces it to 1,
      // so a walk picks up again at the very next byte.
      int n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
      for (int k = 1; k < n; ++k)
        if ((at(uint32_t(k)) & 0xC0) != 0x80) return 1;
      return n;
    }
    default:
      return 1;
  }
}

const uint8_t* U(const void* p) { return static_cast<const uint8_t*>(p); }

// The largest character boundary within min(length, limit) of text.
uint32_t WholeCharsWithin(const uint8_t* text, uint32_t length, uint32_t limit,
                          uint16_t charset) {
  const uint32_t end = length < limit ? length : limit;
  if (!IsMultiByte(charset)) return end;
  // Walks from the start, since in several sets a byte alone does not show whether it begins a
  // character. With character lengths 1, 2, 2 and a limit of 4, pos goes 0, 1, 3 and stops there
  // because the next boundary, 5, is beyond the limit.
  uint32_t pos = 0;
  for (;;) {
    uint32_t next = pos + uint32_t(CharLen(text + pos, length - pos, charset));
    if (pos >= length || next > end) return pos;
    pos = next;
  }
}

// A length-prefixed string keeps its length in one byte, hence the ceiling of 255.
int ClampLimit(int limit) { return limit < 0 ? 0 : (limit > 255 ? 255 : limit); }

uint16_t Resolve(uint16_t charset) { return charset == kCharsetNone ? gDefaultCharset : charset; }

bool MBSet(uint16_t charset) {
  // mb_charset writes the resolved set back through its reference, so it gets a copy to work on.
  uint16_t c = charset;
  return mb_charset(c);
}

uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }

// The value of one UTF-16 or UTF-32 unit at p.
uint32_t UnitValue(const uint8_t* p, uint16_t charset) {
  switch (charset) {
    case 1200: return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    case 1201: return (uint32_t(p[0]) << 8) | p[1];
    case 12000:
      return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
             (uint32_t(p[3]) << 24);
    default:
      return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
}

// True when the characters of length n at a and b are equal (ASCII letters without case when
// asked: single-byte characters, and the code units of UTF-16 and UTF-32).
bool SameChar(const uint8_t* a, const uint8_t* b, int n, uint16_t charset, bool ignoreCase) {
  // Equal bytes settle the question in any set. Otherwise only ASCII letters are folded: 'A'
  // matches 'a', but accented letters and double-byte characters must be identical.
  if (std::memcmp(a, b, size_t(n)) == 0) return true;
  if (!ignoreCase) return false;
  if (n == 1) return FoldAscii(a[0]) == FoldAscii(b[0]);
  if (charset == 1200 || charset == 1201 || charset == 12000 || charset == 12001) {
    int unit = charset >= 12000 ? 4 : 2;
    if (n != unit) return false;
    uint32_t x = UnitValue(a, charset), y = UnitValue(b, charset);
    auto fold = [](uint32_t v) { return v >= 'A' && v <= 'Z' ? v - 'A' + 'a' : v; };
    return fold(x) == fold(y);
  }
  return false;
}

// Used by mb_strtok when the caller passes no continuation pointer, so two such scans cannot be
// interleaved.
char* gStrtokSaved = nullptr;

}  // namespace

// ---- MB family ----

int BytesInChar(const void* p, uint16_t charset) {
  // No length is known here, so four bytes count as present; for 8-bit sets the terminator is what
  // stops a cut character.
  if (p == nullptr) return 0;
  return CharLen(U(p), 4, charset);
}

const unsigned char* MBNextChar(const unsigned char* start, const unsigned char* position,
                                const unsigned char* end, uint16_t charset) {
  // In a set without multibyte characters, or without a usable start, the next character is simply
  // the next byte.
  if (!IsMultiByte(charset) || start == nullptr || position < start) return position + 1;
  const unsigned char* p = start;
  // Steps whole characters from start until past position, so the cost grows with the distance. A
  // position inside a character gives the one after it: in set 932, with the bytes 0x83 0x5C 0x41
  // and position at 0x5C, p goes from 0 to 2.
  while (p <= position) {
    // Bytes from end on are never read: they count as 0, as a terminator would.
    const uint32_t avail = end == nullptr ? 4 : p < end ? uint32_t(end - p) : 0;
    p += CharLen(p, avail < 4 ? avail : 4, charset);
  }
  return p;
}

const unsigned char* MBNextChar(const unsigned char* start, const unsigned char* position,
                                uint16_t charset) {
  return MBNextChar(start, position, nullptr, charset);
}

const char* MBNextChar(const char* start, const char* position, uint16_t charset) {
  return reinterpret_cast<const char*>(MBNextChar(reinterpret_cast<const unsigned char*>(start),
                                                  reinterpret_cast<const unsigned char*>(position),
                                                  nullptr, charset));
}

const char* MBNextChar(const char* start, const char* position, const char* end,
                       uint16_t charset) {
  return reinterpret_cast<const char*>(MBNextChar(reinterpret_cast<const unsigned char*>(start),
                                                  reinterpret_cast<const unsigned char*>(position),
                                                  reinterpret_cast<const unsigned char*>(end),
                                                  charset));
}

bool MBInPStr(ConstStringPtr text, int limit, uint16_t charset) {
  if (text == nullptr || !IsMultiByte(charset)) return false;
  const uint32_t length = text[0];
  // A limit of zero, below zero or beyond the length means the whole string. A character that
  // starts before end counts even when its last byte lies after it, because CharLen is given the
  // full length.
  const uint32_t end = (limit <= 0 || uint32_t(limit) > length) ? length : uint32_t(limit);
  for (uint32_t pos = 0; pos < end;) {
    int n = CharLen(text + 1 + pos, length - pos, charset);
    if (n > 1) return true;
    pos += uint32_t(n);
  }
  return false;
}

bool MBInCStr(const char* text, int limit, uint16_t charset) {
  if (text == nullptr || !IsMultiByte(charset)) return false;
  const uint32_t length = mb_strlen(text, charset);
  const uint32_t end = (limit <= 0 || uint32_t(limit) > length) ? length : uint32_t(limit);
  for (uint32_t pos = 0; pos < end;) {
    int n = CharLen(U(text) + pos, length - pos, charset);
    if (n > 1) return true;
    pos += uint32_t(n);
  }
  return false;
}

// Only the length byte changes, and it never grows: the result is at most the old length.
void MBpstrtrunc(StringPtr text, int limit, uint16_t charset) {
  if (text == nullptr) return;
  text[0] = uint8_t(WholeCharsWithin(text + 1, text[0], uint32_t(ClampLimit(limit)), charset));
}

StringPtr MBpstrncpy(StringPtr dst, ConstStringPtr src, int limit, uint16_t charset) {
  if (dst == nullptr) return dst;
  if (!IsMultiByte(charset)) return pstrncpy(dst, src, limit);
  if (src == nullptr) {
    dst[0] = 0;
    return dst;
  }
  uint32_t n = WholeCharsWithin(src + 1, src[0], uint32_t(ClampLimit(limit)), charset);
  // The regions may overlap, and the count was taken before any byte moved.
  std::memmove(dst + 1, src + 1, n);
  dst[0] = uint8_t(n);
  return dst;
}

StringPtr MBpstrcatn(StringPtr dst, ConstStringPtr src, int limit, uint16_t charset) {
  if (dst == nullptr) return dst;
  if (!IsMultiByte(charset)) return pstrcatn(dst, src, limit);
  limit = ClampLimit(limit);
  // Cut dst first: if it were longer than limit, the unsigned subtraction for room would wrap to a
  // huge value.
  MBpstrtrunc(dst, limit, charset);
  if (src == nullptr) return dst;
  uint32_t room = uint32_t(limit) - dst[0];
  uint32_t n = WholeCharsWithin(src + 1, src[0], room, charset);
  std::memmove(dst + 1 + dst[0], src + 1, n);
  dst[0] = uint8_t(dst[0] + n);
  return dst;
}

void MBcstrtrunc(char* text, int limit, uint16_t charset) {
  if (text == nullptr || limit < 0) return;
  if (!IsMultiByte(charset)) {
    // Written at limit even when the text is shorter, so the buffer must hold limit + 1 bytes.
    text[limit] = '\0';
    return;
  }
  // The terminator is as wide as a unit of the set. For UTF-16 and a limit of 10, room is 9, at
  // most 8 bytes are kept and the two zero bytes follow them.
  const uint32_t width = uint32_t(mb_null_len(charset));
  const uint32_t length = mb_strlen(text, charset);
  // The terminator must end within limit + 1 bytes.
  const uint32_t room = uint32_t(limit) + 1 >= width ? uint32_t(limit) + 1 - width : 0;
  const uint32_t keep = WholeCharsWithin(U(text), length, room, charset);
  std::memset(text + keep, 0, width);
}

const char* MBstrstr(const char* text, const char* pattern, uint16_t charset) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  if (!IsMultiByte(charset)) return std::strstr(text, pattern);
  const uint32_t plen = mb_strlen(pattern, charset);
  if (plen == 0) return text;
  const uint32_t tlen = mb_strlen(text, charset);
  // Advancing by characters keeps a match from starting on a trail byte: in set 932 a backslash,
  // 0x5C, is not found inside 0x83 0x5C.
  for (uint32_t pos = 0; pos + plen <= tlen;) {
    if (std::memcmp(text + pos, pattern, plen) == 0) return text + pos;
    pos += uint32_t(CharLen(U(text) + pos, tlen - pos, charset));
  }
  return nullptr;
}

char* MBstrstr(char* text, const char* pattern, uint16_t charset) {
  return const_cast<char*>(MBstrstr(static_cast<const char*>(text), pattern, charset));
}

// ---- mb_ family ----

uint16_t mb_default_charset(uint16_t charset) {
  uint16_t previous = gDefaultCharset;
  // Passing kCharsetNone changes nothing and so just asks for the current default.
  if (charset != kCharsetNone) gDefaultCharset = charset;
  return previous;
}

// Besides answering, replaces kCharsetNone in the caller's variable with the default set. Sets
// 1361 and 20002 to 20004 answer true although mb_charlen steps through them byte by byte.
bool mb_charset(uint16_t& charset) {
  charset = Resolve(charset);
  switch (charset) {
    case 932: case 936: case 949: case 950: case 1200: case 1201: case 1361: case 10001:
    case 10002: case 10003: case 10025: case 12000: case 12001: case 20001: case 20002:
    case 20003: case 20004: case 65001:
      return true;
    default:
      return false;
  }
}

int mb_null_len(uint16_t charset) {
  charset = Resolve(charset);
  if (charset == 1200 || charset == 1201) return 2;
  if (charset == 12000 || charset == 12001) return 4;
  return 1;
}

void mb_null_terminate(char* p, uint16_t charset) {
  if (p != nullptr) std::memset(p, 0, size_t(mb_null_len(charset)));
}

// A terminator is a whole character of zero bytes: the UTF-16 letter 'A' holds one zero byte and
// does not end a text, two zero bytes do.
bool mb_is_null(const char* p, uint16_t charset) {
  if (p == nullptr) return false;
  int n = mb_charlen(p, charset);
  for (int k = 0; k < n; ++k)
    if (p[k] != 0) return false;
  return true;
}

// Answers the length of the sequence at p rather than a plain yes: 1 for ASCII including NUL, 2 to
// 6 for a lead byte with all its continuation bytes, 0 for anything else. CharLen stops at four
// bytes, so the two differ on the longer forms.
int mb_is_utf8(const char* p) {
  if (p == nullptr) return 0;
  const uint8_t b = uint8_t(p[0]);
  if (b < 0x80) return 1;
  int n;
  if ((b & 0xE0) == 0xC0) n = 2;
  else if ((b & 0xF0) == 0xE0) n = 3;
  else if ((b & 0xF8) == 0xF0) n = 4;
  else if ((b & 0xFC) == 0xF8) n = 5;
  else if ((b & 0xFE) == 0xFC) n = 6;
  else return 0;
  for (int k = 1; k < n; ++k)
    if ((uint8_t(p[k]) & 0xC0) != 0x80) return 0;  // a terminator stops here too
  return n;
}

int mb_charlen(const char* p, uint16_t charset) {
  if (p == nullptr) return 0;
  charset = Resolve(charset);
  switch (charset) {
    case 932: case 10001: case 936: case 949: case 10003: case 10025: case 20001: case 950:
    case 10002:
      return BytesInChar(p, charset);
    // One code unit, where CharLen joins a surrogate pair into four bytes; mb_ functions therefore
    // handle the halves of a pair one after the other.
    case 1200: case 1201:
      return 2;
    case 12000: case 12001:
      return 4;
    case 65001: {
      int n = mb_is_utf8(p);
      // An invalid byte counts as one, since a length of 0 would keep the walking loops in place
      // for ever.
      return n == 0 ? 1 : n;
    }
    default:
      return 1;
  }
}

// The length goes both ways: in, the size of the character at p; out, the size of the one
// answered. Start with 0 to get the first character, and test for the terminator between calls, as
// nothing here stops at it.
const char* mb_nextchar(const char* p, int& length, uint16_t charset) {
  if (p == nullptr) return nullptr;
  const char* q = p + length;
  length = mb_charlen(q, charset);
  return q;
}

// Counts bytes up to the terminator, not characters: "AB" in UTF-16 gives 4.
uint32_t mb_strlen(const char* text, uint16_t charset) {
  if (text == nullptr) return 0;
  charset = Resolve(charset);
  const char* p = text;
  while (!mb_is_null(p, charset)) p += mb_charlen(p, charset);
  return uint32_t(p - text);
}

// Common end of the mb_ copy and append functions. The limit bounds what is added, not the size of
// dst, so the caller must know that dst has room behind its present text. A null dst or src
// changes nothing.
char* mb_append_str(char* dst, const char* src, uint32_t limit, uint16_t charset) {
  if (dst == nullptr || src == nullptr) return dst;
  charset = Resolve(charset);
  const uint32_t width = uint32_t(mb_null_len(charset));
  // Zero means no limit: just enough for the whole source and its terminator.
  if (limit == 0) limit = mb_strlen(src, charset) + width;
  if (!MBSet(charset)) return std::strncat(dst, src, limit);
  char* out = dst + mb_strlen(dst, charset);
  // In this path the limit includes the terminator: 8 bytes in UTF-16 leave 6 for text, a limit no
  // larger than the terminator leaves none.
  const uint32_t budget = limit > width ? limit - width : 0;
  const uint32_t length = mb_strlen(src, charset);
  const uint32_t n = WholeCharsWithin(U(src), length, budget, charset);
  std::memmove(out, src, n);
  std::memset(out + n, 0, width);
  return dst;
}

char* mb_strcat(char* dst, const char* src, uint16_t charset) {
  return mb_append_str(dst, src, 0, charset);
}

char* mb_strncat(char* dst, const char* src, uint32_t limit, uint16_t charset) {
  return mb_append_str(dst, src, limit, charset);
}

char* mb_strcpy(char* dst, const char* src, uint16_t charset) {
  if (dst == nullptr) return dst;
  // Emptying dst makes the append start at its first byte. It also means that src must not be dst,
  // and that a null src leaves an empty string.
  mb_null_terminate(dst, charset);
  return mb_append_str(dst, src, 0, charset);
}

char* mb_strncpy(char* dst, const char* src, uint32_t limit, uint16_t charset) {
  if (dst == nullptr) return dst;
  mb_null_terminate(dst, charset);
  return mb_append_str(dst, src, limit, charset);
}

// Copies without adding a terminator. On return both room and length hold the bytes copied, so a
// caller in a loop must set them again; a negative length has the source measured up to its
// terminator.
uint32_t mb_cpy(char* dst, uint32_t& room, const char* src, int32_t& length, uint16_t charset) {
  if (dst == nullptr || src == nullptr) {
    room = 0;
    length = 0;
    return 0;
  }
  charset = Resolve(charset);
  const uint32_t available = length < 0 ? mb_strlen(src, charset) : uint32_t(length);
  uint32_t n;
  // With room for 4 bytes and characters of 3 bytes each, one character is copied and n is 3.
  if (MBSet(charset)) n = WholeCharsWithin(U(src), available, room, charset);
  else n = available < room ? available : room;
  std::memmove(dst, src, n);
  room = n;
  length = int32_t(n);
  return n;
}

const char* mb_find_char(const char* text, const char* ch, uint16_t charset, bool first) {
  if (text == nullptr || ch == nullptr) return nullptr;
  charset = Resolve(charset);
  if (!MBSet(charset)) return first ? std::strchr(text, ch[0]) : std::strrchr(text, ch[0]);
  const int n = mb_charlen(ch, charset);
  const char* found = nullptr;
  // The walk ends before the terminator, so looking for a NUL finds nothing here, whereas strchr
  // and strrchr would answer the terminator's position.
  for (const char* p = text; !mb_is_null(p, charset); p += mb_charlen(p, charset)) {
    // Comparing the lengths first keeps a single byte from matching the first byte of a longer
    // character.
    if (mb_charlen(p, charset) == n && std::memcmp(p, ch, size_t(n)) == 0) {
      found = p;
      // Without first the walk goes on and found ends as the last match.
      if (first) break;
    }
  }
  return found;
}

const char* mb_strchr(const char* text, const char* ch, uint16_t charset) {
  return mb_find_char(text, ch, charset, true);
}

const char* mb_strrchr(const char* text, const char* ch, uint16_t charset) {
  return mb_find_char(text, ch, charset, false);
}

namespace {

// True when text ends (a character of zero bytes) within its first limit bytes; reads no further.
bool EndsWithin(const char* text, uint32_t limit, uint16_t charset, bool multibyte) {
  // strnlen answers limit itself when no NUL lies in that range, so a smaller result means that
  // the text ends earlier.
  if (!multibyte) return strnlen(text, limit) < limit;
  for (uint32_t k = 0; k < limit; k += uint32_t(mb_charlen(text + k, charset)))
    if (mb_is_null(text + k, charset)) return true;
  return false;
}

}  // namespace

// Answers 0 for equal text. In multibyte sets any difference is 1, with no order implied, so the
// result cannot serve for sorting; single-byte sets give the sign of strncmp or strncasecmp once
// the length tests have passed.
int mb_compare_str(const char* a, const char* b, uint32_t limit, uint16_t charset,
                   bool ignoreCase) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr || b == nullptr) return 1;
  charset = Resolve(charset);
  const bool multibyte = MBSet(charset);
  if (limit == 0) {
    // The whole strings: different lengths differ; equal ones are compared over that length.
    const uint32_t la = mb_strlen(a, charset);
    if (la != mb_strlen(b, charset)) return 1;
    if (la == 0) return 0;
    limit = la;
  } else if (EndsWithin(a, limit, charset, multibyte) || EndsWithin(b, limit, charset, multibyte)) {
    // This holds even for equal strings: "ab" against "ab" with a limit of 3 answers 1.
    return 1;  // a string shorter than the limit
  }
  if (!multibyte) return ignoreCase ? strncasecmp(a, b, limit) : std::strncmp(a, b, limit);
  for (uint32_t k = 0; k < limit;) {
    const int la = mb_charlen(a + k, charset), lb = mb_charlen(b + k, charset);
    // Both texts advance by the same step, so characters of different size end the comparison
    // before the offsets could drift apart.
    if (la != lb) return 1;
    if (!SameChar(U(a + k), U(b + k), la, charset, ignoreCase)) return 1;
    k += uint32_t(la);
  }
  return 0;
}

int mb_strcmp(const char* a, const char* b, uint16_t charset) {
  return mb_compare_str(a, b, 0, charset, false);
}

int mb_strncmp(const char* a, const char* b, uint32_t limit, uint16_t charset) {
  return mb_compare_str(a, b, limit, charset, false);
}

int mb_stricmp(const char* a, const char* b, uint16_t charset) {
  return mb_compare_str(a, b, 0, charset, true);
}

int mb_strnicmp(const char* a, const char* b, uint32_t limit, uint16_t charset) {
  return mb_compare_str(a, b, limit, charset, true);
}

const char* mb_search_str(const char* text, const char* pattern, uint16_t charset,
                          bool ignoreCase) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  charset = Resolve(charset);
  if (!MBSet(charset)) return ignoreCase ? stristr(text, pattern) : std::strstr(text, pattern);
  // Serves as the limit of each comparison below, which reports a difference when less text than
  // this remains, so a match cannot run past the end.
  const uint32_t plen = mb_strlen(pattern, charset);
  if (plen == 0) return text;
  for (const char* p = text; !mb_is_null(p, charset); p += mb_charlen(p, charset))
    if (mb_compare_str(p, pattern, plen, charset, ignoreCase) == 0) return p;
  return nullptr;
}

const char* mb_strstr(const char* text, const char* pattern, uint16_t charset) {
  return mb_search_str(text, pattern, charset, false);
}

const char* mb_stristr(const char* text, const char* pattern, uint16_t charset) {
  return mb_search_str(text, pattern, charset, true);
}

// Takes each character of text in turn and looks it up in chars, so the answer is the earliest
// place in text whatever the order of chars.
const char* mb_strpbrk(const char* text, const char* chars, uint16_t charset) {
  if (text == nullptr || chars == nullptr) return nullptr;
  charset = Resolve(charset);
  if (!MBSet(charset)) return std::strpbrk(text, chars);
  for (const char* p = text; !mb_is_null(p, charset); p += mb_charlen(p, charset))
    if (mb_find_char(chars, p, charset, true) != nullptr) return p;
  return nullptr;
}

// Cuts text in place, so it must be writable. The first call passes the text, later ones null with
// the same continuation. Runs of delimiters count as one: "a,,b" with "," gives "a", then "b",
// then null.
char* mb_strtok(char* text, const char* delimiters, uint16_t charset, char** continuation) {
  char** saved = continuation != nullptr ? continuation : &gStrtokSaved;
  char* p = text != nullptr ? text : *saved;
  if (p == nullptr || delimiters == nullptr) return nullptr;
  charset = Resolve(charset);
  auto isDelimiter = [&](const char* c) {
    return mb_find_char(delimiters, c, charset, true) != nullptr;
  };
  while (!mb_is_null(p, charset) && isDelimiter(p)) p += mb_charlen(p, charset);
  // Only delimiters were left; clearing the saved position makes further calls with a null text
  // answer null too.
  if (mb_is_null(p, charset)) {
    *saved = nullptr;
    return nullptr;
  }
  char* token = p;
  while (!mb_is_null(p, charset) && !isDelimiter(p)) p += mb_charlen(p, charset);
  if (mb_is_null(p, charset)) {
    *saved = nullptr;
  } else {
    int n = mb_charlen(p, charset);
    // The whole delimiter is zeroed, not just its first byte, so the token ends with a full
    // terminator in UTF-16 and UTF-32 as well.
    std::memset(p, 0, size_t(n));
    *saved = p + n;
  }
  return token;
}

// Orders two characters by code point, not by their bytes in the set: 0 equal, 1 when a is
// greater, 2 when b is greater, and -1 for a null pointer or a failed conversion.
int mb_chrcmp(const char* a, const char* b, uint16_t charset) {
  if (a == nullptr || b == nullptr) return -1;
  charset = Resolve(charset);
  uint32_t code[2];
  uint32_t written[2];
  const char* chars[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    uint8_t out[8] = {};
    int32_t length = mb_charlen(chars[k], charset);
    uint16_t src = charset;
    if (IsUnicode(charset)) {
      written[k] = ZQUnicodeToUnicode(chars[k], &length, &src, out, sizeof out, kCharsetUTF32LE,
                                      kUnicodeNone, kTranslateComplete);
    } else {
      written[k] = ZQCharsetToUnicode(chars[k], &length, charset, out, sizeof out,
                                      kCharsetUTF32LE, kUnicodeNone, kTranslateComplete);
    }
    // Fewer than four bytes is less than one UTF-32 unit, so there is no code to compare.
    if (written[k] < 4) return -1;
    code[k] = uint32_t(out[0]) | (uint32_t(out[1]) << 8) | (uint32_t(out[2]) << 16) |
              (uint32_t(out[3]) << 24);
  }
  if (written[0] != written[1]) return -1;
  if (code[0] == code[1]) return 0;
  return code[0] > code[1] ? 1 : 2;
}

// Converts a text within its own buffer of room bytes. The result is built in a separate work area
// first, because output written straight over text could overrun source still to be read. At least
// one of the two sets must be Unicode, else the answer is 0 and text is untouched.
uint32_t mb_convert(char* text, uint16_t srcCharset, uint16_t dstCharset, uint32_t room) {
  if (text == nullptr) return 0;
  srcCharset = Resolve(srcCharset);
  dstCharset = Resolve(dstCharset);
  const bool srcUnicode = IsUnicode(srcCharset), dstUnicode = IsUnicode(dstCharset);
  if (!srcUnicode && !dstUnicode) return 0;
  constexpr uint32_t kLocalWork = 4096;
  char local[kLocalWork];
  char* work = local;
  uint32_t size = kLocalWork;
  // The stack buffer serves up to 4096 bytes; a larger room takes a heap block of that size, which
  // is released before returning.
  if (room > kLocalWork) {
    work = static_cast<char*>(ZQNewPtr(room));
    if (work == nullptr) return 0;
    size = room;
  }
  int32_t length = -1;
  uint16_t src = srcCharset, dst = dstCharset;
  uint32_t written;
  if (srcUnicode && dstUnicode) {
    written = ZQUnicodeToUnicode(text, &length, &src, work, size, dst, kUnicodeNone, 0);
  } else if (dstUnicode) {
    written = ZQCharsetToUnicode(text, &length, src, work, size, dst, kUnicodeNone, 0);
  } else {
    written = ZQUnicodeToCharset(text, &length, &src, work, size, &dst, kUnicodeCompose, 0);
  }
  // Keeps the copy below within the work buffer should the reported count exceed its size.
  if (written > size) written = size;
  if (written > 0) {
    if (written <= room) std::memcpy(text, work, written);
    else mb_strncpy(text, work, room, dst);
  }
  if (work != local) ZQDisposPtr(work);
  return written;
}
