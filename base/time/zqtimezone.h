// The system's own time-zone model. A zone code is a signed 32-bit value:
//   bits 0-7   the standard offset from UTC in quarter hours, a signed byte (-56..56);
//   bits 8-15  the daylight-saving rule (zqdstrules.h, 0-16);
//   bits 16-31 the zone number (a multiple of 10 from 10 to 4090, or 2766 for a zone built from
//              observed changeover times that matches no entry of the zone list).
// Code 0 means no zone; 0xFFFF0100 (zone 0xFFFF, rule 1, offset 0) is UTC.
//
// The zone list is string 131 of the program's resources: "name=code;" entries (an enumeration
// string, zqenum.h), read in the system character set at every use. The model never consults the
// operating system's zone settings; only ZQGetTimeZone asks for the machine's current offset.
//
// Every function is safe on any thread (the rules' year records are built under a lock).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "base/time/zqdstrules.h"

constexpr int32_t kZQTimeZoneNone = 0;
constexpr int32_t kZQTimeZoneUTC = int32_t(0xFFFF0100u);
// The zone number of a zone built from observed changeover times.
constexpr int32_t kZQObservedZoneNumber = 2766;
// The string that holds the zone list.
constexpr int32_t kZQZoneListString = 131;

constexpr int32_t ZQZoneNumberOf(int32_t code) { return int32_t(uint32_t(code) >> 16); }
constexpr tZQDSTPolicy ZQZoneRuleOf(int32_t code) { return tZQDSTPolicy((code >> 8) & 0xFF); }
// The standard offset in quarter hours (signed).
constexpr int32_t ZQZoneOffsetOf(int32_t code) { return int8_t(uint8_t(code & 0xFF)); }
constexpr int32_t ZQMakeTimeZone(int32_t zoneNumber, int32_t rule, int32_t quarterHours) {
  return int32_t((uint32_t(zoneNumber) << 16) | (uint32_t(rule & 0xFF) << 8) |
                 uint8_t(int8_t(quarterHours)));
}

// 1 for 0 and for UTC; otherwise 1 only when the rule is 1-16, the zone number is 2766 or a
// multiple of 10 from 10 to 4090 and the offset lies in -56..56; else 0.
int ZQIsValidTimeZone(int32_t code);

// The time shown by clocks of zone `to` at the moment clocks of zone `from` show `time`. A time
// in the hour skipped at the start of daylight saving counts as the hour after; a time in the
// repeated hour at its end counts as standard time. Answers time unchanged when either code is 0
// or invalid, or when time is below 172800 or above 0xFFFD601F (so the result stays in range).
uint32_t ZQConvertTime(uint32_t time, int32_t from, int32_t to);

// The machine's current offset from UTC in seconds, east positive, daylight saving included
// (from localtime_r); 0 when it cannot be read.
int32_t ZQGetTimeZone();

// *offset = the code's standard offset in seconds. For a zone with daylight saving, *start and
// *end receive the current year's start and end (for a southern rule the end of the following
// year, 0 when that year has no record); otherwise both 0. Null outputs are skipped.
void ZQTimesAndOffsetFromTimeZone(int32_t code, uint32_t* start, uint32_t* end, int32_t* offset);
// The same for the year of `now` instead of the current one.
void ZQTimesAndOffsetFromTimeZoneAt(int32_t code, uint32_t now, uint32_t* start, uint32_t* end,
                                    int32_t* offset);

// How a pair of observed changeover times fits a year record.
enum tTZMatchType : int16_t { kTZMatchNone = 0, kTZMatchNear = 1, kTZMatchExact = 2 };

// 1 when a and b are equal or less than 345600 seconds (4 days) apart, else 0.
int SameWeekCompare(uint32_t a, uint32_t b);

// Compares observed start and end with a year record: exact when start equals the record's start
// and end equals the matching end (hemisphere 0: the record's own end; 1: nextYear's end), near
// when both are within SameWeekCompare, else none. A null record (or a null nextYear for
// hemisphere 1) answers none.
tTZMatchType TZMatchRecords(int hemisphere, const tZQDSTYear* year, const tZQDSTYear* nextYear,
                            uint32_t start, uint32_t end);

// The zone code that fits observed changeover times (1904 seconds, standard local time) and an
// offset in seconds: the hemisphere is southern when start and end fall in different years; from
// 1986 on, the rules of that kind are matched against the start's year (the first exact match
// wins, else the last near one; rule 1 when none fits); the zone number is that of the first
// zone-list entry with that rule and offset, else 2766.
int32_t ZQTimeZoneFromDaylightTimesAndOffset(uint32_t start, uint32_t end, int32_t offset);

// Writes the zone's text into the length-prefixed dest (at most capacity characters). The name
// form (when numericOnly is 0 and capacity is 255 or more): the name of the zone-list entry
// whose code equals code. Otherwise, or when no entry matches, the numeric form of the standard
// offset: "+" or "-", then hours and minutes as "%02d%02d" (e.g. "-0330"), which needs a capacity
// of 10. Answers 1 when a text was written; 0 (dest untouched) for a null dest, an invalid code or
// a too small capacity.
int TimeZoneToProvidedBuffer(int32_t code, int numericOnly, StringPtr dest, int capacity);
// Tries the requested form, then the other one; answers 1 when a text was written, else 0.
int ZQTimeZoneToString(int32_t code, int numericOnly, StringPtr dest, int capacity);
// The text (requested form, else the other) in a new handle the caller owns, holding the
// length-prefixed text and sized to it; 0 when there is no text or no memory.
ZQHandle ZQTimeZoneToString(int32_t code, int numericOnly);
