// The report module's own log file and its two file routines.
//
// LogFile is the report module's own log file. No routine opens it, so it stays null and every
// write to it is skipped; the console's log (QVSZEL.LOG) is the server's log. Logging only
// remembers the setting of InitLog.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

class CFile;

extern CFile* LogFile;
extern int Logging;

// Sets Logging to 1 when flag is 0, to 0 otherwise; answers 0.
int InitLog(int flag);
// Closes LogFile (Close with argument 1) when one is open.
void CloseLog();
// CloseLog, then InitLog with the current setting kept (the statistics task's midnight step).
void NewLog();
// Writes text to LogFile when it is open.
void WriteLogFile(const char* text);

// A dated file name from the clock's date (seconds since 1904): "%02u%3.3s%02u%#s.TXT" (year
// modulo 100, English month abbreviation, day, suffix) with daily set, "%02u%3.3s%#s.TXT"
// otherwise; length-prefixed into out (256 bytes), cut to 255 characters.
void GetTodayStr(uint32_t now, StringPtr out, int16_t daily, ConstStringPtr suffix);
// The same from the task kernel's rough clock.
void GetTodayStr(StringPtr out, int16_t daily, ConstStringPtr suffix);

// For a file object initialised on a path: 0 when the file exists; otherwise creates it and
// answers the file-layer code of the creation (0 when made).
int32_t CreateServerTextFile(CFile* file);
