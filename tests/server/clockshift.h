// The run tests' side of the preloaded clock shift (clockshift.c): the file that moves the real
// program's clocks, and the environment that preloads the library into it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/buildpaths.h"

namespace clockshift {

// Writes the seconds the program's monotonic and wall clocks are moved on: true when written.
inline bool Shift(const std::string& file, int64_t monotonic, int64_t wall) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const int64_t offsets[2] = {monotonic, wall};
  const bool written = pwrite(fd, offsets, sizeof offsets, 0) == ssize_t(sizeof offsets);
  close(fd);
  return written;
}

// The program's environment with the library preloaded reading the file.
inline std::vector<std::pair<std::string, std::string>> Environment(const std::string& file) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"LD_PRELOAD", CLOCKSHIFT_LIBRARY},
          {"QVS_CLOCKSHIFT_FILE", file},
          // The preloaded library comes before the sanitizers' runtime.
          {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
}

}  // namespace clockshift
