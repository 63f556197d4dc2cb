// Names in folders: creating and removing folders, deleting files with their sidecars, moving
// and renaming without ever replacing anything, and the short form of a path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZQFile/src/posix/nativeinternal.h"
#include "ZQFile/src/zqnative.h"
#include "ZQFile/src/zqfile_testing.h"
#include "ZQFile/src/zqpath.h"

namespace zqposix {

namespace {

// Removes the sidecars left in an otherwise empty folder; false when anything else is there.
bool RemoveLeftSidecars(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> sidecars;
  bool onlySidecars = true;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (name[0] == '.' && name[1] == '_') {
      sidecars.emplace_back(name);
    } else {
      onlySidecars = false;
    }
  }
  closedir(dir);
  if (!onlySidecars) return false;
  for (const std::string& name : sidecars) unlink((folder + "/" + name).c_str());
  return true;
}

int32_t MoveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: check, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::atomic<uint32_t> gCopyCounter{0};

// Copies the regular file from to a new file to (which must not exist), bytes, times and the
// read-only state; the copy is flushed before the answer. Nothing is left at to on failure.
int32_t CopyFileBytes(const std::string& from, const std::string& to) {
  const int in = OpenBeneath(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  int32_t error = fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EACCES);
  if (error != 0) {
    close(in);
    return error;
  }
  const int out = OpenBeneath(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
  if (error != 0) unlink(to.c_str());
  return error;
}

// A hidden name beside target for a copy being built (the "._" prefix keeps it out of listings).
std::string CopyTempPath(const std::string& folder, const std::string& name) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".~move.%d.%u", int(getpid()), unsigned(++gCopyCounter));
  return SidecarPath(folder, name) + suffix;
}

// Moves a file to another file system as the original platform does: copies it (and its
// sidecar) beside the target under hidden names, puts the copies in place without replacing
// anything, then deletes the source. Until the source is deleted it stays whole; a failure
// removes what was placed.
int32_t MoveAcrossDevices(const ResolvedPath& source, bool hasSidecar, const std::string& folder,
                          const std::string& name) {
  const std::string target = folder == "/" ? "/" + name : folder + "/" + name;
  const std::string sourceSidecar = SidecarPath(source.folder, source.name);
  const std::string targetSidecar = SidecarPath(folder, name);
  const std::string dataTemp = CopyTempPath(folder, name);
  int32_t error = CopyFileBytes(source.posix, dataTemp);
  if (error != 0) return error;
  ZQFileStep("data copied");
  std::string sideTemp;
  if (hasSidecar) {
    sideTemp = CopyTempPath(folder, name);
    error = CopyFileBytes(sourceSidecar, sideTemp);
    if (error != 0) {
      unlink(dataTemp.c_str());
      return error;
    }
    ZQFileStep("sidecar copied");
  }
  // The fork first: a crash before the file follows leaves a sidecar without a file, which
  // counts as stale.
  bool sidecarPlaced = false;
  if (hasSidecar) {
    error = MoveNoReplace(sideTemp, targetSidecar);
    sidecarPlaced = error == 0;
    if (sidecarPlaced) ZQFileStep("sidecar placed");
  }
  if (error == 0) error = MoveNoReplace(dataTemp, target);
  if (error == 0) {
    ZQFileStep("data placed");
    if (unlink(source.posix.c_str()) != 0) {
      error = errno;
      unlink(target.c_str());
    } else {
      ZQFileStep("source deleted");
      if (hasSidecar) unlink(sourceSidecar.c_str());
      return 0;
    }
  }
  if (sidecarPlaced) unlink(targetSidecar.c_str());
  if (!sideTemp.empty()) unlink(sideTemp.c_str());
  unlink(dataTemp.c_str());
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
  return mkdir(resolved.posix.c_str(), 0700) == 0 ? 0 : errno;
}

