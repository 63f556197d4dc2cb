// Fork sidecars: the AppleDouble file "._name" beside a file that holds its resource fork and
// Finder information (appledouble.h gives the format).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZQFile/src/appledouble.h"
#include "ZQFile/src/posix/nativeinternal.h"
#include "ZQFile/src/zqnative.h"

namespace zqposix {

namespace {

// Atomic, so that two builds running at once in this process get different temporary names.
std::atomic<uint32_t> gTempCounter{0};

// Reads exactly count bytes at offset; fewer only at the end of the file (*done tells).
int32_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset, size_t* done) {
  size_t total = 0;
  while (total < count) {
    const ssize_t n =
        pread(fd, static_cast<char*>(buffer) + total, count - total, off_t(offset + total));
    if (n < 0) {
      // A signal came before any byte was moved, so the same read is simply tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // The end of the file is not an error here: the answer is still 0, and a short read shows only
    // in *done.
    if (n == 0) break;
    total += size_t(n);
  }
  *done = total;
  return 0;
}

// Writes all count bytes or answers an errno value. After a short write the loop goes on behind
// the bytes already written.
int32_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
  size_t total = 0;
  while (total < count) {
    const ssize_t n =
        pwrite(fd, static_cast<const char*>(buffer) + total, count - total, off_t(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    total += size_t(n);
  }
  return 0;
}

// A fresh hidden name in folder for a sidecar being built.
std::string TempSidecarPath(const std::string& folder, const std::string& name) {
  char suffix[48];
  // For name "a", process 12 and counter 1 the result ends in "._a.~12.1": the process number
  // keeps processes apart, the counter the calls within one. Since it starts with "._", a leftover
  // counts as a sidecar when its folder is removed.
  std::snprintf(suffix, sizeof suffix, ".~%d.%u", int(getpid()), unsigned(++gTempCounter));
  return SidecarPath(folder, name) + suffix;
}

// Moves the built sidecar to its name without replacing one that appeared meanwhile.
int32_t PlaceNoReplace(const std::string& temp, const std::string& target) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: a hard link refuses an existing name too.
  if (link(temp.c_str(), target.c_str()) == 0) {
    // Both names stand for the same file now, so dropping the temporary one leaves the sidecar in
    // place.
    unlink(temp.c_str());
    return 0;
  }
  return errno;
}

// Writes our layout with finderInfo and the fork bytes copied from source (a sidecar open for
// reading, or -1) at sourceOffset, to a new temporary file; answers its path in *temp.
int32_t BuildSidecar(const std::string& folder, const std::string& name, const uint8_t* finderInfo,
                     int source, uint64_t sourceOffset, uint64_t forkLength, std::string* temp) {
  // The format stores the length in 32 bits. The check comes before the file is created, so there
  // is nothing to clean up.
  if (forkLength > 0xFFFFFFFFull) return EFBIG;
  *temp = TempSidecarPath(folder, name);
  // O_EXCL turns a leftover of the same name into an error instead of writing over it.
  const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  uint8_t header[kOwnResourceForkOffset];
  EncodeOwnAppleDouble(uint32_t(forkLength), finderInfo, header);
  int32_t error = WriteAt(fd, header, sizeof header, 0);
  uint64_t copied = 0;
  char buffer[65536];
  // With source -1 the caller has to pass a forkLength of 0, so that this loop does not run and
  // the sidecar gets an empty fork.
  while (error == 0 && copied < forkLength) {
    // A fork of 70000 bytes is copied as 65536 and then 4464 bytes.
    const size_t want = size_t(std::min<uint64_t>(sizeof buffer, forkLength - copied));
    size_t got = 0;
    error = ReadAt(source, buffer, want, sourceOffset + copied, &got);
    if (error == 0 && got < want) error = kNativeErrBadSidecar;  // the fork ends early
    if (error == 0) error = WriteAt(fd, buffer, got, kOwnResourceForkOffset + copied);
    copied += got;
  }
  // close can be the first call to report a failed write, so its error counts, but not over an
  // earlier one.
  if (close(fd) != 0 && error == 0) error = errno;
  // A failed build removes its own file; after a successful one the caller has to place or remove
  // it.
  if (error != 0) unlink(temp->c_str());
  return error;
}

int32_t ReadHeader(int fd, tAppleDoubleHeader* header) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  // Room for the largest header accepted. A shorter file is no error in itself: the decoder gets
  // the number of bytes read and the file size to judge by.
  uint8_t bytes[kAppleDoubleHeaderSize + kAppleDoubleMaxEntries * kAppleDoubleDescriptorSize];
  size_t got = 0;
  const int32_t error = ReadAt(fd, bytes, sizeof bytes, 0, &got);
  if (error != 0) return error;
  if (!DecodeAppleDoubleHeader(bytes, got, uint64_t(st.st_size), header)) {
    return kNativeErrBadSidecar;
  }
  return 0;
}

}  // namespace

