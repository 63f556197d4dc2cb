// Whether a range of this process's addresses is mapped with the asked access, answered from
// the process's memory map without touching the range itself (so asking about a bad address
// never faults). Meant for diagnostics: each call reads the whole map.
#pragma once

#include <cstddef>

// True when every byte of [start, start + length) lies in mappings that are readable (and, with
// needWrite, also writable). A length of 0 asks about the one byte at start. False when the
// range wraps around the end of the address space or the map cannot be read.
bool PlatformMemoryRangeAccessible(const void* start, size_t length, bool needWrite);
