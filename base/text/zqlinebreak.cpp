/*
 * Tells whether the character at a position stands in one of the two sorted lists of its set's
 * line-break resource. MBIsBreakChar maps the set to a resource id, locks the data, builds a
 * 16-bit key from the character and has ListHolds search the chosen list. The prefix and suffix
 * functions only fix which list is meant. Once the lock has given data, control must reach the
 * unlock at the end, so the size checks set found instead of returning early.
 */
#include "base/text/zqlinebreak.h"

#include "base/mem/zqmem.h"
#include "base/text/zqmbstring.h"
#include "base/text/zqreschain.h"

namespace {

int16_t ListIdFor(uint16_t charset) {
  switch (charset) {
    case 932: case 10001: return 932;
    case 936: case 10025: return 936;
    case 949: case 10003: return 949;
    case 950: case 10002: return 950;
    default: return 0;
  }
}

uint16_t ReadBig16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Binary search of n ascending big-endian values for c; no probe leaves the list.
bool ListHolds(const uint8_t* values, int32_t n, uint16_t c) {
  // Both bounds lie just outside the values still possible, so mid stays within 0 to n - 1 and an
  // empty list is not probed at all.
  int32_t low = -1, high = n;
  while (high - low > 1) {
    int32_t mid = low + (high - low) / 2;
    uint16_t v = ReadBig16(values + 2 * mid);
    if (v == c) return true;
    if (v < c) low = mid;
    else high = mid;
  }
  return false;
}

}  // namespace

bool MBIsBreakChar(const void* position, uint16_t charset, tLineBreakList list) {
  if (position == nullptr) return false;
  int16_t id = ListIdFor(charset);
  if (id == 0) return false;
  ZQHandle h = ZQGetResource(kLineBreakType, id);
  if (h == 0) return false;
  const uint8_t* data = static_cast<const uint8_t*>(ZQLock(h, nullptr));
  if (data == nullptr) return false;
  const uint32_t size = ZQGetHandleSize(h);
  const uint8_t* p = static_cast<const uint8_t*>(position);
  // The key is built high byte first, as ReadBig16 reads the stored values, so the two compare
  // directly.
  const uint16_t c = BytesInChar(p, charset) == 2 ? uint16_t((p[0] << 8) | p[1]) : p[0];
  bool found = false;
  // Every count is checked against the bytes actually there.
  if (size >= 2) {
    uint32_t prefixes = ReadBig16(data);
    // With 3 prefix characters the suffix count lies at offset 8 and its values begin at 10.
    uint32_t suffixAt = 2 + 2 * prefixes;
    if (list == kLineBreakPrefix) {
      if (suffixAt <= size) found = ListHolds(data + 2, int32_t(prefixes), c);
    } else if (suffixAt + 2 <= size) {
      uint32_t suffixes = ReadBig16(data + suffixAt);
      if (suffixAt + 2 + 2 * suffixes <= size)
        found = ListHolds(data + suffixAt + 2, int32_t(suffixes), c);
    }
  }
  // The resource stays with its file: unlocked, not released.
  ZQUnLock(h, 0);
  return found;
}

bool MBIsPrefixChar(const void* position, uint16_t charset) {
  return MBIsBreakChar(position, charset, kLineBreakPrefix);
}

bool MBIsSuffixChar(const void* position, uint16_t charset) {
  return MBIsBreakChar(position, charset, kLineBreakSuffix);
}
