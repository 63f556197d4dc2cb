/*
 * Each event enters through AddMeetingEvent, which normalizes a copy, moves it to the event's own
 * zone, filters it by kind and passes it on: to-do entries and notes to AddToDo, repeating
 * appointments to AddRepeats, the others to SpewCalcdMeetings. The pieces are appended to pieces_
 * in no particular order. CalcMeetings therefore has to run after the last add or update and
 * before conflicts are read; it sorts first because duplicate removal compares neighbours and
 * conflict marking relies on ascending starts. FindNextFreeTime sorts for itself and needs only
 * the adds.
 */
#include "messaging/calendar/meetingsorter.h"

#include <algorithm>

#include "base/time/zqcalendar.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/recurrence.h"

namespace {

// The sort rank of an item's priority (bits 5-7 of its attribute word).
int16_t PrioMap(uint16_t attributes) {
  // Ranks stay within 0 to 4, so the 8 that AddToDo adds for a done entry remains a separate bit.
  // An attribute word of 0x20 holds the value 1 here and gets rank 1.
  switch ((attributes >> 5) & 7) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 3;
    case 3: return 4;
    default: return 0;
  }
}

bool IsTask(const tCalcdMeeting& p) {
  return (p.flags & kPieceToDo) != 0 || (p.noteFlags & 0xFF) != 0;
}

// -1, 0 or 1.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

CMeetingSorter::CMeetingSorter(uint32_t windowStart, uint32_t windowEnd, uint32_t today,
                               int withPlacement, int32_t inputZone, int32_t windowZone,
                               uint8_t containerKind)
    : windowStart_(windowStart),
      windowEnd_(windowEnd),
      today_(today),
      todayMidnight_(BeginningOfDay(today)),
      inputZone_(inputZone),
      windowZone_(windowZone),
      containerKind_(containerKind),
      filter_(withPlacement != 0 ? (kSortAllKinds | kSortClientPlaces) : kSortAllKinds) {
  if (inputZone_ == 0 || windowZone_ == 0) inputZone_ = windowZone_ = 0;
  pieces_.reserve(25);
}

CMeetingSorter::CMeetingSorter(uint32_t windowStart, uint32_t windowEnd, uint32_t today,
                               uint32_t filter, int16_t weekday, int32_t inputZone,
                               int32_t windowZone, uint8_t containerKind)
    : CMeetingSorter(windowStart, windowEnd, today, 0, inputZone, windowZone, containerKind) {
  // The delegated constructor ran with placement off, so client placement applies here only when
  // the given filter itself contains kSortClientPlaces.
  filter_ = filter;
  weekday_ = weekday;
}

uint32_t DailySpewCalculator(uint32_t, uint32_t, int16_t, const tCalcdMeeting& piece,
                             uint32_t remaining, void*) {
  return std::min(remaining, SecondsLeftInDay(piece.start));
}

uint32_t WeeklySatSunSplitSpewCalculator(uint32_t, uint32_t, int16_t weekday,
                                         const tCalcdMeeting& piece, uint32_t remaining, void*) {
  constexpr uint32_t kDay = 86400;
  const uint32_t day = std::min(remaining, SecondsLeftInDay(piece.start));
  ZQDateTimeRec date;
  ZQSecondsToDate(piece.start, &date);
  const int16_t w = date.weekday;
  if (w == 1 || w == 7) return day;
  // The whole days that follow the first one. On a Monday (2) with weekday 5 this is 5 - 3 = 2, so
  // the piece ends with Wednesday; with weekday 0 it is 6 - 2 = 4, up to Friday.
  const uint32_t days = uint32_t(w < weekday ? weekday - (w + 1) : 6 - w);
  const uint64_t whole = uint64_t(day) + uint64_t(days) * kDay;
  return whole <= remaining ? uint32_t(whole) : remaining;
}

