// Name resolution: a path of the program's form becomes the POSIX path it names. Below the
// configured roots (every mapped drive's directory, the home folder and the roots added with
// ZQNativeAddRoot) no symbolic link is followed out of the root's tree: a link that leads
// elsewhere is refused where the walk meets it, and files are opened with RESOLVE_BENEATH from
// their root, so a link swapped in after the walk is refused too. The roots themselves, and the
// folders above them, may be links.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqpath.h"
#include "platform/home.h"

namespace zqposix {

namespace {

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::mutex gRootsLock;
std::vector<std::string> gAddedRoots;

// True when path lies strictly below root (both normalised).
bool IsBelow(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// The home folder as an absolute path (a relative one counts from the working folder).
std::string HomeDirectory() {
  const std::string home = PlatformHomeFolder();
  if (!home.empty() && home[0] == '/') return NormalisePosix(home);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
  return NormalisePosix(std::string(cwd) + "/" + home);
}

std::vector<std::string> Roots() {
  std::vector<std::string> roots;
  for (const auto& drive : DriveMap()) roots.push_back(drive.second);
  const std::string home = HomeDirectory();
  if (!home.empty()) roots.push_back(home);
  std::lock_guard<std::mutex> hold(gRootsLock);
  roots.insert(roots.end(), gAddedRoots.begin(), gAddedRoots.end());
  return roots;
}

// The deepest root that path lies strictly below; empty when none does.
std::string RootAbove(const std::string& path) {
  std::string best;
  for (const std::string& root : Roots()) {
    if (IsBelow(path, root) && (best.empty() || root.size() > best.size())) best = root;
  }
  return best;
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string result(real);
  std::free(real);
  return result;
}

}  // namespace

int32_t CheckNotLinkedOut(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  return S_ISLNK(st.st_mode) ? CheckLinkStaysInside(path) : 0;
}

int32_t CheckLinkStaysInside(const std::string& path) {
  // A root and the folders on the way to one are the configuration's: they may be links.
  for (const std::string& root : Roots()) {
    if (root == path || IsBelow(root, path)) return 0;
  }
  const std::string root = RootAbove(path);
  if (root.empty()) return 0;
  const std::string realRoot = RealPath(root);
  const std::string target = RealPath(path);
  // A link that leads nowhere is refused as well: whatever it may come to name is unknown.
  if (realRoot.empty() || target.empty()) return EACCES;
  if (target != realRoot && !IsBelow(target, realRoot)) return EACCES;
  return 0;
}

namespace {

// openat2 of path below root (path lies below it) with the given resolve flags; -1 and errno.
int OpenBelow(const std::string& root, const std::string& path, int flags, mode_t mode,
              uint64_t resolve) {
  const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return -1;
  const std::string relative = root == "/" ? path.substr(1) : path.substr(root.size() + 1);
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? uint64_t(mode) : 0;
  how.resolve = resolve;
  int fd = int(syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
  int error = fd < 0 ? errno : 0;
  if (fd < 0 && error == ENOSYS) {
    // A kernel without openat2: the walk has checked every link already.
    fd = openat(rootFd, relative.c_str(), flags | O_CLOEXEC, mode);
    error = fd < 0 ? errno : 0;
  }
  close(rootFd);
  if (fd < 0) errno = error;
  return fd;
}

// The real path of path, or of its folder joined with its last name when path does not exist.
std::string RealPathOrParent(const std::string& path) {
  std::string real = RealPath(path);
  if (!real.empty()) return real;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string folder = RealPath(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (folder.empty()) return std::string();
  return (folder == "/" ? std::string() : folder) + path.substr(slash);
}

}  // namespace

int OpenBeneath(const std::string& path, int flags, mode_t mode) {
  const std::string root = RootAbove(path);
  if (root.empty()) return open(path.c_str(), flags, mode);
  int fd = OpenBelow(root, path, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || errno != EXDEV) return fd;
  // RESOLVE_BENEATH refuses every absolute link, also one that names a place inside the tree:
  // such a path is opened by its real path below the real root, where no link may appear.
  const std::string realRoot = RealPath(root);
  const std::string real = RealPathOrParent(path);
  if (realRoot.empty() || real.empty() || !IsBelow(real, realRoot)) {
    errno = EACCES;
    return -1;
  }
  fd = OpenBelow(realRoot, real, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  if (fd < 0 && (errno == EXDEV || errno == ELOOP) && !(flags & O_NOFOLLOW)) errno = EACCES;
  return fd;
}

int32_t SyncFolder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int32_t error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

int OpenFolderBeneath(const std::string& folder) {
  // A root and the folders on the way to one are the configuration's, links or not.
  for (const std::string& root : Roots()) {
    if (root == folder || IsBelow(root, folder)) {
      return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }
  return OpenBeneath(folder, O_PATH | O_DIRECTORY);
}

}  // namespace zqposix

void ZQNativeAddRoot(const char* posixPath) {
  const std::string root = zqposix::NormalisePosix(posixPath != nullptr ? posixPath : "");
  if (root.empty()) return;
  std::lock_guard<std::mutex> hold(zqposix::gRootsLock);
  for (const std::string& known : zqposix::gAddedRoots) {
    if (known == root) return;
  }
  zqposix::gAddedRoots.push_back(root);
}

void ZQNativeForgetRoots() {
  std::lock_guard<std::mutex> hold(zqposix::gRootsLock);
  zqposix::gAddedRoots.clear();
}

namespace zqposix {

int32_t FindName(const std::string& folder, std::string_view name, std::string* diskName,
                 bool* isLink, int folderFd, bool exactMissing) {
  if (isLink != nullptr) *isLink = false;
  struct stat st;
  if (!exactMissing) {
    const int found = folderFd >= 0 ? fstatat(folderFd, std::string(name).c_str(), &st,
                                              AT_SYMLINK_NOFOLLOW)
                                    : lstat(Join(folder, name).c_str(), &st);
    if (found == 0) {
      *diskName = std::string(name);
      if (isLink != nullptr) *isLink = S_ISLNK(st.st_mode);
      return 0;
    }
    if (errno != ENOENT) return errno;
  }
  int32_t error = 0;
  const NameList listed = FolderNames(folder, &error, folderFd);
  if (listed == nullptr) return error;
  const std::vector<std::string>& names = *listed;
  const std::string* best = listed->FindIgnoringCase(name);
  if (best != nullptr) {
    *diskName = *best;
    if (isLink != nullptr) {
      *isLink = lstat(Join(folder, *best).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    return 0;
  }
  if (LooksLikeAlias(name)) {
    const std::vector<std::string> aliases = AssignAliases(names);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!aliases[i].empty() && EqualsIgnoringCase(aliases[i], name)) {
        *diskName = names[i];
        if (isLink != nullptr) {
          *isLink = lstat(Join(folder, names[i]).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        }
        return 0;
      }
    }
  }
  return ENOENT;
}

int OpenWithoutLinks(const std::string& path, int flags, bool cachedOnly) {
  open_how how{};
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | (cachedOnly ? RESOLVE_CACHED : 0);
  return int(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

int32_t ParsePath(const char* path, bool lastIsPattern, ParsedPath* out) {
  *out = ParsedPath();
  if (path == nullptr || path[0] == '\0') return ENOENT;
  const size_t length = std::strlen(path);
  if (length > size_t(kZQForkPathMax)) return ENAMETOOLONG;
  if (path[0] == '\\' && path[1] == '\\') return kNativeErrBadNetPath;

  // The starting directory: a drive's directory, C: for a path that starts at a root without a
  // drive, the home folder for a relative path.
  std::string base;
  const char* rest = path;
  if (IsLetter(path[0]) && path[1] == ':') {
    if (!DriveDirectory(AsciiUpper(path[0]) - 'A', &base)) return kNativeErrInvalidDrive;
    rest = path + 2;
    out->fromDrive = true;
  } else if (path[0] == '\\') {
    if (!DriveDirectory(2, &base)) return kNativeErrInvalidDrive;
    out->fromDrive = true;
  } else {
    base = HomeDirectory();
    if (base.empty()) return ENOENT;
  }

  // A stream suffix may end the last name; no other ":" is allowed.
  std::string_view text(rest);
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    std::string_view suffix = text.substr(colon);
    if (EqualsIgnoringCase(suffix, ":AFP_Resource")) {
      out->stream = Stream::kResource;
    } else if (EqualsIgnoringCase(suffix, ":AFP_AfpInfo")) {
      out->stream = Stream::kAfpInfo;
    } else {
      return kNativeErrInvalidName;
    }
    text = text.substr(0, colon);
  }

  std::vector<std::string_view> names;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = std::min(text.find('\\', i), text.size());
    if (end > i) names.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  for (size_t k = 0; k < names.size(); ++k) {
    const bool pattern = lastIsPattern && k + 1 == names.size();
    if (!ZQIsValidName(names[k].data(), names[k].size(), pattern)) return kNativeErrInvalidName;
  }
  if (names.empty() && out->stream != Stream::kNone) return kNativeErrInvalidName;
  out->base = std::move(base);
  out->names.assign(names.begin(), names.end());
  return 0;
}

namespace {

// base joined with the first count names, as Join after Join would make it, in one string.
std::string JoinNames(const std::string& base, const std::vector<std::string>& names,
                      size_t count) {
  size_t size = base.size();
  for (size_t k = 0; k < count; ++k) size += names[k].size() + 1;
  std::string path;
  path.reserve(size);
  path = base;
  for (size_t k = 0; k < count; ++k) {
    if (path.empty() || path.back() != '/') path += '/';
    path += names[k];
  }
  return path;
}

}  // namespace

std::string ParsedPath::ExactFolder() const {
  return JoinNames(base, names, names.empty() ? 0 : names.size() - 1);
}

std::string ParsedPath::ExactPath() const { return JoinNames(base, names, names.size()); }

int32_t ResolvePath(const char* path, bool lastIsPattern, ResolvedPath* out, int* folderFdOut) {
  if (folderFdOut != nullptr) *folderFdOut = -1;
  *out = ResolvedPath();
  ParsedPath parsed;
  const int32_t parseError = ParsePath(path, lastIsPattern, &parsed);
  if (parseError != 0) return parseError;
  out->stream = parsed.stream;
  const std::vector<std::string>& names = parsed.names;
  if (names.empty()) {
    out->posix = parsed.base;
    out->isRoot = true;
    out->exists = true;
    return 0;
  }

  // The usual case first: every folder on the way exists as spelled, and none is a link. One
  // open of the folder tells, in place of a look at every name; the walk below, name by name
  // without regard to case and checking each link, is taken only when it fails.
  std::string folder = parsed.base;
  int folderFd = -1;
  if (names.size() >= 2) {
    const std::string exact = parsed.ExactFolder();
    folderFd = OpenWithoutLinks(exact, O_PATH | O_DIRECTORY, false);
    if (folderFd >= 0) folder = exact;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) close(fd);
    }
  } closer{folderFd};
  for (size_t k = 0; folderFd < 0 && k + 1 < names.size(); ++k) {
    std::string diskName;
    bool isLink = false;
    int32_t error = FindName(folder, names[k], &diskName, &isLink);
    if (error != 0) return error;
    folder = Join(folder, diskName);
    if (isLink) {
      error = CheckLinkStaysInside(folder);
      if (error != 0) return error;
    }
  }
  out->folder = folder;
  out->givenName = names.back();
  if (folderFdOut != nullptr && lastIsPattern) {
    *folderFdOut = folderFd;  // the caller's now
    closer.fd = -1;
  }
  if (lastIsPattern) {
    out->name = out->givenName;
  } else {
    bool isLink = false;
    const int32_t error = FindName(folder, names.back(), &out->name, &isLink, folderFd);
    if (error == 0) {
      out->exists = true;
      const int32_t linked = isLink ? CheckLinkStaysInside(Join(folder, out->name)) : 0;
      if (linked != 0) return linked;
    } else if (error == ENOENT) {
      out->name = out->givenName;
    } else {
      return error;
    }
  }
  out->posix = Join(folder, out->name);
  return 0;
}

}  // namespace zqposix
