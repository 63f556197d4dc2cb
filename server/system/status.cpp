/*
 * Measures how busy the server is and turns the figures into text for the console title, a control
 * request and a statistics file. OncePerLoop and HandleStatsRequest both go through
 * UpdateServerStats, which takes a snapshot of the counters and derives rates from its difference
 * to the previous one. A pair of snapshots therefore needs a baseline call before its rates mean
 * anything. The statistics file takes a separate path: it prints the running totals in Statistics
 * and uses no rates.
 */
#include "server/system/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/time/zqdatetext.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "server/system/maintenance.h"
#include "server/session/session.h"
#include "task/zqstats.h"
#include "task/zqtask.h"
#include "task/zqticks.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/fork/zqwholefile.h"

namespace {

constexpr uint32_t kStatsEvery = 180;  // ticks
constexpr uint32_t kStatsSettle = 180; // ms of statistics before the summary shows

uint32_t gGlobalTimerStart = 0;
bool gGlobalTimerStarted = false;
tZQServerStats gPrevStats;
// Kept apart from gStats and gPrevStats so that a control request does not shorten the interval
// the title's rates are measured over.
tZQServerStats CurrControlStats, PrevControlStats;
bool gControlBaseline = false;
bool gStatsStarted = false;
uint32_t gLastOncePerLoop = 0;
bool gPlainTitleSet = false;

// Milliseconds since the first call, which starts the clock and returns 0. Both snapshot pairs use
// this clock, and the unsigned subtraction stays right when the tick count wraps once.
uint32_t GlobalElapsedMs() {
  const uint32_t now = ZQTaskRoughNativeTickCount(1);
  if (!gGlobalTimerStarted) {
    gGlobalTimerStarted = true;
    gGlobalTimerStart = now;
  }
  return now - gGlobalTimerStart;
}

// Each result is cut at 255 bytes, so long texts are built by joining several calls.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

const char* Plural(unsigned long count) { return count == 1 ? "" : "s"; }

}  // namespace

// Maps microseconds per kernel loop to a percentage through straight segments that meet at 500
// (10), 1000 (25), 10000 (80) and 100000 (90). Fractions are dropped: 5500 gives 25 + 4500 * 55 /
// 9000 = 52.5, so 52. Negative input counts as 0.
uint16_t CalcUsage(double x) {
  if (x > 950000) return 100;
  if (x > 100000) return uint16_t(90 + (x - 100000) * 10 / 900000);
  if (x > 10000) return uint16_t(80 + (x - 10000) * 10 / 90000);
  if (x > 1000) return uint16_t(25 + (x - 1000) * 55 / 9000);
  if (x > 500) return uint16_t(10 + (x - 500) * 15 / 500);
  return uint16_t(std::max(x, 0.0) / 50);
}

// Whole milliseconds are cut, not rounded: 1999 shows as 1ms. The micro sign is written as its two
// UTF-8 bytes.
std::string LoadText(uint32_t microseconds) {
  if (microseconds == 0) return "<1\xC2\xB5s";
  if (microseconds < 1000) return Format("%u\xC2\xB5s", unsigned(microseconds));
  return Format("%ums", unsigned(microseconds / 1000));
}

std::string UsageText(uint16_t usage) {
  if (usage < 1) return "Idle";
  return Format("%d%%", int(usage));
}

const char* PriorityName(uint16_t priority) {
  switch (priority) {
    case 0: return "High";
    case 1: return "Medium";
    case 2: return "Low";
    default: return "???";
  }
}

// A negative progress means there is none to show and leaves out the [TC:n%] part; 0 still shows
// it.
std::string SummaryTitle(const char* product, const tZQServerStats& stats, int32_t progress) {
  const std::string load = LoadText(uint32_t(stats.rates[kRateLoad]));
  const std::string usage = UsageText(uint16_t(stats.rates[kRateUsage]));
  const unsigned queued = unsigned(MTAQueuedSize), held = unsigned(MTAHoldSize),
                 delayed = unsigned(MTADelayedSize);
  const unsigned other = unsigned(stats.busyOtherSessions), net = unsigned(stats.busyNetSessions);
  const char* priority = PriorityName(uint16_t(stats.serverPriority));
  if (progress >= 0)
    return Format("%s  Msgs:%u+%u+%u Sess:%u+%u Load:%s(%s) [TC:%u%%]  Pri: %s", product, queued,
                  held, delayed, other, net, load.c_str(), usage.c_str(), unsigned(progress),
                  priority);
  return Format("%s  Msgs:%u+%u+%u Sess:%u+%u Load:%s(%s) Pri: %s", product, queued, held,
                delayed, other, net, load.c_str(), usage.c_str(), priority);
}

