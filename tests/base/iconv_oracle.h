// glibc's iconv as an independent oracle for the character-set tests.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>

// Converts in from one iconv set to another; answers false when iconv rejects the pair, an input
// byte sequence, or a character the destination lacks.
inline bool IconvConvert(const char* from, const char* to, const std::string& in,
                         std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(in.size() * 8 + 64, '\0');
  char* inp = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outp = out->data();
  size_t outLeft = out->size();
  bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1);
  // Flush whatever a stateful converter still holds (and its closing shift sequence).
  if (ok) ok = iconv(cd, nullptr, nullptr, &outp, &outLeft) != size_t(-1);
  iconv_close(cd);
  out->resize(out->size() - outLeft);
  return ok && inLeft == 0;
}

// The code points of text in an iconv set (UCS-4 big-endian decoded); empty when iconv rejects it.
inline std::u32string IconvDecode(const char* from, const std::string& text) {
  std::string ucs;
  if (!IconvConvert(from, "UCS-4BE", text, &ucs)) return U"";
  std::u32string out;
  for (size_t i = 0; i + 4 <= ucs.size(); i += 4) {
    out.push_back(char32_t((uint32_t(uint8_t(ucs[i])) << 24) | (uint32_t(uint8_t(ucs[i + 1])) << 16) |
                           (uint32_t(uint8_t(ucs[i + 2])) << 8) | uint8_t(ucs[i + 3])));
  }
  return out;
}

// One code point encoded in an iconv set; empty when the set lacks it.
inline std::string IconvEncode(const char* to, char32_t c) {
  std::string ucs = {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
  std::string out;
  return IconvConvert("UCS-4BE", to, ucs, &out) ? out : std::string();
}
