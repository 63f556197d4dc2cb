// The idle step's wait. When no task is ready the kernel's thread blocks in the operating system
// until the first timed task is due, a worker completes a request or another thread wakes it
// (ZQTaskWakeIdle), instead of spinning through the loop: an idle server takes no wakeups.
//
// Wakes go through one eventfd. A waker adds to its count; the wait returns at once while the
// count is not zero and, when it saw it so, empties it before the scheduler looks at the lists
// again, so a wake that comes at any point between the scheduler's last look and the wait is
// never lost.
//
// The wait also looks at the descriptors armed for tasks and those watched for the main stack.
// While tasks keep the processor busy the loop end looks at them instead (ZQTaskPollArmed), but
// not within two milliseconds of the last look, whichever made it; what the watched ones showed
// goes to the command socket, whose own pending check it spares.
//
// A conversation's next step (a client's next request, a server's reply) usually comes within
// tens of microseconds of the last one. A thread that blocks for it pays for the wake-up of an
// idle processor, which on a virtual machine goes through the host and can take far longer than
// the step itself. So a wait that follows a short one (ended by something seen within
// the spin limit, 100 us, of its start) first looks at its descriptors without blocking, again and
// again, for at most that long, and blocks only when nothing came by then. A wait that ended by
// its timeout, or waited longer, stops the spinning until a wait is short again: an idle thread
// spins once, then sleeps as before. Between two looks the spin yields the processor, so that a
// peer sharing it (the other end of the conversation, or one of our workers) runs at once instead
// of waiting for the spin to end. The spin is held off while the processor is contended
// (task/zqspinguard.h).
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "base/console/zqconsocket.h"
#include "task/zqspinguard.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "task/zqworker.h"

