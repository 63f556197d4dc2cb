// The tokeniser.
#include <cstring>

#include "admin/cli/cli.h"

namespace {

bool White(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// Cuts the token out of the caller's line by writing a NUL over the blank or quote that ends it.
// At the end of the line the cursor stays on the NUL, so further calls answer empty tokens.
char* nexttoken(char** cursor, int32_t escapes) {
  char* p = *cursor;
  while (White(*p)) ++p;
  char* token = p;
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    token = p;
    while (*p != '\0' && *p != quote) {
      if (escapes != 0 && *p == '\\' && p[1] != '\0') ++p;
      ++p;
    }
  } else {
    while (*p != '\0' && !White(*p)) ++p;
  }
  if (*p != '\0') *p++ = '\0';
  *cursor = p;
  return token;
}

char* uppercase(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  }
  return text;
}
