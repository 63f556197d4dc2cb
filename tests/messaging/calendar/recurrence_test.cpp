// The calendar's clock arithmetic: hand tables of the repeat rules' corner cases, and a
// differential run against dateutil's rrule (tests/messaging/calendar/rrule_oracle.py) over
// generated events in zones with and without daylight saving, across its changes.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/time/zqcalendar.h"
#include "base/time/zqdstrules.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/recurrence.h"
#include "runcommand.h"
#include "sourcedir.h"
#include "testfolder.h"

namespace {

// Builds meetings from wall-clock dates, runs the recurrence functions on them and compares the
// answers with literal times or with the script's output. Times are seconds from 1904 in 32 bits,
// made by T, and carry no zone: a meeting's start is read in the zone passed to the call, while
// its timeZone names the clock its repeats follow. The hand tables keep to one zone unless
// daylight saving is the subject. The generated run depends on the zone table, whose two
// descriptions of a zone are first checked against each other by a test of their own.
uint32_t T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, s));
}

// A zone of the system's own model and the same rule written as a POSIX zone string.
struct tZoneCase {
  // The code handed to the calendar functions. The next two fields repeat its offset and rule for
  // Posix(), so a row must be changed in both places or the oracle works in a different zone.
  int32_t code;
  int quarterHours;
  int rule;
  // The changes: month, week (0 = last), weekday (1 = Sunday), hour of the wall clock.
  int sm, sw, sd, sh, em, ew, ed, eh;
};

// Tests refer to rows by position: 0 is taken as UTC and 2 as Europe +1, and the generator draws
// from indexes 0 to 5. Reordering changes what those tests mean, and a new row needs a larger draw
// to be used.
const tZoneCase kZones[] = {
    {ZQMakeTimeZone(100, 1, 0), 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},         // UTC, no saving
    {ZQMakeTimeZone(110, 1, 22), 22, 1, 0, 0, 0, 0, 0, 0, 0, 0},       // +05:30
    {ZQMakeTimeZone(120, 4, 4), 4, 4, 3, 0, 1, 2, 10, 0, 1, 3},        // Europe +1
    {ZQMakeTimeZone(130, 3, 8), 8, 3, 3, 0, 1, 3, 10, 0, 1, 4},        // Europe +2
    {ZQMakeTimeZone(140, 2, -20), -20, 2, 3, 2, 1, 2, 11, 1, 1, 2},    // North America -5
    {ZQMakeTimeZone(150, 7, 40), 40, 7, 10, 1, 1, 2, 4, 1, 1, 3},      // south-east Australia
};

// Europe +1 has quarterHours 4, so minutes is -60 and the result is STD-1DST,M3.5.0/2,M10.5.0/3.
// The string must stay free of spaces because the oracle's input separates its fields with them.
std::string Posix(const tZoneCase& z) {
  // POSIX offsets are west-positive; the weeks count 1-5 with 5 the last, weekdays from 0.
  const int minutes = -z.quarterHours * 15;
  std::ostringstream s;
  // The sign is written apart from the hours because both parts are taken from the absolute value:
  // +05:30 gives minutes -330 and the text STD-5:30.
  s << "STD" << (minutes < 0 ? "-" : "") << std::abs(minutes) / 60;
  if (std::abs(minutes) % 60 != 0) s << ":" << std::abs(minutes) % 60;
  // Rule 1 stands for no saving and gets no DST part. No offset follows DST, so POSIX takes it as
  // one hour ahead of standard time.
  if (z.rule > 1) {
    s << "DST,M" << z.sm << "." << (z.sw == 0 ? 5 : z.sw) << "." << z.sd - 1 << "/" << z.sh
      << ",M" << z.em << "." << (z.ew == 0 ? 5 : z.ew) << "." << z.ed - 1 << "/" << z.eh;
  }
  return s.str();
}

