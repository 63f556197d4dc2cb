// Length-prefixed strings and handle contents as std::string, for test expectations.
#pragma once

#include <string>

#include "base/zqmem.h"
#include "base/zqtypes.h"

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