namespace {

std::atomic<int> gWakeFd{-1};
tZQIdleWaitHook gIdleWaitHook = nullptr;
// Descriptors whose input also ends the wait (the kernel's thread alone changes them).
constexpr int kMaxWatched = 32;
int gWatched[kMaxWatched];
int gWatchedCount = 0;
// Descriptors armed once for a task (ZQTaskWakeOnDescriptor).
struct tArmed {
  int fd;
  int16_t events;
  uint32_t task;
  uint32_t bits;
};
std::vector<tArmed> gArmed;
// What the look that fired a descriptor's arming saw on it, until the descriptor is armed again
// (ZQTaskDescriptorSeen). Bounded by the descriptors fired and not armed since: a few.
struct tSeen {
  int fd;
  int16_t revents;
};
std::vector<tSeen> gSeen;
std::vector<pollfd> gPollSet;
// The millisecond count of the last look at the armed and watched descriptors (the blocking
// wait or the loop end's poll), and whether there was one.
uint32_t gLastLook = 0;
bool gLooked = false;
tZQThreadYieldHook gThreadYieldHook = nullptr;
// The longest spin before a block (a test may change it), whether the next wait spins, and the
// spins' counts (tests).
constexpr int64_t kSpinNanoseconds = 100000;
int64_t gSpinLimit = kSpinNanoseconds;
bool gSpinWorth = false;
tZQIdleSpinCounts gSpinCounts{};

// Notes a look at every armed and watched descriptor at the count now; watchedInput tells the
// command socket whether one of the watched descriptors (all of them its own) had input.
void NoteLook(uint32_t now, bool watchedInput) {
  gLastLook = now;
  gLooked = true;
  if (gWatchedCount > 0) ZQConWatchedLook(watchedInput);
}

// Whether one of count poll entries from first on saw something.
bool AnySeen(size_t first, size_t count) {
  for (size_t i = first; i < first + count; ++i) {
    if (gPollSet[i].revents != 0) return true;
  }
  return false;
}

// The eventfd, made on first use by whichever thread comes first; -1 when none can be had.
int WakeFd() {
  int fd = gWakeFd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  const int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (made < 0) return -1;
  int expected = -1;
  if (!gWakeFd.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    close(made);
    return expected;
  }
  return made;
}

bool AnyTaskReady() {
  if (HotList.head != nullptr || ReadyList.head != nullptr || ReadyList2.head != nullptr) {
    return true;
  }
  return gSuperHot != nullptr && gSuperHot->state == tZQTaskState::Ready;
}

// Milliseconds until the first timed task is due (0 when one is due now), or -1 when none
// waits. A blocking call that finishes by itself (an overlapped operation, which no worker
// reports) is looked at again after a millisecond.
int64_t TimeUntilWork() {
  int64_t timeout = -1;
  if (TimedList.head != nullptr) {
    const uint32_t now = ZQNativeTickCount();
    for (const tZQTASKCB* t = TimedList.head; t != nullptr; t = t->next) {
      const int32_t left = int32_t(uint32_t(t->waitObject) - now);
      const int64_t wait = left > 0 ? left : 0;
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
  }
  for (const tZQTASKCB* t = IOList.head; t != nullptr; t = t->next) {
    const auto* request = reinterpret_cast<const tZQIORequest*>(t->waitObject);
    if ((request->flags.load(std::memory_order_acquire) & kZQReqPending) != 0) {
      if (timeout < 0 || timeout > 1) timeout = 1;
    }
  }
  return timeout;
}

// Keeps what a look saw on fd when it fired its arming (without memory for it, nothing is kept,
// which ZQTaskDescriptorSeen answers as a look that saw nothing).
void NoteSeen(int fd, int16_t revents) {
  for (tSeen& seen : gSeen) {
    if (seen.fd != fd) continue;
    seen.revents = revents;
    return;
  }
  try {
    gSeen.push_back(tSeen{fd, revents});
  } catch (const std::bad_alloc&) {
  }
}

void ForgetSeen(int fd) {
  for (size_t i = 0; i < gSeen.size(); ++i) {
    if (gSeen[i].fd != fd) continue;
    gSeen[i] = gSeen.back();
    gSeen.pop_back();
    return;
  }
}

// Fires and drops the armings whose descriptors saw their events in gPollSet from index first on.
void FireReadyArmings(size_t first) {
  // From the back, so the indexes hold.
  for (size_t i = gArmed.size(); i-- > 0;) {
    if (gPollSet[first + i].revents == 0) continue;
    const tArmed armed = gArmed[i];
    const int16_t revents = gPollSet[first + i].revents;
    gArmed.erase(gArmed.begin() + long(i));
    NoteSeen(armed.fd, revents);
    if (armed.task != 0) ZQTaskWake(armed.task, armed.bits);
  }
}

// Answers whether the wait looked at every armed and watched descriptor, and in *watchedInput
// whether a watched one had input.
bool BlockInSystem(int64_t timeoutMs, bool* watchedInput) {
  const int fd = WakeFd();
  if (fd < 0) {
    // No eventfd: sleep a millisecond at a time so that completions are still seen.
    timespec ts{0, 1000000L};
    nanosleep(&ts, nullptr);
    return false;
  }
  const size_t watched = 1 + size_t(gWatchedCount);
  gPollSet.resize(watched + gArmed.size());
  gPollSet[0] = pollfd{fd, POLLIN, 0};
  for (int i = 0; i < gWatchedCount; ++i) gPollSet[1 + size_t(i)] = pollfd{gWatched[i], POLLIN, 0};
  for (size_t i = 0; i < gArmed.size(); ++i) {
    gPollSet[watched + i] = pollfd{gArmed[i].fd, gArmed[i].events, 0};
  }
  // Whoever waits here (the kernel's idle step, or a client's own wait for input) spins only
  // while the processor is not contended.
  ZQTaskGuardIdleSpin();
  const int64_t start = ZQTaskMonotonicNs();
  int64_t spent = 0;
  int ready = 0;
  if (gSpinWorth && timeoutMs != 0) {
    ++gSpinCounts.spins;
    const int64_t budget = timeoutMs < 0 || timeoutMs * 1000000 > gSpinLimit
                               ? gSpinLimit
                               : timeoutMs * 1000000;
    for (;;) {
      ready = poll(gPollSet.data(), nfds_t(gPollSet.size()), 0);
      spent = ZQTaskMonotonicNs() - start;
      if (ready != 0 || spent >= budget) break;
      sched_yield();
    }
    if (ready > 0) ++gSpinCounts.caught;
  }
  if (ready == 0) {
    const int64_t left = timeoutMs < 0 ? 0 : std::max<int64_t>(timeoutMs * 1000000 - spent, 0);
    timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
    ready = ppoll(gPollSet.data(), nfds_t(gPollSet.size()), timeoutMs < 0 ? nullptr : &ts,
                  nullptr);
    if (ready > 0) spent = ZQTaskMonotonicNs() - start;
  }
  gSpinWorth = ready > 0 && spent < gSpinLimit;
  *watchedInput = ready > 0 && AnySeen(1, size_t(gWatchedCount));
  // The wakes are taken only when the wait saw some: one that comes after it stays for the next
  // wait, which then returns at once.
  const bool woken = ready > 0 && gPollSet[0].revents != 0;
  if (ready > 0 && !gArmed.empty()) FireReadyArmings(watched);
  if (woken) {
    uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
  }
  return ready >= 0;
}

}  // namespace

void ZQTaskWakeIdle() {
  const int fd = WakeFd();
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

void ZQTaskIdleWait(int64_t limitMs) {
  int64_t timeout = AnyTaskReady() ? 0 : TimeUntilWork();
  if (limitMs >= 0 && (timeout < 0 || timeout > limitMs)) timeout = limitMs;
  if (gIdleWaitHook != nullptr) {
    gIdleWaitHook(int32_t(timeout));
    return;
  }
  // A clock driven by a test does not follow real time: the wait cannot sleep on it. With a task
  // ready the wait only lets other threads run, which matters only while one of ours works for a
  // task.
  if (ZQTaskRawClockIsSet() || (timeout == 0 && ZQTaskCallsOut())) {
    ZQTaskThreadYield();
    return;
  }
  if (timeout == 0) return;
  bool watchedInput = false;
  const bool looked = BlockInSystem(timeout, &watchedInput);
  if (!looked && !gZQTaskSwitchEndKnown) return;
  const uint32_t now = ZQNativeTickCount();
  if (looked) NoteLook(now, watchedInput);
  // The time spent blocked is no task's latency.
  if (gZQTaskSwitchEndKnown) gZQTaskLastSwitchEnd = now;
}

void ZQTaskPauseForInput(int64_t limitMs) {
  if (gKernelStarted == 0 && ZQIsMainThread()) {
    ZQTaskIdleWait(limitMs);
    return;
  }
  timespec ts{time_t(limitMs / 1000), long(limitMs % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void ZQTaskThreadYield() {
  if (gThreadYieldHook != nullptr) {
    gThreadYieldHook();
  } else {
    sched_yield();
  }
}

void ZQTaskPollArmed(uint32_t now) {
  if (gArmed.empty() && gWatchedCount == 0) return;
  // (A count before the last look, as a caller may give, is as recent as it.)
  if (gLooked && int32_t(now - gLastLook) < int32_t(kZQTaskLookGapMs)) return;
  const size_t watched = size_t(gWatchedCount);
  gPollSet.resize(watched + gArmed.size());
  for (size_t i = 0; i < watched; ++i) gPollSet[i] = pollfd{gWatched[i], POLLIN, 0};
  for (size_t i = 0; i < gArmed.size(); ++i) {
    gPollSet[watched + i] = pollfd{gArmed[i].fd, gArmed[i].events, 0};
  }
  const int ready = poll(gPollSet.data(), nfds_t(gPollSet.size()), 0);
  if (ready < 0) return;
  const bool watchedInput = ready > 0 && AnySeen(0, watched);
  if (ready > 0 && !gArmed.empty()) FireReadyArmings(watched);
  NoteLook(now, watchedInput);
}

void ZQTaskSetThreadYieldHook(tZQThreadYieldHook hook) { gThreadYieldHook = hook; }

void ZQTaskIdleReset() {
  gLastLook = 0;
  gLooked = false;
  gSpinWorth = false;
  gSpinLimit = kSpinNanoseconds;
  gSpinCounts = tZQIdleSpinCounts{};
  gThreadYieldHook = nullptr;
}

void ZQTaskSetIdleWaitHook(tZQIdleWaitHook hook) { gIdleWaitHook = hook; }

tZQIdleSpinCounts ZQTaskIdleSpinCounts() { return gSpinCounts; }

void ZQTaskSetIdleSpinLimit(int64_t nanoseconds) {
  gSpinLimit = nanoseconds > 0 ? nanoseconds : kSpinNanoseconds;
}

bool ZQTaskWatchDescriptor(int fd, bool watch) {
  for (int i = 0; i < gWatchedCount; ++i) {
    if (gWatched[i] != fd) continue;
    if (!watch) gWatched[i] = gWatched[--gWatchedCount];
    return true;
  }
  if (!watch) return true;
  if (fd < 0 || gWatchedCount == kMaxWatched) return false;
  gWatched[gWatchedCount++] = fd;
  return true;
}

bool ZQTaskWakeOnDescriptor(int fd, int16_t events, uint32_t taskID, uint32_t bits) {
  if (fd < 0) return false;
  ForgetSeen(fd);
  for (size_t i = 0; i < gArmed.size(); ++i) {
    if (gArmed[i].fd != fd) continue;
    gArmed.erase(gArmed.begin() + long(i));
    break;
  }
  if (events == 0) return true;
  if (taskID == 0) taskID = ZQTaskGetID();
  try {
    gArmed.push_back(tArmed{fd, events, taskID, bits});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int16_t ZQTaskDescriptorSeen(int fd) {
  for (const tSeen& seen : gSeen) {
    if (seen.fd == fd) return seen.revents;
  }
  return 0;
}

bool ZQTaskDescriptorArmed(int fd, int16_t events) {
  for (const tArmed& armed : gArmed) {
    if (armed.fd == fd) return (armed.events & events) != 0;
  }
  return false;
}
