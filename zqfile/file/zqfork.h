// Macintosh forks: the resource fork of a file is the stream "<path>:AFP_Resource", its Finder
// information (file type and creator) the stream "<path>:AFP_AfpInfo", whose bytes 16-23 are the
// first eight bytes of the Finder information. The platform layer keeps both in the file's
// AppleDouble sidecar (zqnative.h).
#pragma once

#include <cstdint>

#include "zqfile/file/zqfiletypes.h"

// 0 for every fork: both forks are supported.
int32_t CheckFork(tForkType fork);
// The resource fork appends ":AFP_Resource" to path (a buffer of at least 277 bytes); a result
// longer than 276 characters answers fsErrNotFound and leaves path unchanged. The data fork
// leaves the path alone. Answers 0.
int32_t ZQAdjustPath4Fork(char* path, tForkType fork);
// Type and creator of the file (big-endian four-character codes). path + ":AFP_AfpInfo" longer
// than 276 characters: fsErrOverflow; no Finder information (or no file): fsErrNotFound.
int32_t ReadAFPInfo(const char* path, uint32_t* type, uint32_t* creator);
// Sets the file's type and creator, keeping the rest of its Finder information (zeros when it
// had none). path + ":AFP_AfpInfo" longer than 276 characters: fsErrOverflow; a missing file:
// the translated native error.
int32_t WriteAFPInfo(const char* path, uint32_t type, uint32_t creator);
// The resource fork's size: path + ":AFP_Resource" of 277 or more characters: fsErrNotFound.
// *size = 0 first; no fork: fsErrNotFound; a failing seek: fsErrSeek.
int32_t GetResSize(const char* path, uint32_t* size);
// ReadAFPInfo, and only when that succeeded GetResSize; fsErrNotFound from either becomes 0 (a
// file without Finder information or resource fork is no error; outs not reached keep their
// values).
int32_t _ZQGetAFPInfo(const char* path, uint32_t* resourceSize, uint32_t* type, uint32_t* creator);
// Copies the Finder information of the file from to the file to; 0 when from has none.
int32_t ZQCopyFinderInfo(const char* from, const char* to);
int32_t ZQGetAFPInfo(const char* path, uint32_t* resourceSize, uint32_t* type, uint32_t* creator,
                     int32_t asynchronous);
