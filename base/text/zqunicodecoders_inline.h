// The stateless decoders and encoders of zqunicodecoders.h, inline so that the conversion
// loop of the Unicode route (zqunicoderoute.cpp) can take them into its fast path. Only
// zqunicodecoders.cpp and zqunicoderoute.cpp include this.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/text/zqunicodecoders.h"

namespace zqcoding {

// Being below 0x80, it can itself be written in each of the formats here.
constexpr uint32_t kSubstitute = 0x1A;

// The comparison comes first because a cursor beyond end would turn into a huge unsigned
// difference.
inline bool Room(uint8_t* cursor, uint8_t* end, uint32_t need) {
  return cursor <= end && uint32_t(end - cursor) >= need;
}

// The 0 answered here is also the code of a NUL character, so only *ok tells the two apart. The
// functions here clear *ok but do not set it, which means the caller has to set it to true
// beforehand.
inline uint32_t Incomplete(bool* ok) {
  *ok = false;
  return 0;
}

inline void Full(bool* ok) { *ok = false; }

}  // namespace zqcoding

// ---- byte-oriented decoders ----

inline uint32_t single_byte_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                                     tCodingStateData*) {
  if (*cursor >= end) return zqcoding::Incomplete(ok);
  // The byte is the code, so there is no invalid input, only an empty one.
  return *(*cursor)++;
}

inline uint32_t SHIFTJIS_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                                  tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return zqcoding::Incomplete(ok);
  const uint8_t b = p[0];
  // Bytes 0x81 to 0x9F and from 0xE0 up lead a pair; those between, which include the half-width
  // katakana, stand alone. So B1 gives 0xB1, and 82 A0 gives 0x82A0.
  if ((b >= 0x81 && b <= 0x9F) || b >= 0xE0) {
    // The cursor is stored only on success, so a lead byte at the end of the source can be read
    // again once its second byte is there.
    if (end - p < 2) return zqcoding::Incomplete(ok);
    *cursor = p + 2;
    return uint32_t(b) << 8 | p[1];
  }
  *cursor = p + 1;
  return b;
}

inline uint32_t StdWC_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                               tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return zqcoding::Incomplete(ok);
  const uint8_t b = p[0];
  // Unlike Shift-JIS, there is no single-byte range above the lead bytes: each byte over 0x80
  // takes the next one with it, as B0 A1 gives 0xB0A1.
  if (b <= 0x80) {
    *cursor = p + 1;
    return b;
  }
  if (end - p < 2) return zqcoding::Incomplete(ok);
  *cursor = p + 2;
  return uint32_t(b) << 8 | p[1];
}

inline uint32_t EUC8_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                              tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return zqcoding::Incomplete(ok);
  const uint8_t b = p[0];
  if (b >= 0x01 && b <= 0x80 && b != 0x0E) {
    *cursor = p + 1;
    return b;
  }
  // All forms from here on have at least two bytes, so this one test covers each read of p[1]
  // below.
  if (end - p < 2) return zqcoding::Incomplete(ok);
  if (b == 0x00 || b == 0x0E || b == 0x8E) {
    *cursor = p + 2;
    return p[1];
  }
  if (b == 0x8F) {
    // JIS X 0212: 8F and two bytes with the high bit, as 0x10000 plus row and cell.
    if (p[1] < 0x80) {
      *cursor = p + 1;
      return zqcoding::kSubstitute;
    }
    if (end - p < 3) return zqcoding::Incomplete(ok);
    if (p[2] < 0x80) {
      *cursor = p + 2;
      return zqcoding::kSubstitute;
    }
    *cursor = p + 3;
    // The 0x10000 keeps the two double-byte sets apart: 8F B0 A1 gives 0x13021, while B0 A1
    // without the prefix gives 0x3021.
    return 0x10000 | uint32_t(p[1] - 0x80) << 8 | uint32_t(p[2] - 0x80);
  }
  if (p[1] < 0x80) {
    *cursor = p + 1;
    return zqcoding::kSubstitute;
  }
  *cursor = p + 2;
  // Taking the high bits off gives the same row and cell codes that the 7-bit form uses.
  return uint32_t(b - 0x80) << 8 | uint32_t(p[1] - 0x80);
}

