/*
 * Runs the statistics files in two halves. The request functions only set flags or buffer lines on
 * a record and call the wake-up; SysStatsHelper later turns the flags into file work and rolls the
 * files over at midnight. Records form a linked list headed by the static core record, which a
 * null or empty name selects. A record's log pointer is the shared state: while it is null, lines
 * for that record are dropped. Opening replaces the log and carries over lines already held for
 * the next period.
 */
#include "postoffice/stats/statsfiles.h"

#include <cstring>
#include <new>

#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "postoffice/report/report.h"
#include "postoffice/report/reportfiles.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"
#include "task/zqticks.h"

tStatsBillControl Stats;

namespace {

// The core server's record, first of the list; it exists from the start.
SSREC gCore;
bool gCoreReady = false;
// The core record's folder, for services of mode 2006.
Str255 gCoreFolder = {0};
// The next local midnight (seconds since 1904); 0 until the first pass computes it.
uint32_t gNextMidnight = 0;
uint32_t (*gClock)() = nullptr;

constexpr uint32_t kFinderTypeText = 0x54455854;     // 'TEXT'
constexpr uint32_t kFinderCreatorTtxt = 0x74747874;  // 'ttxt'

// Walks of the list start here and not at gCore, so the core record is cleared once before its
// first use.
SSREC* Core() {
  if (!gCoreReady) {
    memset(&gCore, 0, sizeof gCore);
    gCoreReady = true;
  }
  return &gCore;
}

// The length bytes are compared first, so memcmp reads only bytes both names have. The comparison
// is case-sensitive.
bool SameName(ConstStringPtr a, ConstStringPtr b) {
  return a[0] == b[0] && memcmp(a + 1, b + 1, a[0]) == 0;
}

// Indexed by type. Slot 0 is a placeholder, since StatsFileName looks up types 1 to 3 only.
const char kLetters[] = {0, 'I', 'V', 'E'};

// The start of the next day (daily) or month (any other period) after time.
uint32_t PeriodEnd(uint32_t time, int16_t period) {
  ZQDateTimeRec d{};
  ZQSecondsToDate(time, &d);
  int64_t end;
  if (period == 1) {
    // On the last day of a month this passes a day such as 32 and relies on ZQSecondsFrom1904 to
    // carry it into the next month.
    end = ZQSecondsFrom1904(d.year, d.month, d.day + 1, 0, 0, 0);
  } else {
    // December is carried by hand: any time in December 2024 gives 1 January 2025.
    end = d.month == 12 ? ZQSecondsFrom1904(d.year + 1, 1, 1, 0, 0, 0)
                        : ZQSecondsFrom1904(d.year, d.month + 1, 1, 0, 0, 0);
  }
  // Seconds since 1904 outgrow 32 bits in 2040, so a later end is held at the maximum and does not
  // wrap to a small time.
  return end > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(end);
}

// Points the log at folder\name in the program's form. False when the folder is not a usable
// folder: not an absolute POSIX path, not convertible, or not an existing folder.
bool PointAtFolder(CAsyncLog* log, ConstStringPtr folder) {
  // A length byte reaches 255 at most, so 256 bytes hold any folder with its terminator.
  char text[256];
  PtoCstrcpy(text, folder);
  if (text[0] != '/') return false;
  char path[256];
  if (ZQPathFromConfig(text, path, int32_t(sizeof path)) != 0 || path[0] == 0) return false;
  if (log->IByPath(path) != 0) return false;
  return log->IsDirectory() != 0;
}

void ReportDisabled(const SSREC* record) {
  if (record->type != 0) {
    Report("%s stats disabled for '%#s' (invalid folder path).", ServiceStr(record->type),
           record->name);
  } else {
    Report("%s stats disabled (invalid folder path).", ServiceStr(record->type));
  }
}

void WriteFormatLine() {
  const bool format7 = Stats.format == 1;
  // The delimiter is logged as the number of its first character, so a TAB appears as 9.
  const uint32_t delimiter = Stats.delimiter[0] != 0 ? Stats.delimiter[1] : 0;
  StatsLog(kStatsEventFormat, "Format=%s,Delimiter=%u,Dates=%s,Period=%s,IP=%c,OU=%c",
           format7 ? "7" : "8", delimiter, Stats.fixedDates ? "Fixed" : "Variable",
           Stats.period == 1 ? "Daily" : "Monthly", Stats.address ? 'Y' : 'N',
           Stats.group ? 'Y' : 'N');
}

void StatsWork() {
  if (gStatsWorkProc != nullptr) gStatsWorkProc();
}

}  // namespace

