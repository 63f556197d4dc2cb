// The tz database as seen through zdump: the UTC offsets a zone had over time, and the zone that
// stands for each daylight-saving rule of the system (base/time/zqdstrules.h). Used by the generator
// of the rules' override lists (tools/dsttable) and by the tests that compare the rules with the
// tz database. Times are seconds since 1904-01-01 00:00 UTC ("UTC 1904 seconds"), 64-bit.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace tzref {

// One zdump line: from utc on, the zone's offset east of UTC was gmtoff seconds.
struct Sample {
  int64_t utc;
  int32_t gmtoff;
  int isdst;
};

// The zone that stands for a rule, and its standard offset in seconds (the offset the rule's
// year records are reckoned in; the zone list's code may say otherwise, see tools/dsttable).
struct RuleZone {
  int rule;
  const char* zone;
  int32_t standardOffset;
};

inline constexpr RuleZone kRuleZones[] = {
    {2, "America/New_York", -5 * 3600},
    {3, "Europe/Helsinki", 2 * 3600},
    {4, "Europe/Paris", 1 * 3600},
    {5, "Atlantic/Canary", 0},
    {6, "Europe/London", 0},
    {7, "Australia/Sydney", 10 * 3600},
    {8, "Australia/Hobart", 10 * 3600},
    {9, "America/Sao_Paulo", -3 * 3600},
    {10, "Africa/Cairo", 2 * 3600},
    {11, "Europe/Moscow", 3 * 3600},
    {12, "Pacific/Fiji", 12 * 3600},
    {13, "Pacific/Auckland", 12 * 3600},
    {14, "Pacific/Chatham", 12 * 3600 + 45 * 60},
    {15, "America/Santiago", -4 * 3600},
    {16, "Australia/Lord_Howe", 10 * 3600 + 30 * 60},
};

constexpr int64_t kUnixTo1904 = 2082844800;

// The folder of the compiled zone files.
inline std::string ZoneInfoDir() {
  const char* dir = std::getenv("TZDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
}

// The version of the installed tz database ("2025b"), or "unknown".
inline std::string InstalledVersion() {
  std::string version = "unknown";
  if (FILE* f = std::fopen((ZoneInfoDir() + "/tzdata.zi").c_str(), "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f) != nullptr && std::strncmp(line, "# version ", 10) == 0) {
      version = line + 10;
      while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
        version.pop_back();
    }
    std::fclose(f);
  }
  return version;
}

// Parses the output of "zdump -v" (lines "ZONE  Www Mmm dd hh:mm:ss yyyy UT = ... isdst=N
// gmtoff=N"); lines without a date (the "NULL" lines at the ends of the range) are skipped.
inline std::vector<Sample> ParseZdump(const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<Sample> samples;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const size_t ut = line.find(" UT = ");
    const size_t dst = line.find("isdst=");
    const size_t off = line.find("gmtoff=");
    if (ut == std::string::npos || dst == std::string::npos || off == std::string::npos) continue;
    // The 24 characters before " UT" are "Www Mmm dd hh:mm:ss yyyy".
    if (ut < 24) continue;
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    if (std::sscanf(line.c_str() + ut - 20, "%3s %d %d:%d:%d %d", month, &day, &hour, &minute,
                    &second, &year) != 6)
      continue;
    int m = -1;
    for (int i = 0; i < 12; ++i)
      if (std::strcmp(month, kMonths[i]) == 0) m = i;
    if (m < 0) continue;
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = m;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const time_t unix = timegm(&fields);
    samples.push_back(Sample{int64_t(unix) + kUnixTo1904,
                             int32_t(std::atol(line.c_str() + off + 7)),
                             std::atoi(line.c_str() + dst + 6)});
  }
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.utc < b.utc; });
  return samples;
}

// Runs zdump for zone over the years fromYear (inclusive) to toYear (exclusive). Answers false with
// *error set when the zone file or zdump is missing or zdump gives nothing.
inline bool ReadZone(const std::string& zone, int fromYear, int toYear, std::vector<Sample>* out,
                     std::string* error) {
  struct stat st;
  const std::string file = ZoneInfoDir() + "/" + zone;
  if (stat(file.c_str(), &st) != 0) {
    *error = "no zone file " + file + " (Debian package tzdata)";
    return false;
  }
  // The zone is named explicitly and TZ fixed, so nothing depends on the machine's own zone.
  const std::string command = "TZ=UTC0 zdump -v -c " + std::to_string(fromYear) + "," +
                              std::to_string(toYear) + " '" + zone + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *error = "cannot run zdump";
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  *out = ParseZdump(text);
  if (out->empty() && fromYear > 1800)  // no change in the range: find the last one before it
    return ReadZone(zone, 1800, toYear, out, error);
  if (status != 0 || out->empty()) {
    *error = "zdump gave nothing for " + zone + " (is zdump, from libc-bin, installed?)";
    return false;
  }
  return true;
}

// The zone's offset at utc: that of the last sample at or before it (the first sample's before).
inline const Sample& StateAt(const std::vector<Sample>& samples, int64_t utc) {
  auto it = std::upper_bound(samples.begin(), samples.end(), utc,
                             [](int64_t t, const Sample& s) { return t < s.utc; });
  return it == samples.begin() ? samples.front() : *(it - 1);
}

}  // namespace tzref
