#include "base/time/zqdstrules.h"

#include <atomic>
#include <mutex>

#include "base/time/zqdstoverrides.h"

namespace {

constexpr tZQDSTChange kNoChange = {0, 0, 0, 0, 0, 0};
constexpr int16_t kSunday = 1;
constexpr int16_t kFriday = 6;
constexpr int16_t kLast = 0;

// {month, week, weekday, hour, minute, second}
constexpr tZQDSTChange Change(int16_t month, int16_t week, int16_t weekday, int16_t hour,
                              int16_t minute) {
  return tZQDSTChange{month, week, weekday, hour, minute, 0};
}

constexpr tZQDSTRule Northern(tZQDSTChange start, tZQDSTChange end, int rule) {
  return tZQDSTRule{kZQDSTNorthern,          3600, start, end, kZQDSTStartOverrides[rule],
                    kZQDSTEndOverrides[rule]};
}
constexpr tZQDSTRule Southern(int32_t amount, tZQDSTChange start, tZQDSTChange end, int rule) {
  return tZQDSTRule{kZQDSTSouthern,          amount, start, end, kZQDSTStartOverrides[rule],
                    kZQDSTEndOverrides[rule]};
}

// Year records: built on first use of a rule, under gBuildLock; gBuilt publishes them.
tZQDSTYear gRecords[kZQDSTRuleCount][kZQDSTYearCount];
std::atomic<bool> gBuilt[kZQDSTRuleCount];
std::mutex gBuildLock;

bool HasDaylightSaving(tZQDSTPolicy rule) { return rule >= 2 && rule < kZQDSTRuleCount; }

uint32_t MomentOf(int32_t year, const tZQDSTChange& c) {
  return WeekAndWeekdayToTime(year, c.month, c.week, c.weekday, c.hour, c.minute, c.second);
}

// The records of a rule, built when needed; null for rules without daylight saving.
const tZQDSTYear* RecordsOf(tZQDSTPolicy rule) {
  if (!HasDaylightSaving(rule)) return nullptr;
  if (!gBuilt[rule].load(std::memory_order_acquire) && !InitDaylightSaveTable(rule)) return nullptr;
  return gRecords[rule];
}

}  // namespace

// The rule table. Start times are standard wall time; end times the daylight wall time at which
// the clocks go back. The override lists correct the years in which the countries the rules
// stand for changed their clocks differently (see zqdstoverrides.cpp).
constinit const tZQDSTRule kDSTRuleSet[kZQDSTRuleCount] = {
    // 0: rule not set; 1: a zone without daylight saving.
    {kZQDSTNorthern, 0, kNoChange, kNoChange, nullptr, nullptr},
    {kZQDSTNorthern, 0, kNoChange, kNoChange, nullptr, nullptr},
    // 2: first Sunday of April 02:00 - last Sunday of October 02:00 (North America).
    Northern(Change(4, 1, kSunday, 2, 0), Change(10, kLast, kSunday, 2, 0), 2),
    // 3: last Sunday of March 03:00 - last Sunday of October 04:00 (Europe, UTC+2).
    Northern(Change(3, kLast, kSunday, 3, 0), Change(10, kLast, kSunday, 4, 0), 3),
    // 4: last Sunday of March 02:00 - last Sunday of October 03:00 (Europe, UTC+1).
    Northern(Change(3, kLast, kSunday, 2, 0), Change(10, kLast, kSunday, 3, 0), 4),
    // 5: last Sunday of March 01:00 - last Sunday of October 02:00 (Europe, UTC).
    Northern(Change(3, kLast, kSunday, 1, 0), Change(10, kLast, kSunday, 2, 0), 5),
    // 6: last Sunday of March 01:00 - last Sunday of October 02:00 (Britain and Ireland).
    Northern(Change(3, kLast, kSunday, 1, 0), Change(10, kLast, kSunday, 2, 0), 6),
    // 7: last Sunday of October 02:00 - last Sunday of March 03:00 (south-eastern Australia).
    Southern(3600, Change(10, kLast, kSunday, 2, 0), Change(3, kLast, kSunday, 3, 0), 7),
    // 8: first Sunday of October 02:00 - last Sunday of March 02:00 (Tasmania).
    Southern(3600, Change(10, 1, kSunday, 2, 0), Change(3, kLast, kSunday, 2, 0), 8),
    // 9: first Sunday of October 00:00 - last Sunday of February 00:00 (Brazil).
    Southern(3600, Change(10, 1, kSunday, 0, 0), Change(2, kLast, kSunday, 0, 0), 9),
    // 10: last Friday of April 00:00 - last Friday of September 00:00 (Egypt).
    Northern(Change(4, kLast, kFriday, 0, 0), Change(9, kLast, kFriday, 0, 0), 10),
    // 11: last Sunday of March 02:00 - last Sunday of October 03:00 (Russia).
    Northern(Change(3, kLast, kSunday, 2, 0), Change(10, kLast, kSunday, 3, 0), 11),
    // 12: first Sunday of November 02:00 - third Sunday of March 02:00 (Fiji).
    Southern(3600, Change(11, 1, kSunday, 2, 0), Change(3, 3, kSunday, 2, 0), 12),
    // 13: first Sunday of October 02:00 - third Sunday of March 03:00 (New Zealand).
    Southern(3600, Change(10, 1, kSunday, 2, 0), Change(3, 3, kSunday, 3, 0), 13),
    // 14: first Sunday of October 02:45 - third Sunday of March 03:45 (Chatham Islands).
    Southern(3600, Change(10, 1, kSunday, 2, 45), Change(3, 3, kSunday, 3, 45), 14),
    // 15: second Sunday of October 00:00 - second Sunday of March 00:00 (Chile).
    Southern(3600, Change(10, 2, kSunday, 0, 0), Change(3, 2, kSunday, 0, 0), 15),
    // 16: last Sunday of October 02:00 - last Sunday of March 02:00, half an hour (Lord Howe).
    Southern(1800, Change(10, kLast, kSunday, 2, 0), Change(3, kLast, kSunday, 2, 0), 16),
};

