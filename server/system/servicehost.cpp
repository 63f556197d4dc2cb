#include "server/system/servicehost.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/shell/zqshell.h"
#include "platform/syslog.h"
#include "seams/server/engineseam.h"

tServiceOptions gWSO;
int gRunningAsService = 0;

namespace {

std::atomic<bool> gStoppingTold{false};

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
