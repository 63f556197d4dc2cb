// A conference's effective settings (tConfSettings, store/record/container.h) merged from its
// class group folder, its group folders and its own header.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "postoffice/privs/privileges.h"
#include "store/record/container.h"

// The header's own settings (a reply setting of 6, "not set", becomes 0).
void ConfHdrToSettings(const tDirHeader& header, tConfSettings* settings);
// Merges a folder's header: its message-handling bits 1, 6 and 7 are added; a set reply setting
// replaces; a non-zero expiry and open setting replace; the setting at 564 and the size limit
// merge with PickNum under op; a non-zero size limit brings its over-the-limit bits.
void AddConfSettings(const tDirHeader& header, tConfSettings* settings, tPrivOp op);
// The class group folder's settings (zero without one), each group folder's with op 0, then the
// container's own with op 1.
void ComputeConfSettings(const tDirHeader& header, tConfSettings* settings, uint16_t kind);