void (*gStatsWorkProc)() = nullptr;

const char* ServiceStr(tStatsService type) {
  static const char* const kNames[] = {"Server", "IS", "VS", "ES", "Service"};
  return type >= 0 && type <= 4 ? kNames[type] : "Unknown";
}

void StatsSetClock(uint32_t (*clock)()) { gClock = clock; }

uint32_t StatsNow() { return gClock != nullptr ? gClock() : ZQTaskRoughDateTime(nullptr); }

void StatsFileName(uint32_t time, int16_t period, tStatsService type, char* out) {
  ZQDateTimeRec d{};
  ZQSecondsToDate(time, &d);
  int n = period == 1 ? ZQsnprintf(out, 8, "%04hu%02hu%02hu", uint16_t(d.year),
                                   uint16_t(d.month), uint16_t(d.day))
                      : ZQsnprintf(out, 6, "%04hu%02hu", uint16_t(d.year), uint16_t(d.month));
  // n is the length of the date text, so the letter and extension follow it directly. For 5 March
  // 2024 a daily file of type 2 is 20240305V.TXT and a monthly file of type 0 is 202403.TXT.
  if (type >= 1 && type <= 3) out[n++] = kLetters[type];
  strcpy(out + n, ".TXT");
}

// ---- Records and requests ----

SSREC* FindSSR(ConstStringPtr name) {
  if (name == nullptr || name[0] == 0) return Core();
  for (SSREC* r = Core()->next; r != nullptr; r = r->next) {
    if (SameName(r->name, name)) return r;
  }
  return nullptr;
}

SSREC* NewSSR() {
  // The parentheses zero the record, so it ends the list and has neither a log nor pending
  // requests.
  SSREC* record = new (std::nothrow) SSREC();
  if (record == nullptr) return nullptr;
  SSREC* last = Core();
  while (last->next != nullptr) last = last->next;
  last->next = record;
  return record;
}

void ForEachStatsService(void (*routine)(SSREC* record)) {
  for (SSREC* r = Core(); r != nullptr; r = r->next) routine(r);
}

int32_t StatsFileConfig(ConstStringPtr name, tStatsService type, int32_t mode, int16_t period,
                        ConstStringPtr folder) {
  if (type > 3) return 1019;
  SSREC* record = FindSSR(name);
  if (record == nullptr) {
    record = NewSSR();
    if (record == nullptr) return 1002;
    pstrncpy(record->name, name, 32);
  }
  // Only the record changes here. A log that is already open keeps its file and period until a
  // reopen is requested and carried out.
  record->type = type;
  record->mode = mode;
  record->period = period;
  if (folder != nullptr) {
    pstrncpy(record->folder, folder, 256);
  } else {
    record->folder[0] = 0;
  }
  return 0;
}

void ProcessStatsFile(const tStatsBillControl& form) {
  Stats = form;
  if (Stats.format != 1) {
    Stats.fixedDates = 1;
    Stats.address = 1;
    Stats.group = 1;
  }
  // Format 8 gets a TAB whatever the form says; format 7 keeps its own delimiter unless that is
  // empty.
  if (Stats.format != 1 || Stats.delimiter[0] == 0) {
    Stats.delimiter[0] = 1;
    Stats.delimiter[1] = '\t';
  }
  (void)StatsFileConfig(nullptr, 0, 0, Stats.period, Stats.folder);
  // This only sets the request, so the file changes on the next pass of the statistics task. With
  // period 0 that pass closes the old log and opens none.
  StatsFileReopen(nullptr);
}

