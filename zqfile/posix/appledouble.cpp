/*
 * Converts AppleDouble headers between big-endian bytes and tAppleDoubleHeader. Decoding accepts
 * any layout whose numbers pass its checks, while encoding writes one fixed layout. Lookup then
 * searches a decoded header. No state is kept and no file is touched.
 */
#include "zqfile/posix/appledouble.h"

#include <cstring>

namespace {

uint32_t Get32(const uint8_t* p) {
  // Widened before shifting: a byte of 0x80 or more, promoted to int, would not fit after a shift
  // by 24.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t Get16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

}  // namespace

bool DecodeAppleDoubleHeader(const uint8_t* data, size_t size, uint64_t fileSize,
                             tAppleDoubleHeader* header) {
  if (data == nullptr || header == nullptr || size < kAppleDoubleHeaderSize) return false;
  if (Get32(data) != kAppleDoubleMagic || Get32(data + 4) != kAppleDoubleVersion2) return false;
  const uint16_t count = Get16(data + 24);
  if (count > kAppleDoubleMaxEntries) return false;
  // Two entries, for example, give 26 + 2 * 12 = 50.
  const uint64_t descriptorsEnd =
      kAppleDoubleHeaderSize + uint64_t(count) * kAppleDoubleDescriptorSize;
  if (descriptorsEnd > size || descriptorsEnd > fileSize) return false;
  // Filled locally, so a bad later entry leaves the caller's header as it was. Slots from count on
  // stay unset.
  tAppleDoubleHeader decoded;
  decoded.count = count;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* d = data + kAppleDoubleHeaderSize + size_t(i) * kAppleDoubleDescriptorSize;
    tAppleDoubleEntry entry{Get32(d), Get32(d + 4), Get32(d + 8)};
    if (entry.offset < descriptorsEnd) return false;
    // Summed in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 and pass.
    if (uint64_t(entry.offset) + entry.length > fileSize) return false;
    decoded.entries[i] = entry;
  }
  std::memcpy(header, &decoded, sizeof decoded);
  return true;
}

void EncodeOwnAppleDouble(uint32_t forkLength, const uint8_t* finderInfo,
                          uint8_t out[kOwnResourceForkOffset]) {
  // These zeros remain as the filler, and as the Finder information when finderInfo is null.
  std::memset(out, 0, kOwnResourceForkOffset);
  Put32(out, kAppleDoubleMagic);
  Put32(out + 4, kAppleDoubleVersion2);
  Put16(out + 24, 2);
  uint8_t* d = out + kAppleDoubleHeaderSize;
  Put32(d, kAppleDoubleFinderInfo);
  Put32(d + 4, uint32_t(kOwnFinderInfoOffset));
  Put32(d + 8, uint32_t(kFinderInfoSize));
  d += kAppleDoubleDescriptorSize;
  Put32(d, kAppleDoubleResourceFork);
  Put32(d + 4, uint32_t(kOwnResourceForkOffset));
  Put32(d + 8, forkLength);
  if (finderInfo != nullptr) std::memcpy(out + kOwnFinderInfoOffset, finderInfo, kFinderInfoSize);
}

int FindAppleDoubleEntry(const tAppleDoubleHeader& header, uint32_t id) {
  // Decoding does not refuse repeated ids, so the lowest index wins.
  for (uint16_t i = 0; i < header.count; ++i) {
    if (header.entries[i].id == id) return int(i);
  }
  return -1;
}
