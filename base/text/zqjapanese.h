// Multibyte translators: direct byte-level conversion, without Unicode tables, between the three
// forms in which double-byte text travels, and the check of Shift-JIS text.
//
// Groups: Shift-JIS {932, 10001}; 8-bit EUC {20001 Japanese, 936 and 10025 Simplified Chinese,
// 949 and 10003 Korean}; 7-bit ISO-2022 ("JIS") {20002 Japanese, 20003 Korean, 20004 Simplified
// Chinese}. Conversions: EUC <-> JIS, Shift-JIS <-> JIS, and EUC <-> Shift-JIS in two steps
// through JIS. A pair within the EUC group (936 with 10025, 949 with 10003) has no conversion.
//
// Line ends: in every mode other than 5 (and 6 for Shift-JIS checking) CR LF, a lone CR and a
// lone LF are one line end each, written as CR (mode 2), LF (3), CR LF (4) or dropped (others);
// in mode 5 CR and LF are ordinary bytes. Invalid bytes are dropped.
//
// Each step keeps slack at the end of the destination (11 bytes when writing JIS, 6 when reading
// it) so that no character or escape sequence is ever cut, and answers the bytes consumed: feed
// the rest again to continue. A JIS reader remembers where it stopped (the shift state, and an
// escape sequence, pair or katakana SO cut by the end of its source), and a call on the rest of
// the same text (the same address, or the same bytes and length) goes on from there, so a text
// fed in pieces of any size gives the bytes of one call. Inside a shifted run whose escape lies
// after the start of its source, a reader out of room stops before that escape, so the next
// piece begins with it. JIS writers close every shifted run at the end of their output, so each
// piece is complete JIS text.
#pragma once

#include <cstdint>

#include "base/text/zqtranslate.h"

// Where a JIS reader stopped inside a text.
struct ZQJISReadState {
  uint8_t shift = 0;       // 0 single-byte, 1 katakana, 2 double-byte
  uint8_t esc[4] = {};     // an escape sequence cut by the source end
  uint8_t escLength = 0;
  uint8_t haveFirst = 0;   // the first byte of a double-byte pair is held in first
  uint8_t first = 0;
  uint8_t offset = 0;      // parity of the offset in the double-byte run (Shift-JIS pairing)
  uint8_t pendingSO = 0;   // a katakana SO waits for its byte
  uint8_t skip = 0;        // the byte after a katakana SO pair is still to be skipped
};

class CMultiByteTranslator : public CCharsetTranslator {
 public:
  // Both ids must be multibyte: answers 0, else -1 (nothing stored).
  int32_t IMultiByteTranslator(uint16_t srcCharset, uint16_t dstCharset);

  // Null pointers, a zero length or a zero capacity: 0. Modes 0 and 1 become the native line end
  // of the destination or source set; mode 6 becomes 5 unless both ids are Shift-JIS. Same ids:
  // Shift-JIS is checked (ValidateShiftJIS), any other set gets the same-set translation. A pair
  // without a conversion answers 0 with nothing written.
  uint32_t Translate(const unsigned char* src, uint32_t srcLength, unsigned char* dst,
                     uint32_t* dstLength, tEOLType eol) override;
  bool Converts() const override;

 private:
  // The stop of the last JIS read: the end of what it consumed, the length left after it and
  // the first bytes of that rest (for a caller who copies the rest elsewhere), and the state.
  const unsigned char* contAt_ = nullptr;
  uint32_t contRest_ = 0;
  uint8_t contHead_[16] = {};
  ZQJISReadState cont_;
  bool contValid_ = false;
  uint32_t ReadJISText(const unsigned char* src, uint32_t srcLength, unsigned char* dst,
                       uint32_t* dstLength, tEOLType eol, bool toShiftJIS);
};

// The group tests.
bool ZQIsShiftJISCharset(uint16_t charset);
bool ZQIsEUCCharset(uint16_t charset);
bool ZQIsJISCharset(uint16_t charset);

// Shift-JIS lead and trail bytes to the JIS X 0208 row and cell (first byte high), and back.
uint16_t ZQShiftJISToJIS(uint8_t lead, uint8_t trail);
uint16_t ZQJISToShiftJIS(uint8_t first, uint8_t second);
