// The log lines of refused network connections, summarised per address: the first refusal of an
// address writes its line at once; its further refusals are counted, and one line a minute tells
// their count; an address refused no more for a whole minute is forgotten. So a flood of
// connections adds at most one line per address and minute to the log.
//
// At most kRefusalAddresses addresses are followed at once; the refusals of addresses beyond
// them are counted together, under "other addresses".
//
// Threads: the task thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Ticks (1/60 s) of the window over which repeats are counted.
constexpr uint32_t kRefusalWindowTicks = 60 * 60;
constexpr size_t kRefusalAddresses = 64;

// A refusal of a connection from address at tick now; line: what the first one of a window
// writes.
void NoteRefusal(const char* address, const char* line, uint32_t now);
// Writes the count of each window that has ended, and forgets the quiet addresses.
void FlushRefusals(uint32_t now);
// Forgets every address without writing (tests).
void ForgetRefusals();
// The writer of the lines (Report by default). Replaceable (tests).
extern void (*gRefusalLineProc)(const char* text);
