// CAsyncLog: the statistics file of one source, with two 16 KB buffers so that a task logging a
// line never waits for the disk.
//
// Lines are appended to the fill buffer with CR LF line ends. When more than 4096 bytes collect,
// or when anything has waited 15 seconds (900 ticks) while nothing else waits, the buffers swap:
// the fill buffer becomes the write buffer, whose bytes the statistics task writes at its next
// pass (LogFlush) through the file layer on a worker thread. A line that finds the fill buffer
// full while the write buffer still waits is dropped and counted as lost.
//
// Each log covers one period (a day or a month) ending at a boundary. A line stamped at or after
// the boundary is held apart, not written to this period's file; the log made for the next
// period takes those lines over (TakeNextPeriod), so a line logged just after midnight lands in
// the new day's file even when it came before the roll-over.
//
// Threads: task thread only. Appending never yields; opening, flushing and closing wait for the
// worker (the calling task yields), and only the statistics task calls them.
#pragma once

#include <cstdint>
#include <string>

#include "zqfile/file/cdfile.h"
#include "base/mem/zqtypes.h"
#include "task/zqticks.h"

// tStatsService: 0 the core server, 1 "IS", 2 "VS", 3 "ES", 4 "Service".
using tStatsService = int32_t;

// The statistics debug level ([QVDebug] "Stats", read when the core file is opened).
extern int32_t gStatsDebug;

class CAsyncLog : public CDiskFile {
 public:
  static constexpr uint32_t kBufferSize = 16384;
  static constexpr uint32_t kCapacity = kBufferSize - 1;  // room for the terminating NUL
  static constexpr uint32_t kAutoflushBytes = 4096;
  static constexpr uint32_t kAutoflushTicks = 900;

  // A closed log for the source; name null or empty for the core server.
  CAsyncLog(tStatsService type, ConstStringPtr name);
  // LogClose.
  ~CAsyncLog() override;

  // Sets the end of this log's period (seconds since 1904; 0: no end).
  void SetBoundary(uint32_t boundary) { boundary_ = boundary; }
  uint32_t Boundary() const { return boundary_; }

  // Appends one line (length bytes of text; line ends inside it become CR LF, and CR LF ends
  // it) stamped at time. Answers 1 when buffered (or held for the next period), 0 when dropped:
  // longer than the capacity, or no room while the write buffer waits (counted as lost).
  int BufferLine(const char* text, uint32_t length, uint32_t time);
  // While nothing waits: swaps when more than 4096 bytes are filled, or when anything is filled
  // and the timer has run out.
  void CheckAutoflush();
  // 1 when swapped; 0, counting a lost line, while bytes still wait.
  int SwapBuffers();
  // The waiting byte count, after an autoflush check.
  uint32_t GetUsed();
  // Opens the file the object names (read and write, all sharing), asynchronous, at its end.
  // A file whose last line was cut short by a crash is first ended with CR LF so the next line
  // starts a line of its own. Answers the file layer's code.
  int32_t LogOpen();
  // Writes the waiting bytes (opening the file when needed), then hands out and resets the lost
  // count into *lost (may be null). Answers the file layer's code of the write (0 when nothing
  // waited); on a failed write the bytes are dropped rather than retried forever.
  int32_t LogFlush(uint32_t* lost);
  // Flush, swap and flush again, report lost lines at debug level 1 and above, close.
  int32_t LogClose();

  // Hands out the lines held for the next period (CR LF ended) and forgets them.
  std::string ReleaseNextPeriod();
  // Appends whole lines (CR LF ended, as ReleaseNextPeriod gives them) to the fill buffer; a
  // line without room is counted as lost.
  void TakeLines(const std::string& lines);

  uint32_t FillCount() const { return fillCount_; }
  uint32_t WaitingCount() const { return waitingCount_; }
  uint32_t LostCount() const { return lost_; }
  const std::string& NextPeriodLines() const { return nextPeriod_; }

 private:
  // Appends bytes (already with CR LF) to the fill buffer; REQUIRES room.
  void Append(const std::string& bytes);

  tStatsService type_;
  unsigned char name_[33];  // length-prefixed, at most 32 characters
  char* fill_;
  char* write_;
  uint32_t fillCount_;
  uint32_t waitingCount_;
  uint32_t lost_;
  ZQTimer timer_;
  uint32_t boundary_;
  std::string nextPeriod_;
  bool closed_;
};

// The text of a statistics line as it is stored: line ends inside it (CR LF, CR or LF) become
// CR LF, and CR LF ends it.
std::string StatsLineBytes(const char* text, uint32_t length);
