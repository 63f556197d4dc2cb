/*
 * Timing rests on ZQTickCount, which ZQWait polls until enough ticks have passed. The memory
 * answer is split into reading sysinfo and separate arithmetic on plain numbers. Key state and
 * cursor calls touch no device, the beep goes through a replaceable hook, and the permission flags
 * are plain globals behind accessors.
 */
#include "base/format/zqmisc.h"

#include <sys/sysinfo.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "base/format/zqprintf.h"

int gAllowCopyToClipboard = 1;
int gAllowPrinting = 1;
int gAllowSaveToDisk = 1;

namespace {

tZQBeepHook gBeepHook = nullptr;

// Ctrl+Break's virtual-key code.
constexpr int16_t kVirtualKeyCancel = 0x03;

}  // namespace

uint32_t ZQTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Division comes before narrowing, so the count wraps after 2^32 ticks rather than 2^32
  // milliseconds; 1000 ms gives 62.
  return static_cast<uint32_t>(milliseconds / 16u);
}

void ZQWait(int32_t ticks) {
  if (ticks <= 0) return;
  const uint32_t start = ZQTickCount();
  // Unsigned subtraction survives the wrap: from a start of 0xFFFFFFFE to a count of 1 is 3 ticks.
  while (ZQTickCount() - start < static_cast<uint32_t>(ticks)) {
    const struct timespec pause = {0, 1000000};
    // A signal may end the sleep early; the loop then just reads the clock again.
    nanosleep(&pause, nullptr);
  }
}

int ZQKeyIsDown(int16_t /*virtualKey*/) { return 0; }

int ZQAbortInQueue() { return ZQKeyIsDown(kVirtualKeyCancel); }

void ZQBeep() {
  if (gBeepHook != nullptr) gBeepHook();
}

void ZQSetBeepHook(tZQBeepHook hook) { gBeepHook = hook; }

void ZQSetCursor(int16_t /*cursor*/) {}

uint32_t ZQMaxBlockOf(uint64_t freePhysical, uint64_t freeSwap, uint64_t totalPhysical) {
  uint64_t available = freePhysical + freeSwap;
  if (available < freePhysical) available = UINT64_MAX;  // the sum wrapped
  if (available > totalPhysical) available = totalPhysical;
  // A bare cast would keep the low 32 bits, turning 8 GiB into 0, the answer for unreadable
  // figures.
  return available > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(available);
}

uint32_t ZQMaxBlock() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  // Byte counts fit in 64 bits on any machine this runs on; the figures are at most 2^64 / unit.
  return ZQMaxBlockOf((static_cast<uint64_t>(info.freeram) + info.bufferram) * unit,
                      static_cast<uint64_t>(info.freeswap) * unit,
                      static_cast<uint64_t>(info.totalram) * unit);
}

void ZQDebugStr(const char* format, ...) {
  // The extra byte holds the terminator, which the capacity passed below does not count.
  char text[kZQPrintfMaxOutput + 1];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, kZQPrintfMaxOutput, format, args);
  va_end(args);
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void ZQInitMisc() {}

int AllowCopyToClipboard() { return gAllowCopyToClipboard; }
int AllowPrinting() { return gAllowPrinting; }
int AllowSaveToDisk() { return gAllowSaveToDisk; }
void SetAllowCopyToClipboard(int allow) { gAllowCopyToClipboard = allow; }
void SetAllowPrinting(int allow) { gAllowPrinting = allow; }
void SetAllowSaveToDisk(int allow) { gAllowSaveToDisk = allow; }
