// The schedule arithmetic of the gateways against a table worked out by hand from the schedule
// rules: windows on every day and on a range of days (wrapping past Saturday too), runs per
// window, fixed intervals, windows past midnight, several schedules and periodic runs, and the
// week listing. The calendar week used: Sunday 13 to Saturday 19 December 2026, and the Monday
// after it (21 December).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time/zqtime.h"
#include "messaging/gateways/gwsched.h"

namespace {

// 1904 seconds of a local date and time in December 2026.
uint32_t Dec(int day, int hour, int minute) {
  return uint32_t(ZQSecondsFrom1904(2026, 12, day, hour, minute, 0));
}

tGWSched Window(int16_t kind, int16_t first, int16_t last, int16_t startHour, int16_t startMinute,
                int16_t endHour, int16_t endMinute, int16_t runs, int32_t interval = 0) {
  tGWSched s;
  s.kind = kind;
  s.firstDay = first;
  s.lastDay = last;
  s.startHour = startHour;
  s.startMinute = startMinute;
  s.endHour = endHour;
  s.endMinute = endMinute;
  s.runsPerWindow = runs;
  s.interval = interval;
  return s;
}

// Monday to Friday, 08:00-12:00, four runs: a step of 60 minutes.
const tGWSched kWorkdays = Window(kGWSchedDays, 2, 6, 8, 0, 12, 0, 4);
// Every day, 22:00-02:00 (past midnight), two runs: a step of 120 minutes.
const tGWSched kNight = Window(kGWSchedDaily, 1, 1, 22, 0, 2, 0, 2);
// Every day, 22:00-02:00, one run: a step of 240 minutes, longer than what is left of a window
// entered late.
const tGWSched kNightOnce = Window(kGWSchedDaily, 1, 1, 22, 0, 2, 0, 1);
// Every day, 08:00-12:00, every 300 seconds whatever the runs.
const tGWSched kFiveMinutes = Window(kGWSchedDaily, 1, 1, 8, 0, 12, 0, kGWFixedInterval, 300);
// Friday to Monday (over the week's end), 08:00-12:00, one run: a step of 240 minutes.
const tGWSched kLongWeekend = Window(kGWSchedDays, 6, 2, 8, 0, 12, 0, 1);
// Every day, 13:00-17:00, one run.
const tGWSched kAfternoon = Window(kGWSchedDaily, 1, 1, 13, 0, 17, 0, 1);
// A schedule without runs and one switched off.
const tGWSched kNoRuns = Window(kGWSchedDaily, 1, 1, 8, 0, 12, 0, 0);
const tGWSched kOff = Window(kGWSchedOff, 1, 1, 8, 0, 12, 0, 4);

struct Case {
  const char* what;
  std::vector<tGWSched> schedules;
  int16_t count;
  int32_t unit;
  uint32_t now;
  uint32_t next;  // 0: never
};

TEST(GatewaySchedule, TheWeekUsedIsTheCalendarsWeek) {
  EXPECT_EQ(TimeToDayOfWeek(Dec(13, 0, 0)), 1);  // Sunday
  EXPECT_EQ(TimeToDayOfWeek(Dec(14, 0, 0)), 2);  // Monday
  EXPECT_EQ(TimeToDayOfWeek(Dec(18, 0, 0)), 6);  // Friday
  EXPECT_EQ(TimeToDayOfWeek(Dec(19, 0, 0)), 7);  // Saturday
}

TEST(GatewaySchedule, NextRunsFollowTheWorkedTable) {
  const std::vector<Case> cases = {
      // Days Monday-Friday: on the last day past the window the next Monday's start,
      // (480 - 690 + 1440) x 60 s + 2 days.
      {"Fri 11:30, past the last step", {kWorkdays}, 0, 0, Dec(18, 11, 30), Dec(21, 8, 0)},
      {"Wed 09:00, one step", {kWorkdays}, 0, 0, Dec(16, 9, 0), Dec(16, 10, 0)},
      {"Wed 11:00, the last step would end the window", {kWorkdays}, 0, 0, Dec(16, 11, 0),
       Dec(17, 8, 0)},
      {"Wed 11:30, the next morning", {kWorkdays}, 0, 0, Dec(16, 11, 30), Dec(17, 8, 0)},
      {"Wed 07:00, a step lands on the start", {kWorkdays}, 0, 0, Dec(16, 7, 0),
       Dec(16, 8, 0)},
      {"Mon 07:30, a step lands inside", {kWorkdays}, 0, 0, Dec(14, 7, 30), Dec(14, 8, 30)},
      {"Fri 06:00, the last day before its window", {kWorkdays}, 0, 0, Dec(18, 6, 0),
       Dec(18, 8, 0)},
      // Saturday is not covered: one day extra, then the next day's start.
      {"Sat 10:00, not covered", {kWorkdays}, 0, 0, Dec(19, 10, 0), Dec(21, 8, 0)},
      {"Sun 07:00, not covered, before the start", {kWorkdays}, 0, 0, Dec(20, 7, 0),
       Dec(21, 8, 0)},
      // Days Friday-Monday over the week's end.
      {"Mon 10:00, the last day (3 days skipped)", {kLongWeekend}, 0, 0, Dec(21, 10, 0),
       Dec(25, 8, 0)},
      {"Wed 10:00, not covered", {kLongWeekend}, 0, 0, Dec(16, 10, 0), Dec(18, 8, 0)},
      {"Sat 09:00, covered, not the last day", {kLongWeekend}, 0, 0, Dec(19, 9, 0),
       Dec(20, 8, 0)},
      {"Sun 07:00, covered, a step lands inside", {kLongWeekend}, 0, 0, Dec(20, 7, 0),
       Dec(20, 11, 0)},
      {"Sun 03:00, covered, before the start", {kLongWeekend}, 0, 0, Dec(20, 3, 0),
       Dec(20, 8, 0)},
      // A window past midnight: a step of 120 minutes.
      {"23:00, a step past midnight", {kNight}, 0, 0, Dec(16, 23, 0), Dec(17, 1, 0)},
      {"23:59, a step to the last minute", {kNight}, 0, 0, Dec(16, 23, 59), Dec(17, 1, 59)},
      {"00:30, the step would end the window", {kNight}, 0, 0, Dec(17, 0, 30), Dec(17, 22, 0)},
      {"01:00, the step would end the window", {kNight}, 0, 0, Dec(17, 1, 0), Dec(17, 22, 0)},
      {"12:00, between windows", {kNight}, 0, 0, Dec(16, 12, 0), Dec(16, 22, 0)},
      // A step that would run past the wrapped window's end waits for the next window.
      {"23:30, a 240-minute step", {kNightOnce}, 0, 0, Dec(16, 23, 30), Dec(17, 22, 0)},
      {"21:00, a 240-minute step into the window", {kNightOnce}, 0, 0, Dec(16, 21, 0),
       Dec(17, 1, 0)},
      // A fixed interval of 300 seconds.
      {"09:00, five minutes", {kFiveMinutes}, 0, 0, Dec(16, 9, 0), Dec(16, 9, 5)},
      {"11:57, past the window", {kFiveMinutes}, 0, 0, Dec(16, 11, 57), Dec(17, 8, 0)},
      // Nothing schedules.
      {"no runs", {kNoRuns}, 0, 0, Dec(16, 9, 0), 0},
      {"off", {kOff}, 0, 0, Dec(16, 9, 0), 0},
      {"nothing", {}, 0, 0, Dec(16, 9, 0), 0},
      {"a count without a unit", {}, 3, 0, Dec(16, 9, 0), 0},
      // The smallest delay wins.
      {"two schedules: the afternoon's step", {kWorkdays, kAfternoon}, 0, 0, Dec(16, 12, 30),
       Dec(16, 16, 30)},
      {"two schedules: the morning's step", {kWorkdays, kAfternoon}, 0, 0, Dec(16, 9, 0),
       Dec(16, 10, 0)},
      {"two schedules: the afternoon's start", {kWorkdays, kAfternoon}, 0, 0, Dec(16, 17, 0),
       Dec(17, 8, 0)},
      {"periodic only", {}, 3, 600, Dec(16, 9, 10), Dec(16, 9, 40)},
      {"periodic before the step", {kWorkdays}, 3, 600, Dec(16, 9, 0), Dec(16, 9, 30)},
      {"the step before periodic", {kWorkdays}, 2, 3600, Dec(16, 9, 0), Dec(16, 10, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScheduleGW(c.schedules, c.count, c.unit, c.now), c.next) << c.what;
  }
}

// DailyPeriod keeps the smaller of the delay it is given and its own.
TEST(GatewaySchedule, DailyPeriodKeepsTheSmallerDelay) {
  ZQDateTimeRec date{};
  ZQSecondsToDate(Dec(16, 9, 0), &date);
  uint32_t delay = 0xFFFFFFFFu;
  DailyPeriod(date, kWorkdays, &delay);
  EXPECT_EQ(delay, 3600u);
  delay = 600;
  DailyPeriod(date, kWorkdays, &delay);
  EXPECT_EQ(delay, 600u);
  delay = 77;
  DailyPeriod(date, kNoRuns, &delay);
  EXPECT_EQ(delay, 77u);
}

// More runs than the window has minutes: the step is 0 and the next run is now; the listing of
// the week still ends.
TEST(GatewaySchedule, AZeroStepRunsNowAndTheListingEnds) {
  const tGWSched crowded = Window(kGWSchedDaily, 1, 1, 8, 0, 8, 10, 720);
  EXPECT_EQ(ScheduleGW({crowded}, 0, 0, Dec(16, 8, 5)), Dec(16, 8, 5));
  const std::string listing = ShowGWSchedule({crowded}, 0, 0, Dec(16, 8, 5));
  EXPECT_EQ(listing.substr(listing.size() - 4), "...\r");
  // A run every minute from 08:00 to 08:09 on each of the seven days and, as the run at 08:09
  // leaves the gateway due at once, one more at the next pass (08:10); then the next week.
  size_t lines = 0;
  for (char ch : listing) lines += ch == '\r' ? 1 : 0;
  EXPECT_EQ(lines, 7u * 11u + 1u);
}

TEST(GatewaySchedule, TheWeekListingShowsEachDaysRuns) {
  // Monday to Friday, 08:00-12:00, four runs: 08:00 then 09:00, 10:00, 11:00 each day.
  const std::string listing = ShowGWSchedule({kWorkdays}, 0, 0, Dec(16, 9, 0));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < listing.size()) {
    const size_t end = listing.find('\r', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(listing.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u * 4u + 1u);
  for (size_t day = 0; day < 5; ++day) {
    EXPECT_NE(lines[day * 4].find("08:00"), std::string::npos) << lines[day * 4];
    EXPECT_NE(lines[day * 4][0], ' ') << lines[day * 4];
    for (size_t k = 1; k < 4; ++k) {
      EXPECT_EQ(lines[day * 4 + k].substr(0, 2), "  ");
      EXPECT_NE(lines[day * 4 + k].find(std::to_string(8 + k).insert(0, k + 8 < 10 ? "0" : "")),
                std::string::npos)
          << lines[day * 4 + k];
    }
  }
  EXPECT_EQ(lines.back(), "...");
  // Nothing scheduled: the listing runs out at once.
  EXPECT_EQ(ShowGWSchedule({kOff}, 0, 0, Dec(16, 9, 0)), "--\r");
}

}  // namespace