// ---- Unicode decoders ----

namespace zqcoding {

// The byte order matters only in the small unit reader; pairing and substitution are shared by
// both orders.
inline uint32_t Utf16Decode(const uint8_t** cursor, const uint8_t* end, bool* ok, bool big) {
  const uint8_t* p = *cursor;
  if (end - p < 2) return Incomplete(ok);
  auto unit = [big](const uint8_t* q) {
    return big ? uint32_t(q[0]) << 8 | q[1] : uint32_t(q[1]) << 8 | q[0];
  };
  const uint32_t u = unit(p);
  if (u >= 0xDC00 && u <= 0xDFFF) {
    *cursor = p + 2;
    return kSubstitute;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    // A high half at the end of the source is incomplete and not an error, as its low half may
    // still arrive.
    if (end - p < 4) return Incomplete(ok);
    const uint32_t low = unit(p + 2);
    if (low < 0xDC00 || low > 0xDFFF) {
      *cursor = p + 2;
      return kSubstitute;
    }
    *cursor = p + 4;
    // D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    return 0x10000 + (u - 0xD800) * 0x400 + (low - 0xDC00);
  }
  *cursor = p + 2;
  return u;
}

inline uint32_t Utf32Decode(const uint8_t** cursor, const uint8_t* end, bool* ok, bool big) {
  const uint8_t* p = *cursor;
  if (end - p < 4) return Incomplete(ok);
  *cursor = p + 4;
  // Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would not
  // fit a signed int.
  if (big) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace zqcoding

inline uint32_t utf16le_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return zqcoding::Utf16Decode(cursor, end, ok, false);
}
inline uint32_t utf16be_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return zqcoding::Utf16Decode(cursor, end, ok, true);
}
inline uint32_t utf32le_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return zqcoding::Utf32Decode(cursor, end, ok, false);
}
inline uint32_t utf32be_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return zqcoding::Utf32Decode(cursor, end, ok, true);
}

// RFC 3629: overlong forms, surrogates, code points above U+10FFFF and the 5- to 7-byte forms
// are consumed whole and give 0x1A, so no byte check on the raw text can be bypassed by them.
inline uint32_t utf8_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                          tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return zqcoding::Incomplete(ok);
  const uint8_t b = p[0];
  if (b < 0x80) {
    *cursor = p + 1;
    return b;
  }
  uint32_t length, value;
  // A continuation byte without a lead, or 0xFF, is replaced alone, and decoding resumes at the
  // next byte.
  if (b < 0xC0 || b == 0xFF) {
    *cursor = p + 1;
    return zqcoding::kSubstitute;
  } else if (b < 0xE0) {
    // The lead byte gives the length and the top bits of the value; the loop below adds six bits
    // for each further byte.
    length = 2, value = b & 0x1F;
  } else if (b < 0xF0) {
    length = 3, value = b & 0x0F;
  } else if (b < 0xF8) {
    length = 4, value = b & 0x07;
  } else if (b < 0xFC) {
    length = 5, value = b & 0x03;
  } else if (b < 0xFE) {
    length = 6, value = b & 0x01;
  } else {
    length = 7, value = 0;
  }
  for (uint32_t i = 1; i < length; ++i) {
    // Bytes are checked in order, so a wrong one is reported at once and a sequence counts as
    // incomplete only when all of it so far is well formed.
    if (p + i >= end) return zqcoding::Incomplete(ok);
    if ((p[i] & 0xC0) != 0x80) {
      *cursor = p + i;
      // The offending byte stays in the source: E2 41 gives 0x1A and then "A".
      return zqcoding::kSubstitute;
    }
    // E2 82 AC grows from 2 to 0x82 to 0x20AC. The 7-byte form has 36 bits and loses its top ones
    // here, which has no effect because lengths above 4 are refused below.
    value = value << 6 | (p[i] & 0x3F);
  }
  *cursor = p + length;
  static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The length test has to stay first, as it keeps the index inside kSmallest. C0 AF has the value
  // 0x2F, which is below 0x80 and so is refused as too long a form.
  if (length > 4 || value < kSmallest[length] || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return zqcoding::kSubstitute;
  return value;
}

