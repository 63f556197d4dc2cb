// Copies of texts cut to a maximum, as the interpreter keeps its lines, names and values.
#pragma once

#include <cstddef>
#include <cstring>

// Copies text (null counts as "") into out, at most max characters, and ends it with a NUL.
// REQUIRES: out holds max + 1 bytes.
inline void CliCopyCut(char* out, const char* text, size_t max) {
  size_t n = text != nullptr ? strlen(text) : 0;
  if (n > max) n = max;
  if (n > 0) memmove(out, text, n);
  out[n] = '\0';
}
