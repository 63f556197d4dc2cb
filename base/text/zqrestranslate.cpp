#include "base/text/zqrestranslate.h"

#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"

uint16_t ZQResSystemCharset() { return GetSystemCharset(); }

uint32_t ZQResTranslate(const unsigned char* src, uint32_t srcLength, uint16_t srcCharset,
                        unsigned char* dst, uint32_t dstCapacity, uint16_t dstCharset) {
  // Resource strings are translated as the buffer form does: line ends untouched, a byte-order
  // mark detected, the source complete.
  uint32_t written = dstCapacity;
  (void)ZQTranslate(src, srcLength, &srcCharset, dst, &written, &dstCharset, kEOLUntouched,
                    kTranslateDetectBOM | kTranslateComplete, kUnicodeNone);
  return written;
}
