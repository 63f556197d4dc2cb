#include "base/text/zqunicoderoute.h"

#include <algorithm>
#include <iterator>

#include "base/text/zqmbstring.h"
#include "base/text/zqnormalize.h"
#include "base/text/zqunicodecoders.h"
#include "base/text/zqunicodecoders_inline.h"
#include "base/text/zqunitables.h"

namespace {

constexpr uint32_t kCR = 0x0D, kLF = 0x0A;

// The state records of one driver call.
struct CodingStates {
  tCodingStateData* dec = nullptr;
  tCodingStateData* enc = nullptr;
  CodingStates() = default;
  CodingStates(const CodingStates&) = delete;
  CodingStates& operator=(const CodingStates&) = delete;
  ~CodingStates() {
    DisposeDecoderStateData(&dec);
    DisposeEncoderStateData(&enc);
  }
};

// Snapshot of both state records, to undo a character that did not fit.
struct Snapshot {
  tCodingStateData dec, enc;
};

// One driver run: the argument checks, the terminator and the byte-order marks settled.
struct Run {
  const uint8_t* src = nullptr;
  const uint8_t* srcEnd = nullptr;
  uint8_t* dstStart = nullptr;
  uint8_t* dst = nullptr;  // after any byte-order mark
  uint8_t* dstEnd = nullptr;  // the terminator's room excluded
  uint32_t skipped = 0;     // byte-order mark bytes consumed
  uint32_t terminator = 0;  // zero bytes to append
  bool complete = false;
  bool stopped = false;  // a byte-order mark did not fit: only the terminator is written
};

// Rules 1-4 of every driver. False when the arguments are unusable (nothing consumed, nothing
// written).
bool Prepare(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
             uint32_t dstCapacity, uint16_t dstCharset, uint8_t options, Run* run) {
  if (src == nullptr || dst == nullptr || srcLength == nullptr || dstCapacity == 0) return false;
  int32_t length = *srcLength;
  run->complete = (options & 2) != 0;
  if (length < 0) {
    length = int32_t(mb_strlen(static_cast<const char*>(src), *srcCharset));
    run->complete = true;
    run->terminator = uint32_t(mb_null_len(dstCharset));
    if (dstCapacity < run->terminator) return false;
  }
  run->src = static_cast<const uint8_t*>(src);
  run->dstStart = static_cast<uint8_t*>(dst);
  run->dst = run->dstStart;
  run->dstEnd = run->dstStart + (dstCapacity - run->terminator);
  if ((options & 1) != 0 && IsUnicode(*srcCharset))
    run->skipped = GetByteOrderMark(&run->src, &length, srcCharset);
  run->srcEnd = run->src + length;
  if ((options & 4) != 0 && IsUnicode(dstCharset)) {
    uint32_t n = PutByteOrderMark(run->dst, uint32_t(run->dstEnd - run->dst), dstCharset);
    if (n == 0) run->stopped = true;
    run->dst += n;
  }
  return true;
}

// Appends the terminator and stores the consumed count; answers the bytes written.
uint32_t Finish(const Run& run, const uint8_t* srcStart, const uint8_t* s, uint8_t* d,
                int32_t* srcLength) {
  for (uint32_t i = 0; i < run.terminator; ++i) *d++ = 0;
  *srcLength = int32_t(s - srcStart);  // srcStart is before any byte-order mark
  return uint32_t(d - run.dstStart);
}

uint32_t Nothing(int32_t* srcLength) {
  if (srcLength != nullptr) *srcLength = 0;
  return 0;
}

// How a character's code points are found: the code as decoded -> up to kNormalizeRoom code
// points or character codes to encode.
using MapFn = int32_t (*)(void* context, uint32_t code, uint32_t* out);

struct Tables {
  tUnicodeTranslator* from = nullptr;
  tUnicodeTranslator* to = nullptr;
  const CNormalizationMap* decompose = nullptr;
};

// The full decomposition of one code point into out (room for kNormalizeRoom); a step that
// fails gives 0x1A. Answers the count.
int32_t normalize_and_write_single_unicode_char(const CNormalizationMap& map, uint32_t cp,
                                                uint32_t* out) {
  int32_t count = 1, room = kNormalizeRoom;
  out[0] = cp;
  if (decompose_unicode(map, out, &count, &room, true) != 1) {
    out[0] = kNoMapping;
    return 1;
  }
  return count;
}

int32_t MapFromCharset(void* context, uint32_t code, uint32_t* out) {
  const Tables& t = *static_cast<const Tables*>(context);
  uint32_t cp = t.from->Map(code);
  if (t.decompose == nullptr) {
    out[0] = cp;
    return 1;
  }
  return normalize_and_write_single_unicode_char(*t.decompose, cp, out);
}

int32_t MapToCharset(void* context, uint32_t code, uint32_t* out) {
  out[0] = static_cast<const Tables*>(context)->to->Map(code);
  return 1;
}

int32_t MapUnchanged(void*, uint32_t code, uint32_t* out) {
  out[0] = code;
  return 1;
}

int32_t MapThrough(void* context, uint32_t code, uint32_t* out) {
  const Tables& t = *static_cast<const Tables*>(context);
  out[0] = t.to->Map(t.from->Map(code));
  return 1;
}

// Reads code points from the source into a buffer of up to kNormalizeBufferMax and runs the
// step on it until it delivers. Answers the count delivered into out (at least 1), or 0 when
// the source ended (or, not being complete, ended inside a sequence that may still grow), with
// *s and the state unchanged.
int32_t read_and_normalize_unicode_char(tCharDecoder decode, tCodingStateData* state,
                                        const uint8_t** s, const uint8_t* end,
                                        tNormalizeStep step, const CNormalizationMap& map,
                                        bool complete, uint32_t* out) {
  uint32_t in[kNormalizeBufferMax];
  const uint8_t* pos[kNormalizeBufferMax + 1];
  tCodingStateData snap[kNormalizeBufferMax + 1];
  const uint8_t* p = *s;
  int32_t n = 0;
  bool atEnd = false, shortened = false;
  const tCodingStateData entry = state != nullptr ? *state : tCodingStateData();
  auto readOne = [&]() {
    for (;;) {
      if (p >= end) return false;
      pos[n] = p;
      if (state != nullptr) snap[n] = *state;
      bool ok = true;
      const uint8_t* before = p;
      uint32_t c = decode(&p, end, &ok, state);
      if (!ok) return false;
      if (c == kNoCharacter) {
        if (p == before) return false;
        continue;
      }
      in[n++] = c;
      return true;
    }
  };
  auto giveUp = [&]() {
    if (state != nullptr) *state = entry;
    return 0;
  };
  if (!readOne()) return giveUp();
  for (;;) {
    uint32_t work[kNormalizeBufferMax + kNormalizeRoom];
    std::copy(in, in + n, work);
    int32_t count = n, room = kNormalizeRoom;
    const bool final = atEnd || shortened || n == kNormalizeBufferMax;
    const int32_t r = step(map, work, &count, &room, final);
    if (r == -1 && !final) {
      if (readOne()) continue;
      atEnd = true;
      if (!complete) return giveUp();
      continue;
    }
    if (r == 1) {
      std::copy(work, work + count, out);
      *s = p;
      return count;
    }
    if (r == 0 && n > 1) {
      // The last code point starts the next attempt.
      --n;
      p = pos[n];
      if (state != nullptr) *state = snap[n];
      shortened = true;
      continue;
    }
    // No match for a single code point, or no room for the result: deliver it unchanged.
    std::copy(in, in + n, out);
    *s = p;
    return n;
  }
}

struct Coder {
  tCharDecoder decode;
  tCharEncoder encode;
  uint16_t srcCharset;
  uint16_t dstCharset;
  CodingStates states;
};

// Where the last call stopped for lack of room inside an ISO-2022 shifted section or a UTF-7
// run: the decoder's state at that point of the source, so that the call on the rest (the same
// address, or the same bytes and length) goes on in that section. A destination that holds
// one character thus always takes one, however long the section.
struct Continuation {
  bool valid = false;
  uint16_t charset = 0;
  const uint8_t* at = nullptr;
  int64_t rest = 0;
  uint8_t head[16] = {};
  uint8_t shift = 0;
  uint8_t param = 0;
  uint32_t bits = 0;
};
thread_local Continuation gContinuation;

void SaveContinuation(uint16_t charset, const uint8_t* at, const uint8_t* end,
                      const tCodingStateData& state) {
  Continuation& k = gContinuation;
  k.valid = true;
  k.charset = charset;
  k.at = at;
  k.rest = end - at;
  std::fill(std::begin(k.head), std::end(k.head), 0);
  std::copy(at, at + std::min<int64_t>(k.rest, int64_t(sizeof k.head)), k.head);
  k.shift = state.shift;
  k.param = state.param;
  k.bits = state.bits;
}

// Takes up the saved state when this call is on the rest the last one left.
void ResumeContinuation(uint16_t charset, const uint8_t* src, const uint8_t* end,
                        tCodingStateData* state) {
  Continuation& k = gContinuation;
  if (!k.valid || k.charset != charset) return;
  k.valid = false;
  const int64_t rest = end - src;
  const bool sameBytes =
      rest == k.rest &&
      std::equal(src, src + std::min<int64_t>(rest, int64_t(sizeof k.head)), k.head);
  if (src != k.at && !sameBytes) return;
  state->shift = k.shift;
  state->param = k.param;
  state->bits = k.bits;
}

Snapshot Take(const CodingStates& st) {
  Snapshot s;
  if (st.dec != nullptr) s.dec = *st.dec;
  if (st.enc != nullptr) s.enc = *st.enc;
  return s;
}

void Restore(CodingStates& st, const Snapshot& s) {
  if (st.dec != nullptr) *st.dec = s.dec;
  if (st.enc != nullptr) *st.enc = s.enc;
}

// Writes n codes through the encoder; false (nothing kept of them) when they do not all fit.
bool EncodeAll(Coder& c, const uint32_t* codes, int32_t n, uint8_t** d, uint8_t* end) {
  uint8_t* start = *d;
  bool ok = true;
  for (int32_t i = 0; i < n && ok; ++i) c.encode(codes[i], d, end, &ok, c.states.enc);
  if (!ok) *d = start;
  return ok;
}

// The character-by-character loop of every driver. lineEnds: CR, LF and CR LF become CR LF.
// step: normalise through read_and_normalize_unicode_char first (code points already), else
// map each decoded code with map.
uint32_t Convert(Coder& c, const Run& run, bool lineEnds, MapFn map, void* context,
                 tNormalizeStep step, const CNormalizationMap* normalMap, int32_t* srcLength) {
  const uint8_t* s = run.src;
  uint8_t* d = run.dst;
  tCodingStateData* dec = c.states.dec;
  tCodingStateData* enc = c.states.enc;
  tCodingStateData encAtRestart = enc != nullptr ? *enc : tCodingStateData();
  const tCodingStateData entryDec = dec != nullptr ? *dec : tCodingStateData();
  const uint8_t* const srcStart = run.src - run.skipped;
  if (run.stopped) return Finish(run, srcStart, run.src - run.skipped, run.dstStart, srcLength);
  // A decomposition puts the marks after each base into canonical order: a character is written
  // together with the characters after it that begin with a mark.
  const bool reorder =
      step == decompose_unicode ||
      (map == MapFromCharset && static_cast<const Tables*>(context)->decompose != nullptr);
  // The code points of one character (without a mapping: 0 when the source ended first).
  auto readChar = [&](const uint8_t** p, uint32_t* out) -> int32_t {
    if (step != nullptr) {
      uint32_t normal[kNormalizeBufferMax + kNormalizeRoom];
      const int32_t got = read_and_normalize_unicode_char(c.decode, dec, p, run.srcEnd, step,
                                                          *normalMap, run.complete, normal);
      int32_t count = 0;
      for (int32_t i = 0; i < got; ++i) count += map(context, normal[i], out + count);
      return count;
    }
    for (;;) {
      if (*p >= run.srcEnd) return 0;
      bool readOk = true;
      const uint8_t* at = *p;
      const uint32_t code = c.decode(p, run.srcEnd, &readOk, dec);
      if (!readOk) return 0;
      if (code == kNoCharacter) {
        if (*p == at) return 0;
        continue;
      }
      return map(context, code, out);
    }
  };
  bool full = false;  // a character did not fit
  while (s < run.srcEnd && d < run.dstEnd) {
    const uint8_t* const charStart = s;
    uint8_t* const dstBefore = d;
    const Snapshot before = Take(c.states);
    constexpr int32_t kSegmentMax = 64;
    uint32_t codes[kSegmentMax];
    int32_t n = 0;
    bool ok = true;
    bool lineEnd = false;
    // Peek one character for the line ends (and as the character when not normalising).
    uint32_t code = c.decode(&s, run.srcEnd, &ok, dec);
    if (!ok) break;
    if (dec != nullptr && dec->mark == kRestartBefore) {
      dec->dstRestart = d;
      if (enc != nullptr) encAtRestart = *enc;
    }
    if (code == kNoCharacter) continue;
    if (lineEnds && (code == kCR || code == kLF)) {
      if (code == kCR) {
        const uint8_t* peek = s;
        tCodingStateData peekState = dec != nullptr ? *dec : tCodingStateData();
        bool peekOk = true;
        uint32_t next = kNoCharacter;
        while (peekOk && next == kNoCharacter && peek < run.srcEnd)
          next = c.decode(&peek, run.srcEnd, &peekOk, dec != nullptr ? &peekState : nullptr);
        if ((!peekOk || next == kNoCharacter) && !run.complete) {
          s = charStart;
          Restore(c.states, before);
          break;
        }
        if (peekOk && next == kLF) {
          s = peek;
          if (dec != nullptr) *dec = peekState;
        }
      }
      codes[0] = kCR, codes[1] = kLF, n = 2;
      lineEnd = true;
      if (map == MapToCharset || map == MapThrough) {
        codes[0] = static_cast<Tables*>(context)->to->Map(kCR);
        codes[1] = static_cast<Tables*>(context)->to->Map(kLF);
      }
    } else if (step != nullptr) {
      // Read again through the normaliser, from the character's start.
      s = charStart;
      Restore(c.states, before);
      uint32_t normal[kNormalizeBufferMax + kNormalizeRoom];
      int32_t got = read_and_normalize_unicode_char(c.decode, dec, &s, run.srcEnd, step,
                                                    *normalMap, run.complete, normal);
      if (got == 0) break;
      for (int32_t i = 0; i < got; ++i) n += map(context, normal[i], codes + n);
    } else {
      n = map(context, code, codes);
    }
    if (reorder && !lineEnd && n > 0) {
      bool held = false;
      for (;;) {
        const uint8_t* p = s;
        const Snapshot ahead = Take(c.states);
        uint32_t next[kNormalizeBufferMax + kNormalizeRoom];
        const int32_t got = p < run.srcEnd ? readChar(&p, next) : 0;
        if (got == 0) {
          Restore(c.states, ahead);
          // The source may go on with more marks for this base: they wait for it together.
          held = !run.complete && CanonicalCombiningClass(codes[n - 1]) != 0;
          break;
        }
        if (CanonicalCombiningClass(next[0]) == 0 || n + got > kSegmentMax) {
          Restore(c.states, ahead);
          break;
        }
        std::copy(next, next + got, codes + n);
        n += got;
        s = p;
      }
      if (held) {
        s = charStart;
        Restore(c.states, before);
        break;
      }
      CanonicalOrder(codes, n);
    }
    if (!EncodeAll(c, codes, n, &d, run.dstEnd)) {
      s = charStart;
      d = dstBefore;
      Restore(c.states, before);
      full = true;
      break;
    }
    if (dec != nullptr && dec->mark == kRestartAfter) {
      dec->dstRestart = d;
      if (enc != nullptr) encAtRestart = *enc;
    }
    if (enc != nullptr && enc->mark == kRestartBefore) enc->srcRestart = charStart;
  }
  // Finishing the states. A run that stops inside a shifted section or a base-64 run (the
  // destination full, or more source may follow) leaves that section for the next call from its
  // last restart point; a complete source read to its end keeps what it read.
  // Out of room inside a section, the call keeps what it read and leaves its state for the call
  // on the rest (a UTF-7 destination, which may have to give back output to close its own run,
  // goes back to the section's start as before).
  const bool roomStop = s < run.srcEnd && (full || d >= run.dstEnd);
  if (dec != nullptr && dec->shift != 0 && roomStop && c.dstCharset != kCharsetUTF7) {
    SaveContinuation(c.srcCharset, s, run.srcEnd, *dec);
  } else if (dec != nullptr && dec->shift != 0 && (s < run.srcEnd || !run.complete)) {
    s = dec->srcRestart != nullptr ? dec->srcRestart : run.src;
    d = dec->dstRestart != nullptr ? dec->dstRestart : run.dst;
    if (enc != nullptr) *enc = encAtRestart;
    // Back at the start of a call that went on from an earlier one: its state is still needed.
    if (s == run.src && entryDec.shift != 0) SaveContinuation(c.srcCharset, s, run.srcEnd, entryDec);
  }
  if (enc != nullptr && !FinishEncoderState(c.dstCharset, enc, &d, run.dstEnd)) {
    s = enc->srcRestart != nullptr ? enc->srcRestart : run.src;
    d = enc->dstRestart != nullptr ? enc->dstRestart : run.dst;
  }
  return Finish(run, srcStart, s, d, srcLength);
}

// ---- the fast path: stateless formats, no normalisation ----

enum class Mapping { kFromCharset, kToCharset, kThrough, kUnchanged };

// Convert for a stateless decoder and encoder known at compile time, so that both are inlined
// into the loop; the same rules, without state records and normalisation.
template <tCharDecoder kDecode, tCharEncoder kEncode>
uint32_t FastConvert(const Run& run, bool lineEnds, Mapping mapping, const Tables& t,
                     int32_t* srcLength) {
  const uint8_t* s = run.src;
  uint8_t* d = run.dst;
  const uint8_t* const end = run.srcEnd;
  uint8_t* const dstEnd = run.dstEnd;
  auto map = [&](uint32_t code) {
    switch (mapping) {
      case Mapping::kFromCharset: return t.from->Map(code);
      case Mapping::kToCharset: return t.to->Map(code);
      case Mapping::kThrough: return t.to->Map(t.from->Map(code));
      default: return code;
    }
  };
  const bool toCharset = mapping == Mapping::kToCharset || mapping == Mapping::kThrough;
  while (s < end && d < dstEnd) {
    const uint8_t* const charStart = s;
    bool ok = true;
    const uint32_t code = kDecode(&s, end, &ok, nullptr);
    if (!ok) break;
    if (lineEnds && (code == kCR || code == kLF)) {
      if (code == kCR) {
        const uint8_t* peek = s;
        bool peekOk = true;
        const uint32_t next = peek < end ? kDecode(&peek, end, &peekOk, nullptr) : kNoCharacter;
        if ((peek == s || !peekOk) && !run.complete) {
          s = charStart;
          break;
        }
        if (peekOk && next == kLF) s = peek;
      }
      uint8_t* const before = d;
      kEncode(toCharset ? t.to->Map(kCR) : kCR, &d, dstEnd, &ok, nullptr);
      if (ok) kEncode(toCharset ? t.to->Map(kLF) : kLF, &d, dstEnd, &ok, nullptr);
      if (!ok) {
        d = before;
        s = charStart;
        break;
      }
      continue;
    }
    kEncode(map(code), &d, dstEnd, &ok, nullptr);
    if (!ok) {
      s = charStart;
      break;
    }
  }
  return Finish(run, run.src - run.skipped, s, d, srcLength);
}

template <tCharDecoder kDecode>
bool FastWithEncoder(tCharEncoder encode, const Run& run, bool lineEnds, Mapping mapping,
                     const Tables& t, int32_t* srcLength, uint32_t* written) {
  if (encode == single_byte_charset_encoder)
    *written = FastConvert<kDecode, single_byte_charset_encoder>(run, lineEnds, mapping, t,
                                                          srcLength);
  else if (encode == SHIFTJIS_charset_encoder)
    *written = FastConvert<kDecode, SHIFTJIS_charset_encoder>(run, lineEnds, mapping, t,
                                                          srcLength);
  else if (encode == utf8_char_encode)
    *written = FastConvert<kDecode, utf8_char_encode>(run, lineEnds, mapping, t,
                                                          srcLength);
  else if (encode == utf16le_char_encode)
    *written = FastConvert<kDecode, utf16le_char_encode>(run, lineEnds, mapping, t,
                                                          srcLength);
  else
    return false;
  return true;
}

// The fast path when the pair has one; false (nothing done) otherwise.
bool FastPath(tCharDecoder decode, tCharEncoder encode, const Run& run, bool lineEnds,
              Mapping mapping, const Tables& t, int32_t* srcLength, uint32_t* written) {
  if (run.stopped) return false;
  if (decode == single_byte_charset_decoder)
    return FastWithEncoder<single_byte_charset_decoder>(encode, run, lineEnds, mapping, t,
                                                        srcLength, written);
  if (decode == SHIFTJIS_charset_decoder)
    return FastWithEncoder<SHIFTJIS_charset_decoder>(encode, run, lineEnds, mapping, t,
                                                     srcLength, written);
  if (decode == utf8_char_decode)
    return FastWithEncoder<utf8_char_decode>(encode, run, lineEnds, mapping, t, srcLength,
                                             written);
  if (decode == utf16le_char_decode)
    return FastWithEncoder<utf16le_char_decode>(encode, run, lineEnds, mapping, t, srcLength,
                                                written);
  return false;
}

bool MakeCoder(uint16_t srcCharset, uint16_t dstCharset, const Run& run, Coder* c) {
  c->decode = GetCharDecoder(srcCharset);
  c->encode = GetCharEncoder(dstCharset);
  c->srcCharset = srcCharset;
  c->dstCharset = dstCharset;
  if (c->decode == nullptr || c->encode == nullptr) return false;
  if (HasCodingState(srcCharset)) {
    c->states.dec = CreateDecoderStateData(run.src, run.dst, srcCharset);
    if (c->states.dec == nullptr) return false;
    ResumeContinuation(srcCharset, run.src, run.srcEnd, c->states.dec);
  }
  if (HasCodingState(dstCharset)) {
    c->states.enc = CreateEncoderStateData(run.dst, dstCharset);
    if (c->states.enc == nullptr) return false;
    c->states.enc->srcRestart = run.src;
  }
  return true;
}

const CNormalizationMap* ComposeMapOf(tUnicodeCompositionMode mode) {
  switch (mode) {
    case kUnicodeCompose: return &Compositions;
    case kUnicodeDecompose: return &Decompositions;
    case kUnicodeCompatibilityCompose: return &CompatibilityCompositions;
    case kUnicodeCompatibilityDecompose: return &CompatibilityDecompositions;
    default: return nullptr;
  }
}

}  // namespace

