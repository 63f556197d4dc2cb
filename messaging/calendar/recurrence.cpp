/*
 * Computes when repeating events occur, working on local time in the event's own zone. Callers
 * normalize a copy with InterpretAndMungeMeetingInfo, convert it with ConvertToMeetingTimeZone,
 * and only then search with CalcFirstMeetingTimeAfterFirstTime, whose results are converted back.
 * The search jumps close to a given time and then corrects by at most one step, while
 * tOccurrenceStepper walks from one occurrence to the next. kNoTime stands for "no such time"
 * throughout and must be tested before further arithmetic or conversion. The reminder, snooze,
 * all-day and view-span functions build on the same helpers.
 */
#include "messaging/calendar/recurrence.h"

#include "base/time/zqcalendar.h"
#include "base/time/zqdstrules.h"
#include "base/time/zqtimezone.h"

namespace {

constexpr uint32_t kDay = 86400;
constexpr int16_t kSunday = 1, kMonday = 2, kFriday = 6, kSaturday = 7;

uint32_t TimeOf(ZQDateTimeRec date) {
  uint32_t t = 0;
  return ZQDateToSeconds(&date, &t) != 0 ? t : kNoTime;
}

// Only kinds with a fixed number of days have a step; 0 marks the kinds that need calendar
// arithmetic.
uint32_t StepOf(uint8_t kind) {
  switch (kind) {
    case kRepeatDaily: return kDay;
    case kRepeatWeekly: return 7 * kDay;
    case kRepeatTwoWeeks: return 14 * kDay;
    default: return 0;
  }
}

int32_t MonthsOf(uint8_t kind) {
  switch (kind) {
    case kRepeatMonthly: return 1;
    case kRepeatTwoMonths: return 2;
    case kRepeatThreeMonths: return 3;
    default: return 0;
  }
}

// The week of its month a day lies in: 1-4, or 0 when it is one of the month's last seven days.
int16_t WeekOfMonth(const ZQDateTimeRec& date) {
  // The test for the last week comes first because it overlaps the count: in a 30-day month day 23
  // is week 4, but day 24 already gives 0. A rule with 0 then follows the month's end whatever its
  // length.
  if (date.day >= ZQDaysInMonth(date.month, date.year) - 6) return 0;
  return int16_t((date.day - 1) / 7 + 1);
}

// time + days whole local days; none past the range.
uint32_t AddDays(uint32_t time, uint32_t days) {
  // Added in 64 bits so that a date past the range shows as too large instead of wrapping.
  const uint64_t t = uint64_t(time) + uint64_t(days) * kDay;
  return t >= kNoTime ? kNoTime : uint32_t(t);
}

// Takes only the weekday and the clock time from d; its day of the month plays no part.
uint32_t MonthWeekdayTime(int32_t year, int32_t month, int16_t week, const ZQDateTimeRec& d) {
  return WeekAndWeekdayToTime(year, month, week, d.weekday, d.hour, d.minute, d.second);
}

// The first candidate after `after` by the rule of a repeating kind (the series start S < after).
uint32_t FirstCandidate(uint8_t kind, uint32_t start, uint32_t after, const ZQDateTimeRec& t) {
  ZQDateTimeRec d;
  ZQSecondsToDate(start, &d);
  // Kept apart because pinning can lower d.day. A series from the 31st is pinned to 30 April, and
  // a step on to May has to start from 31 again.
  const int16_t startDay = d.day;
  uint32_t k = kNoTime;
  switch (kind) {
    case kRepeatDaily:
    case kRepeatWeekly:
    case kRepeatTwoWeeks: {
      // Works for after equal to start too, giving one full step. With start 1000, after 200000
      // and a daily step, 199000 is rounded up to 259200, so the answer is 260200.
      const uint32_t r = RoundUpToMultiple(after - start, StepOf(kind));
      return r == kNoTime || uint64_t(start) + r >= kNoTime ? kNoTime : start + r;
    }
    case kRepeatMonthly:
      d.year = t.year;
      d.month = t.month;
      ZQPinToMonth(&d);
      // The month of `after` is tried first; if its occurrence is not later than `after`, the next
      // month's one is.
      k = TimeOf(d);
      if (k <= after) {
        if (::NextMonth(&d) == 0) return kNoTime;
        d.day = startDay;
        ZQPinToMonth(&d);
        k = TimeOf(d);
      }
      return k;
    case kRepeatYearly:
      d.year = t.year;
      ZQPinToMonth(&d);
      k = TimeOf(d);
      if (k <= after) {
        if (::NextYear(&d) == 0) return kNoTime;
        d.day = startDay;
        ZQPinToMonth(&d);
        k = TimeOf(d);
      }
      return k;
    case kRepeatTwoMonths:
    case kRepeatThreeMonths: {
      const int32_t m = MonthsOf(kind);
      int32_t n = MonthDiff(t, d);
      // Rounding goes strictly above n, so 1 is taken off to keep exact multiples: with m = 3, 6
      // months stay 6 and 4 become 6. A difference of 0 is left alone, as 0 - 1 would wrap; it
      // moves on a whole period, which is right because the start's own month holds only the
      // start, not later than `after`.
      if (n != 0) n -= 1;
      n = int32_t(RoundUpToMultiple(uint32_t(n), uint32_t(m)));
      if (AddMonths(&d, n) == 0) return kNoTime;
      ZQPinToMonth(&d);
      k = TimeOf(d);
      if (k <= after) {
        if (AddMonths(&d, m) == 0) return kNoTime;
        d.day = startDay;
        ZQPinToMonth(&d);
        k = TimeOf(d);
      }
      return k;
    }
    case kRepeatWeekdays:
      // The day comes from `after` and the clock time stays that of the series start. A weekend
      // day moves to Monday, and weekday is changed last because the tests above it still need the
      // old value.
      d.year = t.year;
      d.month = t.month;
      d.day = t.day;
      d.weekday = t.weekday;
      if (d.weekday == kSunday) d.day += 1;
      if (d.weekday == kSaturday) d.day += 2;
      if (d.weekday == kSunday || d.weekday == kSaturday) d.weekday = kMonday;
      k = TimeOf(d);
      // For a 09:00 series and an `after` of Friday 15:00, Friday 09:00 is already past, so 3 days
      // lead to Monday 09:00.
      if (k <= after) k = AddDays(k, d.weekday == kFriday ? 3 : 1);
      return k;
    case kRepeatWeekends:
      d.year = t.year;
      d.month = t.month;
      d.day = t.day;
      d.weekday = t.weekday;
      if (d.weekday >= kMonday && d.weekday <= kFriday) {
        // A weekday moves forward to Saturday: Wednesday (4) gains 7 - 4 = 3 days.
        d.day = int16_t(d.day + 7 - d.weekday);
        d.weekday = kSaturday;
      }
      k = TimeOf(d);
      if (k <= after) k = AddDays(k, d.weekday == kSunday ? 6 : 1);
      return k;
    case kRepeatMonthWeekday: {
      // The week is taken from the series start, not from `after`, so the rule stays the same for
      // every month searched.
      const int16_t week = WeekOfMonth(d);
      k = MonthWeekdayTime(t.year, t.month, week, d);
      if (k <= after) {
        const int32_t month = t.month == 12 ? 1 : t.month + 1;
        const int32_t year = t.month == 12 ? t.year + 1 : t.year;
        k = MonthWeekdayTime(year, month, week, d);
      }
      return k;
    }
    default: return kNoTime;
  }
}

}  // namespace

