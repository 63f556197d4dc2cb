// Types shared by every resource file and the resource chain: four-character codes, enumeration
// callbacks and the error codes of resource operations.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// A four-character code (resource type, Macintosh creator or file type): the first character is
// the most significant byte, so "STR#" is 0x53545223. Files store codes big-endian, in text order.
using ResType = uint32_t;

// The code of a four-character literal: ZQFourCC("STR ").
constexpr ResType ZQFourCC(const char (&code)[5]) {
  return (ResType(uint8_t(code[0])) << 24) | (ResType(uint8_t(code[1])) << 16) |
         (ResType(uint8_t(code[2])) << 8) | ResType(uint8_t(code[3]));
}

// Result of every enumeration callback: stop the walk of the current resource file, or go on.
enum tEnumRezReturnCode : int32_t {
  kEnumRezContinue = 0,
  kEnumRezStop = 1,
};

// A resource file's enumeration callback: (type, id or 0 for a named resource, name as a
// length-prefixed string (empty for an id), character set of the name, context).
using tEnumRezCallback = tEnumRezReturnCode (*)(ResType type, int16_t id, ConstStringPtr name,
                                                uint16_t nameCharset, void* context);
// A resource file's type enumeration callback.
using tEnumTypeCallback = tEnumRezReturnCode (*)(ResType type, void* context);

// Errors of resource operations (texts: string list 470, items 1-5).
constexpr int16_t kResErrNoMemory = 4701;        // no memory left for the operation
constexpr int16_t kResErrCorruptFile = 4702;     // not a resource file, or a damaged one
constexpr int16_t kResErrCorruptMemory = 4703;   // memory has become corrupt
constexpr int16_t kResErrTooLarge = 4704;        // the resource is too large
constexpr int16_t kResErrNotFound = 4705;        // no such resource, type or reference

// The file layer's codes that resource files answer.
constexpr int16_t kResErrFileNotFound = 4105;    // the file does not exist
constexpr int16_t kResErrNotImplemented = 4110;  // the operation is not available on this file
constexpr int16_t kResErrCannotOpen = 4111;      // the file cannot be opened as resources
