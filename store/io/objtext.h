// Formatted text written into an open object's file.
#pragma once

#include <cstdint>

struct tOCB;

// Formats at most 255 characters (the library's printf) and writes them at *offset of the
// object's file, advancing *offset by what was written. 0 or the write's error (the offset then
// unchanged).
int ObjWriteStr(tOCB* ocb, int32_t* offset, const char* format, ...);
