/*
 * Picks the byte-format decoder and encoder for a set id, implements the two formats that carry
 * state between calls (7-bit ISO-2022 and UTF-7), and writes and detects byte-order marks. A
 * stateful conversion creates one record per direction, hands it to each call, closes the output
 * with FinishEncoderState and then disposes of the record. The record's shift holds the current
 * mode of the byte stream; param is a fixed designation byte for ISO-2022 but a changing bit count
 * for UTF-7, so a record serves only the set it was created for.
 */
#include "base/text/zqunicodecoders.h"

#include <cstring>
#include <new>

#include "base/text/zqcharset.h"
#include "base/text/zqunicodecoders_inline.h"

using namespace zqcoding;  // the helpers shared with the inline decoders and encoders

// The position of a character is its 6-bit value: the encoder indexes this string and Utf7Classes
// derives the reverse table from it, so the order must not change.
const char utf7base64chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// "+" is in neither this set nor the optional one because it opens a run; backslash and tilde are
// in neither as well and therefore go through base-64.
const char utf7directchars[] =
    "\t\r\n '(),-./0123456789:?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char utf7optionalchars[] = "!\"#$%&*;<=>@[]^_`{|}";

namespace {

constexpr uint8_t kESC = 0x1B;

// ---- UTF-7 classes ----

struct Utf7Classes {
  int8_t base64[256];  // value of a base-64 character, -1 for others
  // Both tables hold 7-bit codes only, so a code must be tested for being below 0x80 before it is
  // used as an index.
  bool direct[128];
  bool optional[128];
  Utf7Classes() {
    // Filling with 0xFF bytes reads back as -1 in int8_t, which keeps 0 free as the value of "A".
    std::memset(base64, -1, sizeof base64);
    for (int i = 0; utf7base64chars[i] != 0; ++i) base64[uint8_t(utf7base64chars[i])] = int8_t(i);
    std::memset(direct, 0, sizeof direct);
    std::memset(optional, 0, sizeof optional);
    for (const char* p = utf7directchars; *p != 0; ++p) direct[uint8_t(*p)] = true;
    for (const char* p = utf7optionalchars; *p != 0; ++p) optional[uint8_t(*p)] = true;
  }
};
const Utf7Classes kUtf7;

}  // namespace

// 7-bit ISO-2022. States: 0 single-byte, 1 half-width katakana, 2 double-byte, 4 unknown set.
uint32_t EUC7_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                              tCodingStateData* state) {
  const uint8_t* const start = *cursor;
  // Copied before mark is cleared, so incomplete() puts back the whole record, including shifts
  // made by escapes read earlier in the same call.
  const tCodingStateData saved = *state;
  auto incomplete = [&]() {
    *state = saved;
    *cursor = start;
    return Incomplete(ok);
  };
  state->mark = kRestartNone;
  const uint8_t* p = start;
  if (p >= end) return incomplete();
  // Escapes may follow one another without a character between them; the last one decides the
  // mode.
  while (p < end && *p == kESC) {
    if (end - p < 3) return incomplete();
    const uint8_t b1 = p[1], b2 = p[2];
    state->srcRestart = p;
    state->mark = kRestartBefore;
    if (b1 == '(') {
      if (b2 == 'I') {
        // An escape into a shifted mode must have at least one byte after it, otherwise the call
        // is incomplete. An escape back to single bytes may end the source and then gives
        // kNoCharacter.
        if (end - p == 3) return incomplete();
        state->shift = 1;
        p += 3;
      } else if (b2 == 'J' || b2 == 'T' || b2 == 'B' || b2 == 'H') {
        state->shift = 0;
        p += 3;
      } else {
        // For an unknown set only ESC and "(" are skipped; the final byte is then read as a
        // character of its own by the default case below.
        state->shift = 4;
        p += 2;
      }
    } else if (b1 == '$' || b1 == '&') {
      uint32_t length = 3;
      uint8_t final = b2;
      // The designation has a short form, ESC $ B with the final byte third, and a long one, ESC $
      // ( C with it fourth.
      if (b2 == '(') {
        if (end - p < 4) return incomplete();
        length = 4;
        final = p[3];
      }
      if (uint32_t(end - p) == length) return incomplete();
      // Only the double-byte set named by the record is accepted: with param 0x42, ESC $ B enters
      // mode 2. Any other final byte leads to mode 4 and stays in the source to be read as a
      // character.
      if (final == state->param) {
        state->shift = 2;
        p += length;
      } else {
        state->shift = 4;
        p += length - 1;
      }
    } else {
      state->shift = 4;
      p += 1;
    }
  }
  if (p >= end) {
    *cursor = p;
    return kNoCharacter;
  }
  uint32_t code;
  switch (state->shift) {
    case 1:
      if (*p == 0x0E) {
        // SO, the katakana byte, SI: the byte in its 8-bit form like the unshifted ones.
        if (end - p < 3) return incomplete();
        code = p[1] < 0x80 ? uint32_t(p[1]) + 0x80 : p[1];
        p += 3;
      } else {
        // Katakana codes are kept in their 8-bit form whichever form the source uses: 0x31 becomes
        // 0xB1, and 0xB1 stays as it is.
        code = *p < 0x80 ? uint32_t(*p) + 0x80 : *p;
        p += 1;
      }
      break;
    case 2:
      if (end - p < 2) return incomplete();
      // Row and cell are joined as they stand, so the bytes 30 21 give 0x3021.
      code = uint32_t(p[0]) << 8 | p[1];
      p += 2;
      break;
    default:
      code = *p++;
      // In these modes the restart point moves behind each character, replacing one that an escape
      // earlier in this call may have set.
      state->srcRestart = p;
      state->mark = kRestartAfter;
      break;
  }
  *cursor = p;
  return code;
}

