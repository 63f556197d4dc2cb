// A terminal device for the tests: keys come from a script, output is collected. While it is
// installed (for the life of a FakeTerm) the interpreter's terminal reads and writes through it;
// once the script is used up its input has ended, so nothing waits for a key that cannot come.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "admin/cli/cliterm.h"

class FakeTerm {
 public:
  explicit FakeTerm(const std::string& keys = "", int32_t type = 0) {
    Keys().assign(keys.begin(), keys.end());
    Output().clear();
    tCliDevice device;
    device.pputs = [](const char* text, int32_t) { Output() += text; };
    device.pputc = [](int32_t c) { Output() += char(c); };
    device.pgetc = []() -> int32_t {
      if (Keys().empty()) return 0;
      const int32_t key = static_cast<unsigned char>(Keys().front());
      Keys().pop_front();
      return key;
    };
    device.PreEmpt = []() -> int32_t { return Keys().empty() ? 0 : 1; };
    device.Closed = []() { return Keys().empty(); };
    CliSetDevice(&device);
    CliSetTerminalType(type);
    CliSetTerminalPosition(0, 0);
  }
  ~FakeTerm() {
    CliSetDevice(nullptr);
    CliSetTerminalType(0);
  }
  FakeTerm(const FakeTerm&) = delete;
  FakeTerm& operator=(const FakeTerm&) = delete;

  // What was written so far (and forgets it).
  std::string Take() {
    std::string out = Output();
    Output().clear();
    return out;
  }
  const std::string& output() const { return Output(); }
  size_t KeysLeft() const { return Keys().size(); }

 private:
  static std::deque<char>& Keys() {
    static std::deque<char> keys;
    return keys;
  }
  static std::string& Output() {
    static std::string output;
    return output;
  }
};

// Collects the terminal's output with no key to come (the empty device's input, but seen).
class OutputOnly : public FakeTerm {
 public:
  OutputOnly() : FakeTerm("") {}
};
