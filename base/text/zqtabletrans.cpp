/*
 * Translates text byte by byte through a lookup table loaded from a resource. ITableTranslator
 * must succeed first: it copies the character set pair and the table into the object, so the
 * resource can be released at once, and sets loaded_, without which Translate answers 0. Translate
 * then hands equal sets to ZQSameSetTranslate, maps bytes directly when line ends stay untouched,
 * or passes the table to ZQConvertLineEnds.
 */
#include "base/text/zqtabletrans.h"

#include <cstring>

#include "base/mem/zqmem.h"
#include "base/text/zqlineends.h"
#include "base/text/zqreschain.h"

int32_t CTableTranslator::ITableTranslator(ResType type, int16_t id) {
  ZQHandle h = ZQGetResource(type, id);
  if (h == 0) return -1;
  int32_t result = -1;
  if (ZQGetHandleSize(h) >= kCharsetTableSize) {
    const uint8_t* data = static_cast<const uint8_t*>(ZQLock(h, nullptr));
    if (data != nullptr) {
      // Character sets are stored high byte first: bytes 0x04 0xE4 give 1252.
      srcCharset_ = uint16_t((data[0] << 8) | data[1]);
      dstCharset_ = uint16_t((data[2] << 8) | data[3]);
      std::memcpy(table_, data + 4, sizeof table_);
      loaded_ = true;
      result = 0;
      ZQUnLock(h, 0);
    }
  }
  ZQReleaseResource(&h);
  return result;
}

uint32_t CTableTranslator::Translate(const unsigned char* src, uint32_t srcLength,
                                     unsigned char* dst, uint32_t* dstLength, tEOLType eol) {
  if (!loaded_ || src == nullptr || dst == nullptr || dstLength == nullptr) return 0;
  if (srcLength == 0 || *dstLength == 0) {
    *dstLength = 0;
    return 0;
  }
  if (srcCharset_ == dstCharset_)
    return ZQSameSetTranslate(srcCharset_, dstCharset_, src, srcLength, dst, dstLength, eol);
  if (eol == kEOLSource) eol = ZQCharsetEOLType(srcCharset_);
  else if (eol == kEOLDestination) eol = ZQCharsetEOLType(dstCharset_);
  if (eol == kEOLUntouched) {
    uint32_t n = srcLength < *dstLength ? srcLength : *dstLength;
    for (uint32_t i = 0; i < n; ++i) dst[i] = table_[src[i]];
    *dstLength = n;
    return n;
  }
  return ZQConvertLineEnds(src, srcLength, dst, dstLength, eol, 1, false, table_);
}
