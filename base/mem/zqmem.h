// Memory primitives of the whole system: relocatable handles, plain blocks with address checks,
// and private heaps.
//
// A handle is a 32-bit value naming a row of the handle table: 0x50000000 + (sequence << 20) +
// row, with an 8-bit sequence number handed out afresh each time a row is reused, so an old value
// of a reused row is recognised as stale. Every operation validates the value against the table
// alone (nothing else is read), reports misuse through ZQTaskReport (followed by ZQTaskTraceback
// when gHeapTracebacks is set) and then fails softly. The block of a handle may move while the
// handle is unlocked; the pointer ZQLock gives stays put until the matching ZQUnLock.
//
// Error codes: kZQMemBadHandle (4801) for an invalid handle or one that could not be locked,
// kZQMemFull (4802) for out of memory; they are the only ones.
//
// Diagnostics switches come from the INI file, section [Debug], at the first ZQNewHandle or
// ZQNewPtr: "HeapChecks" (default 1), "HeapTracebacks" (default 1 when HeapChecks is non-zero,
// else 0), "HeapLocks" (default 0). They are read once.
//
// Threads: handles are used by the main thread and its cooperative tasks only and take no lock.
// Plain blocks and private heaps may be used from any thread.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/mem/zqtypes.h"

constexpr int16_t kZQMemBadHandle = 4801;  // invalid handle, or it could not be locked
constexpr int16_t kZQMemFull = 4802;       // out of memory

// Handle values.
constexpr uint32_t kZQHandleBase = 0x50000000u;  // bits 28-31 hold 5
constexpr uint32_t kZQHandleNoRow = 0xFFFFFu;    // "no row": ends the free list, never a handle

// Flag bits of a table row.
constexpr int32_t kZQMemFree = 1;
constexpr int32_t kZQMemLocked = 2;
constexpr int32_t kZQMemPurgeable = 4;
constexpr int32_t kZQMemPurged = 8;

// One row of the handle table.
struct tZQMemTag {
  uint32_t size;          // current size of the block in bytes
  uint32_t allocated;     // always equal to size
  void* block;            // null for a size-0 handle and a purged handle
  int32_t lockCount;      // outstanding locks
  int32_t flags;          // kZQMemFree | kZQMemLocked | kZQMemPurgeable | kZQMemPurged
  uintptr_t firstLocker;  // return address of the code that took the first lock
  uint32_t linkOrSequence;  // free row: next free row (kZQHandleNoRow ends); used row: sequence
};

extern tZQMemTag* gpTagTable;       // the rows (null until the first handle)
extern uint32_t gNumTableEntries;   // rows in the table; grows by 256
extern uint32_t gFirstFreeEntry;    // head of the free list; kZQHandleNoRow when empty
extern uint32_t gCurrentSequence;   // next sequence number, 0-255
extern int32_t gAllocationCount;    // live handles

extern int32_t gHeapChecks;      // pointer-check level; -1 until the switches are read
extern int32_t gHeapTracebacks;  // non-zero: a traceback follows every misuse report
extern int32_t gHeapLocks;       // non-zero: report locking an already locked handle

// Reads one [Debug] switch (section, key, default). The application shell installs its INI reader
// when the program loads; until then (and in a program without the shell, which has no INI file)
// every switch reads as its default.
using tZQMemSwitchReader = uint32_t (*)(const char* section, const char* key, int32_t defaultValue);
void ZQMemSetSwitchReader(tZQMemSwitchReader reader);
// Span of addresses handed out by ZQNewPtr, widened by 64 KB on each side; UINTPTR_MAX until set.
extern uintptr_t gMinHeapAddr;
extern uintptr_t gMaxHeapAddr;

// 128 zero bytes: what ZQLock answers for a handle without a block.
extern unsigned char ZeroLengthBlock[128];

// ---- Handles ----

// A new handle with a block of size bytes (no block for size 0), contents undefined; 0 when the
// table cannot grow or there is no memory.
[[nodiscard]] ZQHandle ZQNewHandle(uint32_t size);
// The same with the block zero-filled.
[[nodiscard]] ZQHandle ZQNewHandleClr(uint32_t size);

// Locks the handle and answers its block (ZeroLengthBlock for a handle without one); the block
// stays put until the matching ZQUnLock. *state (when state is not null) receives the low byte of
// the flags before locking. Null for 0 (quietly), for an invalid handle and for a purged one
// (reported). With gHeapLocks set, locking an already locked handle is reported (the lock is
// still granted).
[[nodiscard]] void* ZQLock(ZQHandle handle, uint8_t* state);
// Unlocks once; state is ignored. An invalid handle or a lock count of 0 is reported and nothing
// changes.
void ZQUnLock(ZQHandle handle, uint8_t state);
// Frees the block and the row and sets *handle to 0. Nothing happens for a null pointer or 0;
// an invalid value is reported and *handle keeps it. Disposing a locked handle is allowed.
void ZQDispose(ZQHandle* handle);

