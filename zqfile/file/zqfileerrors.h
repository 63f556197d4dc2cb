// The file error codes: what every operation of the file system answers, 0 meaning success.
//
// How the codes are used throughout the file layer: fsErrOverflow for a name, path or buffer that
// does not fit; fsErrNotOpen for an operation that needs an open file on a closed one;
// fsErrNotFound for a missing target (also the answer of an I-by operation whose target does not
// exist, and of a name the name rules refuse); fsErrEOF for end of data, end of an enumeration and
// a short read; fsErrAlreadyOpen for an operation that needs a closed object on an open one;
// fsErrNotDirectory when a folder was required; fsErrBadArgs for bad arguments and operations a
// class does not support; fsErrNotImplemented for operations the platform does not offer.
// Platform errors become these codes through TranslateNativeError (zqnativeerror.h).
#pragma once

#include <cstdint>

enum tFileErrors : int32_t {
  fsNoErr = 0,
  fsErrRead = 4101,            // "read error"
  fsErrWrite = 4102,           // "write error (disk full?)"
  fsErrOverflow = 4103,        // "buffer overflow"
  fsErrNotOpen = 4104,         // "object is not open"
  fsErrNotFound = 4105,        // "object does not exist"
  fsErrExists = 4106,          // "object already exists"
  fsErrEOF = 4107,             // "end of data encountered"
  fsErrNoMemory = 4108,        // "insufficient memory"
  fsErrCancelled = 4109,       // "cancelled by user"
  fsErrNotImplemented = 4110,  // "not implemented"
  fsErrCannotOpen = 4111,      // "cannot open object"
  fsErrCannotCreate = 4112,    // "cannot create object"
  fsErrOperation = 4113,       // "error during operation"
  fsErrNoResFork = 4114,       // "resource fork not supported"
  fsErrAlreadyOpen = 4115,     // "object is already open"
  fsErrCrossVolume = 4116,     // "operation crosses volumes"
  fsErrAccess = 4117,          // "access denied"
  fsErrBadData = 4118,         // "invalid data"
  fsErrNoVolume = 4119,        // "specified volume does not exist"
  fsErrNotDirectory = 4120,    // "object is not a valid directory"
  fsErrLimit = 4121,           // "program or system limit exceeded"
  fsErrBadVolumeType = 4122,   // "that type of volume is not supported"
  fsErrVolReadOnly = 4123,     // "volume file information is READ-ONLY"
  fsErrSysReadOnly = 4124,     // "system file information is READ-ONLY"
  fsErrBadArgs = 4125,         // "internal program error or bad arguments)"
  fsErrNetwork = 4126,         // "network file system error"
  fsErrCannotRun = 4127,       // "cannot load/run program"
  fsErrSeek = 4128,            // "seek failed"
  fsErrNotMirrored = 4129      // "path is not mirrored"
};

constexpr int32_t kFileErrorFirst = 4101;
constexpr int32_t kFileErrorLast = 4129;

// The text of a code: "no error" for 0, the list above for 4101-4129 (the same texts as the
// program's string list 410, which ZQErrorToString reads), "unknown error" for anything else.
// Never null; the text is static.
const char* fsErrStr(int32_t code);
