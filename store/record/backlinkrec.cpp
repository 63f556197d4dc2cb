/*
 * Converts a back link to its 12 stored bytes and back; both directions must use the same offsets,
 * and decoding ignores bytes 10 and 11.
 */
#include "store/record/backlinkrec.h"

#include "base/mem/zqbyteorder.h"

void EncodeBackLink(const tBackLink& entry, uint8_t out[kBackLinkEntrySize]) {
  ZQPutLE32(out, uint32_t(entry.dirID));
  ZQPutLE16(out + 4, uint16_t(entry.volume));
  ZQPutLE32(out + 6, uint32_t(entry.key));
  ZQPutLE16(out + 10, 0);
}

tBackLink DecodeBackLink(const uint8_t in[kBackLinkEntrySize]) {
  tBackLink entry;
  entry.dirID = int32_t(ZQGetLE32(in));
  entry.volume = int16_t(ZQGetLE16(in + 4));
  entry.key = int32_t(ZQGetLE32(in + 6));
  return entry;
}