// UTF-7 (RFC 2152). State: shift 1 inside a base-64 run, param the pending bit count and bits
// their value; the restart point is the "+" of the current run.
uint32_t utf7_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                          tCodingStateData* state) {
  const uint8_t* const start = *cursor;
  const tCodingStateData saved = *state;
  auto incomplete = [&]() {
    *state = saved;
    *cursor = start;
    return Incomplete(ok);
  };
  state->mark = kRestartNone;
  const uint8_t* p = start;
  if (p >= end) return incomplete();
  // Goes round again when a run opens or closes without yielding a character, so the caller gets a
  // character, kNoCharacter or a failure.
  for (;;) {
    if (state->shift == 0) {
      if (p >= end) {
        *cursor = p;
        return kNoCharacter;
      }
      if (*p != '+') {
        *cursor = p + 1;
        return *p;
      }
      // The byte after "+" decides between a literal plus and a run, so a "+" at the end of the
      // source has to wait for more input.
      if (end - p < 2) return incomplete();
      if (p[1] == '-') {
        *cursor = p + 2;
        return '+';
      }
      state->srcRestart = p;
      state->mark = kRestartBefore;
      state->shift = 1;
      state->param = 0;
      state->bits = 0;
      ++p;
      continue;
    }
    // In a run: gather one UTF-16 unit (two for a surrogate pair).
    uint32_t units[2] = {0, 0};
    int got = 0;
    while (got < 2) {
      // Six bits are added per character until a 16-bit unit is there. For "+AGE-" the values 0, 6
      // and 4 make 18 bits worth 388; shifting out the 2 surplus bits gives 97, the letter "a".
      while (state->param < 16) {
        if (p >= end) return incomplete();
        const int8_t v = kUtf7.base64[*p];
        if (v < 0) {
          // The run ends: "-" is consumed, any other byte is read as itself.
          state->shift = 0;
          state->param = 0;
          state->bits = 0;
          if (*p == '-') ++p;
          if (got == 1) {
            *cursor = p;
            return kSubstitute;  // a high surrogate without its low half
          }
          goto outside;
        }
        // At most 14 bits are pending before this step and 20 after it, so the mask never cuts
        // bits still needed.
        state->bits = (state->bits << 6 | uint32_t(v)) & 0x3FFFFF;
        state->param = uint8_t(state->param + 6);
        ++p;
      }
      state->param = uint8_t(state->param - 16);
      const uint32_t unit = (state->bits >> state->param) & 0xFFFF;
      // The 0, 2 or 4 bits left over are the start of the next unit and stay in the record for the
      // next call.
      state->bits &= (1u << state->param) - 1;
      units[got++] = unit;
      if (got == 1) {
        // A low half with no high half before it is replaced alone; shift stays 1, so the next
        // call goes on inside the same run.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          *cursor = p;
          return kSubstitute;
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
          *cursor = p;
          return unit;
        }
      } else {
        if (units[1] < 0xDC00 || units[1] > 0xDFFF) {
          // The pair is broken: both units become one 0x1A (the second cannot be read again,
          // since it began inside a base-64 character).
          *cursor = p;
          return kSubstitute;
        }
        *cursor = p;
        return 0x10000 + (units[0] - 0xD800) * 0x400 + (units[1] - 0xDC00);
      }
    }
  outside:
    continue;
  }
}

