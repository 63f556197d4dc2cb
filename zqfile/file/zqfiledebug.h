// Debug printing of the file layer and its assertion line.
//
// debugFS is read from the INI key "Files" of section "QVDebug" by the folder-ID layer. Bit 0x1
// traces opens, closes, creations, renames, drive-information failures and the folder-ID layer's
// re-pointing and moves; bit 0x2 traces reads, writes, seeks, end-of-file changes and moves of
// plain disk files; bit 0x4 is announced as platform-level debugging, but nothing prints through
// FS32PRINTF.
#pragma once

#include <cstdint>

extern uint32_t debugFS;

// Format and print through ZQprintf (console and log), then flush standard output, only when bit
// 0x1 / 0x2 / 0x4 of debugFS is set. The format is the library printf's ("%ld" reads 32 bits).
void FSPRINTF(const char* format, ...);
void FS32PRINTF(const char* format, ...);
// FS2PRINTF prints on every read and write: the bit is tested where it is called.
void FS2Print(const char* format, ...);
template <typename... Args>
inline void FS2PRINTF(const char* format, Args... args) {
  if ((debugFS & 0x2) != 0) FS2Print(format, args...);
}

// Prints "Assertion failed: <expression>, file <file name>, line <line>\n" through ZQprintf and
// answers fsErrBadArgs; the operation then fails softly with that code.
int32_t ZQFileAssertFailed(const char* expression, const char* file, int line);
