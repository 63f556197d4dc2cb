/*
 * Keeps a ring of timed samples and answers questions about the recent ones. Add and AddF both
 * pass through Store, which stamps the value with Now() and overwrites the oldest slot once the
 * ring is full. The readers scan the held slots in slot order and filter by age, so they have no
 * need of the write position.
 */
#include "postoffice/stats/avgstats.h"

#include <new>

#include "base/format/zqmisc.h"

namespace {

uint32_t (*gTickSource)() = nullptr;

uint32_t Now() { return gTickSource != nullptr ? gTickSource() : ZQTickCount(); }

}  // namespace

CAvgStats ObjReadStats(1000, true);
CAvgStats ReqTimeStats(100, true);
CAvgStats AYScore(10, true);

void AvgStatsSetTickSource(uint32_t (*source)()) { gTickSource = source; }

CAvgStats::CAvgStats(uint32_t limit, bool floating)
    : samples_(nullptr), next_(0), count_(0), limit_(0), floating_(floating) {
  if (limit == 0) return;
  samples_ = new (std::nothrow) Sample[limit]();
  // limit_ stays 0 when the allocation fails, and Store then refuses every value, so samples_ is
  // not used while null.
  if (samples_ != nullptr) limit_ = limit;
}

CAvgStats::~CAvgStats() { delete[] samples_; }

bool CAvgStats::Store(double value) {
  if (limit_ == 0) return false;
  samples_[next_] = Sample{Now(), value};
  // With a limit of 10, position 9 is followed by 0.
  next_ = next_ + 1 == limit_ ? 0 : next_ + 1;
  if (count_ < limit_) ++count_;
  return true;
}

bool CAvgStats::Add(uint32_t value) { return !floating_ && Store(double(value)); }

bool CAvgStats::AddF(double value) { return floating_ && Store(value); }

void CAvgStats::Clear() {
  next_ = 0;
  count_ = 0;
}

uint32_t CAvgStats::Count(uint32_t maxAge) const {
  if (maxAge == 0) return count_;
  const uint32_t now = Now();
  uint32_t n = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    // Unsigned subtraction survives a wrap: a sample at 0xFFFFFFFE read at tick 3 is 5 units old.
    if (now - samples_[i].tick <= maxAge) ++n;
  }
  return n;
}

double CAvgStats::AverageF(uint32_t maxAge, double floor) const {
  const uint32_t now = Now();
  double sum = 0;
  uint32_t n = 0;
  // The held samples are the first count_ slots: the ring fills from 0 and only wraps when full.
  for (uint32_t i = 0; i < count_; ++i) {
    const Sample& s = samples_[i];
    if (maxAge != 0 && now - s.tick > maxAge) continue;
    if (s.value < floor) continue;
    sum += s.value;
    ++n;
  }
  return n == 0 ? 0.0 : sum / double(n);
}

uint32_t CAvgStats::Average(uint32_t maxAge, double floor) const {
  const double average = AverageF(maxAge, floor);
  // The range is checked before the cast because converting an out-of-range double is undefined.
  // 2.9 becomes 2.
  return average <= 0 ? 0u : average >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(average);
}
