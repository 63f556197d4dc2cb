/*
 * Hands out shared-memory pipes and keeps one table of them, used in a server process and a client
 * process alike. On the server, QVPInitPipeDispatcher opens the socket, QVPServePipeRequests takes
 * connections and has ServeClient answer each with a block from AllocPipe, and QVPAcceptPipe then
 * gives out the id for QVPCreatePipe. A client does its half in one call, QVPOpenPipe, which waits
 * for the answer. A server slot goes from free through reserved and created to opened; a client
 * slot skips created. Both sides end in ReleaseSlot. The globals have no lock, so calls must come
 * from one thread.
 */
#include "transport/pipes/pipetable.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "platform/home.h"
#include "task/zqtask.h"

int dbgPipe = 0;

namespace {

// The rendezvous request (the wake-up message's number and its "allocate" parameter).
constexpr uint32_t kPipeRequest = 10012;
constexpr uint32_t kPipeRequestAllocate = 1;
constexpr int kAnswerWaitMs = 5000;
constexpr size_t kMaxWaitingClients = 16;

// The slot owns its mapping and descriptors. Null and -1 mean "none", and ReleaseSlot puts those
// values back, so a second release closes nothing twice.
struct tPipeSlot {
  uint32_t state = kPipeFree;
  uint32_t counter = 0;
  uint8_t* base = nullptr;
  int ownEvent = -1;   // this side waits on it
  int peerEvent = -1;  // this side writes it to wake the other
  int memfd = -1;      // the server keeps the block's descriptor until the client has it
};

std::vector<tPipeSlot> gSlots;
bool gTable = false;
bool gDebugRead = false;
uint16_t gNextCounter = 0;
// A length byte followed by the text, so at most 31 characters fit.
uint8_t gServerName[32] = {7, 'O', 'r', 'v', 'a', 'n', 't', 'a'};
std::string gRunFolder;
int gListen = -1;
// Accepted connections whose request has not been read yet, oldest first.
std::vector<int> gWaitingClients;
uint32_t gPeerUid = uint32_t(-1);
bool gPeerUidSet = false;

void ReadDebug() {
  if (gDebugRead) return;
  // Set before the read, so the setting is looked up once per process and later changes to it have
  // no effect.
  gDebugRead = true;
  dbgPipe = int(ZQGetPrivateProfileInt("DEBUG", "Local", dbgPipe));
}

// Acquire load, paired with the release store in SetField: whoever sees a stored value also sees
// what the other process wrote before it. The offset must be a multiple of 4; the second area
// starts at 65572, which is one too, so its fields stay aligned.
uint32_t Field(const uint8_t* area, uint32_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(area) + offset))
      .load(std::memory_order_acquire);
}

void SetField(uint8_t* area, uint32_t offset, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area + offset))
      .store(value, std::memory_order_release);
}

