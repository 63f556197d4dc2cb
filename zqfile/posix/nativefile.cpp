// Open files: the handle table, open and create, reads and writes of the data fork and of the
// resource fork inside its sidecar, the file pointer, end of file, flushing, times and close.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "zqfile/posix/appledouble.h"
#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"

std::atomic<uint64_t> gZQNativeFileChanges{0};

namespace zqposix {

namespace {

// The bytes of a data fork around the last reads that were asked only of memory the system holds
// (ZQNativeReadFileCached), read in one call: an object's record and its body, or a container's
// items read one after the other (forwards or backwards), are then one platform call instead of one
// each. What invalidates them: any change of a file's bytes or length made through this layer in
// this process (gZQNativeFileChanges: writes, cuts, copies, by any handle), and the next tick of
// the coarse clock (a few milliseconds; a change made by another process is seen by then, as a read
// that waited for its turn on a worker would see it). Only whole reads inside the window are
// answered from it: a read reaching past it, the end of the file included, asks the system.
struct ReadWindow {
  static constexpr uint32_t kSmall = 4096;    // a file this small is read whole at the first read
  static constexpr uint32_t kLarge = 16384;   // the window of a larger file
  static constexpr uint32_t kLargest = kZQNativeWindowLargest;  // larger reads never are

  std::mutex lock;
  std::unique_ptr<char[]> bytes;
  uint32_t capacity = 0;
  uint64_t start = 0;
  uint32_t length = 0;  // 0: nothing held
  uint64_t changes = 0;
  timespec tick{};
  int64_t lastAsked = -1;  // the offset of the last read not answered from the window
  bool refused = false;    // the file system refuses reads only of memory: no window
};

struct OpenFile {
  int fd = -1;
  bool fork = false;          // the handle reads and writes the resource fork in the sidecar
  SidecarFork place{};        // where the fork lies in the sidecar
  uint64_t forkPosition = 0;  // the fork's file pointer (the data fork uses the descriptor's)
  uint64_t ticket = 0;        // the share-table entry
  std::string posix;          // the platform path (for the tests' fault injection)
  std::atomic<bool> changed{false};  // written or cut through this handle
  uint64_t openedSize = 0;    // the length at the open (only chooses the window's size)
  ReadWindow window;
};

// Answers a read of count bytes at offset from the file's window, reading the window first when
// the read looks like one of a run (see ReadWindow). False when the read must ask the system.
bool ReadThroughWindow(OpenFile& file, void* buffer, uint32_t count, uint64_t offset,
                       uint32_t* done) {
  ReadWindow& w = file.window;
  if (count == 0 || count > ReadWindow::kLargest) return false;
  timespec now{};
  if (!CoarseTick(&now)) return false;
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.refused) return false;
  const uint64_t changes = gZQNativeFileChanges.load(std::memory_order_acquire);
  const bool current = w.length > 0 && w.changes == changes && SameTick(w.tick, now);
  if (current && offset >= w.start && offset + count <= w.start + w.length) {
    std::memcpy(buffer, w.bytes.get() + (offset - w.start), count);
    *done = count;
    return true;
  }
  // A small file is read whole at once; a larger one once a second read asks for other bytes,
  // in the direction the reads go.
  const bool small = file.openedSize <= ReadWindow::kSmall;
  const bool backwards = w.lastAsked >= 0 && offset + count <= uint64_t(w.lastAsked);
  const bool run = small || w.lastAsked >= 0;
  w.lastAsked = int64_t(offset);
  w.length = 0;
  if (!run) return false;
  const uint32_t capacity = small ? ReadWindow::kSmall : ReadWindow::kLarge;
  if (w.capacity != capacity) {
    w.bytes.reset(new (std::nothrow) char[capacity]);
    w.capacity = w.bytes ? capacity : 0;
    if (w.capacity == 0) return false;
  }
  const uint64_t end = offset + count;
  const uint64_t from = backwards ? (end > capacity ? end - capacity : 0) : offset;
  ssize_t n;
  do {
    iovec part{w.bytes.get(), capacity};
    n = preadv2(file.fd, &part, 1, off_t(from), RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) w.refused = true;  // the usual read answers it, once
  if (n <= 0) return false;
  w.start = from;
  w.length = uint32_t(n);
  w.changes = changes;
  w.tick = now;
  if (offset < w.start || end > w.start + w.length) return false;
  std::memcpy(buffer, w.bytes.get() + (offset - w.start), count);
  *done = count;
  return true;
}

// The tests' injected faults: every Nth read or write of a file under the fault path fails.
bool InjectFaultUnderPath(const OpenFile& file, int32_t kind) {
  if ((gZQFaultKindForTests & kind) == 0) return false;
  const std::string prefix = gZQFaultPathForTests != nullptr ? gZQFaultPathForTests : "";
  if (prefix.empty() || file.posix.compare(0, prefix.size(), prefix) != 0) return false;
  return ++gZQFaultSeenForTests % gZQFaultEveryForTests == 0;
}

// Every read and write asks: one test of a word that is 0 outside the fault tests.
__attribute__((always_inline)) inline bool InjectFault(const OpenFile& file, int32_t kind) {
  return __builtin_expect(gZQFaultEveryForTests > 0, 0) && InjectFaultUnderPath(file, kind);
}

// Handles are generation << 16 | slot index; a closed slot's generation moves on, so an old
// handle is recognised as stale without touching anything it once named. The slots live in
// chunks that are made when first needed and never move, so that a lookup (every read and
// write) takes no lock; the table's changes are made under gLock.
struct Slot {
  std::atomic<uint32_t> generation{1};
  std::atomic<OpenFile*> file{nullptr};  // owned by the table
};

constexpr size_t kChunkSlots = 256;
constexpr size_t kMaxSlots = 0xFFFF;
constexpr size_t kChunks = (kMaxSlots + kChunkSlots - 1) / kChunkSlots;

std::mutex gLock;
std::atomic<Slot*> gChunks[kChunks];
size_t gSlotCount = 0;  // slots handed out so far (under gLock)

// The slot of an index, null when its chunk was never made.
__attribute__((always_inline)) inline Slot* SlotAt(size_t index) {
  Slot* chunk = gChunks[index / kChunkSlots].load(std::memory_order_acquire);
  return chunk != nullptr ? &chunk[index % kChunkSlots] : nullptr;
}

tZQNativeHandle Insert(std::unique_ptr<OpenFile> file) {
  std::lock_guard<std::mutex> hold(gLock);
  size_t index = 0;
  while (index < gSlotCount && SlotAt(index)->file.load(std::memory_order_relaxed) != nullptr) {
    ++index;
  }
  if (index == gSlotCount) {
    if (gSlotCount >= kMaxSlots) return kZQInvalidNativeHandle;
    std::atomic<Slot*>& chunk = gChunks[index / kChunkSlots];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      chunk.store(new Slot[kChunkSlots], std::memory_order_release);
    }
    ++gSlotCount;
  }
  Slot* slot = SlotAt(index);
  slot->file.store(file.release(), std::memory_order_release);
  return tZQNativeHandle(slot->generation.load(std::memory_order_relaxed)) << 16 |
         tZQNativeHandle(index);
}

// Every read and write looks its handle up: kept inline.
__attribute__((always_inline)) inline OpenFile* Find(tZQNativeHandle handle) {
  const size_t index = handle & 0xFFFF;
  if (index >= kMaxSlots) return nullptr;
  Slot* slot = SlotAt(index);
  if (slot == nullptr || slot->generation.load(std::memory_order_acquire) != (handle >> 16)) {
    return nullptr;
  }
  return slot->file.load(std::memory_order_acquire);
}

std::unique_ptr<OpenFile> Remove(tZQNativeHandle handle) {
  std::lock_guard<std::mutex> hold(gLock);
  const size_t index = handle & 0xFFFF;
  if (index >= gSlotCount) return nullptr;
  Slot* slot = SlotAt(index);
  const uint32_t generation = slot->generation.load(std::memory_order_relaxed);
  if (generation != (handle >> 16)) return nullptr;
  OpenFile* file = slot->file.load(std::memory_order_relaxed);
  if (file == nullptr) return nullptr;
  slot->generation.store(generation >= 0x7FFF ? 1 : generation + 1, std::memory_order_release);
  slot->file.store(nullptr, std::memory_order_release);
  return std::unique_ptr<OpenFile>(file);
}

int OpenFlags(uint32_t access, uint32_t flags) {
  int mode = O_RDONLY;
  if ((access & kNativeAccessRead) && (access & kNativeAccessWrite)) {
    mode = O_RDWR;
  } else if (access & kNativeAccessWrite) {
    mode = O_WRONLY;
  }
  if (flags & kNativeWriteThrough) mode |= O_DSYNC;
  // Non-blocking only for the open itself: a pipe in a folder must not hang the server.
  return mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

// Opens a regular file; anything else is refused as the original platform refuses folders.
// A sidecar is never a link: one planted in its place is refused.
// The checks of a descriptor just opened for OpenRegular (closed on failure).
int32_t CheckOpened(uint32_t access, uint32_t flags, int* fd, struct stat* st) {
  if (fstat(*fd, st) != 0) {
    const int32_t error = errno;
    close(*fd);
    return error;
  }
  if (!S_ISREG(st->st_mode)) {
    close(*fd);
    return S_ISDIR(st->st_mode) ? EISDIR : EACCES;
  }
  // A file without write permission is read-only for everyone, as its read-only attribute says
  // (the system would let a privileged process write it).
  if ((access & kNativeAccessWrite) && (st->st_mode & 0222) == 0) {
    close(*fd);
    return EACCES;
  }
  // O_NONBLOCK stays: the system ignores it for a regular file's reads and writes, and clearing
  // it would cost every open a call.
  if (flags & kNativeRandomAccess) posix_fadvise(*fd, 0, 0, POSIX_FADV_RANDOM);
  return 0;
}

int32_t OpenRegular(const std::string& path, uint32_t access, uint32_t flags, int* fd,
                    struct stat* st, bool sidecar = false) {
  *fd = OpenBeneath(path, OpenFlags(access, flags) | (sidecar ? O_NOFOLLOW : 0));
  if (*fd < 0) return errno == ENXIO ? EACCES : errno;
  return CheckOpened(access, flags, fd, st);
}

int32_t OpenFork(const ResolvedPath& resolved, uint32_t access, uint32_t share, uint32_t flags,
                 std::unique_ptr<OpenFile>* file) {
  struct stat main;
  if (stat(resolved.posix.c_str(), &main) != 0) return errno;
  if (S_ISDIR(main.st_mode)) return ENOENT;  // folders have no forks here
  if (!S_ISREG(main.st_mode)) return EACCES;
  const std::string sidecar = SidecarPath(resolved.folder, resolved.name);
  for (int attempt = 0;; ++attempt) {
    int fd = -1;
    struct stat st;
    // The sidecar's header and the fork's length field are read whatever the access: the
    // descriptor always reads (the share table records the access asked for).
    int32_t error = OpenRegular(sidecar, access | kNativeAccessRead, flags, &fd, &st, true);
    if (error != 0) return error;
    SidecarFork place{};
    bool hasFork = false, isLast = false;
    error = ReadSidecarFork(fd, &place, &hasFork, &isLast);
    if (error == 0 && (access & kNativeAccessWrite) && !(hasFork && isLast)) {
      // A sidecar written elsewhere: the fork must be last to grow in place. Rewrite it into our
      // layout, unless someone here has it open.
      close(fd);
      if (attempt > 0) return kNativeErrBadSidecar;
      if (ShareIsOpen(st.st_dev, st.st_ino)) return kNativeErrSharing;
      error = RewriteSidecar(resolved.folder, resolved.name, nullptr);
      if (error != 0) return error;
      continue;
    }
    if (error == 0 && !hasFork) error = ENOENT;
    uint64_t ticket = 0;
    if (error == 0) error = ShareAcquire(st.st_dev, st.st_ino, access, share, sidecar, &ticket);
    if (error != 0) {
      close(fd);
      return error;
    }
    auto opened = std::make_unique<OpenFile>();
    opened->fd = fd;
    opened->fork = true;
    opened->place = place;
    opened->ticket = ticket;
    *file = std::move(opened);
    return 0;
  }
}

// Creates the new empty file (0600) of a resolved path in its folder; a sidecar left behind by a
// file of this name that is gone must not become the new file's, so it is removed.
int32_t CreateEmpty(const ResolvedPath& resolved) {
  const int folder = OpenFolderBeneath(resolved.folder);
  if (folder < 0) return errno;
  int32_t error = 0;
  {
    NameEdit edit;
    edit.Watch(resolved.folder, folder);
    const int fd =
        openat(folder, resolved.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      close(fd);
      unlinkat(folder, ("._" + resolved.name).c_str(), 0);
      edit.Added(resolved.folder, resolved.name);
      edit.Done();
    }
  }
  close(folder);
  return error;
}

int32_t ForkLength(const OpenFile& file, uint64_t* length) {
  return ReadForkLength(file.fd, file.place, length);
}

}  // namespace

void ForgetHandles() {
  std::vector<std::unique_ptr<OpenFile>> files;
  {
    std::lock_guard<std::mutex> hold(gLock);
    // Every slot as new: handles start again at the first generation.
    for (size_t index = 0; index < gSlotCount; ++index) {
      Slot* slot = SlotAt(index);
      if (OpenFile* file = slot->file.load(std::memory_order_relaxed)) files.emplace_back(file);
      slot->file.store(nullptr, std::memory_order_release);
      slot->generation.store(1, std::memory_order_release);
    }
    gSlotCount = 0;
  }
  for (auto& file : files) {
    ShareRelease(file->ticket);
    close(file->fd);
  }
}

}  // namespace zqposix

