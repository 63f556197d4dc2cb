// Runs the crash child in a scratch home folder and collects what it leaves: exit status,
// standard output and error, and the report files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testfolder.h"

extern char** environ;

namespace crashrun {

struct Result {
  int status = -1;  // as waitpid gives it
  std::string out;
  std::string err;
};

inline std::string WithoutCR(std::string text) {
  std::string clean;
  for (char c : text) {
    if (c != '\r') clean += c;
  }
  return clean;
}

// Runs `command` through the shell and answers its standard output.
inline std::string Capture(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// Runs the child (or another build of it) with the scenario; extraEnv entries ("NAME=value")
// are added to (or replace names of) the test's own environment.
inline Result RunChild(const TestFolder& home, const std::string& scenario,
                       const std::vector<std::string>& extraEnv = {},
                       const std::string& child = CRASH_CHILD) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& extra : extraEnv) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      replaced |= entry.compare(0, name.size(), name) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& extra : extraEnv) env.push_back(extra);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = home.File("child.out");
  const std::string errPath = home.File("child.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = child;
  std::vector<char*> argv = {program.data(), const_cast<char*>(scenario.c_str()), nullptr};
  Result result;
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    waitpid(pid, &result.status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = home.Read("child.out");
  result.err = home.Read("child.err");
  return result;
}

// The program's load address as the child printed it ("base <hex>").
inline uintptr_t Base(const Result& r) {
  const size_t at = r.out.find("base ");
  return at == std::string::npos ? 0 : uintptr_t(strtoull(r.out.c_str() + at + 5, nullptr, 16));
}

// The lines of a report section: from the line after `title` to the next empty line.
inline std::vector<std::string> Section(const std::string& report, const std::string& title) {
  std::vector<std::string> lines;
  size_t at = report.find(title + "\n");
  if (at == std::string::npos) return lines;
  at += title.size() + 1;
  while (at < report.size()) {
    const size_t nl = report.find('\n', at);
    const std::string line = report.substr(at, nl == std::string::npos ? nl : nl - at);
    if (line.empty()) break;
    lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

inline unsigned Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

}  // namespace crashrun
