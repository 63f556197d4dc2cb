// Drive facts: a drive letter stands for a directory (the drive map); its kind, space, label and
// serial number are those of the file system mounted there, found in /proc/self/mountinfo and
// asked with statvfs, statfs and the file-system label ioctl (none of which needs access to the
// block device itself).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "zqfile/file/zqfile_testing.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "base/text/zqstring.h"

namespace zqposix {

namespace {

struct Mount {
  std::string point;
  std::string fsType;
  std::string source;
  unsigned major = 0;
  unsigned minor = 0;
  int32_t kind = -1;  // KindOfMount, once asked
};

int32_t KindOfMount(const Mount& mount);

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += char(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool UnderMount(const std::string& path, const std::string& point) {
  if (point == "/") return true;
  return path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

// One line of the mount table.
bool ParseMountLine(const std::string& line, Mount* mount) {
  std::istringstream fields(line);
  std::string id, parent, device, root, point, options, field;
  if (!(fields >> id >> parent >> device >> root >> point >> options)) return false;
  while (fields >> field && field != "-") {
  }
  if (!(fields >> mount->fsType >> mount->source)) return false;
  mount->point = Unescape(point);
  mount->source = Unescape(mount->source);
  std::sscanf(device.c_str(), "%u:%u", &mount->major, &mount->minor);
  return true;
}

// Set in a forked child (the table's file is the parent's /proc/self).
std::atomic<bool> gForked{false};

// The mount table, read again only when it may have changed. A drive's facts are asked at every
// listing, open and space check, and reading and parsing the table each time cost more than the
// work asked for. The kernel marks an open mountinfo file (POLLPRI) after every mount, unmount
// or move in the namespace it was opened in; the file is opened again in a forked child (its
// own /proc/self, told by a fork handler) and when this process has moved to another mount
// namespace.
class MountTable {
 public:
  // The mount holding path: false when the table cannot be read.
  bool Find(const std::string& path, Mount* found, bool onceATick) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!Fresh(onceATick) && !Load()) return false;
    Mount* best = nullptr;
    for (Mount& mount : mounts_) {
      if (!UnderMount(path, mount.point)) continue;
      if (best == nullptr || mount.point.size() >= best->point.size()) best = &mount;
    }
    if (best == nullptr) return false;
    if (best->kind < 0) best->kind = KindOfMount(*best);
    *found = *best;
    return true;
  }

  uint32_t Loads() {
    std::lock_guard<std::mutex> hold(lock_);
    return loads_;
  }

 private:
  static ino_t Namespace() {
    struct stat st;
    return stat("/proc/thread-self/ns/mnt", &st) == 0 ? st.st_ino : 0;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    mounts_.clear();
  }

  // Whether the table read last still holds (and takes the change mark when not). With
  // onceATick the marks are looked at once in a tick of the coarse clock (a few milliseconds):
  // a drive's kind is asked at every open of a file, and a mount made within the tick a look
  // was made in is seen at the first look of the next tick.
  bool Fresh(bool onceATick) {
    if (fd_ < 0 || gForked.load(std::memory_order_relaxed)) return false;
    timespec now{};
    if (onceATick && CoarseTick(&now) && SameTick(now, looked_)) return true;
    if (space_ != Namespace()) return false;
    pollfd p{fd_, POLLPRI, 0};
    if (poll(&p, 1, 0) != 0) return false;
    if (onceATick) looked_ = now;
    return true;
  }

  bool Load() {
    looked_ = timespec{};
    const bool forked = gForked.exchange(false);
    if (fd_ < 0 || forked || space_ != Namespace()) {
      Close();
      fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return false;
      space_ = Namespace();
    }
    // The change mark was taken by the look that found it (a new file has none).
    std::string text;
    char buffer[16384];
    if (lseek(fd_, 0, SEEK_SET) != 0) {
      Close();
      return false;
    }
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Close();
        return false;
      }
      if (n == 0) break;
      text.append(buffer, size_t(n));
    }
    mounts_.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      Mount mount;
      if (ParseMountLine(line, &mount)) mounts_.push_back(mount);
    }
    ++loads_;
    return true;
  }

  std::mutex lock_;
  int fd_ = -1;
  ino_t space_ = 0;
  timespec looked_{};  // the coarse clock's tick of the last look at the change marks
  std::vector<Mount> mounts_;
  uint32_t loads_ = 0;
};

