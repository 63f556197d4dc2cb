/*
 * Hands out memory in three forms: handles, which name rows of a table, plain pointers, and blocks
 * of private heaps. ValidHandle checks a handle against its row before the row is used, and
 * callers reach the bytes between ZQLock and ZQUnLock because an unlocked block may move when
 * resized. Plain and heap blocks are recorded in sets, and a release frees only what its set
 * holds. The switches are read once, at the first ZQNewHandle or ZQNewPtr, so the switch reader
 * must be set before that.
 */
#include "base/mem/zqmem.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "base/mem/zqmem_testing.h"
#include "base/mem/zqtaskreport.h"
#include "platform/memrange.h"
#include "platform/memstatus.h"

// GrowTable may move the table, so a row pointer must not be kept across a call that can create a
// handle.
tZQMemTag* gpTagTable = nullptr;
uint32_t gNumTableEntries = 0;
// Head of the chain of free rows, linked through linkOrSequence; kZQHandleNoRow ends it and makes
// ZQNewHandle grow the table.
uint32_t gFirstFreeEntry = kZQHandleNoRow;
uint32_t gCurrentSequence = 0;
int32_t gAllocationCount = 0;

int32_t gHeapChecks = -1;
int32_t gHeapTracebacks = 0;
int32_t gHeapLocks = 0;
// UINTPTR_MAX in either bound means that no block has been recorded yet.
uintptr_t gMinHeapAddr = UINTPTR_MAX;
uintptr_t gMaxHeapAddr = UINTPTR_MAX;

// ZQLock answers this for a handle without a block, so that null is left to mean failure.
unsigned char ZeroLengthBlock[128];

