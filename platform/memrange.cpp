#include "platform/memrange.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The whole text of /proc/self/maps; empty when it cannot be read.
std::string ReadProcessMaps() {
  std::string text;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

bool PlatformMemoryRangeAccessible(const void* start, size_t length, bool needWrite) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  if (length == 0) length = 1;
  if (first + length < first) return false;  // wraps
  const uintptr_t end = first + length;

  const std::string maps = ReadProcessMaps();
  // Lines are "start-end perms offset dev inode path", sorted by address. Walk them with a cursor
  // that must advance without gaps from first to end through accessible mappings.
  uintptr_t cursor = first;
  size_t pos = 0;
  while (pos < maps.size()) {
    size_t eol = maps.find('\n', pos);
    if (eol == std::string::npos) eol = maps.size();
    const char* line = maps.c_str() + pos;
    pos = eol + 1;

    char* after = nullptr;
    const uintptr_t lo = std::strtoull(line, &after, 16);
    if (after == line || *after != '-') continue;
    const char* hiText = after + 1;
    const uintptr_t hi = std::strtoull(hiText, &after, 16);
    if (after == hiText || *after != ' ') continue;
    const char* perms = after + 1;
    if (hi <= cursor) continue;     // wholly below the part still to cover
    if (lo > cursor) return false;  // a hole
    if (perms[0] != 'r') return false;
    if (needWrite && perms[1] != 'w') return false;
    cursor = hi;
    if (cursor >= end) return true;
  }
  return false;
}
