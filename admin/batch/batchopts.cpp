// Option groups of the batch commands ("+QA", "-B", "+P-U") and keyword words written in full.
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"

namespace {

// Turns signed option letters at the front or back of a command line into two bit sets, plus and
// minus, and tests such sets against wanted letters. RemParseOptions picks the words, using
// LastArg for the back, and ReadGroup sets the bits and wipes the word. Escaping script text and
// matching a word against a choice list stand apart from this.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
// Both cases of a letter share one bit, 'c' and 'C' giving 4; the argument must already have
// passed Letter.
uint32_t Bit(char c) { return 1u << ((c >= 'a' ? c - 'a' : c - 'A') & 31); }

// Reads one group at p (up to a blank): -1 when it is no option group (a letter before any sign,
// or a sign followed by a digit), else the number of letters set. The group is overwritten with
// NULs when it counted.
int32_t ReadGroup(char* p, uint32_t* plus, uint32_t* minus) {
  char* end = p;
  while (*end != '\0' && !Blank(*end)) ++end;
  if (*p != '+' && *p != '-') return -1;
  // The whole word is checked before a bit is touched, so "+Q-5" is refused with both sets
  // unchanged.
  for (char* q = p; q < end; ++q) {
    if ((*q == '+' || *q == '-') && Digit(q[1])) return -1;
  }
  int32_t letters = 0;
  uint32_t* current = plus;
  uint32_t* other = minus;
  // The later sign wins for a repeated letter: "+Q-Q" leaves Q in minus alone, yet counts 2.
  for (char* q = p; q < end; ++q) {
    if (*q == '+') {
      current = plus;
      other = minus;
    } else if (*q == '-') {
      current = minus;
      other = plus;
    } else if (Letter(*q)) {
      *current |= Bit(*q);
      *other &= ~Bit(*q);
      ++letters;
    }
  }
  std::memset(p, 0, size_t(end - p));
  return letters;
}

}  // namespace

// The limit is tested before each character, so an escape pair can end one past max.
std::string ScriptEscaped(const char* text, size_t length, size_t max) {
  std::string out;
  for (size_t i = 0; i < length && out.size() < max; ++i) {
    const char c = text[i];
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': break;
      default: out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c; break;
    }
  }
  return out;
}

char* LastArg(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && Blank(text[length - 1])) text[--length] = '\0';
  if (length == 0) return text;
  const char last = text[length - 1];
  if ((last == '"' || last == '\'') && length >= 2) {
    // The opening quote of the last quoted string (an escaped quote does not open it).
    for (size_t i = length - 1; i-- > 0;) {
      if (text[i] == last && (i == 0 || text[i - 1] != '\\')) return text + i;
    }
    return text;
  }
  size_t i = length;
  while (i > 0 && !Blank(text[i - 1])) --i;
  return text + i;
}

// Bits are added to what the sets hold, so the caller clears them first. The back is read right to
// left: "+Q -Q" leaves Q in minus with mode 0, but in plus with another mode.
int32_t RemParseOptions(char** cursor, uint32_t* plus, uint32_t* minus, int32_t mode) {
  int32_t letters = 0;
  if (mode == 0) {
    for (;;) {
      char* p = *cursor;
      while (Blank(*p)) ++p;
      if (*p == '\0') break;
      char* end = p;
      while (*end != '\0' && !Blank(*end)) ++end;
      const int32_t read = ReadGroup(p, plus, minus);
      if (read < 0) break;
      letters += read;
      *cursor = end;
    }
    return letters;
  }
  for (;;) {
    char* last = LastArg(*cursor);
    if (*last == '\0') break;
    if (*last == '"' || *last == '\'') break;
    const int32_t read = ReadGroup(last, plus, minus);
    if (read < 0) break;
    letters += read;
    *last = '\0';
  }
  return letters;
}

// Each letter must be in the set of the sign before it, plus at the start: with Q in plus and B in
// minus, "Q-B" gives 1 and "QB" gives 0.
int32_t RequestedOptions(const char* text, uint32_t plus, uint32_t minus) {
  if (plus == 0 && minus == 0) return 0;
  uint32_t mask = plus;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '+') {
      mask = plus;
    } else if (*p == '-') {
      mask = minus;
    } else if (Letter(*p)) {
      if ((mask & Bit(*p)) == 0) return 0;
    } else {
      return 0;
    }
  }
  return 1;
}

int32_t RemParseComboEnum(tRemAdminCB* cb, char** cursor, const char* choices, char* out,
                          int32_t max) {
  ParseStr(cb->cli, nullptr, cursor, out, "", max > 255 ? 255 : max);
  const int32_t count = NumEnums(choices) + 1;
  for (int32_t i = 0; i < count; ++i) {
    char choice[256];
    PickValue(i, choices, choice);
    const char* a = out;
    const char* b = choice;
    bool same = true;
    // Running until both strings end makes a mere prefix fail, since its terminator differs from
    // the next letter.
    for (; *a != '\0' || *b != '\0'; ++a, ++b) {
      char x = *a, y = *b;
      if (x >= 'a' && x <= 'z') x = char(x - 32);
      if (y >= 'a' && y <= 'z') y = char(y - 32);
      if (x != y) {
        same = false;
        break;
      }
    }
    if (same) return i;
  }
  return -1;
}
