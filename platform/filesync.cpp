#include "platform/filesync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

size_t PlatformReadAllAt(int fd, void* data, size_t length, off_t at) {
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, bytes + done, length - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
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

int PlatformReplaceFile(const std::string& path, const void* data, size_t length,
                        void (*step)()) {
  const auto Step = [step] {
    if (step != nullptr) step();
  };
  const std::string fresh = path + ".$NW";
  Step();
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  Step();
  int error = PlatformWriteAllAt(fd, data, length, 0);
  Step();
  if (error == 0 && fsync(fd) != 0) error = errno;
  close(fd);
  if (error == 0) {
    Step();
    if (rename(fresh.c_str(), path.c_str()) != 0) error = errno;
  }
  if (error != 0) {
    unlink(fresh.c_str());
    return error;
  }
  Step();
  (void)PlatformSyncFolderOf(path);
  return 0;
}
