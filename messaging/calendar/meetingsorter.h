// The meeting sorter: turns calendar events into the pieces that fall into one time window
// (repeating events expanded, each occurrence cut at midnights), filtered by kind, sorted, with
// overlapping busy pieces marked as conflicts, and finds the next free slot of a given length.
#pragma once

#include <cstdint>
#include <vector>

#include "seams/messaging/calendarseam.h"

// One piece of one occurrence (times in the window's zone).
struct tCalcdMeeting {
  uint32_t start = 0;
  uint32_t length = 0;
  // The time the piece is shown at: its start, today's midnight for open to-do entries shown on
  // today, or 0 when placement is left to the client.
  uint32_t displayDay = 0;
  uint32_t occurrenceStart = 0;
  uint32_t spansDays = 0;  // 1 when the occurrence crosses a midnight
  uint32_t siteID = 0;
  uint32_t uniqueID = 0;
  int16_t rowKey1 = 0;
  int16_t rowKey2 = 0;  // non-zero: the event being scheduled
  int16_t rank = 0;     // from the item's priority; + 8 for a done to-do entry
  uint32_t busyState = 0;
  uint32_t conflict = 0;  // 0 none, 1 first piece of an overlap, 3 overlaps an earlier piece
  // Byte 0 continued, byte 1 overdue to-do entry, byte 2 all-day event, byte 3 to-do flag.
  uint32_t flags = 0;
  uint32_t noteFlags = 0;  // byte 0: a note
};

constexpr uint32_t kPieceContinued = 0x1;
constexpr uint32_t kPieceOverdue = 0x100;
constexpr uint32_t kPieceAllDay = 0x10000;
constexpr uint32_t kPieceToDo = 0x1000000;

// Kind filter bits.
enum : uint32_t {
  kSortFutureToDo = 1,
  kSortCurrentToDo = 2,
  kSortDoneToDo = 4,
  kSortOpenNote = 8,
  kSortDoneNote = 16,
  kSortAllDay = 32,
  kSortTimed = 64,
  kSortAllKinds = 127,
  kSortClientPlaces = 0x1000,  // to-do entries and notes of today: display day 0
};

class CMeetingSorter {
 public:
  // A window [windowStart, windowEnd) in windowZone; the events' times are given in inputZone
  // (either zone 0: no conversions at all).
  CMeetingSorter(uint32_t windowStart, uint32_t windowEnd, uint32_t today, int withPlacement,
                 int32_t inputZone, int32_t windowZone, uint8_t containerKind);
  virtual ~CMeetingSorter() = default;

  // Adds the pieces of one event; always 1. The second form sets row key 2 (and row key 1 to -1).
  int AddMeetingEvent(const tMeetingInfo& info);
  int AddMeetingEvent(const tMeetingInfo& info, int16_t rowKey2);
  // Removes every piece with both keys, keeping the order.
  void DeleteMeetingEvent(int16_t rowKey1, int16_t rowKey2);
  // Sorts, drops duplicates unless keepKey is -1, and marks the conflicts.
  void CalcMeetings(int16_t keepKey);
  const std::vector<tCalcdMeeting>& GetElements() const { return pieces_; }
  // 1 with *slot = the start of the first free slot of `length` real seconds on a multiple of
  // granularity; 0 when the window holds none.
  int FindNextFreeTime(uint32_t* slot, uint32_t granularity, uint32_t length);

  // Ascending order: appointments first, open to-do entries before done ones, then display day,
  // start, occurrence start, priority, site and unique ID, row keys.
  static bool Compare(const tCalcdMeeting& a, const tCalcdMeeting& b);

 private:
  bool AllowItem(const tMeetingInfo& m, const tCalcdMeeting& piece) const;
  void AddToDo(tCalcdMeeting piece, const tMeetingInfo& m, uint32_t end);
  void AddRepeats(const tCalcdMeeting& piece, const tMeetingInfo& m, uint32_t span);
  void SpewCalcdMeetings(tCalcdMeeting piece, uint32_t firstStart, uint32_t occurrenceStart,
                         uint32_t length);
  void Sort();
  void RemoveDuplicates(int16_t keepKey);
  void CalculateConflicts();

  std::vector<tCalcdMeeting> pieces_;
  uint32_t windowStart_, windowEnd_, today_, todayMidnight_;
  int32_t inputZone_, windowZone_;
  uint8_t containerKind_;
  uint32_t filter_;
};
