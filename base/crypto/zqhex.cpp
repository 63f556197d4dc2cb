/*
 * Converts between bytes and hexadecimal digit pairs, front to back, leaving buffer sizes to the
 * caller.
 */
#include "base/crypto/zqhex.h"

void ConvertBinToHex(char* out, const void* data, int32_t length) {
  if (out == nullptr || data == nullptr) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < length; ++i) {
    *out++ = HEX1(in[i]);
    *out++ = HEX2(in[i]);
  }
}

void ConvertHexToBin(void* out, const char* text, int32_t length) {
  if (out == nullptr || text == nullptr) return;
  uint8_t* o = static_cast<uint8_t*>(out);
  // Length 5 reads pairs at 0 and 2, then stops.
  for (int32_t i = 0; i + 1 < length; i += 2) *o++ = BIN(text + i);
}
