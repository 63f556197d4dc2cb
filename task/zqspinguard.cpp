// The spin guard: the thread's time runnable but not running and its count of turns on a processor
// come from the second and third fields of /proc/thread-self/schedstat (nanoseconds, and the
// times it was switched in), kept open by the thread that looks.
#include "task/zqspinguard.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "task/zqtask_internal.h"

namespace {

tZQRunWaitSource gSource = nullptr;

struct tGuard {
  int fd = -1;
  bool opened = false;   // the statistics file was tried
  bool looked = false;   // lastNow and lastWaited hold a look
  bool heldOff = false;
  int64_t lastNow = 0;
  int64_t lastWaited = 0;
  int64_t lastTurns = 0;
  int64_t heldSince = 0;
};
thread_local tGuard tGuardState;

// The thread's total wait for a processor and its turns from its statistics file; false without
// one.
bool ReadWaited(tGuard* guard, int64_t* waitedNs, int64_t* turns) {
  if (!guard->opened) {
    guard->opened = true;
    guard->fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  }
  if (guard->fd < 0) return false;
  char text[96];
  const ssize_t got = pread(guard->fd, text, sizeof text - 1, 0);
  if (got <= 0) return false;
  text[got] = '\0';
  char* end = nullptr;
  (void)strtoll(text, &end, 10);  // the time it ran
  if (end == text) return false;
  char* after = nullptr;
  const long long waited = strtoll(end, &after, 10);
  if (after == end || waited < 0) return false;
  char* last = nullptr;
  const long long count = strtoll(after, &last, 10);
  if (last == after || count < 0) return false;
  *waitedNs = waited;
  *turns = count;
  return true;
}

}  // namespace

void ZQTaskGuardIdleSpin() {
  tGuard& guard = tGuardState;
  int64_t now = 0;
  int64_t waited = 0;
  int64_t turns = 0;
  if (gSource == nullptr) {
    now = ZQTaskMonotonicNs();
    if (guard.looked && now - guard.lastNow < kZQSpinGuardWindowNs) return;
    if (!ReadWaited(&guard, &waited, &turns)) return;
  } else if (!gSource(&now, &waited, &turns) ||
             (guard.looked && now - guard.lastNow < kZQSpinGuardWindowNs)) {
    return;
  }
  const bool first = !guard.looked;
  const int64_t span = now - guard.lastNow;
  const int64_t share = waited - guard.lastWaited;
  const int64_t turnsBetween = turns - guard.lastTurns;
  guard.looked = true;
  guard.lastNow = now;
  guard.lastWaited = waited;
  guard.lastTurns = turns;
  if (first || span <= 0) return;
  const bool contended =
      share * 16 > span && share > std::max<int64_t>(turnsBetween, 0) * kZQSpinGuardLongWaitNs;
  if (contended) {
    if (!guard.heldOff) ZQTaskSetIdleSpinLimit(1);  // one look, then the block
    guard.heldOff = true;
    guard.heldSince = now;
  } else if (guard.heldOff && now - guard.heldSince >= kZQSpinGuardHoldNs) {
    guard.heldOff = false;
    ZQTaskSetIdleSpinLimit(0);
  }
}

bool ZQTaskIdleSpinHeldOff() { return tGuardState.heldOff; }

void ZQTaskSetRunWaitSource(tZQRunWaitSource source) { gSource = source; }

void ZQTaskSpinGuardReset() {
  tGuard& guard = tGuardState;
  guard.looked = false;
  guard.heldOff = false;
  guard.lastNow = guard.lastWaited = guard.lastTurns = guard.heldSince = 0;
}
