// The platform call of a write through a write target (ZQNativeWriteTarget, zqnative.h), inline
// for the disk file's writes: a write of a few bytes is mostly this call and what is around it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>

// Moves on at every change of a file's bytes or length made through the layer in this process
// (writes, cuts, copies, sidecar updates): bytes kept in memory from a read before the change
// (ZQNativeReadFileCached) are stale after it.
extern std::atomic<uint64_t> gZQNativeFileChanges;
inline void ZQNativeNoteFileChange() {
  gZQNativeFileChanges.fetch_add(1, std::memory_order_release);
}

// Writes count bytes (count > 0, buffer not null) at offset (>= 0) through the target: the bytes
// written, or -1 with errno set. Fewer than count goes on with ZQNativeWriteTargetRest.
inline int64_t ZQNativeWriteTargetOnce(int32_t target, const void* buffer, uint32_t count,
                                       int64_t offset) {
  const int64_t written = int64_t(pwrite(target, buffer, size_t(count), off_t(offset)));
  // Noted once the bytes are in: a window read before it is stale, one read after holds them.
  ZQNativeNoteFileChange();
  return written;
}
