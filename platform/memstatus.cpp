#include "platform/memstatus.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes of user address space on x86-64 Linux (47-bit addresses).
constexpr double kUserAddressSpace = 140737488355328.0;

// VmSize of /proc/self/status in bytes, or 0 when it cannot be read.
double ReadVmSize() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[8192];
  size_t used = 0;
  for (;;) {
    ssize_t n = read(fd, text + used, sizeof text - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof text - 1) break;
  }
  close(fd);
  text[used] = '\0';
  const char* line = std::strstr(text, "VmSize:");
  if (line == nullptr) return 0;
  return std::strtod(line + 7, nullptr) * 1024.0;  // the figure is in kB
}

}  // namespace

bool PlatformGetMemoryStatus(tPlatformMemoryStatus* status) {
  *status = tPlatformMemoryStatus{};
  struct sysinfo info;
  if (sysinfo(&info) != 0) return false;
  const double unit = info.mem_unit != 0 ? info.mem_unit : 1;
  const double totalPhys = static_cast<double>(info.totalram) * unit;
  status->phys = (static_cast<double>(info.freeram) + static_cast<double>(info.bufferram)) * unit;
  status->virt = status->phys + static_cast<double>(info.freeswap) * unit;
  status->totalPhys = totalPhys;
  status->totalSwap = static_cast<double>(info.totalswap) * unit;
  status->freeSwap = static_cast<double>(info.freeswap) * unit;

  double space = kUserAddressSpace;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    space = std::min(space, static_cast<double>(limit.rlim_cur));
  }
  status->totalAddr = space;
  status->addr = std::max(0.0, space - ReadVmSize());
  status->app = std::min({status->virt, totalPhys, status->addr});
  return true;
}
