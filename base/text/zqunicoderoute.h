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
// Line ends (CR LF, CR or LF) become CR LF on every route that involves a Unicode form; a CR at
// the end of a source that is not complete (option 2) waits for the next piece. A source that
// is not complete and ends inside an ISO-2022 shifted section or a UTF-7 run is consumed only
// up to that section's start. A destination that fills inside such a section takes what fits:
// the decoder's state there is kept for the next call on the rest (the same address, or the
// same bytes and length; a UTF-7 destination excepted, which goes back to the section's
// start), so a destination that holds one character always makes progress. Characters without a mapping become 0x1A (U+001A). A character
// that does not fit is neither written nor consumed.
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
// initialisation after its own translators are registered (zqunitables.h).
int32_t InitializeUnicodeTranslators();
// Frees the mapping tables and the normalisation maps. Called when the dispatcher is destroyed.
void ShutdownUnicodeTranslators();

// The portable routines behind the drivers (the drivers forward through a platform layer that
// adds nothing here). Their checks and answers are the drivers'.
uint32_t _CharsetToUnicode(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t dstCharset,
                           tUnicodeCompositionMode mode, uint8_t options);
uint32_t _UnicodeToCharset(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t* dstCharset,
                           tUnicodeCompositionMode mode, uint8_t options);
uint32_t _UnicodeToUnicode(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t dstCharset,
                           tUnicodeCompositionMode mode, uint8_t options);
uint32_t _CharsetToCharset(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t* dstCharset);

// The set whose to-table fails on the fewest of the text's code points (0x80 and above; mode 1
// composes first), ties going to BestSBCS / BestMBCS, then to the preferred byte class, the
// lower platform, and 10000 or 1252. False, with *best untouched, when the form has no decoder
// or no to-table is loaded. Writes the to-tables' failure counters: not reentrant.
bool _DetectBestCharset(const void* src, int32_t srcLength, uint16_t srcCharset,
                        tUnicodeCompositionMode mode, uint16_t* best);