uint32_t EntireTimeSpewCalculator(uint32_t, uint32_t windowEnd, int16_t, const tCalcdMeeting& piece,
                                  uint32_t remaining, void*) {
  // A start at or past the window's end gives 0, which SpewCalcdMeetings takes as the whole
  // remaining length.
  const uint32_t toEnd = windowEnd > piece.start ? windowEnd - piece.start : 0;
  return toEnd < remaining ? toEnd : remaining;
}

int CMeetingSorter::AddMeetingEvent(const tMeetingInfo& info, int16_t rowKey2) {
  tMeetingInfo keyed = info;
  keyed.rowKey1 = -1;
  keyed.rowKey2 = rowKey2;
  return AddMeetingEvent(keyed);
}

bool CMeetingSorter::AllowItem(const tMeetingInfo& m, const tCalcdMeeting& piece) const {
  uint32_t bit;
  if (m.note != 0) {
    bit = m.done != 0 ? kSortDoneNote : kSortOpenNote;
  } else if (m.todo != 0) {
    if (m.done != 0) bit = kSortDoneToDo;
    else if (todayMidnight_ >= BeginningOfDay(piece.start)) bit = kSortCurrentToDo;
    else bit = kSortFutureToDo;
  } else {
    bit = (piece.flags & kPieceAllDay) != 0 ? kSortAllDay : kSortTimed;
  }
  return (filter_ & bit) != 0;
}

int CMeetingSorter::AddMeetingEvent(const tMeetingInfo& info) {
  tMeetingInfo m = info;
  if (m.note != 0) {
    // A note is a to-do entry without length.
    if (m.start == 0) m.start = todayMidnight_;
    // AddToDo places a done entry by its done time, so a done note without one is treated as open.
    if (m.done != 0 && m.doneTime == 0) m.done = 0;
    m.busyState = kBusyFree;
    m.duration = 0;
    m.todo = 1;
  }
  // The normalization measures an open-ended duration from start in the input zone, so it has to
  // run before the conversion changes start.
  InterpretAndMungeMeetingInfo(&m, inputZone_, containerKind_);
  ConvertToMeetingTimeZone(&m, inputZone_);

  tCalcdMeeting piece;
  piece.length = m.duration;
  piece.rowKey1 = info.rowKey1;
  piece.rowKey2 = info.rowKey2;
  piece.siteID = info.siteID;
  piece.uniqueID = info.uniqueID;
  piece.busyState = m.busyState;
  const bool task = m.todo != 0;
  if (!task && m.duration != 0 && IsAllDayEvent(m.start, m.duration, m.timeZone) != 0) {
    // An all-day event covers the same calendar days in every viewer's zone.
    piece.flags |= kPieceAllDay;
    // The end is found in the event's zone and the real length measured again in the window's
    // zone, because a clock change may fall inside these days in only one of them. With timeZone
    // relabelled, the conversions below leave the midnights where they are.
    const uint32_t end = IncrementRealTime(m.start, m.duration, m.timeZone, 1);
    m.duration = CalculateRealDifference(m.start, end, windowZone_);
    m.timeZone = windowZone_;
  }
  piece.start = piece.occurrenceStart = ZQConvertTime(m.start, m.timeZone, windowZone_);
  piece.rank = PrioMap(info.attributes);
  if (info.todo != 0) piece.flags |= kPieceToDo;
  if (info.note != 0) piece.noteFlags = 1;
  if (!AllowItem(m, piece)) return 1;

  const uint32_t end =
      ZQConvertTime(IncrementRealTime(m.start, m.duration, m.timeZone, 1), m.timeZone, windowZone_);
  // Measured on the window's clock, so it can differ from the real duration when a clock change
  // lies inside the event.
  const uint32_t span = end - piece.start;
  // Tested before the repeat kind, so a repeating to-do entry is not expanded and yields at most
  // one piece.
  if (task) {
    AddToDo(piece, m, end);
  } else if (m.repeatKind != kRepeatNone) {
    AddRepeats(piece, m, span);
  } else if (end >= windowStart_ && piece.start < windowEnd_) {
    SpewCalcdMeetings(piece, piece.start, piece.start, span);
  }
  return 1;
}