uint32_t RoundUpToMultiple(uint32_t x, uint32_t m) {
  // The answer is the smallest multiple strictly greater than x: 7 and 5 give 10, and 10 and 5
  // give 15. This test catches a sum that wraps and also m = 0, which would otherwise divide by
  // zero.
  if (uint32_t(x + m) <= x) return kNoTime;
  return m * ((x + m) / m);
}

int32_t MonthDiff(const ZQDateTimeRec& a, const ZQDateTimeRec& b) {
  // Days are ignored, so 31 January to 1 February counts as one month.
  return (a.year - b.year) * 12 + a.month - b.month;
}

int AddMonths(ZQDateTimeRec* date, int32_t n) {
  // n must not be negative, as only a carry past December is handled: November plus 14 months
  // gives month 13, hence January two years on. The day is left unpinned for the caller. On the
  // answer 0 the date has still been changed.
  date->year = int16_t(date->year + n / 12);
  date->month = int16_t(date->month + n % 12);
  if (date->month > 12) {
    date->month = int16_t(date->month - 12);
    date->year = int16_t(date->year + 1);
  }
  return date->year >= 2040 ? 0 : 1;
}

int NextMonth(ZQDateTimeRec* date, int16_t day) {
  // The wanted day is restored before the step and pinned after it, so a series on the 31st
  // returns to 31 March after a short February.
  date->day = day;
  const int r = ::NextMonth(date);
  ZQPinToMonth(date);
  return r;
}