// ---- the portable routines ----

uint32_t _CharsetToUnicode(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t dstCharset,
                           tUnicodeCompositionMode mode, uint8_t options) {
  if (IsUnicode(srcCharset) || !IsUnicode(dstCharset)) return Nothing(srcLength);
  if (mode == kUnicodeDefault) mode = kUnicodeNone;
  Run run;
  if (!Prepare(src, srcLength, &srcCharset, dst, dstCapacity, dstCharset, options & ~1, &run))
    return Nothing(srcLength);
  Tables t;
  t.from = GetCharsetToUnicodeTranslator(srcCharset);
  if (t.from == nullptr) return Nothing(srcLength);
  if (mode == kUnicodeDecompose) t.decompose = &Decompositions;
  if (mode == kUnicodeCompatibilityDecompose) t.decompose = &CompatibilityDecompositions;
  Coder c;
  if (!MakeCoder(srcCharset, dstCharset, run, &c)) return Nothing(srcLength);
  uint32_t written = 0;
  if (t.decompose == nullptr && c.states.dec == nullptr && c.states.enc == nullptr &&
      FastPath(c.decode, c.encode, run, true, Mapping::kFromCharset, t, srcLength, &written))
    return written;
  return Convert(c, run, true, MapFromCharset, &t, nullptr, nullptr, srcLength);
}