int32_t StatsFileOpenCreate(ConstStringPtr name) {
  SSREC* record = FindSSR(name);
  if (record == nullptr) return 1081;
  record->reopenRequest = 1;
  StatsWork();
  return 0;
}

void StatsFileReopen(ConstStringPtr name) { (void)StatsFileOpenCreate(name); }

void StatsFileFlush(ConstStringPtr name) {
  if (SSREC* record = FindSSR(name)) record->flushRequest = 1;
  StatsWork();
}

void StatsFileClose(ConstStringPtr name) {
  if (SSREC* record = FindSSR(name)) record->closeRequest = 1;
  StatsWork();
}

void StatsFileWriteLineAt(ConstStringPtr name, const char* line, uint32_t time) {
  SSREC* record = FindSSR(name);
  if (record == nullptr || record->log == nullptr || line == nullptr) return;
  record->log->BufferLine(line, uint32_t(strlen(line)), time);
  StatsWork();
}

void StatsFileWriteLine(ConstStringPtr name, const char* line) {
  StatsFileWriteLineAt(name, line, StatsNow());
}

// ---- The statistics task ----

int32_t _StatsFileOpenCreate(SSREC* record) {
  if (record->type > 3) return 1019;
  // Lines already logged for the next period move to the new file.
  std::string held;
  if (record->log != nullptr) {
    held = record->log->ReleaseNextPeriod();
    CAsyncLog* old = record->log;
    // The record lets go of the log before it is disposed of, so StatsFileWriteLineAt cannot reach
    // a log that is going away.
    record->log = nullptr;
    old->Dispose();
  }
  // Tested only after the old log is gone, which is how setting the period to 0 turns a source
  // off.
  if (record->period == 0) return 0;
  const bool core = record == Core();
  ConstStringPtr folder = record->folder;
  if (core) {
    // Services of mode 2006 read this copy. The core record is first in the list, so when all
    // records reopen in one pass the copy is fresh before any service uses it.
    pstrncpy(gCoreFolder, record->folder, 255);
    gStatsDebug = int32_t(ZQGetPrivateProfileInt("QVDebug", "Stats", gStatsDebug));
  } else {
    if (record->mode == kStatsModeNoFile || record->mode == kStatsModeNoFile2) return 0;
    if (record->mode == kStatsModeCoreFolder) folder = gCoreFolder;
  }
  if (folder[0] == 0) return 0;

  CAsyncLog* log = new CAsyncLog(record->type, record->name);
  if (log == nullptr) return 1002;
  // An unusable folder counts as a setting and not as a failure: it is reported, the answer is 0
  // and the record stays without a log.
  if (!PointAtFolder(log, folder)) {
    log->Dispose();
    ReportDisabled(record);
    return 0;
  }
  const uint32_t now = StatsNow();
  char name[16];
  StatsFileName(now, record->period, record->type, name);
  int32_t error = log->ILastComponent(name, 0);
  // Create runs only when the file is absent, so a reopen within the same period returns to the
  // existing file.
  if (error == 0 && !log->Exists()) error = log->Create();
  if (error == 0) {
    char path[300];
    if (log->GetPath(path, int16_t(sizeof path)) == 0) {
      (void)WriteAFPInfo(path, kFinderTypeText, kFinderCreatorTtxt);
    }
    error = log->LogOpen();
  }
  // record->log is still null here, so after a failure lines are dropped until a later reopen
  // succeeds.
  if (error != 0) {
    log->Dispose();
    return error;
  }
  log->SetBoundary(PeriodEnd(now, record->period));
  // The order matters. The log must be attached before WriteFormatLine, whose text comes back
  // through StatsFileWriteLineAt and would be dropped without a log. The held lines follow, so the
  // format line precedes them.
  record->log = log;
  if (core) WriteFormatLine();
  log->TakeLines(held);
  return 0;
}

int32_t _StatsFileReopen(SSREC* record) { return _StatsFileOpenCreate(record); }

