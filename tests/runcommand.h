// Runs a shell command (an independent reader, a Debian tool) and hands back what it printed.
#pragma once

#include <cstdio>
#include <map>
#include <string>

struct CommandRun {
  bool started = false;  // false when the shell could not be started
  int status = -1;       // as pclose gives it (0: exited with 0)
  std::string out;       // the standard output
};

inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  run.started = true;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  run.status = pclose(pipe);
  return run;
}

// A reader's "key=value" lines as a map; a line beginning "error:" is kept whole as "error".
inline std::map<std::string, std::string> KeyValueLines(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (line.rfind("error:", 0) == 0) out["error"] = line;
    else if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return out;
}
