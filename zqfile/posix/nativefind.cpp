// Folder searches: a search reads its folder once, in listing order, and hands the matching
// entries out one by one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqpath.h"

namespace zqposix {

namespace {

struct Search {
  std::vector<FolderEntry> entries;
  size_t next = 0;
};

struct Slot {
  uint16_t generation = 1;
  std::unique_ptr<Search> search;
};

std::mutex gLock;
std::vector<Slot> gSlots;

tZQNativeHandle Insert(std::unique_ptr<Search> search) {
  std::lock_guard<std::mutex> hold(gLock);
  size_t index = 0;
  while (index < gSlots.size() && gSlots[index].search) ++index;
  if (index == gSlots.size()) {
    if (gSlots.size() >= 0xFFFF) return kZQInvalidNativeHandle;
    gSlots.emplace_back();
  }
  gSlots[index].search = std::move(search);
  return tZQNativeHandle(gSlots[index].generation) << 16 | tZQNativeHandle(index);
}

Search* Find(tZQNativeHandle handle) {
  std::lock_guard<std::mutex> hold(gLock);
  const size_t index = handle & 0xFFFF;
  if (index >= gSlots.size() || gSlots[index].generation != (handle >> 16)) return nullptr;
  return gSlots[index].search.get();
}

bool Remove(tZQNativeHandle handle) {
  std::lock_guard<std::mutex> hold(gLock);
  const size_t index = handle & 0xFFFF;
  if (index >= gSlots.size() || gSlots[index].generation != (handle >> 16)) return false;
  Slot& slot = gSlots[index];
  if (!slot.search) return false;
  slot.search.reset();
  slot.generation = slot.generation >= 0x7FFF ? 1 : uint16_t(slot.generation + 1);
  return true;
}

void Fill(const FolderEntry& from, tZQNativeFindData* to) {
  std::memset(to, 0, sizeof *to);
  to->attributes = from.attributes;
  to->creationTime = from.creationTime;
  to->lastWriteTime = from.lastWriteTime;
  to->size = from.size;
  std::strncpy(to->name, from.shownName.c_str(), sizeof to->name - 1);
  std::strncpy(to->shortName, from.alias.c_str(), sizeof to->shortName - 1);
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The search of a pattern (or of one name) found by the walk of ResolvePath; 0 or an error.
// spelledMissing: FindAsSpelled found a name of the path, as spelled, missing.
int32_t FindByWalk(const char* pattern, int32_t foldersOnly, bool spelledMissing, Search* search);

}  // namespace

void ForgetSearches() {
  std::lock_guard<std::mutex> hold(gLock);
  gSlots.clear();
}

}  // namespace zqposix

using namespace zqposix;

namespace {

// The entry of a path without wildcards whose every name is on disk as spelled, with no symbolic
// link on the way, the last name included: the entry the walk of ResolvePath and FindName would
// find, in one open and one look. *tried is false, with errno set, when the path is not such a
// path: the walk then decides. cachedOnly: the names must be in the system's name cache.
int32_t FindAsSpelled(const char* pattern, FolderEntry* one, bool cachedOnly, bool* tried) {
  *tried = false;
  ParsedPath parsed;
  if (ParsePath(pattern, true, &parsed) != 0 || !parsed.fromDrive || parsed.names.empty() ||
      parsed.stream != Stream::kNone || HasWildcard(parsed.names.back())) {
    errno = EINVAL;
    return 0;
  }
  const int fd = OpenWithoutLinks(parsed.ExactPath(), O_PATH, cachedOnly);
  if (fd < 0) return 0;
  *tried = true;
  struct statx sx;
  const int looked = statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                           STATX_BASIC_STATS | STATX_BTIME, &sx);
  const int32_t error = looked != 0 ? errno : 0;
  close(fd);
  if (error != 0) return error;
  const std::string& name = parsed.names.back();
  // As below: the alias only for a name that cannot be shown or may be too long.
  const bool needsAlias = name.size() >= 32 || !ZQIsValidName(name.data(), name.size(), false);
  const std::string folder = parsed.ExactFolder();
  FillEntry(name, needsAlias ? AliasOf(folder, name) : std::string(), sx, one);
  return 0;
}

int32_t FindFirstAt(const char* pattern, int32_t foldersOnly, bool cachedOnly,
                    tZQNativeHandle* find, tZQNativeFindData* entry) {
  if (find == nullptr || entry == nullptr) return EINVAL;
  *find = kZQInvalidNativeHandle;
  std::memset(entry, 0, sizeof *entry);
  auto search = std::make_unique<Search>();
  bool tried = false;
  FolderEntry spelled;
  int32_t error = FindAsSpelled(pattern, &spelled, cachedOnly, &tried);
  if (tried) {
    if (error != 0) return error;
    if (!foldersOnly || spelled.isDirectory) search->entries.push_back(std::move(spelled));
  } else {
    // Unsure whether the walk waits for no disk: see OpenFileAt.
    if (cachedOnly && errno != ENOENT) return kNativeErrNotCached;
    const bool spelledMissing = errno == ENOENT;
    error = FindByWalk(pattern, foldersOnly, spelledMissing, search.get());
    if (error != 0) return error;
  }
  if (search->entries.empty()) return ENOENT;
  Fill(search->entries[0], entry);
  search->next = 1;
  *find = Insert(std::move(search));
  return *find == kZQInvalidNativeHandle ? EMFILE : 0;
}

}  // namespace

