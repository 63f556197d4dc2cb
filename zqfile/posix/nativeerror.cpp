// The error table of this platform: errno values (and the layer's own numbers) by the classes of
// the file errors, each with its report level. The levels follow the classes: errors that are a
// normal answer (not found: 3; exists, access denied, invalid names and drives: 2) are reported
// only at higher FSERR levels, the rest from level 1.
#include <cerrno>
#include <cstring>

#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "base/text/zqstring.h"

namespace {

struct Row {
  int32_t code;
  int32_t fileError;
  int32_t level;
};

constexpr Row kRows[] = {
    // read error: I/O failures, missing media, devices that are not there
    {EIO, fsErrRead, 1},
    {ENXIO, fsErrRead, 1},
    {ENOMEDIUM, fsErrRead, 1},
    {EHWPOISON, fsErrRead, 1},
    // write error (disk full?)
    {ENOSPC, fsErrWrite, 1},
    {EDQUOT, fsErrWrite, 1},
    // buffer overflow: names, buffers and values that do not fit
    {ENAMETOOLONG, fsErrOverflow, 1},
    {ERANGE, fsErrOverflow, 1},
    {E2BIG, fsErrOverflow, 1},
    {EOVERFLOW, fsErrOverflow, 1},
    // object does not exist
    {ENOENT, fsErrNotFound, 3},
    {ENOTDIR, fsErrNotFound, 3},  // a name of the path is a file: the path does not exist
    {kNativeErrInvalidName, fsErrNotFound, 2},
    {ELOOP, fsErrNotFound, 2},
    {EILSEQ, fsErrNotFound, 2},  // the file system refuses the bytes of a name
    {ECONNREFUSED, fsErrNotFound, 2},
    // object already exists
    {EEXIST, fsErrExists, 2},
    {ENOTUNIQ, fsErrExists, 1},
    // end of data
    {kNativeErrNoMoreFiles, fsErrEOF, 3},
    // insufficient memory
    {ENOMEM, fsErrNoMemory, 1},
    // not implemented
    {ENOSYS, fsErrNotImplemented, 1},
    {EOPNOTSUPP, fsErrNotImplemented, 1},
    {ENOTTY, fsErrNotImplemented, 1},
    // operation crosses volumes
    {EXDEV, fsErrCrossVolume, 1},
    // access denied: permissions (level 2), files in use, locks, busy objects (level 1)
    {EACCES, fsErrAccess, 2},
    {EPERM, fsErrAccess, 2},
    {EISDIR, fsErrAccess, 2},
    {kNativeErrSharing, fsErrAccess, 1},
    {EBUSY, fsErrAccess, 1},
    {ETXTBSY, fsErrAccess, 1},
    {ENOTEMPTY, fsErrAccess, 1},
    {EAGAIN, fsErrAccess, 1},
    {EDEADLK, fsErrAccess, 1},
    {ETIMEDOUT, fsErrAccess, 1},
    {EFAULT, fsErrAccess, 1},
    {ENOKEY, fsErrAccess, 1},
    {EKEYEXPIRED, fsErrAccess, 1},
    {EKEYREVOKED, fsErrAccess, 1},
    {EKEYREJECTED, fsErrAccess, 1},
    // specified volume does not exist
    {kNativeErrInvalidDrive, fsErrNoVolume, 2},
    {ENODEV, fsErrNoVolume, 1},
    {EMEDIUMTYPE, fsErrNoVolume, 1},
    {ENETDOWN, fsErrNoVolume, 1},
    {ENETUNREACH, fsErrNoVolume, 1},
    {EHOSTDOWN, fsErrNoVolume, 1},
    {EHOSTUNREACH, fsErrNoVolume, 1},
    // program or system limit exceeded
    {EMFILE, fsErrLimit, 1},
    {ENFILE, fsErrLimit, 1},
    {EFBIG, fsErrLimit, 1},
    {EMLINK, fsErrLimit, 1},
    {ENOLCK, fsErrLimit, 1},
    {EUSERS, fsErrLimit, 1},
    {ENOBUFS, fsErrLimit, 1},
    // volume file information is READ-ONLY: write protection
    {EROFS, fsErrVolReadOnly, 1},
    // bad arguments
    {EINVAL, fsErrBadArgs, 1},
    {EBADF, fsErrBadArgs, 1},
    {EBADFD, fsErrBadArgs, 1},
    {ENOTBLK, fsErrBadArgs, 1},
    {EDOM, fsErrBadArgs, 1},
    // network file system error
    {kNativeErrBadNetPath, fsErrNetwork, 1},
    {ESTALE, fsErrNetwork, 1},
    {EREMOTEIO, fsErrNetwork, 1},
    {ENOLINK, fsErrNetwork, 1},
    {ECOMM, fsErrNetwork, 1},
    {EPROTO, fsErrNetwork, 1},
    {ENOTCONN, fsErrNetwork, 1},
    {ECONNRESET, fsErrNetwork, 1},
    {ECONNABORTED, fsErrNetwork, 1},
    {ENETRESET, fsErrNetwork, 1},
    {EREMCHG, fsErrNetwork, 1},
    // cannot load/run program
    {ENOEXEC, fsErrCannotRun, 1},
    {ELIBBAD, fsErrCannotRun, 1},
    {ELIBACC, fsErrCannotRun, 1},
    // seek failed
    {ESPIPE, fsErrSeek, 1},
    // invalid data: a fork sidecar this layer cannot read
    {kNativeErrBadSidecar, fsErrBadData, 1},
};

// Numbers that mean the file system itself is damaged: ext4 and XFS answer EUCLEAN
// ("structure needs cleaning") for corrupt metadata and EBADMSG for a bad metadata checksum.
bool IsDamage(int32_t code) { return code == EUCLEAN || code == EBADMSG; }

struct OwnText {
  int32_t code;
  const char* text;
};

constexpr OwnText kOwnTexts[] = {
    {kNativeErrSharing, "The file is open with a sharing mode that refuses this access"},
    {kNativeErrNoMoreFiles, "There are no more files"},
    {kNativeErrInvalidName, "The file name is not valid"},
    {kNativeErrInvalidDrive, "The drive letter is not mapped to a folder"},
    {kNativeErrBadNetPath, "Network paths are not supported"},
    {kNativeErrBadSidecar, "The fork file beside the file is not in AppleDouble format"},
};

}  // namespace

bool ZQNativeErrorRow(int32_t code, int32_t* fileError, int32_t* reportLevel, bool* damage) {
  *damage = IsDamage(code);
  for (const Row& row : kRows) {
    if (row.code == code) {
      *fileError = row.fileError;
      *reportLevel = row.level;
      return true;
    }
  }
  return false;
}

bool ZQNativeErrorText(int32_t code, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return false;
  out[0] = '\0';
  for (const OwnText& own : kOwnTexts) {
    if (own.code == code) {
      cstrncpy(out, own.text, size - 1);
      return true;
    }
  }
  if (code <= 0 || code >= 4096) return false;
  char buffer[256];
  // The GNU strerror_r answers a pointer to the text, which may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return false;
  cstrncpy(out, text, size - 1);
  size_t length = std::strlen(out);
  while (length > 0 && (out[length - 1] == '\n' || out[length - 1] == '\r')) out[--length] = '\0';
  return true;
}
