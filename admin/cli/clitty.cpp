// The Linux terminal as the interpreter's device.
#include "admin/cli/clitty.h"

#include <cstring>

#include "admin/cli/cliterm.h"
#include "platform/rawterm.h"

namespace {

// A key is waited for a tick at a time, so that ExpectChar's clock is looked at in between.
constexpr int32_t kIdleMs = 16;

bool gEnded = false;

void TtyPuts(const char* text, int32_t) { PlatformRawTermWrite(text, strlen(text)); }

void TtyPutc(int32_t character) {
  const char byte = char(character);
  PlatformRawTermWrite(&byte, 1);
}

int32_t TtyGetc() {
  const int byte = PlatformRawTermRead();
  if (byte < 0) {
    gEnded = true;
    return 0;
  }
  return byte;
}

int32_t TtyPreEmpt() {
  const int ready = PlatformRawTermPoll(0);
  if (ready < 0) gEnded = true;
  return ready > 0 ? 1 : 0;
}

void TtyIdle() {
  if (PlatformRawTermPoll(kIdleMs) < 0) gEnded = true;
}

bool TtyClosed() { return gEnded; }

}  // namespace

int CliTtyOpen(int inFd, int outFd, int32_t terminalType) {
  const int error = PlatformRawTermEnter(inFd, outFd);
  if (error != 0) return error;
  gEnded = false;
  tCliDevice device;
  device.pputs = TtyPuts;
  device.pputc = TtyPutc;
  device.pgetc = TtyGetc;
  device.PreEmpt = TtyPreEmpt;
  device.IdleCLUI = TtyIdle;
  device.Closed = TtyClosed;
  CliSetDevice(&device);
  CliSetTerminalType(terminalType);
  return 0;
}

void CliTtyClose() {
  CliSetDevice(nullptr);
  PlatformRawTermLeave();
}
