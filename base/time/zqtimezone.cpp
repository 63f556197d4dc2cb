/*
 * Converts clock times between zone codes, reports a zone's changeover times, turns a code into
 * text and works back from observed changeover times to a code. A code is unpacked into rule,
 * offset and zone number, and the rule leads to the yearly start and end records that decide
 * daylight saving. Names come from the zone list, which ZoneList loads and locks for the length of
 * one call, so nothing is kept between calls.
 */
#include "base/time/zqtimezone.h"

#include <cstring>
#include <ctime>

#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/text/zqenum.h"
#include "base/text/zqresource.h"
#include "base/text/zqrestranslate.h"
#include "base/text/zqstring.h"

namespace {

// Times this close to either end of the range are left alone by ZQConvertTime, so that adding
// or taking away the largest offsets (2 x 14 hours and daylight saving) cannot leave it.
constexpr uint32_t kConvertLow = 172799;
// This lies 172000 seconds below the top of the range, while two offsets of 14 hours make 100800,
// which leaves room for daylight saving.
constexpr uint32_t kConvertHigh = 0xFFFD601Fu;

// The zone list, locked for reading; released when the view goes.
class ZoneList {
 public:
  // Each step needs the one before: without a string or a lock, data_ stays null and length_ 0, so
  // users test data() first.
  ZoneList() : handle_(ZQGetSingleString(kZQZoneListString, ZQResSystemCharset())) {
    if (handle_ != 0) data_ = static_cast<const unsigned char*>(ZQLock(handle_, nullptr));
    if (data_ != nullptr) length_ = int32_t(std::strlen(reinterpret_cast<const char*>(data_)));
  }
  ~ZoneList() {
    // The lock is given back before the handle goes, and only if it was obtained.
    if (data_ != nullptr) ZQUnLock(handle_, 0);
    ZQDispose(&handle_);
  }
  // A copy would release the same handle a second time.
  ZoneList(const ZoneList&) = delete;
  ZoneList& operator=(const ZoneList&) = delete;

  const unsigned char* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  ZQHandle handle_ = 0;
  const unsigned char* data_ = nullptr;
  int32_t length_ = 0;
};

}  // namespace

int ZQIsValidTimeZone(int32_t code) {
  // Both codes would fail the checks below: 0 has rule 0, and the zone number of UTC is above
  // 4090.
  if (code == kZQTimeZoneNone || code == kZQTimeZoneUTC) return 1;
  const tZQDSTPolicy rule = ZQZoneRuleOf(code);
  const int32_t zone = ZQZoneNumberOf(code);
  const int32_t offset = ZQZoneOffsetOf(code);
  if (rule < 1 || rule > 16) return 0;
  if (zone != kZQObservedZoneNumber && (zone % 10 != 0 || zone < 10 || zone > 4090)) return 0;
  if (offset < -56 || offset > 56) return 0;
  return 1;
}

uint32_t ZQConvertTime(uint32_t time, int32_t from, int32_t to) {
  if (from == kZQTimeZoneNone || to == kZQTimeZoneNone || !ZQIsValidTimeZone(from) ||
      !ZQIsValidTimeZone(to))
    return time;
  if (time <= kConvertLow || time > kConvertHigh) return time;
  const tZQDSTPolicy fromRule = ZQZoneRuleOf(from);
  // The order matters: the time first leaves the skipped hour, then loses its own offset and
  // daylight saving, then gains the target's offset. That yields the target's standard time, which
  // the second DSTIncrement looks up. From offset -20 to 4, without daylight saving, the time
  // moves by 3600 + 18000 = 21600 seconds.
  const uint32_t u = ForceFromForbiddenGap(time, fromRule);
  const int64_t v = int64_t(u) + int64_t(ZQZoneOffsetOf(to)) * 900 -
                    int64_t(ZQZoneOffsetOf(from)) * 900 - DSTIncrement(u, fromRule);
  // The margins above keep v inside the 32-bit range.
  return uint32_t(v + DSTIncrement(uint32_t(v), ZQZoneRuleOf(to)));
}

int32_t ZQGetTimeZone() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  const time_t seconds = now.tv_sec;
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return int32_t(local.tm_gmtoff);  // includes daylight saving when it is in effect
}

void ZQTimesAndOffsetFromTimeZoneAt(int32_t code, uint32_t now, uint32_t* start, uint32_t* end,
                                    int32_t* offset) {
  // All outputs are set before the rule is looked up, so the early return leaves defined values.
  if (offset != nullptr) *offset = ZQZoneOffsetOf(code) * 900;
  if (start != nullptr) *start = 0;
  if (end != nullptr) *end = 0;
  const tZQDSTPolicy rule = ZQZoneRuleOf(code);
  const int32_t index = GetTableIndexFromTime(now);
  tZQDSTYear year;
  if (ZQGetDSTYear(rule, index, &year) == 0) return;
  if (start != nullptr) *start = year.start;
  if (end != nullptr) {
    // A northern season ends in the year it starts; otherwise it runs past the new year, and its
    // end stands in the next record.
    if (kDSTRuleSet[rule].kind == kZQDSTNorthern) {
      *end = year.end;
    } else {
      tZQDSTYear next;
      if (ZQGetDSTYear(rule, index + 1, &next) != 0) *end = next.end;
    }
  }
}

void ZQTimesAndOffsetFromTimeZone(int32_t code, uint32_t* start, uint32_t* end, int32_t* offset) {
  uint32_t now = 0;
  ZQGetDateTime(&now);
  ZQTimesAndOffsetFromTimeZoneAt(code, now, start, end, offset);
}

