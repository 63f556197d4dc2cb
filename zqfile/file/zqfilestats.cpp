/*
 * Holds the file layer's process-wide counters and switches, with small accessors that copy whole
 * records in or out without a lock.
 */
#include "zqfile/file/zqfilestats.h"

tZQFileStats gZQFileStats = {};
tZQIOCounts gZQIOCounts = {};
uint16_t gZQFileOverlapped = 0;
uint16_t gZQFileWriteThru = 0;
uint32_t gDefaultFileOptions = 0;

void ZQFileSetDefaultOptions(uint32_t bits) { gDefaultFileOptions = bits; }

void ZQFileSetDebug(const tZQFileDebugParms* parms) {
  gZQFileOverlapped = parms != nullptr ? parms->overlapped : 0;
  gZQFileWriteThru = parms != nullptr ? parms->writeThrough : 0;
}

void ZQFileGetDebug(tZQFileDebugParms* parms) {
  if (parms == nullptr) return;
  parms->overlapped = gZQFileOverlapped;
  parms->writeThrough = gZQFileWriteThru;
}

void ZQFileGetStats(tZQFileStats* out, int32_t reset) {
  if (out != nullptr) *out = gZQFileStats;
  if (reset) {
    // This is a count of the present, not of past activity, so it is carried across the clearing:
    // with 3 files open it stays 3 while reads return to 0.
    const int32_t open = gZQFileStats.openFiles;
    gZQFileStats = tZQFileStats{};
    gZQFileStats.openFiles = open;
  }
}

void ZQGetIOCounts(tZQIOCounts* out) {
  if (out != nullptr) *out = gZQIOCounts;
}
