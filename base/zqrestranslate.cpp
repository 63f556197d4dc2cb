#include "base/zqrestranslate.h"

#include <cstring>

uint16_t ZQResSystemCharset() {
  // Until the character-set layer exists the system set is the module's own.
  return kZQModuleCharset;
}

uint32_t ZQResTranslate(const unsigned char* src, uint32_t srcLength, uint16_t /*srcCharset*/,
                        unsigned char* dst, uint32_t dstCapacity, uint16_t /*dstCharset*/) {
  // Untranslated until the character-set translators exist: the bytes are copied, cut to fit.
  uint32_t n = srcLength < dstCapacity ? srcLength : dstCapacity;
  if (n > 0) std::memmove(dst, src, n);
  return n;
}