using namespace zqposix;

int32_t ZQNativeCreateFile(const char* path) {
  ResolvedPath resolved;
  int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.isRoot) return EEXIST;
  if (resolved.stream == Stream::kAfpInfo) return EOPNOTSUPP;
  ZQFileStep("name resolved");
  if (resolved.stream == Stream::kNone) {
    if (resolved.exists) return EEXIST;
    return CreateEmpty(resolved);
  }
  // The resource fork: the file is created with it when missing, as the original platform does
  // for a stream of a file that does not exist.
  if (!resolved.exists) {
    error = CreateEmpty(resolved);
    if (error != 0) return error;
  } else {
    struct stat st;
    if (stat(resolved.posix.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  const uint8_t none[kFinderInfoSize] = {};
  return CreateSidecar(resolved.folder, resolved.name, none);
}

namespace {

// The handle of a data fork open on fd (registered in the share table); closes fd on failure.
int32_t DataForkFile(int fd, const struct stat& st, uint32_t access, uint32_t share,
                     const std::string& posix, std::unique_ptr<OpenFile>* file) {
  uint64_t ticket = 0;
  const int32_t error = ShareAcquire(st.st_dev, st.st_ino, access, share, posix, &ticket);
  if (error != 0) {
    close(fd);
    return error;
  }
  *file = std::make_unique<OpenFile>();
  (*file)->fd = fd;
  (*file)->ticket = ticket;
  (*file)->posix = posix;
  (*file)->openedSize = uint64_t(st.st_size);
  return 0;
}

// Opens the data fork of a path whose every name is on disk as spelled, with no symbolic link on
// the way: what the name-by-name walk of ResolvePath would find, so the open of it is the one the
// walk would make (nothing outside the folder can be reached without a link), in one call.
// *tried is false, with errno set, when the path is not such a path (or the open fails): the walk
// then decides. cachedOnly: the names must be in the system's name cache.
int32_t OpenAsSpelled(const char* path, uint32_t access, uint32_t share, uint32_t flags,
                      bool cachedOnly, std::unique_ptr<OpenFile>* file, bool* tried,
                      bool* stepped) {
  *tried = false;
  *stepped = false;
  ParsedPath parsed;
  if (ParsePath(path, false, &parsed) != 0 || !parsed.fromDrive || parsed.names.empty() ||
      parsed.stream != Stream::kNone) {
    errno = EINVAL;
    return 0;
  }
  const std::string posix = parsed.ExactPath();
  // The names are known; the open finds them (a folder swapped for a link now is refused).
  ZQFileStep("name resolved");
  *stepped = true;
  int fd = OpenWithoutLinks(posix, OpenFlags(access, flags), cachedOnly);
  if (fd < 0) return 0;
  *tried = true;
  struct stat st;
  const int32_t error = CheckOpened(access, flags, &fd, &st);
  if (error != 0) return error;
  return DataForkFile(fd, st, access, share, posix, file);
}

int32_t OpenFileAt(const char* path, uint32_t access, uint32_t share, uint32_t flags,
                   bool cachedOnly, tZQNativeHandle* handle) {
  if (handle == nullptr) return EINVAL;
  *handle = kZQInvalidNativeHandle;
  if ((access & (kNativeAccessRead | kNativeAccessWrite)) == 0) return EINVAL;
  std::unique_ptr<OpenFile> file;
  bool tried = false, stepped = false;
  int32_t error = OpenAsSpelled(path, access, share, flags, cachedOnly, &file, &tried, &stepped);
  if (tried) {
    if (error != 0) return error;
  } else {
    // Unsure whether the walk waits for no disk: a name the cache knows to be missing is looked
    // for in another case in a listing the folder cache mostly holds.
    if (cachedOnly && errno != ENOENT) return kNativeErrNotCached;
    ResolvedPath resolved;
    error = ResolvePath(path, false, &resolved);
    if (error != 0) return error;
    if (resolved.isRoot) return EISDIR;
    if (resolved.stream == Stream::kAfpInfo) return EOPNOTSUPP;
    if (!resolved.exists) return ENOENT;
    if (!stepped) ZQFileStep("name resolved");
    if (resolved.stream == Stream::kResource) {
      error = OpenFork(resolved, access, share, flags, &file);
      if (error != 0) return error;
    } else {
      int fd = -1;
      struct stat st;
      error = OpenRegular(resolved.posix, access, flags, &fd, &st);
      if (error != 0) return error;
      error = DataForkFile(fd, st, access, share, resolved.posix, &file);
      if (error != 0) return error;
    }
  }
  const uint64_t ticket = file->ticket;
  const int fd = file->fd;
  *handle = Insert(std::move(file));
  if (*handle == kZQInvalidNativeHandle) {
    ShareRelease(ticket);
    close(fd);
    return EMFILE;
  }
  return 0;
}

}  // namespace

int32_t ZQNativeOpenFile(const char* path, uint32_t access, uint32_t share, uint32_t flags,
                         tZQNativeHandle* handle) {
  return OpenFileAt(path, access, share, flags, false, handle);
}

int32_t ZQNativeOpenFileCached(const char* path, uint32_t access, uint32_t share, uint32_t flags,
                               tZQNativeHandle* handle) {
  return OpenFileAt(path, access, share, flags, true, handle);
}

int32_t ZQNativeSetFilePointer(tZQNativeHandle handle, int64_t distance, int32_t method,
                               int64_t* newPosition) {
  if (newPosition != nullptr) *newPosition = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  if (method < kNativeSeekStart || method > kNativeSeekEnd) return EINVAL;
  if (!file->fork) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t position = lseek(file->fd, off_t(distance), kWhence[method]);
    if (position < 0) return errno;
    if (newPosition != nullptr) *newPosition = position;
    return 0;
  }
  int64_t origin = 0;
  if (method == kNativeSeekCurrent) origin = int64_t(file->forkPosition);
  if (method == kNativeSeekEnd) {
    uint64_t length = 0;
    const int32_t error = ForkLength(*file, &length);
    if (error != 0) return error;
    origin = int64_t(length);
  }
  const int64_t position = origin + distance;
  if (position < 0) return EINVAL;
  file->forkPosition = uint64_t(position);
  if (newPosition != nullptr) *newPosition = position;
  return 0;
}

int32_t ZQNativeReadFileCached(tZQNativeHandle handle, void* buffer, uint32_t count, int64_t offset,
                               uint32_t* done) {
  *done = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr || file->fork || buffer == nullptr || offset < 0) return EAGAIN;
  if (gZQFaultEveryForTests > 0) return EAGAIN;  // the usual path meets the injected faults
  if (ReadThroughWindow(*file, buffer, count, uint64_t(offset), done)) return 0;
  uint32_t total = 0;
  while (total < count) {
    iovec part{static_cast<char*>(buffer) + total, size_t(count - total)};
    const ssize_t n = preadv2(file->fd, &part, 1, off_t(offset + total), RWF_NOWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return EAGAIN;  // would block, or refused: the usual read answers it
    }
    if (n == 0) break;  // the end of the file
    total += uint32_t(n);
  }
  *done = total;
  return 0;
}

