// Validates untrusted bytes as a form-data run, walks it, and stores every record's value into
// a structure through a template of every member kind, reading the numbers back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/mem/zqmem.h"
#include "store/record/formdata.h"

namespace {

struct Fields {
  uint8_t name[32];
  int16_t small;
  int32_t big;
  uint16_t bits16;
  uint8_t byte;
  uint32_t bits32;
  int16_t count;
  uint8_t counted[8];
  uint8_t raw[16];
  uint32_t on;
  uint32_t off;
  uint8_t* block;
  uint8_t* text;
  int32_t listCount;
  int32_t listCapacity;
  int32_t list[4];
  int32_t fixedCount;
  uint8_t fixed[3][8];
};

const tFieldList kTemplate[] = {
    {1, kFKPString, kFVString, int16_t(offsetof(Fields, name)), 31, 1},
    {2, kFKShort, kFVShort, int16_t(offsetof(Fields, small)), 0, 0},
    {3, kFKLong, kFVLong, int16_t(offsetof(Fields, big)), 0, 0},
    {4, kFKBit16, kFVCheckBox, int16_t(offsetof(Fields, bits16)), 15, 0},
    {5, kFKByte, kFVShort, int16_t(offsetof(Fields, byte)), 0, 0},
    {6, kFKBit32, kFVCheckBox, int16_t(offsetof(Fields, bits32)), 31, 0},
    {7, kFKCounted, kFVText, int16_t(offsetof(Fields, count)), 0, 0},
    {8, kFKRaw, kFVRaw, int16_t(offsetof(Fields, raw)), 16, 1},
    {9, kFKTriState, kFVCheckBox, int16_t(offsetof(Fields, on)), 7 + 256 * 4, 0},
    {10, kFKBlockPtr, kFVBlock, int16_t(offsetof(Fields, block)), 40, 0},
    {11, kFKTextPtr, kFVString, int16_t(offsetof(Fields, text)), 300, 0},
    {12, kFKList, int16_t(sizeof(int32_t)), int16_t(offsetof(Fields, listCount)), 0, 0},
    {12, kFKLong, kFVLong, int16_t(offsetof(Fields, list)), 0, 0},
    {13, kFKList, 8, int16_t(offsetof(Fields, fixedCount)), 3, 0},
    {13, kFKRaw, kFVRaw, int16_t(offsetof(Fields, fixed)), 8, 0},
    {14, kFKShort, kFVShort, int16_t(offsetof(Fields, small)), 0, 0},
    {14, kFKPString, kFVString, int16_t(offsetof(Fields, name)), 31, 0},
    {0, 0, 0, 0, 0, 0},
};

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
