/*
 * Converts text between byte encodings and character codes, one character per call. A decoder
 * reads at *cursor and moves it on; if the bytes run out, it clears *ok and leaves the cursor
 * where it was. An encoder short of room clears *ok and writes nothing. Neither sets *ok to true,
 * so the caller must do that beforehand. GetCharDecoder and GetCharEncoder choose the functions by
 * charset. Charsets with shift modes also need a state object, created first, passed to each call,
 * closed by FinishEncoderState when writing, and then disposed of.
 */
#include "base/zqunicodecoders.h"

#include <cstring>
#include <new>

#include "base/zqcharset.h"

// The position of a character is its 6-bit value, so the order must not change: "A" is 0 and "/"
// is 63.
const char utf7base64chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char utf7directchars[] =
    "\t\r\n '(),-./0123456789:?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// These are written as themselves only outside a base-64 run; inside one they are encoded and the
// run goes on.
const char utf7optionalchars[] = "!\"#$%&*;<=>@[]^_`{|}";

namespace {

// Returned for malformed input and written for a code the target form cannot hold.
constexpr uint32_t kSubstitute = 0x1A;
constexpr uint8_t kESC = 0x1B;

// ---- UTF-7 classes ----

struct Utf7Classes {
  int8_t base64[256];  // value of a base-64 character, -1 for others
  // Both tables cover ASCII only, so test code < 0x80 before indexing them.
  bool direct[128];
  bool optional[128];
  Utf7Classes() {
    // Filling the bytes with -1 sets each int8_t entry to -1, so characters outside the alphabet
    // need no further step.
    std::memset(base64, -1, sizeof base64);
    for (int i = 0; utf7base64chars[i] != 0; ++i) base64[uint8_t(utf7base64chars[i])] = int8_t(i);
    std::memset(direct, 0, sizeof direct);
    std::memset(optional, 0, sizeof optional);
    for (const char* p = utf7directchars; *p != 0; ++p) direct[uint8_t(*p)] = true;
    for (const char* p = utf7optionalchars; *p != 0; ++p) optional[uint8_t(*p)] = true;
  }
};
// Filled during static initialization from the strings above, which are constant data and
// therefore ready by then.
const Utf7Classes kUtf7;

bool Room(uint8_t* cursor, uint8_t* end, uint32_t need) {
  // Without the first test, a cursor past the end would turn the negative distance into a huge
  // unsigned one.
  return cursor <= end && uint32_t(end - cursor) >= need;
}

uint32_t Incomplete(bool* ok) {
  *ok = false;
  // A zero byte also decodes to 0, so only *ok tells the two apart.
  return 0;
}

void Full(bool* ok) { *ok = false; }

}  // namespace

// ---- byte-oriented decoders ----

uint32_t single_byte_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                                     tCodingStateData*) {
  if (*cursor >= end) return Incomplete(ok);
  return *(*cursor)++;
}

uint32_t SHIFTJIS_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                                  tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return Incomplete(ok);
  const uint8_t b = p[0];
  // 0x80 and 0xA0 to 0xDF stand alone, the latter range holding half-width katakana. Other bytes
  // from 0x81 up lead a pair: 82 A0 gives 0x82A0. The second byte is not checked.
  if ((b >= 0x81 && b <= 0x9F) || b >= 0xE0) {
    if (end - p < 2) return Incomplete(ok);
    *cursor = p + 2;
    return uint32_t(b) << 8 | p[1];
  }
  *cursor = p + 1;
  return b;
}

uint32_t StdWC_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                               tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return Incomplete(ok);
  const uint8_t b = p[0];
  // StdWC_charset_encoder splits at the same 0x80; change both together.
  if (b <= 0x80) {
    *cursor = p + 1;
    return b;
  }
  if (end - p < 2) return Incomplete(ok);
  *cursor = p + 2;
  return uint32_t(b) << 8 | p[1];
}

