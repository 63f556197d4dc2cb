// Two pseudo-terminals joined by a helper process, for the tests of serial and telephony lines:
// socat like a null-modem cable (a direct line), or the modem exchange (a modem on each, a
// telephone line between them). The helper ends with the object.
#pragma once

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/buildpaths.h"

namespace lineends {

// The line and its two ends' device paths; options are the modem exchange's further options.
class Line {
 public:
  Line(const std::string& folder, bool modems, std::vector<std::string> options = {}) {
    const std::string a = folder + (modems ? "/modemA" : "/ttyA");
    const std::string b = folder + (modems ? "/modemB" : "/ttyB");
    std::vector<std::string> args = {"modemexchange", folder, "--speed", "115200"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
      if (modems) {
        execv(MODEMEXCHANGE_BINARY, argv.data());
      } else {
        const std::string left = "pty,raw,echo=0,link=" + a, right = "pty,raw,echo=0,link=" + b;
        execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    for (int i = 0; i < 500 && (ends[0].empty() || ends[1].empty()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      char path[PATH_MAX];
      if (ends[0].empty() && realpath(a.c_str(), path) != nullptr) ends[0] = path;
      if (ends[1].empty() && realpath(b.c_str(), path) != nullptr) ends[1] = path;
    }
  }
  ~Line() {
    if (child_ > 0) {
      kill(child_, SIGTERM);
      waitpid(child_, nullptr, 0);
    }
  }
  std::string ends[2];

 private:
  pid_t child_ = -1;
};

}  // namespace lineends