void CMeetingSorter::AddToDo(tCalcdMeeting piece, const tMeetingInfo& m, uint32_t end) {
  const bool clientPlaces = (filter_ & kSortClientPlaces) != 0;
  if (m.done != 0) {
    piece.rank = int16_t(piece.rank + 8);
    const uint32_t doneTime = ZQConvertTime(m.doneTime, m.timeZone, windowZone_);
    const uint32_t day = BeginningOfDay(doneTime);
    // With client placement, an entry done today is kept with display day 0 and without a window
    // test.
    if (clientPlaces && day == todayMidnight_) {
      piece.displayDay = 0;
      pieces_.push_back(piece);
      return;
    }
    if (day < windowStart_ || day >= windowEnd_) return;
    piece.displayDay = doneTime;
    pieces_.push_back(piece);
    return;
  }
  // With today in the window, an open entry that has started or is past its end gathers on today,
  // whatever its own start day. Entries starting later fall through to their start day.
  if (todayMidnight_ >= windowStart_ && todayMidnight_ < windowEnd_) {
    const bool overdue = end < todayMidnight_;
    if (overdue || BeginningOfDay(piece.start) <= todayMidnight_) {
      if (overdue) piece.flags |= kPieceOverdue;
      piece.displayDay = clientPlaces ? 0 : todayMidnight_;
      pieces_.push_back(piece);
      return;
    }
  }
  // When today is outside the window, entries begun before today are dropped: a window covering
  // next week does not show a to-do entry that started yesterday.
  if (piece.start < todayMidnight_ || piece.start < windowStart_) return;
  piece.displayDay = piece.start;
  if (piece.displayDay < windowEnd_) pieces_.push_back(piece);
}

void CMeetingSorter::AddRepeats(const tCalcdMeeting& piece, const tMeetingInfo& m,
                                uint32_t span) {
  if (m.repeatKind > kRepeatMonthWeekday) return;
  const uint32_t until = CalcRealRepeatUntilDate(m.repeatUntil, m.start);
  if (windowEnd_ < piece.start) return;
  // Even an occurrence starting at the last permitted second would be over before the window
  // begins.
  if (until != kNoTime &&
      ZQConvertTime(IncrementRealTime(until, m.duration, m.timeZone, 1), m.timeZone,
                    windowZone_) < windowStart_)
    return;
  // The first occurrence still running at the window's start.
  const uint32_t from = IncrementRealTime(
      IncrementRealTime(ZQConvertTime(windowStart_, windowZone_, m.timeZone), m.duration,
                        m.timeZone, 0),
      1, m.timeZone, 0);
  ZQDateTimeRec date;
  ZQSecondsToDate(from, &date);
  // The search answers starts strictly later than `from`, hence the extra second taken off. With
  // the window at 1000 and a duration of 300, `from` is 699 and a start at 700 is still found.
  uint32_t o = CalcFirstMeetingTimeAfterFirstTime(m, from, date);
  if (o == kNoTime) return;
  // The loop runs in the event's zone so that occurrences keep their local clock time across clock
  // changes; each start is converted to the window's zone on its own.
  const uint32_t windowEnd = ZQConvertTime(windowEnd_, windowZone_, m.timeZone);
  tOccurrenceStepper stepper(m);
  while (o < windowEnd && o <= until) {
    const uint32_t next = stepper.Next(o);
    uint32_t length = span;
    // An occurrence longer than the repeat step is cut where the next one begins: a daily event of
    // 30 hours gives pieces for 24 hours, except for the last occurrence, which keeps its full
    // length.
    if (next < until && next - o < length) length = next - o;
    const uint32_t at = ZQConvertTime(o, m.timeZone, windowZone_);
    if (!(next < until && uint64_t(at) + length < windowStart_))
      SpewCalcdMeetings(piece, piece.start, at, length);
    o = next;
  }
}

