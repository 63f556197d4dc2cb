// The raw terminal over termios. The saved modes live in plain static storage so the signal
// handler can put them back with tcsetattr, which is safe in a handler.
#include "platform/rawterm.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

int gInFd = -1;
int gOutFd = -1;
termios gSaved{};
volatile sig_atomic_t gActive = 0;
struct sigaction gEarlier[kSignalCount];
bool gAtExitSet = false;

void RestoreModes() {
  if (gActive == 0) return;
  tcsetattr(gInFd, TCSAFLUSH, &gSaved);
  gActive = 0;
}

void PutBackHandlers() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &gEarlier[i], nullptr);
}

// Restores the modes, then hands the signal to what was installed before us: re-raised, it stays
// pending while this handler runs and is delivered to that action as soon as it returns.
void OnSignal(int signal) {
  const int saved = errno;
  RestoreModes();
  PutBackHandlers();
  raise(signal);
  errno = saved;
}

void AtExit() { RestoreModes(); }

}  // namespace

int PlatformRawTermEnter(int inFd, int outFd) {
  if (gActive != 0) return EBUSY;
  termios modes{};
  if (tcgetattr(inFd, &modes) != 0) return errno;
  gSaved = modes;
  // Input raw: no line discipline, no echo, no signal or flow-control keys, CR arrives as CR.
  modes.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  gInFd = inFd;
  gOutFd = outFd;
  // The handlers go in before the modes change, so that no moment is left uncovered.
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaddset(&action.sa_mask, kSignals[i]);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &gEarlier[i]);
  if (!gAtExitSet) {
    atexit(AtExit);
    gAtExitSet = true;
  }
  gActive = 1;
  if (tcsetattr(inFd, TCSAFLUSH, &modes) != 0) {
    const int error = errno;
    gActive = 0;
    PutBackHandlers();
    return error;
  }
  return 0;
}

int PlatformRawTermLeave() {
  if (gActive == 0) return 0;
  int error = 0;
  if (tcsetattr(gInFd, TCSAFLUSH, &gSaved) != 0) error = errno;
  gActive = 0;
  PutBackHandlers();
  return error;
}

bool PlatformRawTermActive() { return gActive != 0; }

void PlatformRawTermWrite(const char* bytes, size_t length) {
  if (gActive == 0) return;
  while (length > 0) {
    const ssize_t done = write(gOutFd, bytes, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += done;
    length -= size_t(done);
  }
}

int PlatformRawTermPoll(int32_t waitMs) {
  if (gActive == 0) return -1;
  pollfd entry{gInFd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&entry, 1, waitMs < 0 ? 0 : waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return 0;
    if ((entry.revents & POLLIN) != 0) return 1;
    return -1;  // hung up or closed with nothing left to read
  }
}

int PlatformRawTermRead() {
  if (gActive == 0) return -1;
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(gInFd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}
