// The meeting sorter: pieces per day, windows, conflicts, to-do placement and the next free
// slot, by the cases of the calendar's own examples.
#include <gtest/gtest.h>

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

}  // namespace
