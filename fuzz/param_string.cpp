// Parameter substitution of dialog texts: any text with any parameters and maximum.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/shell/zqdialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;  // the maximum, then at least one byte of text
  const int16_t max = int16_t(data[0]);
  ++data;
  --size;
  // The text, then up to four parameters, each at most 255 bytes.
  unsigned char text[256];
  unsigned char params[4][256];
  const size_t n = size < 255 ? size : 255;
  text[0] = uint8_t(n);
  memcpy(text + 1, data, n);
  for (int i = 0; i < 4; ++i) {
    const size_t from = (n * size_t(i)) / 4;
    const size_t len = (n - from) < 255 ? (n - from) : 255;
    params[i][0] = uint8_t(len);
    memcpy(params[i] + 1, data + from, len);
  }
  ParamString(text, max, params[0], (data[0] & 1) ? params[1] : nullptr, params[2], params[3]);
  return 0;
}
