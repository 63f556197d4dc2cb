// The system's time base: unsigned 32-bit counts of seconds since 1904-01-01 00:00 in local time
// ("1904 seconds"). 0 also stands for "no time"; the range ends on 2040-02-06 06:28:15.
//
// This module converts between 1904 seconds, native times (64-bit counts of 100-nanosecond units
// since 1601-01-01, always meaning local time here) and the broken-down ZQDateTimeRec, and reads
// the current local time. All calendar arithmetic is our own (proleptic Gregorian calendar); only
// ZQGetDateTime and the current offset (zqtimezone.h) ask the operating system, through
// clock_gettime and localtime_r.
//
// Every function is stateless and safe on any thread.
#pragma once

#include <cstdint>
#include <ctime>

// A broken-down local time. weekday: 1 = Sunday ... 7 = Saturday.
struct ZQDateTimeRec {
  int16_t year;
  int16_t month;   // 1-12
  int16_t day;     // 1-31
  int16_t hour;    // 0-23
  int16_t minute;  // 0-59
  int16_t second;  // 0-59
  int16_t weekday;
};
static_assert(sizeof(ZQDateTimeRec) == 14, "seven 16-bit fields");

// Seconds from 1904-01-01 to 1970-01-01 (the Unix epoch).
constexpr uint32_t kZQSeconds1904To1970 = 2082844800u;
// The native time of 1904-01-01 00:00: 110,667 days after 1601-01-01, in 100-ns units.
constexpr uint64_t ftBase = 110667ull * 86400ull * 10000000ull;
// Native units per second.
constexpr uint64_t kZQNativePerSecond = 10000000ull;

// ---- Calendar helpers ----

// 1 for a leap year of the Gregorian calendar (divisible by 4 and not by 100, or by 400), else 0.
int ZQIsLeapYear(int32_t year);
// The length of month 1-12 of year (February 29 in leap years); 0 for a month outside 1-12.
int16_t ZQDaysInMonth(int32_t month, int32_t year);
// The weekday of a time: 1 (Sunday) to 7 (Saturday). Time 0 (1904-01-01) is a Friday, 6.
int16_t TimeToDayOfWeek(uint32_t time);

// Days from 1904-01-01 to year-month-day (negative before 1904). Month 1-12 is expected; a day
// beyond the month's end counts on into the next month. After H. Hinnant's days_from_civil:
// years are counted in 400-year eras that start in March, so the leap day is the last day of its
// year and needs no special case.
constexpr int64_t ZQDaysFrom1904(int32_t year, int32_t month, int32_t day) {
  const int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                   // [0, 399]
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;  // [0, 336]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
  // 1904-01-01 is day 695,361 counted from 0000-03-01.
  return era * 146097 + doe + (day - 1) - 695361;
}
// Seconds from 1904-01-01 00:00 to a moment (negative before 1904), fields as above.
constexpr int64_t ZQSecondsFrom1904(int32_t year, int32_t month, int32_t day, int32_t hour,
                                    int32_t minute, int32_t second) {
  return ZQDaysFrom1904(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}
static_assert(ZQDaysFrom1904(1904, 1, 1) == 0 &&
              ZQDaysFrom1904(1970, 1, 1) * 86400 == kZQSeconds1904To1970);
static_assert(-ZQDaysFrom1904(1601, 1, 1) == 110667, "ftBase counts 110,667 days");
// The calendar date of a day count from 1904-01-01 (any value, also negative).
void ZQDateFromDays1904(int64_t days, int32_t* year, int32_t* month, int32_t* day);

// ---- 1904 seconds and records ----

// The current local time; 0 when the system time cannot be read or lies outside the range.
void ZQGetDateTime(uint32_t* time);

// The calendar fields of a time, weekday included.
void ZQSecondsToDate(uint32_t time, ZQDateTimeRec* date);

// The time of a record (its weekday is ignored). Answers 1 with *time set on success.
// A record that a Windows system-time conversion would refuse (year outside 1601-30827, month
// outside 1-12, day outside the month, hour above 23, minute or second above 59, negative fields)
// is normalised once: seconds of 60 or more are carried into the minutes, minutes of 60 or more
// into the hours, hours above 23 into the day, months above 12 into the year; then a day beyond
// the month's length is reduced by that length and the month advanced (carrying into the year).
// When the record is still refused, *time = 0 and the answer is 0. A valid moment before 1904
// answers 0 with *time = 0; one after the range answers 0 with *time = 0xFFFFFFFF.
int ZQDateToSeconds(const ZQDateTimeRec* date, uint32_t* time);

// A placeholder kept for callers of the serial-number form: always 0.
uint32_t ZQSerialToTime(int32_t serial);

// The C library's broken-down form of a time: year - 1900, month 0-11, day, hour, minute,
// second, weekday 0 = Sunday; day of the year and the daylight flag 0 (other fields zero).
void MacTimeToTm(uint32_t time, struct tm* out);

// ---- Native times (local, 100-ns units since 1601-01-01) ----

// The time of a native value: 0 before 1904, 0xFFFFFFFF beyond the 32-bit range; fractions of a
// second are dropped.
uint32_t ZQNativeToTime(uint64_t native);
// The same, answering 1 on success and 0 (with *time 0 before 1904, 0xFFFFFFFF when too late).
int ZQNativeToTime(uint64_t native, uint32_t* time);
// ftBase + time x 10,000,000.
void ZQTimeToNative(uint32_t time, uint64_t* native);