// Copies the bytes as they stand, so memory reads "PipS" on any machine, while the number depends
// on byte order: 0x53706950 on a little-endian one.
uint32_t Sig(const char (&text)[5]) {
  uint32_t value;
  std::memcpy(&value, text, 4);
  return value;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Releases what a slot holds (its block, descriptors) and frees it.
void ReleaseSlot(uint32_t index) {
  tPipeSlot& slot = gSlots[index];
  if (slot.base != nullptr) munmap(slot.base, kPipeBlockSize);
  slot.base = nullptr;
  // The wake-up call comes before the close, while the number still names this eventfd; once
  // closed, the number can be given to another descriptor.
  if (slot.ownEvent >= 0) (void)ZQTaskWakeOnDescriptor(slot.ownEvent, 0, 0, 0);
  CloseFd(&slot.ownEvent);
  CloseFd(&slot.peerEvent);
  CloseFd(&slot.memfd);
  // Only the state changes here. The counter stays, and an old id keeps matching it until the slot
  // is allocated again; the null base is what makes QVPCreatePipe and QVPAbortPipe turn such an id
  // away.
  FreeSlot(index);
}

std::string RunFolder() {
  return gRunFolder.empty() ? PlatformHomeFolder() + "/run" : gRunFolder;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path must fit together with its terminating null, so a path exactly as long as sun_path is
  // refused rather than cut.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether fd is an eventfd (the only kind of descriptor a client may hand the server).
bool IsEventFd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[64] = {};
  // readlink adds no terminator; the zeroed array and the byte held back supply it.
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

// Sends a 32-bit value with up to two descriptors.
bool SendWithFds(int socket, uint32_t value, const int* fds, int count) {
  iovec iov{&value, sizeof value};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  if (count > 0) {
    message.msg_control = control;
    // The length covers just the descriptors passed, not the whole buffer; with count 0 no control
    // data is attached at all.
    message.msg_controllen = CMSG_SPACE(size_t(count) * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(size_t(count) * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, size_t(count) * sizeof(int));
  }
  return sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(sizeof value);
}

// Receives a record of exactly `size` bytes and up to `most` descriptors (every descriptor
// received is either handed out or closed): the bytes received, or -1 (errno EAGAIN when none
// waits).
ssize_t ReceiveWithFds(int socket, void* record, size_t size, int* fds, int most, int* count,
                       int flags) {
  *count = 0;
  iovec iov{record, size};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  message.msg_control = control;
  // There is room for four descriptors, more than any caller asks for, so a surplus one arrives
  // here and can be closed instead of staying open unnoticed.
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    const size_t got = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < got; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
      if (*count < most) fds[(*count)++] = fd;
      else close(fd);
    }
  }
  // A cut record or cut control data makes the whole message void. The descriptors kept so far are
  // closed, and -2 matches neither a record size nor the -1 that means "try again".
  if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    for (int i = 0; i < *count; ++i) close(fds[i]);
    *count = 0;
    return -2;
  }
  return n;
}

uint32_t ExpectedUid() { return gPeerUidSet ? gPeerUid : uint32_t(geteuid()); }

// Answers one client's request; false while its request has not arrived.
bool ServeClient(int socket) {
  // True means the connection is finished with, whatever the outcome, and the caller closes it. A
  // hang-up (0 bytes), a malformed request and a wrong user all get id 0 as their answer.
  uint32_t request[2] = {};
  int fds[1] = {-1};
  int count = 0;
  const ssize_t n = ReceiveWithFds(socket, request, sizeof request, fds, 1, &count, MSG_DONTWAIT);
  if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel supplies these credentials, so the client cannot state them itself. A failed lookup
  // counts as another user.
  const bool sameUser = getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                        length == sizeof peer && peer.uid == ExpectedUid();
  uint32_t id = 0;
  if (!sameUser) {
    ZQprintf("QV/Pipe: Pipe refused to a process of user %lu.\n", static_cast<unsigned long>(peer.uid));
  } else if (n == ssize_t(sizeof request) && request[0] == kPipeRequest && count == 1 &&
             IsEventFd(fds[0])) {
    if (dbgPipe) ZQprintf("QV/Pipe: WinProc pipe allocation request.\n");
    // Any other parameter leaves id at 0 and is answered like a failed allocation.
    if (request[1] == kPipeRequestAllocate) id = AllocPipe();
  }
  const uint32_t index = id != 0 ? GetPipeIndex(id, true) : kPipeNoSlot;
  if (index == kPipeNoSlot) {
    (void)SendWithFds(socket, 0, nullptr, 0);
    // The client's eventfd has no slot to own it on this path, so it must be closed here.
    if (count == 1) close(fds[0]);
    return true;
  }
  tPipeSlot& slot = gSlots[index];
  // From here the slot owns the client's eventfd, and ReleaseSlot closes it if the send fails.
  slot.peerEvent = fds[0];
  // The order is fixed: QVPOpenPipe takes the first descriptor as the block and the second as the
  // eventfd it writes. Each side's ownEvent thus becomes the other side's peerEvent.
  const int handed[2] = {slot.memfd, slot.ownEvent};
  if (!SendWithFds(socket, id, handed, 2)) {
    // The client went away: its pipe is never accepted.
    ReleaseSlot(index);
    return true;
  }
  // The client has the block now; the server keeps only its mapping.
  CloseFd(&slot.memfd);
  return true;
}