int32_t ZQNativeReadFile(tZQNativeHandle handle, void* buffer, uint32_t count,
                         const int64_t* offset, uint32_t* done) {
  if (done != nullptr) *done = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  if (buffer == nullptr && count > 0) return EFAULT;
  if (offset != nullptr && *offset < 0) return EINVAL;
  if (InjectFault(*file, 1)) return EIO;
  uint64_t start = 0;
  uint64_t available = count;
  if (file->fork) {
    uint64_t length = 0;
    const int32_t error = ForkLength(*file, &length);
    if (error != 0) return error;
    start = offset != nullptr ? uint64_t(*offset) : file->forkPosition;
    available = start < length ? std::min<uint64_t>(count, length - start) : 0;
  }
  uint32_t total = 0;
  while (total < available) {
    ssize_t n;
    char* at = static_cast<char*>(buffer) + total;
    const size_t want = size_t(available - total);
    if (file->fork) {
      n = pread(file->fd, at, want, off_t(file->place.dataOffset + start + total));
    } else if (offset != nullptr) {
      n = pread(file->fd, at, want, off_t(*offset + total));
    } else {
      n = read(file->fd, at, want);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done != nullptr) *done = total;
      return errno;
    }
    if (n == 0) break;
    total += uint32_t(n);
  }
  if (file->fork && offset == nullptr) file->forkPosition += total;
  if (done != nullptr) *done = total;
  return 0;
}