// ---- byte-oriented encoders ----

namespace zqcoding {

inline void Put1(uint8_t** cursor, uint8_t* end, bool* ok, uint32_t b) {
  // The value is cut to one byte afterwards, so callers must pass at most 0xFF.
  if (!Room(*cursor, end, 1)) return Full(ok);
  *(*cursor)++ = uint8_t(b);
}

inline void Put2(uint8_t** cursor, uint8_t* end, bool* ok, uint32_t code) {
  // Both bytes or none are written, high byte first; callers must have ruled out codes above
  // 0xFFFF.
  if (!Room(*cursor, end, 2)) return Full(ok);
  (*cursor)[0] = uint8_t(code >> 8);
  (*cursor)[1] = uint8_t(code);
  *cursor += 2;
}

}  // namespace zqcoding

inline void single_byte_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                                 tCodingStateData*) {
  zqcoding::Put1(cursor, end, ok, code <= 0xFF ? code : zqcoding::kSubstitute);
}

inline void SHIFTJIS_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                              tCodingStateData*) {
  if (code > 0xFFFF) code = zqcoding::kSubstitute;  // no 16-bit form: never cut to 16 bits
  if (code > 0xFF) zqcoding::Put2(cursor, end, ok, code);
  else zqcoding::Put1(cursor, end, ok, code);
}

inline void StdWC_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                           tCodingStateData*) {
  if (code > 0xFFFF) code = zqcoding::kSubstitute;
  // The border is the one StdWC_charset_decoder uses, where bytes up to 0x80 stand alone.
  if (code > 0x80) zqcoding::Put2(cursor, end, ok, code);
  else zqcoding::Put1(cursor, end, ok, code);
}

namespace zqcoding {

inline bool IsRowCell(uint32_t code) {
  // Bits above the low 16 are ignored, so 0x13021 passes just as 0x3021 does. Callers have to test
  // the range of the code themselves to tell the two sets apart.
  const uint32_t j1 = (code >> 8) & 0xFF, j2 = code & 0xFF;
  return j1 >= 0x21 && j1 <= 0x7E && j2 >= 0x21 && j2 <= 0x7E;
}

inline bool IsHalfWidthKatakana(uint32_t code) { return code >= 0xA1 && code <= 0xDF; }

}  // namespace zqcoding

inline void EUC8_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                          tCodingStateData*) {
  if (code < 0x80) return zqcoding::Put1(cursor, end, ok, code);
  // Puts back the prefix that the decoder drops: 0xB1 becomes 8E B1.
  if (zqcoding::IsHalfWidthKatakana(code)) return zqcoding::Put2(cursor, end, ok, 0x8E00 | code);
  if (code <= 0xFFFF && zqcoding::IsRowCell(code))
    return zqcoding::Put2(cursor, end, ok, code | 0x8080);
  // The cast to a byte drops the 0x10000 marker, whose place the 8F prefix takes: 0x13021 becomes
  // 8F B0 A1.
  if (code >= 0x10000 && code <= 0x1FFFF && zqcoding::IsRowCell(code)) {
    if (!zqcoding::Room(*cursor, end, 3)) return zqcoding::Full(ok);
    (*cursor)[0] = 0x8F;
    (*cursor)[1] = uint8_t((code >> 8) | 0x80);
    (*cursor)[2] = uint8_t(code | 0x80);
    *cursor += 3;
    return;
  }
  zqcoding::Put1(cursor, end, ok, zqcoding::kSubstitute);
}

