/*
 * Turns 32-bit numbers into length-prefixed decimal texts and back, writes sizes with metric
 * letters, and multiplies then divides. The writers format into a local C buffer and copy it out
 * with CtoPstrcpy; the integer size form goes through FormatTruncatedDecimal and then appends its
 * letter. Intermediate values are held in 64 bits or in double, so extreme 32-bit inputs stay in
 * range. Nothing is kept between calls.
 */
#include "base/text/zqnumtext.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text/zqstring.h"

namespace {

// Appends the NUL-terminated text to the length-prefixed string (cut at 255 characters).
void Append(StringPtr text, const char* tail) {
  size_t length = text[0];
  for (; *tail != '\0' && length < 255; ++tail) text[++length] = static_cast<unsigned char>(*tail);
  text[0] = static_cast<unsigned char>(length);
}

bool IsWhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The strings ZQStringToNum reads are shorter than this.
constexpr int kMaxNumberText = 32;

}  // namespace

void ZQNumToString(int32_t value, StringPtr text) {
  if (text == nullptr) return;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  CtoPstrcpy(text, digits);
}

void ZQStringToNum(ConstStringPtr text, int32_t* value) {
  if (value == nullptr) return;
  *value = 0;
  if (text == nullptr || text[0] >= kMaxNumberText) return;
  const unsigned char* p = text + 1;
  const unsigned char* end = p + text[0];
  while (p < end && IsWhiteSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // A sign with no digit straight after it, such as "+" or "- 5", leaves the 0 stored above.
  if (p == end || *p < '0' || *p > '9') return;
  // The magnitude stops growing just past the 32-bit range, so it cannot overflow.
  int64_t magnitude = 0;
  // Digits past the limit are read but not added, so the magnitude peaks at 2147483648 x 10 + 9,
  // still large enough to saturate below.
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (magnitude <= INT64_C(2147483648)) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) {
    *value = magnitude >= INT64_C(2147483648) ? INT32_MIN : static_cast<int32_t>(-magnitude);
  } else {
    *value = magnitude >= INT64_C(2147483647) ? INT32_MAX : static_cast<int32_t>(magnitude);
  }
}

void FormatTruncatedDecimal(StringPtr text, int32_t value, int32_t unit, int32_t limit) {
  if (text == nullptr) return;
  if (unit <= 0) {
    ZQNumToString(value, text);
    return;
  }
  // 64-bit throughout: the magnitude of INT32_MIN and (value mod unit) x 10 both pass 32 bits.
  const int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  const int64_t whole = magnitude / unit;
  // Scaling the remainder before dividing yields a single digit: 1570 with unit 1000 gives 570 x
  // 10 / 1000 = 5.
  const int64_t tenths = (magnitude % unit) * 10 / unit;
  char digits[24];
  if (value < limit && tenths != 0) {
    std::snprintf(digits, sizeof digits, "%s%lld.%lld", value < 0 ? "-" : "",
                  static_cast<long long>(whole), static_cast<long long>(tenths));
  } else {
    // The sign goes when the whole part is 0, so -50 with unit 1000 is written "0" and not "-0".
    std::snprintf(digits, sizeof digits, "%s%lld", value < 0 && whole != 0 ? "-" : "",
                  static_cast<long long>(whole));
  }
  CtoPstrcpy(text, digits);
}

void ZQNumToStringMetric(int32_t value, int inKilobytes, StringPtr text) {
  if (text == nullptr) return;
  struct Row {
    int32_t upTo;  // last value of the row
    int32_t unit;
    int32_t limit;
    const char* bytesLetter;
    const char* kilobytesLetter;
  };
  static constexpr Row kRows[] = {
      {1000000, 1000, 10000, "K", "M"},
      {1000000000, 1000000, 10000000, "M", "G"},
      {INT32_MAX, 1000000000, INT32_MAX, "G", "T"},
  };
  if (value <= 1000) {
    ZQNumToString(value, text);
    if (inKilobytes != 0) Append(text, "K");
    return;
  }
  // Rows rise by upTo, so the first that fits is the right one and the last takes what remains.
  // 9999 gives "9.9K"; 10000 is not below the limit and gives "10K".
  for (const Row& row : kRows) {
    if (value <= row.upTo) {
      FormatTruncatedDecimal(text, value, row.unit, row.limit);
      Append(text, inKilobytes != 0 ? row.kilobytesLetter : row.bytesLetter);
      return;
    }
  }
}

void ZQNumToStringMetric(double value, StringPtr text, int style, int base) {
  if (text == nullptr) return;
  // A value that is not a number would never fall below the base in the division loop.
  if (std::isnan(value) || value > 1e19 || base < 2) return;
  char digits[400];  // "%1.0f" of the most negative double has 309 digits
  if (value < base) {
    std::snprintf(digits, sizeof digits, "%1.0f", value);
    CtoPstrcpy(text, digits);
    return;
  }
  static constexpr char kLetters[] = " KMGTPE";
  constexpr int kLastLetter = 6;
  // Letter and number are worked out separately: copy picks the letter, value becomes the figure.
  // For 5,000,000 with base 1000, one division takes copy to 5000, below 1,000,000, so the letter
  // is M, while value is divided twice and ends at 5.
  const double square = static_cast<double>(base) * base;
  int letter = 1;
  double copy = value;
  while (copy >= square && letter < kLastLetter) {
    copy /= 1000;
    ++letter;
  }
  // Steps back one letter to match the multiplication by 1000 below: a copy of 5000 is under
  // 10000, so M becomes K and 5 is written as 5000.
  if (style == 4 && copy < 10.0 * base) --letter;

  while (value >= base) value /= base;
  const char* format = "%1.0f";
  if (value < 10) {
    if (style == 3) {
      format = "%1.2f";
    } else {
      value *= 1000;
    }
  } else if (value < 100) {
    format = style == 3 ? "%1.1f" : "%1.2f";
  } else if (value < 1000) {
    format = style == 3 ? "%1.0f" : "%1.1f";
  }
  std::snprintf(digits, sizeof digits, format, value);
  const size_t used = std::strlen(digits);
  digits[used] = ' ';
  digits[used + 1] = kLetters[letter];
  digits[used + 2] = '\0';
  CtoPstrcpy(text, digits);
}

int32_t ZQMulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(number) * numerator;
  // Magnitudes: the product is at most 2^62 and the divisor 2^31, so adding half the divisor
  // cannot overflow.
  const uint64_t top = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  const uint64_t bottom = denominator < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(denominator))
                                          : static_cast<uint64_t>(denominator);
  // Adding half the divisor to the magnitude rounds halves away from zero: 7 / 2 becomes (7 + 1) /
  // 2 = 4, and -7 / 2 becomes -4.
  const uint64_t quotient = (top + bottom / 2) / bottom;
  const bool negative = (product < 0) != (denominator < 0) && quotient != 0;
  if (negative) {
    // The negative range reaches one further, so 2147483648 passes here as INT32_MIN but is
    // refused for a positive result.
    if (quotient > UINT64_C(2147483648)) return -1;
    return static_cast<int32_t>(-static_cast<int64_t>(quotient));
  }
  if (quotient > UINT64_C(2147483647)) return -1;
  return static_cast<int32_t>(quotient);
}