namespace {

// The escapes of the 7-bit ISO-2022 writer for a designation byte.
const char* SingleByteEscape(uint8_t designation) {
  // Each of these escapes is three bytes long, which the callers' fixed copies rely on, and
  // EUC7_charset_decoder takes all three as a return to mode 0.
  return designation == 0x43 ? "\x1B(B" : designation == 0x41 ? "\x1B(T" : "\x1B(J";
}
const char* DoubleByteEscape(uint8_t designation) {
  return designation == 0x42 ? "\x1B$B" : "\x1B$(D";
}

}  // namespace

void EUC7_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                          tCodingStateData* state) {
  // The mode follows from the size of the code, and an escape is written only when the mode
  // changes. Room is tested for everything at once before the first byte or shift is stored, so a
  // failed call can be repeated.
  const uint8_t d = state->param;
  const uint32_t close = 3;  // the closing escape always fits after what is written
  // Only ASCII, half-width katakana and row and cell have a form here; JIS X 0212 has none in
  // this set.
  if (code >= 0x80 && !IsHalfWidthKatakana(code) && !(code <= 0xFFFF && IsRowCell(code)))
    code = kSubstitute;
  uint8_t* p = *cursor;
  if (code < 0x80) {
    // Going back to single bytes leaves nothing to close, so no space is kept for a closing escape
    // here.
    const uint32_t escape = state->shift != 0 ? 3 : 0;
    if (!Room(p, end, escape + 1)) return Full(ok);
    if (escape != 0) {
      std::memcpy(p, SingleByteEscape(d), 3);
      p += 3;
      state->shift = 0;
    }
    *p++ = uint8_t(code);
  } else if (code > 0xFE) {
    const char* esc = DoubleByteEscape(d);
    const uint32_t escape = state->shift != 2 ? uint32_t(std::strlen(esc)) : 0;
    // With designation 0x42, the first double-byte character after plain text needs 3 + 2 + 3 = 8
    // free bytes although only 5 are written; the last 3 stay free for FinishEncoderState.
    if (!Room(p, end, escape + 2 + close)) return Full(ok);
    if (escape != 0) {
      std::memcpy(p, esc, escape);
      p += escape;
      state->shift = 2;
    }
    *p++ = uint8_t((code >> 8) & 0x7F);
    *p++ = uint8_t(code & 0x7F);
  } else {
    // After the filter above only 0xA1 to 0xDF can arrive here; 0xB1 is written as 0x31.
    const uint32_t escape = state->shift != 1 ? 3 : 0;
    if (!Room(p, end, escape + 1 + close)) return Full(ok);
    if (escape != 0) {
      std::memcpy(p, "\x1B(I", 3);
      p += 3;
      state->shift = 1;
    }
    *p++ = uint8_t(code & 0x7F);
  }
  *cursor = p;
}