namespace {

// The rest of a write at an offset to a data fork after its first platform call answered first
// (bytes written, or -1 with errno): the remaining bytes, until all are written or one fails.
__attribute__((noinline)) int32_t WriteRestAt(int fd, const void* buffer, uint32_t count,
                                              int64_t offset, ssize_t first, uint32_t* done) {
  uint32_t total = 0;
  int32_t error = 0;
  ssize_t n = first;
  for (;;) {
    if (n < 0) {
      if (errno != EINTR) {
        error = errno;
        break;
      }
    } else {
      total += uint32_t(n);
    }
    if (total >= count) break;
    n = pwrite(fd, static_cast<const char*>(buffer) + total, size_t(count - total),
               off_t(offset + total));
  }
  if (done != nullptr) *done = total;
  return error;
}

// Every write but the usual one (ZQNativeWriteFile); file is null for an unknown handle.
__attribute__((noinline)) int32_t WriteFileGeneral(OpenFile* file, const void* buffer,
                                                   uint32_t count, const int64_t* offset,
                                                   uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == nullptr) return EBADF;
  if (buffer == nullptr && count > 0) return EFAULT;
  if (offset != nullptr && *offset < 0) return EINVAL;
  if (InjectFault(*file, 2)) return EIO;
  file->changed.store(true, std::memory_order_relaxed);
  uint64_t start = 0;
  if (file->fork) {
    start = offset != nullptr ? uint64_t(*offset) : file->forkPosition;
    if (start + count > 0xFFFFFFFFull) return EFBIG;  // fork lengths are 32-bit
  }
  uint32_t total = 0;
  int32_t error = 0;
  while (total < count) {
    ssize_t n;
    const char* at = static_cast<const char*>(buffer) + total;
    const size_t want = size_t(count - total);
    if (file->fork) {
      n = pwrite(file->fd, at, want, off_t(file->place.dataOffset + start + total));
    } else if (offset != nullptr) {
      n = pwrite(file->fd, at, want, off_t(*offset + total));
    } else {
      n = write(file->fd, at, want);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    total += uint32_t(n);
  }
  if (file->fork && total > 0) {
    // The fork's length field follows the data, so a crash in between loses at most the new
    // bytes, never the header's consistency.
    uint64_t length = 0;
    int32_t lengthError = ForkLength(*file, &length);
    if (lengthError == 0 && start + total > length) {
      lengthError = WriteForkLength(file->fd, file->place, start + total);
    }
    if (error == 0) error = lengthError;
    if (offset == nullptr) file->forkPosition += total;
  }
  if (done != nullptr) *done = total;
  return error;
}

}  // namespace

