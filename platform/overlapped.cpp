#include "platform/overlapped.h"

#include <atomic>

// The status word is the handshake: the byte count is written before it (release) and read after
// it (acquire), so a reader that sees a final status also sees the count.

namespace {

uintptr_t LoadStatus(const tPlatformOverlapped* ov) {
  return std::atomic_ref<uintptr_t>(const_cast<uintptr_t&>(ov->internal))
      .load(std::memory_order_acquire);
}

}  // namespace

void PlatformOverlappedStart(tPlatformOverlapped* ov) {
  ov->internalHigh = 0;
  std::atomic_ref<uintptr_t>(ov->internal).store(kPlatformStatusPending, std::memory_order_release);
}

void PlatformOverlappedComplete(tPlatformOverlapped* ov, uint32_t status, uint32_t bytes) {
  std::atomic_ref<uintptr_t>(ov->internalHigh).store(status == 0 ? bytes : 0,
                                                      std::memory_order_relaxed);
  std::atomic_ref<uintptr_t>(ov->internal).store(status, std::memory_order_release);
}

uint32_t PlatformOverlappedStatus(const tPlatformOverlapped* ov) {
  return uint32_t(LoadStatus(ov));
}

uint32_t PlatformOverlappedResult(const tPlatformOverlapped* ov, uint32_t* bytes) {
  const uintptr_t status = LoadStatus(ov);
  if (bytes != nullptr) *bytes = 0;
  if (status == kPlatformStatusPending) return kPlatformIOIncomplete;
  if (status == 0 && bytes != nullptr) {
    *bytes = uint32_t(std::atomic_ref<uintptr_t>(const_cast<uintptr_t&>(ov->internalHigh))
                          .load(std::memory_order_relaxed));
  }
  return uint32_t(status);
}