int NextYear(ZQDateTimeRec* date, int16_t day) {
  date->day = day;
  const int r = ::NextYear(date);
  ZQPinToMonth(date);
  return r;
}

uint32_t CalcRealRepeatUntilDate(uint32_t until, uint32_t start) {
  // A limit of 0 means an endless series. A limit before the start leaves just the first
  // occurrence, and any other limit is extended to the last second of its day, so an occurrence at
  // 15:00 still counts when the limit says 10:00.
  if (until == 0) return kNoTime;
  if (until < start) return start;
  return BeginningOfDay(until) + (kDay - 1);
}

void InterpretAndMungeMeetingInfo(tMeetingInfo* info, int32_t zone, int32_t containerKind) {
  if (info == nullptr) return;
  // Ordinary appointments in a calendar folder stay untouched. To-do entries, and everything in
  // other folders, are made free time, and without a duration they run to the end of the range and
  // lose their repeat.
  if (info->todo == 0 && IsCalendarFolder(containerKind) != 0) return;
  if (info->start == 0) info->start = 1;
  if (info->duration == 0) {
    info->duration = CalculateRealDifference(info->start, kNoTime, zone);
    info->repeatKind = kRepeatNone;
  }
  info->busyState = kBusyFree;
}

void ConvertToMeetingTimeZone(tMeetingInfo* info, int32_t zone) {
  // An event without a zone takes the input zone. Run this once per copy: a second call would
  // treat the converted times as input times and shift them again.
  if (info->timeZone == 0) info->timeZone = zone;
  info->start = ZQConvertTime(info->start, zone, info->timeZone);
  info->repeatUntil = ZQConvertTime(info->repeatUntil, zone, info->timeZone);
  info->doneTime = ZQConvertTime(info->doneTime, zone, info->timeZone);
}

uint32_t CalcFirstMeetingTimeAfterFirstTime(const tMeetingInfo& info, uint32_t after,
                                            const ZQDateTimeRec& afterDate) {
  const uint32_t start = info.start;
  const uint32_t until = CalcRealRepeatUntilDate(info.repeatUntil, start);
  // The first occurrence needs no limit test, since the computed limit does not lie before start.
  // Otherwise the answer is strictly later than `after`, and afterDate must be that same time
  // broken down.
  if (start > after) return start;
  const uint32_t k = FirstCandidate(info.repeatKind, start, after, afterDate);
  return k > until ? kNoTime : k;
}

uint32_t CalculateFirstMeetingAfterTimeInTZ(const tMeetingInfo& info, uint32_t after,
                                            int32_t zoneIn, int32_t zoneOut,
                                            int32_t containerKind) {
  tMeetingInfo m = info;
  InterpretAndMungeMeetingInfo(&m, zoneIn, containerKind);
  ConvertToMeetingTimeZone(&m, zoneIn);
  const uint32_t a = ZQConvertTime(after, zoneIn, m.timeZone);
  ZQDateTimeRec date;
  ZQSecondsToDate(a, &date);
  const uint32_t first = CalcFirstMeetingTimeAfterFirstTime(m, a, date);
  return first == kNoTime ? kNoTime : ZQConvertTime(first, m.timeZone, zoneOut);
}

