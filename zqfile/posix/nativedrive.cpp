// Drive facts: a drive letter stands for a directory (the drive map); its kind, space, label and
// serial number are those of the file system mounted there, found in /proc/self/mountinfo and
// asked with statvfs, statfs and the file-system label ioctl (none of which needs access to the
// block device itself).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "zqfile/file/zqfile_testing.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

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
};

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

// The mount holding path (a real path): the longest mount point above it; of mounts on the same
// point the last, which hides the others.
bool FindMount(const std::string& path, Mount* found) {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return false;
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    if (!(fields >> id >> parent >> device >> root >> point >> options)) continue;
    while (fields >> field && field != "-") {
    }
    Mount mount;
    if (!(fields >> mount.fsType >> mount.source)) continue;
    mount.point = Unescape(point);
    mount.source = Unescape(mount.source);
    std::sscanf(device.c_str(), "%u:%u", &mount.major, &mount.minor);
    if (!UnderMount(path, mount.point)) continue;
    if (!any || mount.point.size() >= found->point.size()) {
      *found = mount;
      any = true;
    }
  }
  return any;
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

int32_t DirectoryOf(int16_t letter, std::string* directory) {
  if (!DriveDirectory(letter, directory)) return kNativeErrInvalidDrive;
  struct stat st;
  if (stat(directory->c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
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

bool (*gZQDriveFactsHook)(int16_t letter, tZQNativeDriveFacts* facts) = nullptr;

int32_t ZQNativeDriveKind(int16_t letter) {
  std::string directory;
  if (DirectoryOf(letter, &directory) != 0) return 0;
  tZQNativeDriveFacts fake;
  if (gZQDriveFactsHook != nullptr && gZQDriveFactsHook(letter, &fake)) return fake.kind;
  char real[PATH_MAX];
  if (realpath(directory.c_str(), real) == nullptr) return 0;
  Mount mount;
  return FindMount(real, &mount) ? KindOfMount(mount) : 1;
}

int32_t ZQNativeGetDriveFacts(int16_t letter, tZQNativeDriveFacts* facts) {
  if (facts == nullptr) return EINVAL;
  std::memset(facts, 0, sizeof *facts);
  std::string directory;
  const int32_t error = DirectoryOf(letter, &directory);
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
    facts->kind = KindOfMount(mount);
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