// UTF-7 writer. State: shift 1 inside a run; param the bits pending in the last written
// base-64 character (0, 2 or 4) and bits their value. Inside a run one byte is always kept for
// the closing "-", so the run can always be closed.
void utf7_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                      tCodingStateData* state) {
  code = Carriable(code);
  uint8_t* p = *cursor;
  state->mark = kRestartNone;
  const bool direct = code < 0x80 && kUtf7.direct[code];
  const bool optional = code < 0x80 && kUtf7.optional[code];
  if (state->shift != 0) {
    if (code == '-' || direct) {
      // Without the dash a decoder would take a following letter, digit or "/" as part of the run.
      // A literal "-" needs it too, since the first "-" after a run is swallowed. A space ends the
      // run by itself.
      const bool dash = code == '-' || kUtf7.base64[code] >= 0;
      if (!Room(p, end, (dash ? 1 : 0) + 1)) return Full(ok);
      if (dash) *p++ = '-';
      *p++ = uint8_t(code);
      state->shift = 0;
      state->param = 0;
      state->bits = 0;
      *cursor = p;
      return;
    }
  } else {
    if (code == '+') {
      if (!Room(p, end, 2)) return Full(ok);
      p[0] = '+', p[1] = '-';
      *cursor = p + 2;
      return;
    }
    // Optional characters are written plainly only outside a run; inside one they are encoded,
    // which avoids closing and reopening it.
    if (direct || optional) return Put1(cursor, end, ok, code);
  }
  // Into the run: one or two UTF-16 units.
  uint32_t units[2] = {0, 0}, n = 1;
  if (code > 0xFFFF) {
    units[0] = 0xD800 + ((code - 0x10000) >> 10);
    units[1] = 0xDC00 + (code & 0x3FF);
    n = 2;
  } else {
    units[0] = code;
  }
  const bool opening = state->shift == 0;
  uint32_t pending = opening ? 0 : state->param;
  // A first unit has 16 bits and takes 3 characters, so 1 + 3 + 1 = 5 bytes must be free. With 4
  // bits pending, the next has 20 bits and takes 4 characters, of which only 3 are new.
  const uint32_t totalBits = pending + 16 * n;
  const uint32_t chars = (totalBits + 5) / 6;
  const uint32_t fresh = chars - (pending != 0 ? 1 : 0);
  if (!Room(p, end, (opening ? 1 : 0) + fresh + 1)) return Full(ok);
  if (opening) {
    state->mark = kRestartBefore;
    state->dstRestart = p;
    *p++ = '+';
  }
  // Four pending bits and a surrogate pair make 36 bits, too many for 32.
  uint64_t acc = pending != 0 ? state->bits : 0;
  for (uint32_t i = 0; i < n; ++i) acc = acc << 16 | units[i];
  // The last character written was padded with zeros and is now replaced by one that includes the
  // new bits. The byte before the cursor must therefore still be the one the previous call wrote.
  uint8_t* out = pending != 0 ? p - 1 : p;
  // Zero bits fill the last character. U+00E9 gets 2 of them, becomes 0x3A4 and is written as
  // "AOk"; param is then 4 and bits 9, the low four bits of the unit.
  const uint32_t pad = chars * 6 - totalBits;
  acc <<= pad;
  for (uint32_t i = 0; i < chars; ++i)
    out[i] = uint8_t(utf7base64chars[(acc >> (6 * (chars - 1 - i))) & 0x3F]);
  p = out + chars;
  state->shift = 1;
  state->param = uint8_t(pad == 0 ? 0 : 6 - pad);
  state->bits = uint32_t(acc >> pad) & ((1u << state->param) - 1);
  *cursor = p;
}

bool FinishEncoderState(uint16_t charset, tCodingStateData* state, uint8_t** cursor,
                        uint8_t* end) {
  // No record, or one in its initial mode, has nothing to close.
  if (state == nullptr || state->shift == 0) return true;
  if (charset == kCharsetUTF7) {
    if (!Room(*cursor, end, 1)) return false;
    *(*cursor)++ = '-';
  } else {
    // The encoder kept these bytes free, so this succeeds when end is the one the encoder was
    // given. On failure the record stays shifted and the call can be repeated.
    if (!Room(*cursor, end, 3)) return false;
    std::memcpy(*cursor, SingleByteEscape(state->param), 3);
    *cursor += 3;
  }
  state->shift = 0;
  // For ISO-2022 param is the designation and must outlive the closing; for UTF-7 it counts
  // pending bits, which are gone now.
  state->param = charset == kCharsetUTF7 ? 0 : state->param;
  state->bits = 0;
  return true;
}

// ---- choosing ----

tCharDecoder GetCharDecoder(uint16_t charset) {
  // The cases must be grouped as in GetCharEncoder, so that both directions use the same byte
  // format for an id.
  switch (charset) {
    case kCharsetShiftJIS:
    case kCharsetMacJapanese: return SHIFTJIS_charset_decoder;
    case kCharsetGB:
    case kCharsetKorean:
    case kCharsetBig5:
    case kCharsetJohab:
    case kCharsetMacTradChinese:
    case kCharsetMacKorean:
    case kCharsetMacSimpChinese: return StdWC_charset_decoder;
    case kCharsetUTF16LE: return utf16le_char_decode;
    case kCharsetUTF16BE: return utf16be_char_decode;
    case kCharsetUTF32LE: return utf32le_char_decode;
    case kCharsetUTF32BE: return utf32be_char_decode;
    case kCharsetEUCJapanese: return EUC8_charset_decoder;
    case kCharsetJIS:
    case kCharsetISO2022Korean:
    case kCharsetISO2022Chinese: return EUC7_charset_decoder;
    case kCharsetUTF7: return utf7_char_decode;
    case kCharsetUTF8: return utf8_char_decode;
    default: return single_byte_charset_decoder;
  }
}

