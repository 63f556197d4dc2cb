// Rewriting a whole file so that a crash or a full disk leaves the old or the new contents,
// never a mixture: the new contents go to a temporary file beside it ("<name>.$RZ", a left-over
// one from an interrupted rewrite is replaced), which is flushed and renamed over the file. The
// file keeps its permission bits and its sidecar (resource fork and Finder information).
#pragma once

#include <cstdint>

#include "zqfile/file/cffile.h"

// Replaces the contents of the existing file target names (closed, and not open through any
// other object) by size bytes of data; a target addressing the resource fork has its fork
// replaced (the file's sidecar is rebuilt beside it and renamed over the old one). 0, or the file layer's code of the
// first step that failed (the file then still holds its old contents and no temporary file is
// left). With syncsAside the flushes of the data fork's replacement leave the task thread
// (ZQNativeReplaceFile): the calling task waits for the new file's flush while the other tasks
// run, so the caller must keep other tasks from the file meanwhile; the folder's flush ends after
// the call.
int32_t ZQReplaceFileContents(CFile* target, const void* data, uint32_t size,
                              bool syncsAside = false);

// The same for a target this object holds open (its data fork, by no other object): it stays
// open while the new contents are written, so that no other opener changes the file meanwhile,
// and is closed only at once before the rename. On success the target is closed; on a failure
// before the close it is still open and the file holds its old contents.
int32_t ZQReplaceHeldFileContents(CFile* target, const void* data, uint32_t size);

// The same for a file rewritten often (a profile at every delivery): the temporary file stays
// beside it as a spare, holding the old contents after a rewrite, and is written over at the
// next one, so that a rewrite neither makes nor frees a file (the two swap names in one step).
// The file system then never searches its free inodes for a new one, which costs most where
// many were freed a moment ago. syncsAside as above. ZQDeleteReplaceSpare removes the spare
// (the file is going).
int32_t ZQReplaceFileContentsKeepingSpare(CFile* target, const void* data, uint32_t size,
                                          bool syncsAside = false);
int32_t ZQDeleteReplaceSpare(CFile* target);

// Replaces the existing file target names by the file replacement names (a closed file of the
// same folder holding the new contents) in one rename, so that a crash leaves the old or the new
// file: the replacement's data is flushed and it takes the target's name and permission bits.
// 0 or the file layer's code (the target is then unchanged and the replacement left as it is).
int32_t ZQReplaceFileWith(CFile* target, CFile* replacement);
