// Line-end conversion shared by the translators: the walk that turns every line end of a text
// into the one the caller asked for.
//
// A line end is CR followed by LF within the source, a lone CR or a lone LF; it is consumed whole
// (one or two units) and written as CR (kEOLCR), LF (kEOLLF) or CR LF (kEOLCRLF); in any other
// mode it is consumed and nothing is written. A CR at the very end of the source is a lone CR.
// The caller resolves kEOLSource and kEOLDestination to a concrete mode first.
//
// Units are 1, 2 or 4 bytes (8-bit text, UTF-16, UTF-32); CR and LF are compared and written in
// the given byte order. Lengths are in bytes; a trailing partial unit is not consumed. Stateless.
#pragma once

#include <cstdint>

#include "base/text/zqcharset.h"

// Walks src while source remains and the destination has room: line ends as above, every other
// unit copied (for 1-byte units through table when table is not null: out = table[in]). A line
// end whose output form does not fit ends the walk before it. Answers the bytes consumed and
// stores the bytes written in *dstLength (in: the capacity). src and dst may be the same buffer
// when the mode is kEOLCR or kEOLLF, or not a line-end mode (output never runs ahead of input).
// REQUIRES: unitBytes is 1, 2 or 4; dstLength is not null.
uint32_t ZQConvertLineEnds(const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                           uint32_t* dstLength, tEOLType mode, int unitBytes, bool bigEndian,
                           const uint8_t* table);
