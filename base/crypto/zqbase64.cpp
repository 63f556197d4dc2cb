/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time. Encoding first
 * works out a 64-bit size bound, which is both the overflow check and the answer to a size query,
 * then writes the groups. Decoding looks characters up in a table built at compile time from the
 * encoder's alphabet. The slash-free pair wraps the plain one, swapping one character after
 * encoding or before decoding.
 */
#include "base/crypto/zqbase64.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A line break goes in before a group once this many groups have been written since the last.
constexpr int32_t kGroupsPerLine = 16;

// Value of each byte in the alphabet: 0-63; "=" decodes as 0 but is marked; the rest are skipped.
constexpr int8_t kSkip = -1;
constexpr int8_t kPad = -2;

struct DecodeTable {
  int8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kSkip;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    value[static_cast<unsigned char>('=')] = kPad;
  }
};
constexpr DecodeTable kDecode;

// The upper bound of the encoded size, or -1 when it passes the 32-bit range.
int64_t EncodedBound(int32_t length, size_t lineBreakLength) {
  // 48 bytes give n = 50: 64 characters plus one break, though the encoder writes none after the
  // last group.
  const int64_t n = static_cast<int64_t>(length) + 2;
  const int64_t bound = n / 3 * 4 + static_cast<int64_t>(lineBreakLength) * (n / 48);
  return bound > INT32_MAX ? -1 : bound;
}

}  // namespace

int32_t ZQEncodeBase64(const void* data, int32_t length, char* out, const char* lineBreak) {
  if (lineBreak == nullptr) lineBreak = "";
  const size_t lineBreakLength = std::strlen(lineBreak);
  if (length < 0) return 0;
  const int64_t bound = EncodedBound(length, lineBreakLength);
  if (bound < 0) return 0;
  // Answered before data is checked, so a size query may pass null for both pointers.
  if (out == nullptr) return static_cast<int32_t>(bound);
  if (data == nullptr) return 0;

  const unsigned char* in = static_cast<const unsigned char*>(data);
  char* o = out;
  int32_t groupsOnLine = 0;
  // The bound check has already kept length far enough below INT32_MAX that at += 3 cannot
  // overflow.
  for (int32_t at = 0; at < length; at += 3) {
    if (groupsOnLine == kGroupsPerLine) {
      std::memcpy(o, lineBreak, lineBreakLength);
      o += lineBreakLength;
      groupsOnLine = 0;
    }
    const int32_t left = length - at;
    const unsigned b0 = in[at];
    const unsigned b1 = left > 1 ? in[at + 1] : 0;
    const unsigned b2 = left > 2 ? in[at + 2] : 0;
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *o++ = left > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    *o++ = left > 2 ? kAlphabet[b2 & 0x3F] : '=';
    ++groupsOnLine;
  }
  return static_cast<int32_t>(o - out);
}

int32_t ZQDecodeBase64(const char* text, int32_t length, void* out) {
  if (text == nullptr || length < 0) return 0;
  unsigned char* o = static_cast<unsigned char*>(out);
  int32_t written = 0;
  unsigned values[4];
  bool padded[4];
  int inGroup = 0;
  for (int32_t at = 0; at < length; ++at) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const int8_t v = kDecode.value[static_cast<unsigned char>(text[at])];
    if (v == kSkip) continue;
    values[inGroup] = v == kPad ? 0 : static_cast<unsigned>(v);
    padded[inGroup] = v == kPad;
    if (++inGroup < 4) continue;
    inGroup = 0;
    const unsigned char bytes[3] = {
        static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4)),
        static_cast<unsigned char>(((values[1] & 0x0F) << 4) | (values[2] >> 2)),
        static_cast<unsigned char>(((values[2] & 0x03) << 6) | values[3]),
    };
    // The third character is tested first: "TQ==" has both marks and keeps one byte, 19 << 2 | 16
    // >> 4 = 77.
    const int keep = padded[2] ? 1 : padded[3] ? 2 : 3;
    if (o != nullptr) std::memcpy(o + written, bytes, static_cast<size_t>(keep));
    written += keep;
  }
  return written;
}

int32_t ZQEncodeBase64NoSlashes(const void* data, int32_t length, char* out) {
  const int32_t written = ZQEncodeBase64(data, length, out, "");
  // With a null out, written is only a bound and there is no text to change.
  if (out != nullptr) {
    for (int32_t i = 0; i < written; ++i) {
      if (out[i] == '/') out[i] = '-';
    }
  }
  return written;
}

int32_t ZQDecodeBase64NoSlashes(char* text, int32_t length, void* out) {
  if (text == nullptr || length < 0) return 0;
  // Must precede decoding, which would skip each "-" and shift every later character within its
  // group.
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == '-') text[i] = '/';
  }
  return ZQDecodeBase64(text, length, out);
}