void CMeetingSorter::SpewCalcdMeetings(tCalcdMeeting piece, uint32_t firstStart,
                                       uint32_t occurrenceStart, uint32_t length) {
  // The last second decides, so an event from 22:00 lasting 7200 seconds ends at midnight without
  // counting as crossing it, while 7201 seconds would.
  piece.spansDays =
      length != 0 && BeginningOfDay(firstStart + length - 1) != BeginningOfDay(firstStart) ? 1
                                                                                           : 0;
  piece.occurrenceStart = occurrenceStart;
  uint32_t start = occurrenceStart;
  if (occurrenceStart < windowStart_) {
    // Trims the part before the window. Start 1000, length 500 and window start 1200 leave 300
    // seconds from 1200, marked as continued; ending exactly at the window's start leaves nothing.
    if (uint64_t(occurrenceStart) + length <= windowStart_) return;
    length -= windowStart_ - occurrenceStart;
    start = windowStart_;
    piece.flags |= kPieceContinued;
  }
  uint32_t remaining = length;
  for (;;) {
    piece.start = start;
    piece.displayDay = start;
    const tPieceCalculator calculator =
        pieceCalculator_ != nullptr ? pieceCalculator_ : DailySpewCalculator;
    uint32_t part = calculator(windowStart_, windowEnd_, weekday_, piece, remaining, pieceData_);
    // The answer of a calculator is forced into 1 to remaining. A 0 accepted as it is would keep
    // the loop from advancing. An event without length still gets one piece of length 0.
    if (part == 0 || part > remaining) part = remaining;
    piece.length = part;
    pieces_.push_back(piece);
    remaining -= part;
    if (remaining == 0) return;
    // Added in 64 bits so that a sum past the 32-bit range ends the loop instead of wrapping to an
    // early time. The last piece is not trimmed to the window's end here.
    const uint64_t next = uint64_t(start) + part;
    if (next >= windowEnd_ || next >= kNoTime) return;
    start = uint32_t(next);
    piece.flags |= kPieceContinued;
  }
}

void CMeetingSorter::DeleteMeetingEvent(int16_t rowKey1, int16_t rowKey2) {
  std::erase_if(pieces_, [&](const tCalcdMeeting& p) {
    return p.rowKey1 == rowKey1 && p.rowKey2 == rowKey2;
  });
}

int CMeetingSorter::UpdateMeetingEvent(const tMeetingInfo& info) {
  // The old pieces go even if the filter then rejects the new data. New pieces land at the end, so
  // CalcMeetings has to run again.
  DeleteMeetingEvent(info.rowKey1, info.rowKey2);
  return AddMeetingEvent(info);
}

bool CMeetingSorter::Compare(const tCalcdMeeting& a, const tCalcdMeeting& b) {
  int c = Order(IsTask(a), IsTask(b));
  if (c == 0 && IsTask(a)) c = Order(a.rank & 8, b.rank & 8);
  // Within the same done state, plain notes come before to-do entries, as they lack the to-do
  // flag.
  if (c == 0) c = Order(a.flags & kPieceToDo, b.flags & kPieceToDo);
  if (c == 0) c = Order(a.noteFlags & 0xFF, b.noteFlags & 0xFF);
  if (c == 0) c = Order(a.displayDay, b.displayDay);
  if (c == 0) c = Order(a.start, b.start);
  if (c == 0) c = Order(a.occurrenceStart, b.occurrenceStart);
  if (c == 0) c = Order(a.rank, b.rank);
  if (c == 0) c = Order(a.siteID, b.siteID);
  if (c == 0) c = Order(a.uniqueID, b.uniqueID);
  // The row keys settle ties between copies of one event; std::sort is not stable, so without them
  // their order would be unspecified.
  if (c == 0) c = Order(a.rowKey1, b.rowKey1);
  if (c == 0) c = Order(a.rowKey2, b.rowKey2);
  return c < 0;
}

