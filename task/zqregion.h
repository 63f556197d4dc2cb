// Critical regions and the counters shared with other threads.
//
// A critical region stops task switching until its end (every yield inside is a no-op); with the
// flag set it also holds the process's one operating-system lock, which nests (a thread may
// enter it again). ZQTaskSafeIncr, ZQTaskSafeDecr and ZQTaskSafeSet take that lock and are the
// only functions of the task kernel that any thread may call.
#pragma once

#include <cstdint>
#include <mutex>

// The process's one recursive operating-system lock.
class CCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
extern CCriticalSection CriticalSection;

// Lowers the switch permission counter (no switch until the matching end); a non-zero flag also
// enters CriticalSection. Main thread only.
void ZQTaskStartRegion(int flag);
// Raises the counter; a non-zero flag also leaves CriticalSection. Main thread only.
void ZQTaskEndRegion(int flag);

// Add one / subtract one / store, inside CriticalSection; each answers the old value.
int32_t ZQTaskSafeIncr(int32_t* value);
int32_t ZQTaskSafeDecr(int32_t* value);
int32_t ZQTaskSafeSet(int32_t* value, int32_t newValue);
// A counting mutex between tasks: repeats SafeIncr until the old value was 0, undoing and
// yielding 0 ticks otherwise (outside tasking the yield does nothing, so it spins until another
// thread releases). Main thread only.
void ZQTaskGetMutex(int32_t* value);
void ZQTaskRelMutex(int32_t* value);
// value, or 0x7FFFFFFF when it is negative as a signed number.
uint32_t ZQTaskSafeGUIAssign(uint32_t value);
// Adds one and answers the new value, held at 0x7FFFFFFF instead of going negative.
uint32_t ZQTaskSafeGUIIncr(uint32_t* value);
