// Untrusted privilege-group form data of an earlier layout: the first 4 bytes are the form's
// version stamp (a big-endian float), the rest its field records, converted to the current
// layout; the converted data must be whole records that the group reader takes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "poadmin/permforms/pgconvert.h"
#include "store/pgforms/pgforms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 1 << 16) return 0;
  const uint32_t bits = ZQGetBE32(data);
  float stamp;
  std::memcpy(&stamp, &bits, 4);
  std::vector<uint8_t> out;
  tGroupPrivs record;
  int32_t layout = -1;
  const int error =
      ConvertPGFormData(stamp, data + 4, int32_t(size - 4), &out, &record, &layout);
  if (error != 0 && error != 1007) __builtin_trap();
  if (layout == kPGLayoutCurrent && !out.empty()) __builtin_trap();
  if (!out.empty()) {
    tGroupPrivs read;
    if (ReadPGFormData(out.data(), int32_t(out.size()), &read) != 0) __builtin_trap();
    if (read.longText != nullptr) ZQDisposPtr(read.longText);
  }
  return 0;
}
