// Validates untrusted bytes as a form-data run, walks it, and stores every record's value into
// a structure through a template of every member kind, reading the numbers back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/mem/zqmem.h"
#include "fuzz/formfields.h"
#include "store/record/formdata.h"

namespace {

using formfields::Fields;
const tFieldList* const kTemplate = formfields::Template(true);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int32_t length = int32_t(size);
  (void)ValidateFormData(data, length);
  Fields fields{};
  fields.listCapacity = 4;
  int32_t remaining = length;
  const uint8_t* record = data;
  while (record != nullptr && remaining > 0) {
    tURecHeader header;
    if (CopyURecHeader(record, size_t(remaining), &header) == 0) break;
    const int32_t index = GetUIndex(header);
    uint16_t fieldID = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    const uint8_t* next = GetNextFormRec(record, &remaining, &fieldID, &valueLength, &value);
    if (next == nullptr) break;
    // The caller's part: the value's first 402 bytes, the type word turned to host order.
    tFieldBuf buffer;
    const uint32_t copied = valueLength < kFieldBufData + 2 ? valueLength : kFieldBufData + 2;
    if (copied >= 2) {
      buffer.type = uint16_t((value[0] << 8) | value[1]);
      std::memcpy(buffer.data, value + 2, copied - 2);
    }
    ZQDisposPtr(fields.block);
    ZQDisposPtr(fields.text);
    fields.block = nullptr;
    fields.text = nullptr;
    (void)FormDataToField(&fields, kTemplate, buffer, fieldID, index, valueLength);
    bool error = false;
    (void)GetNumericValue(buffer, valueLength, -100, 100, &error);
    record = next;
  }
  for (const tFieldList* row = kTemplate; row->kind != 0; ++row) {
    if (row->kind == kFKList) {
      ++row;
      continue;
    }
    tFieldBuf out;
    uint32_t outLength = 0;
    (void)FieldtoFormData(&fields, *row, &out, &outLength);
  }
  ZQDisposPtr(fields.block);
  ZQDisposPtr(fields.text);
  return 0;
}
