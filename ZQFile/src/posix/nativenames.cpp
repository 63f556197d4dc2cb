// Names in folders: creating and removing folders, deleting files with their sidecars, moving
// and renaming without ever replacing anything, replacing a file by its rewritten copy, and the
// short form of a path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZQFile/src/posix/nativeinternal.h"
#include "ZQFile/src/zqnative.h"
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
  // Nothing is removed until the whole folder has been listed: with "._a" and "b" inside, both
  // stay and the answer is false.
  if (!onlySidecars) return false;
  // A sidecar that cannot be removed is not reported here; it makes the caller's second rmdir fail
  // instead.
  for (const std::string& name : sidecars) unlink((folder + "/" + name).c_str());
  return true;
}

// Answers 0 or an errno value. renameat2 checks for the target and renames in one step. The three
// numbers tested after it can mean that the flag is not supported, so they lead to the fallback.
// EINVAL also comes for a folder moved into itself, and the plain rename then answers it again.
int32_t MoveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: check, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

}  // namespace zqposix

using namespace zqposix;

int32_t ZQNativeCreateDirectory(const char* path) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.stream != Stream::kNone) return kNativeErrInvalidName;
  // Resolution ignores case, so an existing "Docs" stops "DOCS" here; on a case-sensitive file
  // system mkdir alone would create both.
  if (resolved.isRoot || resolved.exists) return EEXIST;
  return mkdir(resolved.posix.c_str(), 0777) == 0 ? 0 : errno;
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
  // This has to come before any sidecar is removed, because unlink succeeds on a file that is
  // still open.
  if (ShareAnyOpenUnder(resolved.posix)) return kNativeErrSharing;
  // The plain rmdir comes first, so that the sidecars are touched only when the folder turns out
  // not to be empty.
  if (rmdir(resolved.posix.c_str()) == 0) return 0;
  if (errno != ENOTEMPTY && errno != EEXIST) return errno;
  if (!RemoveLeftSidecars(resolved.posix)) return ENOTEMPTY;
  // An entry that appeared after the listing makes this second rmdir fail, so it is not lost.
  return rmdir(resolved.posix.c_str()) == 0 ? 0 : errno;
}

int32_t ZQNativeDeleteFile(const char* path) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.isRoot) return EACCES;
  if (resolved.stream == Stream::kAfpInfo) return EOPNOTSUPP;
  if (!resolved.exists) return ENOENT;
  // The sidecar name comes from the name on disk, not from the spelling given: "REPORT" that
  // resolves to "report" leads to "._report".
  const std::string sidecar = SidecarPath(resolved.folder, resolved.name);
  struct stat side;
  const bool hasSidecar = lstat(sidecar.c_str(), &side) == 0;
  // An open fork blocks both uses of this function, the removal of the fork alone and that of the
  // whole file.
  if (hasSidecar && ShareIsOpen(side.st_dev, side.st_ino)) return kNativeErrSharing;
  if (resolved.stream == Stream::kResource) {
    // resolved.exists speaks of the data file only, so a file without a fork needs its own answer.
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
  // The sidecar goes last, so a data file that could not be deleted still has its fork.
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
    // Device and inode would also match a hard link to the source in another folder, hence the
    // comparison of the folders.
    if (there.st_dev != st.st_dev || there.st_ino != st.st_ino || target.folder != source.folder) {
      return EEXIST;
    }
    // For "report" moved to "Report", target.name is "report" as found on disk and only givenName
    // holds the new spelling. The destination is therefore built from givenName, as target.posix
    // would name the source again. An unchanged spelling needs no work.
    if (target.givenName == source.name) return 0;
    destination = target.folder + "/" + target.givenName;
  }
  const std::string sidecar = SidecarPath(source.folder, source.name);
  struct stat side;
  // Only files take a sidecar along; for a folder hasSidecar is false and side stays unset, so
  // side may be read only behind hasSidecar.
  const bool hasSidecar = !S_ISDIR(st.st_mode) && lstat(sidecar.c_str(), &side) == 0;
  if (S_ISDIR(st.st_mode)) {
    if (ShareAnyOpenUnder(source.posix)) return kNativeErrSharing;
  } else {
    if (ShareIsOpen(st.st_dev, st.st_ino)) return kNativeErrSharing;
    if (hasSidecar && ShareIsOpen(side.st_dev, side.st_ino)) return kNativeErrSharing;
  }
  error = MoveNoReplace(source.posix, destination);
  if (error != 0) return error;
  if (hasSidecar) {
    // The new sidecar name follows the destination, not target.name, so "report" renamed to
    // "Report" gets "._Report".
    const std::string newName = destination.substr(destination.rfind('/') + 1);
    // A sidecar already at the new name belonged to a file that is gone: it is replaced.
    if (rename(sidecar.c_str(), SidecarPath(target.folder, newName).c_str()) != 0) {
      error = errno;
      rename(destination.c_str(), source.posix.c_str());  // put the file back with its fork
      return error;
    }
  }
  return 0;
}