// Moves s into p, refreshes s and computes the rates between the two. With baseline nonzero both
// end up equal, no rates are computed and control is left untouched.
void UpdateServerStats(tZQServerStats* s, tZQServerStats* p, int baseline,
                       tControlStats* control) {
  const uint32_t t = GlobalElapsedMs();
  if (s != &gStats) {
    // The old snapshot must be saved before gStats is copied over it. A baseline skips this
    // because p is overwritten further down anyway.
    if (baseline == 0) *p = *s;
    *s = gStats;
  } else {
    *p = *s;
  }
  ZQTaskGetStats(&s->taskStats, 0);
  ZQFileGetStats(&s->fileStats, 0);
  // Set after ZQTaskGetStats so that the interval below comes from this file's own clock, whatever
  // that call stored.
  s->taskStats.msSinceReset = t;
  s->serverPriority = SysProfile.serverPriority;
  int32_t nonNetwork = 0, network = 0;
  (void)GetActiveSessions(&nonNetwork, &network);
  s->busyOtherSessions = uint32_t(nonNetwork);
  s->busyNetSessions = uint32_t(network);
  if (baseline != 0) {
    *p = *s;
    return;
  }
  double interval = double(t) - double(p->taskStats.msSinceReset);
  // Two updates within the same millisecond would otherwise divide by zero.
  if (interval <= 0) interval = 1;
  const double loops = s->taskStats.loops - p->taskStats.loops;
  const double runs = s->taskStats.switches - p->taskStats.switches;
  // Microseconds per loop: 600 loops in 3000 ms give 5000, which CalcUsage turns into 49%. With no
  // loops at all, the whole interval counts as one loop.
  const double load = loops > 0 ? interval * 1000 / loops : interval * 1000;
  s->rates[kRateLoad] = double(uint32_t(load));
  s->rates[kRateLoops] = loops * 1000 / interval;
  s->rates[kRateRuns] = runs * 1000 / interval;
  s->rates[kRateUsage] = CalcUsage(load);
  s->rates[kRateInterval] = interval;
  if (control != nullptr) RecordControlStats(*s, control);
}

int HandleStatsRequest(int32_t kind, int32_t value, tControlStats* control) {
  (void)kind;
  (void)value;
  if (!gControlBaseline) {
    // Set before the yield, so a request that arrives while this one waits does not take a second
    // baseline. The yield gives the first request an interval to measure.
    gControlBaseline = true;
    UpdateServerStats(&CurrControlStats, &PrevControlStats, 1, nullptr);
    ZQTaskYield(kStatsEvery, 0);
  }
  UpdateServerStats(&CurrControlStats, &PrevControlStats, 0, control);
  return 0;
}

void OncePerLoop() {
  // Without a title procedure nothing here runs, so gStats gets no update and UpdateAgentYield no
  // load from this function.
  if (gConSetTitleProc == nullptr) return;
  const uint32_t ticks = gSysClock.ticks();
  // The unsigned difference survives a wrap of the tick count. The first pass is let through at
  // once to take the baseline.
  if (gStatsStarted && ticks - gLastOncePerLoop < kStatsEvery) return;
  gLastOncePerLoop = ticks;
  UpdateServerStats(&gStats, &gPrevStats, gStatsStarted ? 0 : 1, nullptr);
  gStatsStarted = true;
  (void)UpdateAgentYield(gStats.rates[kRateLoad]);
  const char* product = gProductTextProc != nullptr ? gProductTextProc() : "";
  if (SPMemDebugVars.Summary == 0) {
    // The plain title never changes, so it is written only once, while the statistics above go on
    // being updated.
    if (!gPlainTitleSet) gConSetTitleProc(product);
    gPlainTitleSet = true;
    return;
  }
  // If the baseline pass also started the clock, it normally stops here, before any rates exist;
  // the summary then waits for a later pass, at least kStatsEvery ticks on.
  if (GlobalElapsedMs() < kStatsSettle) return;
  const int32_t progress = gAuditProgressProc != nullptr ? gAuditProgressProc() : -1;
  gConSetTitleProc(SummaryTitle(product, gStats, progress).c_str());
}

