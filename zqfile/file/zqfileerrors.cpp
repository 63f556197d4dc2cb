#include "zqfile/file/zqfileerrors.h"

namespace {

// Item code - 4101. The texts are the system's own, including the unbalanced parenthesis of
// 4125; the string list 410 of the program's resources holds the same texts.
constexpr const char* kTexts[kFileErrorLast - kFileErrorFirst + 1] = {
    "read error",
    "write error (disk full?)",
    "buffer overflow",
    "object is not open",
    "object does not exist",
    "object already exists",
    "end of data encountered",
    "insufficient memory",
    "cancelled by user",
    "not implemented",
    "cannot open object",
    "cannot create object",
    "error during operation",
    "resource fork not supported",
    "object is already open",
    "operation crosses volumes",
    "access denied",
    "invalid data",
    "specified volume does not exist",
    "object is not a valid directory",
    "program or system limit exceeded",
    "that type of volume is not supported",
    "volume file information is READ-ONLY",
    "system file information is READ-ONLY",
    "internal program error or bad arguments)",
    "network file system error",
    "cannot load/run program",
    "seek failed",
    "path is not mirrored",
};

}  // namespace

const char* fsErrStr(int32_t code) {
  if (code == 0) return "no error";
  if (code < kFileErrorFirst || code > kFileErrorLast) return "unknown error";
  return kTexts[code - kFileErrorFirst];
}