int32_t ZQNativeReplaceFile(const char* from, const char* to) {
  ResolvedPath source, target;
  int32_t error = ResolvePath(from, false, &source);
  if (error != 0) return error;
  error = ResolvePath(to, false, &target);
  if (error != 0) return error;
  if (source.stream != Stream::kNone || target.stream != Stream::kNone) return EOPNOTSUPP;
  if (!source.exists || !target.exists) return ENOENT;
  if (source.isRoot || target.isRoot) return EACCES;
  // With both names in one folder, flushing that folder after the rename is enough to record it.
  if (source.folder != target.folder) return EXDEV;
  struct stat st, there;
  if (lstat(source.posix.c_str(), &st) != 0 || lstat(target.posix.c_str(), &there) != 0) {
    return errno;
  }
  if (!S_ISREG(st.st_mode) || !S_ISREG(there.st_mode)) return EISDIR;
  if (ShareIsOpen(st.st_dev, st.st_ino) || ShareIsOpen(there.st_dev, there.st_ino)) {
    return kNativeErrSharing;
  }
  const int fd = open(source.posix.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  error = 0;
  // The mode and the flush have to come before the rename, so that the target name does not come
  // to stand for a file whose contents are not yet on disk. The mask keeps the permission bits and
  // drops the file type: 0100640 becomes 0640.
  if (fchmod(fd, there.st_mode & 07777) != 0 || fsync(fd) != 0) error = errno;
  close(fd);
  if (error != 0) return error;
  // A sidecar of the new file would otherwise be left behind under its old name.
  unlink(SidecarPath(source.folder, source.name).c_str());
  // The sidecar of the target is left alone, so the rewritten file keeps the resource fork and
  // Finder information stored under that name.
  if (rename(source.posix.c_str(), target.posix.c_str()) != 0) return errno;
  const int folder = open(target.folder.empty() ? "/" : target.folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Flushing the folder records the rename itself. The replacement has already happened by then,
  // so a failure here does not change the answer.
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return 0;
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
  // Only the share state of the sidecar is asked; an open data file is no obstacle.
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
  // partial keeps the names as given and is what gets resolved, while shortPath collects the
  // aliases. "C:\Long Folder\a" is resolved as "C:\Long Folder" and then as "C:\Long Folder\a".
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
    // A name without an alias goes in with its spelling on disk.
    shortPath += alias.empty() ? resolved.name : alias;
    partial += name;
    p += name.size();
  }
  // The extra byte is the closing zero: a path of 10 characters needs a size of 11. On this error
  // out stays the empty string set at the start.
  if (shortPath.size() + 1 > size_t(size)) return ENAMETOOLONG;
  std::memcpy(out, shortPath.c_str(), shortPath.size() + 1);
  return 0;
}
