// Reading folders: the names a listing shows, the facts of one entry, and whole listings with
// the short aliases of the names that need one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqpath.h"

namespace zqposix {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kSeconds1601To1970 = 11644473600;
constexpr uint64_t kNativePerSecond = 10000000;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsListed(const char* name) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
  if (name[0] == '.' && name[1] == '_') return false;  // a fork sidecar
  return true;
}

}  // namespace

uint64_t NativeFromTimespec(int64_t seconds, int64_t nanoseconds) {
  const int64_t since1601 = seconds + kSeconds1601To1970;
  if (since1601 < 0) return 0;
  return uint64_t(since1601) * kNativePerSecond + uint64_t(nanoseconds / 100);
}

void TimespecFromNative(uint64_t native, int64_t* seconds, int64_t* nanoseconds) {
  *seconds = int64_t(native / kNativePerSecond) - kSeconds1601To1970;
  *nanoseconds = int64_t(native % kNativePerSecond) * 100;
}

int32_t ReadNames(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return errno;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    if (IsListed(entry->d_name)) names->emplace_back(entry->d_name);
  }
  return errno;
}

int32_t StatEntry(const std::string& folder, const std::string& diskName, const std::string& alias,
                  FolderEntry* entry) {
  const std::string path = folder == "/" ? "/" + diskName : folder + "/" + diskName;
  struct statx sx;
  constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kMask, &sx) != 0) return errno;
  if (S_ISLNK(sx.stx_mode)) {
    // A link leading out of its root is not shown: its facts are those of a file elsewhere.
    const int32_t linked = CheckLinkStaysInside(path);
    if (linked != 0) return linked;
    if (statx(AT_FDCWD, path.c_str(), 0, kMask, &sx) != 0) return errno;
  }
  entry->diskName = diskName;
  entry->alias = alias;
  entry->shownName = ZQIsValidName(diskName.data(), diskName.size(), false) ? diskName : alias;
  entry->isDirectory = S_ISDIR(sx.stx_mode);
  uint32_t attributes = 0;
  if (entry->isDirectory) {
    attributes |= kNativeAttrDirectory;
  } else if (S_ISREG(sx.stx_mode)) {
    attributes |= kNativeAttrArchive;
    if ((sx.stx_mode & 0222) == 0) attributes |= kNativeAttrReadOnly;
  } else {
    attributes |= kNativeAttrSystem;  // devices, pipes and sockets
  }
  if (diskName[0] == '.') attributes |= kNativeAttrHidden;
  entry->attributes = attributes;
  entry->size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;
  entry->lastWriteTime = NativeFromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  entry->creationTime = (sx.stx_mask & STATX_BTIME)
                            ? NativeFromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                            : entry->lastWriteTime;
  return 0;
}

std::string AliasOf(const std::string& folder, const std::string& diskName) {
  if (IsOwnShortForm(diskName)) return std::string();
  std::vector<std::string> names;
  ReadNames(folder, &names);
  if (std::find(names.begin(), names.end(), diskName) == names.end()) names.push_back(diskName);
  const std::vector<std::string> aliases = AssignAliases(names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == diskName) return aliases[i];
  }
  return std::string();
}

int32_t ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::vector<std::string> names;
  const int32_t error = ReadNames(folder, &names);
  if (error != 0) return error;
  std::sort(names.begin(), names.end(), ListingOrder);
  const std::vector<std::string> aliases = AssignAliases(names);
  for (size_t i = 0; i < names.size(); ++i) {
    FolderEntry entry;
    if (StatEntry(folder, names[i], aliases[i], &entry) == 0) entries->push_back(std::move(entry));
  }
  return 0;
}

}  // namespace zqposix
