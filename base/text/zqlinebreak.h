// Line-break lists for Japanese, Chinese and Korean text: characters a line must not end with
// (prefix characters, which belong to the text after them) and characters a line must not begin
// with (suffix characters, which belong to the text before them).
//
// The lists are "QVlb" resources with ids 932, 936, 949 and 950 (all integers big-endian): P
// (2 bytes), P prefix characters (2 bytes each, ascending), S (2 bytes), S suffix characters
// (ascending). A single-byte character is stored as its byte value, a double-byte character as
// first byte x 256 + second byte. Sets 932 and 10001 use list 932, 936 and 10025 list 936, 949
// and 10003 list 949, 950 and 10002 list 950; every other set has no list.
#pragma once

#include <cstdint>

#include "base/text/zqrestypes.h"

constexpr ResType kLineBreakType = ZQFourCC("QVlb");

enum tLineBreakList : int32_t {
  kLineBreakPrefix = 0,
  kLineBreakSuffix = 1,
};

// True when the character at position (two bytes when BytesInChar says 2, else one) is in the
// given list of the set's line-break resource. False for a null position, a set without a list,
// a missing resource, or a resource too short for the counts it states.
bool MBIsBreakChar(const void* position, uint16_t charset, tLineBreakList list);
bool MBIsPrefixChar(const void* position, uint16_t charset);
bool MBIsSuffixChar(const void* position, uint16_t charset);
