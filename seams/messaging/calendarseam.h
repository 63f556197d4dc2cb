// Seam: the calendar tests the client's list model takes from messaging before messaging is
// built. Messaging installs its own occurrence test at start-up (CalendarSetServices); until
// then a meeting counts as active only within its first occurrence.
#pragma once

#include <cstdint>

// A calendar event reduced for time arithmetic.
struct tMeetingInfo {
  uint32_t start = 0;          // seconds since 1904, local time of the meeting's zone
  uint32_t duration = 0;       // real seconds
  uint8_t repeatKind = 0;      // 0 none, 1-10 the repeat rules of the calendar
  uint8_t busyState = 0;       // 10 free, 1 tentative, other values busy
  uint32_t repeatUntil = 0;    // 0: repeats without end
  int32_t attendeeValue = 0;   // the per-attendee value (field 1003), carried
  uint8_t todo = 0;            // non-zero: a to-do entry, not an appointment
  uint8_t note = 0;            // a note: a to-do entry without a due time
  uint8_t done = 0;            // 1: the to-do entry is done
  uint32_t doneTime = 0;
  uint16_t attributes = 0;     // the item's attribute word (priority in bits 5-7)
  int32_t timeZone = 0;        // 0: the server's default zone
  uint32_t siteID = 0;         // the item's site ID and unique ID: one event in every calendar
  uint32_t uniqueID = 0;
  int16_t rowKey1 = 0;         // the caller's row keys
  int16_t rowKey2 = 0;
};

// Non-zero for the calendar sub-types 21, 22, 23 and 28.
int IsCalendarFolder(int32_t subtype);

// True when an occurrence of the meeting covers the instant (local time of `zone`); *start
// receives the start of that occurrence in `zone` (0 when none). Until messaging installs its
// test, only the first occurrence counts: [start, start + duration) after converting the start
// from the meeting's zone (when it has one) into `zone`, the duration real elapsed time.
bool IsMeetingActiveNow(const tMeetingInfo& meeting, uint32_t instant, uint32_t* start,
                        int32_t zone, uint8_t subtype);

struct tCalendarServices {
  bool (*meetingActive)(const tMeetingInfo& meeting, uint32_t instant, uint32_t* start,
                        int32_t zone, uint8_t subtype) = nullptr;
};
// Installs the routines; a default-constructed record restores the defaults.
void CalendarSetServices(const tCalendarServices& services);
const tCalendarServices& CalendarServices();