uint32_t WeekAndWeekdayToTime(int32_t year, int32_t month, int32_t week, int32_t weekday,
                              int32_t hour, int32_t minute, int32_t second) {
  if (month < 1 || month > 12 || weekday < 1 || weekday > 7) return 0;
  int64_t days = 0;
  if (week <= 0) {
    // From the last day of the month back to the wanted weekday.
    days = ZQDaysFrom1904(year, month, ZQDaysInMonth(month, year));
    const int64_t have = ((days + 5) % 7 + 7) % 7 + 1;  // 1904-01-01 was a Friday (6)
    days -= (have - weekday + 7) % 7;
  } else {
    // From day 7n - 6 forward to the wanted weekday.
    days = ZQDaysFrom1904(year, month, 7 * week - 6);
    const int64_t have = ((days + 5) % 7 + 7) % 7 + 1;
    days += (weekday - have + 7) % 7;
  }
  const int64_t t = days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  if (t < 0) return 0;
  if (t > int64_t(UINT32_MAX)) return UINT32_MAX;
  return uint32_t(t);
}

int32_t GetTableIndexFromTime(uint32_t time) {
  int32_t year = 0, month = 0, day = 0;
  ZQDateFromDays1904(time / 86400u, &year, &month, &day);
  return year - kZQDSTFirstYear;
}

int32_t GetTableIndexFromTime(const ZQDateTimeRec* date) {
  return date == nullptr ? -1 : date->year - kZQDSTFirstYear;
}

int ZQDSTRuleMoments(tZQDSTPolicy rule, int32_t year, uint32_t* start, uint32_t* end) {
  if (!HasDaylightSaving(rule)) return 0;
  const tZQDSTRule& r = kDSTRuleSet[rule];
  if (start != nullptr) *start = MomentOf(year, r.start);
  if (end != nullptr) *end = MomentOf(year, r.end) - uint32_t(r.amount);
  return 1;
}

int InitDaylightSaveTable(tZQDSTPolicy rule) {
  if (!HasDaylightSaving(rule)) return 0;
  std::lock_guard<std::mutex> hold(gBuildLock);
  if (gBuilt[rule].load(std::memory_order_relaxed)) return 1;
  const tZQDSTRule& r = kDSTRuleSet[rule];
  tZQDSTYear* records = gRecords[rule];
  for (int i = 0; i < kZQDSTYearCount; ++i)
    (void)ZQDSTRuleMoments(rule, kZQDSTFirstYear + i, &records[i].start, &records[i].end);
  // Each override replaces the moment of its own year; years without a record are skipped.
  for (const uint32_t* p = r.startOverrides; p != nullptr && *p != 0; ++p) {
    const int32_t index = GetTableIndexFromTime(*p);
    if (index >= 0 && index < kZQDSTYearCount) records[index].start = *p;
  }
  for (const uint32_t* p = r.endOverrides; p != nullptr && *p != 0; ++p) {
    const int32_t index = GetTableIndexFromTime(*p);
    if (index >= 0 && index < kZQDSTYearCount) records[index].end = *p;
  }
  gBuilt[rule].store(true, std::memory_order_release);
  return 1;
}

int VerifyDaylightSaveTable(tZQDSTPolicy rule) { return RecordsOf(rule) != nullptr ? 1 : 0; }

int ZQGetDSTYear(tZQDSTPolicy rule, int32_t index, tZQDSTYear* record) {
  if (index < 0 || index >= kZQDSTYearCount) return 0;
  const tZQDSTYear* records = RecordsOf(rule);
  if (records == nullptr) return 0;
  if (record != nullptr) *record = records[index];
  return 1;
}

void ZQFreeDSTRecords() {
  std::lock_guard<std::mutex> hold(gBuildLock);
  for (auto& built : gBuilt) built.store(false, std::memory_order_release);
}

int32_t DSTIncrement(uint32_t time, tZQDSTPolicy rule) {
  if (!HasDaylightSaving(rule)) return 0;
  const int32_t index = GetTableIndexFromTime(time);
  if (index < 0 || index >= kZQDSTYearCount) return 0;
  const tZQDSTYear* records = RecordsOf(rule);
  if (records == nullptr) return 0;
  const tZQDSTYear& y = records[index];
  const tZQDSTRule& r = kDSTRuleSet[rule];
  if (y.start == y.end) return 0;  // a year without daylight saving
  const bool on = r.kind == kZQDSTSouthern ? (time >= y.start || time < y.end)
                                           : (time >= y.start && time < y.end);
  return on ? r.amount : 0;
}

uint32_t ForceFromForbiddenGap(uint32_t time, tZQDSTPolicy rule) {
  if (!HasDaylightSaving(rule)) return time;
  const int32_t index = GetTableIndexFromTime(time);
  if (index < 0 || index >= kZQDSTYearCount) return time;
  const tZQDSTYear* records = RecordsOf(rule);
  if (records == nullptr) return time;
  const tZQDSTYear& y = records[index];
  const tZQDSTRule& r = kDSTRuleSet[rule];
  // A year without daylight saving (start equal to end; for a northern rule also a start after
  // the end) skips no hour.
  if (y.start == y.end || (r.kind == kZQDSTNorthern && y.start > y.end)) return time;
  if (time >= y.start && time - y.start < uint32_t(r.amount)) return time + uint32_t(r.amount);
  return time;
}
