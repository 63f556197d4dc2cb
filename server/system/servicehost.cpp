/*
 * Connects the server to its service manager in both directions. Outward, the notification
 * functions build text lines that ServiceNotifyTo sends as one datagram each. Inward, a signal
 * handler writes the signal's number to a pipe, and the control thread reads it and passes a
 * request through the atomic request word with MakeServiceRequest, polling until it is answered.
 * ServiceStop adds a second wait, for gShutdownComplete. CheckService must run first, as it sets
 * the time-outs and decides whether SIGTERM is taken over.
 */
#include "server/system/servicehost.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/shell/zqshell.h"
#include "platform/syslog.h"
#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "server/system/service.h"

tServiceOptions gWSO;
int gRunningAsService = 0;
uint32_t gServiceTimeoutMs = 60000;
uint32_t gStopTimeoutMs = 60000;
void (*gServiceWakeProc)() = nullptr;
void (*gServiceStopFallbackProc)() = nullptr;

namespace {

std::atomic<bool> gStoppingTold{false};
// The control pipe: the signals' handlers write the signal's number, the thread reads it; a 0
// ends the thread.
int gControlPipe[2] = {-1, -1};
// Joinable between StartServiceControls and EndServiceControls, which both use that as the test
// for running controls.
std::thread gControlThread;
constexpr int kControlSignals[] = {SIGUSR1, SIGUSR2, SIGHUP};
// How long the manager may wait for the next word of a stop.
constexpr uint64_t kStopExtendUsec = 5000000;

// The service's lines go to standard error: the service's journal.
void ServiceDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ServiceDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs in signal context, so it does nothing but write one byte; errno is put back because the
// interrupted code may be about to read it.
void OnControlSignal(int signal) {
  const int saved = errno;
  const char byte = char(signal);
  if (gControlPipe[1] >= 0) (void)!write(gControlPipe[1], &byte, 1);
  errno = saved;
}

// Takes one byte at a time, so a signal that arrives while a request is waited for stays in the
// pipe and is handled afterwards.
void ControlThread() {
  char byte = 0;
  while (read(gControlPipe[0], &byte, 1) == 1 && byte != 0) {
    switch (byte) {
      case SIGUSR1:
        ServiceDebug("Service control PAUSE.\n");
        ServiceNotifyStatus("Pausing");
        ServiceNotifyStatus(MakeServiceRequest(kServicePause, nullptr) ? "Paused" : "Pause pending");
        break;
      case SIGUSR2:
        ServiceDebug("Service control CONTINUE.\n");
        ServiceNotifyStatus(MakeServiceRequest(kServiceContinue, nullptr) ? "Serving"
                                                                          : "Continue pending");
        break;
      case SIGHUP:
        ServiceDebug("Service control RESYNC.\n");
        (void)MakeServiceRequest(kServiceResync, nullptr);
        break;
      case SIGTERM:
        ServiceDebug("Service control STOP.\n");
        (void)ServiceStop();
        break;
      default:
        break;
    }
  }
}

// A variable that is set but empty counts as unset.
const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? value : nullptr;
}

}  // namespace

int CheckService() {
  gRunningAsService =
      Environment("NOTIFY_SOCKET") != nullptr || Environment("INVOCATION_ID") != nullptr ? 1 : 0;
  gWSO = tServiceOptions{};
  gWSO.options = int32_t(ZQGetPrivateProfileInt("Parameters", "Options", 4));
  gWSO.minStack = int32_t(ZQGetPrivateProfileInt("Parameters", "MinStack", 0));
  gWSO.logLevel = int32_t(ZQGetPrivateProfileInt("Parameters", "NTLogLevel", 0));
  NTLogLevel = gWSO.logLevel;
  gServiceTimeoutMs = 1000u * ZQGetPrivateProfileInt("QVSetup", "ServiceTimeout", 60);
  gStopTimeoutMs = 1000u * ZQGetPrivateProfileInt("QVSetup", "StopTimeout", 60);
  // A service always gets the event log. Otherwise option bit 4 turns it off: with the default
  // Options=4 a run from a terminal has none, with Options=0 it has one.
  gEventLogOn =
      gRunningAsService != 0 || (gWSO.options & kOptionEventLogOnlyAsService) == 0 ? 1 : 0;
  if (gEventLogOn != 0) PlatformSyslogSetIdent("QVSZEL");
  return gRunningAsService;
}

bool ServiceNotifyTo(const std::string& path, const std::string& text) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  // Only an absolute path or an abstract name: a relative one would depend on the folder the
  // server happens to run in.
  if (path[0] != '/' && path[0] != '@') return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  // The length covers just the path's own bytes: in an abstract name trailing zero bytes would
  // count as part of the name. The leading '@' then becomes the zero byte that marks such a name.
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
  if (path[0] == '@') address.sun_path[0] = 0;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  return sent == ssize_t(text.size());
}

bool ServiceNotify(const std::string& text) {
  const char* path = Environment("NOTIFY_SOCKET");
  return path != nullptr && ServiceNotifyTo(path, text);
}

