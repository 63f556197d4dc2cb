/*
 * Copies a text unit by unit and rewrites its line ends in one form until the source or the room
 * runs out. One-byte units have their own loop, which can also map each byte through a table;
 * wider units are assembled and split by ReadUnit and WriteUnit in the given byte order. Both
 * loops report bytes consumed and bytes written, so a caller can go on from the stop.
 */
#include "base/text/zqlineends.h"

namespace {

uint32_t ReadUnit(const uint8_t* p, int unitBytes, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < unitBytes; ++i) {
    // For two big-endian bytes the shifts are 8 and 0, for little-endian ones 0 and 8.
    int shift = bigEndian ? 8 * (unitBytes - 1 - i) : 8 * i;
    v |= uint32_t(p[i]) << shift;
  }
  return v;
}

void WriteUnit(uint8_t* p, uint32_t v, int unitBytes, bool bigEndian) {
  for (int i = 0; i < unitBytes; ++i) {
    int shift = bigEndian ? 8 * (unitBytes - 1 - i) : 8 * i;
    p[i] = uint8_t(v >> shift);
  }
}

}  // namespace

uint32_t ZQConvertLineEnds(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                           uint32_t* dstLength, tEOLType mode, int unitBytes, bool bigEndian,
                           const uint8_t* table) {
  const uint32_t w = uint32_t(unitBytes);
  const uint32_t capacity = *dstLength;
  // Units written for one line end.
  uint32_t endUnits = 0;
  if (mode == kEOLCR || mode == kEOLLF) endUnits = 1;
  else if (mode == kEOLCRLF) endUnits = 2;
  uint32_t in = 0, out = 0;
  // 7 source bytes in 2-byte units give 6, so ReadUnit never reaches past the source.
  const uint32_t whole = srcLength - srcLength % w;
  if (w == 1) {
    // The 8-bit walk is the hot path of every table and same-set translation.
    while (in < whole && out < capacity) {
      uint8_t c = src[in];
      if (c != '\r' && c != '\n') {
        dst[out++] = table != nullptr ? table[c] : c;
        ++in;
        continue;
      }
      uint32_t used = (c == '\r' && in + 1 < whole && src[in + 1] == '\n') ? 2 : 1;
      // Checked before anything is written or consumed: with one byte left, a CR LF output leaves
      // the whole line end for the next call.
      if (out + endUnits > capacity) break;
      if (mode == kEOLCR) dst[out] = '\r';
      else if (mode == kEOLLF) dst[out] = '\n';
      else if (mode == kEOLCRLF) {
        dst[out] = '\r';
        dst[out + 1] = '\n';
      }
      out += endUnits;
      in += used;
    }
    *dstLength = out;
    return in;
  }
  while (in < whole && out + w <= capacity) {
    uint32_t c = ReadUnit(src + in, unitBytes, bigEndian);
    if (c != '\r' && c != '\n') {
      // Copied by value: src and dst may be the same buffer.
      WriteUnit(dst + out, c, unitBytes, bigEndian);
      out += w;
      in += w;
      continue;
    }
    uint32_t used = w;
    // The next unit is read only when it lies wholly in the source.
    if (c == '\r' && in + w < whole && ReadUnit(src + in + w, unitBytes, bigEndian) == '\n')
      used = 2 * w;
    if (out + endUnits * w > capacity) break;
    if (mode == kEOLCR || mode == kEOLCRLF) {
      WriteUnit(dst + out, '\r', unitBytes, bigEndian);
      out += w;
    }
    if (mode == kEOLLF || mode == kEOLCRLF) {
      WriteUnit(dst + out, '\n', unitBytes, bigEndian);
      out += w;
    }
    in += used;
  }
  *dstLength = out;
  return in;
}