int DoesMeetingOccur(const tMeetingInfo& info, uint32_t from, uint32_t to,
                     uint32_t* occurrenceStart, int32_t zone, int32_t containerKind) {
  tMeetingInfo m = info;
  InterpretAndMungeMeetingInfo(&m, zone, containerKind);
  ConvertToMeetingTimeZone(&m, zone);
  if (m.todo != 0 || m.note != 0) {
    if (occurrenceStart != nullptr) *occurrenceStart = 0;
    return 0;
  }
  const uint32_t f = ZQConvertTime(from, zone, m.timeZone);
  const uint32_t t = ZQConvertTime(to, zone, m.timeZone);
  if (t < m.start) {
    if (occurrenceStart != nullptr) *occurrenceStart = 0;
    return 0;
  }
  // The first occurrence that starts at or after f - duration: the only one that can still be
  // running at f.
  const uint32_t before =
      IncrementRealTime(IncrementRealTime(f, m.duration, m.timeZone, 0), 1, m.timeZone, 0);
  ZQDateTimeRec date;
  ZQSecondsToDate(before, &date);
  uint32_t o = CalcFirstMeetingTimeAfterFirstTime(m, before, date);
  // With a duration of one hour and f at 10:00, the search finds the 9:00 occurrence, which ends
  // at f and so does not count.
  if (o != kNoTime && f >= IncrementRealTime(o, m.duration, m.timeZone, 1)) {
    // It ended exactly at f: the next one starts after f and may still begin inside the span.
    ZQSecondsToDate(o, &date);
    o = CalcFirstMeetingTimeAfterFirstTime(m, o, date);
  }
  // Also covers kNoTime. The out value is left as it was here, so callers may read it only when
  // the answer is 1.
  if (o >= t || f >= IncrementRealTime(o, m.duration, m.timeZone, 1)) return 0;
  if (occurrenceStart != nullptr) *occurrenceStart = ZQConvertTime(o, m.timeZone, zone);
  return 1;
}

int MeetingActiveNow(const tMeetingInfo& info, uint32_t now, uint32_t* occurrenceStart,
                     int32_t zone, int32_t containerKind) {
  // Asks about the single second starting at now; at the end of the range the span is not widened.
  const uint32_t to = now == kNoTime ? now : now + 1;
  return DoesMeetingOccur(info, now, to, occurrenceStart, zone, containerKind);
}

int MeetingHasRepeats(const tMeetingInfo* info, int32_t zone) {
  if (info == nullptr || info->repeatKind == kRepeatNone) return 0;
  // Looks for an occurrence strictly after the first one, so a weekly event whose limit falls
  // three days after its start counts as not repeating.
  return CalculateFirstMeetingAfterTimeInTZ(*info, info->start, zone, zone, kUserCalendarKind) !=
                 kNoTime
             ? 1
             : 0;
}

