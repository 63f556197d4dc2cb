// Fuzz target: the Japanese and other multibyte translators and the charset-aware string
// functions on hostile text cut at places taken from the input.
#include <cstddef>
#include <cstdint>

#include "base/text/zqtranslate.h"
#include "fuzz/multibyte_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (ZQInitTranslators(), true);
  (void)started;
  multibyte_fuzz::Run(data, size);
  return 0;
}
