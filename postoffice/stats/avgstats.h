// Running averages: CAvgStats keeps the last N timed samples of one measurement and answers
// their count and average over a recent window.
//
// Samples are stamped with ZQTickCount (milliseconds divided by 16); ages are counted in those
// units by unsigned difference, so a wrap of the count is an ordinary small step. A ring holds
// either unsigned 32-bit values (Add) or 64-bit floats (AddF), chosen at construction.
//
// Threads: task thread only; nothing here yields.
#pragma once

#include <cstdint>

class CAvgStats {
 public:
  // A ring of limit zeroed samples; Limit() is 0 when they could not be allocated.
  CAvgStats(uint32_t limit, bool floating);
  ~CAvgStats();
  CAvgStats(const CAvgStats&) = delete;
  CAvgStats& operator=(const CAvgStats&) = delete;

  // Stores the value with the current tick at the write position and advances it (wrapping at
  // N); the count grows up to N. False, storing nothing, on a floating ring (Add) or an integer
  // ring (AddF), or when the ring has no samples.
  bool Add(uint32_t value);
  bool AddF(double value);
  // Empties the ring.
  void Clear();
  // N.
  uint32_t Limit() const { return limit_; }
  // The samples held; with maxAge non-zero only those at most maxAge units old.
  uint32_t Count(uint32_t maxAge) const;
  // The average of the samples at most maxAge old (0 = any age) whose value is at least floor;
  // 0 when none qualifies.
  double AverageF(uint32_t maxAge, double floor) const;
  // AverageF truncated to an unsigned integer.
  uint32_t Average(uint32_t maxAge, double floor) const;

 private:
  struct Sample {
    uint32_t tick;
    double value;  // an integer ring stores its values exactly (32 bits fit a double)
  };
  bool Store(double value);

  Sample* samples_;
  uint32_t next_;
  uint32_t count_;
  uint32_t limit_;
  bool floating_;
};

// The server's rings: the time of each store file read (1000 floating samples, seconds), the
// ticks (1/60 s) from a request's arrival to its reply (100 floating samples) and the task
// scheduling's agent-yield score (10 floating samples). The store and the engine feed them.
extern CAvgStats ObjReadStats;
extern CAvgStats ReqTimeStats;
extern CAvgStats AYScore;

// ---- Seam ----
// The sample clock; null restores ZQTickCount.
void AvgStatsSetTickSource(uint32_t (*source)());