uint32_t EUC8_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                              tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return Incomplete(ok);
  const uint8_t b = p[0];
  // 0x00 and 0x0E are left out because they are handled below as prefixes of a single byte.
  if (b >= 0x01 && b <= 0x80 && b != 0x0E) {
    *cursor = p + 1;
    return b;
  }
  if (end - p < 2) return Incomplete(ok);
  if (b == 0x00 || b == 0x0E || b == 0x8E) {
    *cursor = p + 2;
    // The prefix is dropped: 8E B1 gives 0xB1.
    return p[1];
  }
  if (b == 0x8F) {
    // JIS X 0212: 8F and two bytes with the high bit, as 0x10000 plus row and cell.
    if (p[1] < 0x80) {
      *cursor = p + 1;
      // Only the prefix is consumed, so the byte after it is read again as a character of its own.
      return kSubstitute;
    }
    if (end - p < 3) return Incomplete(ok);
    if (p[2] < 0x80) {
      *cursor = p + 2;
      return kSubstitute;
    }
    *cursor = p + 3;
    // 8F B0 A1 gives 0x13021; the 0x10000 keeps this set apart from the two-byte codes.
    return 0x10000 | uint32_t(p[1] - 0x80) << 8 | uint32_t(p[2] - 0x80);
  }
  if (p[1] < 0x80) {
    *cursor = p + 1;
    return kSubstitute;
  }
  *cursor = p + 2;
  // Both high bits are removed: A4 A2 gives 0x2422, the same code the 7-bit form yields.
  return uint32_t(b - 0x80) << 8 | uint32_t(p[1] - 0x80);
}

// 7-bit ISO-2022. States: 0 single-byte, 1 half-width katakana, 2 double-byte, 4 unknown set.
uint32_t EUC7_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                              tCodingStateData* state) {
  const uint8_t* const start = *cursor;
  // Escapes change the state before the character is complete, so state and cursor are both put
  // back when bytes are missing. The call can then be repeated with more input.
  const tCodingStateData saved = *state;
  auto incomplete = [&]() {
    *state = saved;
    *cursor = start;
    return Incomplete(ok);
  };
  state->mark = kRestartNone;
  const uint8_t* p = start;
  if (p >= end) return incomplete();
  // Several escapes may follow one another; the last one decides the mode.
  while (p < end && *p == kESC) {
    if (end - p < 3) return incomplete();
    const uint8_t b1 = p[1], b2 = p[2];
    // The restart point is the escape itself, so a resumed reading sees the mode change again.
    state->srcRestart = p;
    state->mark = kRestartBefore;
    if (b1 == '(') {
      if (b2 == 'I') {
        // A switch to katakana with nothing behind it waits for more input. The switch back to
        // single bytes below does not wait, since a text may end with it.
        if (end - p == 3) return incomplete();
        state->shift = 1;
        p += 3;
      } else if (b2 == 'J' || b2 == 'T' || b2 == 'B' || b2 == 'H') {
        state->shift = 0;
        p += 3;
      } else {
        state->shift = 4;
        // The last byte of an unknown escape stays in the input and is read as an ordinary
        // character.
        p += 2;
      }
    } else if (b1 == '$' || b1 == '&') {
      uint32_t length = 3;
      uint8_t final = b2;
      // In the longer form ESC $ ( the byte naming the set comes fourth, not third.
      if (b2 == '(') {
        if (end - p < 4) return incomplete();
        length = 4;
        final = p[3];
      }
      if (uint32_t(end - p) == length) return incomplete();
      // param holds the set byte NewState stored for this charset, such as 0x42 for JIS; another
      // set counts as unknown.
      if (final == state->param) {
        state->shift = 2;
        p += length;
      } else {
        state->shift = 4;
        p += length - 1;
      }
    } else {
      state->shift = 4;
      // Only the ESC is skipped; what follows is read as text.
      p += 1;
    }
  }
  if (p >= end) {
    *cursor = p;
    // The input ended with escapes: they are consumed and the new mode is kept, but there is no
    // character to give and *ok stays as it was.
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
        // Shifted bytes are raised to their 8-bit form: 0x31 becomes 0xB1.
        code = *p < 0x80 ? uint32_t(*p) + 0x80 : *p;
        p += 1;
      }
      break;
    case 2:
      if (end - p < 2) return incomplete();
      // The bytes are joined as they stand: 24 22 gives 0x2422.
      code = uint32_t(p[0]) << 8 | p[1];
      p += 2;
      break;
    default:
      code = *p++;
      // This replaces a restart point set by an escape in the same call, moving it behind the byte
      // just read.
      state->srcRestart = p;
      state->mark = kRestartAfter;
      break;
  }
  *cursor = p;
  return code;
}

// ---- Unicode decoders ----

