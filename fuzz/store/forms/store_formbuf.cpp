// Unpacks untrusted bytes as a buffer of field records into a structure of every value kind,
// then packs the structure again, whole and piecewise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/formfields.h"
#include "store/forms/formproc.h"

namespace {

using formfields::Fields;
const tFieldList* const kTemplate = formfields::Template(false);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  Fields fields{};
  fields.listCapacity = 4;
  FormBufToStruct(data, int32_t(size), &fields, kTemplate);
  if (fields.name[0] > 31 || fields.listCount < 0 || fields.fixedCount < 0 || fields.fixedCount > 3)
    std::abort();
  uint8_t buffer[1024];
  int32_t total = 0;
  const uint8_t* end = StructToFormBuf(buffer, &fields, kTemplate, &total, sizeof buffer);
  if (end < buffer || end - buffer != total || total > int32_t(sizeof buffer)) std::abort();
  tFBCB block;
  StructToFormBufFirst(&block, &fields, kTemplate);
  for (int pass = 0; pass < 64; ++pass) {
    int32_t written = 0;
    if (StructToFormBufNext(&block, buffer, 40, &written) == nullptr) break;
    if (written < 0 || written > 40) std::abort();
  }
  return 0;
}
