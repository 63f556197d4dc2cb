// Character sets of resource strings: the one place where the resource files ask for the
// system character set and translate a string between character sets.
//
// A string is translated from its file's character set to the requested one unless either is
// 20000 (no character set) or the two are equal; then its bytes are copied.
#pragma once

#include <cstdint>

constexpr uint16_t kZQNoCharset = 20000;    // "no character set": bytes pass unchanged
constexpr uint16_t kZQModuleCharset = 1252;  // the character set of the program's own strings

// True when a string in srcCharset must be translated to reach dstCharset.
inline bool ZQResNeedsTranslation(uint16_t srcCharset, uint16_t dstCharset) {
  return srcCharset != kZQNoCharset && dstCharset != kZQNoCharset && srcCharset != dstCharset;
}

// The system character set, asked for by the lookups that take no character set.
uint16_t ZQResSystemCharset();

// Translates srcLength bytes of text from srcCharset to dstCharset with line ends untouched,
// writing at most dstCapacity bytes (never a partial character); answers the bytes written.
uint32_t ZQResTranslate(const unsigned char* src, uint32_t srcLength, uint16_t srcCharset,
                        unsigned char* dst, uint32_t dstCapacity, uint16_t dstCharset);