// An until of 0 means the series has no end. Start and until are in the clock of whichever zone
// the caller later passes, not necessarily in that of `zone`.
tMeetingInfo Meeting(uint32_t start, uint32_t duration, uint8_t kind, uint32_t until = 0,
                     int32_t zone = 0) {
  tMeetingInfo m;
  m.start = start;
  m.duration = duration;
  m.repeatKind = kind;
  m.repeatUntil = until;
  m.timeZone = zone;
  return m;
}

// The first occurrence after `after`, all in one zone without conversions.
uint32_t FirstAfter(const tMeetingInfo& m, uint32_t after) {
  return CalculateFirstMeetingAfterTimeInTZ(m, after, 0, 0, kUserCalendarKind);
}

TEST(Recurrence, RoundUpAndMonthSteps) {
  // The result is strictly greater than the input, so 0 and 7 both move on to a further multiple.
  // kNoTime answers a zero step and a sum past 32 bits: the multiple of 0x20 after 0xFFFFFFF0
  // would be 0x100000000.
  EXPECT_EQ(RoundUpToMultiple(0, 7), 7u);
  EXPECT_EQ(RoundUpToMultiple(6, 7), 7u);
  EXPECT_EQ(RoundUpToMultiple(7, 7), 14u);
  EXPECT_EQ(RoundUpToMultiple(5, 0), kNoTime);
  EXPECT_EQ(RoundUpToMultiple(0xFFFFFFF0u, 0x20), kNoTime);
  // The record is advanced even when the return value is 0, so a caller must test the result
  // before using the date.
  ZQDateTimeRec d{2039, 6, 15, 0, 0, 0, 0};
  EXPECT_EQ(AddMonths(&d, 7), 0);  // January 2040 is refused
  EXPECT_EQ(d.year, 2040);
  EXPECT_EQ(d.month, 1);
  // November plus 15 is month 26, which is February two years on. The day is not checked here,
  // though 30 does not exist in that month.
  ZQDateTimeRec e{2030, 11, 30, 0, 0, 0, 0};
  EXPECT_EQ(AddMonths(&e, 15), 1);
  EXPECT_EQ(e.year, 2032);
  EXPECT_EQ(e.month, 2);
  // The end of a series is inclusive: 0 becomes kNoTime, an end before the start is raised to the
  // start, and any other is moved to the last second of its day, as 10:00 on 1 March becomes
  // 23:59:59.
  EXPECT_EQ(CalcRealRepeatUntilDate(0, 100), kNoTime);
  EXPECT_EQ(CalcRealRepeatUntilDate(T(2025, 1, 1), T(2025, 2, 1)), T(2025, 2, 1));
  EXPECT_EQ(CalcRealRepeatUntilDate(T(2025, 3, 1, 10), T(2025, 2, 1)), T(2025, 3, 1, 23, 59, 59));
}

// Each row: the series, the moment asked about, the first occurrence after it.
struct tFirstCase {
  const char* what;
  tMeetingInfo meeting;
  // The bound is exclusive: an occurrence starting at this very second is skipped.
  uint32_t after;
  uint32_t expect;
};

