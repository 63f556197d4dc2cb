#include "platform/filelimit.h"

#include <sys/resource.h>

bool PlatformRaiseOpenFileLimit(uint64_t* soft) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    if (soft != nullptr) *soft = 0;
    return false;
  }
  bool ok = true;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      ok = false;
    }
  }
  if (soft != nullptr) *soft = uint64_t(limit.rlim_cur);
  return ok;
}
