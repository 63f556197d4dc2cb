#include "platform/thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

namespace {

// Suspension states of a thread (the futex word suspendState).
enum : uint32_t {
  kRunning = 0,
  kRequested = 1,  // the signal is on its way
  kSuspended = 2,  // the handler waits for the resume
  kResuming = 3,   // the handler is told to return
  kCancelled = 4,  // the suspender gave up waiting; a late handler returns at once
};

int SuspendSignal() { return SIGRTMIN + 4; }

}  // namespace

struct tPlatformThread {
  pthread_t thread{};
  tPlatformThreadProc proc = nullptr;
  void* argument = nullptr;
  bool adopted = false;
  std::atomic<int32_t> tid{0};
  std::atomic<int> refs{1};
  std::atomic<uint32_t> started{0};  // futex word: the creator waits for the thread's id
  std::atomic<uint32_t> ended{0};    // futex word: set when the start routine has returned
  int exitCode = 0;
  std::mutex joinLock;  // guards joined and detached, and keeps a join out of a signal's way
  bool joined = false;
  bool detached = false;
  std::mutex suspendLock;  // one suspender or resumer at a time
  int suspendCount = 0;
  std::atomic<uint32_t> suspendState{kRunning};  // futex word
  tPlatformRegisters registers{};
};

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

uint32_t* Word(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

// Waits while *word equals value, at most the given time (null: no limit). Async-signal-safe.
void FutexWait(std::atomic<uint32_t>* word, uint32_t value, const timespec* relative) {
  syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, value, relative, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Waits while *word equals value until the deadline (ns of the monotonic clock). Answers false
// when the deadline passed with the word unchanged.
bool WaitWhileEqual(std::atomic<uint32_t>* word, uint32_t value, uint64_t deadline) {
  for (;;) {
    if (word->load(std::memory_order_acquire) != value) return true;
    const uint64_t now = NowNs();
    if (now >= deadline) return false;
    const uint64_t left = deadline - now;
    timespec rel{time_t(left / 1000000000u), long(left % 1000000000u)};
    FutexWait(word, value, &rel);
  }
}

void Unref(tPlatformThread* t) {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

int32_t GetTid() { return int32_t(syscall(SYS_gettid)); }

void* Start(void* p) {
  auto* t = static_cast<tPlatformThread*>(p);
  void* altStack = PlatformMakeAltSignalStack();
  t->tid.store(GetTid(), std::memory_order_release);
  t->started.store(1, std::memory_order_release);
  FutexWakeAll(&t->started);
  const int code = t->proc(t->argument);
  PlatformFreeAltSignalStack(altStack);
  t->exitCode = code;
  t->ended.store(1, std::memory_order_release);
  FutexWakeAll(&t->ended);
  Unref(t);
  return nullptr;
}

// The nice value of the process when this layer first set a priority: the base of all offsets.
int ProcessNice() {
  static const int nice = [] {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, 0);
    return errno != 0 ? 0 : n;
  }();
  return nice;
}

void OnSuspendSignal(int /*sig*/, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  auto* t = static_cast<tPlatformThread*>(info->si_value.sival_ptr);
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (t != nullptr && uc != nullptr) {
    t->registers.pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    t->registers.fp = uintptr_t(uc->uc_mcontext.gregs[REG_RBP]);
    t->registers.sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
    uint32_t expected = kRequested;
    if (t->suspendState.compare_exchange_strong(expected, kSuspended,
                                                std::memory_order_acq_rel)) {
      FutexWakeAll(&t->suspendState);
      while (t->suspendState.load(std::memory_order_acquire) == kSuspended) {
        FutexWait(&t->suspendState, kSuspended, nullptr);
      }
      t->suspendState.store(kRunning, std::memory_order_release);
      FutexWakeAll(&t->suspendState);
    }
  }
  errno = savedErrno;
}

bool InstallSuspendHandler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnSuspendSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    return sigaction(SuspendSignal(), &sa, nullptr) == 0;
  }();
  return installed;
}

}  // namespace

void* PlatformMakeAltSignalStack() {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, kPlatformAltSignalStack + page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  // The lowest page is the guard: a handler that overruns its stack faults instead of writing
  // over other memory.
  mprotect(map, page, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(map) + page;
  ss.ss_size = kPlatformAltSignalStack;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(map, kPlatformAltSignalStack + page);
    return nullptr;
  }
  return map;
}

void PlatformFreeAltSignalStack(void* stack) {
  if (stack == nullptr) return;
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  munmap(stack, kPlatformAltSignalStack + size_t(sysconf(_SC_PAGESIZE)));
}

tPlatformThread* PlatformThreadCreate(tPlatformThreadProc proc, void* argument, size_t stackBytes,
                                      int* error) {
  if (error != nullptr) *error = 0;
  if (proc == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return nullptr;
  }
  auto* t = new (std::nothrow) tPlatformThread;
  if (t == nullptr) {
    if (error != nullptr) *error = ENOMEM;
    return nullptr;
  }
  t->proc = proc;
  t->argument = argument;
  t->refs.store(2);  // the creator's and the thread's
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  size_t stack = std::max(stackBytes, kPlatformMinThreadStack);
  stack = (stack + page - 1) / page * page;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, stack);
    if (rc == 0) rc = pthread_create(&t->thread, &attr, Start, t);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    delete t;
    if (error != nullptr) *error = rc;
    return nullptr;
  }
  while (t->started.load(std::memory_order_acquire) == 0) FutexWait(&t->started, 0, nullptr);
  return t;
}