int SameWeekCompare(uint32_t a, uint32_t b) {
  // Taking the smaller from the larger keeps the unsigned difference from wrapping; exactly 345600
  // apart no longer counts.
  const uint32_t apart = a > b ? a - b : b - a;
  return apart < 345600u ? 1 : 0;
}

tTZMatchType TZMatchRecords(int hemisphere, const tZQDSTYear* year, const tZQDSTYear* nextYear,
                            uint32_t start, uint32_t end) {
  if (year == nullptr) return kTZMatchNone;
  const tZQDSTYear* endRecord = hemisphere == 0 ? year : nextYear;
  if (endRecord == nullptr) return kTZMatchNone;
  if (start == year->start && end == endRecord->end) return kTZMatchExact;
  if (SameWeekCompare(start, year->start) && SameWeekCompare(end, endRecord->end))
    return kTZMatchNear;
  return kTZMatchNone;
}

int32_t ZQTimeZoneFromDaylightTimesAndOffset(uint32_t start, uint32_t end, int32_t offset) {
  const int32_t startIndex = GetTableIndexFromTime(start);
  // A season that crosses into another table year is taken as southern, and only rules of that
  // kind are compared below.
  const int hemisphere = startIndex != GetTableIndexFromTime(end) ? 1 : 0;
  tZQDSTPolicy chosen = kZQDSTNone;
  if (startIndex >= 0 && startIndex < kZQDSTYearCount) {
    for (tZQDSTPolicy rule = 2; rule < kZQDSTRuleCount; ++rule) {
      if (kDSTRuleSet[rule].kind != hemisphere) continue;
      tZQDSTYear year, next;
      if (ZQGetDSTYear(rule, startIndex, &year) == 0) continue;
      const bool hasNext = ZQGetDSTYear(rule, startIndex + 1, &next) != 0;
      const tTZMatchType match =
          TZMatchRecords(hemisphere, &year, hasNext ? &next : nullptr, start, end);
      if (match == kTZMatchNone) continue;
      chosen = rule;
      // A near match does not stop the search, so a later exact one can still replace it.
      if (match == kTZMatchExact) break;
    }
  }
  // The division drops any remainder, but the list is compared with the full offset. An offset of
  // 20000 thus becomes 22 quarter hours, matches no entry and keeps zone number 2766.
  const int32_t quarterHours = offset / 900;
  int32_t zoneNumber = kZQObservedZoneNumber;
  ZoneList list;
  if (list.data() != nullptr) {
    const unsigned char* cursor = list.data();
    const unsigned char* last = list.data() + list.length();
    Str255 name;
    // Starts at -1 so that a first entry without "=" gets 0.
    int32_t value = -1;
    for (;;) {
      ++value;  // an entry without "=" counts on from the one before
      if (!ZQParseEnumerations(&cursor, last, name, &value)) break;
      if (ZQZoneRuleOf(value) == chosen && ZQZoneOffsetOf(value) * 900 == offset) {
        zoneNumber = ZQZoneNumberOf(value);
        break;
      }
    }
  }
  return ZQMakeTimeZone(zoneNumber, chosen, quarterHours);
}

int TimeZoneToProvidedBuffer(int32_t code, int numericOnly, StringPtr dest, int capacity) {
  if (dest == nullptr || !ZQIsValidTimeZone(code)) return 0;
  // A list name can be up to 255 characters long, so the name form is tried only when any name
  // would fit.
  if (capacity >= 255 && numericOnly == 0) {
    ZoneList list;
    Str255 name;
    int16_t index = 0;
    if (list.data() != nullptr &&
        ZQSearchEnumerations(code, list.data(), list.length(), name, &index) != 0) {
      pstrncpy(dest, name, capacity);
      return 1;
    }
  }
  if (capacity < 10) return 0;
  const int32_t quarterHours = ZQZoneOffsetOf(code);
  // The sign is written separately, so the division works on the magnitude: -14 quarter hours are
  // 210 minutes, 3 hours and 30.
  const int32_t minutes = (quarterHours < 0 ? -quarterHours : quarterHours) * 15;
  char text[16];
  ZQsnprintf(text, sizeof text - 1, "%c%02d%02d", quarterHours < 0 ? '-' : '+', int(minutes / 60),
             int(minutes % 60));
  CtoPstrncpy(dest, text, capacity);
  return 1;
}

int ZQTimeZoneToString(int32_t code, int numericOnly, StringPtr dest, int capacity) {
  if (TimeZoneToProvidedBuffer(code, numericOnly, dest, capacity)) return 1;
  return TimeZoneToProvidedBuffer(code, numericOnly == 0 ? 1 : 0, dest, capacity);
}

ZQHandle ZQTimeZoneToString(int32_t code, int numericOnly) {
  Str255 text;
  if (!ZQTimeZoneToString(code, numericOnly, text, 255)) return 0;
  // One more byte than the text, for its length byte.
  ZQHandle h = ZQNewHandle(uint32_t(text[0]) + 1);
  if (h == 0) return 0;
  void* block = ZQLock(h, nullptr);
  if (block == nullptr) {
    // The caller gets no handle on this path, so it must be released here.
    ZQDispose(&h);
    return 0;
  }
  std::memcpy(block, text, size_t(text[0]) + 1);
  ZQUnLock(h, 0);
  return h;
}
