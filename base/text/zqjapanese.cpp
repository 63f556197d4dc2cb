#include "base/text/zqjapanese.h"

#include <cstring>


namespace {

constexpr uint8_t kESC = 0x1B;
constexpr uint8_t kSO = 0x0E;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// Slack kept at the end of the destination while writing and while reading JIS text.
constexpr uint32_t kJISWriteSlack = 11;
constexpr uint32_t kJISReadSlack = 6;

enum ShiftState { kSingle = 0, kKatakana = 1, kDouble = 2 };

// The destination of one step.
struct Out {
  uint8_t* p;
  uint32_t cap;
  uint32_t n = 0;
  uint32_t room() const { return cap - n; }
  void put(uint8_t b) { p[n++] = b; }
  void put(const char* s, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) p[n++] = uint8_t(s[i]);
  }
};

bool IsLineEndByte(uint8_t b) { return b == kCR || b == kLF; }

// Bytes of the line end starting at src[i] (CR LF within the source counts as one).
uint32_t LineEndLength(const uint8_t* src, uint32_t len, uint32_t i) {
  return (src[i] == kCR && i + 1 < len && src[i + 1] == kLF) ? 2 : 1;
}

// Bytes one line end takes in the output in mode eol (0 when it is dropped).
uint32_t LineEndOutput(tEOLType eol) {
  if (eol == kEOLCR || eol == kEOLLF) return 1;
  return eol == kEOLCRLF ? 2 : 0;
}

void PutLineEnd(Out* o, tEOLType eol) {
  if (eol == kEOLCR || eol == kEOLCRLF) o->put(kCR);
  if (eol == kEOLLF || eol == kEOLCRLF) o->put(kLF);
}

bool IsShiftJISLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }
bool IsShiftJISTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool IsEUCByte(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }
bool IsJISByte(uint8_t b) { return b >= 0x21 && b <= 0x7E; }
// Half-width katakana as 7-bit JIS X 0201 bytes (0xA1-0xDF less 0x80).
bool IsJISKatakana(uint8_t b) { return b >= 0x21 && b <= 0x5F; }
bool IsKatakana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// Reads the escape sequence at src[i] (an ESC) and sets *state when it designates a set.
// Answers the bytes it takes, or 0 when the source ends inside it (all of the rest belongs to
// it); *designated tells whether it changed the state.
uint32_t ReadEscape(const uint8_t* src, uint32_t len, uint32_t i, ShiftState* state,
                    bool* designated) {
  *designated = false;
  if (i + 1 >= len) return 0;
  uint8_t c1 = src[i + 1];
  if (c1 != '$' && c1 != '(' && c1 != '&') return 2;
  if (i + 2 >= len) return 0;
  uint8_t c2 = src[i + 2];
  if (c1 == '$') {
    if (c2 == '@' || c2 == 'A' || c2 == 'B') {
      *state = kDouble;
      *designated = true;
      return 3;
    }
    if (c2 != '(') return 3;
    if (i + 3 >= len) return 0;
    // ESC $ ( C (Korean) and ESC $ ( A (Chinese, as our own writer designates it).
    if (src[i + 3] == 'C' || src[i + 3] == 'A') {
      *state = kDouble;
      *designated = true;
    }
    return 4;
  }
  if (c1 == '(') {
    if (c2 == 'B' || c2 == 'H' || c2 == 'J' || c2 == 'T') {
      *state = kSingle;
      *designated = true;
    } else if (c2 == 'I') {
      *state = kKatakana;
      *designated = true;
    }
    return 3;
  }
  return 3;  // ESC & x
}

// ---- Writing JIS ----

struct JISEscapes {
  const char* toDouble;
  uint32_t toDoubleLength;
  const char* toSingle;
};

JISEscapes EscapesFor(uint16_t srcCharset) {
  switch (srcCharset) {
    case 936:
    case 10025:
      return {"\x1B$(A", 4, "\x1B(T"};
    case 949:
    case 10003:
      return {"\x1B$(C", 4, "\x1B(B"};
    default:
      return {"\x1B$B", 3, "\x1B(J"};
  }
}

// Shared by the two JIS writers: the shift state of the output.
struct JISWriter {
  Out* o;
  JISEscapes esc;
  ShiftState state = kSingle;
  void Enter(ShiftState s) {
    if (state == s) return;
    if (s == kSingle) o->put(esc.toSingle, 3);
    else if (s == kDouble) o->put(esc.toDouble, esc.toDoubleLength);
    else o->put("\x1B(I", 3);
    state = s;
  }
};