uint32_t _UnicodeToCharset(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t* dstCharset,
                           tUnicodeCompositionMode mode, uint8_t options) {
  if (srcCharset == nullptr || dstCharset == nullptr) return Nothing(srcLength);
  if (!IsUnicode(*srcCharset) || IsUnicode(*dstCharset)) return Nothing(srcLength);
  if (mode == kUnicodeDefault) mode = kUnicodeCompose;
  Run run;
  const bool automatic = *dstCharset == 0 || *dstCharset == kCharsetNone;
  // The terminator width of an automatic destination is known only after the choice; every
  // set the choice can give ends with one zero byte except none of the program's tables.
  if (!Prepare(src, srcLength, srcCharset, dst, dstCapacity,
               automatic ? kCharsetWinLatin1 : *dstCharset, options & ~4, &run))
    return Nothing(srcLength);
  if (automatic) {
    uint16_t best = 0;
    if (!_DetectBestCharset(run.src, int32_t(run.srcEnd - run.src), *srcCharset, mode, &best))
      best = bPreferMBCS ? BestMBCS : BestSBCS;
    *dstCharset = best;
  }
  Tables t;
  t.to = GetUnicodeToCharsetTranslator(*dstCharset);
  if (t.to == nullptr) return Nothing(srcLength);
  Coder c;
  if (!MakeCoder(*srcCharset, *dstCharset, run, &c)) return Nothing(srcLength);
  if (mode == kUnicodeNone) {
    uint32_t written = 0;
    if (c.states.dec == nullptr && c.states.enc == nullptr &&
        FastPath(c.decode, c.encode, run, true, Mapping::kToCharset, t, srcLength, &written))
      return written;
    return Convert(c, run, true, MapToCharset, &t, nullptr, nullptr, srcLength);
  }
  // Any other mode composes canonically first.
  return Convert(c, run, true, MapToCharset, &t, compose_unicode, &Compositions, srcLength);
}

