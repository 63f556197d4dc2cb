/*
 * Writes dates as fixed-width digit texts and reads them back. Writing empties the string and then
 * appends one zero-padded field after another; reading copies the text into a NUL-terminated
 * buffer and takes the fields from left to right, each parse starting where the last one stopped.
 */
#include "base/time/zqdatedigits.h"

#include <cstring>

namespace {

constexpr int kReadLimit = 39;  // characters of a text that are read

void AppendDigits(int32_t number, int count, StringPtr text) {
  if (number < 0) number = 0;
  for (int i = count; i > 0; --i) {
    // Digits are filled from the last place to the first, which gives the leading zeros: 7 in two
    // places becomes "07". The length byte must stay unchanged until the loop is done, as it is
    // the base of the index.
    text[text[0] + i] = static_cast<unsigned char>('0' + number % 10);
    number /= 10;
  }
  text[0] = static_cast<unsigned char>(text[0] + count);
}

const char* ParseDigits(const char* text, int count, int16_t* value) {
  if (text == nullptr) return nullptr;
  while (*text != '\0' && (*text < '0' || *text > '9')) ++text;
  int16_t result = 0;
  for (int i = 0; i < count; ++i, ++text) {
    if (*text < '0' || *text > '9') return nullptr;
    result = int16_t(result * 10 + (*text - '0'));
  }
  if (value != nullptr) *value = result;
  return text;
}

// Reads the fields given, in order, from the first characters of text; answers how many were
// found.
int ReadFields(ConstStringPtr text, int16_t* const* fields, const int* widths, int count) {
  // The zero fill ends the copy: at most 39 of its 40 bytes are overwritten, and a null text reads
  // as empty.
  char copy[kReadLimit + 1] = {};
  if (text != nullptr) {
    const int n = text[0] < kReadLimit ? text[0] : kReadLimit;
    std::memcpy(copy, text + 1, size_t(n));
  }
  const char* p = copy;
  for (int i = 0; i < count; ++i) {
    p = ParseDigits(p, widths[i], fields[i]);
    // In "2004-7-01" the year is read, but the 7 is followed by a dash where a second digit is
    // needed, so the answer is 1 and the month is not written.
    if (p == nullptr) return i;
  }
  return count;
}

}  // namespace

void DateToYYYYMMDD(const ZQDateTimeRec* date, StringPtr out) {
  if (date == nullptr || out == nullptr) return;
  out[0] = 0;
  Append4Digits(date->year, out);
  Append2Digits(date->month, out);
  Append2Digits(date->day, out);
}

void DateToYYYYMMDDHHMM(const ZQDateTimeRec* date, StringPtr out) {
  if (date == nullptr || out == nullptr) return;
  DateToYYYYMMDD(date, out);
  Append2Digits(date->hour, out);
  Append2Digits(date->minute, out);
}

void Append4Digits(int32_t number, StringPtr text) {
  // 251 plus 4 digits is 255, the most a length byte can hold.
  if (text != nullptr && text[0] <= 251) AppendDigits(number % 10000, 4, text);
}

void Append2Digits(int32_t number, StringPtr text) {
  if (text != nullptr && text[0] <= 253) AppendDigits(number % 100, 2, text);
}

const char* Parse4Digits(const char* text, int16_t* value) { return ParseDigits(text, 4, value); }
const char* Parse2Digits(const char* text, int16_t* value) { return ParseDigits(text, 2, value); }

int YYYYMMDDtoDate(ConstStringPtr text, ZQDateTimeRec* date) {
  if (date == nullptr) return 0;
  int16_t* const fields[] = {&date->year, &date->month, &date->day};
  const int widths[] = {4, 2, 2};
  if (ReadFields(text, fields, widths, 3) != 3) return 0;
  date->hour = date->minute = date->second = date->weekday = 0;
  return 1;
}

int YYYYMMDDHHMMtoDate(ConstStringPtr text, ZQDateTimeRec* date) {
  if (date == nullptr) return 0;
  int16_t* const fields[] = {&date->year, &date->month, &date->day, &date->hour, &date->minute};
  const int widths[] = {4, 2, 2, 2, 2};
  if (ReadFields(text, fields, widths, 5) != 5) return 0;
  date->second = date->weekday = 0;
  return 1;
}
