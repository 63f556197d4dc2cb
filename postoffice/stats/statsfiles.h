// Statistics files: the audit trail of activity as dated text files of delimited event lines.
//
// The core server writes one file per day ("YYYYMMDD.TXT") or per month ("YYYYMM.TXT") into the
// folder of the statistics configuration; services of the product family may keep their own,
// told apart by a letter after the date ("I", "V", "E" for types 1-3). Each source is a record
// (SSREC) in a list whose first element is the core server's. Any task logs lines and sets
// requests; only the statistics task (SysStatsHelper, one pass at a time) opens, writes, rolls
// over at midnight and closes the files, through the file layer's worker threads
// (postoffice/stats/asynclog.h).
//
// The folder of a source is a native (POSIX, absolute) path; a path in any other form (a
// Windows drive path, a relative path) is not a usable folder and disables that source's
// statistics with the "stats disabled ... (invalid folder path)" report until the configuration
// changes. Files are created 0600 and get the Finder type "TEXT" and creator "ttxt".
//
// Threads: task thread only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/stats/asynclog.h"

// The statistics configuration, filled from the administrator's statistics form.
struct tStatsBillControl {
  Str255 folder;              // folder of the core files (length-prefixed, at most 255)
  int16_t period;             // 0 no files, 1 daily, any other value monthly
  int16_t format;             // 1 gives format "7", any other value "8"
  unsigned char delimiter[8]; // length-prefixed, at most 7 characters
  uint8_t address;            // log the client's address
  uint8_t group;              // log the user's organisational privilege group
  uint8_t events[39];         // the event-class switches; 0 = logins and failed logins
  uint8_t fixedDates;         // dates as YYYYMMDD and times as HHMMSS
};
extern tStatsBillControl Stats;

// Modes of a service record: no file, or written into the core server's folder; any other
// mode uses the record's own folder.
constexpr int32_t kStatsModeNoFile = 2005;
constexpr int32_t kStatsModeCoreFolder = 2006;
constexpr int32_t kStatsModeNoFile2 = 2008;

// One statistics source.
struct SSREC {
  SSREC* next;
  unsigned char name[33];    // length-prefixed, at most 32; empty for the core server
  tStatsService type;
  int32_t mode;
  int16_t period;
  uint8_t openRequest;
  uint8_t reopenRequest;
  uint8_t flushRequest;
  uint8_t closeRequest;
  unsigned char folder[257];  // length-prefixed, at most 256
  CAsyncLog* log;             // the open log, or null
};

// "Server", "IS", "VS", "ES", "Service" for types 0-4; "Unknown" otherwise.
const char* ServiceStr(tStatsService type);

// ---- Configuration and requests (any task) ----

// Takes a loaded statistics form: unless the format is 1 forces fixed dates and the address and
// group fields on; when the format is not 1 or the delimiter is empty, the delimiter becomes a
// TAB; then configures the core record (type 0, mode 0, the period and folder) and requests its
// reopening.
void ProcessStatsFile(const tStatsBillControl& form);
// Finds the record of the name (null or empty: the core record) or appends a new one, and sets
// type, mode, period and folder (cut to 256 characters). 0; 1019 for a type above 3; 1002 when
// memory runs out.
int32_t StatsFileConfig(ConstStringPtr name, tStatsService type, int32_t mode, int16_t period,
                        ConstStringPtr folder);
// Requests a reopen: 0, or 1081 when no record has the name.
int32_t StatsFileOpenCreate(ConstStringPtr name);
void StatsFileReopen(ConstStringPtr name);
void StatsFileFlush(ConstStringPtr name);
void StatsFileClose(ConstStringPtr name);
// Appends the line to the record's log when it has one; otherwise the line is dropped.
void StatsFileWriteLine(ConstStringPtr name, const char* line);
// The same with the time the line was logged (seconds since 1904).
void StatsFileWriteLineAt(ConstStringPtr name, const char* line, uint32_t time);

SSREC* FindSSR(ConstStringPtr name);
// Appends a new zeroed record; null when memory runs out.
SSREC* NewSSR();
void ForEachStatsService(void (*routine)(SSREC* record));

// ---- The statistics task ----

// One pass: every record's requests (flush, close, open, reopen, in that order), a flush of
// waiting bytes; then the midnight roll-over when the clock has reached it. Answers 1 when
// anything was done.
int SysStatsHelper();
void SysStatsServiceHelper(SSREC* record, int* didSomething);
int32_t _StatsFileOpenCreate(SSREC* record);
int32_t _StatsFileReopen(SSREC* record);
int32_t _StatsFileFlush(SSREC* record);
int32_t _StatsFileClose(SSREC* record);
int32_t _StatsFileForceClose(SSREC* record);
// Closes every record's file (shutdown).
void CloseAllStatsFiles();
// Called whenever statistics work is queued (a request or a line), so that the statistics task
// can sleep until then; null (nothing) until the engine installs its wake-up.
extern void (*gStatsWorkProc)();
// Seconds until the midnight roll-over is due at now (0 when due or not yet computed).
uint32_t StatsSecondsToMidnight(uint32_t now);

// The file name of a source's file for a date: "%04hu%02hu%02hu" (daily) or "%04hu%02hu"
// (monthly), the type's letter, ".TXT"; NUL-terminated into out (at least 16 bytes).
void StatsFileName(uint32_t time, int16_t period, tStatsService type, char* out);

// ---- Seams ----
// The clock of the lines, the file names and the midnight (seconds since 1904, local); null
// restores ZQTaskRoughDateTime.
void StatsSetClock(uint32_t (*clock)());
uint32_t StatsNow();
// Closes every file and forgets every record, the configuration and the next midnight.
void StatsResetForTests();
