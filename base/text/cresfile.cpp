/*
 * Gives resource files the default readers for string lists and single strings, built on the
 * GetResource that a derived class supplies. Each reader clears its output before the lookup, so a
 * failed one leaves an empty string, then copies or translates the text depending on srcCharset_
 * and the requested set. The handle stays with the file, so it is unlocked here but not disposed.
 */
#include "base/text/cresfile.h"

#include <cstring>

#include "base/mem/zqmem.h"
#include "base/text/zqrestranslate.h"

int CResFile::IsChanged() { return kResErrNotImplemented; }

void* CResFile::GetInstanceHandle() { return nullptr; }

void CResFile::SetSrcCharset(uint16_t charset) { srcCharset_ = charset; }

int CResFile::GetIndString(StringPtr pstr, int16_t list, int16_t item, int16_t maxLen,
                           uint16_t charset) {
  pstr[0] = 0;
  // The result's length has to fit its one prefix byte. A negative maximum counts as 0, which
  // leaves no room for characters.
  int32_t limit = maxLen < 0 ? 0 : (maxLen > 255 ? 255 : maxLen);
  ZQHandle h = GetResource(ZQFourCC("STR#"), list);
  if (h == 0) return 0;
  const unsigned char* data = static_cast<const unsigned char*>(ZQLock(h, nullptr));
  if (data == nullptr) return 0;
  uint32_t size = ZQGetHandleSize(h);
  int found = 0;
  // The list is read from a file: every length is checked against the bytes actually there.
  if (size >= 2) {
    int32_t count = (int32_t(data[0]) << 8) | data[1];
    if (item >= 1 && item <= count) {
      uint32_t pos = 2;
      bool intact = true;
      // The list has no index, so each earlier string is skipped by its length byte plus one: with
      // lengths 3 and 5 in front, item 3 starts at 2 + 4 + 6 = 12.
      for (int32_t i = 1; i < item && intact; ++i) {
        if (pos >= size) intact = false;
        else pos += 1u + data[pos];
      }
      if (intact && pos < size && pos + 1u + data[pos] <= size) {
        const unsigned char* text = data + pos + 1;
        uint32_t length = data[pos];
        if (ZQResNeedsTranslation(srcCharset_, charset)) {
          pstr[0] = uint8_t(ZQResTranslate(text, length, srcCharset_, pstr + 1, uint32_t(limit), charset));
        } else {
          uint32_t n = length < uint32_t(limit) ? length : uint32_t(limit);
          std::memcpy(pstr + 1, text, n);
          pstr[0] = uint8_t(n);
        }
        found = 1;
      }
    }
  }
  ZQUnLock(h, 0);
  return found;
}

int CResFile::GetSingleString(char* cstr, int32_t id, int32_t capacity, uint16_t charset) {
  if (capacity < 1) return 0;
  cstr[0] = '\0';
  // GetResource takes a 16-bit id; without this check the cast would turn 65537 into 1 and fetch a
  // different string.
  if (id < INT16_MIN || id > INT16_MAX) return 0;
  ZQHandle h = GetResource(ZQFourCC("STR "), int16_t(id));
  if (h == 0) return 0;
  const unsigned char* data = static_cast<const unsigned char*>(ZQLock(h, nullptr));
  if (data == nullptr) return 0;
  uint32_t size = ZQGetHandleSize(h);
  // The text's length comes from the resource's size, not from its length byte.
  uint32_t length = size > 0 ? size - 1 : 0;
  uint32_t room = uint32_t(capacity - 1);
  uint32_t n;
  if (ZQResNeedsTranslation(srcCharset_, charset)) {
    n = ZQResTranslate(data + 1, length, srcCharset_, reinterpret_cast<unsigned char*>(cstr), room,
                       charset);
  } else {
    n = length < room ? length : room;
    if (n > 0) std::memcpy(cstr, data + 1, n);
  }
  cstr[n] = '\0';
  ZQUnLock(h, 0);
  return 1;
}
