// Task stacks from mmap: a mapping with an inaccessible guard page at its low end, so a task
// that overruns its stack faults at once instead of writing into its neighbour.
#pragma once

#include <cstddef>

#include "task/zqtask_internal.h"

// Maps a stack of at least usable bytes (rounded up to whole pages) plus the guard page below
// it. Answers true and fills *stack, or false (and *stack zeroed) when the memory cannot be had.
[[nodiscard]] bool ZQStackMap(size_t usable, tZQStackMapping* stack);
// Unmaps the stack (nothing for an empty mapping) and zeroes *stack. The stack must not be in use.
void ZQStackUnmap(tZQStackMapping* stack);
// The system's page size.
size_t ZQStackPageSize();
