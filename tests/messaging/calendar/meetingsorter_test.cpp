// The meeting sorter: pieces per day, windows, conflicts, to-do placement and the next free
// slot, by the cases of the calendar's own examples; the column and row layouts of the views,
// laid out by hand.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <tuple>
#include <vector>

#include "base/time/zqtime.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/meetingsorter.h"
#include "messaging/calendar/recurrence.h"

namespace {

uint32_t T(int y, int mo, int d, int h = 0, int mi = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, 0));
}

tMeetingInfo Event(uint32_t start, uint32_t duration, uint8_t kind = 0, uint32_t unique = 1) {
  tMeetingInfo m;
  m.start = start;
  m.duration = duration;
  m.repeatKind = kind;
  m.uniqueID = unique;
  return m;
}

TEST(MeetingSorter, DailyMeetingGivesOnePiecePerDay) {
  CMeetingSorter sorter(T(2025, 5, 5), T(2025, 5, 12), T(2025, 5, 5), 0, 0, 0, 21);
  sorter.AddMeetingEvent(Event(T(2025, 4, 1, 9), 3600, kRepeatDaily));
  sorter.CalcMeetings(-1);
  const auto& pieces = sorter.GetElements();
  ASSERT_EQ(pieces.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(pieces[i].start, T(2025, 5, 5 + i, 9));
    EXPECT_EQ(pieces[i].length, 3600u);
    EXPECT_EQ(pieces[i].flags & kPieceContinued, 0u);
    EXPECT_EQ(pieces[i].conflict, 0u);
  }
}

TEST(MeetingSorter, MidnightAndWindowCuts) {
  CMeetingSorter sorter(T(2025, 5, 5), T(2025, 5, 12), T(2025, 5, 5), 0, 0, 0, 21);
  sorter.AddMeetingEvent(Event(T(2025, 5, 6, 22), 4 * 3600, 0, 1));
  sorter.AddMeetingEvent(Event(T(2025, 5, 4, 20), 6 * 3600, 0, 2));
  sorter.CalcMeetings(-1);
  const auto& p = sorter.GetElements();
  ASSERT_EQ(p.size(), 3u);
  // Begun before the window: cut at its start and marked continued.
  EXPECT_EQ(p[0].start, T(2025, 5, 5));
  EXPECT_EQ(p[0].length, 7200u);
  EXPECT_EQ(p[0].occurrenceStart, T(2025, 5, 4, 20));
  EXPECT_NE(p[0].flags & kPieceContinued, 0u);
  // 22:00-02:00: two pieces, the second continued, both spanning days.
  EXPECT_EQ(p[1].start, T(2025, 5, 6, 22));
  EXPECT_EQ(p[1].length, 7200u);
  EXPECT_EQ(p[1].flags & kPieceContinued, 0u);
  EXPECT_EQ(p[2].start, T(2025, 5, 7));
  EXPECT_EQ(p[2].length, 7200u);
  EXPECT_NE(p[2].flags & kPieceContinued, 0u);
  EXPECT_EQ(p[1].spansDays, 1u);
  EXPECT_EQ(p[2].spansDays, 1u);
}

TEST(MeetingSorter, ConflictsCountBusyAndTentativeNotFree) {
  CMeetingSorter sorter(T(2025, 5, 5), T(2025, 5, 6), T(2025, 5, 5), 0, 0, 0, 21);
  tMeetingInfo a = Event(T(2025, 5, 5, 10), 3600, 0, 1);
  tMeetingInfo b = Event(T(2025, 5, 5, 10, 30), 3600, 0, 2);
  b.busyState = kBusyTentative;
  tMeetingInfo c = Event(T(2025, 5, 5, 10, 45), 3600, 0, 3);
  c.busyState = kBusyFree;
  tMeetingInfo d = Event(T(2025, 5, 5, 14), 3600, 0, 4);
  for (const tMeetingInfo& m : {a, b, c, d}) sorter.AddMeetingEvent(m);
  sorter.CalcMeetings(-1);
  const auto& p = sorter.GetElements();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].uniqueID, 1u);
  EXPECT_EQ(p[0].conflict, 1u);
  EXPECT_EQ(p[1].uniqueID, 2u);
  EXPECT_EQ(p[1].conflict, 3u);
  EXPECT_EQ(p[2].uniqueID, 3u);
  EXPECT_EQ(p[2].conflict, 0u);
  EXPECT_EQ(p[3].conflict, 0u);
}