int32_t ZQNativeRemoveDirectory(const char* path) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.stream != Stream::kNone) return kNativeErrInvalidName;
  if (resolved.isRoot) return EACCES;
  if (!resolved.exists) return ENOENT;
  struct stat st;
  if (lstat(resolved.posix.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (ShareAnyOpenUnder(resolved.posix)) return kNativeErrSharing;
  if (rmdir(resolved.posix.c_str()) == 0) return 0;
  if (errno != ENOTEMPTY && errno != EEXIST) return errno;
  if (!RemoveLeftSidecars(resolved.posix)) return ENOTEMPTY;
  return rmdir(resolved.posix.c_str()) == 0 ? 0 : errno;
}

int32_t ZQNativeDeleteFile(const char* path) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.isRoot) return EACCES;
  if (resolved.stream == Stream::kAfpInfo) return EOPNOTSUPP;
  if (!resolved.exists) return ENOENT;
  const std::string sidecar = SidecarPath(resolved.folder, resolved.name);
  struct stat side;
  const bool hasSidecar = lstat(sidecar.c_str(), &side) == 0;
  if (hasSidecar && ShareIsOpen(side.st_dev, side.st_ino)) return kNativeErrSharing;
  if (resolved.stream == Stream::kResource) {
    if (!hasSidecar) return ENOENT;
    return unlink(sidecar.c_str()) == 0 ? 0 : errno;
  }
  struct stat st;
  if (lstat(resolved.posix.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (ShareIsOpen(st.st_dev, st.st_ino)) return kNativeErrSharing;
  // A read-only file is not deleted, as its read-only attribute promises.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return EACCES;
  if (unlink(resolved.posix.c_str()) != 0) return errno;
  if (hasSidecar) unlink(sidecar.c_str());
  return 0;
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
  struct stat st;
  if (lstat(source.posix.c_str(), &st) != 0) return errno;
  std::string destination = target.posix;
  if (target.exists) {
    // Only the source itself may be found there: a change of the spelling of its name.
    struct stat there;
    if (lstat(target.posix.c_str(), &there) != 0) return errno;
    if (there.st_dev != st.st_dev || there.st_ino != st.st_ino || target.folder != source.folder) {
      return EEXIST;
    }
    if (target.givenName == source.name) return 0;
    destination = target.folder + "/" + target.givenName;
  }
  const std::string sidecar = SidecarPath(source.folder, source.name);
  struct stat side;
  const bool hasSidecar = !S_ISDIR(st.st_mode) && lstat(sidecar.c_str(), &side) == 0;
  if (S_ISDIR(st.st_mode)) {
    if (ShareAnyOpenUnder(source.posix)) return kNativeErrSharing;
  } else {
    if (ShareIsOpen(st.st_dev, st.st_ino)) return kNativeErrSharing;
    if (hasSidecar && ShareIsOpen(side.st_dev, side.st_ino)) return kNativeErrSharing;
  }
  const std::string newName = destination.substr(destination.rfind('/') + 1);
  if (!S_ISDIR(st.st_mode) && !target.exists) {
    // A sidecar at the new name belonged to a file that is gone: it must not become the moved
    // file's fork.
    const std::string stale = SidecarPath(target.folder, newName);
    struct stat old;
    if (lstat(stale.c_str(), &old) == 0) {
      if (ShareIsOpen(old.st_dev, old.st_ino)) return kNativeErrSharing;
      if (unlink(stale.c_str()) != 0) return errno;
    }
  }
  error = MoveNoReplace(source.posix, destination);
  if (error == EXDEV && S_ISREG(st.st_mode)) {
    return MoveAcrossDevices(source, hasSidecar, target.folder, newName);
  }
  if (error != 0) return error;
  if (hasSidecar) {
    // A sidecar already at the new name belonged to a file that is gone: it is replaced.
    if (rename(sidecar.c_str(), SidecarPath(target.folder, newName).c_str()) != 0) {
      error = errno;
      rename(destination.c_str(), source.posix.c_str());  // put the file back with its fork
      return error;
    }
  }
  return 0;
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
