// The directory rebuild of the single-user post office at start-up: when the post office is
// upgraded, or its directory cannot be opened, the directory is rebuilt from the old one walked
// in client-ID order, first in the balanced page layout (4), only when that fails in the old
// directory's layout (2), and only when that fails too in the default layout (1).
//
// Threads: start-up, before sessions exist.
#pragma once

#include <cstdint>

class PostOffice;

// 0, -1 when the post office cannot be made (reported "No memory for rebuild"), the post
// office's locating error, or the last layout's error.
int32_t RebuildSelvoPostOffice();

// The rebuild of one layout (the post office's RebuildOrgDir by default); tests count the
// layouts tried. Null restores the default.
using tZELRebuildStep = int32_t (*)(PostOffice& office, uint32_t layout);
void SetZELRebuildStep(tZELRebuildStep step);
