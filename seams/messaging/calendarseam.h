// Seam: the calendar tests the client's list model takes from messaging before messaging is
// built. Messaging installs its own occurrence test at start-up (CalendarSetServices); until
// then a meeting counts as active only within its first occurrence.
#pragma once

#include <cstdint>

// A calendar event reduced for time arithmetic.
struct tMeetingInfo {
  uint32_t start = 0;          // seconds since 1904, local time of the meeting's zone
  uint32_t duration = 0;       // seconds
  uint8_t repeatKind = 0;      // the low byte of the repeat word
  uint8_t repeatByte = 0;      // the byte beside it
  uint32_t repeatUntil = 0;
  int32_t flags = 0;
  uint8_t nextWord[3] = {};    // the word of three bytes
  uint32_t value32 = 0;
  uint16_t value16 = 0;
  int32_t timeZone = 0;        // 0: the server's default zone
  uint32_t messageSiteID = 0;
  uint32_t messageID = 0;
  int16_t parentID = 0;
  int16_t row = 0;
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