// Maps the block of a memory file: the address or null.
uint8_t* MapBlock(int fd) {
  void* at = mmap(nullptr, kPipeBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
}

}  // namespace

uint32_t PipeSignatureServer() { return Sig("PipS"); }
uint32_t PipeSignatureClient() { return Sig("PipC"); }

int QVPInitPipeTable(uint32_t slots) {
  ReadDebug();
  // Capped at 2500 slots, so the highest index is 2499 and kPipeNoSlot can never name a real slot.
  if (slots > kPipeNoSlot) slots = kPipeNoSlot;
  if (gTable) {
    const uint32_t old = uint32_t(gSlots.size());
    if (slots <= old) return 0;
    try {
      // Growing may move the slots in memory, so no reference to a slot may be held across this
      // call.
      gSlots.resize(slots);
    } catch (...) {
      return 1002;
    }
    // Only the added slots are set up; running over the old ones would drop their mappings and
    // change the counters in live ids.
    InitPipes(old, slots);
    return 0;
  }
  try {
    gSlots.assign(slots, tPipeSlot{});
  } catch (...) {
    return 1002;
  }
  // Must be set before InitPipes, which otherwise calls back into this function without end.
  gTable = true;
  InitPipes(0, 0);
  return 0;
}

void InitPipes(uint32_t first, uint32_t end) {
  if (!gTable) {
    (void)QVPInitPipeTable(kPipeDefaultSlots);
    return;
  }
  // An end past the table is cut to its size, so 0 and too large a value both mean "to the last
  // slot".
  if (end == 0 || end > gSlots.size()) end = uint32_t(gSlots.size());
  for (uint32_t i = first; i < end; ++i) {
    gSlots[i].state = kPipeFree;
    gSlots[i].counter = GetNextCounter();
    // The pointer is dropped without unmapping, so the range must hold no live pipes.
    gSlots[i].base = nullptr;
  }
}

uint32_t PipeSlotCount() { return uint32_t(gSlots.size()); }

void QVPFreePipeTable() {
  for (uint32_t i = 0; i < gSlots.size(); ++i) ReleaseSlot(i);
  gSlots.clear();
  gTable = false;
}

uint32_t FindSlot(uint32_t from, uint32_t to) {
  // If the table cannot be made, the loop finds nothing and 0 is returned, which equals the slot
  // count. Callers therefore test for index >= size and not for kPipeNoSlot.
  if (!gTable) InitPipes(0, 0);
  for (uint32_t i = 0; i < gSlots.size(); ++i) {
    if (gSlots[i].state != from) continue;
    if (dbgPipe) {
      ZQprintf("QV/Pipe: Allocating slot %lu (%lu -> %lu).\n", static_cast<unsigned long>(i),
               static_cast<unsigned long>(from), static_cast<unsigned long>(to));
    }
    gSlots[i].state = to;
    return i;
  }
  return uint32_t(gSlots.size());
}

void FreeSlot(uint32_t index) {
  if (dbgPipe) ZQprintf("QV/Pipe: Freeing slot %lu.\n", static_cast<unsigned long>(index));
  if (index < gSlots.size()) gSlots[index].state = kPipeFree;
}

uint32_t FindPipeAddr(const uint8_t* base) {
  if (base == nullptr) return kPipeNoSlot;
  for (uint32_t i = 0; i < gSlots.size(); ++i) {
    if (gSlots[i].base == base) return i;
  }
  return kPipeNoSlot;
}

