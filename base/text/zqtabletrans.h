// Table translators: single-byte text from one character set to another through a 256-byte
// table, one output byte per input byte.
//
// A table is a "CHST" resource (all integers big-endian): source id (2 bytes), destination id
// (2 bytes), then the output byte for each input byte 0x00-0xFF. A resource shorter than 260
// bytes is not used; bytes beyond 260 are ignored. The program carries ten tables (ids 128-137):
// Macintosh Roman, Cyrillic, Central European and Hebrew to and from their Windows sets, and
// Macintosh Roman and Windows Latin 1 to 7-bit ASCII.
#pragma once

#include <cstdint>

#include "base/text/zqrestypes.h"
#include "base/text/zqtranslate.h"

constexpr ResType kCharsetTableType = ZQFourCC("CHST");
constexpr uint32_t kCharsetTableSize = 260;

class CTableTranslator : public CCharsetTranslator {
 public:
  // Reads the table from the resource chain. Answers 0, or -1 when the resource is missing,
  // shorter than 260 bytes or cannot be locked (the translator then stays unloaded).
  int32_t ITableTranslator(ResType type, int16_t id);
  // Unloaded, null pointers, a zero length or capacity: 0. Same ids: the same-set translation.
  // Modes 0 and 1 become the native line end of the destination or source set. Mode 5 maps
  // min(length, capacity) bytes through the table; other modes convert line ends as
  // zqlineends.h states (without the table) and map every other byte.
  uint32_t Translate(const unsigned char* src, uint32_t srcLength, unsigned char* dst,
                     uint32_t* dstLength, tEOLType eol) override;

  bool loaded() const { return loaded_; }
  const uint8_t* table() const { return table_; }

 private:
  uint8_t table_[256] = {};
  bool loaded_ = false;
};
