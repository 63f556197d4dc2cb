/*
 * One walk, EachPiece, serves both ZQEscapeControls overloads, which differ only in the callback
 * that takes the pieces; ZQIsEscapedControl alone picks the bytes, so ZQHasControls is true
 * exactly when escaping would change the text.
 */
#include "base/format/zqescape.h"

#include <cstring>

namespace {

// Hands each byte of the text, or its escape, to put; stops when put answers false.
template <typename Put>
void EachPiece(const char* text, const char* keep, Put put) {
  static const char kDigits[] = "0123456789abcdef";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!ZQIsEscapedControl(c, keep)) {
      if (!put(p, 1)) return;
      continue;
    }
    const char escape[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
    if (!put(escape, 4)) return;
  }
}

}  // namespace

bool ZQIsEscapedControl(unsigned char c, const char* keep) {
  if (c >= 0x20 && c != 0x7F) return false;
  // strchr also finds the terminator of keep, so 0 is tested first and can never be kept.
  return keep == nullptr || c == 0 || std::strchr(keep, c) == nullptr;
}

bool ZQHasControls(const char* text, const char* keep) {
  for (const char* p = text; *p != '\0'; ++p)
    if (ZQIsEscapedControl(static_cast<unsigned char>(*p), keep)) return true;
  return false;
}

std::string ZQEscapeControls(const char* text, const char* keep) {
  std::string out;
  EachPiece(text, keep, [&](const char* piece, size_t n) {
    out.append(piece, n);
    return true;
  });
  return out;
}

void ZQEscapeControls(const char* text, char* out, size_t capacity, const char* keep) {
  size_t used = 0;
  EachPiece(text, keep, [&](const char* piece, size_t n) {
    // The 1 reserves the terminator: with capacity 5, "a" and then a line feed would need 1 + 4 +
    // 1 = 6, so only "a" is written.
    if (used + n + 1 > capacity) return false;
    std::memcpy(out + used, piece, n);
    used += n;
    return true;
  });
  out[used] = '\0';
}