// The monthly and yearly rows show that the day is taken from the series' start and not from the
// previous occurrence: after 28 February a series begun on the 31st returns to 31 March instead of
// staying on the 28th.
TEST(Recurrence, FirstOccurrenceAfterTable) {
  const uint32_t jan31 = T(2025, 1, 31, 9);
  const uint32_t leap = T(2024, 2, 29, 9);
  const tFirstCase cases[] = {
      {"monthly 31st: February is pinned", Meeting(jan31, 3600, 3), jan31, T(2025, 2, 28, 9)},
      {"monthly 31st: March keeps the 31st", Meeting(jan31, 3600, 3), T(2025, 2, 28, 9),
       T(2025, 3, 31, 9)},
      {"monthly 31st: April has 30 days", Meeting(jan31, 3600, 3), T(2025, 3, 31, 9),
       T(2025, 4, 30, 9)},
      {"monthly 31st: leap February", Meeting(T(2024, 1, 31, 9), 3600, 3), T(2024, 2, 1),
       T(2024, 2, 29, 9)},
      {"yearly 29 February: common year", Meeting(leap, 3600, 4), leap, T(2025, 2, 28, 9)},
      {"yearly 29 February: leap year", Meeting(leap, 3600, 4), T(2027, 3, 1), T(2028, 2, 29, 9)},
      {"nth weekday from the 25th is the last", Meeting(T(2025, 1, 25, 9), 3600, 10),
       T(2025, 2, 1), T(2025, 2, 22, 9)},  // last Saturday of February 2025
      {"nth weekday from the 22nd is the fourth", Meeting(T(2025, 3, 22, 9), 3600, 10),
       T(2025, 5, 1), T(2025, 5, 24, 9)},  // May 2025 has five Saturdays: 3 ... 31
      {"weekdays: after Friday's comes Monday", Meeting(T(2025, 6, 2, 9), 3600, 5),
       T(2025, 6, 6, 9), T(2025, 6, 9, 9)},
      {"weekdays from a Sunday moment", Meeting(T(2025, 6, 2, 9), 3600, 5), T(2025, 6, 8, 12),
       T(2025, 6, 9, 9)},
      {"weekends: after Sunday's comes Saturday", Meeting(T(2025, 6, 7, 9), 3600, 6),
       T(2025, 6, 8, 9), T(2025, 6, 14, 9)},
      {"weekends: after Saturday's comes Sunday", Meeting(T(2025, 6, 7, 9), 3600, 6),
       T(2025, 6, 14, 9), T(2025, 6, 15, 9)},
      {"two months, asked in the start month", Meeting(T(2025, 1, 10, 9), 3600, 8),
       T(2025, 1, 20), T(2025, 3, 10, 9)},
      {"two months, asked three months later", Meeting(T(2025, 1, 10, 9), 3600, 8),
       T(2025, 4, 20), T(2025, 5, 10, 9)},
      {"three months", Meeting(T(2025, 1, 10, 9), 3600, 9), T(2025, 2, 1), T(2025, 4, 10, 9)},
      {"until before the start: the start alone", Meeting(T(2025, 1, 10, 9), 3600, 1,
                                                          T(2025, 1, 1)),
       T(2025, 1, 10, 9), kNoTime},
      {"until covers its whole day", Meeting(T(2025, 1, 10, 9), 3600, 1, T(2025, 1, 12, 8)),
       T(2025, 1, 11, 9), T(2025, 1, 12, 9)},
      {"until ends after its day", Meeting(T(2025, 1, 10, 9), 3600, 1, T(2025, 1, 12, 8)),
       T(2025, 1, 12, 9), kNoTime},
      {"at an occurrence's start: the next one", Meeting(T(2025, 1, 10, 9), 3600, 2),
       T(2025, 1, 17, 9), T(2025, 1, 24, 9)},
      {"every two weeks", Meeting(T(2025, 1, 10, 9), 3600, 7), T(2025, 1, 17, 9),
       T(2025, 1, 24, 9)},
      {"no repeats, asked before", Meeting(T(2025, 1, 10, 9), 3600, 0), T(2025, 1, 1),
       T(2025, 1, 10, 9)},
      {"no repeats, asked at it", Meeting(T(2025, 1, 10, 9), 3600, 0), T(2025, 1, 10, 9),
       kNoTime},
      {"an unknown kind is no repeat", Meeting(T(2025, 1, 10, 9), 3600, 11), T(2025, 1, 11),
       kNoTime},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which one failed.
  for (const tFirstCase& c : cases) EXPECT_EQ(FirstAfter(c.meeting, c.after), c.expect) << c.what;
}

TEST(Recurrence, DailyKeepsWallClockAcrossDaylightSaving) {
  const int32_t europe = kZones[2].code, utc = kZones[0].code;
  // 09:00 in Europe +1 is 08:00 UTC in winter and 07:00 UTC in summer.
  const tMeetingInfo m = Meeting(T(2025, 3, 28, 8), 3600, 1, 0, europe);  // given in UTC
  // The third argument is the zone of the meeting's start and of the moment asked about, the
  // fourth that of the answer. On the 29th winter time still holds, so 09:00 in Europe is 08:00
  // UTC.
  EXPECT_EQ(CalculateFirstMeetingAfterTimeInTZ(m, T(2025, 3, 28, 9), utc, utc, 21),
            T(2025, 3, 29, 8));
  EXPECT_EQ(CalculateFirstMeetingAfterTimeInTZ(m, T(2025, 3, 29, 9), utc, utc, 21),
            T(2025, 3, 30, 7));
  // Same question as above with the answer wanted in Europe's clock: 07:00 UTC on the 30th reads
  // as 09:00 there.
  EXPECT_EQ(CalculateFirstMeetingAfterTimeInTZ(m, T(2025, 3, 29, 9), utc, europe, 21),
            T(2025, 3, 30, 9));
  // The meeting lasts an hour of real time: active at 07:30 UTC on the 30th, not at 08:00.
  uint32_t at = 0;
  // The occurrence runs from 07:00 to 08:00 UTC. Its start comes back through `at` in the zone
  // passed in, here UTC.
  EXPECT_EQ(DoesMeetingOccur(m, T(2025, 3, 30, 7, 30), T(2025, 3, 30, 7, 31), &at, utc, 21), 1);
  EXPECT_EQ(at, T(2025, 3, 30, 7));
  at = 0;
  EXPECT_EQ(DoesMeetingOccur(m, T(2025, 3, 30, 8), T(2025, 3, 30, 8, 1), &at, utc, 21), 0);
}

TEST(Recurrence, OverlapCases) {
  const tMeetingInfo daily = Meeting(T(2025, 5, 1, 9), 3600, 1);
  uint32_t at = 0;
  // Ending exactly where the span begins is no overlap; the next occurrence inside the span is.
  EXPECT_EQ(DoesMeetingOccur(daily, T(2025, 5, 3, 10), T(2025, 5, 3, 11), &at, 0, 21), 0);
  EXPECT_EQ(DoesMeetingOccur(daily, T(2025, 5, 3, 10), T(2025, 5, 4, 9, 30), &at, 0, 21), 1);
  EXPECT_EQ(at, T(2025, 5, 4, 9));
  // A span wholly before the series.
  at = 7;
  // The 7 put in `at` beforehand shows that a negative answer writes 0 instead of leaving the
  // caller's value.
  EXPECT_EQ(DoesMeetingOccur(daily, T(2025, 4, 1), T(2025, 4, 2), &at, 0, 21), 0);
  EXPECT_EQ(at, 0u);
  // A zero-length meeting is never active at its own start.
  const tMeetingInfo instant = Meeting(T(2025, 5, 1, 9), 0, 0);
  // Asked for a moment, an empty meeting is not active; asked for a span around it, it does occur.
  // Changing the overlap comparison for one case can break the other.
  EXPECT_EQ(MeetingActiveNow(instant, T(2025, 5, 1, 9), &at, 0, 21), 0);
  EXPECT_EQ(DoesMeetingOccur(instant, T(2025, 5, 1, 8), T(2025, 5, 1, 10), &at, 0, 21), 1);
  // A to-do entry never occurs, nor blocks time; an appointment outside a calendar is free.
  tMeetingInfo todo = daily;
  todo.todo = 1;
  at = 7;
  EXPECT_EQ(DoesMeetingOccur(todo, T(2025, 5, 1), T(2025, 6, 1), &at, 0, 21), 0);
  EXPECT_EQ(at, 0u);
  tMeetingInfo inMailbox = daily;
  InterpretAndMungeMeetingInfo(&inMailbox, 0, 1);
  EXPECT_EQ(inMailbox.busyState, kBusyFree);
  // Unlike the appointment above, the to-do entry is free even with the calendar kind 21.
  InterpretAndMungeMeetingInfo(&todo, 0, 21);
  EXPECT_EQ(todo.busyState, kBusyFree);
}

TEST(Recurrence, ReminderAndSnoozeTimes) {
  const tMeetingInfo daily = Meeting(T(2025, 5, 1, 9), 3600, 1);
  // Lead 15 minutes, the last reminder at 08:50: due at 08:45 of the next day.
  EXPECT_EQ(CalculateTimeOfNextAlarm(900, 0, daily, T(2025, 5, 3, 8, 50), 0, 21),
            T(2025, 5, 4, 8, 45));
  // A snooze time between the last reminder and that time takes its place; one before the last
  // reminder does not.
  EXPECT_EQ(CalculateTimeOfNextAlarm(900, T(2025, 5, 3, 9, 10), daily, T(2025, 5, 3, 8, 50), 0,
                                     21),
            T(2025, 5, 3, 9, 10));
  EXPECT_EQ(CalculateTimeOfNextAlarm(900, T(2025, 5, 3, 8), daily, T(2025, 5, 3, 8, 50), 0, 21),
            T(2025, 5, 4, 8, 45));
  // A done to-do entry has no reminder; an open one is reminded before its due time.
  tMeetingInfo todo = Meeting(T(2025, 5, 1, 9), 7200, 0);
  todo.todo = 1;
  // The due time is the start plus the duration, 11:00, and ten minutes earlier is 10:50. Counted
  // from the start, the reminder would have been 08:50, already past at 09:30.
  EXPECT_EQ(CalculateTimeOfNextAlarm(600, 0, todo, T(2025, 5, 1, 9, 30), 0, 21),
            T(2025, 5, 1, 10, 50));
  todo.done = 1;
  EXPECT_EQ(CalculateTimeOfNextAlarm(600, 0, todo, T(2025, 5, 1), 0, 21), kNoTime);
  // Snooze: 0 none, +600 ten minutes on, -900 a quarter before the next occurrence, never
  // before now.
  const uint32_t now = T(2025, 5, 3, 8, 50);
  EXPECT_EQ(CalculateAbsoluteSnoozeTime(now, now, 0, daily, 0), kNoTime);
  EXPECT_EQ(CalculateAbsoluteSnoozeTime(now, now, 600, daily, 0), T(2025, 5, 3, 9));
  // A quarter before the 09:00 occurrence is 08:45, which is already past at 08:50, so the result
  // is raised to now. Asked at 08:00 in the next check, 08:45 stands.
  EXPECT_EQ(CalculateAbsoluteSnoozeTime(now, now, -900, daily, 0), now);
  EXPECT_EQ(CalculateAbsoluteSnoozeTime(T(2025, 5, 3, 8), T(2025, 5, 3, 8), -900, daily, 0),
            T(2025, 5, 3, 8, 45));
  const tMeetingInfo once = Meeting(T(2025, 5, 1, 9), 3600, 0);
  EXPECT_EQ(CalculateAbsoluteSnoozeTime(now, now, -900, once, 0), kNoTime - 900);
}

TEST(Recurrence, AllDayPeriodsAndBrackets) {
  // Both conditions are needed: the start must be a midnight and the length must reach a midnight
  // again. The third check has a full 24 hours but starts at 01:00.
  EXPECT_EQ(IsAllDayEvent(T(2025, 5, 1), 86400, 0), 1);
  EXPECT_EQ(IsAllDayEvent(T(2025, 5, 1), 3600, 0), 0);
  EXPECT_EQ(IsAllDayEvent(T(2025, 5, 1, 1), 86400, 0), 0);
  // A day holding the spring change lasts 23 real hours in Europe +1.
  EXPECT_EQ(IsAllDayEvent(T(2025, 3, 30), 82800, kZones[2].code), 1);
  uint32_t start = T(2025, 5, 1, 10), duration = 3600;
  ConvertToAllDayEvent(&start, &duration, 0, 0);
  EXPECT_EQ(start, T(2025, 5, 1));
  EXPECT_EQ(duration, 86400u);
  // The period packs two clock readings in decimal digits, hours and minutes of the start times
  // 10000 plus those of the duration: 9:30 and 1:15 give 930 * 10000 + 115.
  EXPECT_EQ(MidnightDeltaAndDurationToEventPeriod(9 * 3600 + 1800, 4500), 9300115u);
  uint32_t delta = 0;
  EventPeriodToMidnightDeltaAndDuration(9300115, &delta, &duration);
  EXPECT_EQ(delta, 34200u);
  EXPECT_EQ(duration, 4500u);
  uint32_t from = 0, to = 0;
  // The 14th is a Wednesday, and the bracket runs from Monday's midnight to the next Monday's, so
  // `to` is the first second outside the week.
  ASSERT_EQ(CalculateTimeBracket(T(2025, 5, 14, 10), 159, &from, &to, 2), 1);
  EXPECT_EQ(from, T(2025, 5, 12));
  EXPECT_EQ(to, T(2025, 5, 19));
  // A bracket kind that is not supported returns 0.
  EXPECT_EQ(CalculateTimeBracket(T(2025, 5, 14, 10), 1, &from, &to, 2), 0);
}

// The zone table above matches the library's rules in the years the generated events use.
TEST(Recurrence, ZoneStringsMatchTheRules) {
  for (const tZoneCase& z : kZones) {
    if (z.rule <= 1) continue;
    for (int year = 2010; year <= 2031; ++year) {
      tZQDSTYear record;
      ASSERT_EQ(ZQGetDSTYear(z.rule, year - kZQDSTFirstYear, &record), 1);
      // Before the spring change the wall clock shows standard time, so the start needs no
      // correction. For the Australian row it falls in October, after the end in April of the same
      // record year.
      EXPECT_EQ(record.start, WeekAndWeekdayToTime(year, z.sm, z.sw, z.sd, z.sh, 0, 0))
          << Posix(z) << " " << year;
      // The table gives the end as read on the daylight clock, the record holds it in standard
      // time, an hour less: Europe's 03:00 is stored as 02:00.
      EXPECT_EQ(record.end, WeekAndWeekdayToTime(year, z.em, z.ew, z.ed, z.eh, 0, 0) - 3600)
          << Posix(z) << " " << year;
    }
  }
}

TEST(Recurrence, AgreesWithRruleAcrossZones) {
  constexpr int kCases = 2000, kListed = 14;
  // The fixed seed repeats the same cases on each run of a build, so a reported failure can be
  // reproduced. An added or removed pick() shifts the cases that follow it.
  std::mt19937 random(79);
  const auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  const uint32_t hours[] = {0, 1800, 5400, 9000, 9 * 3600, 12 * 3600 + 900, 23 * 3600 + 1800};
  // Lengths of 25 hours and of three days exceed the daily interval, so occurrences of one series
  // overlap each other and the earliest one touching the span may lie several steps back.
  const uint32_t durations[] = {0, 1800, 3600, 5400, 86400, 90000, 3 * 86400};
  struct tCase {
    // `po` is the zone in which the times are given and answered, `own` the meeting's zone, in
    // which the repeats are laid out. They are drawn independently and may be equal.
    const tZoneCase* po;
    const tZoneCase* own;
    tMeetingInfo meeting;
    uint32_t after, from, to;
  };
  std::vector<tCase> cases;
  TestFolder folder;
  const std::string input = folder.File("cases");
  std::ofstream out(input);
  for (int i = 0; i < kCases; ++i) {
    tCase c;
    c.po = &kZones[pick(6)];
    c.own = &kZones[pick(6)];
    // Days are added to the first of the month, so a draw beyond its end rolls into the next month
    // instead of making an invalid date.
    const uint32_t day = T(2012 + pick(14), 1 + pick(12), 1) + uint32_t(pick(31)) * 86400;
    const uint32_t start = day + (pick(3) == 0 ? uint32_t(pick(86400)) : hours[pick(7)]);
    const uint8_t kind = uint8_t(pick(11));
    uint32_t until = 0;
    // The end ranges from ten days before the start to about 390 days after it, which also covers
    // series cut down to their start. Otherwise it stays 0, without end.
    if (pick(3) == 0) until = start + uint32_t(pick(400)) * 86400 - 10 * 86400 + uint32_t(pick(86400));
    c.meeting = Meeting(start, durations[pick(7)], kind, until, c.own->code);
    c.after = start + uint32_t(pick(900)) * 86400 - 30 * 86400 + hours[pick(7)];
    c.from = pick(2) == 0 ? c.after : start + uint32_t(pick(600)) * 86400 + hours[pick(7)];
    // The added 1 keeps the span from being empty; it lasts at most three days.
    c.to = c.from + 1 + uint32_t(pick(3 * 86400));
    // Ten fields in the order the script reads them; a change here needs the same change there.
    out << Posix(*c.po) << " " << Posix(*c.own) << " " << int(kind) << " " << start << " "
        << until << " " << c.after << " " << c.from << " " << c.to << " "
        << c.meeting.duration << " " << kListed << "\n";
    cases.push_back(c);
  }
  // Closing flushes the stream; without it the script could read a file lacking its last cases.
  out.close();
  const std::string script = SourceDirOf(__FILE__) + "/rrule_oracle.py";
  const CommandRun run = RunCommand("python3 '" + script + "' < '" + input + "'");
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.status, 0);
  std::istringstream answers(run.out);
  int failures = 0;
  for (const tCase& c : cases) {
    std::string line;
    // Answers are matched to cases by position alone, so a missing line ends the test.
    ASSERT_TRUE(std::getline(answers, line));
    std::istringstream fields(line);
    uint32_t first = 0, occurs = 0, occStart = 0;
    fields >> first >> occurs >> occStart;
    std::vector<uint32_t> listed;
    // The listed occurrences come last because their number varies: the loop reads until the line
    // runs out.
    for (uint32_t o; fields >> o;) listed.push_back(o);

    const int32_t po = c.po->code;
    std::vector<uint32_t> ours;
    tMeetingInfo m = c.meeting;
    // Works on a copy, since the conversion rewrites the times into the meeting's own clock. The
    // calls further down take c.meeting unconverted and are given `po` instead.
    ConvertToMeetingTimeZone(&m, po);
    const uint32_t a = ZQConvertTime(c.after, po, m.timeZone);
    ZQDateTimeRec date;
    ZQSecondsToDate(a, &date);
    // Computed after the conversion, because the end of the day must be that of the meeting's own
    // zone.
    const uint32_t until = CalcRealRepeatUntilDate(m.repeatUntil, m.start);
    tOccurrenceStepper stepper(m);
    // The loop applies the series' end itself, inclusively. It also stops at 2038 and at kListed
    // entries, limits the oracle's list has to share for the two to be equal.
    for (uint32_t o = CalcFirstMeetingTimeAfterFirstTime(m, a, date);
         o != kNoTime && o <= until && o < T(2038, 1, 1) && ours.size() < size_t(kListed); o = stepper.Next(o))
      ours.push_back(o);
    uint32_t at = 0;
    const int overlap = DoesMeetingOccur(c.meeting, c.from, c.to, &at, po, 21);
    const uint32_t mine = CalculateFirstMeetingAfterTimeInTZ(c.meeting, c.after, po, po, 21);
    // `at` is compared even when nothing overlaps, as both sides then give 0.
    if (mine != first || ours != listed || uint32_t(overlap) != occurs || at != occStart) {
      // Details are printed for the first ten mismatches, while the count goes on and is checked
      // at the end.
      if (++failures <= 10)
        ADD_FAILURE() << "case " << Posix(*c.po) << " " << Posix(*c.own) << " kind "
                      << int(c.meeting.repeatKind) << " start " << c.meeting.start << " until "
                      << c.meeting.repeatUntil << " after " << c.after << " span " << c.from
                      << "-" << c.to << " duration " << c.meeting.duration << "\n  oracle "
                      << line << "\n  ours   " << mine << " " << overlap << " " << at << " ["
                      << ours.size() << " listed, first " << (ours.empty() ? 0 : ours[0])
                      << "]";
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
