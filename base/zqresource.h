// String lists of the program's resources: list n, item i is string resource 16 x n + i - 1.
#pragma once

#include <cstdint>

#include "base/zqtypes.h"

// Item `item` of string list `list` as a length-prefixed string of at most 255 characters;
// empty when the list or the item does not exist.
void ZQGetIndString(StringPtr dest, int16_t list, int16_t item);
// The same as a NUL-terminated string (dest holds 256 bytes); empty when not found.
void ZQGetIndString(char* dest, int16_t list, int16_t item);
// The same, cut to maxLen characters; 1 when found, else 0 (dest then empty).
int ZQGetIndString(StringPtr dest, int16_t list, int16_t item, int16_t maxLen);
