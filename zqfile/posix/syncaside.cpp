// Syncs taken off the task thread. A sync waits for the disk, which on a busy machine takes from
// a fraction of a millisecond to tens of them; on the task thread that stops every session. Here
// the syncs run on a thread of their own, one after the other: the task that asked for one waits
// in IOWait (the other tasks run, and the thread wakes the idle wait when it ends), or, for a
// folder sync whose end no one needs to see, does not wait at all. Only the kernel's thread hands
// syncs over (any other caller syncs at once). The thread is started on first use by the process
// that uses it: a forked child (a test's killed writer) starts its own, and never touches the
// queue or the lock it inherited.
//
// Threads: the sync thread touches only the queue (under its lock), its jobs (each a shared block
// that outlives a task ended while it waits) and the count of syncs in flight; the task reads its
// job only once the done flag is stored.
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "task/zqtask.h"
#include "task/zqthread.h"
#include "task/zqworker.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/posix/nativeinternal.h"

namespace zqposix {

namespace {

// One sync of one or more descriptors: its request (what a waiting task looks at) and the
// descriptors, closed with the job when the job owns them.
struct SyncJob {
  tZQWorkerReq request;
  std::vector<int> fds;
  bool owned = false;
  SyncJob(int descriptor, bool own) : fds{descriptor}, owned(own) { oswInitReq(&request); }
  explicit SyncJob(std::vector<int>&& descriptors) : fds(std::move(descriptors)), owned(true) {
    oswInitReq(&request);
  }
  ~SyncJob() {
    if (owned) {
      for (const int fd : fds) close(fd);
    }
  }
  SyncJob(const SyncJob&) = delete;
  SyncJob& operator=(const SyncJob&) = delete;
};

// Syncs the descriptors in their order; the first error (errno), the others still synced. With
// several, the writing of every file's data is started first, so that the disk takes them
// together and the first flush's journal commit carries the others' new blocks with it: each
// later flush then finds little or nothing left to wait for.
uint32_t SyncAll(const std::vector<int>& fds) {
  if (fds.size() > 1) {
    for (const int fd : fds) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  uint32_t first = 0;
  for (const int fd : fds) {
    if (fsync(fd) != 0 && first == 0) first = uint32_t(errno);
  }
  return first;
}

// The syncs waiting for the thread, and those not ended yet (waiting or running).
struct SyncQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::shared_ptr<SyncJob>> jobs;
  std::atomic<int> inFlight{0};
};
// This process's queue, made once and kept (a forked child leaves the one it inherited alone).
SyncQueue* gQueue = nullptr;

void RunSyncs(SyncQueue* queue) {
  for (;;) {
    std::shared_ptr<SyncJob> job;
    {
      std::unique_lock<std::mutex> held(queue->lock);
      queue->ready.wait(held, [&] { return !queue->jobs.empty(); });
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    if (void (*hook)() = gZQSyncAsideHookForTests.load()) hook();
    job->request.result = SyncAll(job->fds);
    // Stored last: the waiting task reads the result only after it sees the flag.
    job->request.flags.store(kZQReqDone, std::memory_order_release);
    job.reset();
    queue->inFlight.fetch_sub(1, std::memory_order_acq_rel);
    ZQTaskWakeIdle();
  }
}

// A forked child starts without the thread: it makes a queue of its own on first use.
void ForgetQueueInChild() { gQueue = nullptr; }

// This process's queue with its thread running; null when no thread can be had.
SyncQueue* Queue() {
  if (gQueue != nullptr) return gQueue;
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetQueueInChild) == 0;
  if (!registered) return nullptr;
  auto* made = new (std::nothrow) SyncQueue;
  if (made == nullptr) return nullptr;
  try {
    std::thread(RunSyncs, made).detach();
  } catch (const std::system_error&) {
    delete made;
    return nullptr;
  }
  gQueue = made;
  return made;
}

// Hands the job to the thread; false (nothing handed over) when it cannot be.
bool HandOver(const std::shared_ptr<SyncJob>& job) {
  SyncQueue* queue = Queue();
  if (queue == nullptr) return false;
  try {
    std::lock_guard<std::mutex> held(queue->lock);
    queue->jobs.push_back(job);
  } catch (const std::bad_alloc&) {
    return false;
  }
  queue->inFlight.fetch_add(1, std::memory_order_acq_rel);
  queue->ready.notify_one();
  return true;
}

std::shared_ptr<SyncJob> NewJob(int fd, bool owned) {
  try {
    return std::make_shared<SyncJob>(fd, owned);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t SyncHere(int fd) { return fsync(fd) == 0 ? 0 : errno; }

// True when the caller is a task on the kernel's thread, which can wait while the others run.
bool CallerIsATask() {
  return ZQIsMainThread() && ZQTaskIsTasking() && ZQTaskGetID() != 0;
}

}  // namespace

}  // namespace zqposix

// A flush handed to the sync thread (its job, null when it was made at once) and the first error
// met before the hand-over or in a flush made at once.
struct tZQNativeFlush {
  std::shared_ptr<zqposix::SyncJob> job;
  int32_t first = 0;
};

namespace zqposix {

int32_t SyncAside(int fd) {
  if (!CallerIsATask()) return SyncHere(fd);
  const std::shared_ptr<SyncJob> job = NewJob(fd, false);
  if (job == nullptr || !HandOver(job)) return SyncHere(fd);
  return int32_t(ZQTaskWaitIO(&job->request));
}

int32_t SyncAllAside(std::vector<int> fds) {
  tZQNativeFlush* flush = nullptr;
  const int32_t error = SyncAllBehind(std::move(fds), 0, &flush);
  return error != 0 ? error : ZQNativeFlushWait(&flush);
}

int32_t SyncAllBehind(std::vector<int> fds, int32_t first, tZQNativeFlush** flush) {
  const auto here = [](std::vector<int>& owned) {
    const int32_t error = int32_t(SyncAll(owned));
    for (const int fd : owned) close(fd);
    owned.clear();
    return error;
  };
  *flush = new (std::nothrow) tZQNativeFlush;
  if (*flush == nullptr) {
    const int32_t error = here(fds);
    return first != 0 ? first : error;
  }
  (*flush)->first = first;
  const auto ended = [flush](int32_t error) {
    if ((*flush)->first == 0) (*flush)->first = error;
    return 0;
  };
  if (fds.empty()) return 0;
  if (!CallerIsATask()) return ended(here(fds));
  std::shared_ptr<SyncJob> job;
  try {
    job = std::make_shared<SyncJob>(std::move(fds));
  } catch (const std::bad_alloc&) {
    return ended(here(fds));
  }
  if (!HandOver(job)) {
    // Synced here; the job closes the descriptors.
    return ended(int32_t(SyncAll(job->fds)));
  }
  (*flush)->job = std::move(job);
  return 0;
}

void SyncFolderAside(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const std::shared_ptr<SyncJob> job = CallerIsATask() ? NewJob(fd, true) : nullptr;
  if (job != nullptr && HandOver(job)) return;
  (void)SyncHere(fd);
  if (job == nullptr) close(fd);
}

}  // namespace zqposix

std::atomic<void (*)()> gZQSyncAsideHookForTests{nullptr};

bool ZQNativeFlushEnded(const tZQNativeFlush* flush) {
  return flush == nullptr || flush->job == nullptr || ZQTaskIOCompleted(&flush->job->request);
}

int32_t ZQNativeFlushWait(tZQNativeFlush** flush) {
  if (flush == nullptr || *flush == nullptr) return 0;
  tZQNativeFlush* const f = *flush;
  *flush = nullptr;
  int32_t result = f->first;
  if (f->job != nullptr) {
    const int32_t synced = int32_t(ZQTaskWaitIO(&f->job->request));
    if (result == 0) result = synced;
  }
  delete f;
  return result;
}

void ZQNativeFlushRelease(tZQNativeFlush** flush) {
  if (flush == nullptr) return;
  delete *flush;
  *flush = nullptr;
}

void ZQNativeWaitForSyncs() {
  using zqposix::gQueue;
  if (gQueue == nullptr) return;
  while (gQueue->inFlight.load(std::memory_order_acquire) > 0) {
    timespec ts{0, 1000000L};
    nanosleep(&ts, nullptr);
  }
}
