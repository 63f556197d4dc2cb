/*
 * Steps dates by month or year, finds the bounds of days and months, and moves or measures times
 * across zones. The record forms change single fields and decide on refusal; the time forms go
 * through StepTime, which splits the seconds, calls the record form and writes the seconds back.
 * The real-time interval functions are the apparent ones with UTC as second zone. Nothing is kept
 * between calls.
 */
#include "base/time/zqcalendar.h"

#include "base/time/zqtimezone.h"

namespace {

constexpr int16_t kLastSteppingYear = 2038;   // the last year a step may start from going up
constexpr int16_t kFirstSteppingYear = 1904;  // the first year; stepping down from it is refused

// Splits *time, applies step to the record, rebuilds *time whatever the step answered.
int StepTime(uint32_t* time, int (*step)(ZQDateTimeRec*)) {
  if (time == nullptr) return 0;
  ZQDateTimeRec date;
  ZQSecondsToDate(*time, &date);
  const int result = step(&date);
  (void)ZQDateToSeconds(&date, time);
  return result;
}

}  // namespace

int NextMonth(ZQDateTimeRec* date) {
  if (date == nullptr) return 0;
  if (++date->month > 12) {
    date->month = 1;
    if (date->year > kLastSteppingYear) return 0;
    ++date->year;
  }
  return 1;
}

int PrevMonth(ZQDateTimeRec* date) {
  if (date == nullptr) return 0;
  if (--date->month < 1) {
    date->month = 12;
    if (date->year <= kFirstSteppingYear) return 0;
    --date->year;
  }
  return 1;
}

int NextYear(ZQDateTimeRec* date) {
  if (date == nullptr || date->year > kLastSteppingYear) return 0;
  ++date->year;
  return 1;
}

int PrevYear(ZQDateTimeRec* date) {
  if (date == nullptr || date->year <= kFirstSteppingYear) return 0;
  --date->year;
  return 1;
}

int NextMonth(uint32_t* time) {
  return StepTime(time, [](ZQDateTimeRec* d) { return NextMonth(d); });
}
int PrevMonth(uint32_t* time) {
  return StepTime(time, [](ZQDateTimeRec* d) { return PrevMonth(d); });
}
int NextYear(uint32_t* time) {
  return StepTime(time, [](ZQDateTimeRec* d) { return NextYear(d); });
}
int PrevYear(uint32_t* time) {
  return StepTime(time, [](ZQDateTimeRec* d) { return PrevYear(d); });
}

// The record steps leave the day alone, so this belongs after them: 31 January stepped to February
// 2004 is cut to 29. A length of 0 or less changes nothing.
void ZQPinToMonth(ZQDateTimeRec* date) {
  if (date == nullptr) return;
  const int16_t length = ZQDaysInMonth(date->month, date->year);
  if (length > 0 && date->day > length) date->day = length;
}

uint32_t SecondsLeftInDay(uint32_t time) { return 86400u - time % 86400u; }

uint32_t BeginningOfDay(uint32_t time) { return time - time % 86400u; }

uint32_t FirstOfMonth(uint32_t time) {
  ZQDateTimeRec date;
  ZQSecondsToDate(time, &date);
  return BeginningOfDay(time) - uint32_t(date.day - 1) * 86400u;
}

uint32_t PreviousDayOfWeek(uint32_t time, int16_t weekday) {
  // The inner remainder can be negative, so 7 is added before the second one: weekday 0 gives -1,
  // then 6, then 7 (Saturday).
  const int32_t wanted = ((weekday - 1) % 7 + 7) % 7 + 1;
  // Days to go back, 0 to 6: from a Tuesday (3) to a Friday (6) it is (3 - 6 + 7) % 7 = 4.
  const uint32_t back = uint32_t((TimeToDayOfWeek(time) - wanted + 7) % 7);
  const uint32_t day = BeginningOfDay(time);
  return day < back * 86400u ? 0 : day - back * 86400u;
}

int SameDayCompare(uint32_t a, uint32_t b) {
  const uint32_t da = a / 86400u, db = b / 86400u;
  return da < db ? -1 : (da > db ? 1 : 0);
}

int16_t CalcISOWeekNumber(uint32_t time) {
  ZQDateTimeRec date;
  ZQSecondsToDate(time, &date);
  const int64_t jan1 = ZQDaysFrom1904(date.year, 1, 1) * 86400;
  const int32_t w = TimeToDayOfWeek(uint32_t(jan1));
  const int32_t d = int32_t((int64_t(time) - jan1) / 86400);
  // 1 January 2004 is a Thursday: w = 5, d = 0, b = 5 + 0 - 9 + 7 = 3, week 1. Monday 5 January
  // has d = 4, so b = 7, week 2. 1 January 2010 is a Friday: w = 6, b = -3, week 52.
  int32_t b = w + d - 9;
  if (w < 6) b += 7;
  if (b < 0) return 52;
  return int16_t(b / 7 + 1);
}

uint32_t IncrementApparentTime(uint32_t time, uint32_t seconds, int32_t zoneA, int32_t zoneB,
                               int add) {
  const uint32_t there = ZQConvertTime(time, zoneA, zoneB);
  uint32_t moved = 0;
  // The limit is tested by subtraction, since there + seconds could itself wrap round in 32 bits.
  if (add != 0)
    moved = seconds > UINT32_MAX - there ? UINT32_MAX : there + seconds;
  else
    moved = seconds > there ? 0 : there - seconds;
  return ZQConvertTime(moved, zoneB, zoneA);
}

uint32_t IncrementRealTime(uint32_t time, uint32_t seconds, int32_t zone, int add) {
  return IncrementApparentTime(time, seconds, zone, kZQTimeZoneUTC, add);
}

uint32_t CalculateApparentDifference(uint32_t a, uint32_t b, int32_t zoneA, int32_t zoneB) {
  const uint32_t ca = ZQConvertTime(a, zoneA, zoneB);
  const uint32_t cb = ZQConvertTime(b, zoneA, zoneB);
  return ca > cb ? ca - cb : cb - ca;
}

uint32_t CalculateRealDifference(uint32_t a, uint32_t b, int32_t zone) {
  return CalculateApparentDifference(a, b, zone, kZQTimeZoneUTC);
}