uint32_t CalculateTimeOfNextAlarm(uint32_t lead, uint32_t snoozeTime, const tMeetingInfo& info,
                                  uint32_t lastAlarm, int32_t zone, int32_t containerKind) {
  tMeetingInfo m = info;
  InterpretAndMungeMeetingInfo(&m, zone, containerKind);
  ConvertToMeetingTimeZone(&m, zone);
  if (m.todo != 0 && m.done != 0) return kNoTime;
  // An occurrence whose reminder falls at or after the last one: it starts at or after
  // lastAlarm + lead.
  uint32_t t = IncrementRealTime(IncrementRealTime(lastAlarm, lead, zone, 1), 1, zone, 0);
  // With lastAlarm 1000 and lead 600 the search starts from 1599, so an occurrence at 1600 is
  // found and its reminder falls at 1000 again, not later.
  t = ZQConvertTime(t, zone, m.timeZone);
  ZQDateTimeRec date;
  ZQSecondsToDate(t, &date);
  uint32_t o = CalcFirstMeetingTimeAfterFirstTime(m, t, date);
  if (o == kNoTime && m.todo != 0) {
    // A to-do entry is due at its end.
    m.start = IncrementRealTime(m.start, m.duration, m.timeZone, 1);
    o = CalcFirstMeetingTimeAfterFirstTime(m, t, date);
  }
  if (o != kNoTime) o = IncrementRealTime(ZQConvertTime(o, m.timeZone, zone), lead, zone, 0);
  // A pending snooze wins only from lastAlarm on and before the next regular reminder; it also
  // wins when no occurrence is left.
  return snoozeTime >= lastAlarm && snoozeTime < o ? snoozeTime : o;
}

uint32_t CalculateAbsoluteSnoozeTime(uint32_t now, uint32_t after, int32_t snooze,
                                     const tMeetingInfo& info, int32_t zone) {
  if (snooze == 0) return kNoTime;
  // A positive snooze counts seconds from now, a negative one seconds before the next occurrence.
  // With -300, a next occurrence at 5000 and now at 4900, 4700 has passed and the answer becomes
  // 4900.
  if (snooze > 0) return IncrementRealTime(now, uint32_t(snooze), zone, 1);
  const uint32_t next =
      CalculateFirstMeetingAfterTimeInTZ(info, after, zone, zone, kUserCalendarKind);
  // Widened before the sign change, because the lowest 32-bit value has no positive counterpart.
  const uint32_t back = uint32_t(-int64_t(snooze));
  // Without a next occurrence the subtraction runs on "none": a time near the end of the range.
  const uint32_t t = next == kNoTime ? next - back : IncrementRealTime(next, back, zone, 0);
  return t < now ? now : t;
}

int IsAllDayEvent(uint32_t start, uint32_t duration, int32_t zone) {
  if (duration == 0 || start != BeginningOfDay(start)) return 0;
  // The end must be a local midnight, rather than the duration a multiple of 24 hours, as a day
  // with a clock change is shorter or longer.
  const uint32_t end = IncrementRealTime(start, duration, zone, 1);
  return end == BeginningOfDay(end) ? 1 : 0;
}

void ConvertToAllDayEvent(uint32_t* start, uint32_t* duration, int32_t eventZone,
                          int32_t dayZone) {
  const uint32_t end =
      ZQConvertTime(IncrementRealTime(*start, *duration, eventZone, 1), eventZone, dayZone);
  const uint32_t first = BeginningOfDay(ZQConvertTime(*start, eventZone, dayZone));
  uint32_t last = BeginningOfDay(end);
  // An end inside a day takes in that whole day: 22:00 to 02:00 becomes two days. An event without
  // length at midnight would come out empty and is given one day.
  if (last != end) last = AddDays(last, 1);
  if (last == first) last = AddDays(first, 1);
  *start = ZQConvertTime(first, dayZone, eventZone);
  *duration = CalculateRealDifference(*start, ZQConvertTime(last, dayZone, eventZone), eventZone);
}

uint32_t MidnightDeltaAndDurationToEventPeriod(uint32_t delta, uint32_t duration) {
  // Packs hours and minutes as decimal digits and drops seconds: a delta of 34200 and a duration
  // of 5400 give 9300130, for 9:30 and 1:30. The duration has to stay below 100 hours, or it runs
  // into the digits of the delta.
  return (delta / 3600) * 1000000 + (delta / 60 % 60) * 10000 + (duration / 3600) * 100 +
         duration / 60 % 60;
}

void EventPeriodToMidnightDeltaAndDuration(uint32_t period, uint32_t* delta,
                                           uint32_t* duration) {
  *delta = (period / 1000000) * 3600 + (period % 1000000 / 10000) * 60;
  *duration = (period % 10000 / 100) * 3600 + (period % 100) * 60;
}

