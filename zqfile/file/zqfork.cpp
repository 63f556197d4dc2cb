/*
 * Reads, writes and copies a file's Finder information and measures its resource fork through the
 * platform layer. Finder information travels as a 32-byte block under the plain path, while the
 * resource fork is opened by its suffixed name. _ZQGetAFPInfo does both lookups directly;
 * ZQGetAFPInfo packs its arguments into a request for the dispatcher.
 */
#include "zqfile/file/zqfork.h"

#include <cerrno>
#include <cstring>

#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpath.h"

namespace {

constexpr char kResourceSuffix[] = ":AFP_Resource";
constexpr char kInfoSuffix[] = ":AFP_AfpInfo";

// Bytes 54 45 58 54 (hex) give 0x54455854. The casts come before the shifts because a promoted
// byte of 0x80 or more would overflow a signed int at 24 bits.
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

int32_t CheckFork(tForkType /*fork*/) { return fsNoErr; }

// Appends in place, so a second call on the same buffer adds the suffix again. A null path answers
// fsNoErr.
int32_t ZQAdjustPath4Fork(char* path, tForkType fork) {
  if (path == nullptr || fork != fsResourceFork) return fsNoErr;
  if (std::strlen(path) + std::strlen(kResourceSuffix) > size_t(kZQForkPathMax)) {
    return fsErrNotFound;
  }
  std::strcat(path, kResourceSuffix);
  return fsNoErr;
}

int32_t ReadAFPInfo(const char* path, uint32_t* type, uint32_t* creator) {
  if (path == nullptr) return fsErrBadArgs;
  // The suffix only counts towards the length limit here; the platform call takes the bare path.
  if (std::strlen(path) + std::strlen(kInfoSuffix) > size_t(kZQForkPathMax)) return fsErrOverflow;
  uint8_t info[32];
  const int32_t native = ZQNativeGetFinderInfo(path, info);
  if (native != 0) return TranslateNativeError(native);
  if (type != nullptr) *type = BigEndian32(info);
  if (creator != nullptr) *creator = BigEndian32(info + 4);
  return fsNoErr;
}

int32_t WriteAFPInfo(const char* path, uint32_t type, uint32_t creator) {
  if (path == nullptr) return fsErrBadArgs;
  if (std::strlen(path) + std::strlen(kInfoSuffix) > size_t(kZQForkPathMax)) return fsErrOverflow;
  uint8_t info[32];
  int32_t native = ZQNativeGetFinderInfo(path, info);
  if (native != 0) std::memset(info, 0, sizeof info);  // no Finder information yet
  const uint32_t codes[2] = {type, creator};
  // Mirrors BigEndian32: type fills bytes 0-3 and creator 4-7, high byte first; bytes 8-31 stay as
  // read.
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 4; ++i) info[c * 4 + i] = uint8_t(codes[c] >> (24 - 8 * i));
  }
  native = ZQNativeSetFinderInfo(path, info);
  return native != 0 ? TranslateNativeError(native) : fsNoErr;
}

int32_t GetResSize(const char* path, uint32_t* size) {
  if (path == nullptr || size == nullptr) return fsErrBadArgs;
  if (std::strlen(path) + std::strlen(kResourceSuffix) >= size_t(kZQForkPathMax) + 1) {
    return fsErrNotFound;
  }
  *size = 0;
  char forkPath[kZQForkPathMax + 1];
  std::strcpy(forkPath, path);
  std::strcat(forkPath, kResourceSuffix);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  // Sharing both ways lets the size be read while another open holds the fork for writing.
  const int32_t native = ZQNativeOpenFile(forkPath, kNativeAccessRead,
                                          kNativeShareRead | kNativeShareWrite, 0, &handle);
  if (native != 0) return TranslateNativeError(native);
  // A 64-bit end lets a fork beyond 0xFFFFFFFF bytes be reported as 0xFFFFFFFF instead of
  // wrapping.
  int64_t end = 0;
  const int32_t seek = ZQNativeSetFilePointer(handle, 0, kNativeSeekEnd, &end);
  // Closed before the seek result is checked, so a failed seek leaks no handle.
  ZQNativeCloseFile(handle);
  if (seek != 0) return fsErrSeek;
  *size = end > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(end);
  return fsNoErr;
}

int32_t _ZQGetAFPInfo(const char* path, uint32_t* resourceSize, uint32_t* type, uint32_t* creator) {
  int32_t error = ReadAFPInfo(path, type, creator);
  if (error == fsNoErr) error = GetResSize(path, resourceSize);
  // Also hides the length limit: a 264-character path passes ReadAFPInfo (276 with its suffix) but
  // fails GetResSize (277), and the answer is still 0.
  return error == fsErrNotFound ? fsNoErr : error;
}

int32_t ZQGetAFPInfo(const char* path, uint32_t* resourceSize, uint32_t* type, uint32_t* creator,
                     int32_t asynchronous) {
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = fswGetAFPInfo;
  // The request carries addresses only, so the path and outs must stay valid until the dispatch
  // answers.
  request.params[4] = reinterpret_cast<uintptr_t>(path);
  request.params[5] = reinterpret_cast<uintptr_t>(resourceSize);
  request.params[6] = reinterpret_cast<uintptr_t>(type);
  request.params[7] = reinterpret_cast<uintptr_t>(creator);
  return int32_t(ZQFileDispatch(&request, asynchronous));
}

int32_t ZQCopyFinderInfo(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return fsErrBadArgs;
  uint8_t info[32];
  int32_t native = ZQNativeGetFinderInfo(from, info);
  // Tested on the read alone: ENOENT from writing to the target is still reported.
  if (native == ENOENT) return fsNoErr;
  if (native == 0) native = ZQNativeSetFinderInfo(to, info);
  return TranslateNativeError(native);
}
