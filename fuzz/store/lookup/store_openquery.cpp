// Untrusted open queries (the form buffer of an open request 68) and the keyword text of a
// filter query: read into the query record and turned into scan match flags.
#include <cstddef>
#include <cstdint>

#include "store/lookup/lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  tOpenQuery query;
  (void)ReadOpenQuery(data, int32_t(size), &query);
  tItemRec templ;
  (void)FilterMatchFlags(0x78, data, int32_t(size), &templ);
  return 0;
}
