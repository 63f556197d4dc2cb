// For the form fuzz targets: a structure with a member of every kind a template row can name,
// and the template that maps field records onto it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/record/formdata.h"

namespace formfields {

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

// The rows, ending with the zero row; the rows of the two pointer members (fields 10 and 11)
// only when pointers is true.
inline const tFieldList* Template(bool pointers) {
  static const tFieldList kAll[] = {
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
  static const std::vector<tFieldList> kPlain = [] {
    std::vector<tFieldList> rows;
    for (const tFieldList& row : kAll)
      if (row.kind != kFKBlockPtr && row.kind != kFKTextPtr) rows.push_back(row);
    return rows;
  }();
  return pointers ? kAll : kPlain.data();
}

}  // namespace formfields