namespace {

constexpr uint32_t kTableGrowth = 256;
constexpr uint32_t kRowMask = 0xFFFFFu;
constexpr uintptr_t kLowestAddress = 0x1000;
// The last byte of the canonical user half of the 64-bit address space.
constexpr uintptr_t kHighestUserAddress = 0x00007FFFFFFFFFFFull;
constexpr uintptr_t kSpanMargin = 0x10000;

// ---- Switches ----

// Read once, by whichever thread allocates first; a second thread waits for the first.
std::atomic<tZQMemSwitchReader> switchReader{nullptr};
std::atomic<bool> switchesRead{false};
bool readingSwitches = false;  // the INI reader may itself allocate (same thread, under the lock)
std::recursive_mutex switchesLock;

void ReadSwitchesOnce() {
  if (switchesRead.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> hold(switchesLock);
  // Tested again under the lock, as another thread may have finished meanwhile. A nested call from
  // the reader passes the recursive lock and returns here.
  if (switchesRead.load(std::memory_order_relaxed) || readingSwitches) return;
  readingSwitches = true;
  const tZQMemSwitchReader read = switchReader.load(std::memory_order_acquire);
  auto readSwitch = [read](const char* key, int32_t defaultValue) {
    return read != nullptr ? static_cast<int32_t>(read("Debug", key, defaultValue)) : defaultValue;
  };
  const int32_t checks = readSwitch("HeapChecks", 1);
  // Tracebacks follow HeapChecks unless set: with no reader the three values are 1, 1 and 0.
  const int32_t tracebacks = readSwitch("HeapTracebacks", checks != 0 ? 1 : 0);
  const int32_t locks = readSwitch("HeapLocks", 0);
  gHeapChecks = checks;
  gHeapTracebacks = tracebacks;
  gHeapLocks = locks;
  readingSwitches = false;
  // Stored last: a thread that sees true through the acquire load also sees the three switches.
  switchesRead.store(true, std::memory_order_release);
}

void TracebackIfEnabled() {
  if (gHeapTracebacks != 0) ZQTaskTraceback();
}

// ---- Allocation, with the test seam for out-of-memory ----

std::atomic<uint32_t> injectedFailures{0};

void* AllocBlock(size_t size) {
  if (ZQMemTakeAllocationFailure()) return nullptr;
  // malloc(0) may return null, which callers would take for out of memory.
  return std::malloc(size != 0 ? size : 1);
}

void* ReallocBlock(void* block, size_t size) {
  if (ZQMemTakeAllocationFailure()) return nullptr;
  return std::realloc(block, size);
}

// ---- Handles ----

uint32_t RowOf(ZQHandle handle) { return handle & kRowMask; }
uint32_t SequenceOf(ZQHandle handle) { return (handle >> 20) & 0xFFu; }

// The row of a valid handle, or null after reporting why the value is not one. Reads nothing
// but the table.
tZQMemTag* ValidHandle(ZQHandle handle) {
  const char* report = nullptr;
  tZQMemTag* tag = nullptr;
  if (handle < kZQHandleBase || handle > 0x5FFFFFFFu) {
    report = "Error: Attempt to use invalid handle value (%08lX).";
  } else if (RowOf(handle) >= gNumTableEntries) {
    report = "Error: Attempt to use invalid handle index (%08lX).";
  } else {
    tag = &gpTagTable[RowOf(handle)];
    // Tested before the sequence because a free row keeps the number of the next free row in
    // linkOrSequence.
    if ((tag->flags & kZQMemFree) != 0) {
      report = "Error: Attempt to use freed handle (%08lX).";
    } else if ((tag->linkOrSequence & 0xFFu) != SequenceOf(handle)) {
      report = "Error: Attempt to use an unowned handle (%08lX).";
    }
  }
  if (report == nullptr) return tag;
  ZQTaskReport(report, handle);
  TracebackIfEnabled();
  return nullptr;
}

// Adds kTableGrowth free rows, chained in order, and makes the first of them the list's head.
bool GrowTable() {
  const uint32_t oldRows = gNumTableEntries;
  const uint32_t newRows = oldRows + kTableGrowth;
  if (newRows >= kZQHandleNoRow) return false;
  auto* table = static_cast<tZQMemTag*>(ReallocBlock(gpTagTable, newRows * sizeof(tZQMemTag)));
  if (table == nullptr) return false;
  for (uint32_t row = oldRows; row < newRows; ++row) {
    table[row] = tZQMemTag{};
    table[row].flags = kZQMemFree;
    // The first growth makes rows 0 to 255: row 0 links to 1, row 254 to 255, and row 255 ends the
    // chain.
    table[row].linkOrSequence = row + 1 < newRows ? row + 1 : kZQHandleNoRow;
  }
  gpTagTable = table;
  gNumTableEntries = newRows;
  // Growth happens when the free chain is empty, so replacing the head loses no row.
  gFirstFreeEntry = oldRows;
  return true;
}

void ReportGrowFailure(ZQHandle handle, uint32_t from, uint32_t to) {
  ZQTaskReport("Error: Attempt to grow handle (%08lX) from %lu to %lu failed.", handle, from, to);
  tPlatformMemoryStatus status;
  PlatformGetMemoryStatus(&status);
  ZQTaskReport("Memory available: App=%0.0f, Virt=%0.0f, Phys=%0.0f, Addr=%0.0f", status.app,
               status.virt, status.phys, status.addr);
  TracebackIfEnabled();
}

// Resizes the block of a valid row. A locked block never moves: the holder of the lock keeps a
// pointer into it, so moving or freeing it would leave that pointer dangling.
int16_t ResizeRow(ZQHandle handle, tZQMemTag* tag, uint32_t size) {
  // With 20 bytes in a block whose usable room is 24, a locked resize to 24 succeeds in place and
  // one to 25 answers kZQMemFull. Both are reported.
  const bool locked = tag->lockCount > 0;
  if (locked) {
    ZQTaskReport("Error: Attempt to resize a locked (%d) handle (%08lX).", tag->lockCount, handle);
    TracebackIfEnabled();
  }
  void* block = tag->block;
  bool ok = true;
  // Tested before the size comparison: a purged row has no block but keeps its size, so asking for
  // that same size must still allocate.
  if (block == nullptr) {
    if (size != 0) {
      block = AllocBlock(size);
      ok = block != nullptr;
    }
  } else if (size == tag->size) {
    // same size: keep the block
  } else if (locked) {
    // Shrinking (to 0 too) keeps the block where it is; growing only into room the allocator's
    // block already has.
    ok = size < tag->size || malloc_usable_size(block) >= size;
  } else if (size == 0) {
    // Freed here because realloc with size 0 may return null, which would read as a failure.
    std::free(block);
    block = nullptr;
  } else {
    block = ReallocBlock(block, size);
    ok = block != nullptr;
  }
  // The row is untouched up to here, so after a failure it still holds its old block and size.
  if (!ok) {
    ReportGrowFailure(handle, tag->size, size);
    return kZQMemFull;
  }
  tag->block = block;
  tag->size = size;
  tag->allocated = size;
  return 0;
}

}  // namespace

void ZQMemSetSwitchReader(tZQMemSwitchReader reader) {
  switchReader.store(reader, std::memory_order_release);
}

// A size of 0 gives a valid handle with no block; 0 is answered when the table or the block cannot
// be had.
ZQHandle ZQNewHandle(uint32_t size) {
  ReadSwitchesOnce();
  if (gFirstFreeEntry == kZQHandleNoRow && !GrowTable()) return 0;
  const uint32_t row = gFirstFreeEntry;
  tZQMemTag* tag = &gpTagTable[row];
  if ((tag->flags & kZQMemFree) == 0) return 0;
  void* block = nullptr;
  if (size != 0) {
    // Allocated before the row leaves the free chain, so a failure leaves nothing to undo.
    block = AllocBlock(size);
    if (block == nullptr) return 0;
  }
  // Must be read before the row is cleared, since the sequence takes over the same field.
  gFirstFreeEntry = tag->linkOrSequence;
  const uint32_t sequence = gCurrentSequence;
  *tag = tZQMemTag{};
  tag->size = size;
  tag->allocated = size;
  tag->block = block;
  tag->linkOrSequence = sequence;
  gCurrentSequence = (sequence + 1) & 0xFFu;
  ++gAllocationCount;
  // Sequence 5 and row 3 give the base plus 0x500003, from which SequenceOf and RowOf take 5 and 3
  // back.
  return kZQHandleBase + (sequence << 20) + row;
}

ZQHandle ZQNewHandleClr(uint32_t size) {
  const ZQHandle handle = ZQNewHandle(size);
  if (handle != 0 && size != 0) std::memset(gpTagTable[RowOf(handle)].block, 0, size);
  return handle;
}

// Not inlined: the return address taken here must be the caller's.
__attribute__((noinline)) void* ZQLock(ZQHandle handle, uint8_t* state) {
  const auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  if (handle == 0) return nullptr;
  tZQMemTag* tag = ValidHandle(handle);
  if (tag == nullptr) return nullptr;
  if (state != nullptr) *state = static_cast<uint8_t>(tag->flags & 0xFF);
  // The block of a purged row is gone; ZQReallocHandle has to give it a new one first.
  if ((tag->flags & kZQMemPurged) != 0) {
    ZQTaskReport("Error: Attempt to lock purged handle (%08lX).", handle);
    TracebackIfEnabled();
    return nullptr;
  }
  if (tag->lockCount <= 0) {
    // Recorded at the first lock of a nest, so that a later one can report who took it. With
    // HeapLocks on, the nested lock is reported but still granted.
    tag->firstLocker = caller;
  } else if (gHeapLocks != 0) {
    ZQTaskReport("Error: Attempt to lock an already locked handle (%08lX).", handle);
    ZQTaskReportFunction("Handle was locked by: ", tag->firstLocker, true);
    ZQTaskTraceback();
  }
  tag->flags |= kZQMemLocked;
  ++tag->lockCount;
  return tag->block != nullptr ? tag->block : ZeroLengthBlock;
}

void ZQUnLock(ZQHandle handle, uint8_t /*state*/) {
  tZQMemTag* tag = ValidHandle(handle);
  if (tag == nullptr) {
    ZQTaskReport("Error: Attempt to unlock invalid handle (%08lX).", handle);
    TracebackIfEnabled();
    return;
  }
  if (tag->lockCount <= 0) {
    ZQTaskReport("Error: Attempt to unlock handle (%08lX) with bad refcount (%d).", handle,
                 tag->lockCount);
    TracebackIfEnabled();
    return;
  }
  // Locks nest: after two of them the first unlock leaves the flag set and the second clears it.
  if (--tag->lockCount == 0) tag->flags &= ~kZQMemLocked;
}

void ZQDispose(ZQHandle* handle) {
  if (handle == nullptr || *handle == 0) return;
  tZQMemTag* tag = ValidHandle(*handle);
  if (tag == nullptr) return;
  const uint32_t row = RowOf(*handle);
  std::free(tag->block);
  *tag = tZQMemTag{};
  tag->flags = kZQMemFree;
  // The row goes to the front of the chain, so the next ZQNewHandle takes it again with the then
  // current sequence, by which ValidHandle tells old copies of the handle apart.
  tag->linkOrSequence = gFirstFreeEntry;
  gFirstFreeEntry = row;
  --gAllocationCount;
  *handle = 0;
}

uint32_t ZQGetHandleSize(ZQHandle handle) {
  // Tested before ValidHandle so that a zero handle has size 0 without a report.
  if (handle == 0) return 0;
  const tZQMemTag* tag = ValidHandle(handle);
  return tag != nullptr ? tag->size : 0;
}

// Leaves a purged mark in place: even with a new block, ZQLock goes on refusing the handle.
int16_t ZQSetHandleSize(ZQHandle handle, uint32_t size) {
  tZQMemTag* tag = ValidHandle(handle);
  if (tag == nullptr) return kZQMemBadHandle;
  return ResizeRow(handle, tag, size);
}

// Ends the purged state as well, so the handle can be locked again. The old bytes are not brought
// back; the caller has to fill the block anew.
int16_t ZQReallocHandle(ZQHandle handle, uint32_t size) {
  tZQMemTag* tag = ValidHandle(handle);
  if (tag == nullptr) return kZQMemBadHandle;
  const int16_t result = ResizeRow(handle, tag, size);
  if (result == 0) tag->flags &= ~kZQMemPurged;
  return result;
}

void ZQPurge(ZQHandle handle) {
  if (tZQMemTag* tag = ValidHandle(handle)) tag->flags |= kZQMemPurgeable;
}

void ZQNoPurge(ZQHandle handle) {
  if (tZQMemTag* tag = ValidHandle(handle)) tag->flags &= ~kZQMemPurgeable;
}

// Goes through the whole table without stopping once needed is reached. Purging rows of 3000 and
// 2000 bytes answers 1 for a need of 4096 and 0 for 6000.
int ZQPurgeMem(uint32_t needed) {
  uint64_t freed = 0;
  for (uint32_t row = 0; row < gNumTableEntries; ++row) {
    tZQMemTag& tag = gpTagTable[row];
    // Of the four low flag bits, exactly those of kZQMemPurgeable must be set; any other one keeps
    // the block.
    if ((tag.flags & 0xF) != kZQMemPurgeable) continue;
    std::free(tag.block);
    tag.block = nullptr;
    tag.flags |= kZQMemPurged;
    // The size stays in the row, so ZQGetHandleSize still answers it after the purge.
    freed += tag.size;
  }
  return freed >= needed ? 1 : 0;
}

int ZQIsHandleLocked(ZQHandle handle) {
  const tZQMemTag* tag = ValidHandle(handle);
  return tag != nullptr && (tag->flags & kZQMemLocked) != 0 ? 1 : 0;
}

int ZQIsPurged(ZQHandle handle) {
  const tZQMemTag* tag = ValidHandle(handle);
  return tag != nullptr && (tag->flags & kZQMemPurged) != 0 ? 1 : 0;
}

ZQHandle ZQCopyHandle(ZQHandle handle) {
  uint8_t state = 0;
  // The lock keeps the source block in place and turns away invalid and purged handles. An empty
  // handle yields ZeroLengthBlock, so its copy is a new empty handle.
  const void* source = ZQLock(handle, &state);
  if (source == nullptr) return 0;
  const uint32_t size = gpTagTable[RowOf(handle)].size;
  ZQHandle copy = ZQNewHandle(size);
  // The table may have grown (and moved) in ZQNewHandle; the block itself did not move.
  if (copy != 0 && size != 0) std::memcpy(gpTagTable[RowOf(copy)].block, source, size);
  ZQUnLock(handle, state);
  return copy;
}

// A null source is allowed: the handle then has length bytes whose contents are undefined.
int16_t ZQPtrToHandle(const void* source, ZQHandle* handle, uint32_t length) {
  if (handle == nullptr) return kZQMemBadHandle;
  *handle = ZQNewHandle(length);
  if (*handle == 0) return kZQMemFull;
  uint8_t state = 0;
  void* block = ZQLock(*handle, &state);
  if (block == nullptr) {
    ZQDispose(handle);
    *handle = 0;
    return kZQMemBadHandle;
  }
  if (source != nullptr && length != 0) std::memcpy(block, source, length);
  ZQUnLock(*handle, state);
  return 0;
}

// Replaces the contents. The source must not lie in the handle's own block, which the resize may
// move or free before the copy.
int16_t ZQPtrToXHandle(const void* source, ZQHandle handle, uint32_t length) {
  const int16_t result = ZQSetHandleSize(handle, length);
  if (result != 0) return result;
  uint8_t state = 0;
  void* block = ZQLock(handle, &state);
  if (block == nullptr) return kZQMemBadHandle;
  if (source != nullptr && length != 0) std::memcpy(block, source, length);
  ZQUnLock(handle, state);
  return 0;
}

int16_t ZQPtrAndHandle(const void* source, ZQHandle handle, uint32_t length) {
  tZQMemTag* tag = ValidHandle(handle);
  if (tag == nullptr) return kZQMemBadHandle;
  const uint32_t oldSize = tag->size;
  // Summed in 64 bits: in 32 bits, 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and the append would
  // shrink the block.
  if (static_cast<uint64_t>(oldSize) + length > UINT32_MAX) return kZQMemFull;
  const int16_t result = ResizeRow(handle, tag, oldSize + length);
  if (result != 0) return result;
  uint8_t state = 0;
  auto* block = static_cast<unsigned char*>(ZQLock(handle, &state));
  if (block == nullptr) return kZQMemBadHandle;
  if (source != nullptr && length != 0) std::memcpy(block + oldSize, source, length);
  ZQUnLock(handle, state);
  return 0;
}

// On entry length is the room at destination, on return the count copied: room for 10 and a handle
// of 4 bytes gives 4. A null destination gives 0.
int16_t ZQHandleToPtr(ZQHandle handle, void* destination, uint32_t* length) {
  if (length == nullptr) return kZQMemBadHandle;
  uint8_t state = 0;
  const void* block = ZQLock(handle, &state);
  if (block == nullptr) return kZQMemBadHandle;
  const uint32_t size = gpTagTable[RowOf(handle)].size;
  const uint32_t count = *length < size ? *length : size;
  if (count != 0 && destination != nullptr) std::memcpy(destination, block, count);
  ZQUnLock(handle, state);
  *length = destination != nullptr ? count : 0;
  return 0;
}

// Moves the tail down over the gap, then shrinks the handle. With size 10, offset 4 and count 3,
// bytes 7 to 9 move to 4 and the size becomes 7.
int16_t ZQDeleteFromHandle(ZQHandle handle, uint32_t offset, uint32_t count) {
  uint8_t state = 0;
  auto* block = static_cast<unsigned char*>(ZQLock(handle, &state));
  if (block == nullptr) return -1;
  const uint32_t size = gpTagTable[RowOf(handle)].size;
  // Clamped first so that size - offset cannot wrap; an offset past the end leaves a count of 0
  // and changes nothing.
  if (offset > size) offset = size;
  if (count > size - offset) count = size - offset;
  const uint32_t tail = size - offset - count;
  if (count != 0 && tail != 0) std::memmove(block + offset, block + offset + count, tail);
  // Unlocked before the resize, which would otherwise report this function's own lock.
  ZQUnLock(handle, state);
  if (count == 0) return 0;
  return ZQSetHandleSize(handle, size - count);
}

// ---- Plain blocks ----

namespace {

// The live blocks ZQNewPtr handed out. ZQDisposPtr frees nothing else: an address check alone
// lets any canonical pointer (a stack address, another allocator's block) through to free().
std::mutex blocksMutex;
std::unordered_set<void*>* liveBlocks = nullptr;  // never destroyed: blocks outlive statics

// Keeps the level-5 reports from reporting the allocations of their own printing.
thread_local int inNewPtrReport = 0;
thread_local int inDisposPtrReport = 0;

// The length must be at least 1. Subtracting avoids an overflow of first + length: from
// 0x7FFFFFFFFFFC a length of 4 passes and 5 does not.
bool RangeIsCanonical(uintptr_t first, uintptr_t length) {
  if (first < kLowestAddress || first > kHighestUserAddress) return false;
  return length - 1 <= kHighestUserAddress - first;
}

}  // namespace

void* ZQNewPtr(uint32_t size) {
  ReadSwitchesOnce();
  void* block = AllocBlock(size);
  if (block == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> hold(blocksMutex);
    // ZQDisposPtr accepts recorded blocks only, so one that cannot be recorded is given back at
    // once.
    try {
      if (liveBlocks == nullptr) liveBlocks = new std::unordered_set<void*>;
      liveBlocks->insert(block);
    } catch (const std::bad_alloc&) {
      std::free(block);
      return nullptr;
    }
    const auto address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t low = address > kSpanMargin ? address - kSpanMargin : 0;
    // A first block of 0x100 bytes at 0x500000 sets the span to 0x4F0000 through 0x510100. Later
    // blocks can widen it; releases do not shrink it.
    const uintptr_t high = address + size + kSpanMargin;
    if (gMinHeapAddr == UINTPTR_MAX || low < gMinHeapAddr) gMinHeapAddr = low;
    if (gMaxHeapAddr == UINTPTR_MAX || high > gMaxHeapAddr) gMaxHeapAddr = high;
  }
  if (gHeapChecks >= 5 && inNewPtrReport == 0) {
    ++inNewPtrReport;
    ZQTaskReport("ZQAMEM: Allocated %lu bytes at %p.", size, block);
    --inNewPtrReport;
  }
  return block;
}

void ZQDisposPtr(void* pointer) {
  if (pointer == nullptr) return;
  if (gHeapChecks >= 5 && inDisposPtrReport == 0) {
    ++inDisposPtrReport;
    ZQTaskReport("ZQAMEM: Freeing memory at %p.", pointer);
    --inDisposPtrReport;
  }
  bool owned = false;
  // Called before blocksMutex is taken, because from level 4 up the check locks that mutex itself.
  if (ZQCheckHeapPointer(pointer, 0) != 0) {
    std::lock_guard<std::mutex> hold(blocksMutex);
    // Erased before the free: once freed, the address may be handed straight to another thread's
    // ZQNewPtr, which must find it absent from the set.
    owned = liveBlocks != nullptr && liveBlocks->erase(pointer) == 1;
  }
  if (!owned) {
    ZQTaskReport("Error: Attempt to free invalid pointer (%p).", pointer);
    TracebackIfEnabled();
    return;
  }
  std::free(pointer);
}

// The caller's variable is cleared even when ZQDisposPtr refuses the pointer.
void ZQDisposePtr(void** pointer) {
  if (pointer == nullptr) return;
  if (*pointer != nullptr) ZQDisposPtr(*pointer);
  *pointer = nullptr;
}

// Levels add up: 0 or less accepts everything, 1 checks the address range, 2 and 3 also ask the
// platform about access, and 4 compares with the span of blocks handed out.
int ZQCheckHeapPointer(const void* pointer, uint32_t length) {
  const int32_t level = gHeapChecks;
  if (level <= 0) return 1;
  if (length == 0) length = 4;
  const auto first = reinterpret_cast<uintptr_t>(pointer);
  if (!RangeIsCanonical(first, length)) return 0;
  if (level >= 2 && !PlatformMemoryRangeAccessible(pointer, length, level >= 3)) return 0;
  if (level >= 4) {
    std::lock_guard<std::mutex> hold(blocksMutex);
    if (gMinHeapAddr != UINTPTR_MAX && first < gMinHeapAddr) return 0;
    if (gMaxHeapAddr != UINTPTR_MAX && first + length > gMaxHeapAddr) return 0;
  }
  return 1;
}

// ---- Private heaps ----

namespace {

// Heap ids: 0x60000000 + (generation << 16) + slot, the generation (1-4095) changing each time a
// slot is reused so a disposed heap's id is not taken for its successor.
constexpr uint32_t kHeapIdBase = 0x60000000u;
// Slot and generation fill the low 28 bits of an id: generation 2 in slot 3 is 0x60020003.
constexpr uint32_t kHeapSlots = 0x10000u;
constexpr uint32_t kHeapGenerations = 0x1000u;

struct tPrivateHeap {
  uint32_t generation = 0;  // 0 while the slot is free
  // Survives ZQDisposHeap, so that the next heap in the slot gets the following generation.
  uint32_t lastGeneration = 0;
  std::unordered_set<void*> blocks;
};

std::mutex heapsMutex;
std::vector<tPrivateHeap>* heaps = nullptr;  // never destroyed, like the blocks it owns

// The caller must hold heapsMutex while it uses the answer, since ZQNewHeap can grow the vector
// and move its entries.
tPrivateHeap* FindHeap(ZQHeap heap) {
  if (heaps == nullptr || (heap & 0xF0000000u) != kHeapIdBase) return nullptr;
  const uint32_t slot = heap & 0xFFFFu;
  const uint32_t generation = (heap >> 16) & 0xFFFu;
  if (slot >= heaps->size()) return nullptr;
  tPrivateHeap& entry = (*heaps)[slot];
  return entry.generation != 0 && entry.generation == generation ? &entry : nullptr;
}

}  // namespace

ZQHeap ZQNewHeap(int32_t /*unused*/) {
  std::lock_guard<std::mutex> hold(heapsMutex);
  try {
    if (heaps == nullptr) heaps = new std::vector<tPrivateHeap>;
    uint32_t slot = 0;
    while (slot < heaps->size() && (*heaps)[slot].generation != 0) ++slot;
    if (slot == heaps->size()) {
      if (slot >= kHeapSlots) return 0;
      heaps->emplace_back();
    }
    tPrivateHeap& entry = (*heaps)[slot];
    uint32_t generation = entry.lastGeneration + 1;
    // After 4095 comes 1, as 0 marks a free slot.
    if (generation >= kHeapGenerations) generation = 1;
    entry.generation = generation;
    entry.lastGeneration = generation;
    return kHeapIdBase + (generation << 16) + slot;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void ZQDisposHeap(ZQHeap heap) {
  std::lock_guard<std::mutex> hold(heapsMutex);
  tPrivateHeap* entry = FindHeap(heap);
  if (entry == nullptr) return;
  for (void* block : entry->blocks) std::free(block);
  entry->blocks.clear();
  entry->generation = 0;
}

// The block is recorded in the heap's own set and not in liveBlocks, so ZQDisposPtr refuses it; it
// goes through ZQHeapDisposPtr or with the whole heap.
void* ZQHeapNewPtr(ZQHeap heap, uint32_t size) {
  std::lock_guard<std::mutex> hold(heapsMutex);
  tPrivateHeap* entry = FindHeap(heap);
  if (entry == nullptr) return nullptr;
  void* block = AllocBlock(size);
  if (block == nullptr) return nullptr;
  try {
    entry->blocks.insert(block);
  } catch (const std::bad_alloc&) {
    std::free(block);
    return nullptr;
  }
  return block;
}

int ZQHeapDisposPtr(ZQHeap heap, void* pointer) {
  if (pointer == nullptr) return 0;
  std::lock_guard<std::mutex> hold(heapsMutex);
  tPrivateHeap* entry = FindHeap(heap);
  if (entry == nullptr || entry->blocks.erase(pointer) != 1) return 0;
  std::free(pointer);
  return 1;
}

// ---- Test seams ----

bool ZQMemResetForTests() {
  switchesRead = false;
  readingSwitches = false;
  gHeapChecks = -1;
  gHeapTracebacks = 0;
  gHeapLocks = 0;
  {
    std::lock_guard<std::mutex> hold(blocksMutex);
    gMinHeapAddr = UINTPTR_MAX;
    gMaxHeapAddr = UINTPTR_MAX;
  }
  injectedFailures.store(0);
  // Live handles still need the table, so it is kept; the switches, span and injected failures
  // have been reset by then.
  if (gAllocationCount != 0) return false;
  std::free(gpTagTable);
  gpTagTable = nullptr;
  gNumTableEntries = 0;
  gFirstFreeEntry = kZQHandleNoRow;
  gCurrentSequence = 0;
  return true;
}

void ZQMemSetSwitchesForTests(int32_t heapChecks, int32_t heapTracebacks, int32_t heapLocks) {
  gHeapChecks = heapChecks;
  gHeapTracebacks = heapTracebacks;
  gHeapLocks = heapLocks;
  // Keeps the next allocation from reading the switches and overwriting these values.
  switchesRead = true;
}

void ZQMemFailNextAllocations(uint32_t count) { injectedFailures.store(count); }

// Uses up one pending failure, if there is one: with 2 pending, two allocations fail and the third
// goes ahead.
bool ZQMemTakeAllocationFailure() {
  uint32_t pending = injectedFailures.load();
  while (pending != 0) {
    // A failed exchange reloads pending, so the loop tests the fresh count and cannot take it
    // below 0.
    if (injectedFailures.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}
