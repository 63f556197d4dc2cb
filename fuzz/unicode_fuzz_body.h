// The shared body of the Unicode route's fuzz targets (fuzz/unicode_*.cpp) and of their bounded
// run in the tests: one decoder family's sets read from hostile bytes, directly and through the
// conversion drivers in pieces, with every invariant checked.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/text/zqtranslate.h"
#include "base/text/zqunicodecoders.h"
#include "base/text/zqunicoderoute.h"

namespace unicode_fuzz {

// Stops the run on a broken invariant (the fuzzer and the test both see the crash).
inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads the whole input with the set's decoder: every call moves forward or reports the end.
inline void DecodeAll(uint16_t charset, const uint8_t* data, size_t size) {
  tCharDecoder decode = GetCharDecoder(charset);
  std::vector<uint8_t> copy(data, data + size);  // exact bounds for the address checker
  const uint8_t* p = copy.data();
  const uint8_t* const end = p + copy.size();
  tCodingStateData* state = CreateDecoderStateData(p, nullptr, charset);
  Require(!HasCodingState(charset) || state != nullptr);
  while (p < end) {
    const uint8_t* before = p;
    bool ok = true;
    (void)decode(&p, end, &ok, state);
    if (!ok) {
      Require(p == before);
      break;
    }
    Require(p > before && p <= end);
  }
  DisposeDecoderStateData(&state);
}

// Converts the input from charset to target in pieces of room bytes; every call consumes what
// it reports, writes within its room, and a call on the rest makes progress or stops.
inline void ConvertInPieces(uint16_t charset, uint16_t target, const uint8_t* data, size_t size,
                            uint32_t room, tUnicodeCompositionMode mode, uint8_t options) {
  std::vector<uint8_t> in(data, data + size);
  std::vector<uint8_t> out(room);
  size_t pos = 0;
  int stalls = 0;
  while (pos < in.size() && stalls < 2) {
    int32_t length = int32_t(in.size() - pos);
    uint16_t src = charset, dst = target;
    uint32_t written;
    if (IsUnicode(src) && IsUnicode(dst))
      written = ZQUnicodeToUnicode(in.data() + pos, &length, &src, out.data(), room, dst, mode,
                                   options);
    else if (IsUnicode(dst))
      written = ZQCharsetToUnicode(in.data() + pos, &length, src, out.data(), room, dst, mode,
                                   options);
    else if (IsUnicode(src))
      written = ZQUnicodeToCharset(in.data() + pos, &length, &src, out.data(), room, &dst, mode,
                                   options);
    else
      written = ZQCharsetToCharset(in.data() + pos, &length, src, out.data(), room, &dst);
    Require(written <= room);
    Require(length >= 0 && size_t(length) <= in.size() - pos);
    if (length == 0) {
      ++stalls;
      room = room * 2 + 16;  // a character or section larger than the room: try once more
      out.resize(room);
      continue;
    }
    pos += size_t(length);
  }
}

// The first input byte picks the room and options; the rest is the text.
inline void Run(const uint16_t* sets, size_t setCount, const uint8_t* data, size_t size) {
  static const bool started = [] {
    ZQInitTranslators();
    return true;
  }();
  (void)started;
  if (size < 1) return;
  const uint8_t control = data[0];
  ++data, --size;
  const uint32_t room = 8u + (control & 0x1F) * 3u;
  const uint8_t options = uint8_t((control >> 5) & 7);
  for (size_t i = 0; i < setCount; ++i) {
    const uint16_t set = sets[i];
    DecodeAll(set, data, size);
    if (IsUnicode(set)) {
      ConvertInPieces(set, kCharsetUTF8, data, size, room, kUnicodeNone, options);
      ConvertInPieces(set, kCharsetUTF16BE, data, size, room, kUnicodeCompose, options);
      ConvertInPieces(set, kCharsetUTF7, data, size, room, kUnicodeDecompose, options);
      ConvertInPieces(set, kCharsetShiftJIS, data, size, room, kUnicodeCompose, options);
      ConvertInPieces(set, kCharsetJIS, data, size, room, kUnicodeNone, options);
      ConvertInPieces(set, 0, data, size, room, kUnicodeNone, options);
    } else {
      ConvertInPieces(set, kCharsetUTF8, data, size, room, kUnicodeNone, options);
      ConvertInPieces(set, kCharsetUTF7, data, size, room, kUnicodeDecompose, options);
      ConvertInPieces(set, kCharsetWinLatin1, data, size, room, kUnicodeNone, options);
      ConvertInPieces(set, kCharsetJIS, data, size, room, kUnicodeNone, options);
    }
  }
}

}  // namespace unicode_fuzz
