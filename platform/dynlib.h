// Shared libraries loaded at run time (the database extensions): open one, look up one exported
// function, close it. The library's own constructors run at the open.
//
// Only a library the server's own user placed is opened: the file is opened once without
// following a link, checked on that open descriptor (a regular file owned by the effective user,
// writable by nobody else) and loaded from the same descriptor, so it cannot be swapped between
// the check and the load.
#pragma once

#include <cstddef>

// An open library: the loader's handle and the descriptor it was loaded from (kept open while
// the library is: the loader knows a library by the name it was opened under).
struct tPlatformLibrary {
  void* handle = nullptr;
  int fd = -1;
};

// Why an open failed.
enum class tLibraryRefusal {
  kNone,        // opened
  kNotTrusted,  // not a regular file, not the effective user's, or writable by group or others
  kNotLoaded,   // the file could not be opened or the loader refused it
};

// Opens the library at the POSIX path, resolving its symbols at once and keeping them local to
// it. kNone and *library filled; else the refusal, with the system's error number in *error
// (0 when the loader gave none) and its text in text (size bytes, NUL-terminated).
tLibraryRefusal PlatformOpenLibrary(const char* path, tPlatformLibrary* library, int* error,
                                    char* text, size_t size);
// The same for a name directly inside a folder opened by PlatformOpenPrivateFolder, opened
// relative to the folder's descriptor: the folder that was checked is the folder read from, even
// if its path is replaced meanwhile. A name with a "/" (or "." or "..") is refused (kNotTrusted).
tLibraryRefusal PlatformOpenLibraryAt(int folder, const char* name, tPlatformLibrary* library,
                                      int* error, char* text, size_t size);
// The address of the exported name in the library, or null when it exports no such name.
void* PlatformLibraryFunction(const tPlatformLibrary& library, const char* name);
// Closes the library (an empty one is fine) and empties it; nothing of it may be called afterwards.
void PlatformCloseLibrary(tPlatformLibrary* library);
// True when the POSIX path is a folder (not a link) owned by the effective user and writable by
// nobody else.
bool PlatformPrivateFolder(const char* path);
// Opens the folder at the POSIX path when it is private (as above): its descriptor, checked on
// itself, or -1. PlatformCloseFolder closes it (-1 is fine).
int PlatformOpenPrivateFolder(const char* path);
void PlatformCloseFolder(int folder);
