// Names in folders: creating and removing folders, deleting files with their sidecars, moving
// and renaming without ever replacing anything, replacing a file by its rewritten copy, and the
// short form of a path. Every change is made relative to a descriptor of its folder, opened
// without following a link out of the folder's root, so a folder swapped for a link after the
// name was resolved is never written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqpath.h"

namespace zqposix {

namespace {

// A folder's descriptor (OpenFolderBeneath), closed with the object.
struct Folder {
  int fd;
  explicit Folder(const std::string& path) : fd(OpenFolderBeneath(path)) {}
  ~Folder() {
    if (fd >= 0) close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

std::string SidecarName(const std::string& name) { return "._" + name; }

// Removes the sidecars left in the otherwise empty folder name of parent; false when anything
// else is there.
bool RemoveLeftSidecars(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  std::vector<std::string> sidecars;
  bool onlySidecars = true;
  while (const dirent* entry = readdir(dir)) {
    const char* entryName = entry->d_name;
    if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
    if (entryName[0] == '.' && entryName[1] == '_') {
      sidecars.emplace_back(entryName);
    } else {
      onlySidecars = false;
    }
  }
  if (onlySidecars) {
    for (const std::string& sidecar : sidecars) unlinkat(dirfd(dir), sidecar.c_str(), 0);
  }
  closedir(dir);
  return onlySidecars;
}

int32_t MoveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: check, then rename.
  struct stat st;
  if (fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

std::atomic<uint32_t> gCopyCounter{0};

// Copies the regular file from (in fromDir) to a new file to (in toDir, which must not hold it),
// bytes, times and the read-only state; the copy is flushed before the answer. Nothing is left
// at to on failure.
int32_t CopyFileBytes(int fromDir, const std::string& from, int toDir, const std::string& to) {
  const NoteFileChangeOnReturn note;
  const int in = openat(fromDir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  int32_t error = fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EACCES);
  if (error != 0) {
    close(in);
    return error;
  }
  const int out = openat(toDir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    error = errno;
    close(in);
    return error;
  }
  static thread_local char buffer[65536];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    ssize_t written = 0;
    while (written < n) {
      const ssize_t w = write(out, buffer + written, size_t(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      written += w;
    }
    if (error != 0) break;
  }
  if (error == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    if ((st.st_mode & 0222) == 0) fchmod(out, 0400);
    if (fsync(out) != 0) error = errno;
  }
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error != 0) unlinkat(toDir, to.c_str(), 0);
  return error;
}

// A hidden name beside name for a copy being built (the "._" prefix keeps it out of listings).
std::string CopyTempName(const std::string& name) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".~move.%d.%u", int(getpid()), unsigned(++gCopyCounter));
  return SidecarName(name) + suffix;
}

// Moves a file to another file system as the original platform does: copies it (and its
// sidecar) beside the target under hidden names, puts the copies in place without replacing
// anything, then deletes the source. Until the source is deleted it stays whole; a failure
// removes what was placed.
int32_t MoveAcrossDevices(int sourceDir, const std::string& sourceName, bool hasSidecar,
                          int targetDir, const std::string& name) {
  const std::string dataTemp = CopyTempName(name);
  int32_t error = CopyFileBytes(sourceDir, sourceName, targetDir, dataTemp);
  if (error != 0) return error;
  ZQFileStep("data copied");
  std::string sideTemp;
  if (hasSidecar) {
    sideTemp = CopyTempName(name);
    error = CopyFileBytes(sourceDir, SidecarName(sourceName), targetDir, sideTemp);
    if (error != 0) {
      unlinkat(targetDir, dataTemp.c_str(), 0);
      return error;
    }
    ZQFileStep("sidecar copied");
  }
  // The fork first: a crash before the file follows leaves a sidecar without a file, which
  // counts as stale.
  bool sidecarPlaced = false;
  if (hasSidecar) {
    error = MoveNoReplace(targetDir, sideTemp, targetDir, SidecarName(name));
    sidecarPlaced = error == 0;
    if (sidecarPlaced) ZQFileStep("sidecar placed");
  }
  if (error == 0) error = MoveNoReplace(targetDir, dataTemp, targetDir, name);
  if (error == 0) {
    ZQFileStep("data placed");
    if (unlinkat(sourceDir, sourceName.c_str(), 0) != 0) {
      error = errno;
      unlinkat(targetDir, name.c_str(), 0);
    } else {
      ZQFileStep("source deleted");
      if (hasSidecar) unlinkat(sourceDir, SidecarName(sourceName).c_str(), 0);
      return 0;
    }
  }
  if (sidecarPlaced) unlinkat(targetDir, SidecarName(name).c_str(), 0);
  if (!sideTemp.empty()) unlinkat(targetDir, sideTemp.c_str(), 0);
  unlinkat(targetDir, dataTemp.c_str(), 0);
  return error;
}

}  // namespace

}  // namespace zqposix

using namespace zqposix;

int32_t ZQNativeCreateDirectory(const char* path) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.stream != Stream::kNone) return kNativeErrInvalidName;
  if (resolved.isRoot || resolved.exists) return EEXIST;
  ZQFileStep("name resolved");
  const Folder folder(resolved.folder);
  if (folder.fd < 0) return errno;
  NameEdit edit;
  edit.Watch(resolved.folder, folder.fd);
  if (mkdirat(folder.fd, resolved.name.c_str(), 0700) != 0) return errno;
  edit.Added(resolved.folder, resolved.name);
  edit.Done();
  return 0;
}

