/*
 * Turns a header condition into a compact byte string and evaluates it against raw header text.
 * CompileHeaderTest picks a row of kKinds for the operation and anchors, escapes the value and has
 * makepat compile it. FindInInternetHeader later splits that buffer at its first colon, scans the
 * text for headers of the name, unfolds each value and hands it to TestHeaderValue or
 * CompareHeaderValue by the operation byte. Both sides must therefore agree on the buffer's
 * layout.
 */
#include "messaging/rules/headertest.h"

#include <cctype>
#include <cstring>
#include <string>

#include "messaging/rules/patmatch.h"

namespace {

constexpr uint8_t kCR = 0x0D;
// A CR inside a continued value is shown to the test as this byte.
constexpr uint8_t kFoldedLineEnd = 0x11;

struct tKindRow {
  int kind;
  char operation;
  bool begin, end, anyText;
};

// Opposite kinds share one pattern and differ only in the operation: begins and not-begins both
// compile "^value", with '+' or '-' deciding how the match is read.
constexpr tKindRow kKinds[] = {
    {kHdrIs, '+', true, true, false},        {kHdrIsNot, '-', true, true, false},
    {kHdrGreater, '>', false, false, false}, {kHdrLess, '<', false, false, false},
    {kHdrPresent, '+', false, false, true},  {kHdrContains, '+', false, false, false},
    {kHdrLacks, '-', false, false, false},   {kHdrBegins, '+', true, false, false},
    {kHdrNotBegins, '-', true, false, false}, {kHdrEnds, '+', false, true, false},
    {kHdrNotEnds, '-', false, true, false},
};

bool Blank(uint8_t c) { return c == ' ' || c == '\t'; }

uint8_t Upper(uint8_t c) { return uint8_t(std::toupper(c)); }

// The standard decimal reading: leading white space, an optional sign, digits; 0 without any.
int64_t DecimalReading(const uint8_t* text, size_t length) {
  size_t i = 0;
  while (i < length && std::isspace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Growth stops once the value reaches 2^40, which keeps it below 10 * 2^40 and clear of
    // overflow; later digits are passed over without changing it.
    if (value < (int64_t(1) << 40)) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

bool CompileHeaderTest(int kind, const uint8_t* name, const uint8_t* value, uint8_t* out,
                       size_t size) {
  const tKindRow* row = nullptr;
  for (const tKindRow& k : kKinds) {
    if (k.kind == kind) row = &k;
  }
  if (row == nullptr || name == nullptr || value == nullptr || out == nullptr) return false;
  const size_t n = name[0];
  const bool addColon = n == 0 || name[n] != ':';
  const size_t namePart = n + (addColon ? 1 : 0);
  // The pattern starts at f: for "Subject" n is 7, the added colon makes namePart 8, and the
  // pattern begins at 9, after the operation byte.
  const size_t f = 1 + namePart;
  const size_t anchors = (row->begin ? 1 : 0) + (row->end ? 1 : 0);
  if (size < f + 1 + anchors) return false;
  size_t room = size - (f + 1) - anchors;
  if (room < namePart) return false;
  std::string expression;
  if (row->begin) expression += '^';
  if (row->anyText) {
    // The given value is not used here. TestHeaderValue finds nothing in an empty value, so a
    // header without text does not count as present.
    expression += '.';
  } else {
    for (size_t i = 1; i <= value[0]; ++i) {
      const uint8_t c = value[i];
      // Zero is excluded because strchr would find the string's own terminator. An escaped
      // character takes two bytes of room, so "a.b" costs 4.
      const bool escape = c != 0 && std::strchr("^$.[]*+?\\", c) != nullptr;
      const size_t cost = escape ? 2 : 1;
      if (room < cost) return false;
      room -= cost;
      if (escape) expression += '\\';
      expression += char(c);
    }
  }
  if (row->end) expression += '$';
  out[0] = uint8_t(row->operation);
  std::memcpy(out + 1, name + 1, n);
  if (addColon) out[1 + n] = ':';
  return makepat(reinterpret_cast<const uint8_t*>(expression.c_str()), out + f, size - f) ==
         kPatOK;
}

bool TestHeaderValue(const uint8_t* value, size_t length, bool negate, const uint8_t* pattern) {
  const uint8_t* start = nullptr;
  const bool found = length != 0 && matchsni(value, length, pattern, &start) != nullptr;
  return negate ? !found : found;
}

bool CompareHeaderValue(const uint8_t* value, size_t length, int direction,
                        const uint8_t* number) {
  const int64_t header = DecimalReading(value, length < 50 ? length : 50);
  const int64_t wanted =
      DecimalReading(number, std::strlen(reinterpret_cast<const char*>(number)));
  return direction > 0 ? header > wanted : header < wanted;
}

bool FindInInternetHeader(const uint8_t* text, size_t length, const uint8_t* test) {
  if (text == nullptr || test == nullptr) return false;
  const uint8_t operation = test[0];
  const bool negate = operation == '-';
  const int direction = operation == '>' ? 1 : operation == '<' ? -1 : 0;
  const uint8_t* colon =
      static_cast<const uint8_t*>(std::memchr(test + 1, ':', std::strlen(
                                                                 reinterpret_cast<const char*>(test + 1))));
  if (colon == nullptr) return false;
  const uint8_t* name = test + 1;
  const size_t nameLength = size_t(colon - name);
  const uint8_t* pattern = colon + 1;
  const uint8_t* end = text + length;
  const uint8_t* line = text;
  // Past the rest of the line and its continuation lines.
  const auto skipHeader = [end](const uint8_t* at) {
    for (;;) {
      while (at < end && *at != kCR) ++at;
      if (at >= end) return at;
      ++at;
      if (at >= end || !Blank(*at)) return at;
    }
  };
  std::string value;
  while (line < end) {
    // A cheap first-letter check; the skip goes past continuation lines too, so that folded text
    // is not taken for a header name.
    if (nameLength != 0 && Upper(*line) != Upper(name[0])) {
      line = skipHeader(line);
      continue;
    }
    const uint8_t* at = line;
    while (at < end && *at != ':' && !Blank(*at)) ++at;
    if (at >= end) return false;
    const size_t headerLength = size_t(at - line);
    bool same = nameLength == 0 || headerLength == nameLength;
    for (size_t i = 0; same && nameLength != 0 && i < nameLength; ++i) {
      same = Upper(line[i]) == Upper(name[i]);
    }
    if (!same) {
      line = skipHeader(line);
      continue;
    }
    ++at;  // past the name's terminator
    // Blanks before the value are dropped, also across a fold: at a CR followed by a blank only
    // the CR is stepped over, and the next round takes the blank.
    for (;;) {
      if (at < end && Blank(*at)) ++at;
      else if (at + 1 < end && *at == kCR && Blank(at[1])) ++at;
      else break;
    }
    value.clear();
    while (at < end) {
      if (*at == kCR) {
        if (at + 1 < end && Blank(at[1])) {
          // Only the CR is replaced and the blank after it stays, so "a", CR, " b" becomes four
          // bytes: a, 0x11, space, b.
          value += char(kFoldedLineEnd);
          ++at;
          continue;
        }
        break;
      }
      value += char(*at++);
    }
    const uint8_t* v = reinterpret_cast<const uint8_t*>(value.data());
    const bool passed = direction != 0 ? CompareHeaderValue(v, value.size(), direction, pattern)
                                       : TestHeaderValue(v, value.size(), negate, pattern);
    if (passed || at >= end) return passed;
    line = at + 1;
  }
  // Reached when no header of the name passed, so a negated test also fails when the header is
  // absent.
  return false;
}