uint32_t _UnicodeToUnicode(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t dstCharset,
                           tUnicodeCompositionMode mode, uint8_t options) {
  if (srcCharset == nullptr || !IsUnicode(*srcCharset) || !IsUnicode(dstCharset))
    return Nothing(srcLength);
  if (mode == kUnicodeDefault) mode = kUnicodeNone;
  Run run;
  if (!Prepare(src, srcLength, srcCharset, dst, dstCapacity, dstCharset, options, &run))
    return Nothing(srcLength);
  Coder c;
  if (!MakeCoder(*srcCharset, dstCharset, run, &c)) return Nothing(srcLength);
  const CNormalizationMap* map = ComposeMapOf(mode);
  if (map == nullptr) {
    uint32_t written = 0;
    Tables none;
    if (c.states.dec == nullptr && c.states.enc == nullptr &&
        FastPath(c.decode, c.encode, run, true, Mapping::kUnchanged, none, srcLength, &written))
      return written;
    return Convert(c, run, true, MapUnchanged, nullptr, nullptr, nullptr, srcLength);
  }
  tNormalizeStep step =
      mode == kUnicodeCompose || mode == kUnicodeCompatibilityCompose ? compose_unicode
                                                                     : decompose_unicode;
  return Convert(c, run, true, MapUnchanged, nullptr, step, map, srcLength);
}

