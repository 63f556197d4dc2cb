/*
 * Checks month, year, day and week arithmetic on times counted in seconds from 1904-01-01 in an
 * unsigned 32-bit value, and on the broken-down records that go with them. At builds such times
 * from calendar fields, so the cases read as dates rather than as second counts. Weekdays and week
 * numbers are also held against the C library over runs of days, after moving the count to the
 * 1970 epoch. The interval tests use a zone whose clocks change, because only there do elapsed
 * time and clock time part.
 */
#include "base/time/zqcalendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "base/time/zqtimezone.h"

namespace {

constexpr uint32_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, s));
}

ZQDateTimeRec Rec(int y, int mo, int d, int h = 0) {
  return ZQDateTimeRec{int16_t(y), int16_t(mo), int16_t(d), int16_t(h), 0, 0, 0};
}

// Rule 2 with a standard offset of -32 quarter hours, 8 hours behind UTC. The interval tests rely
// on its clocks going forward on 4 April 2004 and back on 31 October 2004.
const int32_t kPacific = ZQMakeTimeZone(100, 2, -32);

// The range is 1904 to 2039. A step out of it returns 0, but a month step has wrapped the month by
// then, so a caller must not take the record as unchanged after a 0.
TEST(ZQCalendarStep, Records) {
  const struct {
    int (*step)(ZQDateTimeRec*);
    ZQDateTimeRec in;
    int ok;
    int year, month;
  } cases[] = {
      {NextMonth, Rec(2038, 12, 15), 1, 2039, 1},
      {NextMonth, Rec(2039, 12, 15), 0, 2039, 1},  // refused: month 1, year kept
      {NextMonth, Rec(2039, 11, 15), 1, 2039, 12},
      {PrevMonth, Rec(1905, 1, 15), 1, 1904, 12},
      {PrevMonth, Rec(1904, 1, 15), 0, 1904, 12},  // refused: month 12, year kept
      {PrevMonth, Rec(1904, 2, 15), 1, 1904, 1},
      {NextYear, Rec(2038, 6, 1), 1, 2039, 6},
      {NextYear, Rec(2039, 6, 1), 0, 2039, 6},
      {PrevYear, Rec(1905, 6, 1), 1, 1904, 6},
      {PrevYear, Rec(1904, 6, 1), 0, 1904, 6},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    ZQDateTimeRec d = cases[i].in;
    EXPECT_EQ(cases[i].step(&d), cases[i].ok);
    EXPECT_EQ(d.year, cases[i].year);
    EXPECT_EQ(d.month, cases[i].month);
    EXPECT_EQ(d.day, cases[i].in.day);
  }
  // The cast picks the record overload; a bare nullptr would fit the uint32_t pointer just as well
  // and not compile.
  EXPECT_EQ(NextMonth(static_cast<ZQDateTimeRec*>(nullptr)), 0);
}

// The time overloads step the fields and turn them back into seconds without pinning the day, so a
// day past the month's end runs on: 31 January 2005 becomes 31 February, 3 days past the 28th,
// hence 3 March. In the same way PrevMonth from 31 March 2004 ends in March again.
TEST(ZQCalendarStep, Times) {
  const struct {
    int (*step)(uint32_t*);
    uint32_t in;
    int ok;
    uint32_t out;
  } cases[] = {
      {NextMonth, At(2038, 12, 15, 9), 1, At(2039, 1, 15, 9)},
      {NextMonth, At(2039, 12, 15, 9), 0, At(2039, 1, 15, 9)},  // rebuilt although refused
      {NextMonth, At(2004, 1, 31), 1, At(2004, 3, 2)},          // 31 February 2004 is 2 March
      {NextMonth, At(2005, 1, 31), 1, At(2005, 3, 3)},
      {PrevMonth, At(2004, 3, 31), 1, At(2004, 3, 2)},
      {NextYear, At(2004, 2, 29), 1, At(2005, 3, 1)},
      {PrevYear, At(1905, 7, 1), 1, At(1904, 7, 1)},
      {PrevYear, At(1904, 7, 1), 0, At(1904, 7, 1)},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    uint32_t t = cases[i].in;
    EXPECT_EQ(cases[i].step(&t), cases[i].ok);
    EXPECT_EQ(t, cases[i].out);
  }
}

