// Reading folders: the names a listing shows, the facts of one entry, and whole listings with
// the short aliases of the names that need one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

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

namespace {

// The names of a folder, kept while the folder is unchanged. A name that is not on disk as given
// is looked for ignoring case in its folder's listing, and the post office asks after such names
// (the leftover of an unfinished change) at every open of a message: in a mailbox of thousands of
// messages reading the listing cost more than the open itself. A listing serves again while the
// folder is the same one (device and inode) with the same modification and change times. Those
// times move only at the kernel's clock tick (or the file system's coarser step), so a change made
// within the step in which a listing was read could leave them as they were: a listing is kept
// only when the folder had not changed for longer than that step before it was read. A file
// system whose times carry fractions of a millisecond keeps them from the system's coarse clock,
// whose tick is asked of the system: two ticks (10 ms at least) then suffice, which matters to a
// mailbox that has just changed. This holds for the local file systems whose times come from this
// system's clock (a server's clock may lag behind ours); any other waits kSettledSeconds, enough
// for every file system's step.
class NameCache {
 public:
  using Names = std::shared_ptr<Listing>;

  NameList Find(const std::string& folder, const struct stat& st) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Entry& entry : entries_) {
      if (entry.folder == folder && Same(entry.st, st)) {
        entry.used = ++clock_;
        return entry.names;
      }
    }
    return nullptr;
  }

  // Whether a listing of a folder with these facts, read after the clock showed readAt, may be
  // kept.
  static bool Settled(const struct stat& st, const timespec& readAt, int folderFd) {
    // Adding, removing or renaming a name sets both times: the modification time tells.
    const timespec& last = st.st_mtim;
    const int64_t since = (int64_t(readAt.tv_sec) - int64_t(last.tv_sec)) * 1000000000 +
                          (int64_t(readAt.tv_nsec) - int64_t(last.tv_nsec));
    if (since >= int64_t(kSettledSeconds) * 1000000000) return true;
    return since >= FineStep() && last.tv_nsec % 1000000 != 0 && IsLocal(folderFd);
  }

  void Keep(const std::string& folder, const struct stat& st, const Names& names) {
    std::lock_guard<std::mutex> hold(lock_);
    Entry* slot = nullptr;
    for (Entry& entry : entries_) {
      if (entry.folder == folder) slot = &entry;
    }
    if (slot == nullptr && entries_.size() < kKept) slot = &entries_.emplace_back();
    if (slot == nullptr) {
      slot = &*std::min_element(entries_.begin(), entries_.end(),
                                [](const Entry& a, const Entry& b) { return a.used < b.used; });
    }
    slot->folder = folder;
    slot->st = st;
    slot->names = names;
    slot->used = ++clock_;
  }

  // The program's own change of a folder whose kept listing had the facts before: the names
  // added and removed are applied (to a copy when a reader still holds the listing) and the
  // listing serves the facts after. A listing of other facts is not touched (the next look finds
  // it out of date); with keep false, or a failed look after, the listing goes.
  void Edit(const std::string& folder, const struct stat& before, const struct stat* after,
            const std::vector<std::pair<bool, std::string>>& edits) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->folder != folder) continue;
      if (!Same(entry->st, before)) return;
      if (after == nullptr) {
        entries_.erase(entry);
        return;
      }
      if (entry->names.use_count() > 1) entry->names = std::make_shared<Listing>(*entry->names);
      for (const auto& [added, name] : edits) {
        if (added) {
          entry->names->Add(name);
        } else {
          entry->names->Remove(name);
        }
      }
      entry->st = *after;
      return;
    }
  }

 private:
  static constexpr time_t kSettledSeconds = 3;

  // Whether the folder lies on a local file system whose times come from this system's clock.
  static bool IsLocal(int folderFd) {
    struct statfs fs;
    if (fstatfs(folderFd, &fs) != 0) return false;
    switch (uint64_t(fs.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // xfs
      case 0x9123683E:  // btrfs
      case 0x01021994:  // tmpfs
      case 0xF2F52010:  // f2fs
      case 0xCA451A4E:  // bcachefs
      case 0x794C7630:  // overlay (times of a local upper folder)
        return true;
      default:
        return false;
    }
  }

  // Two ticks of the coarse clock that gives the file systems their times, 10 ms at least (ns).
  static int64_t FineStep() {
    static const int64_t step = [] {
      timespec tick{};
      if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) {
        return int64_t(kSettledSeconds) * 1000000000;
      }
      return std::max<int64_t>(2 * (int64_t(tick.tv_sec) * 1000000000 + tick.tv_nsec), 10000000);
    }();
    return step;
  }
  static constexpr size_t kKept = 16;

  struct Entry {
    std::string folder;
    struct stat st {};
    Names names;
    uint64_t used = 0;
  };

  static bool Same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
};

NameCache& Cache() {
  static NameCache* cache = new NameCache;  // outlives every caller
  return *cache;
}

std::atomic<uint32_t> gListingsRead{0};

}  // namespace

NameList FolderNames(const std::string& folder, int32_t* error, int folderFd) {
  *error = 0;
  struct stat before;
  const int looked = folderFd >= 0 ? fstat(folderFd, &before) : stat(folder.c_str(), &before);
  if (looked == 0 && S_ISDIR(before.st_mode)) {
    if (NameList kept = Cache().Find(folder, before)) return kept;
  }
  // The clock before the folder's times are taken: a change after this moment gets later times.
  timespec readAt{};
  clock_gettime(CLOCK_REALTIME, &readAt);
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) {
    *error = errno;
    return nullptr;
  }
  // The times of the folder read, taken before its names: a change while they are read moves
  // them on, so such a listing is never served again.
  struct stat st;
  const bool known = fstat(dirfd(dir.get()), &st) == 0;
  auto names = std::make_shared<Listing>();
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    if (IsListed(entry->d_name)) names->emplace_back(entry->d_name);
  }
  *error = errno;
  gListingsRead.fetch_add(1, std::memory_order_relaxed);
  if (*error != 0) return nullptr;
  if (known && NameCache::Settled(st, readAt, dirfd(dir.get()))) {
    names->Index();
    Cache().Keep(folder, st, names);
  }
  return names;
}

