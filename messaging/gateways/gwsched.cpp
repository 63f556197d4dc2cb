/*
 * Works out when a gateway next runs, and lists a week of such runs. ScheduleGW splits the current
 * time into calendar fields, lets DailyPeriod lower one shared delay for each daily or day-range
 * schedule, then lowers it further by the plain period, so the earliest run wins. The listing
 * calls ScheduleGW repeatedly, feeding each answer back as the next current time. Nothing is kept
 * between calls.
 */
#include "messaging/gateways/gwsched.h"

#include "base/time/zqdatetext.h"

namespace {

constexpr uint32_t kNoDelay = 0xFFFFFFFFu;
constexpr int32_t kDayMinutes = 1440;
constexpr uint32_t kDaySeconds = 86400;
constexpr uint32_t kWeekSeconds = 7 * kDaySeconds;

// Whether minute `at` (which may run past midnight, up to a day later) lies in the window.
bool InWindow(int32_t at, int32_t start, int32_t end) {
  if (start <= end) return start <= at && at < end;
  // A window that wraps past midnight: from its start to midnight, and from midnight to its end
  // on the next day; a step never reaches beyond that end.
  return (at >= start && at < kDayMinutes + end) || at < end;
}

}  // namespace

void DailyPeriod(const ZQDateTimeRec& now, const tGWSched& s, uint32_t* delay) {
  if (s.runsPerWindow == 0) return;
  const int32_t minute = now.hour * 60 + now.minute;
  const int32_t start = s.startHour * 60 + s.startMinute;
  const int32_t end = s.endHour * 60 + s.endMinute;
  const int32_t weekday = now.weekday;
  const int32_t first = s.firstDay;
  const int32_t last = s.lastDay;
  int64_t extra = 0;
  int64_t skip = 0;
  bool nextDay = false;
  int64_t result = 0;
  bool allowed = true;
  if (s.kind == kGWSchedDays) {
    allowed = first <= last ? (first <= weekday && weekday <= last)
                            : (weekday >= first || weekday <= last);
    if (allowed && weekday == last) {
      // Whole days to add to tomorrow's start after the last covered day: for Monday to Friday (2
      // to 6) on Friday it is 6 - 6 + 2 = 2, so Saturday's start moves to Monday.
      skip = int64_t(first <= last ? 6 - last + first : first - last - 1) * kDaySeconds;
    } else if (!allowed) {
      // Uncovered days left after tomorrow: for days 2 to 6 on Saturday (7) it is 2 + 6 - 7 = 1.
      // nextDay supplies the other day when today's start is still ahead; otherwise the added
      // kDayMinutes does.
      extra = int64_t(weekday > first ? first + 6 - weekday : first - weekday - 1) * kDaySeconds;
      nextDay = true;
    }
  }
  bool stepped = false;
  if (allowed) {
    int32_t step = 0;
    // A non-zero interval wins over the run count; both give whole minutes, so 90 seconds step 1
    // minute.
    if (s.interval != 0) {
      step = s.interval / 60;
    } else {
      const int32_t length = start > end ? kDayMinutes - start + end : end - start;
      step = length / s.runsPerWindow;
    }
    // The landing time is tested, not the current one. Equal start and end leave an empty window,
    // so the gateway then runs once a day, at the start.
    if (InWindow(minute + step, start, end)) {
      result = int64_t(step) * 60;
      stepped = true;
    }
  }
  if (!stepped) {
    if (minute < start) {
      result = int64_t(start - minute) * 60 + extra + (nextDay ? kDaySeconds : 0);
    } else {
      result = int64_t(start - minute + kDayMinutes) * 60 + extra + skip;
    }
  }
  if (result < 0) result = 0;
  if (uint64_t(result) < *delay) *delay = uint32_t(result);
}

uint32_t ScheduleGW(const tGWSchedList& schedules, int16_t periodicCount, int32_t periodicUnit,
                    uint32_t now) {
  uint32_t delay = kNoDelay;
  ZQDateTimeRec date{};
  ZQSecondsToDate(now, &date);
  for (const tGWSched& s : schedules) {
    if (s.kind == kGWSchedDaily || s.kind == kGWSchedDays) DailyPeriod(date, s, &delay);
  }
  if (periodicCount != 0 && periodicUnit != 0) {
    // 64 bits keep the product from overflowing; a negative one is ignored.
    const int64_t period = int64_t(periodicCount) * int64_t(periodicUnit);
    if (period >= 0 && uint64_t(period) < delay) delay = uint32_t(period);
  }
  if (delay == kNoDelay) return 0;
  // The sum is capped one below the largest value instead of wrapping to an early time.
  const uint64_t at = uint64_t(now) + delay;
  return at > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(at);
}

std::string ShowGWSchedule(const tGWSchedList& schedules, int16_t periodicCount,
                           int32_t periodicUnit, uint32_t now) {
  ZQDateTimeRec date{};
  ZQSecondsToDate(now, &date);
  const uint32_t sunday = now - (uint32_t(date.weekday - 1) * kDaySeconds) -
                          uint32_t(date.hour * 3600 + date.minute * 60 + date.second);
  const uint32_t weekEnd = sunday + kWeekSeconds;
  std::string out;
  uint32_t last = sunday;
  int32_t lastDay = -1;
  char dateText[256];
  char timeText[256];
  for (;;) {
    uint32_t next = ScheduleGW(schedules, periodicCount, periodicUnit, last);
    if (next == 0) {
      out += "--\r";
      break;
    }
    if (next <= last) next = last + 60;  // a zero step: a minute later, so the week ends
    if (next >= weekEnd) {
      out += "...\r";
      break;
    }
    const int32_t day = int32_t((next - sunday) / kDaySeconds);
    ZQTimeString(next, 0, timeText);
    if (day != lastDay) {
      ZQDateString(next, kZQShortDate, dateText);
      out += std::string(dateText) + " " + timeText + "\r";
      lastDay = day;
    } else {
      out += std::string("  ") + timeText + "\r";
    }
    last = next;
  }
  return out;
}