TEST(MeetingSorter, NextFreeTime) {
  const struct {
    uint32_t windowStart;
    uint32_t expect;
  } cases[] = {{T(2025, 5, 5, 9), T(2025, 5, 5, 10, 30)}, {T(2025, 5, 5), T(2025, 5, 5)}};
  for (const auto& c : cases) {
    CMeetingSorter sorter(c.windowStart, T(2025, 5, 6), T(2025, 5, 5), 0, 0, 0, 21);
    sorter.AddMeetingEvent(Event(T(2025, 5, 5, 9), 75 * 60));
    uint32_t slot = 0;
    ASSERT_EQ(sorter.FindNextFreeTime(&slot, 1800, 1800), 1);
    EXPECT_EQ(slot, c.expect);
  }
  // A window filled to its end has no slot.
  CMeetingSorter full(T(2025, 5, 5, 9), T(2025, 5, 5, 12), T(2025, 5, 5), 0, 0, 0, 21);
  full.AddMeetingEvent(Event(T(2025, 5, 5, 8), 4 * 3600));
  uint32_t slot = 0;
  EXPECT_EQ(full.FindNextFreeTime(&slot, 1800, 1800), 0);
}

TEST(MeetingSorter, ToDoPlacement) {
  tMeetingInfo done = Event(T(2025, 5, 1, 9), 3600);
  done.todo = 1;
  done.done = 1;
  done.doneTime = T(2025, 5, 2, 12);
  CMeetingSorter later(T(2025, 5, 5), T(2025, 5, 12), T(2025, 5, 6), 0, 0, 0, 21);
  later.AddMeetingEvent(done);
  EXPECT_TRUE(later.GetElements().empty());  // done before the window
  tMeetingInfo open = Event(T(2025, 5, 6, 9), 3600, 0, 2);
  open.todo = 1;
  CMeetingSorter placed(T(2025, 5, 5), T(2025, 5, 12), T(2025, 5, 6, 8), 1, 0, 0, 21);
  placed.AddMeetingEvent(open);
  ASSERT_EQ(placed.GetElements().size(), 1u);
  EXPECT_EQ(placed.GetElements()[0].displayDay, 0u);
  CMeetingSorter unplaced(T(2025, 5, 5), T(2025, 5, 12), T(2025, 5, 6, 8), 0, 0, 0, 21);
  unplaced.AddMeetingEvent(open);
  ASSERT_EQ(unplaced.GetElements().size(), 1u);
  EXPECT_EQ(unplaced.GetElements()[0].displayDay, T(2025, 5, 6));
  // Appointments sort before to-do entries.
  unplaced.AddMeetingEvent(Event(T(2025, 5, 8, 9), 3600, 0, 3));
  unplaced.CalcMeetings(-1);
  EXPECT_EQ(unplaced.GetElements()[0].uniqueID, 3u);
}

TEST(MeetingSorter, AllDayEventKeepsItsDayInAnotherZone) {
  const int32_t utc = ZQMakeTimeZone(100, 1, 0);
  const int32_t tokyo = ZQMakeTimeZone(200, 1, 36);
  tMeetingInfo day = Event(T(2025, 5, 7), 86400);
  day.timeZone = tokyo;  // given in UTC terms below: the input zone is UTC
  // The event is midnight to midnight in Tokyo: 15:00 UTC on the 6th.
  day.start = ZQConvertTime(T(2025, 5, 7), tokyo, utc);
  CMeetingSorter sorter(T(2025, 5, 5), T(2025, 5, 12), T(2025, 5, 5), 0, utc, utc, 21);
  sorter.AddMeetingEvent(day);
  ASSERT_EQ(sorter.GetElements().size(), 1u);
  EXPECT_EQ(sorter.GetElements()[0].start, T(2025, 5, 7));
  EXPECT_EQ(sorter.GetElements()[0].length, 86400u);
  EXPECT_NE(sorter.GetElements()[0].flags & kPieceAllDay, 0u);
}