uint32_t _CharsetToCharset(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                           uint32_t dstCapacity, uint16_t* dstCharset) {
  if (dstCharset == nullptr || IsUnicode(srcCharset) || IsUnicode(*dstCharset))
    return Nothing(srcLength);
  Run run;
  if (!Prepare(src, srcLength, &srcCharset, dst, dstCapacity, *dstCharset, 2, &run))
    return Nothing(srcLength);
  // This route takes no options: its source counts as complete.
  Tables t;
  t.from = GetCharsetToUnicodeTranslator(srcCharset);
  t.to = GetUnicodeToCharsetTranslator(*dstCharset);
  if (t.from == nullptr || t.to == nullptr) return Nothing(srcLength);
  Coder c;
  if (!MakeCoder(srcCharset, *dstCharset, run, &c)) return Nothing(srcLength);
  uint32_t written = 0;
  if (c.states.dec == nullptr && c.states.enc == nullptr &&
      FastPath(c.decode, c.encode, run, false, Mapping::kThrough, t, srcLength, &written))
    return written;
  return Convert(c, run, false, MapThrough, &t, nullptr, nullptr, srcLength);
}

bool _DetectBestCharset(const void* src, int32_t srcLength, uint16_t srcCharset,
                        tUnicodeCompositionMode mode, uint16_t* best) {
  if (src == nullptr || srcLength < 0 || !IsUnicode(srcCharset)) return false;
  tCharDecoder decode = GetCharDecoder(srcCharset);
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < nUnicodeTranslators; ++i) {
    if (ppUnicodeTranslators[i]->IsToUnicode()) continue;
    if (first < 0) first = i;
    last = i;
    ppUnicodeTranslators[i]->failures = 0;
  }
  if (decode == nullptr || first < 0) return false;
  CodingStates states;
  if (HasCodingState(srcCharset)) {
    states.dec = CreateDecoderStateData(static_cast<const uint8_t*>(src), nullptr, srcCharset);
    if (states.dec == nullptr) return false;
  }
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const uint8_t* end = s + srcLength;
  auto count = [&](uint32_t cp) {
    if (cp < 0x80) return;
    for (int32_t i = first; i <= last; ++i)
      if (ppUnicodeTranslators[i]->Map(cp) == kNoMapping) ++ppUnicodeTranslators[i]->failures;
  };
  while (s < end) {
    if (mode == kUnicodeCompose) {
      uint32_t out[kNormalizeBufferMax + kNormalizeRoom];
      int32_t n = read_and_normalize_unicode_char(decode, states.dec, &s, end, compose_unicode,
                                                  Compositions, true, out);
      if (n == 0) break;
      for (int32_t i = 0; i < n; ++i) count(out[i]);
    } else {
      bool ok = true;
      uint32_t cp = decode(&s, end, &ok, states.dec);
      if (!ok) break;
      if (cp != kNoCharacter) count(cp);
    }
  }
  const tUnicodeTranslator* chosen = ppUnicodeTranslators[first];
  for (int32_t i = first + 1; i <= last; ++i) {
    const tUnicodeTranslator* t = ppUnicodeTranslators[i];
    const uint16_t id = t->charset(), bestId = chosen->charset();
    bool wins = false;
    if (t->failures != chosen->failures) {
      wins = t->failures < chosen->failures;
    } else if (id == BestSBCS) {
      wins = !(bestId == BestMBCS && bPreferMBCS);
    } else if (id == BestMBCS) {
      wins = !(bestId == BestSBCS && !bPreferMBCS);
    } else if (bestId == BestSBCS || bestId == BestMBCS) {
      wins = false;
    } else {
      wins = (bPreferMBCS && IsMultiByte(id) && !IsMultiByte(bestId)) ||
             (!bPreferMBCS && !IsMultiByte(id) && IsMultiByte(bestId)) ||
             CharsetPlatform(id) < CharsetPlatform(bestId) || id == kCharsetMacRoman ||
             id == kCharsetWinLatin1;
    }
    if (wins) chosen = t;
  }
  *best = chosen->charset();
  return true;
}

