// The completion record of an operation that finishes after the call that started it (the
// OVERLAPPED block of a worker request). Whoever carries the operation out marks it pending when
// it starts and completes it later, from any thread; the owner of the request asks for the
// outcome without waiting.
#pragma once

#include <cstdint>

// Status values, as the callers' tables know them.
constexpr uint32_t kPlatformStatusPending = 259;  // the operation has not finished
constexpr uint32_t kPlatformIOIncomplete = 996;   // asked for the outcome of an unfinished one
constexpr uint32_t kPlatformIOPending = 997;      // the operation was started and goes on

struct tPlatformOverlapped {
  uintptr_t internal;      // status: kPlatformStatusPending, 0 done, else the error code
  uintptr_t internalHigh;  // bytes transferred once done
  uint32_t offset;         // file position of a read or write: low and high 32 bits
  uint32_t offsetHigh;
  void* event;             // the caller's; not used here
};

// Marks the operation pending. Call before it is handed to whatever completes it.
void PlatformOverlappedStart(tPlatformOverlapped* ov);
// Records the outcome: status 0 for success (bytes transferred) or an error code. Any thread.
void PlatformOverlappedComplete(tPlatformOverlapped* ov, uint32_t status, uint32_t bytes);
// The outcome without waiting: kPlatformIOIncomplete while pending; else the recorded status,
// with *bytes (may be null) set to the bytes transferred (0 on an error).
uint32_t PlatformOverlappedResult(const tPlatformOverlapped* ov, uint32_t* bytes);
// The raw status word (kPlatformStatusPending while pending), read as one atomic word.
uint32_t PlatformOverlappedStatus(const tPlatformOverlapped* ov);
