/*
 * Turns a count of seconds into a duration text and reads such a text back. Writing splits the
 * seconds from weeks downwards into the units the mask turns on, makes a piece for a unit from a
 * string list or the caller's callback, joins the pieces and copies what fits. Reading first cuts
 * out a clock part with ParseTheTime, then walks the rest as numbers with unit words, and finally
 * adds up the values. Both directions share one unit order, 0 for weeks to 4 for seconds, which
 * the tables, mask bits and list items must all follow.
 */
#include "base/time/zqtimeperiod.h"

#include <cstring>
#include <string>

#include "base/resource/zqresstring.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"

namespace {

constexpr int16_t kListOther = 143;  // pieces for counts other than 1
constexpr int16_t kListOne = 147;    // pieces for a count of 1
constexpr int16_t kFixedClockItem = 16;
constexpr int16_t kUnitNameList = 609;
constexpr int kUnitNameLength = 9;
constexpr int kPieceLength = 19;
constexpr int kUnitCount = 5;

const char* const kUnitNames[kUnitCount] = {"weeks", "days", "hours", "minutes", "seconds"};
constexpr int32_t kUnitSeconds[kUnitCount] = {604800, 86400, 3600, 60, 1};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A text that does not fit is cut, not refused, and no terminator is written.
int16_t CopyText(const unsigned char* text, int length, char* out, int16_t capacity) {
  int n = length < capacity ? length : capacity;
  if (n < 0) n = 0;
  if (n > 0) std::memcpy(out, text, size_t(n));
  return int16_t(n);
}

}  // namespace

int16_t ZQSecondsToTimePeriod(int32_t seconds, char* out, int16_t capacity, tZQTimePeriodForm form,
                              int16_t units, tZQTimePeriodPieceProc callback) {
  if (out == nullptr || capacity <= 0 || seconds <= 0) return 0;
  int32_t counts[kUnitCount] = {};
  int32_t rest = seconds;
  for (int u = 0; u < kUnitCount - 1; ++u) {
    if ((units & (1 << u)) == 0) continue;
    // With all units on, 93784 gives 1 day (7384 left), 2 hours (184 left), 3 minutes and 4
    // seconds; with the days bit clear it gives 26 hours instead.
    counts[u] = rest / kUnitSeconds[u];
    rest %= kUnitSeconds[u];
  }
  if ((units & kZQUnitSeconds) != 0) counts[4] = rest;

  if (form == kZQPeriodFixedClock) {
    char text[4096];
    (void)ZQFormatResString(text, kListOther, kFixedClockItem, int(counts[2]), int(counts[3]),
                            int(counts[4]));
    return CopyText(reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)), out,
                    capacity);
  }

  // Form numbers are not style numbers: form 0 maps to style 1 and form 1 to style 0.
  const int16_t k = form == kZQPeriodLongWords ? 0 : (form == kZQPeriodClock ? 2 : 1);
  std::string joined;
  for (int u = 0; u < kUnitCount; ++u) {
    if (counts[u] == 0 && !(k == 2 && u >= 2)) continue;
    // The item number combines unit and style: in long words 3 hours uses list 143, item 1 + 3 * 2
    // + 0 = 7, and 1 hour uses item 7 of list 147.
    const int16_t list = counts[u] == 1 ? kListOne : kListOther;
    // Zeroed first, so a callback that writes nothing adds an empty piece.
    Str255 piece = {0};
    if (callback != nullptr)
      callback(piece, list, int16_t(k + 1), 0, kUnitNames[u], counts[u]);
    else
      (void)ZQFormatResString(static_cast<StringPtr>(piece), list, 1 + 3 * u + k, counts[u]);
    joined.append(reinterpret_cast<const char*>(piece + 1),
                  piece[0] < kPieceLength ? piece[0] : kPieceLength);
  }
  // The pieces are joined without a separator, so blanks between them come from the pieces
  // themselves, and the first one may carry one too.
  size_t from = !joined.empty() && joined[0] == ' ' ? 1 : 0;
  return CopyText(reinterpret_cast<const unsigned char*>(joined.data()) + from,
                  int(joined.size() - from), out, capacity);
}

int16_t ZQSecondsToTimePeriod(int32_t seconds, StringPtr out, int16_t capacity,
                              tZQTimePeriodForm form, int16_t units,
                              tZQTimePeriodPieceProc callback) {
  if (out == nullptr) return 0;
  // The text starts behind the length byte, so out needs room for capacity + 1 bytes.
  const int16_t n =
      ZQSecondsToTimePeriod(seconds, reinterpret_cast<char*>(out + 1),
                            capacity > 255 ? int16_t(255) : capacity, form, units, callback);
  out[0] = static_cast<unsigned char>(n);
  return n;
}