int32_t ZQNativeFindFirst(const char* pattern, int32_t foldersOnly, tZQNativeHandle* find,
                          tZQNativeFindData* entry) {
  return FindFirstAt(pattern, foldersOnly, false, find, entry);
}

int32_t ZQNativeFindFirstCached(const char* pattern, int32_t foldersOnly, tZQNativeHandle* find,
                                tZQNativeFindData* entry) {
  return FindFirstAt(pattern, foldersOnly, true, find, entry);
}

namespace zqposix {
namespace {

int32_t FindByWalk(const char* pattern, int32_t foldersOnly, bool spelledMissing, Search* search) {
  ResolvedPath resolved;
  int folderFd = -1;
  int32_t error = ResolvePath(pattern, true, &resolved, &folderFd);
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) close(fd);
    }
  } closer{folderFd};
  if (error != 0) return error;
  if (resolved.isRoot) return ENOENT;  // a root has no entry of its own
  if (resolved.stream != Stream::kNone) return kNativeErrInvalidName;
  if (HasWildcard(resolved.givenName)) {
    std::vector<FolderEntry> all;
    error = ListFolder(resolved.folder, &all);
    if (error != 0) return error;
    for (FolderEntry& candidate : all) {
      if (foldersOnly && !candidate.isDirectory) continue;
      if (WildcardMatch(resolved.givenName, candidate.shownName) ||
          (!candidate.alias.empty() && WildcardMatch(resolved.givenName, candidate.alias))) {
        search->entries.push_back(std::move(candidate));
      }
    }
  } else {
    // One name: found as every path name is, without listing the folder.
    std::string diskName;
    // The folder was reached as spelled (folderFd) and the path as spelled was missing: the name
    // is missing as spelled, and is looked for in other spellings only.
    error = FindName(resolved.folder, resolved.givenName, &diskName, nullptr, folderFd,
                     spelledMissing && folderFd >= 0);
    if (error != 0) return error;
    // Its alias costs a reading of the folder: it is worked out only when the name cannot be
    // shown as it is or may be too long for a record.
    const bool needsAlias =
        diskName.size() >= 32 || !ZQIsValidName(diskName.data(), diskName.size(), false);
    FolderEntry one;
    error = StatEntry(resolved.folder, diskName,
                      needsAlias ? AliasOf(resolved.folder, diskName) : std::string(), &one);
    if (error != 0) return error;
    if (!foldersOnly || one.isDirectory) search->entries.push_back(std::move(one));
  }
  return 0;
}

}  // namespace
}  // namespace zqposix

int32_t ZQNativeFindNext(tZQNativeHandle find, tZQNativeFindData* entry) {
  if (entry == nullptr) return EINVAL;
  std::memset(entry, 0, sizeof *entry);
  Search* search = Find(find);
  if (search == nullptr) return EBADF;
  if (search->next >= search->entries.size()) return kNativeErrNoMoreFiles;
  Fill(search->entries[search->next++], entry);
  return 0;
}

int32_t ZQNativeFindClose(tZQNativeHandle find) { return Remove(find) ? 0 : EBADF; }
