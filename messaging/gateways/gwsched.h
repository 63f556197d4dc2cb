// Gateway schedules: when a gateway runs next. A schedule record names a daily window (every day
// or the days first-last) and how often the gateway runs inside it (a number of runs per window
// or a fixed interval); a gateway may also run every count x unit seconds. Times are 1904
// seconds of local time; the current time is always passed in, so that the arithmetic can be
// tested against a clock of the test's own.
//
// Threads: any; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time/zqtime.h"

// Schedule kinds.
constexpr int16_t kGWSchedOff = 0;
constexpr int16_t kGWSchedDaily = 1;
constexpr int16_t kGWSchedDays = 2;
// Runs per window that select the fixed interval.
constexpr int16_t kGWFixedInterval = 10000;

struct tGWSched {
  int16_t kind = kGWSchedOff;
  int16_t firstDay = 1;       // 1 Sunday ... 7 Saturday
  int16_t lastDay = 1;
  int16_t startHour = 0;
  int16_t startMinute = 0;
  int16_t endHour = 0;
  int16_t endMinute = 0;
  int16_t runsPerWindow = 0;  // 0: none; kGWFixedInterval: every `interval` seconds
  int32_t interval = 0;       // seconds; used when not 0
};
using tGWSchedList = std::vector<tGWSched>;

// The delay in seconds from `now` to the schedule's next run, when it is smaller (unsigned) than
// *delay; a schedule without runs leaves *delay as it is. Within the window the gateway steps by
// the window's length / runs (or the interval); past the window, or on a day the schedule does
// not cover, it waits for the next window's start.
void DailyPeriod(const ZQDateTimeRec& now, const tGWSched& schedule, uint32_t* delay);

// The time of the next run of a gateway with these schedules and periodic setting (count x unit
// seconds, when both are set) after `now`; 0 when nothing schedules it.
uint32_t ScheduleGW(const tGWSchedList& schedules, int16_t periodicCount, int32_t periodicUnit,
                    uint32_t now);

// The week's run times from the Sunday midnight of `now`'s week: the first run of a day as
// "<date> <time>\r", later runs of the day as "  <time>\r"; "...\r" when a run falls past the
// week, "--\r" when the runs ran out. A schedule that would run again at the same moment steps a
// minute, so the listing always ends.
std::string ShowGWSchedule(const tGWSchedList& schedules, int16_t periodicCount,
                           int32_t periodicUnit, uint32_t now);
