// The meeting sorter: turns calendar events into the pieces that fall into one time window
// (repeating events expanded, each occurrence cut at midnights), filtered by kind, sorted, with
// overlapping busy pieces marked as conflicts, and finds the next free slot of a given length.
#pragma once

#include <cstddef>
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
  // The view layouts: the first row and the rows used (row layout), the column (column layout)
  // and the column span or the day span.
  uint32_t row = 0;
  uint32_t rowsUsed = 0;
  uint32_t column = 0;
  uint32_t span = 0;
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

// The bottom time of each column of a calendar view's overlap group and the piece that set it;
// a column beyond the last reads as bottom 0 and no piece, and writing one adds the columns up to
// it.
class CBottomTimeMgr {
 public:
  struct Column {
    uint32_t bottom = 0;
    size_t piece = 0;  // index of the owning piece
    bool owned = false;
  };
  Column Get(size_t column) const { return column < columns_.size() ? columns_[column] : Column{}; }
  void Set(size_t column, uint32_t bottom, size_t piece);
  size_t Count() const { return columns_.size(); }
  // Discards the columns; the next group starts at the piece given.
  void Clear(size_t firstOfNextGroup) {
    columns_.clear();
    groupFirst_ = firstOfNextGroup;
  }
  size_t GroupFirst() const { return groupFirst_; }

 private:
  std::vector<Column> columns_;
  size_t groupFirst_ = 0;
};

// How many rows of a row layout a piece needs (0 taken as 1).
using tRowCalculator = uint32_t (*)(const tCalcdMeeting& piece, void* data);
// The length of the next piece of an occurrence: given the window, the weekday parameter, the
// piece being made (its start set) and the length still to lay out.
using tPieceCalculator = uint32_t (*)(uint32_t windowStart, uint32_t windowEnd, int16_t weekday,
                                      const tCalcdMeeting& piece, uint32_t remaining, void* data);
// One piece per calendar day (the default).
uint32_t DailySpewCalculator(uint32_t windowStart, uint32_t windowEnd, int16_t weekday,
                             const tCalcdMeeting& piece, uint32_t remaining, void* data);
// A Saturday or Sunday piece is one day; a weekday piece runs on through the following weekdays
// up to the day before the weekday parameter (1 = Sunday ... 7 = Saturday) or to Friday.
uint32_t WeeklySatSunSplitSpewCalculator(uint32_t windowStart, uint32_t windowEnd,
                                         int16_t weekday, const tCalcdMeeting& piece,
                                         uint32_t remaining, void* data);
// One piece up to the window's end.
uint32_t EntireTimeSpewCalculator(uint32_t windowStart, uint32_t windowEnd, int16_t weekday,
                                  const tCalcdMeeting& piece, uint32_t remaining, void* data);

class CMeetingSorter {
 public:
  // A window [windowStart, windowEnd) in windowZone; the events' times are given in inputZone
  // (either zone 0: no conversions at all).
  CMeetingSorter(uint32_t windowStart, uint32_t windowEnd, uint32_t today, int withPlacement,
                 int32_t inputZone, int32_t windowZone, uint8_t containerKind);
  // The same with the kind filter and the weekday parameter of the piece calculator given.
  CMeetingSorter(uint32_t windowStart, uint32_t windowEnd, uint32_t today, uint32_t filter,
                 int16_t weekday, int32_t inputZone, int32_t windowZone, uint8_t containerKind);
  virtual ~CMeetingSorter() = default;

  // Adds the pieces of one event; always 1. The second form sets row key 2 (and row key 1 to -1).
  int AddMeetingEvent(const tMeetingInfo& info);
  int AddMeetingEvent(const tMeetingInfo& info, int16_t rowKey2);
  // Removes every piece with both keys, keeping the order.
  void DeleteMeetingEvent(int16_t rowKey1, int16_t rowKey2);
  // Replaces the pieces of the info's keys by the info's.
  int UpdateMeetingEvent(const tMeetingInfo& info);
  // How occurrences are cut into pieces (null: one piece per calendar day).
  void SetPieceCalculator(tPieceCalculator calculator, void* data) {
    pieceCalculator_ = calculator;
    pieceData_ = data;
  }
  // Sorts, drops duplicates unless keepKey is -1, and marks the conflicts.
  void CalcMeetings(int16_t keepKey);
  const std::vector<tCalcdMeeting>& GetElements() const { return pieces_; }
  // 1 with *slot = the start of the first free slot of `length` real seconds on a multiple of
  // granularity; 0 when the window holds none.
  int FindNextFreeTime(uint32_t* slot, uint32_t granularity, uint32_t length);

  // Ascending order: appointments first, open to-do entries before done ones, then display day,
  // start, occurrence start, priority, site and unique ID, row keys.
  static bool Compare(const tCalcdMeeting& a, const tCalcdMeeting& b);
  // Display day, then occurrence start, then Compare.
  static bool CompareDatesFirst(const tCalcdMeeting& a, const tCalcdMeeting& b);

  // Column layout of a day view: each timed piece's column and column span, overlapping pieces
  // side by side and every overlap group scaled to a common column count, which is answered
  // (at least 1); to-do entries and notes get column 0. The pieces end in Compare order.
  uint32_t CalcColumnInfo();
  // Row layout of a multi-day view: each piece takes the first run of the rows it needs (the
  // row calculator's answer, 1 without one) that is free from its display day to the day of its
  // end; its row, rows used and day span are set. The answer is the number of rows used.
  uint32_t CalcRowInfo();
  void SetRowCalculator(tRowCalculator calculator, void* data) {
    rowCalculator_ = calculator;
    rowData_ = data;
  }

 private:
  bool AllowItem(const tMeetingInfo& m, const tCalcdMeeting& piece) const;
  void AddToDo(tCalcdMeeting piece, const tMeetingInfo& m, uint32_t end);
  void AddRepeats(const tCalcdMeeting& piece, const tMeetingInfo& m, uint32_t span);
  void SpewCalcdMeetings(tCalcdMeeting piece, uint32_t firstStart, uint32_t occurrenceStart,
                         uint32_t length);
  void Sort();
  void RemoveDuplicates(int16_t keepKey);
  void CalculateConflicts();
  // Closes the overlap group that ends before piece `end`: its pieces without a span reach the
  // right edge, and the group and the pieces before it are scaled to a common column count.
  void ConflictGroupEnded(const CBottomTimeMgr& columns, size_t end, uint32_t* columnCount);
  void MultiplyCalcdEventRangeByFactor(size_t from, size_t to, uint32_t factor);

  std::vector<tCalcdMeeting> pieces_;
  uint32_t windowStart_, windowEnd_, today_, todayMidnight_;
  int32_t inputZone_, windowZone_;
  uint8_t containerKind_;
  uint32_t filter_;
  int16_t weekday_ = 0;
  tPieceCalculator pieceCalculator_ = nullptr;
  void* pieceData_ = nullptr;
  tRowCalculator rowCalculator_ = nullptr;
  void* rowData_ = nullptr;
};