uint32_t GetPipeIndex(uint32_t id, bool check) {
  // Id 0x00050003 is slot 3 with counter 5. With check set, it stops matching once slot 3 is
  // allocated again under another counter.
  const uint32_t index = id & 0xFFFF;
  if (index >= gSlots.size()) return kPipeNoSlot;
  if (check && gSlots[index].counter != (id >> 16)) return kPipeNoSlot;
  return index;
}

uint32_t GetPipeCounter(uint32_t id, bool check) {
  if (GetPipeIndex(id, check) == kPipeNoSlot) return 0;
  return id >> 16;
}

uint32_t MakePipeID(uint32_t index, uint32_t counter) {
  // Counter 0 is refused so that 0 can mean "no pipe": slot 0 with counter 0 would give that very
  // id.
  if (index == kPipeNoSlot || counter == 0) return 0;
  return (counter << 16) | (index & 0xFFFF);
}

uint32_t GetNextCounter() {
  // Wraps from 65535 to 1, stepping over 0, which MakePipeID refuses.
  if (++gNextCounter == 0) ++gNextCounter;
  return gNextCounter;
}

uint32_t PipeSlotState(uint32_t index) {
  return index < gSlots.size() ? gSlots[index].state : kPipeFree;
}

uint32_t PipeSlotCounter(uint32_t index) {
  return index < gSlots.size() ? gSlots[index].counter : 0;
}

// ---- The server ----

std::string QVPPipeRendezvousPath() { return RunFolder() + "/pipe.sock"; }

void QVPSetPipeRunFolder(const std::string& folder) { gRunFolder = folder; }

void QVPSetPipePeerUidForTests(uint32_t uid) {
  gPeerUid = uid;
  gPeerUidSet = true;
}

int QVPInitPipeDispatcher(const uint8_t* pname) {
  ReadDebug();
  if (pname != nullptr) {
    // A name longer than 31 bytes is cut, and the length byte is set to what was kept. A null
    // pname keeps the present name.
    const size_t n = pname[0] < sizeof gServerName - 1 ? pname[0] : sizeof gServerName - 1;
    gServerName[0] = uint8_t(n);
    std::memcpy(gServerName + 1, pname + 1, n);
  }
  if (gListen >= 0) return 0;
  const std::string folder = RunFolder();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return 1075;
  struct stat st{};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test. An existing folder must belong to this user and is set back to 0700.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      chmod(folder.c_str(), 0700) != 0) {
    return 1075;
  }
  const std::string path = QVPPipeRendezvousPath();
  sockaddr_un address;
  if (!FillAddress(path, &address)) return 1075;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 1075;
  // A socket file left by an earlier run would make bind fail, so it is removed first.
  unlink(path.c_str());
  // bind creates the file with the mode the umask allows, here 0600, so it is never open to others
  // even briefly. The mask holds for the whole process and is put back at once.
  const mode_t old = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 16) != 0) {
    close(fd);
    return 1075;
  }
  // Stored only after listen succeeds, so a failed call leaves -1 and can be repeated.
  gListen = fd;
  if (dbgPipe) {
    ZQprintf("QV/Pipe: Pipe window (\"%.*s\") handle is %08lX.\n", int(gServerName[0]),
             reinterpret_cast<const char*>(gServerName + 1), static_cast<unsigned long>(fd));
  }
  return 0;
}

void QVPClosePipeDispatcher() {
  // Clients still waiting are dropped without an answer, which QVPOpenPipe reports as 1044. Pipes
  // already handed out stay in the table.
  for (int fd : gWaitingClients) {
    (void)ZQTaskWakeOnDescriptor(fd, 0, 0, 0);
    close(fd);
  }
  gWaitingClients.clear();
  if (gListen < 0) return;
  (void)ZQTaskWakeOnDescriptor(gListen, 0, 0, 0);
  close(gListen);
  unlink(QVPPipeRendezvousPath().c_str());
  gListen = -1;
}

