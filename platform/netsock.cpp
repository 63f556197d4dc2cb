// TCP sockets over IPv4 with Winsock error numbers.
#include "platform/netsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

struct tErrnoRow {
  int errnoValue;
  int winsock;
};
// errno values and the Winsock numbers Windows gives for the same failure.
constexpr tErrnoRow kErrnoTable[] = {
    {EINTR, kWSAEINTR},
    {EACCES, kWSAEACCES},
    {EPERM, kWSAEACCES},
    {EFAULT, kWSAEFAULT},
    {EINVAL, kWSAEINVAL},
    {EMFILE, kWSAEMFILE},
    {ENFILE, kWSAEMFILE},
    {EAGAIN, kWSAEWOULDBLOCK},
    {EINPROGRESS, kWSAEWOULDBLOCK},  // Winsock's non-blocking connect answers would-block
    {EALREADY, kWSAEALREADY},
    {EBADF, kWSAENOTSOCK},
    {ENOTSOCK, kWSAENOTSOCK},
    {EMSGSIZE, kWSAEMSGSIZE},
    {ENOPROTOOPT, kWSAENOPROTOOPT},
    {EPROTONOSUPPORT, kWSAEPROTONOSUPPORT},
    {EOPNOTSUPP, kWSAEOPNOTSUPP},
    {EAFNOSUPPORT, kWSAEAFNOSUPPORT},
    {EADDRINUSE, kWSAEADDRINUSE},
    {EADDRNOTAVAIL, kWSAEADDRNOTAVAIL},
    {ENETDOWN, kWSAENETDOWN},
    {ENETUNREACH, kWSAENETUNREACH},
    {ENETRESET, kWSAENETRESET},
    {ECONNABORTED, kWSAECONNABORTED},
    {ECONNRESET, kWSAECONNRESET},
    {ENOBUFS, kWSAENOBUFS},
    {ENOMEM, kWSAENOBUFS},
    {EISCONN, kWSAEISCONN},
    {ENOTCONN, kWSAENOTCONN},
    {ESHUTDOWN, kWSAESHUTDOWN},
    {EPIPE, kWSAESHUTDOWN},  // a send after the connection has gone (no signal: MSG_NOSIGNAL)
    {ETIMEDOUT, kWSAETIMEDOUT},
    {ECONNREFUSED, kWSAECONNREFUSED},
    {EHOSTDOWN, kWSAEHOSTDOWN},
    {EHOSTUNREACH, kWSAEHOSTUNREACH},
};

int Fail() { return NetErrorFromErrno(errno); }

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  return a;
}

}  // namespace

int NetErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return kWSAEINVAL;
  for (const tErrnoRow& row : kErrnoTable) {
    if (row.errnoValue == errnoValue) return row.winsock;
  }
  return 20000 + errnoValue;
}

int NetSocketTCP(int* fd_r) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Fail();
  *fd_r = fd;
  return 0;
}

int NetSocketUDP(int* fd_r) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return Fail();
  *fd_r = fd;
  return 0;
}

int NetBind(int fd, uint16_t port) {
  sockaddr_in a = MakeAddress(INADDR_ANY, port);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : Fail();
}

