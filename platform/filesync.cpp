#include "platform/filesync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int PlatformWriteAllAt(int fd, const void* data, size_t length, off_t at) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = pwrite(fd, bytes, length, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    length -= size_t(n);
    at += n;
  }
  return 0;
}

int PlatformSyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}
