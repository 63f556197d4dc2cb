// Existence checks and folder searches over the platform layer (zqnative.h): the entries they
// answer are tFindResultsC records (zqfiletypes.h) with times in 1904 seconds of local time.
//
// Every function takes the asynchronous flag of the calling file object: the platform calls go
// through the worker dispatcher (zqfile.h), on a worker thread for an asynchronous object while
// workers are in use, else inline.
#pragma once

#include <cstdint>

#include "zqfile/file/zqfiletypes.h"
#include "zqfile/file/zqnative.h"

// A running search; kZQInvalidNativeHandle names none.
using tZQFindHandle = tZQNativeHandle;

// Turns a platform entry into a record: the long name when it has fewer than 32 characters for a
// folder or fewer than 64 for a file and holds no "?", else the short alias; times from
// universal to local time and into 1904 seconds; the data size, or 0xFFFFFFFF from 4 GB on;
// resource size, type and creator 0; the attribute flags (ConvertFlags).
void ConvertFindData(const tZQNativeFindData* native, tFindResultsC* entry);
// The record's attribute flags of the platform's attributes.
uint32_t ConvertFlags(uint32_t nativeAttributes);

// The entry of path: a search started and ended at once. A null entry prints the assertion line
// ("pffd != 0") and answers fsErrBadArgs; no match answers fsErrNotFound; other platform errors
// their translation. The entry is cleared on failure.
int32_t ZQFindOneOnly(const char* path, tFindResultsC* entry, int32_t asynchronous);
// 1 when ZQFindOneOnly succeeds, else 0.
int32_t ZQPathExists(const char* path, int32_t asynchronous);
// 1 when the path's entry exists and is a folder.
int32_t _ZQIsDirectory(const char* path, int32_t asynchronous);
// The path (corrected as a root) joined with subPath (null: none; a failed join answers 0). A
// path starting with a drive letter needs an existing drive (type not 0), and a bare drive or
// drive root answers 1 without a search; anything else answers _ZQIsDirectory.
int32_t ZQIsDir(const char* path, const char* subPath, int32_t asynchronous);
int32_t ZQIsDirectory(const char* path, int32_t asynchronous);
int32_t ZQIsDirectory(ConstStringPtr path, int32_t asynchronous);
// The entry's modification time (1904 seconds), 0 when it does not exist.
uint32_t ZQGetFileTime(const char* path, int32_t asynchronous);
// The entry (cleared first) from ZQFindOneOnly, completed with resource size, type and creator
// from ZQGetAFPInfo. Answers the first failure of the two.
int32_t ZQFindEx(const char* path, tFindResultsC* entry, int32_t asynchronous);
// The same with the name as a length-prefixed string.
int32_t ZQFindEx(const char* path, tFindResults* entry, int32_t asynchronous);

// Starts a search on pattern (folders only with flags bit kFindFoldersOnly) into *handle and
// *entry. A translated fsErrNotFound (nothing matches, or the folder does not exist) answers
// fsErrEOF. On any error the entry is cleared and a started search ended; *handle receives the
// search or kZQInvalidNativeHandle in any case.
int32_t ZQFindFirst(const char* pattern, int32_t asynchronous, tZQFindHandle* handle,
                    tFindResultsC* entry, uint32_t flags);
// The next entry. A null handle pointer or an invalid handle: fsErrBadArgs. On an error (the end
// of the folder and fsErrNotFound both as fsErrEOF) the entry is cleared, the search ended and
// *handle set to kZQInvalidNativeHandle.
int32_t ZQFindNext(tZQFindHandle* handle, tFindResultsC* entry, int32_t asynchronous);
// Ends a search: a null pointer prints the assertion line ("phFind != 0") and answers
// fsErrBadArgs; *handle becomes invalid first; an invalid one answers fsErrBadArgs; otherwise
// the translation of the platform's answer.
int32_t ZQFindClose(tZQFindHandle* handle, int32_t asynchronous);

// Moves the file pointer of a platform file: modes 0, 1, 2 (start, current, end). Answers the
// new position, or -1 on failure, for any other mode, or for a position beyond 2 GB - 1.
int32_t ZQFileSeek(tZQNativeHandle handle, int32_t distance, int32_t mode, int32_t asynchronous);