int QVPServePipeRequests(uint32_t wakeBits) {
  if (gListen < 0) return 0;
  for (;;) {
    // The listening socket is non-blocking, so the loop ends when no connection is left.
    const int fd = accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    // With 16 clients waiting, the oldest is dropped for the newcomer, so silent connections
    // cannot use up descriptors or shut out new clients.
    if (gWaitingClients.size() >= kMaxWaitingClients) {
      (void)ZQTaskWakeOnDescriptor(gWaitingClients.front(), 0, 0, 0);
      close(gWaitingClients.front());
      gWaitingClients.erase(gWaitingClients.begin());
    }
    gWaitingClients.push_back(fd);
  }
  int served = 0;
  // The index moves on only past a client that stays; after an erase the next client has taken the
  // same position.
  for (size_t i = 0; i < gWaitingClients.size();) {
    const int fd = gWaitingClients[i];
    if (!ServeClient(fd)) {
      (void)ZQTaskWakeOnDescriptor(fd, POLLIN, 0, wakeBits);
      ++i;
      continue;
    }
    ++served;
    (void)ZQTaskWakeOnDescriptor(fd, 0, 0, 0);
    close(fd);
    gWaitingClients.erase(gWaitingClients.begin() + ptrdiff_t(i));
  }
  (void)ZQTaskWakeOnDescriptor(gListen, POLLIN, 0, wakeBits);
  return served;
}

uint32_t AllocPipe() {
  const uint32_t index = FindSlot(kPipeFree, kPipeReserved);
  if (index >= gSlots.size()) return 0;
  tPipeSlot& slot = gSlots[index];
  // A new counter for each allocation keeps ids from the slot's former use from matching.
  slot.counter = GetNextCounter();
  const uint32_t id = MakePipeID(index, slot.counter);
  if (dbgPipe) ZQprintf("QV/Pipe: Pipe assigned ID=%08lX.\n", static_cast<unsigned long>(id));
  char name[32];
  std::snprintf(name, sizeof name, "QVP-Pipe-%lu", static_cast<unsigned long>(slot.counter));
  if (dbgPipe) ZQprintf("QV/Pipe: Creating new pipe ID=%08lX (\"%s\")\n",
                        static_cast<unsigned long>(id), name);
  slot.memfd = memfd_create(name, MFD_CLOEXEC);
  // ftruncate gives the file the exact size QVPOpenPipe checks for, and fills it with zeros, so
  // header fields not set below, such as the read and write indexes, start at 0.
  if (slot.memfd < 0 || ftruncate(slot.memfd, kPipeBlockSize) != 0) {
    if (dbgPipe) ZQprintf("QV/Pipe: Could not create pipe.\n");
    ReleaseSlot(index);
    return 0;
  }
  if (dbgPipe) ZQprintf("QV/Pipe: Allocating 2 %lu-byte memory pipe buffers\n",
                        static_cast<unsigned long>(kPipeAreaSize));
  slot.base = MapBlock(slot.memfd);
  slot.ownEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (slot.base == nullptr || slot.ownEvent < 0) {
    if (slot.base == nullptr && dbgPipe) ZQprintf("QV/Pipe: Could not map pipe memory.\n");
    ReleaseSlot(index);
    return 0;
  }
  const uint32_t now = ZQTickCount();
  uint8_t* serverRx = QVPGetServerRxPipe(slot.base);
  uint8_t* clientRx = QVPGetClientRxPipe(slot.base);
  for (uint8_t* area : {serverRx, clientRx}) {
    SetField(area, kPipeSize, kPipeRingSize);
    SetField(area, kPipeStamp, now);
  }
  SetField(serverRx, kPipeSignature, PipeSignatureServer());
  // Only the server's receive area is marked open here; the flags of the client's area stay 0.
  SetField(serverRx, kPipeFlags, kPipeOpenBit);
  SetField(clientRx, kPipeSignature, PipeSignatureClient());
  // The state alone does not make the pipe ready: memfd is still held, and QVPAcceptPipe passes
  // the slot over until ServeClient has sent the block.
  slot.state = kPipeCreated;
  if (dbgPipe) ZQprintf("QV/Pipe: Pipe open at %08lX.\n",
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(slot.base)));
  return id;
}