int32_t _StatsFileFlush(SSREC* record) {
  if (record->log == nullptr) return 0;
  // Everything logged so far: the waiting bytes, then the fill buffer.
  int32_t error = record->log->LogFlush(nullptr);
  // The fill buffer can be swapped in once the waiting bytes have been dealt with, hence the two
  // flushes. The first error is the one returned.
  if (record->log->FillCount() != 0 && record->log->SwapBuffers() != 0) {
    const int32_t second = record->log->LogFlush(nullptr);
    if (error == 0) error = second;
  }
  return error;
}

int32_t _StatsFileClose(SSREC* record) {
  if (record->log == nullptr) return 0;
  CAsyncLog* log = record->log;
  // Detached before LogClose, so lines arriving from now on are dropped and do not reach a closing
  // log. The log is disposed of even when closing fails, and the close error is still returned.
  record->log = nullptr;
  const int32_t error = log->LogClose();
  log->Dispose();
  return error;
}

int32_t _StatsFileForceClose(SSREC* record) { return _StatsFileClose(record); }

// Carries out one record's requests. Flush and close come before open and reopen, so a close and a
// reopen asked for together end with an open log. The flags are cleared together at the end.
void SysStatsServiceHelper(SSREC* record, int* didSomething) {
  if (record->type < 0 || record->type > 3) return;
  if (record->flushRequest) {
    (void)_StatsFileFlush(record);
    *didSomething = 1;
  }
  if (record->closeRequest) {
    (void)_StatsFileClose(record);
    *didSomething = 1;
  }
  if (record->openRequest) {
    (void)_StatsFileOpenCreate(record);
    *didSomething = 1;
  }
  if (record->reopenRequest) {
    (void)_StatsFileReopen(record);
    *didSomething = 1;
  }
  // Lines need no flush request: bytes waiting in the log are written on each pass.
  if (record->log != nullptr && record->log->GetUsed() != 0) {
    (void)record->log->LogFlush(nullptr);
    *didSomething = 1;
  }
  record->openRequest = record->reopenRequest = record->flushRequest = record->closeRequest = 0;
}

int SysStatsHelper() {
  int did = 0;
  for (SSREC* r = Core(); r != nullptr; r = r->next) SysStatsServiceHelper(r, &did);
  const uint32_t now = StatsNow();
  // The first pass only computes the time, so starting the server does not trigger a roll-over.
  if (gNextMidnight == 0) {
    gNextMidnight = PeriodEnd(now, 1);
  } else if (now >= gNextMidnight) {
    for (SSREC* r = Core(); r != nullptr; r = r->next) {
      // Monthly files are reopened each midnight too. Within a month the name stays the same, say
      // 202403.TXT, and it changes only on the first.
      if (r->type >= 0 && r->type <= 3) (void)_StatsFileReopen(r);
    }
    if (gMidnightProc != nullptr) gMidnightProc();
    // The new program log is started before the product text is reported, so that the text lands
    // in the new one.
    NewLog();
    if (gProductTextProc != nullptr) Report("%s", gProductTextProc());
    // Zero makes the next pass compute the following midnight from the clock. If the clock jumps
    // several days ahead, there is still one roll-over.
    gNextMidnight = 0;
    did = 1;
  }
  return did;
}

uint32_t StatsSecondsToMidnight(uint32_t now) {
  // Comparing first keeps the unsigned subtraction from wrapping once midnight has passed.
  return gNextMidnight > now ? gNextMidnight - now : 0;
}

void CloseAllStatsFiles() {
  for (SSREC* r = Core(); r != nullptr; r = r->next) (void)_StatsFileClose(r);
}

void StatsResetForTests() {
  // Logs are closed before the records are deleted, because the records hold the only list of
  // them. The core record is static and is therefore zeroed, not deleted.
  CloseAllStatsFiles();
  SSREC* r = Core()->next;
  while (r != nullptr) {
    SSREC* next = r->next;
    delete r;
    r = next;
  }
  memset(&gCore, 0, sizeof gCore);
  memset(&Stats, 0, sizeof Stats);
  gCoreFolder[0] = 0;
  gNextMidnight = 0;
  gStatsDebug = 0;
}