int CalculateTimeBracket(uint32_t time, int32_t viewKind, uint32_t* from, uint32_t* to,
                         int16_t weekStart) {
  switch (viewKind) {
    // Six whole weeks hold any month, as a lead-in of at most a week plus 31 days makes 38.
    case 158:
    case 11202:
      *from = PreviousDayOfWeek(FirstOfMonth(time), weekStart);
      *to = *from + 42 * kDay;
      return 1;
    case 159:
    case 11203:
      *from = PreviousDayOfWeek(time, weekStart);
      *to = *from + 7 * kDay;
      return 1;
    case 160:
    case 164:
    case 167:
    case 11204:
      *from = BeginningOfDay(time);
      *to = *from + kDay;
      return 1;
    case 165:
      *from = time;
      *to = BeginningOfDay(time) + kDay;
      return 1;
    case 166:
      *from = time;
      *to = PreviousDayOfWeek(time, weekStart) + 7 * kDay;
      return 1;
    // An unknown view kind leaves both outputs unset, so the answer has to be checked before they
    // are read.
    default: return 0;
  }
}

tOccurrenceStepper::tOccurrenceStepper(const tMeetingInfo& info) : kind_(info.repeatKind) {
  // Taken from the series start because later occurrences may have been pinned to a shorter month.
  // info must already be converted to its own zone, as the breakdown reads local time.
  ZQDateTimeRec d;
  ZQSecondsToDate(info.start, &d);
  startDay_ = d.day;
  week_ = WeekOfMonth(d);
}

uint32_t tOccurrenceStepper::Next(uint32_t current) {
  if (current == kNoTime) return kNoTime;
  ZQDateTimeRec d;
  ZQSecondsToDate(current, &d);
  uint32_t next = kNoTime;
  switch (kind_) {
    case kRepeatDaily:
    case kRepeatWeekly:
    case kRepeatTwoWeeks: next = AddDays(current, StepOf(kind_) / kDay); break;
    case kRepeatMonthly:
    case kRepeatTwoMonths:
    case kRepeatThreeMonths: {
      // Goes month by month with the start day restored each time, so a pinned month in between
      // does not affect the result.
      for (int32_t i = 0; i < MonthsOf(kind_); ++i)
        if (NextMonth(&d, startDay_) == 0) return kNoTime;
      next = TimeOf(d);
      break;
    }
    case kRepeatYearly:
      if (NextYear(&d, startDay_) == 0) return kNoTime;
      next = TimeOf(d);
      break;
    case kRepeatWeekdays:
      // Friday (6) adds 9 - 6 = 3 days and Saturday 2, both reaching Monday; Sunday adds 1.
      next = AddDays(current, d.weekday < kFriday ? 1 : uint32_t(9 - d.weekday));
      break;
    case kRepeatWeekends:
      next = AddDays(current, d.weekday == kSunday ? 6 : d.weekday == kSaturday ? 1
                                                                                : 7 - d.weekday);
      break;
    case kRepeatMonthWeekday:
      if (::NextMonth(&d) == 0) return kNoTime;
      // Uses the stored week instead of working it out from current: the 22nd is week 4 in a long
      // month but among the last seven days of a 28-day one, which would turn the rule into
      // "last".
      next = MonthWeekdayTime(d.year, d.month, week_, d);
      break;
    default: return kNoTime;
  }
  // A result that went backwards ends the series, since AddRepeats loops until the time passes its
  // limits.
  return next < current ? kNoTime : next;
}

void InstallCalendarArithmetic() {
  // Changes one entry in a copy of the installed services and puts the copy back, so the other
  // entries stay as they were.
  tCalendarServices services = CalendarServices();
  services.meetingActive = [](const tMeetingInfo& meeting, uint32_t instant, uint32_t* start,
                              int32_t zone, uint8_t subtype) {
    return MeetingActiveNow(meeting, instant, start, zone, subtype) != 0;
  };
  CalendarSetServices(services);
}
