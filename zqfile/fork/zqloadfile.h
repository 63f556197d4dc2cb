// Loading a whole file (or its first cap - 1 bytes when it is longer than cap) into a plain block
// or a handle. Results are the file layer's codes (zqfileerrors.h); fsErrNoMemory (4108) when
// the memory cannot be had. On any error nothing is left allocated.
#pragma once

#include <cstdint>

#include "zqfile/file/cffile.h"

// The cap LoadFileIntoString loads with.
constexpr int32_t kLoadFileStringCap = 10000;

// Frees the block *pointer held (ZQDisposPtr), then reads the file (opened for reading, others
// may read and write, closed again) into a new ZQNewPtr block stored in *pointer (null on
// error); with terminate a NUL follows the bytes read. A file longer than cap loads its first
// cap - 1 bytes.
int32_t LoadFileIntoPtr(CFile* file, char** pointer, int32_t cap, int terminate);
// The same into an existing handle, sized to the bytes read (plus a NUL when terminating and the
// last byte read is not 0).
int32_t LoadFileIntoHandle(CFile* file, ZQHandle handle, int32_t cap, int terminate);
// Loads the file name in folder (relative to parent's folder when parent is given, else found
// by a search, CFile::IBySearch) with the cap 10000 into *out, as LoadFileIntoPtr.
int32_t LoadFileIntoString(char** out, ConstStringPtr name, ConstStringPtr folder, CFile* parent,
                           int terminate);
