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

#include "zqfile/posix/appledouble.h"
#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"

namespace zqposix {

namespace {

// Reads and edits the "._name" companions directly and rebuilds them through temporary files.
// ReadSidecarFork decodes the header and finds where the fork and its length field lie, and
// ReadForkLength and WriteForkLength then work on that field alone. The functions that create,
// replace or rewrite a sidecar build a complete file under a temporary name in the same folder and
// rename it into place, so a reader finds a whole file under the real name. Errors come back as
// errno values or kNativeErrBadSidecar, with 0 for success. This counter keeps temporary names
// apart within one process.
std::atomic<uint32_t> gTempCounter{0};

// Reads exactly count bytes at offset; fewer only at the end of the file (*done tells).
int32_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset, size_t* done) {
  size_t total = 0;
  while (total < count) {
    const ssize_t n =
        pread(fd, static_cast<char*>(buffer) + total, count - total, off_t(offset + total));
    if (n < 0) {
      // An interrupted call moved nothing, so the loop repeats it from the same total.
      if (errno == EINTR) continue;
      // *done is left unset here, so callers must look at the error before they use it.
      return errno;
    }
    if (n == 0) break;
    total += size_t(n);
  }
  *done = total;
  return 0;
}

int32_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
  const NoteFileChangeOnReturn note;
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

std::string SidecarName(const std::string& name) { return "._" + name; }

// A fresh hidden name for a sidecar of name being built.
std::string TempSidecarName(const std::string& name) {
  char suffix[48];
  // In process 1234 the first call for "a" gives "._a.~1234.1" and the next "._a.~1234.2". The pid
  // keeps processes apart.
  std::snprintf(suffix, sizeof suffix, ".~%d.%u", int(getpid()), unsigned(++gTempCounter));
  return SidecarName(name) + suffix;
}

// Moves the built sidecar to its name in folder (a descriptor) without replacing one that
// appeared meanwhile.
int32_t PlaceNoReplace(int folder, const std::string& temp, const std::string& target) {
  if (renameat2(folder, temp.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these three errors suggest that the flag is unsupported. Others, such as EEXIST for a
  // taken name, are the real answer and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: a hard link refuses an existing name too.
  if (linkat(folder, temp.c_str(), folder, target.c_str(), 0) == 0) {
    // After the link the file has both names, so dropping the temporary one completes the move.
    unlinkat(folder, temp.c_str(), 0);
    return 0;
  }
  // The temporary file still exists on failure, and the caller removes it.
  return errno;
}

// Writes our layout with finderInfo and the fork bytes copied from source (a sidecar open for
// reading, or -1) at sourceOffset, to a new temporary file in folder (a descriptor); answers its
// name in *temp.
int32_t BuildSidecar(int folder, const std::string& name, const uint8_t* finderInfo, int source,
                     uint64_t sourceOffset, uint64_t forkLength, std::string* temp) {
  // The format stores the fork length in 32 bits, and the cast below would cut off a larger one.
  if (forkLength > 0xFFFFFFFFull) return EFBIG;
  *temp = TempSidecarName(name);
  const int fd = openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Nothing was created, so there is nothing to unlink.
  if (fd < 0) return errno;
  uint8_t header[kOwnResourceForkOffset];
  EncodeOwnAppleDouble(uint32_t(forkLength), finderInfo, header);
  int32_t error = WriteAt(fd, header, sizeof header, 0);
  uint64_t copied = 0;
  char buffer[65536];
  // A fork of 70000 bytes takes two passes, 65536 and then 4464. With forkLength 0 the loop never
  // runs, which is why source may be -1.
  while (error == 0 && copied < forkLength) {
    const size_t want = size_t(std::min<uint64_t>(sizeof buffer, forkLength - copied));
    size_t got = 0;
    error = ReadAt(source, buffer, want, sourceOffset + copied, &got);
    if (error == 0 && got < want) error = kNativeErrBadSidecar;  // the fork ends early
    if (error == 0) error = WriteAt(fd, buffer, got, kOwnResourceForkOffset + copied);
    copied += got;
  }
  // Close can report a late write error, but an earlier error takes precedence.
  if (close(fd) != 0 && error == 0) error = errno;
  // A failed build leaves no file behind, while after success the caller must rename or remove
  // *temp.
  if (error != 0) unlinkat(folder, temp->c_str(), 0);
  return error;
}

int32_t ReadHeader(int fd, tAppleDoubleHeader* header) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  // Room for the largest accepted entry table. A shorter file just yields a smaller got, which the
  // decoder receives along with the real file size.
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
  // The root already ends in a slash: "/" and "a" give "/._a", while "/docs" and "a" give
  // "/docs/._a".
  return (folder == "/" ? std::string("/") : folder + "/") + "._" + name;
}

int32_t ReadSidecarFork(int fd, SidecarFork* fork, bool* hasFork, bool* forkIsLast) {
  tAppleDoubleHeader header;
  const int32_t error = ReadHeader(fd, &header);
  if (error != 0) return error;
  const int index = FindAppleDoubleEntry(header, kAppleDoubleResourceFork);
  *hasFork = index >= 0;
  *forkIsLast = false;
  // A sidecar without a fork is no error: the result is 0 with *hasFork false, and *fork is not
  // filled in.
  if (index < 0) return 0;
  const tAppleDoubleEntry& entry = header.entries[index];
  fork->dataOffset = entry.offset;
  // The length follows the 4-byte id and 4-byte offset in a descriptor. With AppleDouble's 26-byte
  // header and 12-byte descriptors, index 1 gives 26 + 12 + 8 = 46.
  fork->lengthFieldOffset = kAppleDoubleHeaderSize + size_t(index) * kAppleDoubleDescriptorSize + 8;
  bool last = true;
  for (uint16_t i = 0; i < header.count; ++i) {
    const tAppleDoubleEntry& other = header.entries[i];
    // Empty entries occupy no bytes and don't count. With the fork at 82, a 10-byte entry at 300
    // makes last false, and one at 50 does not.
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
  if (got < 4) return kNativeErrBadSidecar;
  *length =
      uint64_t(bytes[0]) << 24 | uint64_t(bytes[1]) << 16 | uint64_t(bytes[2]) << 8 | bytes[3];
  return 0;
}

// Changes only the length field in the header; the fork's bytes and the file's size stay as they
// are.
int32_t WriteForkLength(int fd, const SidecarFork& fork, uint64_t length) {
  if (length > 0xFFFFFFFFull) return EFBIG;
  const uint8_t bytes[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                            uint8_t(length)};
  return WriteAt(fd, bytes, 4, fork.lengthFieldOffset);
}

int32_t CreateSidecar(const std::string& folder, const std::string& name,
                      const uint8_t finderInfo[32]) {
  const int dir = OpenFolderBeneath(folder);
  if (dir < 0) return errno;
  std::string temp;
  int32_t error = BuildSidecar(dir, name, finderInfo, -1, 0, 0, &temp);
  if (error == 0) {
    // An existing sidecar is kept: the call then fails and the new file is removed.
    error = PlaceNoReplace(dir, temp, SidecarName(name));
    if (error != 0) unlinkat(dir, temp.c_str(), 0);
  }
  close(dir);
  return error;
}

int32_t ReplaceSidecarFork(const std::string& folder, const std::string& name, const void* data,
                           uint64_t size) {
  if (size > 0xFFFFFFFFull) return EFBIG;
  const int dir = OpenFolderBeneath(folder);
  if (dir < 0) return errno;
  const std::string sidecar = SidecarName(name);
  // Stays zero when there is no old sidecar or it has no Finder information.
  uint8_t finderInfo[kFinderInfoSize] = {};
  mode_t mode = 0600;
  const int old = openat(dir, sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (old >= 0) {
    struct stat st;
    // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
    if (fstat(old, &st) == 0) mode = st.st_mode & 07777;
    tAppleDoubleHeader header;
    if (ReadHeader(old, &header) == 0) {
      const int info = FindAppleDoubleEntry(header, kAppleDoubleFinderInfo);
      if (info >= 0) {
        size_t got = 0;
        // A shorter entry leaves the rest of the 32 bytes zero, and a longer one is cut to fit the
        // array.
        const size_t want = std::min<size_t>(kFinderInfoSize, header.entries[info].length);
        ReadAt(old, finderInfo, want, header.entries[info].offset, &got);
      }
    }
    close(old);
  }
  const std::string temp = TempSidecarName(name);
  const int fd =
      openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int32_t error = errno;
    close(dir);
    return error;
  }
  uint8_t header[kOwnResourceForkOffset];
  EncodeOwnAppleDouble(uint32_t(size), finderInfo, header);
  int32_t error = WriteAt(fd, header, sizeof header, 0);
  if (error == 0 && size > 0) error = WriteAt(fd, data, size_t(size), kOwnResourceForkOffset);
  // Set on the descriptor because the file was created 0600, and fchmod is not subject to the
  // umask.
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  // The contents must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(dir, temp.c_str(), dir, sidecar.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(dir, temp.c_str(), 0);
  } else {
    (void)SyncFolder(dir);
  }
  close(dir);
  return error;
}

// Rebuilds an existing sidecar in the layout of BuildSidecar, copying its fork across. A null
// newFinderInfo keeps the old Finder information; a missing sidecar is an error.
int32_t RewriteSidecar(const std::string& folder, const std::string& name,
                       const uint8_t* newFinderInfo) {
  const int dir = OpenFolderBeneath(folder);
  if (dir < 0) return errno;
  const std::string sidecar = SidecarName(name);
  const int fd = openat(dir, sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int32_t error = errno;
    close(dir);
    return error;
  }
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
  // fd is the source of the fork bytes, so it must stay open until the build returns.
  if (error == 0) error = BuildSidecar(dir, name, finderInfo, fd, forkOffset, forkLength, &temp);
  close(fd);
  // The rename swaps the file in one step. Descriptors already open on the old sidecar still refer
  // to the old file, so offsets taken from it don't apply to the new one.
  if (error == 0 && renameat(dir, temp.c_str(), dir, sidecar.c_str()) != 0) {
    error = errno;
    unlinkat(dir, temp.c_str(), 0);
  }
  close(dir);
  return error;
}

}  // namespace zqposix
