/*
 * Converts name records between memory and their wire bytes. Packing writes header, name and extra
 * data at an advancing position; unpacking takes the same path, checking each part against the end
 * before reading it. Both answer the position after the record, so calls can be chained.
 */
#include "protocol/qvpname.h"

#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "protocol/qvpconvert.h"

namespace {

constexpr int kIdentityHeader = 14;

}  // namespace

uint8_t* PackName(tQVNameInfo info, const uint8_t* name, const uint8_t* extra, uint8_t* destination) {
  uint8_t* at = destination;
  at[0] = uint8_t(info.flags);
  at[1] = uint8_t(info.flags >> 8);
  const bool identity = (info.flags & kQVNameHasIdentity) != 0;
  if (identity) {
    std::memcpy(at + 2, info.firstID, 4);
    ZQPutBE32(at + 6, info.secondID);
    ZQPutBE16(at + 10, info.extraLength);
    std::memcpy(at + 12, info.idWord, 2);
    at += kIdentityHeader;
  } else {
    at += 2;
  }
  const size_t size = size_t(name[0]) + 1;
  // The character hook runs on the copy, so the caller's text keeps its host form.
  std::memmove(at, name, size);
  QVPStrToQV(at);
  at += size;
  if (identity && info.extraLength > 0 && extra != nullptr) {
    std::memmove(at, extra, info.extraLength);
    at += info.extraLength;
  }
  return at;
}

const uint8_t* UnpackFatName(tQVName* name, const uint8_t* source, const uint8_t* end,
                             uint8_t* extra, int32_t room) {
  if (end - source < 2) return nullptr;
  tQVNameInfo info;
  info.flags = uint16_t(source[0] | (source[1] << 8));
  const bool identity = (info.flags & kQVNameHasIdentity) != 0;
  const uint8_t* at = source + 2;
  if (identity) {
    if (end - source < kIdentityHeader) return nullptr;
    std::memcpy(info.firstID, source + 2, 4);
    info.secondID = ZQGetBE32(source + 6);
    info.extraLength = ZQGetBE16(source + 10);
    std::memcpy(info.idWord, source + 12, 2);
    at = source + kIdentityHeader;
  }
  // The first test guards the read of the length byte itself.
  if (at >= end || end - at < 1 + at[0]) return nullptr;
  const int length = at[0];
  const uint8_t* text = at + 1;
  at += 1 + length;
  const int32_t announced = identity ? info.extraLength : 0;
  // This is the last check that can fail; nothing is written to the outputs before it.
  if (end - at < announced) return nullptr;

  // Only the stored copy is cut: a 230-character name keeps 200, but the position has already
  // moved 231 bytes, to the extra data.
  const int kept = length > kQVNameMaxChars ? kQVNameMaxChars : length;
  name->name[0] = uint8_t(kept);
  std::memcpy(name->name + 1, text, size_t(kept));
  QVPStrFromQV(name->name);
  int32_t copied = 0;
  if (identity && extra != nullptr && room > 0) {
    copied = announced < room ? announced : room;
    std::memcpy(extra, at, size_t(copied));
  }
  // With 20 bytes announced and room for 8, this becomes 8 while the answer still skips all 20.
  info.extraLength = uint16_t(copied);
  name->info = info;
  return at + announced;
}

const uint8_t* UnpackName(tQVName* name, const uint8_t* source, const uint8_t* end) {
  return UnpackFatName(name, source, end, nullptr, 0);
}