TEST(ZQCalendarDay, PinsAndBoundaries) {
  ZQDateTimeRec d = Rec(2004, 2, 31);
  ZQPinToMonth(&d);
  EXPECT_EQ(d.day, 29);
  d = Rec(2003, 2, 31);
  ZQPinToMonth(&d);
  EXPECT_EQ(d.day, 28);
  d = Rec(2004, 4, 31);
  ZQPinToMonth(&d);
  EXPECT_EQ(d.day, 30);
  d = Rec(2004, 4, 12);
  ZQPinToMonth(&d);
  EXPECT_EQ(d.day, 12);

  // The count runs to the next midnight, so midnight itself gives a full 86400 and not 0. 10:30
  // leaves 13.5 hours, which is 48600 seconds.
  EXPECT_EQ(SecondsLeftInDay(At(2004, 7, 1)), 86400u);
  EXPECT_EQ(SecondsLeftInDay(At(2004, 7, 1, 23, 59, 59)), 1u);
  EXPECT_EQ(SecondsLeftInDay(At(2004, 7, 1, 10, 30)), 48600u);
  EXPECT_EQ(BeginningOfDay(At(2004, 7, 1, 10, 30, 5)), At(2004, 7, 1));
  EXPECT_EQ(FirstOfMonth(At(2004, 7, 31, 10, 30, 5)), At(2004, 7, 1));
  EXPECT_EQ(FirstOfMonth(At(1904, 1, 1)), 0u);
  EXPECT_EQ(SameDayCompare(At(2004, 7, 1), At(2004, 7, 1, 23, 59, 59)), 0);
  EXPECT_EQ(SameDayCompare(At(2004, 7, 1, 23, 59, 59), At(2004, 7, 2)), -1);
  EXPECT_EQ(SameDayCompare(At(2004, 7, 3), At(2004, 7, 2, 12)), 1);
}

// Weekdays count from 1 for Sunday to 7 for Saturday. The result is midnight of the latest such
// day that is not after the given time, so the day itself qualifies.
TEST(ZQCalendarDay, PreviousDayOfWeek) {
  const uint32_t wednesday = At(2004, 7, 7, 10);               // a Wednesday
  EXPECT_EQ(PreviousDayOfWeek(wednesday, 1), At(2004, 7, 4));  // the Sunday before
  EXPECT_EQ(PreviousDayOfWeek(wednesday, 4), At(2004, 7, 7));  // that Wednesday
  EXPECT_EQ(PreviousDayOfWeek(wednesday, 5), At(2004, 7, 1));  // Thursday a week earlier
  EXPECT_EQ(PreviousDayOfWeek(wednesday, 7), At(2004, 7, 3));
  EXPECT_EQ(PreviousDayOfWeek(0, 6), 0u);  // 1904-01-01 is a Friday
  // Day 3 of the count is Monday 4 January 1904, so the Sunday before it is day 2.
  EXPECT_EQ(PreviousDayOfWeek(86400 * 3, 1), 86400u * 2);
  EXPECT_EQ(PreviousDayOfWeek(0, 1), 0u);  // the Sunday before lies before 1904
  // Against the C library's weekdays, every weekday for a run of days.
  for (uint32_t t = At(2003, 12, 20, 8); t < At(2004, 1, 20); t += 86400 + 3600) {
    // The 25-hour step moves the time of day on by an hour per round, so the cut to midnight is
    // tried at different hours.
    for (int16_t w = 1; w <= 7; ++w) {
      const uint32_t r = PreviousDayOfWeek(t, w);
      const time_t unix = time_t(int64_t(r) - int64_t(kZQSeconds1904To1970));
      struct tm fields;
      gmtime_r(&unix, &fields);
      // tm_wday counts from 0 for Sunday, hence the 1 added.
      ASSERT_EQ(fields.tm_wday + 1, w);
      ASSERT_EQ(r % 86400, 0u);
      ASSERT_LE(r, t);
      // Together with the check before it, this keeps the result within the seven days ending at
      // t, so it is the nearest match and not one from an earlier week.
      ASSERT_GT(r + 7 * 86400, t);
    }
  }
}