// ---- Unicode encoders ----

namespace zqcoding {

// Code points the Unicode forms cannot carry become U+001A: surrogates and anything above
// U+10FFFF.
inline uint32_t Carriable(uint32_t code) {
  // What comes out is at most 0x10FFFF and no surrogate, so the encoders need at most two UTF-16
  // units or four UTF-8 bytes.
  return (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ? kSubstitute : code;
}

inline void Utf16Encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok, bool big) {
  code = Carriable(code);
  uint32_t units[2], n = 1;
  if (code > 0xFFFF) {
    // For U+1F600 the offset 0xF600 gives 0x3D, hence D83D. The low half can use the code itself,
    // because subtracting 0x10000 does not change the low ten bits; 0x200 gives DE00.
    units[0] = 0xD800 + ((code - 0x10000) >> 10);
    units[1] = 0xDC00 + (code & 0x3FF);
    n = 2;
  } else {
    units[0] = code;
  }
  // Room is tested for the whole pair, so a high half is not written without its low half.
  if (!Room(*cursor, end, 2 * n)) return Full(ok);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = *cursor + 2 * i;
    p[big ? 0 : 1] = uint8_t(units[i] >> 8);
    p[big ? 1 : 0] = uint8_t(units[i]);
  }
  *cursor += 2 * n;
}

inline void Utf32Encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok, bool big) {
  code = Carriable(code);
  if (!Room(*cursor, end, 4)) return Full(ok);
  uint8_t* p = *cursor;
  // Byte i carries bits 8i upwards and is stored at i or, in big-endian order, at 3 - i. U+1F600
  // becomes 00 F6 01 00 in little-endian order.
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = uint8_t(code >> (8 * i));
  *cursor += 4;
}

}  // namespace zqcoding

inline void utf16le_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  zqcoding::Utf16Encode(code, cursor, end, ok, false);
}
inline void utf16be_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  zqcoding::Utf16Encode(code, cursor, end, ok, true);
}
inline void utf32le_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  zqcoding::Utf32Encode(code, cursor, end, ok, false);
}
inline void utf32be_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  zqcoding::Utf32Encode(code, cursor, end, ok, true);
}

inline void utf8_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                      tCodingStateData*) {
  // Has to come before Carriable, which would turn these codes into 0x1A as it does with 0x110000
  // to 0x1FFFFF. Neither *ok nor *cursor changes, so the caller sees a success that wrote no
  // bytes.
  if (code > 0x1FFFFF) return;  // skipped, and the conversion goes on
  code = zqcoding::Carriable(code);
  // The bytes are built aside so that the room can be tested once with the real length, and a
  // character that does not fit leaves no partial bytes.
  uint8_t b[4];
  uint32_t n;
  if (code < 0x80) {
    b[0] = uint8_t(code), n = 1;
  } else if (code < 0x800) {
    // U+00E9 splits into 3 and 0x29 and becomes C3 A9.
    b[0] = uint8_t(0xC0 | code >> 6), b[1] = uint8_t(0x80 | (code & 0x3F)), n = 2;
  } else if (code < 0x10000) {
    b[0] = uint8_t(0xE0 | code >> 12), b[1] = uint8_t(0x80 | ((code >> 6) & 0x3F));
    b[2] = uint8_t(0x80 | (code & 0x3F)), n = 3;
  } else {
    // U+1F600 splits into 0, 0x1F, 0x18 and 0, giving F0 9F 98 80.
    b[0] = uint8_t(0xF0 | code >> 18), b[1] = uint8_t(0x80 | ((code >> 12) & 0x3F));
    b[2] = uint8_t(0x80 | ((code >> 6) & 0x3F)), b[3] = uint8_t(0x80 | (code & 0x3F)), n = 4;
  }
  if (!zqcoding::Room(*cursor, end, n)) return zqcoding::Full(ok);
  std::memcpy(*cursor, b, n);
  *cursor += n;
}

