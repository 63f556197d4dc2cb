// The shared part of the digests: the MD4/MD5 block buffering and padding (RFC 1320, 1321), the
// little-endian word codec, the hexadecimal result text, and the stored-hash format check.
#include "base/crypto/zqdigest.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AllHexDigits(const uint8_t* p, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!IsHexDigit(p[i])) return false;
  }
  return true;
}

}  // namespace

CMessageDigest::CMessageDigest() : fCount{}, fBuffer{}, fState{}, fDigest{}, fText{} {
  CMessageDigest::Reset();
}

void CMessageDigest::Reset() {
  fCount[0] = 0;
  fCount[1] = 0;
  fState[0] = 0x67452301u;
  fState[1] = 0xEFCDAB89u;
  fState[2] = 0x98BADCFEu;
  fState[3] = 0x10325476u;
  std::memset(fBuffer, 0, sizeof fBuffer);
}

void CMessageDigest::Update(const void* data, size_t length) {
  if (data == nullptr || length == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);

  size_t index = (fCount[0] >> 3) & 0x3Fu;  // bytes already waiting in the buffer
  // The bit count is a 64-bit number kept as two words; it wraps modulo 2^64 as the RFCs say.
  uint64_t bits = (static_cast<uint64_t>(fCount[1]) << 32) | fCount[0];
  bits += static_cast<uint64_t>(length) << 3;
  fCount[0] = static_cast<uint32_t>(bits);
  fCount[1] = static_cast<uint32_t>(bits >> 32);

  size_t i = 0;
  const size_t room = 64 - index;
  if (length >= room) {
    std::memcpy(fBuffer + index, p, room);
    Transform(fBuffer);
    i = room;
    const size_t whole = (length - i) / 64;
    if (whole > 0) {
      TransformBlocks(p + i, whole);
      i += whole * 64;
    }
    index = 0;
  }
  std::memcpy(fBuffer + index, p + i, length - i);
}

void CMessageDigest::TransformBlocks(const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) Transform(blocks);
}

const char* CMessageDigest::Final() {
  uint8_t bits[8];
  Encode(fCount, sizeof bits, bits);  // the message's length in bits, before the padding

  // 0x80, then zeros up to 56 mod 64, then the 8-byte count: padded in place in the buffer, one
  // or two last blocks.
  const size_t index = (fCount[0] >> 3) & 0x3Fu;
  fBuffer[index] = 0x80;
  if (index >= 56) {
    std::memset(fBuffer + index + 1, 0, 63 - index);
    Transform(fBuffer);
    std::memset(fBuffer, 0, 56);
  } else {
    std::memset(fBuffer + index + 1, 0, 55 - index);
  }
  std::memcpy(fBuffer + 56, bits, sizeof bits);
  Transform(fBuffer);

  uint8_t digest[kDigestSize];
  Encode(fState, sizeof digest, digest);
  SetResult(digest);
  Reset();
  return fText;
}

void CMessageDigest::SetResult(const uint8_t digest[kDigestSize]) {
  std::memcpy(fDigest, digest, kDigestSize);
  for (size_t i = 0; i < kDigestSize; ++i) {
    fText[2 * i] = kHexDigits[digest[i] >> 4];
    fText[2 * i + 1] = kHexDigits[digest[i] & 0x0Fu];
  }
  fText[2 * kDigestSize] = '\0';
}

void CMessageDigest::Encode(const uint32_t* words, size_t byteCount, uint8_t* out) {
  for (size_t i = 0, j = 0; j + 4 <= byteCount; ++i, j += 4) {
    out[j] = static_cast<uint8_t>(words[i]);
    out[j + 1] = static_cast<uint8_t>(words[i] >> 8);
    out[j + 2] = static_cast<uint8_t>(words[i] >> 16);
    out[j + 3] = static_cast<uint8_t>(words[i] >> 24);
  }
}

void CMessageDigest::Decode(const uint8_t* bytes, size_t byteCount, uint32_t* out) {
  for (size_t i = 0, j = 0; j + 4 <= byteCount; ++i, j += 4) {
    out[i] = static_cast<uint32_t>(bytes[j]) | (static_cast<uint32_t>(bytes[j + 1]) << 8) |
             (static_cast<uint32_t>(bytes[j + 2]) << 16) |
             (static_cast<uint32_t>(bytes[j + 3]) << 24);
  }
}

eMD5HashFormat GetMD5HashFormatFromData(const void* data, size_t length) {
  if (data == nullptr) return eMD5HashFormat::kUnknown;
  const auto* p = static_cast<const uint8_t*>(data);
  switch (length) {
    case 16:
      return eMD5HashFormat::kRaw16;
    case 20:
      return eMD5HashFormat::kRaw20;
    case 32:
      return AllHexDigits(p, length) ? eMD5HashFormat::kHex32 : eMD5HashFormat::kUnknown;
    case 40:
      return AllHexDigits(p, length) ? eMD5HashFormat::kHex40 : eMD5HashFormat::kUnknown;
    default:
      return eMD5HashFormat::kUnknown;
  }
}