int32_t ZQNativeWriteFile(tZQNativeHandle handle, const void* buffer, uint32_t count,
                          const int64_t* offset, uint32_t* done) {
  const NoteFileChangeOnReturn note;
  OpenFile* file = Find(handle);
  // The usual write, some bytes at an offset of a data fork outside the fault tests: one platform
  // call and no other test when it writes them all.
  if (__builtin_expect(file != nullptr && !file->fork && offset != nullptr && *offset >= 0 &&
                           buffer != nullptr && count > 0 && gZQFaultEveryForTests <= 0,
                       1)) {
    if (!file->changed.load(std::memory_order_relaxed)) {
      file->changed.store(true, std::memory_order_relaxed);  // its close must reach the disk
    }
    const ssize_t n = pwrite(file->fd, buffer, size_t(count), off_t(*offset));
    if (__builtin_expect(n == ssize_t(count), 1)) {
      if (done != nullptr) *done = count;
      return 0;
    }
    return WriteRestAt(file->fd, buffer, count, *offset, n, done);
  }
  return WriteFileGeneral(file, buffer, count, offset, done);
}

int32_t ZQNativeWriteTarget(tZQNativeHandle handle) {
  OpenFile* file = Find(handle);
  return file != nullptr && !file->fork ? file->fd : -1;
}