namespace {
// Held by every NameEdit: the program's changes of names reach the kept listings one at a time.
std::mutex gNameEdits;
}  // namespace

NameEdit::NameEdit() { gNameEdits.lock(); }

NameEdit::~NameEdit() {
  for (const Watched& folder : watched_) {
    if (!folder.known) continue;
    struct stat after;
    const bool looked = done_ && fstat(folder.fd, &after) == 0;
    Cache().Edit(folder.folder, folder.before, looked ? &after : nullptr, folder.edits);
  }
  gNameEdits.unlock();
}

NameEdit::Watched* NameEdit::Find(const std::string& folder) {
  for (Watched& watched : watched_)
    if (watched.folder == folder) return &watched;
  return nullptr;
}

void NameEdit::Watch(const std::string& folder, int folderFd) {
  if (Find(folder) != nullptr) return;
  Watched watched{folder, folderFd, {}, false, {}};
  watched.known = folderFd >= 0 && fstat(folderFd, &watched.before) == 0;
  watched_.push_back(std::move(watched));
}

void NameEdit::Added(const std::string& folder, const std::string& name) {
  if (Watched* watched = Find(folder)) watched->edits.emplace_back(true, name);
}

void NameEdit::Removed(const std::string& folder, const std::string& name) {
  if (Watched* watched = Find(folder)) watched->edits.emplace_back(false, name);
}

void Listing::Index() {
  byUpper_.clear();
  sharedForms_ = 0;
  byUpper_.reserve(size());
  std::string upper;
  for (size_t i = 0; i < size(); ++i) {
    const std::string& name = (*this)[i];
    upper.resize(name.size());
    for (size_t k = 0; k < name.size(); ++k) upper[k] = NameUpper(name[k]);
    const auto [at, added] = byUpper_.emplace(upper, uint32_t(i));
    if (!added) {
      ++sharedForms_;
      if (name < (*this)[at->second]) at->second = uint32_t(i);
    }
  }
  indexed_ = true;
}

std::string Listing::Upper(std::string_view name) const {
  std::string upper(name.size(), '\0');
  for (size_t k = 0; k < name.size(); ++k) upper[k] = NameUpper(name[k]);
  return upper;
}

void Listing::Add(const std::string& name) {
  const std::string upper = Upper(name);
  const auto at = byUpper_.find(upper);
  if (at == byUpper_.end()) {
    byUpper_.emplace(upper, uint32_t(size()));
    push_back(name);
    return;
  }
  if (std::find(begin(), end(), name) != end()) return;  // there already
  ++sharedForms_;
  if (name < (*this)[at->second]) at->second = uint32_t(size());
  push_back(name);
}

void Listing::Remove(const std::string& name) {
  const std::string upper = Upper(name);
  const auto at = byUpper_.find(upper);
  if (at == byUpper_.end()) return;  // no spelling of it is here
  uint32_t index = at->second;
  const bool heldForm = (*this)[index] == name;
  if (!heldForm) {
    const auto named = std::find(begin(), end(), name);
    if (named == end()) return;
    index = uint32_t(named - begin());
  }
  // The last name takes the removed one's place.
  const uint32_t last = uint32_t(size() - 1);
  if (index != last) {
    (*this)[index] = std::move((*this)[last]);
    const auto moved = byUpper_.find(Upper((*this)[index]));
    if (moved != byUpper_.end() && moved->second == last) moved->second = index;
  }
  pop_back();
  if (!heldForm) {
    --sharedForms_;  // another spelling holds the form
    return;
  }
  // The removed name held the form: the first other spelling in byte order takes it, if any.
  byUpper_.erase(upper);
  if (sharedForms_ == 0) return;
  const std::string* best = nullptr;
  for (const std::string& candidate : *this) {
    if (EqualsIgnoringCase(candidate, name) && (best == nullptr || candidate < *best)) {
      best = &candidate;
    }
  }
  if (best != nullptr) {
    byUpper_.emplace(upper, uint32_t(best - data()));
    --sharedForms_;
  }
}

const std::string* Listing::FindIgnoringCase(std::string_view name) const {
  if (indexed_) {
    std::string upper(name.size(), '\0');
    for (size_t k = 0; k < name.size(); ++k) upper[k] = NameUpper(name[k]);
    const auto at = byUpper_.find(upper);
    return at != byUpper_.end() ? &(*this)[at->second] : nullptr;
  }
  // Several names may differ from the wanted one only in case: the first in byte order wins, so
  // the answer does not depend on the order the folder happens to list them in.
  const std::string* best = nullptr;
  for (const std::string& candidate : *this) {
    if (EqualsIgnoringCase(candidate, name) && (best == nullptr || candidate < *best)) {
      best = &candidate;
    }
  }
  return best;
}

int32_t ReadNames(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  int32_t error = 0;
  const NameList found = FolderNames(folder, &error);
  if (found != nullptr) *names = *found;
  return error;
}

}  // namespace zqposix

uint32_t ZQNativeFolderListingsReadForTests() {
  return zqposix::gListingsRead.load(std::memory_order_relaxed);
}

namespace zqposix {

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
  FillEntry(diskName, alias, sx, entry);
  return 0;
}

void FillEntry(const std::string& diskName, const std::string& alias, const struct statx& sx,
               FolderEntry* entry) {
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
