// Helpers of the Unicode route tests: the drivers called with explicit options, code points
// written as UTF-32BE, and ICU's uconv as the oracle for the sets glibc's iconv lacks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"
#include "base/text/zqunicoderoute.h"
#include "translate_helpers.h"

struct RouteResult {
  int32_t consumed;
  std::string out;
  uint16_t src, dst;  // the ids after the call
};

// One call of the route for the pair (the driver chosen by which side is Unicode); checks that
// nothing is written past the capacity.
inline RouteResult Route(const std::string& in, uint16_t src, uint16_t dst, uint8_t options,
                         uint32_t capacity = 4096,
                         tUnicodeCompositionMode mode = kUnicodeNone) {
  std::string out(capacity + 8, '\xEE');
  int32_t length = int32_t(in.size());
  uint32_t written;
  if (IsUnicode(src) && IsUnicode(dst)) {
    written =
        ZQUnicodeToUnicode(in.data(), &length, &src, out.data(), capacity, dst, mode, options);
  } else if (IsUnicode(dst)) {
    written =
        ZQCharsetToUnicode(in.data(), &length, src, out.data(), capacity, dst, mode, options);
  } else if (IsUnicode(src)) {
    written =
        ZQUnicodeToCharset(in.data(), &length, &src, out.data(), capacity, &dst, mode, options);
  } else {
    written = ZQCharsetToCharset(in.data(), &length, src, out.data(), capacity, &dst);
  }
  EXPECT_LE(written, capacity);
  EXPECT_EQ(out[capacity], '\xEE') << "wrote past the capacity";
  out.resize(written <= capacity ? written : capacity);
  return {length, out, src, dst};
}

// Code points as UTF-32BE bytes.
inline std::string U32(std::u32string text) {
  std::string s;
  for (char32_t c : text) {
    s.push_back(char(c >> 24));
    s.push_back(char(c >> 16));
    s.push_back(char(c >> 8));
    s.push_back(char(c));
  }
  return s;
}

inline std::u32string FromU32(const std::string& bytes) {
  std::u32string out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    out.push_back(char32_t(uint32_t(uint8_t(bytes[i])) << 24 |
                           uint32_t(uint8_t(bytes[i + 1])) << 16 |
                           uint32_t(uint8_t(bytes[i + 2])) << 8 | uint8_t(bytes[i + 3])));
  return out;
}

inline std::string Hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    s += b;
  }
  return s;
}

// Runs a command with input on its standard input; answers its standard output ("" on failure).
inline std::string RunFilter(const std::string& command, const std::string& input) {
  char inPath[] = "/tmp/qvs_filter_XXXXXX";
  int fd = mkstemp(inPath);
  if (fd < 0) return "";
  FILE* f = fdopen(fd, "wb");
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  std::string full = command + " < " + inPath;
  FILE* p = popen(full.c_str(), "r");
  std::string out;
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::remove(inPath);
  return out;
}
