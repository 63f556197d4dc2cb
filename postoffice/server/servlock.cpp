/*
 * Lets one server at a time run on a post office, by a lock on the file ServLock in its folder,
 * while others wait in stand-by. The lock alone decides who is active; the record in the file
 * tells a waiting server what the holder is doing. OpenLockFile retries until it gets the lock, a
 * stop is requested or an error ends it, and keeps the descriptor in gLockFd. Stamping, status
 * updates and ReadLockFile work through that descriptor, so they need a successful open first.
 */
#include "postoffice/server/servlock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "zqfile/file/cffile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "base/format/zqprintf.h"
#include "base/time/zqtime.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "task/zqsysinfo.h"

namespace {

// The descriptor that carries the lock, or -1 while this server does not hold it.
int gLockFd = -1;
std::string gFolderOverride;

constexpr const char* kUndetermined = "Hot standby: standby status could not be determined.";

void SetTitle(const char* format) {
  if (gConSetTitleProc == nullptr) return;
  char title[256];
  ZQsnprintf(title, int32_t(sizeof title) - 1, format, GetProductText(nullptr));
  gConSetTitleProc(title);
}

// The POSIX path of "ServLock" in the post-office folder.
int32_t LockPath(std::string* out) {
  std::string program;
  if (!gFolderOverride.empty()) {
    program = gFolderOverride;
  } else {
    CFile* folder = AllocFile();
    if (folder == nullptr) return 1002;
    int32_t error = fidLocateQVPO(folder, fidRelativePO() != 0 ? 0 : 1);
    char path[512];
    if (error == 0) error = folder->GetPath(path, int16_t(sizeof path));
    folder->Dispose();
    if (error != 0) return error;
    program = path;
  }
  if (program.empty() || program.back() != '\\') program += '\\';
  program += "ServLock";
  char posix[PATH_MAX];
  if (ZQNativePathToPosix(program.c_str(), posix, int32_t(sizeof posix)) != 0) return fsErrNotFound;
  *out = posix;
  return 0;
}

int32_t ReadRecordFrom(int fd, tLockFile* record) {
  uint8_t bytes[kLockRecordSize] = {};
  const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
  if (got < 0) {
    std::memset(record, 0, sizeof *record);
    return fsErrBadData;
  }
  return DecodeLockRecord(bytes, int32_t(got), record);
}

}  // namespace

void SetLockFileFolder(const char* programPath) {
  gFolderOverride = programPath != nullptr ? programPath : "";
}

uint16_t LockPlatformCode(int32_t platform) {
  switch (platform) {
    case 3: case 4: case 5: return 1;
    case 0: return 2;
    case 1: return 3;
    case 7: return 5;
    case 8: return 4;
    case 9: return 6;
    default: return 0;
  }
}

void EncodeLockRecord(const tLockFile& record, uint8_t out[kLockRecordSize]) {
  std::memset(out, 0, kLockRecordSize);
  // Both helpers store the low byte first: put16(40, 0x1234) puts 0x34 at 40 and 0x12 at 41. Bytes
  // that no field covers stay zero.
  auto put16 = [&](int at, uint16_t v) { out[at] = uint8_t(v); out[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i)); };
  put32(32, record.marker);
  put16(36, record.size);
  put16(38, record.platform);
  put16(40, record.build);
  put16(42, record.version);
  put32(44, record.memory);
  put32(48, record.dateTime);
  out[62] = uint8_t(record.status);
}

int32_t DecodeLockRecord(const uint8_t* in, int32_t length, tLockFile* record) {
  std::memset(record, 0, sizeof *record);
  if (length <= 0 || length > kLockRecordSize) return fsErrBadData;
  // Padding to full size makes fields beyond a short record read as 0: a 48-byte record whose size
  // field says 48 decodes with a zero time and status.
  uint8_t bytes[kLockRecordSize] = {};
  std::memcpy(bytes, in, size_t(length));
  const uint16_t size = uint16_t(bytes[36] | (bytes[37] << 8));
  const uint32_t marker = uint32_t(bytes[32]) | (uint32_t(bytes[33]) << 8) |
                          (uint32_t(bytes[34]) << 16) | (uint32_t(bytes[35]) << 24);
  // A short record must say how long it is; a full one may say more.
  if (length < kLockRecordSize && size != length) return fsErrBadData;
  if (marker != kLockMarker || size < length) return fsErrBadData;
  auto get16 = [&](int at) { return uint16_t(bytes[at] | (bytes[at + 1] << 8)); };
  auto get32 = [&](int at) {
    return uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
           (uint32_t(bytes[at + 3]) << 24);
  };
  record->marker = marker;
  record->size = size;
  record->platform = get16(38);
  record->build = get16(40);
  record->version = get16(42);
  record->memory = get32(44);
  record->dateTime = get32(48);
  record->status = tStandbyStatus(bytes[62]);
  return 0;
}

