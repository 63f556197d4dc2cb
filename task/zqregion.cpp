// Critical regions and the counters shared with other threads.
#include "task/zqregion.h"

#include "task/zqtask_internal.h"

// Constructed before main: it exists before any task or worker thread.
CCriticalSection CriticalSection;

// Regions nest: each start takes one from gTasking and each end gives it back, and
// ZQTaskCalcBestNext chooses no task while the counter is zero or less.
void ZQTaskStartRegion(int flag) {
  --gTasking;
  if (flag) CriticalSection.Enter();
}

void ZQTaskEndRegion(int flag) {
  ++gTasking;
  if (flag) CriticalSection.Leave();
}

int32_t ZQTaskSafeIncr(int32_t* value) {
  CriticalSection.Enter();
  const int32_t old = *value;
  *value = int32_t(uint32_t(old) + 1u);
  CriticalSection.Leave();
  return old;
}

int32_t ZQTaskSafeDecr(int32_t* value) {
  CriticalSection.Enter();
  const int32_t old = *value;
  *value = int32_t(uint32_t(old) - 1u);
  CriticalSection.Leave();
  return old;
}

int32_t ZQTaskSafeSet(int32_t* value, int32_t newValue) {
  CriticalSection.Enter();
  const int32_t old = *value;
  *value = newValue;
  CriticalSection.Leave();
  return old;
}

void ZQTaskGetMutex(int32_t* value) {
  // An old value of 0 means the mutex was free, and it stays at 1. If it is held at 1, the attempt
  // raises it to 2, takes it back to 1 and yields.
  while (ZQTaskSafeIncr(value) != 0) {
    ZQTaskSafeDecr(value);
    ZQTaskYield(0, 0);
  }
}

void ZQTaskRelMutex(int32_t* value) { ZQTaskSafeDecr(value); }

uint32_t ZQTaskSafeGUIAssign(uint32_t value) {
  return int32_t(value) < 0 ? 0x7FFFFFFFu : value;
}

uint32_t ZQTaskSafeGUIIncr(uint32_t* value) {
  uint32_t v = *value + 1u;
  // From 0x7FFFFFFF the sum is 0x80000000, negative as a signed number, so 0x7FFFFFFF is stored
  // again.
  if (int32_t(v) < 0) v = 0x7FFFFFFFu;
  *value = v;
  return v;
}
