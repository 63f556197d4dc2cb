/*
 * Puts the calling task to sleep until it is woken, or for a configured number of ticks at most.
 */
#include "server/system/uipump.h"

#include "base/shell/zqshell.h"
#include "task/zqtask.h"

namespace {

// Differs from -1, the missing entry's default, so that default is cached too.
constexpr int32_t kUnread = -2;
int32_t gBurn = kUnread;

}  // namespace

uint32_t QVSEventsPace() {
  if (gBurn == kUnread) gBurn = int32_t(ZQGetPrivateProfileInt("QVSetup", "Burn", -1));
  return gBurn > 0 ? uint32_t(gBurn) : 0;
}

void QVSEvents() {
  const uint32_t pace = QVSEventsPace();
  if (pace > 0) {
    ZQTaskYield(pace, 0);  // a wake-up ends it early
  } else {
    (void)ZQTaskSleep(0xFFFFFFFFu);
  }
}

void ResetQVSEventsForTests() { gBurn = kUnread; }
