// The server's status: the statistics snapshot with its load figures, the console title built
// from it, the statistics request of server control 14, and the statistics text ("Stats.txt").
//
// Threads: the task thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mem/zqtypes.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statcounters.h"

// The snapshot's rates (tZQServerStats::rates): the load figure (average microseconds per
// scheduler loop), scheduler loops and task runs per second, the usage percentage and the
// interval in milliseconds.
constexpr int kRateLoad = 0;
constexpr int kRateLoops = 1;
constexpr int kRateRuns = 2;
constexpr int kRateUsage = 3;
constexpr int kRateInterval = 4;

// The usage percentage of a load figure (microseconds per loop), piecewise linear.
uint16_t CalcUsage(double microseconds);
// "<1µs", "%uµs" below 1000, else "%ums".
std::string LoadText(uint32_t microseconds);
// "Idle" below 1 %, else "%d%".
std::string UsageText(uint16_t usage);
// "High", "Medium", "Low" or "???".
const char* PriorityName(uint16_t priority);
// The title with the summary: product, mail counts, busy sessions, load, usage, priority (and
// the audit's progress while one runs: progress 0-100, else -1).
std::string SummaryTitle(const char* product, const tZQServerStats& stats, int32_t progress);

// Fills snapshot s from the kernel, the file layer and the engine; previous p holds the last one
// (baseline: s only taken, as the first of a pair). With control, the requested counters are
// recorded.
void UpdateServerStats(tZQServerStats* s, tZQServerStats* p, int baseline, tControlStats* control);
// Server control 14: the first time a baseline and a wait of 180 ticks; then the pair updated
// and the counters recorded into control. 0.
int HandleStatsRequest(int32_t kind, int32_t value, tControlStats* control);
// SysJobs, every pass: the snapshot and the window title, at most every 180 ticks.
void OncePerLoop();

// "%lu hour%s %lu minute%s %lu second%s".
std::string CalcDuration(uint32_t seconds);
// Date text, a blank, time text of seconds since 1904.
std::string DateToStr(uint32_t seconds);
// The statistics lines of one kind of user.
std::string ShowUsage(const tUsageStats& usage);
// The statistics text: the three kinds of user and the server's counters.
std::string ShowStats(const tStatistics& statistics);
// The statistics file: title, as-of and since lines, then ShowStats; written whole (a crash
// leaves the old file or the new one). 0 or the file layer's error.
int32_t MakeStatsFile(int16_t volume, int32_t dirID, ConstStringPtr name);
// The statistics file text as MakeStatsFile writes it at now.
std::string StatsFileText(uint32_t now, const tStatistics& statistics);
