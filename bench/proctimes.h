// Processor time of a process and its descendants, from /proc: what the benchmarks that run a
// server as a child process count as the server's processor time.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace proctimes {

// utime+stime+cutime+cstime of each live process, and its parent.
struct ProcTimes {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long long> ticks;
};

inline ProcTimes ReadProcTimes() {
  ProcTimes all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return all;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text;
    if (!std::getline(file, text)) continue;
    // The fields after the command's closing parenthesis: state, ppid, ... utime is field 14.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::vector<long long> fields;
    const char* at = text.c_str() + close + 2;
    while (*at != 0 && fields.size() < 16) {
      while (*at == ' ') ++at;
      char* next = nullptr;
      fields.push_back(std::strtoll(at, &next, 10));  // the state letter reads as 0
      if (next == at) {
        while (*at != 0 && *at != ' ') ++at;
      } else {
        at = next;
      }
    }
    if (fields.size() < 16) continue;
    // fields[0] is the state, [1] the parent, [11..14] utime, stime, cutime, cstime.
    all.parent[pid_t(pid)] = pid_t(fields[1]);
    all.ticks[pid_t(pid)] = fields[11] + fields[12] + fields[13] + fields[14];
  }
  closedir(proc);
  return all;
}

// Processor seconds of root and every live descendant, including the children they reaped.
inline double TreeSeconds(pid_t root) {
  const ProcTimes all = ReadProcTimes();
  long long ticks = 0;
  for (const auto& [pid, time] : all.ticks) {
    for (pid_t up = pid; up > 1;) {
      if (up == root) {
        ticks += time;
        break;
      }
      auto it = all.parent.find(up);
      if (it == all.parent.end()) break;
      up = it->second;
    }
  }
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// The processor nanoseconds of each live thread of root and its descendants (the first field of
// each thread's schedstat): fine enough to time a phase of a few milliseconds, where the clock
// ticks of TreeSeconds are 10 ms.
using ThreadTimes = std::map<pid_t, long long>;
inline ThreadTimes TreeThreadTimes(pid_t root) {
  const ProcTimes all = ReadProcTimes();
  ThreadTimes times;
  for (const auto& [pid, ignored] : all.ticks) {
    bool below = false;
    for (pid_t up = pid; up > 1 && !below;) {
      below = up == root;
      auto it = all.parent.find(up);
      if (it == all.parent.end()) break;
      up = it->second;
    }
    if (!below) continue;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream file(tasks + "/" + entry->d_name + "/schedstat");
      long long running = 0;
      if (file >> running) times[pid_t(std::atoi(entry->d_name))] = running;
    }
    closedir(dir);
  }
  return times;
}

// Seconds the threads ran between two readings: a thread that ended meanwhile counts nothing (its
// time is no longer readable), one that began counts all its time.
inline double SecondsBetween(const ThreadTimes& before, const ThreadTimes& after) {
  long long nanoseconds = 0;
  for (const auto& [tid, running] : after) {
    auto it = before.find(tid);
    nanoseconds += running - (it != before.end() ? it->second : 0);
  }
  return double(nanoseconds) / 1e9;
}

}  // namespace proctimes
