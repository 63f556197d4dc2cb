// The Unicode route: conversions that pass character by character through a Unicode code point
// (a character set to a Unicode form, back, between two Unicode forms, and between two character
// sets without a direct translator), and the mapping tables they need.
//
// The translation dispatcher (zqtranslate.h) reaches these drivers only through this header.
// Each driver takes the source, a pointer to the source length in bytes (in: the length, or -1
// for a NUL-terminated source; out: the bytes consumed), the source id, the destination, its
// capacity in bytes, the destination id (by pointer where the driver may choose or change it),
// the composition mode and the options byte of ZQTranslate. Each answers the bytes written. A
// driver that has no mapping table for one of its sets consumes nothing and writes nothing
// (*srcLength becomes 0 and the answer is 0).
//
// Single task thread only.
#pragma once

#include <cstdint>

#include "base/text/zqcharset.h"

// A character set to a Unicode form.
uint32_t ZQCharsetToUnicode(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t dstCharset,
                            tUnicodeCompositionMode mode, uint8_t options);
// A Unicode form (its id may be rewritten from a byte-order mark) to a character set (0 or 20000
// asks for the best set for the text, written back).
uint32_t ZQUnicodeToCharset(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t* dstCharset,
                            tUnicodeCompositionMode mode, uint8_t options);
// One Unicode form to another.
uint32_t ZQUnicodeToUnicode(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t dstCharset,
                            tUnicodeCompositionMode mode, uint8_t options);
// Two character sets, neither a Unicode form; line ends pass as ordinary characters.
uint32_t ZQCharsetToCharset(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t* dstCharset);

// Loads the mapping tables from the program's resources; answers 0. Called by the dispatcher's
// initialisation after its own translators are registered.
int32_t InitializeUnicodeTranslators();
// Frees the mapping tables and the normalisation maps. Called when the dispatcher is destroyed.
void ShutdownUnicodeTranslators();
