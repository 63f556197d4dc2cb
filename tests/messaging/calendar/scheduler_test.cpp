// The group scheduler's layout: the day and week views, the cells a meeting marks and the codes
// a cell takes, by the scheduler's own examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/time/zqcalendar.h"
#include "base/time/zqtime.h"
#include "messaging/calendar/scheduler.h"

namespace {

constexpr uint32_t kNewClient = 7500;
constexpr uint32_t kOldClient = 7000;

uint32_t T(int d, int h, int mi = 0) { return uint32_t(ZQSecondsFrom1904(2030, 5, d, h, mi, 0)); }

tMeetingInfo Event(uint32_t start, uint32_t duration, uint8_t busy = 0, uint32_t unique = 1) {
  tMeetingInfo m;
  m.start = start;
  m.duration = duration;
  m.busyState = busy;
  m.uniqueID = unique;
  return m;
}

std::vector<int16_t> Cells(std::map<int, int16_t> marked) {
  std::vector<int16_t> cells(kScheduleCells, kCellFree);
  for (const auto& [cell, code] : marked) cells[size_t(cell)] = code;
  return cells;
}

// The row and summary of one participant's meetings (the proposed one keyed 1) in the day view
// of 2 May 2030.
struct Laid {
  std::vector<int16_t> row, summary;
};
Laid Lay(const std::vector<std::pair<tMeetingInfo, int16_t>>& meetings,
         uint32_t build = kNewClient) {
  tCalScheduler s;
  SchedulerSetView(&s, T(2, 12));
  CMeetingSorter sorter(s.viewStart, s.viewEnd, T(2, 8), 0, 0, 0, 21);
  for (const auto& [info, proposed] : meetings) sorter.AddMeetingEvent(info, proposed);
  Laid laid{std::vector<int16_t>(kScheduleCells, kCellFree),
            std::vector<int16_t>(kScheduleCells, kCellFree)};
  MarkScheduleCells(&s, &sorter, laid.row.data(), laid.summary.data(), build);
  return laid;
}

TEST(Scheduler, DayAndWeekViews) {
  tCalScheduler s;
  SchedulerSetView(&s, T(2, 12));  // a Thursday
  EXPECT_EQ(s.viewStart, T(2, 0));
  EXPECT_EQ(s.firstCellTime, T(2, 9));
  EXPECT_EQ(s.endOfCells, T(2, 19));
  EXPECT_EQ(s.viewEnd, T(3, 0));
  EXPECT_EQ(s.cellLength, 1800u);
  EXPECT_EQ(s.firstCell, 1);
  EXPECT_EQ(s.lastCell, 20);
  s.weekView = 1;
  SchedulerSetView(&s, 0);  // the anchor stays
  EXPECT_EQ(s.anchor, T(2, 12));
  EXPECT_EQ(s.viewStart, PreviousDayOfWeek(T(2, 12), 1));
  EXPECT_EQ(s.viewStart, uint32_t(ZQSecondsFrom1904(2030, 4, 28, 0, 0, 0)));  // the Sunday
  EXPECT_EQ(s.viewEnd, s.viewStart + 604800);
  EXPECT_EQ(s.cellLength, 43200u);
  EXPECT_EQ(s.firstCell, 3);
  EXPECT_EQ(s.lastCell, 17);
}

// A 10:00-11:00 meeting under the proposed 10:30-11:30: busy, conflict, proposed.
TEST(Scheduler, OverlapMarksBusyConflictAndProposed) {
  const Laid laid = Lay({{Event(T(2, 10), 3600), 0}, {Event(T(2, 10, 30), 3600, 0, 2), 1}});
  const auto expected = Cells({{3, kCellBusy}, {4, kCellConflict}, {5, kCellProposed}});
  EXPECT_EQ(laid.row, expected);
  EXPECT_EQ(laid.summary, expected);
}

// 08:00-10:00 marks the earlier cell and the 09:00 and 09:30 cells; a start at 08:40 marks the
// 09:00 cell (the index is truncated toward zero); one running past 19:00 marks the later cell.
TEST(Scheduler, EarlierAndLaterMarkers) {
  EXPECT_EQ(Lay({{Event(T(2, 8), 7200), 0}}).row,
            Cells({{0, kCellEarlier}, {1, kCellBusy}, {2, kCellBusy}}));
  EXPECT_EQ(Lay({{Event(T(2, 8, 40), 1800), 0}}).row, Cells({{1, kCellBusy}}));
  EXPECT_EQ(Lay({{Event(T(2, 18, 30), 3600), 0}}).row, Cells({{20, kCellBusy}, {21, kCellLater}}));
}

// Tentative meetings have their own codes, which older clients never see.
TEST(Scheduler, TentativeMeetings) {
  const std::vector<std::pair<tMeetingInfo, int16_t>> meetings = {
      {Event(T(2, 10), 1800, 1), 0},
      {Event(T(2, 11), 1800, 1, 2), 0},
      {Event(T(2, 11), 1800, 0, 3), 1}};
  EXPECT_EQ(Lay(meetings).row,
            Cells({{3, kCellTentative}, {5, kCellProposedOverTentative}}));
  EXPECT_EQ(Lay(meetings, kOldClient).row, Cells({{3, kCellBusy}, {5, kCellConflict}}));
}

TEST(Scheduler, CellCodes) {
  struct Row {
    int16_t before;
    int16_t rowKey2;
    uint32_t busy;
    int16_t after;
  };
  const Row rows[] = {
      {kCellFree, 1, 0, kCellProposed},          {kCellBusy, 1, 0, kCellConflict},
      {kCellConflict, 1, 0, kCellConflict},      {kCellTentative, 1, 0, kCellProposedOverTentative},
      {kCellProposed, 0, 0, kCellConflict},      {kCellProposed, 0, 1, kCellProposedOverTentative},
      {kCellProposedOverTentative, 0, 0, kCellConflict},
      {kCellConflict, 0, 1, kCellConflict},      {kCellFree, 0, 1, kCellTentative},
      {kCellEarlier, 0, 0, kCellBusy},           {kCellFree, 0, 0, kCellBusy},
  };
  for (const Row& row : rows) {
    tCalcdMeeting meeting;
    meeting.rowKey2 = row.rowKey2;
    meeting.busyState = row.busy;
    int16_t cell = row.before;
    AddEventToScheduleRow(meeting, &cell, kNewClient);
    EXPECT_EQ(cell, row.after) << row.before << " " << row.rowKey2 << " " << row.busy;
  }
}

TEST(Scheduler, PickerFields) {
  for (int32_t field : {1019, 1020, 1021, 4102, 11100, 11122})
    EXPECT_EQ(IsCalSchedulerPickerEvent(field), 1) << field;
  for (int32_t field : {1018, 1022, 4101, 11099, 11123, 1006})
    EXPECT_EQ(IsCalSchedulerPickerEvent(field), 0) << field;
}

}  // namespace
