// The meeting sorter's view layouts: columns of a day view (overlapping pieces side by side) and
// rows of a multi-day view (each piece on the first free run of rows across its days).
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "messaging/calendar/meetingsorter.h"

namespace {

constexpr uint32_t kDay = 86400;

bool IsTask(const tCalcdMeeting& p) {
  return (p.flags & kPieceToDo) != 0 || (p.noteFlags & 0xFF) != 0;
}

uint64_t End(const tCalcdMeeting& p) { return uint64_t(p.start) + p.length; }

}  // namespace

void CBottomTimeMgr::Set(size_t column, uint32_t bottom, size_t piece) {
  if (column >= columns_.size()) columns_.resize(column + 1);
  columns_[column] = {bottom, piece, true};
}

bool CMeetingSorter::CompareDatesFirst(const tCalcdMeeting& a, const tCalcdMeeting& b) {
  if (a.displayDay != b.displayDay) return a.displayDay < b.displayDay;
  if (a.occurrenceStart != b.occurrenceStart) return a.occurrenceStart < b.occurrenceStart;
  return Compare(a, b);
}

void CMeetingSorter::MultiplyCalcdEventRangeByFactor(size_t from, size_t to, uint32_t factor) {
  for (size_t i = from; i < to; ++i) {
    pieces_[i].column *= factor;
    pieces_[i].span *= factor;
  }
}

void CMeetingSorter::ConflictGroupEnded(const CBottomTimeMgr& columns, size_t end,
                                        uint32_t* columnCount) {
  const size_t first = columns.GroupFirst();
  const uint32_t groupCount = uint32_t(std::max<size_t>(columns.Count(), 1));
  for (size_t i = first; i < end; ++i) {
    tCalcdMeeting& p = pieces_[i];
    if (!IsTask(p) && p.span == 0) p.span = groupCount - p.column;
  }
  if (groupCount == *columnCount) return;
  const uint32_t common = std::lcm(*columnCount, groupCount);
  MultiplyCalcdEventRangeByFactor(0, first, common / *columnCount);
  MultiplyCalcdEventRangeByFactor(first, end, common / groupCount);
  *columnCount = common;
}

uint32_t CMeetingSorter::CalcColumnInfo() {
  std::sort(pieces_.begin(), pieces_.end(), CompareDatesFirst);
  CBottomTimeMgr columns;
  uint32_t columnCount = 1;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    tCalcdMeeting& p = pieces_[i];
    p.column = 0;
    p.span = 0;
    if (IsTask(p)) continue;
    // The first column free at the piece's start, and the next busy one to its right.
    size_t column = 0;
    while (columns.Get(column).bottom > p.start) ++column;
    size_t right = column + 1;
    while (right < columns.Count() && columns.Get(right).bottom <= p.start) ++right;
    const uint32_t span = right < columns.Count() ? uint32_t(right - column) : 0;
    if (column == 0 && span == 0 && i > columns.GroupFirst()) {
      ConflictGroupEnded(columns, i, &columnCount);
      columns.Clear(i);
    }
    if (column > 0 && columns.Get(column - 1).owned)
      pieces_[columns.Get(column - 1).piece].span = 1;
    p.column = uint32_t(column);
    p.span = span;
    columns.Set(column, uint32_t(std::min<uint64_t>(End(p), UINT32_MAX)), i);
  }
  ConflictGroupEnded(columns, pieces_.size(), &columnCount);
  std::sort(pieces_.begin(), pieces_.end(), Compare);
  return columnCount;
}

uint32_t CMeetingSorter::CalcRowInfo() {
  std::sort(pieces_.begin(), pieces_.end(), CompareDatesFirst);
  // The last day each row is used on (days counted from 1904); -1 for a row not used yet.
  std::vector<int64_t> lastDay;
  for (tCalcdMeeting& p : pieces_) {
    const int64_t first = p.displayDay / kDay;
    int64_t last = first;
    if (!IsTask(p) && p.length != 0) last = std::max<int64_t>(first, (End(p) - 1) / kDay);
    uint32_t needed = rowCalculator_ != nullptr ? rowCalculator_(p, rowData_) : 1;
    if (needed == 0) needed = 1;
    // The first run of `needed` rows all free on the piece's first day.
    size_t row = 0;
    for (size_t run = 0; run < needed; ++run) {
      if (row + run < lastDay.size() && lastDay[row + run] >= first) {
        row += run + 1;
        run = size_t(-1);
      }
    }
    if (lastDay.size() < row + needed) lastDay.resize(row + needed, -1);
    for (size_t r = row; r < row + needed; ++r) lastDay[r] = last;
    p.row = uint32_t(row);
    p.rowsUsed = needed;
    p.span = uint32_t(last - first + 1);
  }
  return uint32_t(lastDay.size());
}