MountTable& Mounts() {
  static MountTable* table = [] {
    // A forked child has its own /proc/self: its first look opens the table again.
    pthread_atfork(nullptr, nullptr, [] { gForked.store(true, std::memory_order_relaxed); });
    return new MountTable;  // outlives every caller
  }();
  return *table;
}

// The mount holding path (a real path): the longest mount point above it; of mounts on the same
// point the last, which hides the others. onceATick: see MountTable::Fresh.
bool FindMount(const std::string& path, Mount* found, bool onceATick = false) {
  return Mounts().Find(path, found, onceATick);
}

// The real path of a drive's directory, asked at every use of the drive: the last answer for a
// directory serves again while the directory it names is the same one (device and inode), one
// stat instead of a lookup of every name on the way (st: that stat of directory). A link moved to
// another folder names another inode and is resolved again.
bool RealDirectory(const std::string& directory, const struct stat& st, std::string* real) {
  struct Known {
    std::string directory, real;
    dev_t device = 0;
    ino_t inode = 0;
  };
  static std::mutex lock;
  static std::vector<Known>* known = new std::vector<Known>;  // outlives every caller
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const Known& k : *known) {
      if (k.directory == directory && k.device == st.st_dev && k.inode == st.st_ino) {
        *real = k.real;
        return true;
      }
    }
  }
  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr) return false;
  *real = resolved;
  std::lock_guard<std::mutex> hold(lock);
  for (Known& k : *known) {
    if (k.directory == directory) {
      k = Known{directory, *real, st.st_dev, st.st_ino};
      return true;
    }
  }
  if (known->size() < 64) known->push_back(Known{directory, *real, st.st_dev, st.st_ino});
  return true;
}

bool IsOneOf(const std::string& type, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (type == name) return true;
  }
  return false;
}

// The removable flag of a block device (of its whole disk for a partition).
bool IsRemovable(unsigned major, unsigned minor) {
  char path[96];
  for (const char* tail : {"removable", "../removable"}) {
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s", major, minor, tail);
    std::ifstream in(path);
    int flag = 0;
    if (in >> flag) return flag == 1;
  }
  return false;
}

int32_t KindOfMount(const Mount& mount) {
  const std::string& type = mount.fsType;
  if (IsOneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
                     "lustre", "9p", "virtiofs", "davfs", "fuse.sshfs", "fuse.glusterfs",
                     "fuse.davfs2", "fuse.s3fs", "fuse.rclone", "fuse.gvfsd-fuse"})) {
    return 5;
  }
  if (IsOneOf(type, {"iso9660", "udf"})) return 6;
  if (IsOneOf(type, {"tmpfs", "ramfs"})) return 7;
  if (mount.major != 0 && mount.source.compare(0, 5, "/dev/") == 0) {
    return IsRemovable(mount.major, mount.minor) ? 3 : 4;
  }
  // Disk file systems without a block device of their own (pooled, layered or subvolumes).
  if (IsOneOf(type,
              {"btrfs", "zfs", "bcachefs", "overlay", "xfs", "ext4", "ext3", "ext2", "f2fs"})) {
    return 4;
  }
  return 1;
}

// The drive's directory, which must be a folder; *st receives its facts.
int32_t DirectoryOf(int16_t letter, std::string* directory, struct stat* st) {
  if (!DriveDirectory(letter, directory)) return kNativeErrInvalidDrive;
  if (stat(directory->c_str(), st) != 0) return errno;
  if (!S_ISDIR(st->st_mode)) return ENOTDIR;
  return 0;
}

}  // namespace

}  // namespace zqposix

using namespace zqposix;

int32_t ZQNativeDriveDirectory(int16_t letter, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return EINVAL;
  out[0] = '\0';
  std::string directory;
  if (!DriveDirectory(letter, &directory)) return kNativeErrInvalidDrive;
  cstrncpy(out, directory.c_str(), size - 1);
  return 0;
}

uint32_t ZQNativeMountTableLoadsForTests() { return Mounts().Loads(); }

bool (*gZQDriveFactsHook)(int16_t letter, tZQNativeDriveFacts* facts) = nullptr;

