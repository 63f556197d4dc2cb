/*
 * Runs both ends of a local command channel. The server side opens a non-blocking listening
 * socket, parks accepted clients in gWaiting until their record arrives, checks the sender's user
 * and the record's size, hands the record to gOnCopyData and sends the answer back.
 * ZQConCommandSocketPending tells whether ZQConServeCommandSocket has work, reusing the main
 * loop's last look when that look covers the whole socket. This state is plain and unlocked, so
 * the server calls belong on one thread; ZQConSendCommand uses none of it.
 */
#include "base/console/zqconsocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"

int32_t (*gOnCopyData)(uintptr_t, uint32_t, uint32_t, const void*) = nullptr;
bool (*gZQConWatchDescriptor)(int, bool) = nullptr;

namespace {

// A descriptor of the socket and whether the main loop watches it.
struct tConFd {
  int fd;
  bool watched;
};

int gListen = -1;
bool gListenWatched = false;
std::string gPath;
std::vector<tConFd> gWaiting;  // accepted connections whose record has not arrived yet
constexpr size_t kMaxWaiting = 16;
uint32_t gUid = uint32_t(-1);
bool gUidSet = false;
// A look of the main loop at the watched descriptors that no pending check has used yet, and
// whether it saw input.
bool gLookFresh = false;
bool gLookInput = false;

uint32_t ExpectedUid() { return gUidSet ? gUid : uint32_t(geteuid()); }

// Answers whether the main loop watches fd from now on.
bool Watch(int fd, bool watch) {
  // The hook is called before watch is tested, so that a request to stop watching reaches it too;
  // that request and a missing hook both answer false.
  return gZQConWatchDescriptor != nullptr && gZQConWatchDescriptor(fd, watch) && watch;
}

// Closes a connection that waited for its record.
void Drop(size_t index) {
  (void)Watch(gWaiting[index].fd, false);
  // The watch has ended by now: once closed, the number can be given to another file.
  close(gWaiting[index].fd);
  gWaiting.erase(gWaiting.begin() + long(index));
}

// Whether every descriptor of the socket is watched by the main loop (its looks cover them all).
bool AllWatched() {
  if (!gListenWatched) return false;
  for (const tConFd& c : gWaiting) {
    if (!c.watched) return false;
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// Leaves fd open whatever it answers; closing is the caller's part. The sender is checked before a
// byte is read.
int ZQConServeConnection(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
      peer.uid != ExpectedUid()) {
    ZQprintf("Command refused: the sender (uid %lu) is not the server's user.\n",
             (unsigned long)peer.uid);
    return 0;
  }
  // One byte more than the largest record: recv cuts a longer message to 8 + 4096 + 1 = 4105
  // bytes, which no allowed size matches, so it is refused instead of passing as a whole record of
  // 4096.
  std::vector<unsigned char> buffer(8 + kZQConMaxRecord + 1);
  const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
  if (n < 8) return 0;
  uint32_t type, size;
  memcpy(&type, buffer.data(), 4);
  memcpy(&size, buffer.data() + 4, 4);
  if (size > kZQConMaxRecord || size_t(n) != 8 + size_t(size)) {
    ZQprintf("Command refused: a record of %lu bytes does not match its size.\n", (unsigned long)n);
    return 0;
  }
  const int32_t answer =
      gOnCopyData != nullptr ? gOnCopyData(uintptr_t(peer.pid), type, size, buffer.data() + 8) : -1;
  (void)send(fd, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
  return 1;
}

void ZQConSetCommandSocketUidForTests(uint32_t uid) {
  gUid = uid;
  gUidSet = true;
}

bool ZQConOpenCommandSocket(const std::string& folder) {
  ZQConCloseCommandSocket();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    ZQprintf("Command socket folder %s cannot be made (%s).\n", folder.c_str(), strerror(errno));
    return false;
  }
  struct stat st{};
  // lstat does not follow a link, so a link to a folder fails the test. The chmod comes last, once
  // the folder is known to be the user's own.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      chmod(folder.c_str(), 0700) != 0) {
    ZQprintf("Command socket folder %s is not a private folder of this user.\n", folder.c_str());
    return false;
  }
  const std::string path = folder + "/command.sock";
  sockaddr_un address;
  if (!FillAddress(path, &address)) return false;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  // bind creates the file with 0777 less the mask, here 0600. The mask belongs to the whole
  // process, so it is put back at once.
  const mode_t old = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 8) != 0) {
    ZQprintf("Command socket %s cannot be opened (%s).\n", path.c_str(), strerror(errno));
    close(fd);
    return false;
  }
  gListen = fd;
  gPath = path;
  gListenWatched = Watch(fd, true);
  gLookFresh = false;
  return true;
}

void ZQConCloseCommandSocket() {
  while (!gWaiting.empty()) Drop(gWaiting.size() - 1);
  if (gListen >= 0) {
    (void)Watch(gListen, false);
    close(gListen);
    unlink(gPath.c_str());
  }
  gListen = -1;
  gListenWatched = false;
  gLookFresh = false;
  gPath.clear();
}

const std::string& ZQConCommandSocketPath() { return gPath; }

int ZQConServeCommandSocket() {
  if (gListen < 0) return 0;
  // What the last look saw is served now: the look is out of date.
  gLookFresh = false;
  for (;;) {
    const int fd = accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    // With 16 held, the oldest gives way, which keeps the list within the array that
    // ZQConCommandSocketPending polls.
    if (gWaiting.size() >= kMaxWaiting) Drop(0);
    gWaiting.push_back(tConFd{fd, Watch(fd, true)});
  }
  int served = 0;
  // Drop moves the next connection into place i, so i advances only past one that is kept.
  for (size_t i = 0; i < gWaiting.size();) {
    const int result = ZQConServeConnection(gWaiting[i].fd);
    if (result < 0) {
      ++i;
      continue;
    }
    served += result;
    Drop(i);
  }
  return served;
}

bool ZQConCommandSocketPending() {
  if (gListen < 0) return false;
  if (gLookFresh && AllWatched()) {
    gLookFresh = false;
    return gLookInput;
  }
  pollfd p[1 + kMaxWaiting];
  p[0] = pollfd{gListen, POLLIN, 0};
  nfds_t n = 1;
  for (const tConFd& c : gWaiting) p[n++] = pollfd{c.fd, POLLIN, 0};
  // A client that hung up counts as well, so that it is served and dropped; a failed poll answers
  // false.
  return poll(p, n, 0) > 0;
}

void ZQConWatchedLook(bool input) {
  gLookFresh = true;
  gLookInput = input;
}

// Blocks until the record is sent and, with answer set, until the server replies; with a null
// answer, true means sent, not handled.
bool ZQConSendCommand(const std::string& path, uint32_t type, const void* data, uint32_t size,
                      int32_t* answer) {
  sockaddr_un address;
  if (size > kZQConMaxRecord || !FillAddress(path, &address)) return false;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::vector<unsigned char> record(8 + size_t(size));
  memcpy(record.data(), &type, 4);
  memcpy(record.data() + 4, &size, 4);
  if (size > 0) memcpy(record.data() + 8, data, size);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(fd, record.data(), record.size(), MSG_NOSIGNAL) == ssize_t(record.size());
  if (ok && answer != nullptr) {
    // A refusal closes the connection without a reply, so recv falls short of 4 bytes.
    ok = recv(fd, answer, sizeof *answer, 0) == ssize_t(sizeof *answer);
  }
  close(fd);
  return ok;
}
