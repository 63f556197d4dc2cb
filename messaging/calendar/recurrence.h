// The calendar's clock arithmetic: the occurrences of a repeating event, whether one overlaps a
// span, when an event's next reminder is due and when a snoozed reminder comes back. Pure
// functions of their arguments and the time-zone tables (base/time).
//
// Times are 1904 seconds in the local time of some zone; 0, 1 and 0xFFFFFFFF pass every zone
// conversion unchanged and 0xFFFFFFFF ("none") is later than every real time. Repeats are
// computed on the wall clock of the event's own zone, so a daily 09:00 event stays at 09:00
// across a daylight-saving change; durations, lead times and snooze delays are real seconds.
#pragma once

#include <cstdint>

#include "base/time/zqtime.h"
#include "seams/messaging/calendarseam.h"

constexpr uint32_t kNoTime = 0xFFFFFFFFu;
// The container kind of a user's own calendar.
constexpr int32_t kUserCalendarKind = 21;
// The busy state of a free event (declined invitations, to-do entries).
constexpr uint8_t kBusyFree = 10;
constexpr uint8_t kBusyTentative = 1;

// Repeat kinds.
enum : uint8_t {
  kRepeatNone = 0,
  kRepeatDaily = 1,
  kRepeatWeekly = 2,
  kRepeatMonthly = 3,
  kRepeatYearly = 4,
  kRepeatWeekdays = 5,
  kRepeatWeekends = 6,
  kRepeatTwoWeeks = 7,
  kRepeatTwoMonths = 8,
  kRepeatThreeMonths = 9,
  kRepeatMonthWeekday = 10,
};

// The smallest multiple of m strictly greater than x; none when m is 0 or x + m overflows.
uint32_t RoundUpToMultiple(uint32_t x, uint32_t m);
// Months from b's month to a's month.
int32_t MonthDiff(const ZQDateTimeRec& a, const ZQDateTimeRec& b);
// Adds n (>= 0) months (the day is left for the caller to pin); 0 when the year becomes 2040 or
// later, else 1.
int AddMonths(ZQDateTimeRec* date, int32_t n);
// Sets the day, steps one month (or year) on and pins the day to the new month; 0 when the step
// is refused (beyond 2038).
int NextMonth(ZQDateTimeRec* date, int16_t day);
int NextYear(ZQDateTimeRec* date, int16_t day);
// The end of a series: none for no end (0), start when until is before it, else the last second
// of until's day.
uint32_t CalcRealRepeatUntilDate(uint32_t until, uint32_t start);

// Normalises a to-do entry, or any entry looked at outside a calendar: it never blocks time (busy
// state free), a start of 0 becomes 1, a duration of 0 runs to the end of time and drops the
// repeats. Calendar appointments are left alone.
void InterpretAndMungeMeetingInfo(tMeetingInfo* info, int32_t zone, int32_t containerKind);
// A meeting without a zone takes zone; its times move from zone into the meeting's zone.
void ConvertToMeetingTimeZone(tMeetingInfo* info, int32_t zone);

// The start of the first occurrence strictly after `after` (both in the meeting's own zone,
// afterDate its date record); none when there is none.
uint32_t CalcFirstMeetingTimeAfterFirstTime(const tMeetingInfo& info, uint32_t after,
                                            const ZQDateTimeRec& afterDate);
// The same for a moment in zoneIn, the answer in zoneOut; info is in zoneIn's terms.
uint32_t CalculateFirstMeetingAfterTimeInTZ(const tMeetingInfo& info, uint32_t after,
                                            int32_t zoneIn, int32_t zoneOut,
                                            int32_t containerKind);
// 1 when an occurrence overlaps [from, to) (in zone), its start (in zone) stored through
// occurrenceStart; else 0 (occurrenceStart 0 for entries that never occur or lie wholly after).
int DoesMeetingOccur(const tMeetingInfo& info, uint32_t from, uint32_t to,
                     uint32_t* occurrenceStart, int32_t zone, int32_t containerKind);
// DoesMeetingOccur over [now, now + 1): an occurrence in progress at now. (The client list's
// IsMeetingActiveNow reaches it once InstallCalendarArithmetic has run.)
int MeetingActiveNow(const tMeetingInfo& info, uint32_t now, uint32_t* occurrenceStart,
                     int32_t zone, int32_t containerKind);
// 1 when the meeting repeats at least once after its start.
int MeetingHasRepeats(const tMeetingInfo* info, int32_t zone);

// The reminder time (in zone) of the first occurrence whose reminder falls at or after
// lastAlarm, or the snooze time when that lies between lastAlarm and it; none when there is none.
uint32_t CalculateTimeOfNextAlarm(uint32_t lead, uint32_t snoozeTime, const tMeetingInfo& info,
                                  uint32_t lastAlarm, int32_t zone, int32_t containerKind);
// When a snoozed reminder comes back: none for 0; now + snooze for a positive snooze; |snooze|
// seconds before the first occurrence after `after`, never before now, for a negative one.
uint32_t CalculateAbsoluteSnoozeTime(uint32_t now, uint32_t after, int32_t snooze,
                                     const tMeetingInfo& info, int32_t zone);

// 1 when start is a midnight, duration is non-zero and the end is again a midnight.
int IsAllDayEvent(uint32_t start, uint32_t duration, int32_t zone);
// Widens an event to the whole days of dayZone it touches (at least one).
void ConvertToAllDayEvent(uint32_t* start, uint32_t* duration, int32_t eventZone,
                          int32_t dayZone);
// A time of day and a duration as the decimal digits HHMMhhmm, and back.
uint32_t MidnightDeltaAndDurationToEventPeriod(uint32_t delta, uint32_t duration);
void EventPeriodToMidnightDeltaAndDuration(uint32_t period, uint32_t* delta,
                                           uint32_t* duration);
// The span a calendar view of the kind shows around time; 0 (nothing stored) for other kinds.
int CalculateTimeBracket(uint32_t time, int32_t viewKind, uint32_t* from, uint32_t* to,
                         int16_t weekStart);

// Steps through the occurrences of a series, from an occurrence found by
// CalcFirstMeetingTimeAfterFirstTime. The meeting is in its own zone.
class tOccurrenceStepper {
 public:
  explicit tOccurrenceStepper(const tMeetingInfo& info);
  // The occurrence after `current` (an occurrence of the series); none at the end of the
  // series or when the step is refused.
  uint32_t Next(uint32_t current);

 private:
  uint8_t kind_;
  int16_t startDay_;  // the start's day of month (monthly and yearly kinds)
  int16_t week_;      // the start's week of its month (kind 10): 1-4, or 0 for the last
};

// Installs the occurrence test the client list model and the server share.
void InstallCalendarArithmetic();
