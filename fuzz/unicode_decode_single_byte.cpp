// Fuzz target: the single-byte decoder family on hostile bytes, directly and through the
// Unicode route's drivers in pieces.
#include <cstddef>
#include <cstdint>

#include "fuzz/unicode_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint16_t kSets[] = {1252, 1250, 10000, 10081};
  unicode_fuzz::Run(kSets, sizeof kSets / sizeof kSets[0], data, size);
  return 0;
}
