// Calendar arithmetic on 1904-second times and ZQDateTimeRec records (zqtime.h): stepping months
// and years within 1904-2039, the start of a day or month, the previous given weekday, the
// system's week number, and intervals added or measured in the wall-clock time of a zone or in
// real elapsed time (zone codes of zqtimezone.h). Stateless; safe on any thread.
#pragma once

#include <cstdint>

#include "base/time/zqtime.h"

// ---- Stepping (answer 1 on success, 0 when refused) ----

// Month + 1; after December the month becomes 1 and the year grows. When the year is above 2038
// the step is refused with the month left at 1 and the year unchanged.
int NextMonth(ZQDateTimeRec* date);
// Month - 1; before January the month becomes 12 and the year shrinks. When the year is 1904 or
// less the step is refused with the month left at 12 and the year unchanged.
int PrevMonth(ZQDateTimeRec* date);
// Year + 1, refused (record unchanged) when the year is above 2038.
int NextYear(ZQDateTimeRec* date);
// Year - 1, refused (record unchanged) when the year is 1904 or less.
int PrevYear(ZQDateTimeRec* date);
// The same on a time: split, step, rebuild with ZQDateToSeconds (also when refused), answer the
// step's result. The day is not pinned: 31 January plus one month is 2 or 3 March.
int NextMonth(uint32_t* time);
int PrevMonth(uint32_t* time);
int NextYear(uint32_t* time);
int PrevYear(uint32_t* time);

// Cuts the day to the length of the record's month (ZQDaysInMonth).
void ZQPinToMonth(ZQDateTimeRec* date);

// 86400 - hour x 3600 - minute x 60 - second of the time.
uint32_t SecondsLeftInDay(uint32_t time);
// The same day at 00:00:00.
uint32_t BeginningOfDay(uint32_t time);
// Day 1 of the time's month at 00:00:00.
uint32_t FirstOfMonth(uint32_t time);
// 00:00:00 of the latest day on or before the time's day whose weekday is weekday (1 = Sunday ...
// 7 = Saturday; other values are taken modulo 7 into that range). Answers 0 when that day would
// lie before 1904.
uint32_t PreviousDayOfWeek(uint32_t time, int16_t weekday);
// -1, 0 or 1 comparing the whole local days since 1904 of a and b.
int SameDayCompare(uint32_t a, uint32_t b);

// The system's week number of the time: with w the weekday (1 = Sunday) of 1 January of the
// time's year and d the whole days since then, b = w + d - 9 (plus 7 when w is below 6); 52 when
// b is negative (days before the first week count as week 52 of the previous year, never 53),
// else b / 7 + 1 (late December days of the next year's first week give 53). Otherwise the
// result is the ISO 8601 week number.
int16_t CalcISOWeekNumber(uint32_t time);

// ---- Intervals across zones ----

// Converts time from zone a to zone b (ZQConvertTime), adds the seconds there (add non-zero) or
// takes them away, and converts back from b to a. An addition past the range gives 0xFFFFFFFF
// and a subtraction below 0 gives 0 before the conversion back (which leaves both as they are).
uint32_t IncrementApparentTime(uint32_t time, uint32_t seconds, int32_t zoneA, int32_t zoneB,
                               int add);
// IncrementApparentTime with b = UTC: the seconds are real elapsed time, so an interval that
// spans a daylight-saving change ends at a wall-clock time one hour off.
uint32_t IncrementRealTime(uint32_t time, uint32_t seconds, int32_t zone, int add);
// The absolute difference of a and b after converting both from zone a to zone b.
uint32_t CalculateApparentDifference(uint32_t a, uint32_t b, int32_t zoneA, int32_t zoneB);
// CalculateApparentDifference with b = UTC: the real seconds between two local times.
uint32_t CalculateRealDifference(uint32_t a, uint32_t b, int32_t zone);
