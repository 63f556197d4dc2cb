// The body of the multibyte text fuzz target: the direct multibyte translators and the
// charset-aware string functions on hostile text cut at places taken from the input. Every block
// handed to a routine is a heap block of exactly the size that routine may touch, so a read or
// write past it is seen by AddressSanitizer. The JIS readers must give the same bytes whatever
// the cuts; a difference aborts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqtypes.h"
#include "base/text/zqlinebreak.h"
#include "base/text/zqmbstring.h"
#include "base/text/zqtranslate.h"

namespace multibyte_fuzz {

// Every pair the dispatcher registers a multibyte translator for, and the Shift-JIS check.
inline const uint16_t kPairs[][2] = {
    {932, 10001},   {932, 20002},   {932, 20001},   {10001, 932},   {10001, 20002},
    {10001, 20001}, {20001, 932},   {20001, 10001}, {20001, 20002}, {20002, 932},
    {20002, 10001}, {20002, 20001}, {936, 10025},   {936, 20004},   {10025, 936},
    {10025, 20004}, {20004, 936},   {20004, 10025}, {949, 10003},   {949, 20003},
    {10003, 949},   {10003, 20003}, {20003, 10003}, {20003, 949},   {932, 932}};
inline const uint16_t kStringSets[] = {932, 10001, 936, 949, 950, 20001, 1200, 1201,
                                       12000, 12001, 65001, 1252};
inline const tEOLType kModes[] = {kEOLUntouched, kEOLCRLF, kEOLLF, kEOLCR, kEOLCheckShiftJIS,
                                  kEOLDestination};

// Reads the input's control bytes, then gives the rest as the text.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

// One call on exact-size copies of src[0, length) and of a destination of the given room.
inline uint32_t Call(const uint8_t* src, uint32_t length, uint16_t s, uint16_t d, tEOLType eol,
                     uint32_t room, std::string* out) {
  std::vector<uint8_t> in(src, src + length);
  std::vector<uint8_t> dst(room);
  uint32_t written = room;
  uint32_t used = ZQTranslate(in.empty() ? nullptr : in.data(), length, &s,
                              dst.empty() ? nullptr : dst.data(), &written, &d, eol,
                              kTranslateComplete, kUnicodeNone);
  if (written > room || used > length) abort();
  out->append(reinterpret_cast<const char*>(dst.data()), written);
  return used;
}

// The text through one pair: in one call, fed again by the room left, and by source pieces.
inline void Translate(const std::vector<uint8_t>& text, uint16_t s, uint16_t d, tEOLType eol,
                      uint32_t room, size_t piece) {
  const uint32_t length = uint32_t(text.size());
  std::string whole, byRoom, byPiece;
  Call(text.data(), length, s, d, eol, 8 * length + 16, &whole);
  // The unconsumed rest again, with little room; a call that consumes nothing ends the walk.
  for (uint32_t pos = 0, rounds = 0; pos < length && rounds < 4 * length + 8; ++rounds) {
    uint32_t used = Call(text.data() + pos, length - pos, s, d, eol, room, &byRoom);
    if (used == 0) break;
    pos += used;
  }
  // The source in pieces from one buffer (the JIS readers carry their state over).
  std::vector<uint8_t> buffer(text);
  for (size_t pos = 0, end = 0; pos < buffer.size();) {
    end = std::max(end, std::min(buffer.size(), pos + piece));
    uint16_t ss = s, dd = d;
    std::vector<uint8_t> dst(8 * (end - pos) + 16);
    uint32_t written = uint32_t(dst.size());
    uint32_t used = ZQTranslate(buffer.data() + pos, uint32_t(end - pos), &ss, dst.data(),
                                &written, &dd, eol, kTranslateComplete, kUnicodeNone);
    byPiece.append(reinterpret_cast<const char*>(dst.data()), written);
    if (used == 0 && end == buffer.size()) break;
    pos += used;
    if (used == 0) end = std::min(buffer.size(), end + piece);
  }
  // A JIS reader gives the bytes of one call whatever the cuts (room of at least 8 bytes; the
  // source cuts with line ends untouched, as a cut between CR and LF splits their line end).
  const bool jisReader = s >= 20002 && s <= 20004 && d != s;
  if (jisReader && room >= 8 && byRoom != whole) abort();
  if (jisReader && eol == kEOLUntouched && byPiece != whole) abort();
}

// The MB and mb_ string functions on the text in one set.
inline void Strings(const std::vector<uint8_t>& text, uint16_t set, Input* in) {
  const size_t n = text.size();
  // Exact block: MBNextChar with its end.
  if (n > 0) {
    std::vector<uint8_t> exact(text);
    const unsigned char* p = exact.data();
    const unsigned char* end = p + n;
    for (const unsigned char* q = p; q < end; q = MBNextChar(p, q, end, set)) {
    }
  }
  // NUL-terminated copies: eight zero bytes end a text in every set, whatever its alignment (a
  // UTF-32 text of 4k + 3 bytes needs 1 + 4).
  std::vector<char> c(text.begin(), text.end());
  c.insert(c.end(), 8, '\0');
  const uint32_t len = mb_strlen(c.data(), set);
  if (len > n + 7) abort();  // a last partial character counts whole
  int step = 0;  // mb_nextchar moves by the length it stored last time
  for (const char* q = mb_nextchar(c.data(), step, set);
       step > 0 && q < c.data() + n && !mb_is_null(q, set); q = mb_nextchar(q, step, set)) {
    BytesInChar(q, set);
  }
  const uint32_t limit = in->Byte();
  std::vector<char> dst(limit + 8, '\0');
  mb_strncpy(dst.data(), c.data(), limit + 4, set);
  std::vector<char> cat(2 * n + 16, '\0');
  mb_strcpy(cat.data(), c.data(), set);
  mb_strncat(cat.data(), c.data(), uint32_t(n) + 4, set);
  std::vector<char> room(n + 1);
  uint32_t roomBytes = uint32_t(room.size());
  int32_t srcLength = -1;
  mb_cpy(room.data(), roomBytes, c.data(), srcLength, set);
  const size_t cut = n > 0 ? in->Byte() % n : 0;
  std::vector<char> pattern(c.begin() + long(cut), c.end());
  mb_search_str(c.data(), pattern.data(), set, in->Byte() & 1);
  mb_compare_str(c.data(), pattern.data(), limit, set, in->Byte() & 1);
  mb_compare_str(c.data(), c.data(), 0, set, false);
  mb_strchr(c.data(), pattern.data(), set);
  mb_strrchr(c.data(), pattern.data(), set);
  mb_strpbrk(c.data(), pattern.data(), set);
  std::vector<char> tok(c);
  char* rest = nullptr;
  for (char* t = mb_strtok(tok.data(), pattern.data(), set, &rest); t != nullptr;
       t = mb_strtok(nullptr, pattern.data(), set, &rest)) {
  }
  MBInCStr(c.data(), int(limit), set);
  MBstrstr(c.data(), pattern.data(), set);
  std::vector<char> trunc(c);
  MBcstrtrunc(trunc.data(), int(std::min<size_t>(limit, n)), set);
  // Length-prefixed copies.
  Str255 p, q;
  p[0] = uint8_t(std::min<size_t>(n, 255));
  if (p[0] > 0) memcpy(p + 1, text.data(), p[0]);
  MBInPStr(p, int(limit), set);
  MBpstrncpy(q, p, int(limit), set);
  MBpstrcatn(q, p, int(limit), set);
  MBpstrtrunc(q, int(limit), set);
  MBIsPrefixChar(c.data(), set);
  MBIsSuffixChar(c.data(), set);
}

// One input: control bytes (pair, mode, room, piece size, set), then the text.
inline void Run(const uint8_t* data, size_t size) {
  Input in{data, size};
  const auto& pair = kPairs[in.Byte() % (sizeof kPairs / sizeof kPairs[0])];
  const tEOLType eol = kModes[in.Byte() % (sizeof kModes / sizeof kModes[0])];
  const uint32_t room = 1 + in.Byte() % 40;
  const size_t piece = 1 + in.Byte() % 16;
  const uint16_t set = kStringSets[in.Byte() % (sizeof kStringSets / sizeof kStringSets[0])];
  const size_t control = in.at + 4;  // four more bytes steer the string functions
  std::vector<uint8_t> text(data + std::min(size, control), data + size);
  Translate(text, pair[0], pair[1], eol, room, piece);
  Strings(text, set, &in);
}

}  // namespace multibyte_fuzz
