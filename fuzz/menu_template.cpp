// The menu templates of "MENU" resources: any bytes as a template.
#include <cstddef>
#include <cstdint>

#include "base/console/zqmenubar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tConMenuItem root;
  (void)ZQParseMenuTemplate(data, size, &root);
  return 0;
}