// A piece's layout, found by its event's unique ID and start.
struct Laid {
  uint32_t unique, start, column, span;
};
std::vector<Laid> Columns(const CMeetingSorter& sorter) {
  std::vector<Laid> laid;
  for (const tCalcdMeeting& p : sorter.GetElements())
    laid.push_back({p.uniqueID, p.start, p.column, p.span});
  return laid;
}
bool operator==(const Laid& a, const Laid& b) {
  return a.unique == b.unique && a.start == b.start && a.column == b.column && a.span == b.span;
}
void PrintTo(const Laid& l, std::ostream* out) {
  *out << "{" << l.unique << " " << l.start << " column " << l.column << " span " << l.span << "}";
}

// Two overlap groups of one day: A 09:00-11:00 beside B 09:30-10:00 and C 10:00-10:30 (two
// columns), then D, E and F all from 12:00 (three columns). Six columns in all: A the left half,
// B and C the right half, D, E and F a third each; a to-do entry takes column 0 without a span.
TEST(MeetingSorter, ColumnLayoutScalesEachOverlapGroupToACommonCount) {
  const uint32_t day = T(2025, 5, 6);
  CMeetingSorter sorter(day, day + 86400, day, 0, 0, 0, 21);
  sorter.AddMeetingEvent(Event(T(2025, 5, 6, 9), 7200, 0, 1));
  sorter.AddMeetingEvent(Event(T(2025, 5, 6, 9, 30), 1800, 0, 2));
  sorter.AddMeetingEvent(Event(T(2025, 5, 6, 10), 1800, 0, 3));
  sorter.AddMeetingEvent(Event(T(2025, 5, 6, 12), 3600, 0, 4));
  sorter.AddMeetingEvent(Event(T(2025, 5, 6, 12), 1800, 0, 5));
  sorter.AddMeetingEvent(Event(T(2025, 5, 6, 12), 1800, 0, 6));
  tMeetingInfo task = Event(T(2025, 5, 6, 8), 600, 0, 7);
  task.todo = 1;
  sorter.AddMeetingEvent(task);
  EXPECT_EQ(sorter.CalcColumnInfo(), 6u);
  const std::vector<Laid> expected = {
      {1, T(2025, 5, 6, 9), 0, 3},      {2, T(2025, 5, 6, 9, 30), 3, 3},
      {3, T(2025, 5, 6, 10), 3, 3},     {4, T(2025, 5, 6, 12), 0, 2},
      {5, T(2025, 5, 6, 12), 2, 2},     {6, T(2025, 5, 6, 12), 4, 2},
      {7, T(2025, 5, 6, 8), 0, 0}};
  EXPECT_EQ(Columns(sorter), expected);

  // A day of pieces that never overlap: one column each, the whole width.
  CMeetingSorter apart(day, day + 86400, day, 0, 0, 0, 21);
  apart.AddMeetingEvent(Event(T(2025, 5, 6, 9), 3600, 0, 1));
  apart.AddMeetingEvent(Event(T(2025, 5, 6, 10), 3600, 0, 2));
  EXPECT_EQ(apart.CalcColumnInfo(), 1u);
  EXPECT_EQ(Columns(apart), (std::vector<Laid>{{1, T(2025, 5, 6, 9), 0, 1},
                                               {2, T(2025, 5, 6, 10), 0, 1}}));
  CMeetingSorter empty(day, day + 86400, day, 0, 0, 0, 21);
  EXPECT_EQ(empty.CalcColumnInfo(), 1u);
}

