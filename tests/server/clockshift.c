/* Moves the clocks of the program it is preloaded into (LD_PRELOAD) forward while it runs, so that
 * a test can let the real server's minutes and seconds pass at once without a hook in the program
 * itself.
 *
 * QVS_CLOCKSHIFT_FILE names a file of two 64-bit seconds in host order, read on every clock call
 * through a shared mapping (the test rewrites them in place): the first is added to the monotonic
 * clocks (CLOCK_MONOTONIC and its variants, CLOCK_BOOTTIME), the second to the wall clock
 * (CLOCK_REALTIME and its coarse variant, time, gettimeofday). Without the variable, or while the
 * file is shorter than 16 bytes, the clocks are left alone. The processor's time-stamp counter is
 * not moved. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*tClockGetTime)(clockid_t, struct timespec*);

static _Atomic(tClockGetTime) gNext;
/* The mapping: 0 not looked for yet, 1 none, else the two offsets. */
static _Atomic(uintptr_t) gOffsets;

static tClockGetTime Next(void) {
  tClockGetTime next = atomic_load(&gNext);
  if (next == NULL) {
    next = (tClockGetTime)dlsym(RTLD_NEXT, "clock_gettime");
    atomic_store(&gNext, next);
  }
  return next;
}

static const volatile int64_t* Offsets(void) {
  uintptr_t mapped = atomic_load(&gOffsets);
  if (mapped == 0) {
    mapped = 1;
    const char* path = getenv("QVS_CLOCKSHIFT_FILE");
    const int fd = path != NULL ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size >= 16) {
      void* at = mmap(NULL, 16, PROT_READ, MAP_SHARED, fd, 0);
      if (at != MAP_FAILED) mapped = (uintptr_t)at;
    }
    if (fd >= 0) close(fd);
    atomic_store(&gOffsets, mapped);
  }
  return mapped == 1 ? NULL : (const volatile int64_t*)mapped;
}

static int64_t Shift(clockid_t clock) {
  const volatile int64_t* offsets = Offsets();
  if (offsets == NULL) return 0;
  switch (clock) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
      return offsets[0];
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
      return offsets[1];
    default:
      return 0;
  }
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  const int result = Next()(clock, now);
  if (result == 0 && now != NULL) now->tv_sec += (time_t)Shift(clock);
  return result;
}

time_t time(time_t* out) {
  struct timespec now;
  if (Next()(CLOCK_REALTIME, &now) != 0) return (time_t)-1;
  now.tv_sec += (time_t)Shift(CLOCK_REALTIME);
  if (out != NULL) *out = now.tv_sec;
  return now.tv_sec;
}

int gettimeofday(struct timeval* restrict out, void* restrict zone) {
  (void)zone;
  struct timespec now;
  if (Next()(CLOCK_REALTIME, &now) != 0) return -1;
  if (out != NULL) {
    out->tv_sec = now.tv_sec + (time_t)Shift(CLOCK_REALTIME);
    out->tv_usec = (suseconds_t)(now.tv_nsec / 1000);
  }
  return 0;
}