namespace {

// A drive's kind as last answered on this thread, kept for the rest of the coarse clock's tick
// it was asked in: the kind is asked at every open of a file (whether its drive is there), and
// the stat of the drive's folder cost as much as the rest of the open's checks. What invalidates
// it: the next tick of the coarse clock (a few milliseconds: a folder removed, replaced or
// mounted over is seen by then, as a mount is by the table's own looks), the drive map read
// again (ZQNativeForgetForTests) or another folder for the letter, another reading of the mount
// table (by any thread), a fork (the child's table is its own) and the tests' fake facts, which
// are never kept.
struct KnownKind {
  timespec tick{};
  std::string directory;
  uint32_t map = 0;
  uint32_t loads = 0;
  int32_t kind = 0;
  bool valid = false;
};
thread_local KnownKind tKnownKinds[26];

}  // namespace

int32_t ZQNativeDriveKind(int16_t letter) {
  const uint32_t map = DriveMapGeneration();
  std::string directory;
  if (!DriveDirectory(letter, &directory)) return 0;
  timespec now{};
  const bool ticked = gZQDriveFactsHook == nullptr && CoarseTick(&now);
  KnownKind& known = tKnownKinds[letter];
  if (ticked && known.valid && SameTick(known.tick, now) && known.map == map &&
      known.directory == directory &&
      !gForked.load(std::memory_order_relaxed) && known.loads == Mounts().Loads()) {
    return known.kind;
  }
  known.valid = false;
  struct stat st;
  if (DirectoryOf(letter, &directory, &st) != 0) return 0;
  tZQNativeDriveFacts fake;
  if (gZQDriveFactsHook != nullptr && gZQDriveFactsHook(letter, &fake)) return fake.kind;
  std::string real;
  if (!RealDirectory(directory, st, &real)) return 0;
  Mount mount;
  const int32_t kind = FindMount(real, &mount, true) ? mount.kind : 1;
  if (ticked) {
    // The table's readings after the look (a reading by this look included).
    known.tick = now;
    known.directory = directory;
    known.map = map;
    known.loads = Mounts().Loads();
    known.kind = kind;
    known.valid = true;
  }
  return kind;
}

int32_t ZQNativeGetDriveFacts(int16_t letter, tZQNativeDriveFacts* facts) {
  if (facts == nullptr) return EINVAL;
  std::memset(facts, 0, sizeof *facts);
  std::string directory;
  struct stat st;
  const int32_t error = DirectoryOf(letter, &directory, &st);
  if (error != 0) return error;
  if (gZQDriveFactsHook != nullptr) {
    tZQNativeDriveFacts fake{};
    if (gZQDriveFactsHook(letter, &fake)) {
      *facts = fake;
      return 0;
    }
  }
  char real[PATH_MAX];
  if (realpath(directory.c_str(), real) == nullptr) return errno;
  Mount mount;
  if (FindMount(real, &mount)) {
    facts->kind = mount.kind;
    cstrncpy(facts->mountPoint, mount.point.c_str(), int(sizeof facts->mountPoint) - 1);
    cstrncpy(facts->source, mount.source.c_str(), int(sizeof facts->source) - 1);
    cstrncpy(facts->fsType, mount.fsType.c_str(), int(sizeof facts->fsType) - 1);
  } else {
    facts->kind = 1;
  }
  struct statvfs space;
  if (statvfs(real, &space) != 0) return errno;
  facts->clusterBytes = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
  facts->freeClusters = space.f_bavail;
  facts->totalClusters = space.f_blocks;
  struct statfs fs;
  if (statfs(real, &fs) == 0) {
    int words[2];
    std::memcpy(words, &fs.f_fsid, sizeof words);
    facts->serial = uint32_t(words[0]) ^ uint32_t(words[1]);
  }
  const int fd = open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    char label[FSLABEL_MAX + 1] = {};
    if (ioctl(fd, FS_IOC_GETFSLABEL, label) == 0) {
      cstrncpy(facts->label, label, int(sizeof facts->label) - 1);
    }
    close(fd);
  }
  return 0;
}

int32_t ZQNativeGetNetConnection(int16_t letter, char* out, int32_t size) {
  if (out == nullptr || size <= 1) return fsErrOverflow;
  out[0] = '\0';
  tZQNativeDriveFacts facts;
  if (ZQNativeGetDriveFacts(letter, &facts) != 0 || facts.kind != 5) return fsErrNoVolume;
  cstrncpy(out, facts.source, size - 1);
  return 0;
}
