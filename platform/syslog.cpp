/*
 * Formats log entries and sends each as one datagram over a Unix socket that stays open between
 * calls. The path, the ident and the socket are shared by all threads and guarded by gLock.
 * Connecting is left to the write: setting a path only closes the old socket, and the next entry
 * connects to the new one.
 */
#include "platform/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr const char* kDefaultSocket = "/dev/log";
constexpr const char* kDefaultIdent = "qvszel";
constexpr int kFacilityDaemon = 3;
constexpr size_t kMaxText = 2047;
constexpr size_t kMaxIdent = 31;

std::mutex gLock;
std::string gSocketPath = kDefaultSocket;
std::string gIdent = kDefaultIdent;
int gSocket = -1;

void CloseSocketLocked() {
  if (gSocket >= 0) close(gSocket);
  gSocket = -1;
}

// Connects the datagram socket; answers 0 or the errno.
int ConnectLocked() {
  if (gSocket >= 0) return 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the copy below includes the terminator.
  if (gSocketPath.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  memcpy(address.sun_path, gSocketPath.c_str(), gSocketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  // Stored only once connected, so a gSocket of 0 or more means a socket ready for send.
  gSocket = fd;
  return 0;
}

}  // namespace

void PlatformSyslogSetSocket(const char* path) {
  std::lock_guard<std::mutex> hold(gLock);
  CloseSocketLocked();
  gSocketPath = (path != nullptr && *path != 0) ? path : kDefaultSocket;
}

void PlatformSyslogSetIdent(const char* ident) {
  std::lock_guard<std::mutex> hold(gLock);
  gIdent = (ident != nullptr && *ident != 0) ? std::string(ident).substr(0, kMaxIdent)
                                             : kDefaultIdent;
}

int PlatformSyslogWrite(int severity, const char* text) {
  if (severity < 0 || severity > 7) severity = kSyslogError;
  std::string body = text != nullptr ? std::string(text).substr(0, kMaxText) : std::string();
  for (char& c : body) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative and turn into blanks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);

  std::lock_guard<std::mutex> hold(gLock);
  char head[96];
  // Severity 3 gives 3 * 8 + 3, so the entry starts with "<27>".
  snprintf(head, sizeof head, "<%d>%s %s[%d]: ", kFacilityDaemon * 8 + severity, stamp,
           gIdent.c_str(), int(getpid()));
  const std::string datagram = head + body;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int error = ConnectLocked();
    if (error != 0) return error;
    // Never wait for a slow receiver: a full queue loses the entry instead.
    if (send(gSocket, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
      return 0;
    }
    const int sendError = errno;
    // A full queue leaves the connection good, so the socket is kept and the entry dropped. Other
    // errors get one more try on a new socket.
    if (sendError == EAGAIN || sendError == EWOULDBLOCK || attempt == 1) return sendError;
    // A restarted receiver leaves the old connection dead: reconnect once.
    CloseSocketLocked();
  }
  return 0;
}