namespace {

uint32_t Utf16Decode(const uint8_t** cursor, const uint8_t* end, bool* ok, bool big) {
  const uint8_t* p = *cursor;
  if (end - p < 2) return Incomplete(ok);
  auto unit = [big](const uint8_t* q) {
    return big ? uint32_t(q[0]) << 8 | q[1] : uint32_t(q[1]) << 8 | q[0];
  };
  const uint32_t u = unit(p);
  // A low surrogate with no high one before it is malformed and is consumed alone.
  if (u >= 0xDC00 && u <= 0xDFFF) {
    *cursor = p + 2;
    return kSubstitute;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (end - p < 4) return Incomplete(ok);
    const uint32_t low = unit(p + 2);
    // Only the high surrogate is consumed, so the unit after it is decoded by itself in the next
    // call.
    if (low < 0xDC00 || low > 0xDFFF) {
      *cursor = p + 2;
      return kSubstitute;
    }
    *cursor = p + 4;
    // The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    return 0x10000 + (u - 0xD800) * 0x400 + (low - 0xDC00);
  }
  *cursor = p + 2;
  return u;
}

uint32_t Utf32Decode(const uint8_t** cursor, const uint8_t* end, bool* ok, bool big) {
  const uint8_t* p = *cursor;
  // Needs four whole bytes; the value built from them is returned as read, without a range check.
  if (end - p < 4) return Incomplete(ok);
  *cursor = p + 4;
  if (big) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace

uint32_t utf16le_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return Utf16Decode(cursor, end, ok, false);
}
uint32_t utf16be_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return Utf16Decode(cursor, end, ok, true);
}
uint32_t utf32le_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return Utf32Decode(cursor, end, ok, false);
}
uint32_t utf32be_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData*) {
  return Utf32Decode(cursor, end, ok, true);
}

