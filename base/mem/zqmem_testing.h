// Test seams of the memory module: forgetting its state between tests, setting the diagnostics
// switches without an INI file, and making allocations fail on purpose. Not for production code
// except the module's own allocating files, which ask ZQMemTakeAllocationFailure.
#pragma once

#include <cstdint>

// Forgets the diagnostics switches (the next ZQNewHandle or ZQNewPtr reads them again), the
// ZQNewPtr address span and any pending injected failures. When no handle is live it also frees
// the handle table, so the next handle starts a fresh table with sequence 0; answers true then,
// false when handles are still live (the table is kept). Live plain blocks stay valid.
bool ZQMemResetForTests();

// Sets the three switches as if read from the INI file (they are then not read again).
void ZQMemSetSwitchesForTests(int32_t heapChecks, int32_t heapTracebacks, int32_t heapLocks);

// The next count allocations of the memory module (handle blocks, table growth, resizing,
// ZQNewPtr, heap blocks, CRoot objects) fail as if the system had no memory.
void ZQMemFailNextAllocations(uint32_t count);
// True (and one fewer pending failure) when an injected failure is pending.
bool ZQMemTakeAllocationFailure();
