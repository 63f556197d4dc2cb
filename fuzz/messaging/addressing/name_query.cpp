// The query form a client may send in place of a typed name (request 30 or 59 with option bit
// 6): any bytes give a query whose name stays within its 200 characters, and a run of records
// the reader refuses gives an empty query.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "messaging/addressing/namevalidate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The request holds at most a length byte's worth of form after the name's offset.
  const size_t length = size < 255 ? size : 255;
  std::vector<uint8_t> form(data, data + length);
  tNVQuery query;
  DecodeNVQuery(form.data(), int32_t(form.size()), &query);
  if (query.name[0] > kNVNameMost) abort();
  return 0;
}
