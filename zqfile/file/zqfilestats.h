// Process-wide counters and switches of the file layer: the file statistics, the platform-call
// counters of the disk file, the debug switches and the default options of new file objects.
//
// The counters are plain values updated without locks (a few of them by worker threads); they
// are statistics and need not be exact. Everything else is read and written by the scheduler
// thread only.
#pragma once

#include <cstdint>

#include "zqfile/file/zqfiletypes.h"

// The file statistics; the disk file and the worker operations count into it.
extern tZQFileStats gZQFileStats;
// The platform-call counters; the disk file counts every platform call into them.
extern tZQIOCounts gZQIOCounts;
// The debug switches (both 0 at start).
extern uint16_t gZQFileOverlapped;
extern uint16_t gZQFileWriteThru;
// Options of file objects constructed from now on (0 at start).
extern uint32_t gDefaultFileOptions;

// Replaces gDefaultFileOptions for objects constructed later.
void ZQFileSetDefaultOptions(uint32_t bits);
// Sets both debug switches from parms; a null parms clears both.
void ZQFileSetDebug(const tZQFileDebugParms* parms);
// Reads both switches into parms (nothing when parms is null).
void ZQFileGetDebug(tZQFileDebugParms* parms);
// Copies the statistics into out when out is not null; with reset, zeroes them all but the number
// of open files.
void ZQFileGetStats(tZQFileStats* out, int32_t reset);
// Copies the four platform-call counters into out (nothing when out is null).
void ZQGetIOCounts(tZQIOCounts* out);