// RFC 3629: overlong forms, surrogates, code points above U+10FFFF and the 5- to 7-byte forms
// are consumed whole and give 0x1A, so no byte check on the raw text can be bypassed by them.
uint32_t utf8_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                          tCodingStateData*) {
  const uint8_t* p = *cursor;
  if (p >= end) return Incomplete(ok);
  const uint8_t b = p[0];
  if (b < 0x80) {
    *cursor = p + 1;
    return b;
  }
  uint32_t length, value;
  // A stray continuation byte or 0xFF cannot start a character, so just that byte is dropped.
  if (b < 0xC0 || b == 0xFF) {
    *cursor = p + 1;
    return kSubstitute;
  } else if (b < 0xE0) {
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
    // A sequence cut off by the end of input is reported as incomplete, not as malformed, so it
    // can be read again with more bytes.
    if (p + i >= end) return Incomplete(ok);
    // The offending byte is not consumed, because it may start the next character: E2 41 gives
    // 0x1A and then "A".
    if ((p[i] & 0xC0) != 0x80) {
      *cursor = p + i;
      return kSubstitute;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    value = value << 6 | (p[i] & 0x3F);
  }
  *cursor = p + length;
  // The smallest value that needs each length, indexed by length. C0 AF decodes to 0x2F, below
  // 0x80, and is therefore refused.
  static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The length test comes first, as it keeps the index within the five entries.
  if (length > 4 || value < kSmallest[length] || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return kSubstitute;
  return value;
}

// UTF-7 (RFC 2152). State: shift 1 inside a base-64 run, param the pending bit count and bits
// their value; the restart point is the "+" of the current run.
uint32_t utf7_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                          tCodingStateData* state) {
  const uint8_t* const start = *cursor;
  // Bits already gathered are undone together with the cursor when the input ends inside a unit,
  // so the next call starts from the same place.
  const tCodingStateData saved = *state;
  auto incomplete = [&]() {
    *state = saved;
    *cursor = start;
    return Incomplete(ok);
  };
  state->mark = kRestartNone;
  const uint8_t* p = start;
  if (p >= end) return incomplete();
  // Goes round again when a run has opened or closed without yielding a character.
  for (;;) {
    if (state->shift == 0) {
      if (p >= end) {
        *cursor = p;
        // Reached when the closing "-" was the last byte: input was consumed, but there is no
        // character.
        return kNoCharacter;
      }
      if (*p != '+') {
        *cursor = p + 1;
        return *p;
      }
      // The byte after "+" decides between a literal plus and the start of a run.
      if (end - p < 2) return incomplete();
      if (p[1] == '-') {
        *cursor = p + 2;
        return '+';
      }
      // Marked before the run opens, so a conversion resumed at this "+" can start in the
      // unshifted state.
      state->srcRestart = p;
      state->mark = kRestartBefore;
      state->shift = 1;
      state->param = 0;
      state->bits = 0;
      ++p;
      continue;
    }
    // In a run: gather one UTF-16 unit (two for a surrogate pair).
    uint32_t units[2];
    int got = 0;
    while (got < 2) {
      // Six bits arrive per character until a unit is full. For "+AGE-" the values 0, 6 and 4 make
      // 18 bits; the top 16 are 0x61 and 2 stay pending.
      while (state->param < 16) {
        if (p >= end) return incomplete();
        const int8_t v = kUtf7.base64[*p];
        if (v < 0) {
          // The run ends: "-" is consumed, any other byte is read as itself.
          state->shift = 0;
          // Bits left over at the end of a run are padding and are dropped.
          state->param = 0;
          state->bits = 0;
          if (*p == '-') ++p;
          if (got == 1) {
            *cursor = p;
            return kSubstitute;  // a high surrogate without its low half
          }
          // Leaves both inner loops; the outer one then reads on in the unshifted state.
          goto outside;
        }
        // Fewer than 16 bits are pending here, so six more make at most 21, which the 22-bit mask
        // holds.
        state->bits = (state->bits << 6 | uint32_t(v)) & 0x3FFFFF;
        state->param = uint8_t(state->param + 6);
        ++p;
      }
      state->param = uint8_t(state->param - 16);
      const uint32_t unit = (state->bits >> state->param) & 0xFFFF;
      // Clears the unit just taken and keeps the rest as the start of the next one.
      state->bits &= (1u << state->param) - 1;
      units[got++] = unit;
      if (got == 1) {
        // A low surrogate cannot come first; the run stays open and reading goes on behind it.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          *cursor = p;
          return kSubstitute;
        }
        // Anything but a high surrogate is complete; otherwise the loop gathers a second unit.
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

// ---- byte-oriented encoders ----

namespace {

void Put1(uint8_t** cursor, uint8_t* end, bool* ok, uint32_t b) {
  if (!Room(*cursor, end, 1)) return Full(ok);
  *(*cursor)++ = uint8_t(b);
}

void Put2(uint8_t** cursor, uint8_t* end, bool* ok, uint32_t code) {
  // Both bytes must fit, so half a character is not written; the high byte goes first.
  if (!Room(*cursor, end, 2)) return Full(ok);
  (*cursor)[0] = uint8_t(code >> 8);
  (*cursor)[1] = uint8_t(code);
  *cursor += 2;
}

}  // namespace

void single_byte_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                                 tCodingStateData*) {
  // Codes above 0xFF have no one-byte form and would otherwise be cut to an unrelated byte.
  Put1(cursor, end, ok, code <= 0xFF ? code : kSubstitute);
}

void SHIFTJIS_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                              tCodingStateData*) {
  if (code > 0xFFFF) code = kSubstitute;  // no 16-bit form: never cut to 16 bits
  // The size of the code decides the length: 0x82A0 goes out as 82 A0, 0xB1 as one byte.
  if (code > 0xFF) Put2(cursor, end, ok, code);
  else Put1(cursor, end, ok, code);
}

void StdWC_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                           tCodingStateData*) {
  if (code > 0xFFFF) code = kSubstitute;
  if (code > 0x80) Put2(cursor, end, ok, code);
  else Put1(cursor, end, ok, code);
}

namespace {

// Looks at the low 16 bits only, so callers must check the upper ones themselves.
bool IsRowCell(uint32_t code) {
  const uint32_t j1 = (code >> 8) & 0xFF, j2 = code & 0xFF;
  return j1 >= 0x21 && j1 <= 0x7E && j2 >= 0x21 && j2 <= 0x7E;
}

bool IsHalfWidthKatakana(uint32_t code) { return code >= 0xA1 && code <= 0xDF; }

}  // namespace

void EUC8_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                          tCodingStateData*) {
  if (code < 0x80) return Put1(cursor, end, ok, code);
  // Mirrors the 8E prefix of EUC8_charset_decoder: 0xB1 becomes 8E B1.
  if (IsHalfWidthKatakana(code)) return Put2(cursor, end, ok, 0x8E00 | code);
  // Sets both high bits: 0x2422 becomes A4 A2.
  if (code <= 0xFFFF && IsRowCell(code)) return Put2(cursor, end, ok, code | 0x8080);
  // 0x13021 becomes 8F B0 A1; the casts to a byte drop the leading 1.
  if (code >= 0x10000 && code <= 0x1FFFF && IsRowCell(code)) {
    if (!Room(*cursor, end, 3)) return Full(ok);
    (*cursor)[0] = 0x8F;
    (*cursor)[1] = uint8_t((code >> 8) | 0x80);
    (*cursor)[2] = uint8_t(code | 0x80);
    *cursor += 3;
    return;
  }
  Put1(cursor, end, ok, kSubstitute);
}

