// The system's own daylight-saving rules: 17 fixed rules, indexed by the rule number of a zone
// code (zqtimezone.h), each with the changeover moments of every year from 1986 to 2039. The
// operating system's zone database is never consulted.
//
// A rule is northern (daylight saving between the start and the end of one year) or southern
// (from the start to the end of the year, and from the beginning of the year to the end). Its
// start and end are "n-th weekday of a month at a time of day"; start times are standard wall
// time, end times the daylight wall time at which the clock goes back. The year records hold,
// per year, the start and the end in 1904 seconds of standard local time (end = the end rule's
// moment minus the amount). Override lists replace the computed moments of single years where a
// country's real changeovers differ from the rule; they are generated from the tz database by
// tools/dsttable and live in zqdstoverrides.cpp.
//
// The year records are built at a rule's first use and kept until ZQFreeDSTRecords; they never
// change otherwise. Building is guarded, so the functions are safe on any thread, but
// ZQFreeDSTRecords must not race with their use.
#pragma once

#include <cstdint>

#include "base/time/zqtime.h"

// A rule number 0-16: 0 the rule is not set, 1 a zone without daylight saving.
using tZQDSTPolicy = int16_t;
constexpr tZQDSTPolicy kZQDSTNotSet = 0;
constexpr tZQDSTPolicy kZQDSTNone = 1;
constexpr int kZQDSTRuleCount = 17;

// The years that have records: 1986 .. 2039, index year - 1986.
constexpr int kZQDSTFirstYear = 1986;
constexpr int kZQDSTYearCount = 54;

// Kinds of rule.
constexpr int16_t kZQDSTNorthern = 0;
constexpr int16_t kZQDSTSouthern = 1;

// A changeover rule: week 0 the last such weekday of the month, 1-5 the n-th; weekday 1 = Sunday.
struct tZQDSTChange {
  int16_t month;
  int16_t week;
  int16_t weekday;
  int16_t hour;
  int16_t minute;
  int16_t second;
};

struct tZQDSTRule {
  int16_t kind;    // kZQDSTNorthern or kZQDSTSouthern
  int32_t amount;  // seconds added during daylight saving; 0 for rules 0 and 1
  tZQDSTChange start;
  tZQDSTChange end;
  // Zero-terminated lists of 1904 seconds in standard local time; each replaces the computed
  // start (or end) of its own year. Entries before 1986 are skipped. Null for no overrides.
  const uint32_t* startOverrides;
  const uint32_t* endOverrides;
};

// The rules, indexed by rule number.
extern const tZQDSTRule kDSTRuleSet[kZQDSTRuleCount];

// One year of a rule: daylight saving's start and end in 1904 seconds of standard local time.
struct tZQDSTYear {
  uint32_t start;
  uint32_t end;
};

// The time of the given weekday (1 = Sunday) in the given week of month 1-12 of year, at
// hour:minute:second: week 0 or below the last such weekday of the month (from the last day back
// 0-6 days); week n the first such weekday on or after day 7n - 6 (week 5 may run into the next
// month). 0 for a month outside 1-12 or a weekday outside 1-7, and for a moment before 1904;
// 0xFFFFFFFF for one after the range.
uint32_t WeekAndWeekdayToTime(int32_t year, int32_t month, int32_t week, int32_t weekday,
                              int32_t hour, int32_t minute, int32_t second);

// The year index of a time or record: year - 1986 (negative before 1986, 54 and above after 2039).
int32_t GetTableIndexFromTime(uint32_t time);
int32_t GetTableIndexFromTime(const ZQDateTimeRec* date);

// The moments the rule's own start and end rules give for year (overrides not applied): start,
// and end minus the amount. Answers 0 (nothing written) for rules 0, 1 and above 16.
int ZQDSTRuleMoments(tZQDSTPolicy rule, int32_t year, uint32_t* start, uint32_t* end);

// Builds the rule's year records: the rule's moments of each year, then the overrides. Answers 1
// when the records are (or already were) present, 0 for rules 0, 1 and outside 0-16.
int InitDaylightSaveTable(tZQDSTPolicy rule);
// The same, building only when needed.
int VerifyDaylightSaveTable(tZQDSTPolicy rule);
// Copies the record of year index (0-53) of the rule, building the records when needed. Answers
// 1, or 0 (nothing written) for rules without daylight saving and indexes outside 0-53.
int ZQGetDSTYear(tZQDSTPolicy rule, int32_t index, tZQDSTYear* record);
// Drops every rule's year records; the next use builds them again.
void ZQFreeDSTRecords();

// The amount to add to a standard time of the rule: the rule's amount while daylight saving is
// in effect (northern: start <= time < end; southern: time >= start or time < end, both of the
// time's year), else 0. A year whose start equals its end has no daylight saving (the override
// lists mark years without daylight saving so, for both kinds). 0 for rules 0, 1 and above 16,
// and for times outside 1986-2039.
int32_t DSTIncrement(uint32_t time, tZQDSTPolicy rule);

// A wall-clock time in the hour skipped when daylight saving starts (start <= time < start +
// amount) is moved forward by the amount; any other time is returned unchanged. A year without
// daylight saving (start equal to end, or a northern start after its end) skips no hour.
uint32_t ForceFromForbiddenGap(uint32_t time, tZQDSTPolicy rule);