tPlatformThread* PlatformThreadAdoptCurrent() {
  auto* t = new (std::nothrow) tPlatformThread;
  if (t == nullptr) return nullptr;
  t->adopted = true;
  t->thread = pthread_self();
  t->tid.store(GetTid());
  t->started.store(1);
  return t;
}

void PlatformThreadRelease(tPlatformThread* t) {
  if (t == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(t->joinLock);
    if (!t->adopted && !t->joined && !t->detached) {
      pthread_detach(t->thread);
      t->detached = true;
    }
  }
  Unref(t);
}

int32_t PlatformThreadId(const tPlatformThread* t) {
  return t != nullptr ? t->tid.load(std::memory_order_acquire) : 0;
}

int32_t PlatformCurrentThreadId() {
  static thread_local int32_t tid = 0;
  if (tid == 0) tid = GetTid();
  return tid;
}

bool PlatformThreadIsCurrent(const tPlatformThread* t) {
  return t != nullptr && PlatformThreadId(t) == PlatformCurrentThreadId();
}

int PlatformThreadWaitEnd(tPlatformThread* t, uint32_t timeoutMs, int* exitCode) {
  if (t == nullptr || t->adopted) return EINVAL;
  if (!WaitWhileEqual(&t->ended, 0, NowNs() + uint64_t(timeoutMs) * 1000000u)) return ETIMEDOUT;
  {
    std::lock_guard<std::mutex> hold(t->joinLock);
    if (!t->joined && !t->detached) {
      pthread_join(t->thread, nullptr);
      t->joined = true;
    }
  }
  if (exitCode != nullptr) *exitCode = t->exitCode;
  return 0;
}

int PlatformThreadSetNice(tPlatformThread* t, int niceOffset) {
  const int target = std::clamp(ProcessNice() + niceOffset, -20, 19);
  int32_t tid = PlatformCurrentThreadId();
  if (t != nullptr) {
    if (t->ended.load(std::memory_order_acquire) != 0) return ESRCH;
    tid = PlatformThreadId(t);
  }
  if (setpriority(PRIO_PROCESS, id_t(tid), target) != 0) return errno;
  return 0;
}

bool PlatformThreadSuspend(tPlatformThread* t, uint32_t timeoutMs) {
  if (t == nullptr || PlatformThreadIsCurrent(t)) return false;
  if (t->ended.load(std::memory_order_acquire) != 0) return false;
  std::lock_guard<std::mutex> hold(t->suspendLock);
  if (t->suspendCount > 0) {
    ++t->suspendCount;
    return true;
  }
  if (!InstallSuspendHandler()) return false;
  t->suspendState.store(kRequested, std::memory_order_release);
  {
    // Holding the join lock keeps the thread's descriptor from being joined away meanwhile.
    std::lock_guard<std::mutex> joinHold(t->joinLock);
    sigval value;
    value.sival_ptr = t;
    if (t->joined || t->ended.load(std::memory_order_acquire) != 0 ||
        pthread_sigqueue(t->thread, SuspendSignal(), value) != 0) {
      t->suspendState.store(kRunning, std::memory_order_release);
      return false;
    }
  }
  const uint64_t deadline = NowNs() + uint64_t(timeoutMs) * 1000000u;
  for (;;) {
    if (WaitWhileEqual(&t->suspendState, kRequested, deadline)) break;
    uint32_t expected = kRequested;
    if (t->suspendState.compare_exchange_strong(expected, kCancelled,
                                                std::memory_order_acq_rel)) {
      return false;  // a late handler sees the cancellation and returns at once
    }
  }
  t->suspendCount = 1;
  return true;
}

bool PlatformThreadResume(tPlatformThread* t) {
  if (t == nullptr) return false;
  std::lock_guard<std::mutex> hold(t->suspendLock);
  if (t->suspendCount == 0) return false;
  if (--t->suspendCount > 0) return true;
  t->suspendState.store(kResuming, std::memory_order_release);
  FutexWakeAll(&t->suspendState);
  // Wait for the handler to leave, so a suspend right after finds the thread running.
  while (t->suspendState.load(std::memory_order_acquire) == kResuming) {
    FutexWait(&t->suspendState, kResuming, nullptr);
  }
  return true;
}

bool PlatformThreadGetRegisters(const tPlatformThread* t, tPlatformRegisters* registers) {
  if (t == nullptr || registers == nullptr) return false;
  auto* mutableThread = const_cast<tPlatformThread*>(t);
  std::lock_guard<std::mutex> hold(mutableThread->suspendLock);
  if (t->suspendCount == 0) return false;
  *registers = t->registers;
  return true;
}

void PlatformThreadYield() { sched_yield(); }
