#include "task/zqstack.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

size_t ZQStackPageSize() {
  static const size_t page = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? size_t(n) : size_t(4096);
  }();
  return page;
}

bool ZQStackMap(size_t usable, tZQStackMapping* stack) {
  *stack = {};
  const size_t page = ZQStackPageSize();
  if (usable == 0 || usable > (size_t(1) << 40)) return false;
  const size_t bytes = (usable + page - 1) / page * page + page;
  // The pages are committed as the task touches them; MAP_NORESERVE keeps a thousand idle
  // tasks from counting against the commit limit.
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return false;
  if (mprotect(map, page, PROT_NONE) != 0) {
    munmap(map, bytes);
    return false;
  }
  stack->map = map;
  stack->mapBytes = bytes;
  stack->low = static_cast<char*>(map) + page;
  stack->size = bytes - page;
  return true;
}

void ZQStackUnmap(tZQStackMapping* stack) {
  if (stack->map != nullptr) {
#if defined(__SANITIZE_ADDRESS__)
    // Frames that never returned leave their red zones poisoned; a later mapping at the same
    // address must not inherit them.
    __asan_unpoison_memory_region(stack->low, stack->size);
#endif
    munmap(stack->map, stack->mapBytes);
  }
  *stack = {};
}