void CMeetingSorter::Sort() { std::sort(pieces_.begin(), pieces_.end(), Compare); }

void CMeetingSorter::RemoveDuplicates(int16_t keepKey) {
  std::vector<tCalcdMeeting> kept;
  kept.reserve(pieces_.size());
  // Only neighbours are compared, so the pieces must be sorted. For a run with row keys 3, 5, 5
  // and keepKey 5, the third piece is kept.
  for (size_t i = 0; i < pieces_.size();) {
    size_t j = i + 1;
    while (j < pieces_.size() && pieces_[j].start == pieces_[i].start &&
           pieces_[j].siteID == pieces_[i].siteID && pieces_[j].uniqueID == pieces_[i].uniqueID)
      ++j;
    // The same event reached through several rows: the last piece of the kept row, else the
    // first.
    size_t pick = i;
    for (size_t k = i; k < j; ++k)
      if (pieces_[k].rowKey1 == keepKey) pick = k;
    kept.push_back(pieces_[pick]);
    i = j;
  }
  pieces_.swap(kept);
}

void CMeetingSorter::CalculateConflicts() {
  tCalcdMeeting* holder = nullptr;
  uint64_t latestEnd = 0;
  // holder is the busy piece with the latest end so far. With 9-12, 10-11 and 11-13, the first
  // gets 1 and the other two 3, the last because it starts before 12 although the second has
  // ended. A piece starting exactly at latestEnd does not overlap.
  for (tCalcdMeeting& p : pieces_) {
    if (p.busyState == kBusyFree || IsTask(p)) continue;
    const uint64_t end = uint64_t(p.start) + p.length;
    if (holder != nullptr) {
      if (p.start < latestEnd) {
        p.conflict = 3;
        if (holder->conflict == 0) holder->conflict = 1;
      } else {
        p.conflict = 0;
      }
    }
    if (holder == nullptr || end > latestEnd) {
      holder = &p;
      latestEnd = end;
    }
  }
}

void CMeetingSorter::CalcMeetings(int16_t keepKey) {
  Sort();
  // Duplicates have to go before the conflicts are marked, or two copies of one event would
  // conflict with each other.
  if (keepKey != -1) RemoveDuplicates(keepKey);
  CalculateConflicts();
}

int CMeetingSorter::FindNextFreeTime(uint32_t* slot, uint32_t granularity, uint32_t length) {
  const auto fits = [&](uint32_t from, uint32_t to) {
    return from < to && CalculateRealDifference(from, to, windowZone_) >= length;
  };
  // RoundUpToMultiple goes strictly above its argument, so 1 is taken off to let an exact multiple
  // stand: 3600 with granularity 1800 stays 3600, and 3601 becomes 5400.
  uint32_t c = RoundUpToMultiple(windowStart_ - 1, granularity);
  if (!fits(c, windowEnd_)) return 0;
  Sort();
  uint64_t latestEnd = 0;
  bool any = false;
  for (const tCalcdMeeting& p : pieces_) {
    if (p.busyState == kBusyFree || IsTask(p)) continue;
    if (any) c = RoundUpToMultiple(uint32_t(latestEnd - 1), granularity);
    // Compared with the occurrence's start, not the piece's: a continuation piece has an
    // occurrence start that lies behind, so no gap is seen inside a running event.
    if (fits(c, p.occurrenceStart)) {
      *slot = c;
      return 1;
    }
    any = true;
    latestEnd = std::max(latestEnd, uint64_t(p.start) + p.length);
  }
  // Capped before the cast because latestEnd is a 64-bit sum and could otherwise wrap to a small
  // time.
  if (any) c = RoundUpToMultiple(uint32_t(std::min<uint64_t>(latestEnd, kNoTime) - 1), granularity);
  if (!fits(c, windowEnd_)) return 0;
  *slot = c;
  return 1;
}