int32_t ZQNativeRemoveDirectory(const char* path) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.stream != Stream::kNone) return kNativeErrInvalidName;
  if (resolved.isRoot) return EACCES;
  if (!resolved.exists) return ENOENT;
  ZQFileStep("name resolved");
  const Folder folder(resolved.folder);
  if (folder.fd < 0) return errno;
  const char* name = resolved.name.c_str();
  struct stat st;
  if (fstatat(folder.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (ShareAnyOpenUnder(resolved.posix)) return kNativeErrSharing;
  NameEdit edit;
  edit.Watch(resolved.folder, folder.fd);
  if (unlinkat(folder.fd, name, AT_REMOVEDIR) != 0) {
    if (errno != ENOTEMPTY && errno != EEXIST) return errno;
    if (!RemoveLeftSidecars(folder.fd, resolved.name)) return ENOTEMPTY;
    if (unlinkat(folder.fd, name, AT_REMOVEDIR) != 0) return errno;
  }
  edit.Removed(resolved.folder, resolved.name);
  edit.Done();
  return 0;
}

int32_t ZQNativeDeleteFile(const char* path) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.isRoot) return EACCES;
  if (resolved.stream == Stream::kAfpInfo) return EOPNOTSUPP;
  if (!resolved.exists) return ENOENT;
  ZQFileStep("name resolved");
  const Folder folder(resolved.folder);
  if (folder.fd < 0) return errno;
  const std::string sidecar = SidecarName(resolved.name);
  struct stat side;
  const bool hasSidecar = fstatat(folder.fd, sidecar.c_str(), &side, AT_SYMLINK_NOFOLLOW) == 0;
  if (hasSidecar && ShareIsOpen(side.st_dev, side.st_ino)) return kNativeErrSharing;
  if (resolved.stream == Stream::kResource) {
    if (!hasSidecar) return ENOENT;
    NameEdit edit;  // a sidecar is no listed name
    edit.Watch(resolved.folder, folder.fd);
    if (unlinkat(folder.fd, sidecar.c_str(), 0) != 0) return errno;
    edit.Done();
    return 0;
  }
  struct stat st;
  if (fstatat(folder.fd, resolved.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (ShareIsOpen(st.st_dev, st.st_ino)) return kNativeErrSharing;
  // A read-only file is not deleted, as its read-only attribute promises.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return EACCES;
  NameEdit edit;
  edit.Watch(resolved.folder, folder.fd);
  if (unlinkat(folder.fd, resolved.name.c_str(), 0) != 0) return errno;
  if (hasSidecar) unlinkat(folder.fd, sidecar.c_str(), 0);
  edit.Removed(resolved.folder, resolved.name);
  edit.Done();
  return 0;
}

int32_t ZQNativeFlushFilesBehind(const char* const* paths, size_t count, const int* descriptors,
                                 size_t descriptorCount, tZQNativeFlush** flush) {
  *flush = nullptr;
  int32_t first = 0;
  const auto failed = [&first](int32_t error) {
    if (first == 0) first = error;
  };
  // Each file and folder with a descriptor of its own, all flushed in one hand-over away from
  // the task thread: the files first, then the folders naming them, then the descriptors given.
  std::vector<int> fds;
  const auto take = [&](int fd) {
    if (fd < 0) {
      failed(errno);
      return;
    }
    try {
      fds.push_back(fd);
    } catch (const std::bad_alloc&) {
      failed(SyncAside(fd));
      close(fd);
    }
  };
  std::vector<std::string> folders;
  for (size_t i = 0; i < count; ++i) {
    ResolvedPath file;
    const int32_t error = ResolvePath(paths[i], false, &file);
    if (error != 0 || file.isRoot || file.stream != Stream::kNone) {
      failed(error != 0 ? error : EINVAL);
      continue;
    }
    if (file.exists) {
      const Folder folder(file.folder);
      take(folder.fd < 0 ? -1 : openat(folder.fd, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (std::find(folders.begin(), folders.end(), file.folder) == folders.end())
      folders.push_back(file.folder);
  }
  for (const std::string& path : folders) {
    const Folder folder(path);
    take(folder.fd < 0 ? -1 : openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // A copy of each descriptor: its owner may close it or write on meanwhile.
  for (size_t i = 0; i < descriptorCount; ++i) take(fcntl(descriptors[i], F_DUPFD_CLOEXEC, 0));
  return SyncAllBehind(std::move(fds), first, flush);
}

int32_t ZQNativeFlushFiles(const char* const* paths, size_t count) {
  tZQNativeFlush* flush = nullptr;
  const int32_t error = ZQNativeFlushFilesBehind(paths, count, nullptr, 0, &flush);
  return error != 0 ? error : ZQNativeFlushWait(&flush);
}

int32_t ZQNativeSyncDescriptor(int fd) {
  tZQNativeFlush* flush = nullptr;
  const int32_t error = ZQNativeFlushFilesBehind(nullptr, 0, &fd, 1, &flush);
  return error != 0 ? error : ZQNativeFlushWait(&flush);
}

int32_t ZQNativeMoveFile(const char* from, const char* to) {
  ResolvedPath source, target;
  int32_t error = ResolvePath(from, false, &source);
  if (error != 0) return error;
  error = ResolvePath(to, false, &target);
  if (error != 0) return error;
  if (source.stream != Stream::kNone || target.stream != Stream::kNone) return EOPNOTSUPP;
  if (!source.exists) return ENOENT;
  if (source.isRoot) return EACCES;
  if (target.isRoot) return EEXIST;
  ZQFileStep("name resolved");
  const Folder sourceFolder(source.folder);
  if (sourceFolder.fd < 0) return errno;
  const Folder targetFolder(target.folder);
  if (targetFolder.fd < 0) return errno;
  struct stat st;
  if (fstatat(sourceFolder.fd, source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  std::string newName = target.name;
  if (target.exists) {
    // Only the source itself may be found there: a change of the spelling of its name.
    struct stat there;
    if (fstatat(targetFolder.fd, target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    if (there.st_dev != st.st_dev || there.st_ino != st.st_ino || target.folder != source.folder) {
      return EEXIST;
    }
    if (target.givenName == source.name) return 0;
    newName = target.givenName;
  }
  const std::string sidecar = SidecarName(source.name);
  struct stat side;
  const bool hasSidecar =
      !S_ISDIR(st.st_mode) &&
      fstatat(sourceFolder.fd, sidecar.c_str(), &side, AT_SYMLINK_NOFOLLOW) == 0;
  if (S_ISDIR(st.st_mode)) {
    if (ShareAnyOpenUnder(source.posix)) return kNativeErrSharing;
  } else {
    if (ShareIsOpen(st.st_dev, st.st_ino)) return kNativeErrSharing;
    if (hasSidecar && ShareIsOpen(side.st_dev, side.st_ino)) return kNativeErrSharing;
  }
  NameEdit edit;
  edit.Watch(source.folder, sourceFolder.fd);
  edit.Watch(target.folder, targetFolder.fd);
  if (!S_ISDIR(st.st_mode) && !target.exists) {
    // A sidecar at the new name belonged to a file that is gone: it must not become the moved
    // file's fork.
    const std::string stale = SidecarName(newName);
    struct stat old;
    if (fstatat(targetFolder.fd, stale.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
      if (ShareIsOpen(old.st_dev, old.st_ino)) return kNativeErrSharing;
      if (unlinkat(targetFolder.fd, stale.c_str(), 0) != 0) return errno;
    }
  }
  error = MoveNoReplace(sourceFolder.fd, source.name, targetFolder.fd, newName);
  if (error == EXDEV && S_ISREG(st.st_mode)) {
    return MoveAcrossDevices(sourceFolder.fd, source.name, hasSidecar, targetFolder.fd, newName);
  }
  if (error != 0) return error;
  if (hasSidecar) {
    if (renameat(sourceFolder.fd, sidecar.c_str(), targetFolder.fd,
                 SidecarName(newName).c_str()) != 0) {
      error = errno;
      // Put the file back with its fork.
      renameat(targetFolder.fd, newName.c_str(), sourceFolder.fd, source.name.c_str());
      return error;
    }
  }
  edit.Removed(source.folder, source.name);
  edit.Added(target.folder, newName);
  edit.Done();
  return 0;
}

namespace {

// The rename of ZQNativeReplaceFile and ZQNativeExchangeFile: with exchange, from takes to's old
// file rather than losing it (one atomic swap; a file system without the swap replaces).
int32_t ReplaceFileKeeping(const char* from, const char* to, bool exchange, bool syncsAside) {
  ResolvedPath source, target;
  int32_t error = ResolvePath(from, false, &source);
  if (error != 0) return error;
  error = ResolvePath(to, false, &target);
  if (error != 0) return error;
  if (source.stream != Stream::kNone || target.stream != Stream::kNone) return EOPNOTSUPP;
  if (!source.exists || !target.exists) return ENOENT;
  if (source.isRoot || target.isRoot) return EACCES;
  if (source.folder != target.folder) return EXDEV;
  struct stat st, there;
  if (lstat(source.posix.c_str(), &st) != 0 || lstat(target.posix.c_str(), &there) != 0) {
    return errno;
  }
  if (!S_ISREG(st.st_mode) || !S_ISREG(there.st_mode)) return EISDIR;
  if (ShareIsOpen(st.st_dev, st.st_ino) || ShareIsOpen(there.st_dev, there.st_ino)) {
    return kNativeErrSharing;
  }
  ZQFileStep("name resolved");
  const Folder folder(source.folder);
  if (folder.fd < 0) return errno;
  const int fd = openat(folder.fd, source.name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  error = fchmod(fd, there.st_mode & 07777) != 0 ? errno
          : syncsAside                             ? SyncAside(fd)
          : fsync(fd) != 0                         ? errno
                                                   : 0;
  close(fd);
  if (error != 0) return error;
  // Other tasks ran while this one waited for the flush: the file may be open by now.
  if (syncsAside && ShareIsOpen(there.st_dev, there.st_ino)) return kNativeErrSharing;
  {
    NameEdit edit;
    edit.Watch(source.folder, folder.fd);
    // A sidecar of the new file would otherwise be left behind under its old name.
    unlinkat(folder.fd, SidecarName(source.name).c_str(), 0);
    bool swapped = false;
    if (exchange) {
      swapped = renameat2(folder.fd, source.name.c_str(), folder.fd, target.name.c_str(),
                          RENAME_EXCHANGE) == 0;
      if (!swapped && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    }
    if (!swapped) {
      if (renameat(folder.fd, source.name.c_str(), folder.fd, target.name.c_str()) != 0) {
        return errno;
      }
      edit.Removed(source.folder, source.name);
      edit.Added(source.folder, target.name);
    }
    edit.Done();
  }
  if (syncsAside) {
    SyncFolderAside(folder.fd);
  } else {
    (void)SyncFolder(folder.fd);
  }
  return 0;
}

}  // namespace

int32_t ZQNativeReplaceFile(const char* from, const char* to, bool syncsAside) {
  return ReplaceFileKeeping(from, to, false, syncsAside);
}

int32_t ZQNativeExchangeFile(const char* from, const char* to, bool syncsAside) {
  return ReplaceFileKeeping(from, to, true, syncsAside);
}

int32_t ZQNativeReplaceResourceFork(const char* path, const void* data, uint32_t size) {
  ResolvedPath target;
  const int32_t error = ResolvePath(path, false, &target);
  if (error != 0) return error;
  if (target.stream != Stream::kNone) return EOPNOTSUPP;
  if (!target.exists) return ENOENT;
  if (target.isRoot) return EACCES;
  struct stat st;
  if (lstat(target.posix.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EISDIR;
  struct stat side;
  if (lstat(SidecarPath(target.folder, target.name).c_str(), &side) == 0 &&
      ShareIsOpen(side.st_dev, side.st_ino)) {
    return kNativeErrSharing;
  }
  return ReplaceSidecarFork(target.folder, target.name, data, size);
}

int32_t ZQNativeGetShortPath(const char* path, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return EINVAL;
  out[0] = '\0';
  if (path == nullptr || path[0] == '\0') return ENOENT;
  // The path is resolved name by name, so each name's alias comes from its own folder.
  const bool hasDrive = (path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z' && path[1] == ':';
  const std::string prefix(path, hasDrive ? 2 : 0);
  const char* rest = path + prefix.size();
  std::string shortPath = prefix;
  std::string partial = prefix;
  const char* p = rest;
  while (*p != '\0') {
    if (*p == '\\') {
      shortPath += '\\';
      partial += '\\';
      ++p;
      continue;
    }
    const char* end = std::strchr(p, '\\');
    const std::string name = end != nullptr ? std::string(p, end) : std::string(p);
    ResolvedPath resolved;
    const int32_t error = ResolvePath((partial + name).c_str(), false, &resolved);
    if (error != 0) return error;
    if (!resolved.exists) return ENOENT;
    const std::string alias = AliasOf(resolved.folder, resolved.name);
    shortPath += alias.empty() ? resolved.name : alias;
    partial += name;
    p += name.size();
  }
  if (shortPath.size() + 1 > size_t(size)) return ENAMETOOLONG;
  std::memcpy(out, shortPath.c_str(), shortPath.size() + 1);
  return 0;
}
