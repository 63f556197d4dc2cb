// Task-specific data: 32 keys, each with one value per task.
//
// A task running on the main thread keeps its values in its control block. Everything else (any
// other thread, or the main thread while no task runs) keeps them in a thread-local table of the
// calling thread. Both remember which of their values are blocks that ZQTSDGetBuffer made, and
// free those blocks when the task ends or the thread ends; values given with ZQTSDSet belong to
// the caller.
#include <cstring>

#include "base/mem/zqmem.h"
#include "task/zqtask_internal.h"
#include "task/zqthread.h"
#include "task/zqthread_internal.h"

namespace {

bool gTSDUsed[kZQTSDKeys];

// The calling thread's values; its buffers are freed when the thread ends.
struct ThreadSlots {
  void* value[kZQTSDKeys] = {};
  uint32_t owned = 0;  // bit i: value[i] is a buffer made here
  ~ThreadSlots() {
    for (uint32_t i = 0; i < kZQTSDKeys; ++i) {
      if ((owned & (1u << i)) != 0) ZQDisposPtr(value[i]);
    }
  }
};
thread_local ThreadSlots tSlots;

// The running task, when the calling thread is the main thread and a task runs on it.
tZQTASKCB* TaskHere() { return ZQIsMainThread() ? ZQTaskRunning() : nullptr; }

// The slot of key i for the current task or thread, and its ownership mask.
void** Slot(uint32_t key, uint32_t** owned) {
  if (tZQTASKCB* t = TaskHere()) {
    *owned = &t->tsdOwned;
    return &t->tsd[key];
  }
  *owned = &tSlots.owned;
  return &tSlots.value[key];
}

}  // namespace

uint32_t ZQTSDAllocKey() {
  for (uint32_t i = 0; i < kZQTSDKeys; ++i) {
    if (!gTSDUsed[i]) {
      gTSDUsed[i] = true;
      return i;
    }
  }
  return kZQTSDNoKey;
}

void ZQTSDFreeKey(uint32_t* key) {
  if (key == nullptr) return;
  if (*key < kZQTSDKeys) gTSDUsed[*key] = false;
  *key = kZQTSDNoKey;
}

void ZQTSDSet(uint32_t key, void* value) {
  if (key >= kZQTSDKeys) return;
  uint32_t* owned = nullptr;
  void** slot = Slot(key, &owned);
  // A buffer replaced by a value of the caller's becomes the caller's (ZQDisposPtr frees it).
  if (*slot != value) *owned &= ~(1u << key);
  *slot = value;
}

void* ZQTSDGet(uint32_t key) {
  if (key >= kZQTSDKeys) return nullptr;
  uint32_t* owned = nullptr;
  return *Slot(key, &owned);
}

void* ZQTSDGetBuffer(uint32_t* key, size_t size) {
  if (key == nullptr) return nullptr;
  if (*key == kZQTSDNoKey) {
    *key = ZQTSDAllocKey();
    if (*key == kZQTSDNoKey) return nullptr;
  }
  if (*key >= kZQTSDKeys || size > 0xFFFFFFFFu) return nullptr;
  uint32_t* owned = nullptr;
  void** slot = Slot(*key, &owned);
  if (*slot != nullptr) return *slot;
  void* block = ZQNewPtr(uint32_t(size));
  if (block == nullptr) return nullptr;
  memset(block, 0, size);
  *slot = block;
  *owned |= 1u << *key;
  return block;
}

void ZQTSDReleaseTask(tZQTASKCB* t) {
  for (uint32_t i = 0; i < kZQTSDKeys; ++i) {
    if ((t->tsdOwned & (1u << i)) != 0) {
      ZQDisposPtr(t->tsd[i]);
      t->tsd[i] = nullptr;
    }
  }
  t->tsdOwned = 0;
}

void ZQTSDResetForTests() {
  for (bool& used : gTSDUsed) used = false;
}
