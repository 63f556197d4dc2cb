/*
 * Translates through a stack buffer and copies the result back, skipping empty text, equal sets
 * and lengths over 1100 bytes, which stay as they are.
 */
#include "client/list/mltext.h"

#include <cstring>

#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"

int32_t MLTranslateInPlace(uint8_t* text, int32_t n, uint16_t from, uint16_t to) {
  if (n <= 0 || from == to || n > 0xFFFF) return n;
  uint8_t buffer[1100];
  if (n > int32_t(sizeof buffer)) return n;
  uint16_t out = uint16_t(n);
  ZQTranslate(text, uint16_t(n), from, buffer, &out, to, kEOLUntouched);
  if (out == 0) return n;
  std::memcpy(text, buffer, out);
  return out;
}