// The size in bytes; 0 for 0 (quietly) and for an invalid handle (reported). A purged handle
// keeps its size.
uint32_t ZQGetHandleSize(ZQHandle handle);
// Resizes the block, keeping the contents up to the smaller size; the block may move unless the
// handle is locked. Resizing a locked handle is reported; its block never moves: shrinking keeps
// it in place, growing succeeds only when the allocator's block already has room, else fails with
// kZQMemFull. Answers 0, kZQMemBadHandle or kZQMemFull (after the reports "Error: Attempt to grow
// handle ..." and "Memory available: ..."); on failure block and size are unchanged.
[[nodiscard]] int16_t ZQSetHandleSize(ZQHandle handle, uint32_t size);
// ZQSetHandleSize; on success also clears the purged mark, so a purged handle gets a new block.
[[nodiscard]] int16_t ZQReallocHandle(ZQHandle handle, uint32_t size);

// Sets / clears the purgeable flag (an invalid handle is reported).
void ZQPurge(ZQHandle handle);
void ZQNoPurge(ZQHandle handle);
// Frees the block of every purgeable, unlocked, not yet purged handle and marks it purged (its
// size is kept). Answers 1 when the freed sizes add up to at least needed, else 0.
int ZQPurgeMem(uint32_t needed);
// 1 when locked / purged; 0 otherwise and for an invalid handle (reported).
int ZQIsHandleLocked(ZQHandle handle);
int ZQIsPurged(ZQHandle handle);

// A new handle of the same size holding a copy; 0 for an invalid or purged handle or no memory.
[[nodiscard]] ZQHandle ZQCopyHandle(ZQHandle handle);
// A new handle of length bytes in *handle, filled from source when it is not null. Answers 0,
// kZQMemFull (no handle) or kZQMemBadHandle (could not lock); *handle is 0 on failure.
[[nodiscard]] int16_t ZQPtrToHandle(const void* source, ZQHandle* handle, uint32_t length);
// Resizes the handle to length and fills it from source when not null. Answers 0, the resize
// error, or kZQMemBadHandle when it cannot be locked.
[[nodiscard]] int16_t ZQPtrToXHandle(const void* source, ZQHandle handle, uint32_t length);
// Appends length bytes from source (when not null) to the handle. Answers 0, kZQMemBadHandle
// for an invalid handle or when it cannot be locked, or the resize error (kZQMemFull also when
// the size would pass 4 GB, the handle then unchanged).
[[nodiscard]] int16_t ZQPtrAndHandle(const void* source, ZQHandle handle, uint32_t length);
// Copies min(*length, size) bytes to destination and sets *length to that count (0 when
// destination is null: nothing is copied). Answers 0, or kZQMemBadHandle (invalid or purged
// handle, null length) leaving *length unchanged.
[[nodiscard]] int16_t ZQHandleToPtr(ZQHandle handle, void* destination, uint32_t* length);
// Removes count bytes at offset (both cut to the handle's size) and shrinks the handle. Answers
// 0, the resize error, or -1 when the handle cannot be locked.
[[nodiscard]] int16_t ZQDeleteFromHandle(ZQHandle handle, uint32_t offset, uint32_t count);

// ---- Plain blocks ----

// A block of size bytes from the process allocator, not cleared; null when out of memory. At
// check level 5 the allocation is reported.
[[nodiscard]] void* ZQNewPtr(uint32_t size);
// Frees a block given by ZQNewPtr. Null is ignored. A pointer that fails ZQCheckHeapPointer, or
// that is not a live ZQNewPtr block (a foreign, interior or already freed pointer), is reported
// ("Error: Attempt to free invalid pointer (%p).") and not freed. At level 5 every call is
// reported.
void ZQDisposPtr(void* pointer);
// Disposes *pointer when it is not null and sets *pointer to null (a null pointer is ignored).
void ZQDisposePtr(void** pointer);
template <typename T>
inline void ZQDisposePtr(T** pointer) {
  if (pointer == nullptr) return;
  if (*pointer != nullptr) ZQDisposPtr(const_cast<std::remove_const_t<T>*>(*pointer));
  *pointer = nullptr;
}
// 1 when [pointer, pointer + length) passes the checks of the current level, else 0 (length 0
// counts as 4). Level 1: the address is at least 0x1000 and the range lies in the canonical
// user half (ends at or below 0x00007FFFFFFFFFFF); 2: also readable; 3: also writable (both
// asked of the process's memory map, never by touching the range); 4: also inside
// [gMinHeapAddr, gMaxHeapAddr]. Before the switches are read, and at level 0, everything passes.
int ZQCheckHeapPointer(const void* pointer, uint32_t length);

// ---- Private heaps ----

// A heap is a 32-bit id naming an entry of the table of private heaps (0 names none).
using ZQHeap = uint32_t;

// A new, empty, growable heap; 0 when no more heaps can be made. The argument is ignored.
[[nodiscard]] ZQHeap ZQNewHeap(int32_t unused);
// Frees every block of the heap and the heap itself; an unknown id is ignored.
void ZQDisposHeap(ZQHeap heap);
// A block of size bytes of the heap, not cleared; null for an unknown heap or no memory.
[[nodiscard]] void* ZQHeapNewPtr(ZQHeap heap, uint32_t size);
// Frees a block of the heap and answers 1; answers 0 (and frees nothing) for null, an unknown
// heap or a pointer that is not a live block of that heap.
int ZQHeapDisposPtr(ZQHeap heap, void* pointer);