int NetSendTo(int fd, const void* buffer, size_t length, uint32_t address, uint16_t port) {
  sockaddr_in a = MakeAddress(address, port);
  ssize_t r;
  do {
    r = sendto(fd, buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? Fail() : 0;
}

namespace {

// A message header of one datagram: its address, its one part and room for control data.
msghdr DatagramHeader(sockaddr_in* address, iovec* part, void* control, size_t room) {
  msghdr m{};
  m.msg_name = address;
  m.msg_namelen = sizeof *address;
  m.msg_iov = part;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = room;
  return m;
}

}  // namespace

int NetSendRun(int fd, const void* buffer, size_t length, size_t segment, uint32_t address,
               uint16_t port) {
  if (segment == 0 || length <= segment) return NetSendTo(fd, buffer, length, address, port);
  sockaddr_in a = MakeAddress(address, port);
  iovec part{const_cast<void*>(buffer), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr m = DatagramHeader(&a, &part, control, sizeof control);
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t size = uint16_t(segment);
  memcpy(CMSG_DATA(c), &size, sizeof size);
  ssize_t r;
  do {
    r = sendmsg(fd, &m, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r >= 0) return 0;
  // Systems or routes without segmentation refuse the run as a whole.
  if (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
    return kWSAEOPNOTSUPP;
  }
  return Fail();
}

int NetRecvJoined(int fd, void* buffer, size_t length, size_t* received_r, size_t* segment_r,
                  uint32_t* address_r, uint16_t* port_r) {
  *received_r = 0;
  *segment_r = 0;
  sockaddr_in a{};
  iovec part{buffer, length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m = DatagramHeader(&a, &part, control, sizeof control);
  ssize_t r;
  do {
    r = recvmsg(fd, &m, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Fail();
  *received_r = size_t(r);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
    int size = 0;
    memcpy(&size, CMSG_DATA(c), sizeof size);
    if (size > 0 && size_t(size) < size_t(r)) *segment_r = size_t(size);
  }
  if (address_r != nullptr) *address_r = a.sin_addr.s_addr;
  if (port_r != nullptr) *port_r = ntohs(a.sin_port);
  return 0;
}

int NetRecvFrom(int fd, void* buffer, size_t length, size_t* received_r, uint32_t* address_r,
                uint16_t* port_r) {
  *received_r = 0;
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ssize_t r;
  do {
    r = recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&a), &size);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Fail();
  *received_r = size_t(r);
  if (address_r != nullptr) *address_r = a.sin_addr.s_addr;
  if (port_r != nullptr) *port_r = ntohs(a.sin_port);
  return 0;
}

int NetSetOption(int fd, tNetOption option, int value) {
  int level = SOL_SOCKET, name = 0;
  switch (option) {
    case tNetOption::kReceiveBuffer: name = SO_RCVBUF; break;
    case tNetOption::kReuseAddress: name = SO_REUSEADDR; break;
    case tNetOption::kKeepAlive: name = SO_KEEPALIVE; break;
    case tNetOption::kNoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case tNetOption::kInputHint: level = IPPROTO_TCP; name = TCP_INQ; break;
    case tNetOption::kSendBuffer: name = SO_SNDBUF; break;
    case tNetOption::kJoinDatagrams: level = SOL_UDP; name = UDP_GRO; break;
    case tNetOption::kLinger: {
      linger l{value >= 0 ? 1 : 0, value >= 0 ? value : 0};
      return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : Fail();
    }
  }
  if (option == tNetOption::kReceiveBuffer) {
    if (value <= 0) return kWSAEINVAL;
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &length) == 0 && current >= value) return 0;
  }
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : Fail();
}

int NetListen(int fd, uint16_t port) {
  sockaddr_in a = MakeAddress(INADDR_ANY, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail();
  return listen(fd, SOMAXCONN) == 0 ? 0 : Fail();
}

int NetConnect(int fd, uint32_t address, uint16_t port) {
  sockaddr_in a = MakeAddress(address, port);
  int r;
  do {
    r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : Fail();
}

int NetPendingError(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return Fail();
  return value == 0 ? 0 : NetErrorFromErrno(value);
}

int NetAccept(int fd, int* fd_r, uint32_t* address_r, uint16_t* port_r) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  int made;
  do {
    made = accept4(fd, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (made < 0 && errno == EINTR);
  if (made < 0) return Fail();
  *fd_r = made;
  if (address_r != nullptr) *address_r = a.sin_addr.s_addr;
  if (port_r != nullptr) *port_r = ntohs(a.sin_port);
  return 0;
}

int NetPollNow(int fd, int16_t events, int16_t* revents_r) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Fail();
  *revents_r = r == 0 ? 0 : p.revents;
  return (p.revents & POLLNVAL) != 0 ? kWSAENOTSOCK : 0;
}

int NetRecv(int fd, void* buffer, size_t length, bool peek, size_t* received_r) {
  *received_r = 0;
  ssize_t r;
  do {
    r = recv(fd, buffer, length, peek ? MSG_PEEK : 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Fail();
  *received_r = size_t(r);
  return 0;
}

int NetRecvHinted(int fd, void* buffer, size_t length, size_t* received_r, bool* more_r) {
  *received_r = 0;
  *more_r = true;
  iovec part{buffer, length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ssize_t r;
  do {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    r = recvmsg(fd, &message, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Fail();
  *received_r = size_t(r);
  // The kernel's count of what stays queued (1 at least once the peer's close is in).
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_TCP || c->cmsg_type != TCP_CM_INQ) continue;
    int queued = 1;
    memcpy(&queued, CMSG_DATA(c), sizeof queued);
    *more_r = queued != 0;
  }
  return 0;
}

int NetSend(int fd, const void* buffer, size_t length, size_t* sent_r) {
  *sent_r = 0;
  ssize_t r;
  do {
    r = send(fd, buffer, length, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Fail();
  *sent_r = size_t(r);
  return 0;
}

int NetAvailable(int fd, uint32_t* bytes_r) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) return Fail();
  *bytes_r = count > 0 ? uint32_t(count) : 0;
  return 0;
}

int NetShutdown(int fd, int how) {
  const int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return shutdown(fd, h) == 0 ? 0 : Fail();
}

int NetClose(int fd) {
  // POSIX leaves the descriptor closed even when close reports EINTR: never retry.
  return close(fd) == 0 || errno == EINTR ? 0 : Fail();
}

int NetAddressOf(int fd, bool peer, uint32_t* address_r, uint16_t* port_r) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)
                     : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  if (r != 0) return Fail();
  if (address_r != nullptr) *address_r = a.sin_addr.s_addr;
  if (port_r != nullptr) *port_r = ntohs(a.sin_port);
  return 0;
}

void NetAddressText(uint32_t address, char* text, size_t room) {
  if (room == 0) return;
  in_addr a{};
  a.s_addr = address;
  char buffer[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &a, buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
  snprintf(text, room, "%s", buffer);
}

bool NetParseAddress(const char* text, uint32_t* address_r) {
  in_addr a{};
  if (text == nullptr || inet_aton(text, &a) == 0) return false;
  *address_r = a.s_addr;
  return true;
}

int NetLookupName(const char* name, uint32_t* address_r) {
  *address_r = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int r = getaddrinfo(name, nullptr, &hints, &found);
  if (r != 0) {
    if (r == EAI_AGAIN) return 11002;
    if (r == EAI_FAIL) return 11003;
    return 11001;
  }
  int result = 11001;
  for (const addrinfo* i = found; i != nullptr; i = i->ai_next) {
    if (i->ai_family != AF_INET || i->ai_addrlen < sizeof(sockaddr_in)) continue;
    *address_r = reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr;
    result = 0;
    break;
  }
  freeaddrinfo(found);
  return result;
}