namespace {

// The escapes of the 7-bit ISO-2022 writer for a designation byte.
const char* SingleByteEscape(uint8_t designation) {
  // All of these must stay three bytes long, because the callers copy that fixed number.
  return designation == 0x43 ? "\x1B(B" : designation == 0x41 ? "\x1B(T" : "\x1B(J";
}
const char* DoubleByteEscape(uint8_t designation) {
  return designation == 0x42 ? "\x1B$B" : "\x1B$(D";
}

}  // namespace

void EUC7_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                          tCodingStateData* state) {
  const uint8_t d = state->param;
  const uint32_t close = 3;  // the closing escape always fits after what is written
  // Only ASCII, half-width katakana and row and cell have a form here; JIS X 0212 has none in
  // this set.
  if (code >= 0x80 && !IsHalfWidthKatakana(code) && !(code <= 0xFFFF && IsRowCell(code)))
    code = kSubstitute;
  uint8_t* p = *cursor;
  if (code < 0x80) {
    // Leaving a shifted mode costs three bytes. Nothing is reserved for a closing escape, since
    // the mode is single-byte afterwards.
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
    // From another mode a three-byte escape makes this 3 + 2 + 3 = 8 bytes. The state changes only
    // after this test, so a refused character can be tried again with more room.
    if (!Room(p, end, escape + 2 + close)) return Full(ok);
    if (escape != 0) {
      std::memcpy(p, esc, escape);
      p += escape;
      state->shift = 2;
    }
    *p++ = uint8_t((code >> 8) & 0x7F);
    *p++ = uint8_t(code & 0x7F);
  } else {
    // Once in katakana mode, a further character needs one byte plus the reserve; 0xB1 is written
    // as 0x31.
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

// ---- Unicode encoders ----

namespace {

// Code points the Unicode forms cannot carry become U+001A: surrogates and anything above
// U+10FFFF.
uint32_t Carriable(uint32_t code) {
  return (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ? kSubstitute : code;
}

void Utf16Encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok, bool big) {
  code = Carriable(code);
  uint32_t units[2], n = 1;
  if (code > 0xFFFF) {
    // 0x1F600 gives D83D and DE00. The low half needs no subtraction, as 0x10000 has no bits in
    // the lowest ten.
    units[0] = 0xD800 + ((code - 0x10000) >> 10);
    units[1] = 0xDC00 + (code & 0x3FF);
    n = 2;
  } else {
    units[0] = code;
  }
  // A surrogate pair is written whole or not at all.
  if (!Room(*cursor, end, 2 * n)) return Full(ok);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = *cursor + 2 * i;
    p[big ? 0 : 1] = uint8_t(units[i] >> 8);
    p[big ? 1 : 0] = uint8_t(units[i]);
  }
  *cursor += 2 * n;
}

void Utf32Encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok, bool big) {
  code = Carriable(code);
  if (!Room(*cursor, end, 4)) return Full(ok);
  uint8_t* p = *cursor;
  // Byte i holds bits 8 * i and up; the big-endian form places it from the far end.
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = uint8_t(code >> (8 * i));
  *cursor += 4;
}

}  // namespace

void utf16le_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  Utf16Encode(code, cursor, end, ok, false);
}
void utf16be_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  Utf16Encode(code, cursor, end, ok, true);
}
void utf32le_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  Utf32Encode(code, cursor, end, ok, false);
}
void utf32be_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData*) {
  Utf32Encode(code, cursor, end, ok, true);
}

