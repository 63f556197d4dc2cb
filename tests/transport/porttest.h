// Helpers of the port-call tests: capturing what the transports print, and a tick clock the
// test moves.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "transport/qvpclock.h"
#include "transport/qvpopen.h"

namespace porttest {

inline std::vector<std::string>* gLines = nullptr;
inline int Hook(const char* format, va_list args) {
  char buf[512];
  ZQvsnprintf(buf, 511, format, args);
  if (gLines != nullptr) gLines->push_back(buf);
  return 0;
}

// Collects the printed lines while it lives.
class Lines {
 public:
  Lines() : previous_(gPrintfHook) {
    gLines = &lines;
    gPrintfHook = Hook;
  }
  ~Lines() {
    gPrintfHook = previous_;
    gLines = nullptr;
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  std::vector<std::string> lines;

 private:
  int (*previous_)(const char*, va_list);
};

// A tick clock that moves only when told to (or by step ticks on every reading).
inline uint32_t gNow = 1000;
inline uint32_t gStep = 0;
inline uint32_t Now() {
  uint32_t now = gNow;
  gNow += gStep;
  return now;
}

class Clock {
 public:
  explicit Clock(uint32_t step = 0) : previous_(QVPSetTickSource(&Now)) {
    gNow = 1000;
    gStep = step;
  }
  ~Clock() { QVPSetTickSource(previous_); }
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

 private:
  tQVPTickSource previous_;
};

// Removes the built-in port types again (QVPBegin installs them), so that tests of other
// suites find the table as they left it.
class PortTypes {
 public:
  PortTypes() = default;
  ~PortTypes() {
    for (tPortIOType type : {0, 4, 8, 9, 13, 14}) QVPSetPortClasses(type, nullptr);
  }
  PortTypes(const PortTypes&) = delete;
  PortTypes& operator=(const PortTypes&) = delete;
};

}  // namespace porttest
