/*
 * Answers a numeric counter id with a double: single ids through a switch, ranges of ids through
 * small helpers, anything else with 0. The figures come from the caller's snapshot, the sample
 * rings, the mail queue sizes and a fresh memory query. RecordStatCounter appends values the
 * caller already has, while RecordControlStats looks up the ids in a list again. A lookup is not
 * free of side effects, since id 0 counts its own calls.
 */
#include "postoffice/stats/statcounters.h"

#include <algorithm>

#include "seams/messaging/messagingseam.h"
#include "postoffice/stats/avgstats.h"
#include "task/zqsysinfo.h"

namespace {

// How often id 0 was asked.
uint32_t gPings = 0;

// The sample window of the load figures, in sample ticks (ms / 16).
constexpr uint32_t kLoadWindow = 180;

// The kernel figure n (1-based) of the record, in field order.
double TaskFigure(const tZQTaskStats& t, int n) {
  switch (n) {
    case 1: return t.msSinceReset;
    case 2: return t.resetTime;
    case 3: return t.loops;
    case 4: return t.switches;
    case 5: return t.ioWaits;
    case 6: return t.asyncIOWaits;
    case 7: return t.idleRuns;
    case 8: return t.idleWakes;
    case 9: return t.suspensions;
    case 10: return t.longestLoop;
    default: return 0;
  }
}

// The file-layer figure n (1-9) of the record, in field order.
double FileFigure(const tZQFileStats& f, int n) {
  switch (n) {
    case 1: return f.opens;
    case 2: return f.reads;
    case 3: return f.bufferedReads;
    case 4: return f.workerReads;
    case 5: return f.bytesRead;
    case 6: return f.writes;
    case 7: return f.zeroWrites;
    case 8: return f.workerWrites;
    case 9: return f.bytesWritten;
    default: return 0;
  }
}

// The kernel counter of an id's last two digits: 1-7 in order, 8 and 9 swapped, 10.
double KernelCounter(const tZQServerStats& stats, int n) {
  // Id 1108 arrives as 8 and yields suspensions, and 1109 arrives as 9 and yields idleWakes.
  if (n == 8) return TaskFigure(stats.taskStats, 9);
  if (n == 9) return TaskFigure(stats.taskStats, 8);
  return TaskFigure(stats.taskStats, n);
}

// A queue size as a percentage of the largest queue size, in integer arithmetic. A largest size
// of 0 (messaging not configured) answers 0 rather than dividing by zero.
double QueuePercent(uint32_t size) {
  if (MaxMTAQSize == 0) return 0;
  // The product is formed in 64 bits because size * 100 passes 32 bits from about 43 million on.
  // The division truncates, so 1 of 3 gives 33, and a queue above the largest size gives more than
  // 100.
  return double(uint32_t(uint64_t(size) * 100u / MaxMTAQSize));
}

// n must be 1 to 8, as it indexes the array unchecked; the range test on ids 9001-9008 ensures
// that.
double MemoryFigure(int n) {
  tNativeLMemInfo m{};
  ZQSystem.GetLargeMemoryInfo(&m);
  const double figures[8] = {m.commitTotal,   m.usable,        m.totalPhys,    m.availPhys,
                             m.totalPageFile, m.availPageFile, m.totalVirtual, m.availVirtual};
  return figures[n - 1];
}

// The window of 180 ticks is 180 * 16 = 2880 ms. Samples are in seconds, so 0.005 gives 5 ms;
// without a recent sample the result is 0.
double ReadTimeMs() { return ObjReadStats.AverageF(kLoadWindow, 0) * 1000.0; }
// Samples are in sixtieths of a second, so an average of 30 gives 30 / 60 * 1000 = 500 ms.
double ReplyTimeMs() { return ReqTimeStats.AverageF(kLoadWindow, 0) / 60.0 * 1000.0; }

}  // namespace

void StatCountersResetForTests() { gPings = 0; }

double GetGlobalStatCounter(const tZQServerStats& stats, uint16_t id) {
  switch (id) {
    // Incremented before it is returned, so the first question answers 1. A list holding id 0
    // advances it as well.
    case 0: return double(++gPings);
    case 1: return 1.0;
    case 2: return 8.0;
    case 3: return double(gBuildNumber);
    case 1400: return double(stats.fileStats.openFiles);
    case 2001: return double(uint32_t(stats.rates[0]));
    case 2002: case 2003: case 2004: case 2005: return stats.rates[id - 2001];
    case 2011: return ReadTimeMs();
    // 5 ms gives 5 / 10 / 0.02 = 25 percent.
    case 2012: return std::min(ReadTimeMs() / 10.0 / 0.02, 100.0);
    case 2021: return ReplyTimeMs();
    // 500 ms gives 500 / 10 / 2 = 25 percent.
    case 2022: return std::min(ReplyTimeMs() / 10.0 / 2.0, 100.0);
    case 2030: return stats.ioCounts[0];
    case 2031: return stats.ioCounts[1];
    case 2101: return stats.busyNetSessions;
    case 2102: return stats.busyOtherSessions;
    case 2103: return stats.serverPriority;
    case 2104: return stats.sessionCounts[0];
    case 2105: return stats.sessionCounts[1];
    case 2110: return UserMemLimit;
    case 2111: {
      // A missing callback and a negative answer both mean that no audit runs, and so read as 100.
      const int32_t progress = gAuditProgressProc != nullptr ? gAuditProgressProc() : -1;
      return progress < 0 ? 100.0 : double(progress);
    }
    case 2201: case 2202: return 0;
    case 2203: return stats.lastCount;
    case 2301: return MTADeliveries;
    case 2302: return MTAQueuedSize;
    // Odd ids are sizes and the even id after each is the same queue's percentage: 2307 and 2308
    // both reach index 2.
    case 2303: case 2305: case 2307: case 2309: return MTAQSizes[(id - 2303) / 2];
    case 2304: case 2306: case 2308: case 2310: return QueuePercent(MTAQSizes[(id - 2304) / 2]);
    case 2311: return MTAHoldSize;
    case 2312: return QueuePercent(MTAHoldSize);
    case 2313: return MTADelayedSize;
    case 2314: return QueuePercent(MTADelayedSize);
    default: break;
  }
  // The upper bounds differ: 1110 falls through to 0, while 1210 reaches the tenth figure.
  if (id >= 1101 && id <= 1109) return KernelCounter(stats, id - 1100);
  if (id >= 1201 && id <= 1210) return KernelCounter(stats, id - 1200);
  if (id >= 1301 && id <= 1309) return FileFigure(stats.fileStats, id - 1300);
  if (id >= 1401 && id <= 1409) return FileFigure(stats.fileStats, id - 1400);
  if (id >= 9001 && id <= 9008) return MemoryFigure(id - 9000);
  return 0;
}

int RecordStatCounter(uint16_t id, double value, tControlStats* list) {
  // A full list is refused here, and a negative count is caught before it can index the array.
  if (list->count < 0 || list->count >= kMaxControlStats) return 0;
  list->entries[list->count] = tControlStatsEntry{id, value};
  ++list->count;
  return 1;
}

void RecordControlStats(const tZQServerStats& stats, tControlStats* list) {
  // A count of 64 is accepted here, unlike when appending, because the existing entries are only
  // rewritten in place.
  if (list->count < 0 || list->count > kMaxControlStats) return;
  for (int16_t i = 0; i < list->count; ++i) {
    list->entries[i].value = GetGlobalStatCounter(stats, list->entries[i].id);
  }
}