uint32_t QVPAcceptPipe() {
  for (uint32_t i = 0; i < gSlots.size(); ++i) {
    // A pipe whose client has not taken its block yet is not ready.
    if (gSlots[i].state != kPipeCreated || gSlots[i].memfd >= 0) continue;
    // Moving the slot on here means the next call returns a different pipe.
    gSlots[i].state = kPipeOpened;
    return MakePipeID(i, gSlots[i].counter);
  }
  return 0;
}

int QVPCreatePipe(const char* /*name*/, uint32_t id, uint8_t** base) {
  const uint32_t index = GetPipeIndex(id, true);
  // A matching id is not enough, since a released slot keeps its counter; the null base catches
  // that case. The caller gets a borrowed pointer and gives it back through QVPClosePipe.
  if (index == kPipeNoSlot || gSlots[index].base == nullptr || (id >> 16) == 0) {
    if (dbgPipe) ZQprintf("QV/Pipe: Create pipe failed - bad ID.\n");
    return 1072;
  }
  *base = gSlots[index].base;
  if (dbgPipe) ZQprintf("QV/Pipe: Create pipe returned %08lX.\n",
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*base)));
  return 0;
}

void QVPAbortPipe(uint32_t id, uint32_t code) {
  const uint32_t index = GetPipeIndex(id, true);
  if (index == kPipeNoSlot || gSlots[index].base == nullptr) return;
  if (dbgPipe) ZQprintf("QV/Pipe: Abort pipe ID=%08lX, rc=%lu.\n", static_cast<unsigned long>(id),
                        static_cast<unsigned long>(code));
  uint8_t* rx = QVPGetServerRxPipe(gSlots[index].base);
  // The reason is stored before the flags, so a client that sees the closed bit also finds the
  // code. Flags of 1 (open) become 2 (closed), and other bits are kept.
  SetField(rx, kPipeReason, code);
  SetField(rx, kPipeFlags, (Field(rx, kPipeFlags) & ~kPipeOpenBit) | kPipeClosedBit);
  if (gSlots[index].peerEvent >= 0) {
    // An eventfd takes writes of exactly 8 bytes, hence the 64-bit value.
    const uint64_t one = 1;
    (void)!write(gSlots[index].peerEvent, &one, sizeof one);
  }
  uint8_t* base = gSlots[index].base;
  // This unmaps the server's view only; the client's own mapping keeps the memory alive, so it can
  // still read the reason.
  QVPClosePipe(true, &base);
}

// ---- The client ----

