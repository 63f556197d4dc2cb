#include "platform/dynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void SetText(char* text, size_t size, const char* from) {
  if (text == nullptr || size == 0) return;
  std::snprintf(text, size, "%s", from != nullptr ? from : "");
}

bool OwnedAndPrivate(const struct stat& info) {
  return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

namespace {

// The file at the path (relative to the folder's descriptor, or AT_FDCWD), opened without
// following a link, checked on that descriptor and loaded from it.
tLibraryRefusal OpenChecked(int folder, const char* path, tPlatformLibrary* library, int* error,
                            char* text, size_t size) {
  *error = 0;
  SetText(text, size, "");
  const int fd = openat(folder, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    SetText(text, size, std::strerror(errno));
    // A link is never followed: it is refused like a file of someone else's.
    return errno == ELOOP ? tLibraryRefusal::kNotTrusted : tLibraryRefusal::kNotLoaded;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !OwnedAndPrivate(info)) {
    close(fd);
    return tLibraryRefusal::kNotTrusted;
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // RTLD_NOW: a library with an unresolved symbol fails here, not in the middle of a call.
  errno = 0;
  void* handle = dlopen(self, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = errno;
    SetText(text, size, dlerror());
    close(fd);
    return tLibraryRefusal::kNotLoaded;
  }
  library->handle = handle;
  library->fd = fd;
  return tLibraryRefusal::kNone;
}

}  // namespace

tLibraryRefusal PlatformOpenLibrary(const char* path, tPlatformLibrary* library, int* error,
                                    char* text, size_t size) {
  return OpenChecked(AT_FDCWD, path, library, error, text, size);
}

tLibraryRefusal PlatformOpenLibraryAt(int folder, const char* name, tPlatformLibrary* library,
                                      int* error, char* text, size_t size) {
  if (folder < 0 || name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    *error = EINVAL;
    SetText(text, size, "not a name inside the folder");
    return tLibraryRefusal::kNotTrusted;
  }
  return OpenChecked(folder, name, library, error, text, size);
}

int PlatformOpenPrivateFolder(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || !OwnedAndPrivate(info)) {
    close(fd);
    return -1;
  }
  return fd;
}

void PlatformCloseFolder(int folder) {
  if (folder >= 0) close(folder);
}

void* PlatformLibraryFunction(const tPlatformLibrary& library, const char* name) {
  if (library.handle == nullptr) return nullptr;
  return dlsym(library.handle, name);
}

void PlatformCloseLibrary(tPlatformLibrary* library) {
  if (library->handle != nullptr) dlclose(library->handle);
  if (library->fd >= 0) close(library->fd);
  *library = tPlatformLibrary{};
}

bool PlatformPrivateFolder(const char* path) {
  struct stat info {};
  return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && OwnedAndPrivate(info);
}
