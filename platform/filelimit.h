// The process's limit of open descriptors.
#pragma once

#include <cstdint>

// Raises the soft limit of open descriptors to the hard limit. Answers true and the new soft
// limit in *soft (when not null); false when the limits cannot be read or set (*soft then gets
// the soft limit as it is, or 0).
bool PlatformRaiseOpenFileLimit(uint64_t* soft);
