#include "base/text/zqresource.h"

#include <cstring>

#include "base/mem/zqmem.h"
#include "base/text/zqreschain.h"
#include "base/text/zqrestranslate.h"

namespace {

CResFile** const kStringSlots[] = {&gpResMem, &gpResFile, &gpPrefsFile, &gpLangFile,
                                   &gpAppResFile};

// Size asked for a single string when no slot knows its size (the program's strings have no
// "STR " resources).
constexpr uint32_t kSingleStringGuess = 5000;

// A length-prefixed string turned in place into a NUL-terminated one.
void ToCString(char* dest) {
  unsigned char n = static_cast<unsigned char>(dest[0]);
  std::memmove(dest, dest + 1, n);
  dest[n] = '\0';
}

}  // namespace

int ZQGetIndString(StringPtr dest, int16_t list, int16_t item, int16_t maxLen, uint16_t charset) {
  dest[0] = 0;
  for (CResFile** slot : kStringSlots)
    if (*slot != nullptr && (*slot)->GetIndString(dest, list, item, maxLen, charset) != 0) return 1;
  dest[0] = 0;
  return 0;
}

int ZQGetIndString(char* dest, int16_t list, int16_t item, int16_t maxLen, uint16_t charset) {
  int found = ZQGetIndString(reinterpret_cast<StringPtr>(dest), list, item, maxLen, charset);
  if (found) ToCString(dest);
  return found;
}

int ZQGetIndString(StringPtr dest, int16_t list, int16_t item, int16_t maxLen) {
  return ZQGetIndString(dest, list, item, maxLen, ZQResSystemCharset());
}

int ZQGetIndString(char* dest, int16_t list, int16_t item, int16_t maxLen) {
  return ZQGetIndString(dest, list, item, maxLen, ZQResSystemCharset());
}

void ZQGetIndString(StringPtr dest, int16_t list, int16_t item) {
  ZQGetIndString(dest, list, item, 255, ZQResSystemCharset());
}

void ZQGetIndString(char* dest, int16_t list, int16_t item) {
  ZQGetIndString(dest, list, item, 255, ZQResSystemCharset());
}

int ZQGetSingleString(char* dest, int32_t id, int32_t capacity, uint16_t charset) {
  if (capacity < 1) return 0;
  dest[0] = '\0';
  for (CResFile** slot : kStringSlots)
    if (*slot != nullptr && (*slot)->GetSingleString(dest, id, capacity, charset) != 0) return 1;
  dest[0] = '\0';
  return 0;
}

int ZQGetSingleString(char* dest, int32_t id, int32_t capacity) {
  return ZQGetSingleString(dest, id, capacity, ZQResSystemCharset());
}

ZQHandle ZQGetSingleString(int32_t id, uint16_t charset) {
  int32_t size = -1;
  if (id >= INT16_MIN && id <= INT16_MAX) size = ZQGetResourceSize(ZQFourCC("STR "), int16_t(id));
  // A "STR " resource holds a length byte and the text; with its terminator the string needs as
  // many bytes as the resource. Keep room for at least the terminator.
  uint32_t capacity = size < 0 ? kSingleStringGuess : (size < 1 ? 1u : uint32_t(size));
  ZQHandle h = ZQNewHandle(capacity);
  if (h == 0) return 0;
  char* text = static_cast<char*>(ZQLock(h, nullptr));
  int found = text != nullptr && ZQGetSingleString(text, id, int32_t(capacity), charset);
  uint32_t length = found ? uint32_t(std::strlen(text)) : 0;
  if (text != nullptr) ZQUnLock(h, 0);
  if (!found) {
    ZQDispose(&h);
    return 0;
  }
  (void)ZQSetHandleSize(h, length + 1);  // shrinking keeps the bytes and cannot fail
  return h;
}