// ---- the platform layer: forwards to the portable routines ----

uint32_t _PlatformCharsetToUnicode(const void* src, int32_t* srcLength, uint16_t srcCharset,
                                   void* dst, uint32_t dstCapacity, uint16_t dstCharset,
                                   tUnicodeCompositionMode mode, uint8_t options) {
  return _CharsetToUnicode(src, srcLength, srcCharset, dst, dstCapacity, dstCharset, mode,
                           options);
}
uint32_t _PlatformUnicodeToCharset(const void* src, int32_t* srcLength, uint16_t* srcCharset,
                                   void* dst, uint32_t dstCapacity, uint16_t* dstCharset,
                                   tUnicodeCompositionMode mode, uint8_t options) {
  return _UnicodeToCharset(src, srcLength, srcCharset, dst, dstCapacity, dstCharset, mode,
                           options);
}
uint32_t _PlatformUnicodeToUnicode(const void* src, int32_t* srcLength, uint16_t* srcCharset,
                                   void* dst, uint32_t dstCapacity, uint16_t dstCharset,
                                   tUnicodeCompositionMode mode, uint8_t options) {
  return _UnicodeToUnicode(src, srcLength, srcCharset, dst, dstCapacity, dstCharset, mode,
                           options);
}
uint32_t _PlatformCharsetToCharset(const void* src, int32_t* srcLength, uint16_t srcCharset,
                                   void* dst, uint32_t dstCapacity, uint16_t* dstCharset) {
  return _CharsetToCharset(src, srcLength, srcCharset, dst, dstCapacity, dstCharset);
}

// ---- the public drivers ----

uint32_t ZQCharsetToUnicode(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t dstCharset,
                            tUnicodeCompositionMode mode, uint8_t options) {
  return _PlatformCharsetToUnicode(src, srcLength, srcCharset, dst, dstCapacity, dstCharset,
                                   mode, options);
}

uint32_t ZQUnicodeToCharset(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t* dstCharset,
                            tUnicodeCompositionMode mode, uint8_t options) {
  return _PlatformUnicodeToCharset(src, srcLength, srcCharset, dst, dstCapacity, dstCharset,
                                   mode, options);
}

uint32_t ZQUnicodeToUnicode(const void* src, int32_t* srcLength, uint16_t* srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t dstCharset,
                            tUnicodeCompositionMode mode, uint8_t options) {
  return _PlatformUnicodeToUnicode(src, srcLength, srcCharset, dst, dstCapacity, dstCharset,
                                   mode, options);
}

uint32_t ZQCharsetToCharset(const void* src, int32_t* srcLength, uint16_t srcCharset, void* dst,
                            uint32_t dstCapacity, uint16_t* dstCharset) {
  return _PlatformCharsetToCharset(src, srcLength, srcCharset, dst, dstCapacity, dstCharset);
}