void ServiceNotifyReady() { (void)ServiceNotify("READY=1\nSTATUS=Serving"); }

void ServiceNotifyStatus(const char* status) {
  (void)ServiceNotify(std::string("STATUS=") + status);
}

void ServiceNotifyStopping() {
  if (gStoppingTold.exchange(true)) return;
  (void)ServiceNotify("STOPPING=1\nSTATUS=Shutting down");
}

void ServiceNotifyExtendTimeout(uint64_t microseconds) {
  (void)ServiceNotify("EXTEND_TIMEOUT_USEC=" + std::to_string(microseconds));
}

void ResetServiceNotifyForTests() { gStoppingTold = false; }

bool MakeServiceRequest(int request, uint32_t* checkpoint) {
  const int busy = QVSServiceRequest.load();
  if (busy == kServiceDone || busy == kServiceFailed)
    ServiceDebug("Service request was invalid (%d).\n", busy);
  if (busy != kServiceNone) {
    ServiceDebug("Service request (%d) ignored (handling request type %d).\n", request, busy);
    uint32_t waited = 0;
    while (QVSServiceRequest.load() != kServiceNone) {
      if (waited >= gServiceTimeoutMs) {
        ServiceDebug("Service timeout waiting for service request to be processed.\n");
        return false;
      }
      Sleep(100);
      waited += 100;
    }
  }
  QVSServiceRequest.store(request);
  if (gServiceWakeProc != nullptr) gServiceWakeProc();
  uint32_t waited = 0;
  // The word leaves the request's value when SysUI stores its answer; a completed shutdown ends
  // the wait too, since SysUI may then be gone.
  while (QVSServiceRequest.load() == request && gShutdownComplete.load() == 0) {
    if (waited >= gServiceTimeoutMs) {
      ServiceDebug("Service timeout waiting for server request.\n");
      break;
    }
    // Once a second, at waited 0, 1000, 2000 and so on, a stop asks for 5 more seconds, so the
    // manager's limit keeps moving ahead of the wait.
    if (request == kServiceFast && waited % 1000 == 0) {
      if (checkpoint != nullptr) ++*checkpoint;
      ServiceNotifyExtendTimeout(kStopExtendUsec);
    }
    Sleep(10);
    waited += 10;
  }
  // The answer is read before the word is cleared for the next requester; after a time-out the
  // word still holds the request, so the result is false.
  const bool done = QVSServiceRequest.load() == kServiceDone;
  QVSServiceRequest.store(kServiceNone);
  return done;
}

bool ServiceStop() {
  ServiceNotifyStopping();
  uint32_t checkpoint = 1;
  const bool done = MakeServiceRequest(kServiceFast, &checkpoint);
  // SysUI did not take the stop: the engine's own fast shutdown.
  if (!done && gServiceStopFallbackProc != nullptr) gServiceStopFallbackProc();
  ServiceDebug("Service control STOP waiting for server shutdown.\n");
  uint32_t waited = 0;
  while (gShutdownComplete.load() == 0 && waited < gStopTimeoutMs) {
    if (waited % 1000 == 0) {
      ++checkpoint;
      ServiceNotify("STATUS=Stopping (" + std::to_string(checkpoint) + ")\nEXTEND_TIMEOUT_USEC=" +
                    std::to_string(kStopExtendUsec));
    }
    Sleep(10);
    waited += 10;
  }
  if (gShutdownComplete.load() != 0) {
    ServiceDebug("Server shutdown complete.\n");
  } else {
    ServiceDebug("Service timeout waiting for server shutdown.\n");
  }
  return done;
}

void StartServiceControls() {
  if (gControlThread.joinable()) return;
  if (pipe2(gControlPipe, O_CLOEXEC) != 0) {
    gControlPipe[0] = gControlPipe[1] = -1;
    return;
  }
  gControlThread = std::thread(ControlThread);
  struct sigaction action{};
  action.sa_handler = OnControlSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes the thread's blocking read after one of these handlers; a read failing with
  // EINTR would end ControlThread's loop.
  action.sa_flags = SA_RESTART;
  for (int signal : kControlSignals) (void)sigaction(signal, &action, nullptr);
  // Replaces the handler that InstallShutdownSignals put on SIGTERM, so that call must come first;
  // outside a service SIGTERM stays with the engine.
  if (gRunningAsService != 0) (void)sigaction(SIGTERM, &action, nullptr);
}

void EndServiceControls() {
  if (!gControlThread.joinable()) return;
  struct sigaction action{};
  // The three control signals are ignored first, so none of them adds a byte behind the closing 0.
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  for (int signal : kControlSignals) (void)sigaction(signal, &action, nullptr);
  const char end = 0;
  (void)!write(gControlPipe[1], &end, 1);
  // The join waits for a request in progress; ServerMain calls this after gShutdownComplete is
  // set, which ends the waits for an answer and for the shutdown.
  gControlThread.join();
  close(gControlPipe[0]);
  close(gControlPipe[1]);
  gControlPipe[0] = gControlPipe[1] = -1;
}
