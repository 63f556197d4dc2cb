// Whole writes and folder syncs for the files the server writes with plain descriptors (journals
// and tables beside the post office), so that a crash leaves a renamed or new file whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes all length bytes of data at offset at (retrying an interrupted or short write). Answers
// 0 or the errno value of the write that failed.
int PlatformWriteAllAt(int fd, const void* data, size_t length, off_t at);

// Reads up to length bytes at offset at (retrying an interrupted or short read) and answers how
// many were read: fewer only at the end of the file or on an error.
size_t PlatformReadAllAt(int fd, void* data, size_t length, off_t at);

// Syncs the folder holding path (the text up to its last "/"; the working folder without one),
// so that a name made, renamed or removed there survives a crash. Answers 0 or the errno value.
int PlatformSyncFolderOf(const std::string& path);

// Replaces the file at path whole: the bytes go to path + ".$NW" (made 0600, never through a
// link), which is synced and renamed over path, then the folder is synced; a crash at any point
// leaves the old file or the new one. step (may be null) is called before each write step, so
// tests can stop the writer there. Answers 0 or the errno value of the step that failed (the
// new file removed).
int PlatformReplaceFile(const std::string& path, const void* data, size_t length,
                        void (*step)());
