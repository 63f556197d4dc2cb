// The interpreter's terminal on a Linux terminal: the device functions over a terminal in raw
// mode (platform/rawterm.h), whose modes come back on every way out, a signal included.
#pragma once

#include <cstdint>

// Puts the terminal on inFd into raw mode, installs it as the interpreter's device (output to
// outFd) and sets the terminal type (23: the terminal's Backspace key, which sends the delete
// character, is backspace). Answers 0 or the errno of the failure (then nothing changed).
int CliTtyOpen(int inFd, int outFd, int32_t terminalType);
// Puts the terminal's modes back and the empty device in its place.
void CliTtyClose();

// Owns an open terminal for a scope.
class CliTty {
 public:
  CliTty(int inFd, int outFd, int32_t terminalType)
      : error_(CliTtyOpen(inFd, outFd, terminalType)) {}
  ~CliTty() {
    if (error_ == 0) CliTtyClose();
  }
  CliTty(const CliTty&) = delete;
  CliTty& operator=(const CliTty&) = delete;
  // 0 when the terminal is open, else the errno of the failure.
  int error() const { return error_; }

 private:
  int error_;
};