int QVPOpenPipe(const char* server, uint32_t* id, uint8_t** base) {
  ReadDebug();
  *id = 0;
  *base = nullptr;
  sockaddr_un address;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1075;
  if (!FillAddress(QVPPipeRendezvousPath(), &address) ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    if (dbgPipe) ZQprintf("QV/Pipe: Could not find server \"%s\" (1044).\n",
                          server != nullptr ? server : "");
    return 1044;
  }
  const uint32_t index = FindSlot(kPipeFree, kPipeReserved);
  if (index >= gSlots.size()) {
    close(fd);
    return 1075;
  }
  tPipeSlot& slot = gSlots[index];
  slot.ownEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const uint32_t request[2] = {kPipeRequest, kPipeRequestAllocate};
  // Stays 1075 if the eventfd could not be made; once the exchange begins, a failed send, a
  // timeout or a malformed answer gives 1044.
  int result = 1075;
  uint32_t answer = 0;
  int fds[2] = {-1, -1};
  int count = 0;
  if (slot.ownEvent >= 0) {
    iovec iov{const_cast<uint32_t*>(request), sizeof request};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &slot.ownEvent, sizeof(int));
    result = 1044;
    pollfd p{fd, POLLIN, 0};
    // The three steps run in order and stop at the first failure. The wait for an answer lasts at
    // most 5 seconds and blocks the calling thread.
    if (sendmsg(fd, &message, MSG_NOSIGNAL) == ssize_t(sizeof request) &&
        poll(&p, 1, kAnswerWaitMs) == 1 &&
        ReceiveWithFds(fd, &answer, sizeof answer, fds, 2, &count, 0) == ssize_t(sizeof answer)) {
      result = answer == 0 ? 1018 : 0;
    }
  }
  close(fd);
  if (dbgPipe && result != 1044) {
    ZQprintf("QV/Pipe: Server returned ID=%08lX.\n", static_cast<unsigned long>(answer));
  }
  // A usable answer brings both descriptors and a nonzero counter; without the counter MakePipeID
  // would return 0.
  if (result == 0 && (count != 2 || (answer >> 16) == 0)) result = 1044;
  if (result == 0) {
    struct stat st{};
    // The block must be a memory file of exactly the block's size before it is mapped.
    if (fstat(fds[0], &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(kPipeBlockSize) ||
        !IsEventFd(fds[1])) {
      result = 1044;
    } else {
      slot.base = MapBlock(fds[0]);
      if (slot.base == nullptr) result = 1075;
    }
  }
  // The mapping stays valid without the descriptor, so the block's file is closed on success and
  // on failure alike.
  if (count >= 1) close(fds[0]);
  if (result == 0) {
    slot.peerEvent = fds[1];
    // The id joins the server's counter to this process's own slot index. If the server returned
    // 0x00070002 and local slot 0 is used, the client's id is 0x00070000, so the two ids need not
    // be equal.
    slot.counter = answer >> 16;
    slot.state = kPipeOpened;
    *id = MakePipeID(index, slot.counter);
    *base = slot.base;
    uint8_t* rx = QVPGetClientRxPipe(slot.base);
    SetField(rx, kPipeStamp, ZQTickCount());
    if (dbgPipe) ZQprintf("QV/Pipe: Pipe open at %08lX.\n",
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(slot.base)));
    return 0;
  }
  // The server's eventfd was not yet given to the slot, so ReleaseSlot would not close it.
  if (count >= 2) close(fds[1]);
  ReleaseSlot(index);
  return result;
}

// ---- Both ----

void QVPClosePipe(bool server, uint8_t** base) {
  // The caller's pointer is saved and cleared first, so it ends up null even when the address is
  // unknown. A null or unknown address releases nothing.
  uint8_t* at = *base;
  *base = nullptr;
  if (dbgPipe) ZQprintf("QV/Pipe: %s pipe at %08lX.\n", server ? "Freeing" : "Closing",
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(at)));
  const uint32_t index = FindPipeAddr(at);
  if (index == kPipeNoSlot) return;
  ReleaseSlot(index);
}

uint8_t* QVPGetClientRxPipe(uint8_t* base) { return base; }
uint8_t* QVPGetServerTxPipe(uint8_t* base) { return base; }
// The second area sits at a fixed offset: the size stored in the first is the peer's to write
// and is never used to find it.
uint8_t* QVPGetServerRxPipe(uint8_t* base) {
  // The null test keeps a missing block from turning into the address 65572.
  return base != nullptr ? base + kPipeAreaSize : nullptr;
}
uint8_t* QVPGetClientTxPipe(uint8_t* base) { return QVPGetServerRxPipe(base); }

// The descriptors remain the slot's: callers may wait on or write them but must not close them,
// and they are invalid once the pipe is closed.
void QVPPipeWakeFds(const uint8_t* base, int* own, int* peer) {
  *own = *peer = -1;
  const uint32_t index = FindPipeAddr(base);
  if (index == kPipeNoSlot) return;
  *own = gSlots[index].ownEvent;
  *peer = gSlots[index].peerEvent;
}
