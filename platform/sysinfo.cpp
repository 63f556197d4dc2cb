/*
 * Gathers facts about the machine from uname, the os-release files, the affinity mask, cpufreq and
 * /proc/cpuinfo. The functions that ask the system pass what they read to parsers that open no
 * file themselves. A text source that cannot be read shows up as an empty string or 0, and that
 * value sends the code on to the next source. Nothing is kept between calls, so a later call asks
 * the system again.
 */
#include "platform/sysinfo.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads a small text file whole (at most 64 KB); "" when it cannot be read.
std::string ReadSmallFile(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file and a read error both stop here; a failure midway hands back the bytes gathered
    // so far.
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    if (text.size() >= 65536) break;
  }
  close(fd);
  return text;
}

// strnlen looks at no more than size - 1 bytes, which leaves room for the terminator: "Linux" into
// 4 bytes becomes "Lin".
void CopyCut(const char* src, char* dest, int size) {
  if (dest == nullptr || size <= 0) return;
  const size_t n = strnlen(src, size_t(size) - 1);
  memcpy(dest, src, n);
  dest[n] = 0;
}

// The value of key=... in an os-release text, unquoted; false when the key is absent.
bool OSReleaseValue(const std::string& text, const char* key, std::string* value) {
  const size_t keyLength = strlen(key);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The length test comes first so that line[keyLength] exists. Wanting '=' right there makes
    // VERSION pass over a VERSION_ID line.
    if (line.size() <= keyLength || line.compare(0, keyLength, key) != 0 ||
        line[keyLength] != '=') {
      continue;
    }
    std::string raw = line.substr(keyLength + 1);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t')) {
      raw.pop_back();
    }
    value->clear();
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      const char quote = raw[0];
      for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        // Steps onto the escaped character, so an escaped quote is stored instead of ending the
        // value. A backslash that ends the line is stored as it is.
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value->push_back(raw[i]);
      }
    } else {
      *value = raw;
    }
    return true;
  }
  return false;
}

// A frequency in kHz from a cpufreq file; 0 when absent.
uint32_t ReadKHz(const char* path) {
  const std::string text = ReadSmallFile(path);
  if (text.empty()) return 0;
  return uint32_t(strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

void PlatformParseOSRelease(const char* text, char* dest, int size) {
  const std::string all = text != nullptr ? text : "";
  std::string pretty, name, version;
  // A PRETTY_NAME that is present but empty falls through to NAME as well.
  if (OSReleaseValue(all, "PRETTY_NAME", &pretty) && !pretty.empty()) {
    CopyCut(pretty.c_str(), dest, size);
    return;
  }
  OSReleaseValue(all, "NAME", &name);
  OSReleaseValue(all, "VERSION", &version);
  if (!name.empty() && !version.empty()) name += " " + version;
  CopyCut(name.c_str(), dest, size);
}

void PlatformParseRelease(const char* release, uint32_t* major, uint32_t* minor) {
  *major = 0;
  *minor = 0;
  if (release == nullptr) return;
  const char* p = release;
  uint32_t* field[2] = {major, minor};
  for (int i = 0; i < 2; ++i) {
    if (*p < '0' || *p > '9') return;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + uint32_t(*p - '0');
      // Clamping after each digit keeps v * 10 + 9 far inside 64 bits, however long the number is.
      if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
      ++p;
    }
    *field[i] = uint32_t(v);
    if (*p != '.') return;
    ++p;
  }
}

bool PlatformGetOSInfo(tPlatformOSInfo* info) {
  memset(info, 0, sizeof *info);
  struct utsname u;
  if (uname(&u) != 0) return false;
  CopyCut(u.sysname, info->sysname, int(sizeof info->sysname));
  CopyCut(u.release, info->release, int(sizeof info->release));
  CopyCut(u.machine, info->machine, int(sizeof info->machine));
  PlatformParseRelease(info->release, &info->major, &info->minor);
  std::string text = ReadSmallFile("/etc/os-release");
  if (text.empty()) text = ReadSmallFile("/usr/lib/os-release");
  PlatformParseOSRelease(text.c_str(), info->prettyName, int(sizeof info->prettyName));
  return true;
}

uint32_t PlatformProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return uint32_t(n);
  }
  // Reached when the mask does not fit cpu_set_t, for one; a failed sysconf answers -1 and then
  // counts as one processor.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? uint32_t(online) : 1u;
}

uint32_t PlatformParseCpuInfoMHz(const char* text) {
  if (text == nullptr) return 0;
  const char* line = text;
  while (line != nullptr && *line != 0) {
    if (strncmp(line, "cpu MHz", 7) == 0) {
      const char* colon = strchr(line, ':');
      const char* end = strchr(line, '\n');
      if (colon == nullptr || (end != nullptr && colon > end)) return 0;
      const double mhz = strtod(colon + 1, nullptr);
      // Written as !(mhz > 0) so that a NaN is turned away too; the upper bound keeps the rounded
      // value within uint32_t.
      if (!(mhz > 0) || mhz > 4294967295.0) return 0;
      return uint32_t(std::lround(mhz));
    }
    line = strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return 0;
}

uint32_t PlatformProcessorMHz() {
  uint32_t khz = ReadKHz("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency");
  if (khz == 0) khz = ReadKHz("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  // Adding 500 rounds to the nearest MHz: 2399999 kHz gives 2400, not 2399.
  if (khz != 0) return (khz + 500) / 1000;
  return PlatformParseCpuInfoMHz(ReadSmallFile("/proc/cpuinfo").c_str());
}
