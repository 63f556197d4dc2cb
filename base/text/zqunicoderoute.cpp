// The program carries no Unicode mapping tables yet: every driver finds no table for its sets,
// so it consumes and writes nothing, and the dispatcher falls back as it does for any pair
// without a route.
#include "base/text/zqunicoderoute.h"

namespace {

uint32_t NothingConverted(int32_t* srcLength) {
  if (srcLength != nullptr) *srcLength = 0;
  return 0;
}

}  // namespace

uint32_t ZQCharsetToUnicode(const void*, int32_t* srcLength, uint16_t, void*, uint32_t, uint16_t,
                            tUnicodeCompositionMode, uint8_t) {
  return NothingConverted(srcLength);
}

uint32_t ZQUnicodeToCharset(const void*, int32_t* srcLength, uint16_t*, void*, uint32_t,
                            uint16_t*, tUnicodeCompositionMode, uint8_t) {
  return NothingConverted(srcLength);
}

uint32_t ZQUnicodeToUnicode(const void*, int32_t* srcLength, uint16_t*, void*, uint32_t,
                            uint16_t, tUnicodeCompositionMode, uint8_t) {
  return NothingConverted(srcLength);
}

uint32_t ZQCharsetToCharset(const void*, int32_t* srcLength, uint16_t, void*, uint32_t,
                            uint16_t*) {
  return NothingConverted(srcLength);
}

int32_t InitializeUnicodeTranslators() { return 0; }

void ShutdownUnicodeTranslators() {}