int32_t ZQNativeWriteTargetRest(int32_t target, const void* buffer, uint32_t count, int64_t offset,
                                int64_t first, uint32_t* done) {
  const NoteFileChangeOnReturn note;
  return WriteRestAt(target, buffer, count, offset, ssize_t(first), done);
}

int32_t ZQNativeFlushFile(tZQNativeHandle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  return fsync(file->fd) == 0 ? 0 : errno;
}

int32_t ZQNativeSetEndOfFile(tZQNativeHandle handle, int64_t length) {
  const NoteFileChangeOnReturn note;
  OpenFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  if (length < 0) return EINVAL;
  file->changed.store(true, std::memory_order_relaxed);
  if (!file->fork) {
    if (ftruncate(file->fd, off_t(length)) != 0) return errno;
    return lseek(file->fd, off_t(length), SEEK_SET) < 0 ? errno : 0;
  }
  if (uint64_t(length) > 0xFFFFFFFFull) return EFBIG;
  if (ftruncate(file->fd, off_t(file->place.dataOffset + uint64_t(length))) != 0) return errno;
  const int32_t error = WriteForkLength(file->fd, file->place, uint64_t(length));
  if (error == 0) file->forkPosition = uint64_t(length);
  return error;
}

int32_t ZQNativeSetFileTimes(tZQNativeHandle handle, const uint64_t* /*creation*/,
                             const uint64_t* lastAccess, const uint64_t* lastWrite) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  struct timespec times[2];
  const uint64_t* given[2] = {lastAccess, lastWrite};
  for (int i = 0; i < 2; ++i) {
    if (given[i] == nullptr) {
      times[i].tv_sec = 0;
      times[i].tv_nsec = UTIME_OMIT;
    } else {
      int64_t seconds = 0, nanoseconds = 0;
      TimespecFromNative(*given[i], &seconds, &nanoseconds);
      times[i].tv_sec = time_t(seconds);
      times[i].tv_nsec = long(nanoseconds);
    }
  }
  return futimens(file->fd, times) == 0 ? 0 : errno;
}

bool ZQNativeCloseIsQuick(tZQNativeHandle handle) {
  OpenFile* file = Find(handle);
  return file != nullptr && !file->fork && !file->changed.load(std::memory_order_relaxed);
}

int32_t ZQNativeCloseFile(tZQNativeHandle handle) {
  std::unique_ptr<OpenFile> file = Remove(handle);
  if (!file) return EBADF;
  ShareRelease(file->ticket);
  return close(file->fd) == 0 ? 0 : errno;
}

void ZQNativeForgetForTests() {
  ForgetHandles();
  ForgetSearches();
  ForgetDriveMap();
  ZQNativeForgetRoots();
}
