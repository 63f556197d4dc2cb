// The main thread: the one that runs the tasks. Recorded when the kernel starts and at every
// task creation, so code that must run there (or must not) can tell.
#include <pthread.h>

#include <atomic>

#include "task/zqtask_internal.h"

namespace {

std::atomic<bool> gHaveMainThread{false};
pthread_t gMainThread;

}  // namespace

void ZQSetMainThread() {
  if (gHaveMainThread.load(std::memory_order_acquire) &&
      pthread_equal(gMainThread, pthread_self())) {
    return;
  }
  gMainThread = pthread_self();
  gHaveMainThread.store(true, std::memory_order_release);
}

int _ZQTaskNativeInit() {
  gMainThread = pthread_self();
  gHaveMainThread.store(true, std::memory_order_release);
  return 0;
}
