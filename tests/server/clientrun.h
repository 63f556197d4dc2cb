// The command-line client (tools/qvclient) run against a server of the tests on loopback: its
// exit status and what it printed.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/buildpaths.h"
#include "tests/runcommand.h"
#include "tests/server/pofixture.h"

namespace clientrun {

struct ClientRun {
  int status = -1;
  std::string output;
};

// A command line's standard output and error together, and its exit status.
inline ClientRun Run(const std::string& command) {
  const CommandRun line = RunCommand(command + " 2>&1");
  ClientRun run;
  run.output = line.out;
  if (line.started) run.status = WIFEXITED(line.status) ? WEXITSTATUS(line.status) : -1;
  return run;
}

// The client as user with password on the port, its settings under the post office's "config":
// its standard output and error together.
inline ClientRun Client(const pofixture::PostOffice& office, uint16_t port,
                        const std::string& user, const std::string& password,
                        const std::string& command) {
  return Run("env QVCLIENT_PASSWORD=" + password + " XDG_CONFIG_HOME=" + office.File("config") +
             " " + QVCLIENT_BINARY + " --user " + user + " --port " + std::to_string(port) +
             " --accept-new-key " + command);
}

// The same, retried (up to `tries` times, 200 ms apart) while the server still refuses the
// address (one connection before login per address) or has no session free yet.
inline ClientRun Retried(const pofixture::PostOffice& office, uint16_t port,
                         const std::string& user, const std::string& password,
                         const std::string& command, int tries = 20) {
  ClientRun run;
  for (int tried = 0; tried < tries; ++tried) {
    run = Client(office, port, user, password, command);
    if (run.output.find("Logged in") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return run;
}

}  // namespace clientrun