std::string SidecarPath(const std::string& folder, const std::string& name) {
  return (folder == "/" ? std::string("/") : folder + "/") + "._" + name;
}

int32_t ReadSidecarFork(int fd, SidecarFork* fork, bool* hasFork, bool* forkIsLast) {
  tAppleDoubleHeader header;
  const int32_t error = ReadHeader(fd, &header);
  if (error != 0) return error;
  const int index = FindAppleDoubleEntry(header, kAppleDoubleResourceFork);
  *hasFork = index >= 0;
  *forkIsLast = false;
  // fork is not filled in this case, so the caller has to look at *hasFork first.
  if (index < 0) return 0;
  const tAppleDoubleEntry& entry = header.entries[index];
  fork->dataOffset = entry.offset;
  // A descriptor holds the entry's number, offset and length, 4 bytes each, so the length is 8
  // bytes in. With the 26-byte header, entry 1 has its length field at 26 + 12 + 8 = 46.
  fork->lengthFieldOffset = kAppleDoubleHeaderSize + size_t(index) * kAppleDoubleDescriptorSize + 8;
  bool last = true;
  for (uint16_t i = 0; i < header.count; ++i) {
    const tAppleDoubleEntry& other = header.entries[i];
    // The fork is last when no other entry with data starts at or behind its start, so growing it
    // runs over none of them. With the fork at 82, a filled entry at 50 does no harm, but one at
    // 200 makes it not last.
    if (int(i) != index && other.length > 0 && other.offset >= entry.offset) last = false;
  }
  *forkIsLast = last;
  return 0;
}

int32_t ReadForkLength(int fd, const SidecarFork& fork, uint64_t* length) {
  uint8_t bytes[4];
  size_t got = 0;
  const int32_t error = ReadAt(fd, bytes, 4, fork.lengthFieldOffset, &got);
  if (error != 0) return error;
  // The four bytes are big-endian: 00 01 00 02 gives 65538.
  if (got < 4) return kNativeErrBadSidecar;
  *length =
      uint64_t(bytes[0]) << 24 | uint64_t(bytes[1]) << 16 | uint64_t(bytes[2]) << 8 | bytes[3];
  return 0;
}

int32_t WriteForkLength(int fd, const SidecarFork& fork, uint64_t length) {
  // Without this check the upper bits would be cut off: 0x100000001 would be stored as 1.
  if (length > 0xFFFFFFFFull) return EFBIG;
  const uint8_t bytes[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                            uint8_t(length)};
  return WriteAt(fd, bytes, 4, fork.lengthFieldOffset);
}

// The sidecar is built whole under a temporary name and then placed, so its real name does not
// show a half-written one. If that name is already taken, the temporary file is removed and the
// error returned.
int32_t CreateSidecar(const std::string& folder, const std::string& name,
                      const uint8_t finderInfo[32]) {
  std::string temp;
  int32_t error = BuildSidecar(folder, name, finderInfo, -1, 0, 0, &temp);
  if (error != 0) return error;
  error = PlaceNoReplace(temp, SidecarPath(folder, name));
  if (error != 0) unlink(temp.c_str());
  return error;
}

// Rebuilds the sidecar in our own layout with new Finder information, or with the old when
// newFinderInfo is null. Only the Finder information and the resource fork are carried over from
// the old one.
int32_t RewriteSidecar(const std::string& folder, const std::string& name,
                       const uint8_t* newFinderInfo) {
  const std::string path = SidecarPath(folder, name);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  tAppleDoubleHeader header;
  int32_t error = ReadHeader(fd, &header);
  uint8_t finderInfo[kFinderInfoSize] = {};
  uint64_t forkOffset = 0, forkLength = 0;
  if (error == 0) {
    const int info = FindAppleDoubleEntry(header, kAppleDoubleFinderInfo);
    if (newFinderInfo != nullptr) {
      std::memcpy(finderInfo, newFinderInfo, kFinderInfoSize);
    } else if (info >= 0) {
      size_t got = 0;
      // A longer entry is cut to kFinderInfoSize; a shorter one fills the front and the rest stays
      // zero.
      const size_t want = std::min<size_t>(kFinderInfoSize, header.entries[info].length);
      error = ReadAt(fd, finderInfo, want, header.entries[info].offset, &got);
    }
    const int resource = FindAppleDoubleEntry(header, kAppleDoubleResourceFork);
    if (resource >= 0) {
      forkOffset = header.entries[resource].offset;
      forkLength = header.entries[resource].length;
    }
  }
  std::string temp;
  // fd has to stay open up to here, because the fork bytes are copied from the old sidecar through
  // it.
  if (error == 0) error = BuildSidecar(folder, name, finderInfo, fd, forkOffset, forkLength, &temp);
  close(fd);
  if (error != 0) return error;
  // This rename is meant to replace the old sidecar. A descriptor opened on the old one before
  // still refers to the old file.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = errno;
    unlink(temp.c_str());
  }
  return error;
}

}  // namespace zqposix
