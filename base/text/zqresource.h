// String lists and single strings of the program's resources, looked up through the resource
// chain (zqreschain.h): the slots gpResMem, gpResFile, gpPrefsFile, gpLangFile and gpAppResFile
// are asked in that order and the first that has the string answers.
//
// A string list is addressed by a list number and an item counted from 1. In the program's own
// resources item i of list n is string 16 x n + i - 1 (so an item above 16 runs into the next
// list, and lists are windows into one numbering); in a resource-fork file list n is its "STR#"
// resource n. Strings come in the requested character set (the forms without one ask for the
// system character set); results are cut to the length asked for.
//
// The program's own resources load a string with room for maxLen characters including the
// terminator, so they answer at most maxLen - 1 characters (254 for the forms without maxLen).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// Item `item` of list `list` as a length-prefixed string of at most 255 characters; empty when
// the list or the item does not exist.
void ZQGetIndString(StringPtr dest, int16_t list, int16_t item);
// The same as a NUL-terminated string (dest holds 256 bytes); empty when not found.
void ZQGetIndString(char* dest, int16_t list, int16_t item);
// The same, cut to maxLen characters (dest holds maxLen + 1 bytes, maxLen at most 255); 1 when
// found, else 0 with dest empty.
int ZQGetIndString(StringPtr dest, int16_t list, int16_t item, int16_t maxLen);
int ZQGetIndString(char* dest, int16_t list, int16_t item, int16_t maxLen);
// The same in the character set `charset`.
int ZQGetIndString(StringPtr dest, int16_t list, int16_t item, int16_t maxLen, uint16_t charset);
int ZQGetIndString(char* dest, int16_t list, int16_t item, int16_t maxLen, uint16_t charset);

// String `id` into dest (capacity bytes including the NUL) in `charset`; 1 when found, else 0
// with dest empty (nothing is written when capacity is below 1).
int ZQGetSingleString(char* dest, int32_t id, int32_t capacity, uint16_t charset);
// The same in the system character set.
int ZQGetSingleString(char* dest, int32_t id, int32_t capacity);
// A new handle, owned by the caller, holding string `id` NUL-terminated and sized to its length
// + 1; 0 when there is no such string (no handle is left behind) or no memory.
ZQHandle ZQGetSingleString(int32_t id, uint16_t charset);
