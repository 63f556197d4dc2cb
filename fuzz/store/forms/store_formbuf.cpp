// Unpacks untrusted bytes as a buffer of field records into a structure of every value kind,
// then packs the structure again, whole and piecewise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "store/forms/formproc.h"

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
