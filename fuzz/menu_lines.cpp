// The encoded menu and accelerator lines of the string lists: any text as one line of each.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/console/zqmenubar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  CMenuBar bar;
  bar.BuildBegin(0);
  CStringMenuParser(&bar).ParseEncodedStr(line.c_str());
  bar.BuildEnd();
  tAccelTable table;
  CAccelParser(&table).ParseEncodedStr(line.c_str());
  table.Clear();
  return 0;
}
