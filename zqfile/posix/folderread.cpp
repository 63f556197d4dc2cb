// Files of one folder read whole through the folder's descriptor: one open by name (no walk of
// the whole path), its status, one read and the close, each made only when it waits for no disk.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqpath.h"
#include "zqfile/posix/nativeinternal.h"

using namespace zqposix;

namespace {

// openat2 below the folder: never a link, never out of it, only from the name cache.
int OpenCachedBeneath(int folder, const char* name, int flags) {
  open_how how{};
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_CACHED;
  return int(syscall(SYS_openat2, folder, name, &how, sizeof how));
}

// The file's bytes from memory the system holds: true when all `count` came.
bool ReadWholeCached(int fd, void* buffer, uint32_t count) {
  uint32_t total = 0;
  while (total < count) {
    iovec part{static_cast<char*>(buffer) + total, size_t(count - total)};
    const ssize_t n = preadv2(fd, &part, 1, off_t(total), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // would wait, refused, or the file ended early
    total += uint32_t(n);
  }
  return true;
}

}  // namespace

int32_t ZQNativeOpenFolderCached(const char* path, int32_t* folder) {
  *folder = -1;
  ParsedPath parsed;
  if (ParsePath(path, false, &parsed) != 0 || !parsed.fromDrive || parsed.names.empty() ||
      parsed.stream != Stream::kNone) {
    return kNativeErrNotCached;
  }
  const int fd = OpenWithoutLinks(parsed.ExactPath(), O_PATH | O_DIRECTORY, true);
  if (fd < 0) return kNativeErrNotCached;
  *folder = fd;
  return 0;
}

void ZQNativeCloseFolder(int32_t folder) {
  if (folder >= 0) close(folder);
}

int32_t ZQNativeReadInFolderCached(int32_t folder, const char* name, void* buffer, uint32_t room,
                                   uint32_t* length) {
  *length = 0;
  // Injected faults are met by the usual path; a sidecar is never read as a file.
  if (folder < 0 || gZQFaultEveryForTests > 0 || name == nullptr) return kNativeErrNotCached;
  const size_t n = std::strlen(name);
  if (n == 0 || !ZQIsValidName(name, n, false) || (n >= 2 && name[0] == '.' && name[1] == '_'))
    return kNativeErrNotCached;
  // Non-blocking, as the usual open opens: a pipe must not hang the caller (a plain file's read
  // is not changed by it).
  const int fd = OpenCachedBeneath(folder, name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return kNativeErrNotCached;
  int32_t error = kNativeErrNotCached;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      uint64_t(st.st_size) <= UINT32_MAX) {
    *length = uint32_t(st.st_size);
    if (*length > room) {
      error = ERANGE;
    } else if (ReadWholeCached(fd, buffer, *length)) {
      error = 0;
    }
  }
  close(fd);
  if (error == kNativeErrNotCached) *length = 0;
  return error;
}
