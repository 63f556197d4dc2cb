// Threads, their priorities, the wait for their end, suspension, and the main thread.
#include "task/zqthread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "task/zqsysinfo.h"
#include "task/zqtask_internal.h"
#include "task/zqthread_internal.h"

int gUseThreads = 0;
int gDebugThreads = 0;

namespace {

// The value of the pseudo-handle: an address no record can have.
tPlatformThread* const kSelf = reinterpret_cast<tPlatformThread*>(~uintptr_t(1));

// How long a suspension may take to reach the target thread.
constexpr uint32_t kSuspendTimeoutMs = 1000;
// ZQThreadEndWait looks this often whether the thread has ended.
constexpr uint32_t kEndWaitSliceMs = 500;

std::atomic<bool> gThreadInitDone{false};
// Report-once flags: true until the message has been reported.
std::atomic<bool> gReportCreateError{true};
std::atomic<bool> gReportCreatePriority{true};
std::atomic<bool> gReportSetPriority{true};
// Injected priority refusal (tests): an errno value, 0 for none.
std::atomic<int> gPriorityFailure{0};

std::atomic<tPlatformThread*> gMainThread{nullptr};

// The nice offset for a platform priority: time critical -10, highest -5, above normal -2,
// normal 0, below normal 2, lowest 5, idle 19; values between take the nearer step.
int NiceForNativePriority(int32_t native) {
  if (native >= 15) return -10;
  if (native >= 2) return -5;
  if (native == 1) return -2;
  if (native == 0) return 0;
  if (native == -1) return 2;
  if (native > -15) return 5;
  return 19;
}

int SetNice(tPlatformThread* thread, tZQThreadPriority priorityClass) {
  if (const int injected = gPriorityFailure.load()) return injected;
  return PlatformThreadSetNice(thread == kSelf ? nullptr : thread,
                               NiceForNativePriority(ZQToNativeThreadPriority(priorityClass)));
}

void ReportOnce(std::atomic<bool>* flag, const char* text) {
  if (flag->exchange(false)) ZQTaskReport(0, 0, "%s", text);
}

void RecordMainThread(bool force) {
  const uint32_t self = uint32_t(PlatformCurrentThreadId());
  if (!force && gMainThreadId.load(std::memory_order_acquire) == self) return;
  tPlatformThread* old = gMainThread.load(std::memory_order_acquire);
  if (old != nullptr && PlatformThreadIsCurrent(old)) {
    gMainThreadId.store(self, std::memory_order_release);
    return;  // the handle we have already names this thread
  }
  gMainThread.store(PlatformThreadAdoptCurrent(), std::memory_order_release);
  gMainThreadId.store(self, std::memory_order_release);
  PlatformThreadRelease(old);
}

}  // namespace

std::atomic<uint32_t> gMainThreadId{0};

tZQThreadHandle ZQThreadSelf() { return kSelf; }

int ZQThreadInit(int use) {
  if (gThreadInitDone.exchange(true)) return 0;
  gDebugThreads = int(ZQGetPrivateProfileInt("Debug", "Threads", gDebugThreads));
  if (use) gUseThreads = ZQSystem.Supports(kZQFeatureThreads) != 0 ? 1 : 0;
  return 1;
}

int ZQThreadSupported() {
  ZQThreadInit(1);
  return gUseThreads;
}

int32_t ZQToNativeThreadPriority(tZQThreadPriority priorityClass) {
  switch (priorityClass) {
    case kZQThreadPriorityLow: return -1;
    case kZQThreadPriorityHigh: return 2;
    case kZQThreadPriorityTimeCritical: return 15;
    default: return 0;
  }
}

tZQThreadHandle ZQThreadCreate(tZQThreadProc proc, void* argument, uint32_t stackSize,
                               uint32_t /*unused*/, tZQThreadPriority priorityClass) {
  int error = 0;
  tPlatformThread* thread =
      PlatformThreadCreate(proc, argument, size_t(stackSize) * kZQTaskStackScale, &error);
  if (thread == nullptr && gReportCreateError.exchange(false)) {
    ZQTaskReport(0, 0, "Windows error 0x%08lX creating new thread.\n", uint32_t(error));
  }
  // Setting the priority of a thread that was never made fails too, as it always did.
  if (thread == nullptr || SetNice(thread, priorityClass) != 0) {
    ReportOnce(&gReportCreatePriority, "Error: Could not set thread priority.\n");
  }
  return thread;
}

void ZQThreadClose(tZQThreadHandle thread) {
  if (thread == nullptr || thread == kSelf) return;
  PlatformThreadRelease(thread);
}

bool ZQThreadSetPriority(tZQThreadHandle thread, tZQThreadPriority priorityClass) {
  if (thread == nullptr || SetNice(thread, priorityClass) != 0) {
    ReportOnce(&gReportSetPriority, "Error: Could not set thread priority.\n");
    return false;
  }
  return true;
}

uint32_t ZQThreadEndWait(tZQThreadHandle thread, uint32_t* exitCode) {
  if (exitCode != nullptr) *exitCode = 0;
  if (thread == nullptr || thread == kSelf) return uint32_t(EINVAL);
  for (;;) {
    int code = 0;
    const int rc = PlatformThreadWaitEnd(thread, kEndWaitSliceMs, &code);
    if (rc == ETIMEDOUT) continue;
    if (rc != 0) return uint32_t(rc);
    // The end is known apart from the code, so a thread that ends with the "still active"
    // value is answered too instead of being waited for for ever.
    if (exitCode != nullptr) *exitCode = uint32_t(code);
    return uint32_t(code);
  }
}

uint32_t ZQThreadGetCurrentID() { return uint32_t(PlatformCurrentThreadId()); }

void ZQThreadYield() { PlatformThreadYield(); }

bool ZQThreadSuspend(tZQThreadHandle thread) {
  if (thread == nullptr || thread == kSelf) return false;
  return PlatformThreadSuspend(thread, kSuspendTimeoutMs);
}

bool ZQThreadResume(tZQThreadHandle thread) {
  if (thread == nullptr || thread == kSelf) return false;
  return PlatformThreadResume(thread);
}

bool ZQThreadGetRegisters(tZQThreadHandle thread, tPlatformRegisters* registers) {
  if (thread == nullptr || thread == kSelf) return false;
  return PlatformThreadGetRegisters(thread, registers);
}

void ZQThreadNoSignals() {}

bool ZQIsMainThread() { return ZQIsMainThreadHere(); }

void ZQSetMainThread() { RecordMainThread(false); }

int _ZQTaskNativeInit() {
  RecordMainThread(true);
  return 0;
}

tZQThreadHandle ZQGetMainThread() { return gMainThread.load(std::memory_order_acquire); }

uint32_t ZQGetMainThreadID() { return gMainThreadId.load(std::memory_order_acquire); }

void ZQThreadFailPriorities(int error) { gPriorityFailure.store(error); }

void ZQThreadResetForTests() {
  gThreadInitDone.store(false);
  gUseThreads = 0;
  gDebugThreads = 0;
  gReportCreateError.store(true);
  gReportCreatePriority.store(true);
  gReportSetPriority.store(true);
  gPriorityFailure.store(0);
}
