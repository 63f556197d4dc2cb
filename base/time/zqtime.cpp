/*
 * Converts between 1904 seconds, calendar fields and native units, with a day count from 1904 as
 * the common ground: a time splits into whole days and a rest below 86400, and fields become days
 * again through ZQDaysFrom1904. Results are computed in 64 bits and checked before being narrowed
 * to 32. The functions that can fail write their fallback value through the out pointer, so a
 * caller who ignores the answer still reads a defined time.
 */
#include "base/time/zqtime.h"

#include <cstring>
#include <ctime>

namespace {

// Days from 1904-01-01 to 1970-01-01.
constexpr int64_t kDays1904To1970 = ZQDaysFrom1904(1970, 1, 1);

constexpr int16_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The checks a Windows system-time conversion makes (SYSTEMTIME to FILETIME): the fields are
// unsigned 16-bit there, so a negative value is as invalid as one above the limit.
bool SystemWouldAccept(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       int32_t second) {
  if (year < 1601 || year > 30827) return false;
  if (month < 1 || month > 12) return false;
  // Needs the month check above: ZQDaysInMonth gives 0 for a bad month.
  if (day < 1 || day > ZQDaysInMonth(month, year)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  return true;
}

}  // namespace

int ZQIsLeapYear(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int16_t ZQDaysInMonth(int32_t month, int32_t year) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ZQIsLeapYear(year)) return 29;
  return kMonthDays[month - 1];
}

// 172800 is day 2: (2 + 5) % 7 + 1 = 1, Sunday 3 January 1904.
int16_t TimeToDayOfWeek(uint32_t time) {
  // 1904-01-01 was a Friday (6 with Sunday = 1).
  return int16_t((time / 86400u + 5u) % 7u + 1u);
}

void ZQDateFromDays1904(int64_t days, int32_t* year, int32_t* month, int32_t* day) {
  // H. Hinnant's civil_from_days, on days since 1970.
  const int64_t z = days - kDays1904To1970 + 719468;  // days since 0000-03-01
  // Division truncates toward zero, so negative counts are shifted first to round down; this keeps
  // doe non-negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  // The corrections take out the leap days before dividing by 365. The last one holds the era's
  // final day in year 399: for doe 146096, (146096 - 100 + 4 - 1) / 365 = 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Months count from March, and each five-month run of 31, 30, 31, 30, 31 has 153 days. For doy
  // 306, mp is 10, d is 1 and m is 1: 1 January, which belongs to the next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;                             // [1, 31]
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;                                // [1, 12]
  *year = int32_t(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = int32_t(m);
  *day = int32_t(d);
}

void ZQGetDateTime(uint32_t* time) {
  if (time == nullptr) return;
  *time = 0;
  struct timespec now;
  // *time is already 0, so every early return from here on reports "no time".
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  const time_t seconds = now.tv_sec;
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return;
  // localtime_r has already applied the zone and its daylight saving; the fields are turned into
  // 1904 seconds by our own arithmetic, so the result does not depend on time_t's epoch.
  const int64_t days = ZQDaysFrom1904(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const int64_t t = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 +
                    (local.tm_sec > 59 ? 59 : local.tm_sec);  // a leap second reads as :59
  if (t < 0 || t > int64_t(UINT32_MAX)) return;
  *time = uint32_t(t);
}

void ZQSecondsToDate(uint32_t time, ZQDateTimeRec* date) {
  if (date == nullptr) return;
  const uint32_t days = time / 86400u;
  const uint32_t rest = time % 86400u;
  int32_t y = 0, m = 0, d = 0;
  ZQDateFromDays1904(days, &y, &m, &d);
  // A 32-bit time only reaches years 1904 to 2040, so the narrowing loses nothing.
  date->year = int16_t(y);
  date->month = int16_t(m);
  date->day = int16_t(d);
  date->hour = int16_t(rest / 3600u);
  date->minute = int16_t(rest / 60u % 60u);
  date->second = int16_t(rest % 60u);
  date->weekday = TimeToDayOfWeek(time);
}

int ZQDateToSeconds(const ZQDateTimeRec* date, uint32_t* time) {
  uint32_t ignored = 0;
  if (time == nullptr) time = &ignored;
  *time = 0;
  if (date == nullptr) return 0;
  // 32-bit working copies: the carries below may pass the 16-bit range.
  int32_t year = date->year, month = date->month, day = date->day;
  int32_t hour = date->hour, minute = date->minute, second = date->second;
  // Carries run from the smallest unit up, so each unit is reduced after it has received its
  // carry. 2023-12-31 23:59:60 becomes minute 60, hour 24, day 32, and ends as 2024-01-01
  // 00:00:00.
  if (!SystemWouldAccept(year, month, day, hour, minute, second)) {
    // One normalising pass, then the system is asked again.
    if (second >= 60) {
      minute += second / 60;
      second %= 60;
    }
    if (minute >= 60) {
      hour += minute / 60;
      minute %= 60;
    }
    if (hour > 23) {
      day += hour / 24;
      hour %= 24;
    }
    // Months are settled before the day, whose limit depends on month and year. Month 14 of 2023
    // becomes February 2024, with 29 days.
    if (month > 12) {
      year += (month - 1) / 12;
      month = (month - 1) % 12 + 1;
    }
    const int32_t length = ZQDaysInMonth(month, year);
    // Only one month's length is taken off: 62 January becomes 31 February and is refused below. A
    // month below 1 has length 0 and is refused too.
    if (length > 0 && day > length) {
      day -= length;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
    if (!SystemWouldAccept(year, month, day, hour, minute, second)) return 0;
  }
  const int64_t t = ZQDaysFrom1904(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (t < 0) return 0;
  if (t > int64_t(UINT32_MAX)) {
    *time = UINT32_MAX;
    return 0;
  }
  *time = uint32_t(t);
  return 1;
}

uint32_t ZQSerialToTime(int32_t /*serial*/) { return 0; }

void MacTimeToTm(uint32_t time, struct tm* out) {
  if (out == nullptr) return;
  ZQDateTimeRec date;
  ZQSecondsToDate(time, &date);
  // Also clears extra fields a C library may add to struct tm, which are not set below.
  std::memset(out, 0, sizeof *out);
  out->tm_year = date.year - 1900;
  out->tm_mon = date.month - 1;
  out->tm_mday = date.day;
  out->tm_hour = date.hour;
  out->tm_min = date.minute;
  out->tm_sec = date.second;
  out->tm_wday = date.weekday - 1;
}

uint32_t ZQNativeToTime(uint64_t native) {
  // The overload writes its limit value even on failure, so its answer can be dropped.
  uint32_t time = 0;
  (void)ZQNativeToTime(native, &time);
  return time;
}

int ZQNativeToTime(uint64_t native, uint32_t* time) {
  uint32_t ignored = 0;
  if (time == nullptr) time = &ignored;
  // Must come before the subtraction, which is unsigned and would wrap an early value round to a
  // huge one, reported as too late.
  if (native < ftBase) {
    *time = 0;
    return 0;
  }
  const uint64_t seconds = (native - ftBase) / kZQNativePerSecond;
  if (seconds > UINT32_MAX) {
    *time = UINT32_MAX;
    return 0;
  }
  *time = uint32_t(seconds);
  return 1;
}

void ZQTimeToNative(uint32_t time, uint64_t* native) {
  // The factor is widened first, since the product far exceeds 32 bits.
  if (native != nullptr) *native = ftBase + uint64_t(time) * kZQNativePerSecond;
}
