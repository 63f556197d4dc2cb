// For tests: field records in their stored form built from values, the parts sent through the
// reply seam, and the console lines printed while a capture lives.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "store/record/formdata.h"

namespace formrecs {

using Bytes = std::vector<uint8_t>;

// A field record: its header (short or long, as the writer chooses) and the value.
inline Bytes Rec(uint16_t id, int32_t index, const Bytes& value) {
  tURecHeader h;
  const uint32_t n = MakeURecHeader(id, index, uint32_t(value.size()), &h);
  Bytes out(h.bytes, h.bytes + n);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
// Values: a length-prefixed string (type 0), a 16-bit number of the type (7 by default), a
// 32-bit number (type 14).
inline Bytes Str(const std::string& s) {
  Bytes v{0, 0, uint8_t(s.size())};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}
inline Bytes Short(uint16_t type, int16_t n) {
  return Bytes{uint8_t(type >> 8), uint8_t(type), uint8_t(uint16_t(n) >> 8), uint8_t(n)};
}
inline Bytes Short(int16_t n) { return Short(7, n); }
inline Bytes Long(int32_t n) {
  Bytes v{0, 14, 0, 0, 0, 0};
  ZQPutBE32(v.data() + 2, uint32_t(n));
  return v;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Adds one field record to the form data: a short header, the big-endian value type and the
// data; and the same for a check box's state, a 32-bit and a 16-bit number.
inline void AddRec(Bytes* out, uint16_t field, uint16_t type, const Bytes& data) {
  const uint16_t length = uint16_t(2 + data.size());
  const uint8_t head[6] = {uint8_t(field >> 8), uint8_t(field), uint8_t(length >> 8),
                           uint8_t(length), uint8_t(type >> 8), uint8_t(type)};
  out->insert(out->end(), head, head + 6);
  out->insert(out->end(), data.begin(), data.end());
}
inline void AddCheck(Bytes* out, uint16_t field, uint16_t state) {
  AddRec(out, field, kFVCheckBox, {uint8_t(state >> 8), uint8_t(state)});
}
inline void AddLong(Bytes* out, uint16_t field, int32_t v) {
  const uint32_t u = uint32_t(v);
  AddRec(out, field, kFVLong, {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
}
inline void AddShort(Bytes* out, uint16_t field, int16_t v) {
  AddRec(out, field, kFVShort, {uint8_t(uint16_t(v) >> 8), uint8_t(v)});
}

// The parts sent through the reply seam while gSent points at a list: the test installs
// CaptureSend as the services' sendObjectData.
struct Sent {
  int32_t objectID, partCode, index, last;
  Bytes data;
};
inline std::vector<Sent>* gSent = nullptr;
inline int CaptureSend(int32_t objectID, int32_t partCode, int32_t index, int32_t last,
                       const uint8_t* data, int32_t length) {
  gSent->push_back({objectID, partCode, index, last, Bytes(data, data + length)});
  return 0;
}

// Console lines printed while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    text_ = &text;
    gPrintfHook = &Hook;
  }
  ~ConsoleCapture() {
    gPrintfHook = nullptr;
    text_ = nullptr;
  }
  std::string text;

 private:
  static int Hook(const char* format, va_list args) {
    char line[4096];
    ZQvsnprintf(line, sizeof line, format, args);
    if (text_ != nullptr) *text_ += line;
    return 0;
  }
  static inline std::string* text_ = nullptr;
};

}  // namespace formrecs