void utf8_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                      tCodingStateData*) {
  // Values from 0x110000 to 0x1FFFFF are not skipped but become 0x1A in Carriable.
  if (code > 0x1FFFFF) return;  // skipped, and the conversion goes on
  code = Carriable(code);
  // Built aside first, so the room test knows the exact length before anything is written.
  uint8_t b[4];
  uint32_t n;
  if (code < 0x80) {
    b[0] = uint8_t(code), n = 1;
  } else if (code < 0x800) {
    // 0xE9 becomes C3 A9.
    b[0] = uint8_t(0xC0 | code >> 6), b[1] = uint8_t(0x80 | (code & 0x3F)), n = 2;
  } else if (code < 0x10000) {
    b[0] = uint8_t(0xE0 | code >> 12), b[1] = uint8_t(0x80 | ((code >> 6) & 0x3F));
    b[2] = uint8_t(0x80 | (code & 0x3F)), n = 3;
  } else {
    b[0] = uint8_t(0xF0 | code >> 18), b[1] = uint8_t(0x80 | ((code >> 12) & 0x3F));
    b[2] = uint8_t(0x80 | ((code >> 6) & 0x3F)), b[3] = uint8_t(0x80 | (code & 0x3F)), n = 4;
  }
  if (!Room(*cursor, end, n)) return Full(ok);
  std::memcpy(*cursor, b, n);
  *cursor += n;
}

// UTF-7 writer. State: shift 1 inside a run; param the bits pending in the last written
// base-64 character (0, 2 or 4) and bits their value. Inside a run one byte is always kept for
// the closing "-", so the run can always be closed.
void utf7_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                      tCodingStateData* state) {
  code = Carriable(code);
  uint8_t* p = *cursor;
  state->mark = kRestartNone;
  // The range test must come first, as the class tables have only 128 entries.
  const bool direct = code < 0x80 && kUtf7.direct[code];
  const bool optional = code < 0x80 && kUtf7.optional[code];
  if (state->shift != 0) {
    if (code == '-' || direct) {
      // A "-" is needed only where the next character could be taken for part of the run: "a" is
      // written as "-a", while a blank ends the run by itself.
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
    // A plus outside a run would open one, so it is written as "+-"; inside a run it is encoded
    // like other characters.
    if (code == '+') {
      if (!Room(p, end, 2)) return Full(ok);
      p[0] = '+', p[1] = '-';
      *cursor = p + 2;
      return;
    }
    if (direct || optional) return Put1(cursor, end, ok, code);
  }
  // Into the run: one or two UTF-16 units.
  uint32_t units[2], n = 1;
  if (code > 0xFFFF) {
    units[0] = 0xD800 + ((code - 0x10000) >> 10);
    units[1] = 0xDC00 + (code & 0x3FF);
    n = 2;
  } else {
    units[0] = code;
  }
  const bool opening = state->shift == 0;
  uint32_t pending = opening ? 0 : state->param;
  // For 0xE9 in a new run, 16 bits need 3 characters with 2 bits of padding, which gives "+AOk"
  // and leaves 4 bits pending. The next 16-bit unit then makes 20 bits and 4 characters, of which
  // 3 are new.
  const uint32_t totalBits = pending + 16 * n;
  const uint32_t chars = (totalBits + 5) / 6;
  // The character holding the pending bits is already in the output and is only rewritten, so it
  // takes no new room.
  const uint32_t fresh = chars - (pending != 0 ? 1 : 0);
  if (!Room(p, end, (opening ? 1 : 0) + fresh + 1)) return Full(ok);
  if (opening) {
    state->mark = kRestartBefore;
    state->dstRestart = p;
    *p++ = '+';
  }
  // Up to 4 pending bits and a surrogate pair make 36 bits, more than 32 bits can hold.
  uint64_t acc = pending != 0 ? state->bits : 0;
  for (uint32_t i = 0; i < n; ++i) acc = acc << 16 | units[i];
  // Steps back onto the last character to fill its unused bits. The byte before the cursor must
  // therefore still be the one written by the previous call.
  uint8_t* out = pending != 0 ? p - 1 : p;
  const uint32_t pad = chars * 6 - totalBits;
  acc <<= pad;
  for (uint32_t i = 0; i < chars; ++i)
    out[i] = uint8_t(utf7base64chars[(acc >> (6 * (chars - 1 - i))) & 0x3F]);
  p = out + chars;
  state->shift = 1;
  // The last character carries 6 - pad real bits, which the next call merges with its own; a pad
  // of 0 means nothing is pending.
  state->param = uint8_t(pad == 0 ? 0 : 6 - pad);
  state->bits = uint32_t(acc >> pad) & ((1u << state->param) - 1);
  *cursor = p;
}

bool FinishEncoderState(uint16_t charset, tCodingStateData* state, uint8_t** cursor,
                        uint8_t* end) {
  // A null state belongs to a charset without modes, and shift 0 means there is nothing to close.
  if (state == nullptr || state->shift == 0) return true;
  if (charset == kCharsetUTF7) {
    if (!Room(*cursor, end, 1)) return false;
    *(*cursor)++ = '-';
  } else {
    // On failure the state is unchanged, so the call can be repeated with more room.
    if (!Room(*cursor, end, 3)) return false;
    std::memcpy(*cursor, SingleByteEscape(state->param), 3);
    *cursor += 3;
  }
  state->shift = 0;
  // For UTF-7 param counts pending bits and is reset; for the others it names the character set
  // and must survive.
  state->param = charset == kCharsetUTF7 ? 0 : state->param;
  state->bits = 0;
  return true;
}

// ---- choosing ----

tCharDecoder GetCharDecoder(uint16_t charset) {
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
    // A charset not listed above is read one byte per character.
    default: return single_byte_charset_decoder;
  }
}