// 3725 gives "1 hour 2 minutes 5 seconds". Zero parts are still shown, in the plural, and hours
// are not folded into days.
std::string CalcDuration(uint32_t seconds) {
  const unsigned long hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
  return Format("%lu hour%s %lu minute%s %lu second%s", hours, Plural(hours), minutes,
                Plural(minutes), rest, Plural(rest));
}

std::string DateToStr(uint32_t seconds) {
  // Zeroed so that a call that writes nothing leaves an empty text.
  char date[64] = {0}, time[64] = {0};
  ZQDateString(seconds, kZQShortDate, date);
  ZQTimeString(seconds, 0, time);
  return std::string(date) + " " + time;
}

std::string ShowUsage(const tUsageStats& u) {
  std::string text;
  text += Format(" Total Logins       = %lu\n", (unsigned long)u.logins);
  text += Format(" Total Opens        = %lu\n", (unsigned long)u.opens);
  text += Format(" Total Closes       = %lu\n", (unsigned long)u.closes);
  text += Format(" Total Creates      = %lu\n", (unsigned long)u.creates);
  text += Format(" Total Submits      = %lu\n", (unsigned long)u.submits);
  text += Format(" Total DirSearches  = %lu\n", (unsigned long)u.searches);
  text += Format(" Total Timeouts     = %lu\n", (unsigned long)u.timeouts);
  text += Format(" Total Failed UIs   = %lu\n", (unsigned long)u.failedUIs);
  text += Format(" Bytes Uploaded     = %lu\n", (unsigned long)u.bytesUp);
  text += Format(" Bytes Downloaded   = %lu\n", (unsigned long)u.bytesDown);
  text += Format(" Total Connect      = %s\n", CalcDuration(u.connectSeconds).c_str());
  return text;
}

std::string ShowStats(const tStatistics& s) {
  std::string text = "\nRemote user statistics:\n" + ShowUsage(s.remote);
  text += "\nNetwork user statistics:\n" + ShowUsage(s.network);
  text += "\nCLUI statistics:\n" + ShowUsage(s.cmdLine);
  text += "\nServer statistics:\n";
  text += Format(" Total Deliveries   = %lu\n", (unsigned long)s.deliveries);
  // The cast keeps the low 16 bits and prints them unsigned, so a stored -1 shows as 65535.
  text += Format(" Recoveries         = %u\n", unsigned(uint16_t(s.recoveries)));
  text += Format(" Users added        = %lu\n", (unsigned long)s.usersAdded);
  text += Format(" Users deleted      = %lu\n", (unsigned long)s.usersDeleted);
  text += Format(" Rejected sessions  = %u\n", unsigned(uint16_t(s.rejectedSessions)));
  text += Format(" Autoregisters      = %lu\n", (unsigned long)s.autoRegistrations);
  text += Format(" Write protects     = %u\n", unsigned(uint16_t(s.writeProtects)));
  text += "\n";
  return text;
}

std::string StatsFileText(uint32_t now, const tStatistics& statistics) {
  return "Orvanta Server Statistics\n\n" + Format("Statistics as of %s,", DateToStr(now).c_str()) +
         Format(" since %s\n\n", DateToStr(statistics.startTime).c_str()) + ShowStats(statistics);
}

// Writes the report to the named file, creating it if needed and replacing its contents. Returns
// 0, 1002 when no file object can be had, or the first file error.
int32_t MakeStatsFile(int16_t volume, int32_t dirID, ConstStringPtr name) {
  const std::string text = StatsFileText(gSysClock.now(), Statistics);
  CFile* file = NewFIDFile();
  if (file == nullptr) return 1002;
  // Only a positive volume is converted from an ID; zero and negative values are passed on as they
  // are.
  int32_t error = file->IByFID(volume > 0 ? VolIDtoVRef(volume) : volume, dirID, name);
  if (error == 0 && file->Exists() == 0) error = file->Create();
  // Each step runs only if those before it succeeded, but Dispose is reached either way, so the
  // file object is released after an error too.
  if (error == 0) error = ZQReplaceFileContents(file, text.data(), uint32_t(text.size()));
  file->Dispose();
  return error;
}
