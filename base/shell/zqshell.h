// The application shell: the library's program entry, the INI access functions every subsystem
// uses, and the library's error-text rule with its report routines.
//
// Start-up: main -> ZQWinMain -> ZQAppMain, which reads the INI file, opens the console and the
// log when [QVSetup] "DEBUG" is non-zero, initialises the library and calls the server's ApplMain
// (see zqappl.h), inside which the whole server runs.
#pragma once

#include <cstdint>

#include "base/format/zqconout.h"  // gWinAppInstance, gbZQInitComplete
#include "base/mem/zqtypes.h"

// The four entry arguments as received.
struct tWinMainArgs {
  void* instance;
  void* prevInstance;
  const char* cmdLine;  // NUL-terminated
  int cmdShow;
};

extern tWinMainArgs gWinMainArgs;
extern const char* gpInifile;  // the INI file name; null until InitIniPath ran
extern int gbFriendly;         // [QVSetup] "FRIENDLY", kept for the application

// Calls ZQAppMain and answers its result (the process exit code).
int ZQWinMain(void* instance, void* prevInstance, const char* cmdLine, int cmdShow);
// The start-up sequence; 0 when a previous instance was handed over, 1 after the server ended,
// -1 when the home folder cannot be used or the settings file cannot be read (said on standard
// error; the server is not started).
int ZQAppMain(void* instance, void* prevInstance, const char* cmdLine, int cmdShow);
// Loads the INI file name (string 2578) and points gpInifile at it.
void InitIniPath(void* instance);
// Binds the program's resources, the accelerator table and the character-set translators.
void ZQWinInit(void* instance);
// Copies the start-up command line into dest (at least 256 bytes). Nothing calls it.
void GetCommandLineArguement(char* dest);

// The private-profile integer [section] key of the INI file; the default when the key is missing
// or gpInifile is null. A value that does not start with a number reads as 0; signed numbers
// are answered as their two's-complement unsigned value.
uint32_t ZQGetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue);
// Copies the value of [section] key (or the default) into dest, cut to size - 1 characters and
// terminated; answers the number of characters copied.
int ZQGetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* dest, int size);
// Sets [section] key to value, keeping every other line of the file; a null value removes the key,
// a null key the whole section. Answers non-zero on success, 0 on failure or when gpInifile is null.
int ZQWritePrivateProfileString(const char* section, const char* key, const char* value);

// The library's error-text rule: dest (a 256-byte length-prefixed string) receives item
// (code mod 100) of string list (code / 100) x 10; it stays empty when there is no such text.
void ZQErrorToString(int code, StringPtr dest);
// Composes an error line into dest (256 bytes, NUL-terminated, at most 255 characters): the texts
// of the non-zero codes, the text, and the code mark "[%d]" or "[%d:%d]", joined by the separator
// " " (flag non-zero) or "\n\n" (flag 0). With both codes 0 it is just the text.
void ZQFormatErrStr(int spaceSeparator, int code1, int code2, const char* text, char* dest);
// The same for a length-prefixed text.
void ZQFormatErrStr(int spaceSeparator, int code1, int code2, ConstStringPtr text, char* dest);
// Formats the message (at most 299 characters), composes the error line with " " and hands it to
// the receiver installed with ZQSetErrProc, or prints it with a line feed when none is installed.
void ZQReport(int code1, int code2, int unused, const char* format, ...);
// Formats the message and shows it in the error dialog with the two codes.
void ZQErrorDialog(int code1, int code2, int unused, const char* format, ...);
// Installs the ZQReport receiver (null removes it).
void ZQSetErrProc(void (*receiver)(const char* line));
