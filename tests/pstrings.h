// Length-prefixed strings and handle contents as std::string, for test expectations.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "base/mem/zqmem.h"
#include "base/mem/zqtypes.h"

// The characters of a length-prefixed string.
inline std::string P(ConstStringPtr s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// The bytes a handle holds; "<unlockable>" when it cannot be locked.
inline std::string Bytes(ZQHandle h) {
  const char* data = static_cast<const char*>(ZQLock(h, nullptr));
  if (data == nullptr) return "<unlockable>";
  std::string bytes(data, ZQGetHandleSize(h));
  ZQUnLock(h, 0);
  return bytes;
}

// A length-prefixed string in a full buffer, pre-filled so stray writes and reads show.
struct PStr {
  unsigned char b[256];
  explicit PStr(const std::string& text = "") {
    std::memset(b, 0xEE, sizeof b);
    const size_t n = std::min<size_t>(text.size(), 255);
    b[0] = static_cast<unsigned char>(n);
    std::memcpy(b + 1, text.data(), n);
  }
  StringPtr p() { return b; }
  std::string str() const { return P(b); }
};
