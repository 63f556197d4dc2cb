// Finder information of a file, kept in the AppleDouble sidecar beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zqfile/posix/appledouble.h"
#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"

namespace zqposix {

namespace {

// Resolves path to an existing regular file without a stream suffix. A folder has no Finder
// information here: reading answers ENOENT, writing EISDIR.
int32_t ResolveFile(const char* path, bool reading, ResolvedPath* resolved) {
  const int32_t error = ResolvePath(path, false, resolved);
  if (error != 0) return error;
  if (resolved->stream != Stream::kNone) return kNativeErrInvalidName;
  if (resolved->isRoot) return EISDIR;
  if (!resolved->exists) return ENOENT;
  struct stat st;
  if (stat(resolved->posix.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return reading ? ENOENT : EISDIR;
  if (!S_ISREG(st.st_mode)) return EACCES;
  return 0;
}

// Reads the header of the sidecar open on fd and finds the Finder information: *offset and
// *length of its data, *length 0 when there is none.
int32_t FindInfo(int fd, uint64_t* offset, uint32_t* length) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  uint8_t bytes[kAppleDoubleHeaderSize + kAppleDoubleMaxEntries * kAppleDoubleDescriptorSize];
  ssize_t got;
  do {
    got = pread(fd, bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  tAppleDoubleHeader header;
  if (!DecodeAppleDoubleHeader(bytes, size_t(got), uint64_t(st.st_size), &header)) {
    return kNativeErrBadSidecar;
  }
  const int index = FindAppleDoubleEntry(header, kAppleDoubleFinderInfo);
  *offset = index >= 0 ? header.entries[index].offset : 0;
  *length = index >= 0 ? header.entries[index].length : 0;
  return 0;
}

}  // namespace

}  // namespace zqposix

using namespace zqposix;

int32_t ZQNativeGetFinderInfo(const char* path, uint8_t finderInfo[32]) {
  ResolvedPath resolved;
  int32_t error = ResolveFile(path, true, &resolved);
  if (error != 0) return error;
  const int fd = OpenBeneath(SidecarPath(resolved.folder, resolved.name),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  uint64_t offset = 0;
  uint32_t length = 0;
  error = FindInfo(fd, &offset, &length);
  if (error == 0 && length == 0) error = ENOENT;
  if (error == 0) {
    uint8_t bytes[kFinderInfoSize] = {};
    const size_t want = std::min<size_t>(length, kFinderInfoSize);
    const ssize_t got = pread(fd, bytes, want, off_t(offset));
    if (got < 0) {
      error = errno;
    } else if (size_t(got) < want) {
      error = kNativeErrBadSidecar;
    } else {
      std::memcpy(finderInfo, bytes, kFinderInfoSize);
    }
  }
  close(fd);
  return error;
}

int32_t ZQNativeSetFinderInfo(const char* path, const uint8_t finderInfo[32]) {
  const NoteFileChangeOnReturn note;
  ResolvedPath resolved;
  int32_t error = ResolveFile(path, false, &resolved);
  if (error != 0) return error;
  const std::string sidecar = SidecarPath(resolved.folder, resolved.name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = OpenBeneath(sidecar, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return errno;
      error = CreateSidecar(resolved.folder, resolved.name, finderInfo);
      if (error != EEXIST) return error;
      continue;  // someone made one meanwhile: update it
    }
    uint64_t offset = 0;
    uint32_t length = 0;
    error = FindInfo(fd, &offset, &length);
    if (error == 0 && length >= kFinderInfoSize) {
      ssize_t written;
      do {
        written = pwrite(fd, finderInfo, kFinderInfoSize, off_t(offset));
      } while (written < 0 && errno == EINTR);
      error = written < 0 ? errno : (size_t(written) < kFinderInfoSize ? ENOSPC : 0);
      close(fd);
      return error;
    }
    struct stat st;
    const bool open = fstat(fd, &st) == 0 && ShareIsOpen(st.st_dev, st.st_ino);
    close(fd);
    if (error != 0) return error;
    // No room for the information: the sidecar is rewritten whole, which must not happen under
    // someone reading its fork.
    if (open) return kNativeErrSharing;
    return RewriteSidecar(resolved.folder, resolved.name, finderInfo);
  }
  return EEXIST;
}