uint32_t EUCToJIS(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                  tEOLType eol, uint16_t srcCharset) {
  Out o{dst, *dstLength};
  JISWriter w{&o, EscapesFor(srcCharset)};
  uint32_t i = 0;
  while (i < len && o.room() >= kJISWriteSlack) {
    uint8_t b = src[i];
    if (eol != kEOLUntouched && IsLineEndByte(b)) {
      w.Enter(kSingle);
      PutLineEnd(&o, eol);
      i += LineEndLength(src, len, i);
      continue;
    }
    if (b == 0x00 || b == kSO || b == 0x8E) {
      if (i + 1 >= len) {
        ++i;  // a prefix as the last byte: consumed, nothing written
        continue;
      }
      uint8_t n = src[i + 1];
      if (IsEUCByte(n)) {
        w.Enter(kKatakana);
        o.put(uint8_t(n - 0x80));
        i += 2;
      } else if (n >= 0x20 && n <= 0x7E) {
        ++i;  // only the prefix
      } else {
        i += 2;
      }
      continue;
    }
    if ((b >= 0x20 && b <= 0x7E) || IsLineEndByte(b)) {
      w.Enter(kSingle);
      o.put(b);
      ++i;
      continue;
    }
    if (IsEUCByte(b)) {
      // A pair is written whole; a lead without its second byte is dropped.
      if (i + 1 < len && IsEUCByte(src[i + 1])) {
        w.Enter(kDouble);
        o.put(uint8_t(b - 0x80));
        o.put(uint8_t(src[i + 1] - 0x80));
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    ++i;  // any other byte is dropped
  }
  w.Enter(kSingle);
  *dstLength = o.n;
  return i;
}

uint32_t ShiftJISToJIS(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                       tEOLType eol) {
  Out o{dst, *dstLength};
  JISWriter w{&o, EscapesFor(20001)};
  uint32_t i = 0;
  while (i < len && o.room() >= kJISWriteSlack) {
    uint8_t b = src[i];
    if (eol != kEOLUntouched && IsLineEndByte(b)) {
      w.Enter(kSingle);
      PutLineEnd(&o, eol);
      i += LineEndLength(src, len, i);
      continue;
    }
    if (IsShiftJISLead(b)) {
      // A lead without a trail byte after it is dropped (at the end of the source, too); the
      // byte after it is then read on its own.
      if (i + 1 < len && IsShiftJISTrail(src[i + 1])) {
        w.Enter(kDouble);
        uint16_t jis = ZQShiftJISToJIS(b, src[i + 1]);
        o.put(uint8_t(jis >> 8));
        o.put(uint8_t(jis));
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (IsKatakana(b)) {
      w.Enter(kKatakana);
      o.put(uint8_t(b - 0x80));
      ++i;
      continue;
    }
    w.Enter(kSingle);
    o.put(b);
    ++i;
  }
  w.Enter(kSingle);
  *dstLength = o.n;
  return i;
}

// ---- Reading JIS ----

// Reads JIS text into EUC (toShiftJIS false) or Shift-JIS, starting in *st and leaving in it the
// state at the stop, so that a later call on the rest of the text goes on exactly where this one
// stopped, whatever the cut: the shift state, an escape sequence or a pair cut by the source end,
// a katakana SO and the byte to skip after it all carry over. A reader that runs out of room
// inside a shifted run stops before the escape that opened the run when that escape lies in this
// call's source after its start, so that a caller who copies the rest elsewhere still has it.
uint32_t ReadJIS(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                 tEOLType eol, uint32_t slack, bool toShiftJIS, ZQJISReadState* st) {
  Out o{dst, *dstLength};
  ShiftState state = ShiftState(st->shift);
  uint32_t i = 0;
  bool full = false;
  // The escape that opened the current run, when it lies in this source after its start.
  uint32_t restartSrc = 0, restartOut = 0;
  // An escape sequence begun in an earlier piece: finish it with the first bytes of this one.
  if (st->escLength > 0) {
    uint8_t esc[4];
    uint32_t have = st->escLength, n = have;
    for (uint32_t k = 0; k < have; ++k) esc[k] = st->esc[k];
    while (n < 4 && n - have < len) {
      esc[n] = src[n - have];
      ++n;
    }
    bool designated;
    uint32_t used = ReadEscape(esc, n, 0, &state, &designated);
    if (used == 0) {  // still cut: keep all of it
      for (uint32_t k = have; k < n; ++k) st->esc[k] = esc[k];
      st->escLength = uint8_t(n);
      *dstLength = 0;
      return len;
    }
    st->escLength = 0;
    if (designated) {
      st->offset = 0;
      st->haveFirst = 0;
    }
    i = used - have;
  }
  while (i < len) {
    if (o.room() < slack) {
      full = true;
      break;
    }
    if (!st->skip) {
      // Runs of plain text go straight through: ASCII in single-byte state, whole pairs in
      // double-byte state (with no byte of a pair pending), each only with the room one more
      // step of the rules below would ask.
      const uint32_t need = slack > 2 ? slack : 2;
      if (state == kSingle) {
        while (i < len && src[i] >= 0x20 && src[i] <= 0x7E && o.room() >= need) o.put(src[i++]);
      } else if (state == kDouble && !st->haveFirst && (!toShiftJIS || st->offset % 2 == 0)) {
        while (i + 1 < len && IsJISByte(src[i]) && IsJISByte(src[i + 1]) && o.room() >= need) {
          if (toShiftJIS) {
            const uint16_t sjis = ZQJISToShiftJIS(src[i], src[i + 1]);
            o.put(uint8_t(sjis >> 8));
            o.put(uint8_t(sjis));
          } else {
            o.put(uint8_t(src[i] + 0x80));
            o.put(uint8_t(src[i + 1] + 0x80));
          }
          i += 2;
        }
      }
      if (i >= len) break;
      if (o.room() < slack) {
        full = true;
        break;
      }
    }
    uint8_t b = src[i];
    if (st->skip) {  // the byte after a katakana SO pair
      st->skip = 0;
      ++i;
      continue;
    }
    if (b == kESC) {
      bool designated;
      ShiftState next = state;
      uint32_t used = ReadEscape(src, len, i, &next, &designated);
      st->pendingSO = 0;
      if (!toShiftJIS) st->haveFirst = 0;  // a first byte without its partner is dropped
      if (used == 0) {
        st->escLength = uint8_t(len - i);
        for (uint32_t k = 0; k < len - i; ++k) st->esc[k] = src[i + k];
        i = len;
        break;
      }
      if (designated) {
        if (i > 0) {
          restartSrc = i;
          restartOut = o.n;
        }
        st->offset = 0;
        st->haveFirst = 0;
      }
      state = next;
      i += used;
      continue;
    }
    if (eol != kEOLUntouched && IsLineEndByte(b)) {
      if (o.room() < LineEndOutput(eol)) {
        full = true;
        break;
      }
      st->pendingSO = 0;
      if (!toShiftJIS) st->haveFirst = 0;
      PutLineEnd(&o, eol);
      i += LineEndLength(src, len, i);
      continue;
    }
    if (state == kSingle) {
      if ((b >= 0x20 && b <= 0x7E) || IsLineEndByte(b)) {
        if (o.room() < 1) {
          full = true;
          break;
        }
        o.put(b);
      }
      ++i;
    } else if (state == kKatakana) {
      const uint32_t need = toShiftJIS ? 1 : 2;
      if (st->pendingSO) {
        if (IsKatakana(b)) {
          if (o.room() < need) {
            full = true;
            break;
          }
          if (!toShiftJIS) o.put(0x8E);
          o.put(b);
          st->pendingSO = 0;
          st->skip = 1;  // one more byte is skipped
          ++i;
          continue;
        }
        st->pendingSO = 0;  // an SO without its katakana byte is dropped; b is read as it is
      }
      if (b == kSO) {
        st->pendingSO = 1;
      } else if (IsJISKatakana(b)) {
        if (o.room() < need) {
          full = true;
          break;
        }
        if (!toShiftJIS) o.put(0x8E);
        o.put(uint8_t(b + 0x80));
      }
      ++i;
    } else if (!toShiftJIS) {
      // Double-byte into EUC: a pair is written whole; a byte without its partner is dropped.
      if (st->haveFirst) {
        if (IsJISByte(b)) {
          if (o.room() < 2) {
            full = true;
            break;
          }
          o.put(uint8_t(st->first + 0x80));
          o.put(uint8_t(b + 0x80));
          st->haveFirst = 0;
          ++i;
          continue;
        }
        st->haveFirst = 0;
        ++i;  // b is not a JIS byte either: dropped
        continue;
      }
      if (IsJISByte(b)) {
        st->haveFirst = 1;
        st->first = b;
      }
      ++i;
    } else {
      // Double-byte into Shift-JIS: bytes pair up by their offset from the run's start; a
      // dropped byte still counts for the offset, so it shifts the pairing after it, and a second
      // byte whose first was dropped is dropped too.
      bool valid = IsJISByte(b);
      if (st->offset % 2 == 0) {
        if (valid && o.room() < 2) {
          full = true;
          break;
        }
        st->haveFirst = valid;
        st->first = b;
      } else {
        if (valid && st->haveFirst) {
          uint16_t sjis = ZQJISToShiftJIS(st->first, b);
          o.put(uint8_t(sjis >> 8));
          o.put(uint8_t(sjis));
        }
        st->haveFirst = 0;
      }
      st->offset ^= 1;
      ++i;
    }
  }
  if (full && state != kSingle && restartSrc > 0) {
    // Stop before the escape of the unfinished run: the next piece starts with it, and the state
    // at that escape is the fresh one.
    o.n = restartOut;
    i = restartSrc;
    *st = ZQJISReadState{};
  } else {
    st->shift = uint8_t(state);
  }
  *dstLength = o.n;
  return i;
}

uint32_t JISToEUC(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                  tEOLType eol, uint32_t slack) {
  ZQJISReadState st;
  return ReadJIS(src, len, dst, dstLength, eol, slack, false, &st);
}

uint32_t JISToShiftJIS(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                       tEOLType eol, uint32_t slack) {
  ZQJISReadState st;
  return ReadJIS(src, len, dst, dstLength, eol, slack, true, &st);
}

uint32_t ValidateShiftJIS(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                          tEOLType eol) {
  if (eol == kEOLUntouched) {
    uint32_t n = len < *dstLength ? len : *dstLength;
    for (uint32_t k = 0; k < n; ++k) dst[k] = src[k];  // may be the same buffer
    *dstLength = n;
    return n;
  }
  const bool lineEnds = eol != kEOLCheckShiftJIS;
  Out o{dst, *dstLength};
  uint32_t i = 0;
  bool pending = false;
  uint32_t leadAt = 0;
  while (i < len && o.room() > 0) {
    uint8_t b = src[i];
    if (lineEnds && IsLineEndByte(b)) {
      pending = false;  // a lead before a line end is dropped
      if (o.room() < LineEndOutput(eol)) break;
      PutLineEnd(&o, eol);
      i += LineEndLength(src, len, i);
      continue;
    }
    if (!pending && (IsShiftJISLead(b) || (b >= 0xF0 && b <= 0xFC))) {
      pending = true;
      leadAt = i++;
      continue;
    }
    if (pending && IsShiftJISTrail(b)) {
      if (o.room() < 2) {
        i = leadAt;  // the pair does not fit: stop before its lead byte
        pending = false;
        break;
      }
      o.put(src[leadAt]);
      o.put(b);
      pending = false;
      ++i;
      continue;
    }
    pending = false;  // a lead not followed by a trail byte is dropped
    o.put(b);
    ++i;
  }
  // A lead still pending here was the last byte of the source: consumed and dropped.
  *dstLength = o.n;
  return i;
}

// ---- Between EUC and Shift-JIS ----
//
// These give what writing the text as JIS and reading that JIS back would give, without the JIS
// text: they count the bytes the JIS writer would write (its escapes included) against the same
// room, so they stop where it would stop, and write what the JIS reader would make of each piece.

// The JIS writer's shift state and the length of the JIS text it would have written so far.
struct JISCount {
  uint32_t n = 0;
  uint32_t cap;
  uint32_t toDoubleLength;
  ShiftState state = kSingle;
  uint32_t room() const { return cap - n; }
  void Enter(ShiftState s) {
    if (state == s) return;
    n += s == kDouble ? toDoubleLength : 3;
    state = s;
  }
};

// The room of the JIS text: the destination's capacity, but never more than the text can take
// (5 bytes per source byte: a shift escape, or a closing escape and a CR LF, for each, plus the
// slack).
uint32_t JISRoom(uint32_t len, uint32_t capacity) {
  const uint64_t most = 5 * uint64_t(len) + kJISWriteSlack;
  return most < capacity ? uint32_t(most) : capacity;
}

uint32_t EUCToShiftJIS(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                       tEOLType eol, uint16_t srcCharset) {
  // Shift-JIS takes no more bytes than the JIS text, so the destination always has room.
  Out o{dst, *dstLength};
  JISCount j{0, JISRoom(len, *dstLength), EscapesFor(srcCharset).toDoubleLength};
  uint32_t i = 0;
  while (i < len && j.room() >= kJISWriteSlack) {
    const uint8_t b = src[i];
    if (b >= 0x20 && b <= 0x7E) {
      // A run of ASCII: one shift, then byte for byte as far as the room goes.
      j.Enter(kSingle);
      const uint32_t last = j.cap - kJISWriteSlack;
      uint32_t n = j.n;
      do {
        o.put(src[i++]);
        ++n;
      } while (n <= last && i < len && src[i] >= 0x20 && src[i] <= 0x7E);
      j.n = n;
      continue;
    }
    if (eol != kEOLUntouched && IsLineEndByte(b)) {
      j.Enter(kSingle);
      PutLineEnd(&o, eol);
      j.n += LineEndOutput(eol);
      i += LineEndLength(src, len, i);
      continue;
    }
    if (b == 0x00 || b == kSO || b == 0x8E) {
      if (i + 1 >= len) {
        ++i;  // a prefix as the last byte: consumed, nothing written
        continue;
      }
      const uint8_t n = src[i + 1];
      if (IsEUCByte(n)) {
        j.Enter(kKatakana);
        ++j.n;
        if (IsKatakana(n)) o.put(n);  // the JIS reader keeps half-width katakana only
        i += 2;
      } else if (n >= 0x20 && n <= 0x7E) {
        ++i;  // only the prefix
      } else {
        i += 2;
      }
      continue;
    }
    if (IsLineEndByte(b)) {
      j.Enter(kSingle);
      o.put(b);
      ++j.n;
      ++i;
      continue;
    }
    if (IsEUCByte(b)) {
      // A pair is written whole; a lead without its second byte is dropped.
      if (i + 1 < len && IsEUCByte(src[i + 1])) {
        j.Enter(kDouble);
        // The run of pairs, as far as the room goes.
        const uint32_t last = j.cap - kJISWriteSlack;  // the JIS length the room still allows
        uint8_t* out = o.p + o.n;
        uint32_t n = j.n;
        do {
          const uint16_t sjis = ZQJISToShiftJIS(uint8_t(src[i] - 0x80), uint8_t(src[i + 1] - 0x80));
          out[0] = uint8_t(sjis >> 8);
          out[1] = uint8_t(sjis);
          out += 2;
          n += 2;
          i += 2;
        } while (n <= last && i + 1 < len && IsEUCByte(src[i]) && IsEUCByte(src[i + 1]));
        o.n += n - j.n;
        j.n = n;
      } else {
        ++i;
      }
      continue;
    }
    ++i;  // any other byte is dropped
  }
  *dstLength = o.n;
  return i;
}

// Shift-JIS text holding an ESC: the JIS reader reads the writer's copy of it as an escape of its
// own, so the text goes through both, one source character at a time, with the JIS reader's full
// state carried from piece to piece. A character whose output does not fit is not consumed.
uint32_t ShiftJISWithEscapesToEUC(const uint8_t* src, uint32_t len, uint8_t* dst,
                                  uint32_t* dstLength, tEOLType eol) {
  const uint32_t capacity = *dstLength;
  const uint32_t jisRoom = JISRoom(len, capacity);
  uint32_t jisN = 0, outN = 0, i = 0;
  ShiftState writerState = kSingle;
  ZQJISReadState reader;
  uint8_t jis[16];
  // Reads the JIS written for one piece into the destination.
  auto read = [&](const Out& jo) {
    jisN += jo.n;
    uint32_t written = capacity - outN;
    ReadJIS(jis, jo.n, dst + outN, &written, kEOLUntouched, 0, false, &reader);
    outN += written;
  };
  // One character's JIS is at most 5 bytes (an escape and a pair or a CR LF), which the reader
  // makes at most 10 bytes of EUC: a character is read only with that much room left, so the
  // reader never stops inside one.
  constexpr uint32_t kMostPerCharacter = 10;
  while (i < len && jisRoom - jisN >= kJISWriteSlack && capacity - outN >= kMostPerCharacter) {
    Out jo{jis, sizeof jis};
    JISWriter w{&jo, EscapesFor(20001), writerState};
    const uint8_t b = src[i];
    if (eol != kEOLUntouched && IsLineEndByte(b)) {
      w.Enter(kSingle);
      PutLineEnd(&jo, eol);
      i += LineEndLength(src, len, i);
    } else if (IsShiftJISLead(b)) {
      if (i + 1 < len && IsShiftJISTrail(src[i + 1])) {
        w.Enter(kDouble);
        const uint16_t code = ZQShiftJISToJIS(b, src[i + 1]);
        jo.put(uint8_t(code >> 8));
        jo.put(uint8_t(code));
        ++i;
      }
      ++i;  // a lead without a trail byte after it is dropped
    } else if (IsKatakana(b)) {
      w.Enter(kKatakana);
      jo.put(uint8_t(b - 0x80));
      ++i;
    } else {
      w.Enter(kSingle);
      jo.put(b);
      ++i;
    }
    writerState = w.state;
    read(jo);
  }
  Out jo{jis, sizeof jis};
  JISWriter w{&jo, EscapesFor(20001), writerState};
  w.Enter(kSingle);
  read(jo);
  *dstLength = outN;
  return i;
}

uint32_t ShiftJISToEUC(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dstLength,
                       tEOLType eol) {
  if (std::memchr(src, kESC, len) != nullptr)
    return ShiftJISWithEscapesToEUC(src, len, dst, dstLength, eol);
  // Without an ESC the JIS reader keeps in EUC whatever the writer writes as a pair or as
  // katakana, and from single-byte text keeps printable ASCII and line ends only. EUC can be
  // longer than the JIS text (katakana doubles), so a character whose EUC does not fit ends the
  // call before it.
  Out o{dst, *dstLength};
  JISCount j{0, JISRoom(len, *dstLength), 3};
  uint32_t i = 0;
  while (i < len && j.room() >= kJISWriteSlack && o.room() >= 2) {
    const uint8_t b = src[i];
    if (eol != kEOLUntouched && IsLineEndByte(b)) {
      j.Enter(kSingle);
      PutLineEnd(&o, eol);
      j.n += LineEndOutput(eol);
      i += LineEndLength(src, len, i);
      continue;
    }
    if (IsShiftJISLead(b)) {
      if (i + 1 < len && IsShiftJISTrail(src[i + 1])) {
        j.Enter(kDouble);
        const uint16_t jis = ZQShiftJISToJIS(b, src[i + 1]);
        o.put(uint8_t((jis >> 8) + 0x80));
        o.put(uint8_t((jis & 0xFF) + 0x80));
        j.n += 2;
        i += 2;
      } else {
        ++i;  // a lead without a trail byte after it is dropped
      }
      continue;
    }
    if (IsKatakana(b)) {
      j.Enter(kKatakana);
      o.put(0x8E);
      o.put(b);
      ++j.n;
      ++i;
      continue;
    }
    j.Enter(kSingle);
    if ((b >= 0x20 && b <= 0x7E) || IsLineEndByte(b)) o.put(b);
    ++j.n;
    ++i;
  }
  *dstLength = o.n;
  return i;
}

}  // namespace

bool ZQIsShiftJISCharset(uint16_t charset) { return charset == 932 || charset == 10001; }

bool ZQIsEUCCharset(uint16_t charset) {
  return charset == 20001 || charset == 936 || charset == 10025 || charset == 949 ||
         charset == 10003;
}

bool ZQIsJISCharset(uint16_t charset) { return charset >= 20002 && charset <= 20004; }

uint16_t ZQShiftJISToJIS(uint8_t lead, uint8_t trail) {
  const bool odd = trail < 0x9F;
  int first = 2 * lead - (lead < 0xA0 ? 0xE0 : 0x160) - (odd ? 1 : 0);
  int second = trail - (odd ? (trail < 0x80 ? 0x1F : 0x20) : 0x7E);
  return uint16_t(((first & 0xFF) << 8) | (second & 0xFF));
}

uint16_t ZQJISToShiftJIS(uint8_t first, uint8_t second) {
  int lead = (first + 1) / 2 + (first < 0x5F ? 0x70 : 0xB0);
  int trail = second + ((first & 1) != 0 ? (second < 0x60 ? 0x1F : 0x20) : 0x7E);
  return uint16_t(((lead & 0xFF) << 8) | (trail & 0xFF));
}

int32_t CMultiByteTranslator::IMultiByteTranslator(uint16_t srcCharset, uint16_t dstCharset) {
  if (!IsMultiByte(srcCharset) || !IsMultiByte(dstCharset)) return -1;
  srcCharset_ = srcCharset;
  dstCharset_ = dstCharset;
  return 0;
}

bool CMultiByteTranslator::Converts() const {
  const uint16_t s = srcCharset_, d = dstCharset_;
  if (s == d) return true;
  if (ZQIsShiftJISCharset(s)) return ZQIsShiftJISCharset(d) || ZQIsEUCCharset(d) || ZQIsJISCharset(d);
  if (ZQIsEUCCharset(s)) return ZQIsJISCharset(d) || ZQIsShiftJISCharset(d);
  if (ZQIsJISCharset(s)) return ZQIsEUCCharset(d) || ZQIsShiftJISCharset(d);
  return false;
}

uint32_t CMultiByteTranslator::ReadJISText(const unsigned char* src, uint32_t srcLength,
                                           unsigned char* dst, uint32_t* dstLength, tEOLType eol,
                                           bool toShiftJIS) {
  // The rest of the text read last: the same address, or (copied elsewhere) the same length left
  // with the same first bytes.
  ZQJISReadState st;
  if (contValid_) {
    const uint32_t head = contRest_ < sizeof contHead_ ? contRest_ : uint32_t(sizeof contHead_);
    bool same = src == contAt_;
    if (!same && srcLength == contRest_) {
      same = true;
      for (uint32_t k = 0; k < head && same; ++k) same = src[k] == contHead_[k];
    }
    if (same) st = cont_;
  }
  const uint32_t used = ReadJIS(src, srcLength, dst, dstLength, eol, kJISReadSlack, toShiftJIS, &st);
  contValid_ = true;
  contAt_ = src + used;
  contRest_ = srcLength - used;
  for (uint32_t k = 0; k < sizeof contHead_; ++k) contHead_[k] = k < contRest_ ? src[used + k] : 0;
  cont_ = st;
  return used;
}

uint32_t CMultiByteTranslator::Translate(const unsigned char* src, uint32_t srcLength,
                                         unsigned char* dst, uint32_t* dstLength, tEOLType eol) {
  if (src == nullptr || dst == nullptr || dstLength == nullptr) return 0;
  if (srcLength == 0 || *dstLength == 0) {
    *dstLength = 0;
    return 0;
  }
  const uint16_t s = srcCharset_, d = dstCharset_;
  if (eol == kEOLSource) eol = ZQCharsetEOLType(s);
  else if (eol == kEOLDestination) eol = ZQCharsetEOLType(d);
  if (eol == kEOLCheckShiftJIS && !(ZQIsShiftJISCharset(s) && ZQIsShiftJISCharset(d)))
    eol = kEOLUntouched;

  if (s == d) {
    if (ZQIsShiftJISCharset(s)) return ValidateShiftJIS(src, srcLength, dst, dstLength, eol);
    return ZQSameSetTranslate(s, d, src, srcLength, dst, dstLength, eol);
  }
  if (ZQIsEUCCharset(s)) {
    if (ZQIsJISCharset(d)) return EUCToJIS(src, srcLength, dst, dstLength, eol, s);
    if (ZQIsShiftJISCharset(d))
      return EUCToShiftJIS(src, srcLength, dst, dstLength, eol, s);
  } else if (ZQIsJISCharset(s)) {
    if (ZQIsEUCCharset(d)) return ReadJISText(src, srcLength, dst, dstLength, eol, false);
    if (ZQIsShiftJISCharset(d)) return ReadJISText(src, srcLength, dst, dstLength, eol, true);
  } else if (ZQIsShiftJISCharset(s)) {
    if (ZQIsShiftJISCharset(d)) return ValidateShiftJIS(src, srcLength, dst, dstLength, eol);
    if (ZQIsJISCharset(d)) return ShiftJISToJIS(src, srcLength, dst, dstLength, eol);
    if (ZQIsEUCCharset(d))
      return ShiftJISToEUC(src, srcLength, dst, dstLength, eol);
  }
  *dstLength = 0;  // no conversion for this pair
  return 0;
}
