// The platform call of a write through a write target (ZQNativeWriteTarget, zqnative.h), inline
// for the disk file's writes: a write of a few bytes is mostly this call and what is around it.
#pragma once

#include <unistd.h>

#include <cstdint>

// Writes count bytes (count > 0, buffer not null) at offset (>= 0) through the target: the bytes
// written, or -1 with errno set. Fewer than count goes on with ZQNativeWriteTargetRest.
inline int64_t ZQNativeWriteTargetOnce(int32_t target, const void* buffer, uint32_t count,
                                       int64_t offset) {
  return int64_t(pwrite(target, buffer, size_t(count), off_t(offset)));
}
