// Statistic counters: one figure of the server statistics snapshot or of the server's live
// state for a numeric counter id, and the list of counters a monitoring request asks for.
//
// Ids (every value a 64-bit float; an unknown id answers 0):
//   0            how often id 0 has been asked, this time included (process-wide)
//   1, 2, 3      1.0; the version 8.0; the build number
//   1101-1107    the snapshot's kernel figures 1-7 (tZQTaskStats in field order), 1108 the
//                ninth, 1109 the eighth; 1201-1209 the same, 1210 the tenth
//   1301-1309    the nine file-layer figures (tZQFileStats), 1400 the open-file count after
//                them, 1401-1409 the same as 1301-1309
//   2001-2005    the five rates (2001 as an unsigned count)
//   2011, 2012   the average store read time in ms over the last 180 sample ticks, and its load
//                percentage (20 ms is 100, at most 100)
//   2021, 2022   the average request-to-reply time in ms over the last 180 sample ticks, and its
//                load percentage (2000 ms is 100, at most 100)
//   2030, 2031   the platform file calls: all, of asynchronous objects
//   2101-2105    busy network sessions, other busy sessions, the server priority, two counts
//   2110, 2111   one session's memory budget; the store audit's progress (100 when none runs)
//   2201, 2202   0; 2203 the snapshot's last count
//   2301-2314    the mail transfer agent's deliveries, queue total, the four priority queues,
//                the hold and the delayed queue, each queue followed by its percentage of the
//                largest queue size (0 while that size is 0)
//   9001-9008    the eight memory figures of CNativeSystem::GetLargeMemoryInfo in record order
//
// Threads: task thread only.
#pragma once

#include <cstdint>

#include "seams/server/engineseam.h"

// The most counters one list holds.
constexpr int16_t kMaxControlStats = 64;

// A list of requested counters: a header kept by the requester, the entry count, then the
// entries (counter id, value).
struct tControlStatsEntry {
  uint16_t id;
  double value;
};
struct tControlStats {
  uint8_t header[6];
  int16_t count;
  tControlStatsEntry entries[kMaxControlStats];
};

// The value of counter id from the snapshot and the live state.
double GetGlobalStatCounter(const tZQServerStats& stats, uint16_t id);
// Appends (id, value): 1, or 0 when the list already holds 64 entries (or a count outside
// 0-63).
int RecordStatCounter(uint16_t id, double value, tControlStats* list);
// For a list of 0-64 entries, replaces each entry's value by its counter; any other count leaves
// the list as it is.
void RecordControlStats(const tZQServerStats& stats, tControlStats* list);

// Forgets how often id 0 was asked (tests).
void StatCountersResetForTests();