tCharEncoder GetCharEncoder(uint16_t charset) {
  switch (charset) {
    case kCharsetShiftJIS:
    case kCharsetMacJapanese: return SHIFTJIS_charset_encoder;
    case kCharsetGB:
    case kCharsetKorean:
    case kCharsetBig5:
    case kCharsetJohab:
    case kCharsetMacTradChinese:
    case kCharsetMacKorean:
    case kCharsetMacSimpChinese: return StdWC_charset_encoder;
    case kCharsetUTF16LE: return utf16le_char_encode;
    case kCharsetUTF16BE: return utf16be_char_encode;
    case kCharsetUTF32LE: return utf32le_char_encode;
    case kCharsetUTF32BE: return utf32be_char_encode;
    case kCharsetEUCJapanese: return EUC8_charset_encoder;
    case kCharsetJIS:
    case kCharsetISO2022Korean:
    case kCharsetISO2022Chinese: return EUC7_charset_encoder;
    case kCharsetUTF7: return utf7_char_encode;
    case kCharsetUTF8: return utf8_char_encode;
    default: return single_byte_charset_encoder;
  }
}

bool HasCodingState(uint16_t charset) {
  // Must name exactly the ids that get an EUC7 or UTF-7 function above, because those functions
  // use the record without a null test.
  return charset == kCharsetJIS || charset == kCharsetISO2022Korean ||
         charset == kCharsetISO2022Chinese || charset == kCharsetUTF7;
}

namespace {

tCodingStateData* NewState(const uint8_t* srcStart, uint8_t* dstStart, uint16_t charset) {
  // Null here means that no record is needed, while null below means that memory ran out; a caller
  // tells them apart with HasCodingState.
  if (!HasCodingState(charset)) return nullptr;
  auto* state = new (std::nothrow) tCodingStateData;
  if (state == nullptr) return nullptr;
  state->srcRestart = srcStart;
  state->dstRestart = dstStart;
  // UTF-7 keeps param at 0, since no bits are pending at the start.
  if (charset == kCharsetJIS) state->param = 0x42;
  else if (charset == kCharsetISO2022Korean) state->param = 0x43;
  else if (charset == kCharsetISO2022Chinese) state->param = 0x41;
  return state;
}

}  // namespace

tCodingStateData* CreateDecoderStateData(const uint8_t* srcStart, uint8_t* dstStart,
                                         uint16_t charset) {
  return NewState(srcStart, dstStart, charset);
}

tCodingStateData* CreateEncoderStateData(uint8_t* dstStart, uint16_t charset) {
  return NewState(nullptr, dstStart, charset);
}

void DisposeDecoderStateData(tCodingStateData** state) {
  // The record may be null, but the pointer to it may not. Clearing it makes a second call
  // harmless.
  delete *state;
  *state = nullptr;
}

void DisposeEncoderStateData(tCodingStateData** state) {
  delete *state;
  *state = nullptr;
}

// ---- byte-order marks ----

uint32_t PutByteOrderMark(uint8_t* dst, uint32_t room, uint16_t form) {
  const char* mark;
  // The UTF-32 marks contain zero bytes, so the length is kept apart and not taken from the
  // string.
  uint32_t n;
  switch (form) {
    case kCharsetUTF16LE: mark = "\xFF\xFE", n = 2; break;
    case kCharsetUTF16BE: mark = "\xFE\xFF", n = 2; break;
    case kCharsetUTF32LE: mark = "\xFF\xFE\x00\x00", n = 4; break;
    case kCharsetUTF32BE: mark = "\x00\x00\xFE\xFF", n = 4; break;
    case kCharsetUTF8: mark = "\xEF\xBB\xBF", n = 3; break;
    default: return 0;
  }
  if (dst == nullptr || room < n) return 0;
  std::memcpy(dst, mark, n);
  return n;
}

uint32_t GetByteOrderMark(const uint8_t** src, int32_t* length, uint16_t* form) {
  const uint8_t* p = *src;
  const int32_t n = *length;
  uint16_t found = 0;
  int32_t size = 0;
  // The UTF-32 marks are tested first because FF FE 00 00 also begins with the UTF-16 mark FF FE.
  // Each test checks the length before it reads, so an empty source is not touched.
  if (n >= 4 && std::memcmp(p, "\x00\x00\xFE\xFF", 4) == 0) found = kCharsetUTF32BE, size = 4;
  else if (n >= 4 && std::memcmp(p, "\xFF\xFE\x00\x00", 4) == 0) found = kCharsetUTF32LE, size = 4;
  else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) found = kCharsetUTF16BE, size = 2;
  else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) found = kCharsetUTF16LE, size = 2;
  else if (n >= 3 && (std::memcmp(p, "\xEF\xBB\xBF", 3) == 0 ||
                      std::memcmp(p, "\xEF\xBF\xBE", 3) == 0))
    found = kCharsetUTF8, size = 3;
  if (size == 0) return 0;
  *src = p + size;
  *length = n - size;
  *form = found;
  return uint32_t(size);
}