tCharEncoder GetCharEncoder(uint16_t charset) {
  // Keep the grouping equal to GetCharDecoder, or a text would be written in another form than it
  // is read.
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
  // Must name each charset whose coder uses the state, since those coders read it without a null
  // test.
  return charset == kCharsetJIS || charset == kCharsetISO2022Korean ||
         charset == kCharsetISO2022Chinese || charset == kCharsetUTF7;
}

namespace {

tCodingStateData* NewState(const uint8_t* srcStart, uint8_t* dstStart, uint16_t charset) {
  // Null here means that no state is needed, while null below means no memory; HasCodingState
  // tells them apart.
  if (!HasCodingState(charset)) return nullptr;
  auto* state = new (std::nothrow) tCodingStateData;
  if (state == nullptr) return nullptr;
  state->srcRestart = srcStart;
  state->dstRestart = dstStart;
  // This byte is compared with incoming escapes by the decoder and selects the outgoing ones in
  // the encoder. UTF-7 uses param for its bit count and gets none.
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
  // An encoder has no source bytes, so its source restart point starts as null.
  return NewState(nullptr, dstStart, charset);
}

void DisposeStateData(tCodingStateData** state) {
  // Deleting null does nothing, so a second call on the same pointer has no effect.
  delete *state;
  *state = nullptr;
}

// ---- byte-order marks ----

uint32_t PutByteOrderMark(uint8_t* dst, uint32_t room, uint16_t form) {
  const char* mark;
  // The length is kept separately because some marks contain zero bytes, which would stop strlen.
  uint32_t n;
  switch (form) {
    case kCharsetUTF16LE: mark = "\xFF\xFE", n = 2; break;
    case kCharsetUTF16BE: mark = "\xFE\xFF", n = 2; break;
    case kCharsetUTF32LE: mark = "\xFF\xFE\x00\x00", n = 4; break;
    case kCharsetUTF32BE: mark = "\x00\x00\xFE\xFF", n = 4; break;
    case kCharsetUTF8: mark = "\xEF\xBB\xBF", n = 3; break;
    default: return 0;
  }
  // A mark that does not fit is left out whole, and the 0 returned is the same as for a form
  // without a mark.
  if (dst == nullptr || room < n) return 0;
  std::memcpy(dst, mark, n);
  return n;
}

uint32_t GetByteOrderMark(const uint8_t** src, int32_t* length, uint16_t* form) {
  const uint8_t* p = *src;
  const int32_t n = *length;
  uint16_t found = 0;
  int32_t size = 0;
  // The four-byte marks must be tested first, as FF FE 00 00 begins with the two-byte mark FF FE.
  if (n >= 4 && std::memcmp(p, "\x00\x00\xFE\xFF", 4) == 0) found = kCharsetUTF32BE, size = 4;
  else if (n >= 4 && std::memcmp(p, "\xFF\xFE\x00\x00", 4) == 0) found = kCharsetUTF32LE, size = 4;
  else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) found = kCharsetUTF16BE, size = 2;
  else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) found = kCharsetUTF16LE, size = 2;
  else if (n >= 3 && (std::memcmp(p, "\xEF\xBB\xBF", 3) == 0 || std::memcmp(p, "\xEF\xBF\xBE", 3) == 0))
    found = kCharsetUTF8, size = 3;
  // Without a mark, all three outputs stay as they were; otherwise the text begins behind the
  // mark.
  if (size == 0) return 0;
  *src = p + size;
  *length = n - size;
  *form = found;
  return uint32_t(size);
}
