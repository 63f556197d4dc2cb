/*
 * Collects statistics lines in memory and writes them to the log file in blocks. BufferLine and
 * TakeLines add to the fill buffer, SwapBuffers turns it into the write buffer, and LogFlush
 * writes that out. A non-zero waitingCount_ marks the write buffer as taken and blocks the next
 * swap until LogFlush resets it. Lines past the boundary gather in nextPeriod_; ReleaseNextPeriod
 * must fetch them before LogClose, which otherwise writes them to this log's own file.
 */
#include "postoffice/stats/asynclog.h"

#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "postoffice/report/report.h"

int32_t gStatsDebug = 0;

namespace {

const char* const kServiceNames[] = {"Server", "IS", "VS", "ES", "Service"};

const char* ServiceName(tStatsService type) {
  return type >= 0 && type <= 4 ? kServiceNames[type] : "Unknown";
}

}  // namespace

// A CR LF pair is consumed as one line end, so it is not doubled. The three bytes of "a", LF, "b"
// become six; text that already ends in a line end gains an empty line.
std::string StatsLineBytes(const char* text, uint32_t length) {
  std::string out;
  out.reserve(length + 2);
  for (uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < length && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  out += "\r\n";
  return out;
}

CAsyncLog::CAsyncLog(tStatsService type, ConstStringPtr name)
    : type_(type), name_{0}, fill_(nullptr), write_(nullptr), fillCount_(0), waitingCount_(0),
      lost_(0), timer_(kAutoflushTicks, 1), boundary_(0), closed_(false) {
  if (name != nullptr) pstrncpy(name_, name, 32);
  fill_ = new (std::nothrow) char[kBufferSize];
  write_ = new (std::nothrow) char[kBufferSize];
  // Both buffers exist or neither does, so a null fill_ is enough to tell BufferLine and TakeLines
  // that nothing can be stored.
  if (fill_ == nullptr || write_ == nullptr) {
    delete[] fill_;
    delete[] write_;
    fill_ = write_ = nullptr;
  }
}

CAsyncLog::~CAsyncLog() {
  LogClose();
  delete[] fill_;
  delete[] write_;
}

void CAsyncLog::Append(const std::string& bytes) {
  memcpy(fill_ + fillCount_, bytes.data(), bytes.size());
  fillCount_ += uint32_t(bytes.size());
  // The capacity is one byte less than the buffer, so this NUL still fits after 16383 stored
  // bytes.
  fill_[fillCount_] = 0;
}

int CAsyncLog::BufferLine(const char* text, uint32_t length, uint32_t time) {
  if (fill_ == nullptr) return 0;
  // The room is checked on the stored bytes: line ends inside the text grow it.
  const std::string bytes = StatsLineBytes(text, length);
  if (bytes.size() > kCapacity) return 0;
  // A line stamped exactly at the boundary belongs to the next period.
  if (boundary_ != 0 && time >= boundary_) {
    // The next period's file takes it; as bounded as a buffer.
    if (nextPeriod_.size() + bytes.size() > kCapacity) {
      ++lost_;
      return 0;
    }
    nextPeriod_ += bytes;
    return 1;
  }
  // SwapBuffers counts the loss itself when it refuses. After a swap the fill buffer is empty, and
  // the size check above ensures the line fits.
  if (fillCount_ + bytes.size() > kCapacity && SwapBuffers() == 0) return 0;
  Append(bytes);
  CheckAutoflush();
  return 1;
}

void CAsyncLog::CheckAutoflush() {
  // Only a swap that would lose nothing: while bytes still wait, the lines stay in the fill
  // buffer, and no line is lost, so none is counted.
  if (waitingCount_ != 0) return;
  // Exactly 4096 bytes do not trigger a swap, 4097 do. An expired timer alone does nothing while
  // the buffer is empty.
  if (fillCount_ > kAutoflushBytes || (fillCount_ > 0 && timer_.IsExpired())) SwapBuffers();
}

int CAsyncLog::SwapBuffers() {
  if (waitingCount_ != 0) {
    ++lost_;
    return 0;
  }
  char* t = write_;
  write_ = fill_;
  fill_ = t;
  waitingCount_ = fillCount_;
  fillCount_ = 0;
  if (fill_ != nullptr) fill_[0] = 0;
  // The waiting time runs from the last swap, not from the first line buffered after it.
  timer_.SetExpiry(kAutoflushTicks);
  return 1;
}

uint32_t CAsyncLog::GetUsed() {
  CheckAutoflush();
  return waitingCount_;
}

int32_t CAsyncLog::LogOpen() {
  SetAsync(1);
  int32_t error = Open(fsReadWrite, fsShareReadWrite);
  if (error != 0) return error;
  const int32_t end = Seek(0, fsFromEnd);
  if (end < 0) return fsErrSeek;
  if (end > 0) {
    // The last line of an earlier run may have been cut short by a crash.
    char last = 0;
    int32_t one = 1;
    // Only the final byte is examined. If it cannot be read, the file is used as it stands and
    // opening still succeeds.
    if (ReadAt(&last, &one, end - 1, fsAtOffset) == 0 && one == 1 && last != '\n') {
      error = Write("\r\n", 2);
    }
  }
  return error;
}

int32_t CAsyncLog::LogFlush(uint32_t* lost) {
  if (gStatsDebug > 0) {
    if (type_ != 0) {
      Report("Debug: Flush (%lu bytes) of %s stats for '%#s'.", waitingCount_, ServiceName(type_),
             name_);
    } else {
      Report("Debug: Flush (%lu bytes) for core server stats.", waitingCount_);
    }
  }
  int32_t error = 0;
  if (waitingCount_ != 0) {
    if (!IsOpen()) error = LogOpen();
    if (error == 0) {
      if (gStatsDebug > 1) ZQprintf("Stats:   Flush - writing %lu bytes\n", waitingCount_);
      error = Write(write_, int32_t(waitingCount_));
      if (gStatsDebug > 1) ZQprintf("Stats: LogFlush - flushed.\n");
    }
    // Reset only after the write: the task yields during it, and a line logged meanwhile could
    // otherwise swap the buffers while write_ is in use.
    waitingCount_ = 0;
  }
  // Read after the write, so lines lost while it was under way are included.
  if (lost != nullptr) *lost = lost_;
  lost_ = 0;
  return error;
}

int32_t CAsyncLog::LogClose() {
  if (closed_) return 0;
  // Set before any work, so the destructor's call does nothing after an explicit close.
  closed_ = true;
  uint32_t lostBefore = 0;
  uint32_t lostAfter = 0;
  int32_t error = LogFlush(&lostBefore);
  // The flush before has emptied the write buffer, so this swap is not refused and the second
  // flush writes the remaining lines.
  SwapBuffers();
  const int32_t second = LogFlush(&lostAfter);
  if (error == 0) error = second;
  if (!nextPeriod_.empty()) {
    // Closed without a next period to take them (shutdown, a configuration change): late in
    // this file is better than lost.
    int32_t late = IsOpen() ? 0 : LogOpen();
    if (late == 0) late = Write(nextPeriod_.data(), int32_t(nextPeriod_.size()));
    if (error == 0) error = late;
    nextPeriod_.clear();
  }
  const uint32_t lost = lostBefore + lostAfter;
  if (lost != 0 && gStatsDebug > 0) {
    if (type_ != 0) {
      Report("Debug: %s stats log lost %lu events for '%#s'.", ServiceName(type_), lost, name_);
    } else {
      Report("Debug: Core server stats log lost %lu events.", lost);
    }
  }
  if (IsOpen()) Close(1);
  return error;
}

std::string CAsyncLog::ReleaseNextPeriod() {
  std::string held;
  held.swap(nextPeriod_);
  return held;
}

void CAsyncLog::TakeLines(const std::string& lines) {
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find("\r\n", start);
    // Steps past the CR LF: in "a", CR LF, "bc", CR LF the first line ends at 1 + 2 = 3 and the
    // second starts there.
    end = end == std::string::npos ? lines.size() : end + 2;
    const size_t length = end - start;
    // The tests run in this order so that a line too long for any buffer does not cause a swap.
    if (fill_ == nullptr || length > kCapacity ||
        (fillCount_ + length > kCapacity && SwapBuffers() == 0)) {
      ++lost_;
    } else {
      memcpy(fill_ + fillCount_, lines.data() + start, length);
      fillCount_ += uint32_t(length);
      fill_[fillCount_] = 0;
    }
    start = end;
  }
  CheckAutoflush();
}