void ParseTheTime(ConstStringPtr text, int16_t* hours, int16_t* minutes, int16_t* seconds) {
  int16_t parts[3] = {0, 0, 0};
  const int length = text != nullptr ? text[0] : 0;
  int i = 1;
  while (i <= length && text[i] == ' ') ++i;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      // A missing separator ends the reading, so "5" is 5 hours; an empty part counts as 0, so
      // "1::30" gives 1, 0 and 30.
      if (i > length || (text[i] != ':' && text[i] != '.')) break;
      ++i;
    }
    int32_t value = 0;
    while (i <= length && IsDigit(text[i])) {
      value = value * 10 + (text[i++] - '0');
      // Cutting inside the loop keeps value * 10 within 32 bits while surplus digits are still
      // consumed.
      if (value > 32767) value = 32767;
    }
    parts[part] = int16_t(value);
  }
  if (hours != nullptr) *hours = parts[0];
  if (minutes != nullptr) *minutes = parts[1];
  if (seconds != nullptr) *seconds = parts[2];
}

int32_t ZQTimePeriodToSeconds(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  std::string t(text, size_t(length));
  for (char& c : t) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);

  std::string names[kUnitCount];
  for (int u = 0; u < kUnitCount; ++u) {
    Str255 name = {0};
    (void)ZQGetIndString(name, kUnitNameList, int16_t(u + 1), int16_t(kUnitNameLength));
    pUppercase(name);
    names[u].assign(reinterpret_cast<const char*>(name + 1), name[0]);
  }

  int64_t values[kUnitCount] = {};
  bool anyDigit = false;

  // The clock part: the digits and colons around the first ":", and the character after them.
  const size_t colon = t.find(':');
  if (colon != std::string::npos) {
    size_t a = colon, b = colon;
    while (a > 0 && (IsDigit(t[a - 1]) || t[a - 1] == ':')) --a;
    while (b < t.size() && (IsDigit(t[b]) || t[b] == ':')) ++b;
    const size_t e = b < t.size() ? b + 1 : b;
    Str255 run = {0};
    CtoPstrncpy(run, t.substr(a, e - a).c_str(), 255);
    int16_t h = 0, m = 0, s = 0;
    ParseTheTime(run, &h, &m, &s);
    for (size_t i = a; i < e; ++i) anyDigit = anyDigit || IsDigit(t[i]);
    // Cannot overflow, since each part is at most 32767; "1:30" gives 5400.
    if (a == 0 && e == t.size()) return int32_t(h) * 3600 + int32_t(m) * 60 + s;
    values[2] = h;
    values[3] = m;
    values[4] = s;
    t.erase(a, e - a);
  }

  size_t p = 0;
  int previous = -1;
  for (;;) {
    while (p < t.size() && t[p] == ' ') ++p;
    if (p >= t.size()) break;
    const size_t began = p;
    int64_t number = 0;
    bool digits = false;
    while (p < t.size() && IsDigit(t[p])) {
      number = number * 10 + (t[p++] - '0');
      if (number > INT32_MAX) number = INT32_MAX;
      digits = true;
    }
    anyDigit = anyDigit || digits;
    // The first entry needs digits; once a digit has been seen, a bare unit word stores 0.
    if (!anyDigit && number == 0) return -1;
    while (p < t.size() && t[p] == ' ') ++p;
    const size_t wordStart = p;
    while (p < t.size() && t[p] > ' ' && t[p] < 0x7F && !IsDigit(t[p])) ++p;
    if (p == began) return -1;  // a character that is neither digit, blank nor printable
    const std::string word = t.substr(wordStart, p - wordStart);
    int unit = -1;
    if (!word.empty()) {
      int matches = 0;
      for (int u = 0; u < kUnitCount; ++u)
        if (names[u].compare(0, word.size(), word) == 0 && names[u].size() >= word.size()) {
          unit = u;
          ++matches;
        }
      if (matches != 1) return -1;
    } else {
      if (previous < 0) return -1;
      // In "2 h 30" the 30 becomes minutes, 9000 seconds in all. After seconds the index passes
      // the table, and the number is dropped below.
      unit = previous + 1;
    }
    if (unit < kUnitCount) values[unit] = number;
    previous = unit;
  }
  int64_t total = 0;
  for (int u = 0; u < kUnitCount; ++u) total += values[u] * kUnitSeconds[u];
  return total > INT32_MAX ? -1 : int32_t(total);
}
