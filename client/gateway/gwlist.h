// A list of fixed-size elements in one relocatable handle, kept by a gateway run for the
// attachment records of the message it receives: an 8-byte head (16-bit count, 16-bit element
// size, four zero bytes) and the elements back to back. A list is named by its handle.
//
// Threads: the session task of the run.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// A new empty list of elements of the size (1 to 32767 bytes); 0 when memory is short or the
// size is out of range.
ZQHandle NewEmptyList(int16_t elementSize);
// The element count (0 for 0).
int32_t HowMany(ZQHandle list);
// Appends a copy of the element: 0, or the memory error.
int AddToList(ZQHandle list, const void* element);
// Element n copied out: 0, or -1 when there is no element n.
int GetNthElement(ZQHandle list, int32_t n, void* out);
// Removes element n; nothing for an n outside the list.
void DeleteListElement(ZQHandle list, int32_t n);
// Calls the function with each element's index, the element and the user data, in order: 0.
int ForEachListElement(ZQHandle list, void (*function)(int32_t index, void* element, void* data),
                       void* data);
