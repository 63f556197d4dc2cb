/*
 * Tests whether a meeting covers an instant, through the installed routine or, without one, by a
 * calculation that ignores the repeat fields and the subtype.
 */
#include "seams/messaging/calendarseam.h"

#include "base/time/zqcalendar.h"
#include "base/time/zqtimezone.h"

namespace {
tCalendarServices gCalendar{};
}  // namespace

int IsCalendarFolder(int32_t subtype) {
  return subtype == 21 || subtype == 22 || subtype == 23 || subtype == 28;
}

bool IsMeetingActiveNow(const tMeetingInfo& meeting, uint32_t instant, uint32_t* start,
                        int32_t zone, uint8_t subtype) {
  if (gCalendar.meetingActive != nullptr)
    return gCalendar.meetingActive(meeting, instant, start, zone, subtype);
  // Cleared before the tests so that both false returns below leave 0.
  if (start) *start = 0;
  if (meeting.start == 0) return false;
  uint32_t first = meeting.timeZone != 0 ? ZQConvertTime(meeting.start, meeting.timeZone, zone)
                                         : meeting.start;
  uint32_t end = IncrementRealTime(first, meeting.duration, zone, 1);
  // The end is exclusive: with first 1000 and end 4600, instant 4599 is inside and 4600 is not.
  if (instant < first || instant >= end) return false;
  if (start) *start = first;
  return true;
}

void CalendarSetServices(const tCalendarServices& services) { gCalendar = services; }
const tCalendarServices& CalendarServices() { return gCalendar; }