// A week's rows: three pieces on the 6th stack in rows 0-2, a to-do entry of that day takes row
// 3, a piece of the 7th row 0 and one that needs two rows (the calculator's answer for event 9)
// the first two rows free on the 7th, 1 and 2.
TEST(MeetingSorter, RowLayoutTakesTheFirstFreeRunOfRows) {
  CMeetingSorter sorter(T(2025, 5, 5), T(2025, 5, 12), T(2025, 5, 5), 0, 0, 0, 21);
  for (uint32_t unique : {1u, 2u, 3u})
    sorter.AddMeetingEvent(Event(T(2025, 5, 6, 8 + int(unique)), 3600, 0, unique));
  tMeetingInfo task = Event(T(2025, 5, 6, 18), 600, 0, 4);
  task.todo = 1;
  sorter.AddMeetingEvent(task);
  sorter.AddMeetingEvent(Event(T(2025, 5, 7, 9), 3600, 0, 5));
  sorter.AddMeetingEvent(Event(T(2025, 5, 7, 10), 3600, 0, 9));
  int calls = 0;
  sorter.SetRowCalculator(
      [](const tCalcdMeeting& p, void* data) {
        ++*static_cast<int*>(data);
        return p.uniqueID == 9 ? 2u : 1u;
      },
      &calls);
  EXPECT_EQ(sorter.CalcRowInfo(), 4u);
  EXPECT_EQ(calls, 6);
  std::map<uint32_t, std::tuple<uint32_t, uint32_t, uint32_t>> rows;
  for (const tCalcdMeeting& p : sorter.GetElements())
    rows[p.uniqueID] = {p.row, p.rowsUsed, p.span};
  const std::map<uint32_t, std::tuple<uint32_t, uint32_t, uint32_t>> expected = {
      {1, {0, 1, 1}}, {2, {1, 1, 1}}, {3, {2, 1, 1}}, {4, {3, 1, 1}}, {5, {0, 1, 1}},
      {9, {1, 2, 1}}};
  EXPECT_EQ(rows, expected);
}

// The other ways of cutting occurrences: a Monday 09:00 event of five days, split at
// Wednesday (weekday 4), gives Monday 09:00 to Wednesday, Wednesday to Saturday and the
// Saturday morning; cut once, it is one piece. A replaced event keeps no piece of its old self.
TEST(MeetingSorter, WeekSplitAndWholePieces) {
  const uint32_t monday = T(2025, 5, 5);
  tMeetingInfo week = Event(T(2025, 5, 5, 9), 5 * 86400, 0, 1);
  CMeetingSorter split(monday, monday + 14 * 86400, monday, kSortAllKinds, 4, 0, 0, 21);
  split.SetPieceCalculator(WeeklySatSunSplitSpewCalculator, nullptr);
  split.AddMeetingEvent(week);
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  for (const tCalcdMeeting& p : split.GetElements()) pieces.emplace_back(p.start, p.length);
  EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {T(2025, 5, 5, 9), 39 * 3600},
                        {T(2025, 5, 7), 72 * 3600},
                        {T(2025, 5, 10), 9 * 3600}}));
  CMeetingSorter whole(monday, monday + 14 * 86400, monday, kSortAllKinds, 0, 0, 0, 21);
  whole.SetPieceCalculator(EntireTimeSpewCalculator, nullptr);
  whole.AddMeetingEvent(week);
  ASSERT_EQ(whole.GetElements().size(), 1u);
  EXPECT_EQ(whole.GetElements()[0].length, 5u * 86400);
  // Timed events left out by the filter.
  CMeetingSorter tasksOnly(monday, monday + 86400, monday, kSortCurrentToDo, 0, 0, 0, 21);
  tasksOnly.AddMeetingEvent(Event(T(2025, 5, 5, 9), 3600));
  EXPECT_TRUE(tasksOnly.GetElements().empty());
  tMeetingInfo moved = Event(T(2025, 5, 6, 9), 3600, 0, 1);
  moved.rowKey1 = week.rowKey1;
  moved.rowKey2 = week.rowKey2;
  whole.UpdateMeetingEvent(moved);
  ASSERT_EQ(whole.GetElements().size(), 1u);
  EXPECT_EQ(whole.GetElements()[0].start, T(2025, 5, 6, 9));
}

}  // namespace