int32_t OpenLockFile() {
  std::string path;
  const int32_t pathError = LockPath(&path);
  if (pathError != 0) return pathError;
  bool standingBy = false;
  // Outside the range of a status byte (0 to 255), so the first status read counts as a change and
  // is reported.
  int lastStatus = 1000;  // none seen yet
  int creates = 0;
  while (gServerStopRequested == 0) {
    // O_CLOEXEC keeps a program started later from inheriting the descriptor and the lock with it;
    // O_NOFOLLOW refuses a symbolic link in place of ServLock.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      // Made once (another server may make it at the same moment); a folder that is not there
      // is a failure to find the post office.
      const int made = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (made >= 0) close(made);
      // The next round opens the new file, or the one another server has just made. A file that
      // keeps vanishing ends the loop at the fourth attempt to create it.
      if ((made < 0 && errno != EEXIST) || ++creates > 3) return fsErrNotFound;
      continue;
    }
    if (gConIdleProc != nullptr) gConIdleProc();
    if (fd >= 0) {
      struct flock lock{};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // An open-file-description lock: closing another descriptor of the same file in this process
      // does not drop it, as it would a plain fcntl lock. l_len 0 covers the whole file, and the
      // call does not wait.
      if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        // Set before the stamp, which does nothing without a descriptor.
        gLockFd = fd;
        if (standingBy) {
          SetTitle("%s (HOT STANDBY - ACTIVATED)");
          Report("Server continuing startup as the ACTIVE server.");
        }
        StampLockFile(kStandbyStarting);
        return 0;
      }
      // Saved because close may change errno. EAGAIN or EACCES means that another holder has the
      // lock.
      const int lockError = errno;
      close(fd);
      if (lockError != EAGAIN && lockError != EACCES) {
        Report(kUndetermined);
        return 1106;
      }
    } else if (errno != EACCES) {
      Report(kUndetermined);
      return 1106;
    }
    standingBy = true;
    // The lock is advisory and does not keep readers out, so the holder's record can be read
    // without it.
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    tLockFile record{};
    const int32_t readError = reader >= 0 ? ReadRecordFrom(reader, &record) : fsErrNotFound;
    if (reader >= 0) close(reader);
    if (readError != 0) {
      Report(kUndetermined);
      return 1106;
    }
    // The rounds repeat for as long as the holder runs, so title and report follow changes of
    // status, not retries.
    const bool changed = record.status != lastStatus;
    lastStatus = record.status;
    switch (record.status) {
      case kStandbyStarting:
        if (changed) {
          SetTitle("%s (HOT STANDBY - WAITING)");
          Report("Hot standby: Another product starting - retrying.");
        }
        break;
      case kStandbyActive:
      case kStandbyTools:
        if (changed) {
          SetTitle("%s (HOT STANDBY - READY)");
          Report(record.status == kStandbyActive ? "Hot standby: Another server is active."
                                                 : "Hot standby: Orvanta Tools is running.");
          Report("Hot standby: Entering STANDBY mode...");
        }
        break;
      default:
        Report(kUndetermined);
        return 1106;
    }
    // Waits 0 to 180 ticks, up to 3 seconds, so that several waiting servers do not retry in step.
    ZQConWait(ZQRandom(180));
  }
  return fsErrCancelled;
}

void StampLockFile(tStandbyStatus status) {
  if (gLockFd < 0) return;
  tLockFile record{};
  record.marker = kLockMarker;
  record.size = kLockRecordSize;
  record.platform = LockPlatformCode(ZQSystem.GetPlatform());
  record.build = uint16_t(gBuildNumber);
  record.version = 8000;
  tNativeMemInfo memory{};
  ZQSystem.GetMemoryInfo(&memory);
  record.memory = memory.usable;
  ZQGetDateTime(&record.dateTime);
  record.status = status;
  uint8_t bytes[kLockRecordSize];
  EncodeLockRecord(record, bytes);
  // After a short or failed write the file is cut to length 0, which DecodeLockRecord refuses,
  // rather than leaving half a record to be read. A good write cuts off whatever a longer file
  // held beyond the record.
  const bool written = pwrite(gLockFd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
  (void)ftruncate(gLockFd, written ? kLockRecordSize : 0);
  (void)fsync(gLockFd);
}

int32_t ReadLockFile(tLockFile* record) {
  std::memset(record, 0, sizeof *record);
  if (gLockFd < 0) return fsErrNotOpen;
  return ReadRecordFrom(gLockFd, record);
}

int32_t UpdateLockStatus(tStandbyStatus status) {
  if (gLockFd < 0) return fsErrNotOpen;
  uint8_t bytes[kLockRecordSize] = {};
  const ssize_t got = pread(gLockFd, bytes, sizeof bytes, 0);
  if (got < 0) return fsErrRead;
  // Only the status byte changes; the time and the other fields keep what the last stamp wrote.
  bytes[62] = uint8_t(status);
  const bool written = pwrite(gLockFd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
  (void)ftruncate(gLockFd, written ? kLockRecordSize : 0);
  (void)fsync(gLockFd);
  return written ? 0 : fsErrWrite;
}

int32_t UpgradeLockFile() { return 0; }

void CloseLockFile() {
  // Closing releases the lock. The file stays with its last status, which does not hold up a later
  // start, as OpenLockFile tries the lock before it reads the record.
  if (gLockFd >= 0) close(gLockFd);
  gLockFd = -1;
}

bool LockFileHeld() { return gLockFd >= 0; }