TEST(ZQCalendarWeek, Examples) {
  EXPECT_EQ(CalcISOWeekNumber(At(2005, 1, 1, 12)), 52);  // a Saturday
  EXPECT_EQ(CalcISOWeekNumber(At(2005, 1, 3)), 1);       // a Monday
  EXPECT_EQ(CalcISOWeekNumber(At(2004, 1, 1)), 1);       // a Thursday
  EXPECT_EQ(CalcISOWeekNumber(At(2004, 12, 31)), 53);    // ISO week 53 of 2004
  EXPECT_EQ(CalcISOWeekNumber(At(2008, 12, 29)), 53);    // ISO week 1 of 2009
  EXPECT_EQ(CalcISOWeekNumber(At(2010, 1, 1)), 52);      // ISO week 53 of 2009
}

// Against the C library's ISO 8601 week (%V, %G): equal, except that days before a year's first
// week are week 52 and late December days of the next year's first week are week 53.
TEST(ZQCalendarWeek, MatchesIsoWeeksElsewhere) {
  for (uint32_t t = At(1905, 1, 1, 6); t < At(2039, 12, 31); t += 86400) {
    // Both operands are widened to signed 64 bits because times before 1970 give a negative
    // result, which unsigned 32-bit subtraction would wrap.
    const time_t unix = time_t(int64_t(t) - int64_t(kZQSeconds1904To1970));
    struct tm fields;
    gmtime_r(&unix, &fields);
    char week[8], year[8];
    strftime(week, sizeof week, "%V", &fields);
    strftime(year, sizeof year, "%G", &fields);
    const int isoWeek = std::atoi(week), isoYear = std::atoi(year);
    const int ours = CalcISOWeekNumber(t);
    if (isoYear < fields.tm_year + 1900)
      ASSERT_EQ(ours, 52) << t;
    else if (isoYear > fields.tm_year + 1900)
      ASSERT_EQ(ours, 53) << t;
    else
      ASSERT_EQ(ours, isoWeek) << t;
  }
}

// The last argument of the increments gives the direction, 1 to add and 0 to subtract. Real time
// counts elapsed seconds, while apparent time counts what the clock shows.
TEST(ZQCalendarInterval, Examples) {
  const uint32_t t = At(2004, 4, 3, 12);
  // A day of real time over the spring change ends an hour later on the clock.
  EXPECT_EQ(IncrementRealTime(t, 86400, kPacific, 1), At(2004, 4, 4, 13));
  EXPECT_EQ(IncrementApparentTime(t, 86400, kPacific, kPacific, 1), At(2004, 4, 4, 12));
  EXPECT_EQ(IncrementRealTime(At(2004, 4, 4, 13), 86400, kPacific, 0), t);
  EXPECT_EQ(IncrementApparentTime(At(2004, 4, 4, 12), 86400, kPacific, kPacific, 0), t);
  // And over the autumn change an hour earlier.
  EXPECT_EQ(IncrementRealTime(At(2004, 10, 30, 12), 86400, kPacific, 1), At(2004, 10, 31, 11));
  // Noon to noon over the skipped hour is 23 elapsed hours, 82800 seconds, whichever of the two
  // times comes first.
  EXPECT_EQ(CalculateRealDifference(t, At(2004, 4, 4, 12), kPacific), 82800u);
  EXPECT_EQ(CalculateRealDifference(At(2004, 4, 4, 12), t, kPacific), 82800u);
  EXPECT_EQ(CalculateApparentDifference(t, At(2004, 4, 4, 12), kPacific, kPacific), 86400u);
  // Without zones the seconds are added as they are.
  EXPECT_EQ(IncrementApparentTime(t, 60, 0, 0, 1), t + 60);
}

TEST(ZQCalendarInterval, Clamps) {
  // The sum would be 0x100010000, which does not fit 32 bits, so the result stops at the highest
  // value instead of wrapping to a time in 1904. The two subtractions below stop at 0 likewise.
  EXPECT_EQ(IncrementRealTime(0xFFFF0000u, 0x20000u, kPacific, 1), 0xFFFFFFFFu);
  EXPECT_EQ(IncrementRealTime(200000, 300000, kPacific, 0), 0u);
  EXPECT_EQ(IncrementApparentTime(5, 10, kZQTimeZoneUTC, kZQTimeZoneUTC, 0), 0u);
}

}  // namespace
