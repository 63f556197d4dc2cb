// Copying a file object (type 35) or a plain file (type 6): both forks and the file information.
//
// Threads: the task thread; the copy drives the session's link between pieces.
#pragma once

#include <cstdint>

#include "store/record/objtypes.h"

struct tOCB;

// Copies the source file to the target link in pieces of the buffer's size: the file information
// and fork layout, the first fork of the fork order, then the other. A new target is created
// (under `parent` when given, which then holds its item or attachment record); an existing target
// (targetExists) is replaced only once the whole copy is on the disk beside it, so a failed copy
// leaves the old target whole. On any error no half-copied file is left. 0, 1021 (the existing
// target is open), or the first error.
[[nodiscard]] int CopyFileA(const tOLink& source, tOLink* target, uint8_t* buffer,
                            int32_t bufferSize, int32_t targetExists, tOCB* parent);
