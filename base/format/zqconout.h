// Where printed text goes: the log file, the console and an output hook, plus the ring of the
// most recent printed lines that other code reads back by line number.
//
// Every ZQprintf ends in ZQConAddLine (the ring) and ZQConVPrintf (log, console, hook). All of
// it runs on the main thread; nothing here takes a lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// The program's module instance, set by the application shell at start (null until then).
extern void* gWinAppInstance;
// 1 once the application shell has initialised the library (ZQWinInit): printed text is then
// translated to the system character set.
extern int gbZQInitComplete;

// 0: no console output; non-zero: every printed line also goes to the console.
extern int gDebugLevel;
// Lines are kept in the ring only while this is non-zero (the server sets it at start).
extern int gEnableConsoleBuffer;
// Output hook called with every printed text; nothing in this program installs one.
extern int (*gPrintfHook)(const char* format, va_list args);

// Writes one formatted text to the log (when open and flag is 0), the console (when gDebugLevel is
// non-zero) and the hook. Returns the console's character count when the console was written,
// else the log write's count when the log was written, else 0.
int ZQConVPrintf(int flag, const char* format, va_list args);
// The runtime's formatted file write with no character-set translation.
int fprintf_notrans(FILE* file, const char* format, ...);

// Raises gDebugLevel to 1 when it is 0 or less and opens the console.
void ZQOpenConsole();
// Opens the log when it is closed (a regular file, created 0600). The first opening in the
// process sets an existing log aside under the previous-log name (".OLD"), unless another running
// program holds that log (each program holds its open log locked): it then appends to it, so no
// log is lost when two programs start on one home folder. A failure leaves the log closed and
// says so on standard error; printing goes on without the log.
void OpenLogFile(void* instance);
void CloseLogFile();
// Non-zero opens the log when closed; zero closes it when open.
void ZQConEnableLog(int on);
// 1 while the log file is open.
int ZQConLogEnabled();
// The full path of the log file (empty until the log was first opened).
const char* ZQConLogFileName();
// After a fault: writes out what standard output and the log file still buffer. A stream that
// another thread (or the faulting code) is writing at that moment is left alone rather than
// waited for; the other thread writes it out itself. Takes no lock that it could wait on.
void ZQConFlushAfterFault();

// Adds the complete lines of text to the ring; text after the last line feed stays pending until
// a later text ends it. Does nothing while gEnableConsoleBuffer is 0.
void ZQConAddLine(const char* text, int writable);
// Sets the ring's geometry (lines x width bytes) and allocates it, only when not allocated yet.
void ZQConInitBuf(unsigned lines, unsigned width);
// The number of the oldest line held / the number of lines held.
uint32_t ZQConGetOldestLine();
unsigned ZQConGetLineCount();
// Copies line number `line` (at most length characters, then a terminator at position length;
// dest holds length + 1 bytes) and answers 1 when the line is held, else 0.
int ZQConGetLine(uint32_t line, char* dest, unsigned length);

// The console's own output, reached when gDebugLevel is non-zero. Until the console window is
// installed it writes to standard output (the headless console). Returns the characters written.
using tZQConsoleVPrintf = int (*)(const char* format, va_list args);
void ZQConSetConsoleOutput(tZQConsoleVPrintf out);
