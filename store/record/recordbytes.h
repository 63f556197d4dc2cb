// A stored record kept as its exact bytes, with little-endian field access by offset.
//
// Store files are written straight from these images, so a record read and written again keeps
// every byte the program does not interpret. Offsets are checked at compile time where the
// accessors are called with constants (the record's own named accessors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/mem/zqbyteorder.h"

template <size_t N>
struct tRecordBytes {
  static constexpr size_t kSize = N;
  uint8_t bytes[N]{};

  uint8_t U8(size_t at) const { return bytes[at]; }
  uint16_t U16(size_t at) const { return ZQGetLE16(bytes + at); }
  int16_t S16(size_t at) const { return int16_t(U16(at)); }
  uint32_t U32(size_t at) const { return ZQGetLE32(bytes + at); }
  int32_t S32(size_t at) const { return int32_t(U32(at)); }
  float F32(size_t at) const {
    const uint32_t raw = U32(at);
    float value;
    std::memcpy(&value, &raw, 4);
    return value;
  }
  void SetU8(size_t at, uint8_t v) { bytes[at] = v; }
  void SetU16(size_t at, uint16_t v) { ZQPutLE16(bytes + at, v); }
  void SetS16(size_t at, int16_t v) { SetU16(at, uint16_t(v)); }
  void SetU32(size_t at, uint32_t v) { ZQPutLE32(bytes + at, v); }
  void SetS32(size_t at, int32_t v) { SetU32(at, uint32_t(v)); }
  void SetF32(size_t at, float v) {
    uint32_t raw;
    std::memcpy(&raw, &v, 4);
    SetU32(at, raw);
  }
  // A length-prefixed text field of `size` bytes: the length byte, cut to size - 1.
  void SetPString(size_t at, size_t size, const uint8_t* text) {
    const size_t length = text[0] < size - 1 ? text[0] : size - 1;
    std::memset(bytes + at, 0, size);
    bytes[at] = uint8_t(length);
    std::memcpy(bytes + at + 1, text + 1, length);
  }
  void Clear() { std::memset(bytes, 0, N); }
};

// The description of one field of a stored record, for dumps and checks.
enum tFieldShape : uint8_t {
  kShapeS16,
  kShapeU16,
  kShapeS32,
  kShapeU32,
  kShapeF32,
  kShapePString,  // length byte and characters; size is the whole field
  kShapeBytes,    // shown in hexadecimal
  kShapeLink,     // a 38-byte stored object address
};
struct tRecordField {
  const char* name;
  uint16_t offset;
  uint16_t size;
  tFieldShape shape;
};

// The time stamp every store file of this system carries as a 32-bit float.
inline constexpr float kStoreFormatStamp = 10.231f;
