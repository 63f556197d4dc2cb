/*
 * Answers questions about directory entries: whether a path exists, is a folder, when it was
 * changed, and which entries match a pattern. Each search goes as a worker request through
 * ZQFileDispatch; its native error is translated, and its native record is converted to a
 * tFindResultsC. Single lookups open and close their search in one call. An enumeration starts
 * with ZQFindFirst and repeats ZQFindNext until an error; ZQFindClose is needed only when the
 * caller stops before that.
 */
#include "zqfile/file/zqfind.h"

#include <cstring>

#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpath.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The platform's search calls, through the worker dispatcher (commands 10-12).
int32_t DispatchFindFirst(const char* pattern, int32_t foldersOnly, tZQNativeHandle* find,
                          tZQNativeFindData* data, int32_t asynchronous) {
  // The request lives on this stack and points at the caller's pattern and data, so the dispatch
  // must be finished with them when it returns.
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = fswFindFirst;
  request.params[0] = uintptr_t(foldersOnly);
  request.params[4] = reinterpret_cast<uintptr_t>(pattern);
  request.params[5] = reinterpret_cast<uintptr_t>(data);
  // Preset so that a request that fails before a search is opened hands back an invalid handle,
  // not a leftover value.
  request.params[6] = kZQInvalidNativeHandle;
  const int32_t error = int32_t(ZQFileDispatch(&request, asynchronous));
  *find = tZQNativeHandle(request.params[6]);
  return error;
}

int32_t DispatchFindNext(tZQNativeHandle find, tZQNativeFindData* data, int32_t asynchronous) {
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = fswFindNext;
  request.params[4] = find;
  request.params[5] = reinterpret_cast<uintptr_t>(data);
  return int32_t(ZQFileDispatch(&request, asynchronous));
}

int32_t DispatchFindClose(tZQNativeHandle find, int32_t asynchronous) {
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = fswFindClose;
  request.params[4] = find;
  return int32_t(ZQFileDispatch(&request, asynchronous));
}

// Entries carry local time while the platform's stamps are universal, so the shift comes before
// the conversion to seconds.
uint32_t LocalSeconds(uint64_t universal) {
  return ZQNativeToTime(ZQNativeUniversalToLocal(universal));
}

}  // namespace

uint32_t ConvertFlags(uint32_t nativeAttributes) {
  uint32_t flags = 0;
  if (nativeAttributes & kNativeAttrDirectory) flags |= kFindFolder;
  if (nativeAttributes & kNativeAttrReadOnly) flags |= kFindReadOnly;
  if (nativeAttributes & kNativeAttrHidden) flags |= kFindHidden;
  if (nativeAttributes & kNativeAttrSystem) flags |= kFindSystem;
  if (nativeAttributes & kNativeAttrArchive) flags |= kFindArchive;
  return flags;
}

// Clears the entry first, so resourceSize, fileType and creator stay 0 here; ZQFindEx fills them
// in afterwards.
void ConvertFindData(const tZQNativeFindData* native, tFindResultsC* entry) {
  std::memset(entry, 0, sizeof *entry);
  const bool folder = (native->attributes & kNativeAttrDirectory) != 0;
  const size_t length = std::strlen(native->name);
  // A folder name may have up to 31 characters and a file name up to 63. A 40-character folder
  // name is thus replaced by the short name, while a file keeps the same name. A name containing
  // '?' also gives way to the short one. Without a short name the long one is used, limited to 63
  // characters.
  const bool fits = length < (folder ? 32u : 64u) && std::strchr(native->name, '?') == nullptr;
  cstrncpy(entry->name, fits || native->shortName[0] == '\0' ? native->name : native->shortName,
           int(sizeof entry->name) - 1);
  entry->modificationTime = LocalSeconds(native->lastWriteTime);
  entry->creationTime = LocalSeconds(native->creationTime);
  entry->dataSize = native->size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(native->size);
  entry->flags = ConvertFlags(native->attributes);
}

int32_t ZQFindOneOnly(const char* path, tFindResultsC* entry, int32_t asynchronous) {
  if (entry == nullptr) return ZQFileAssertFailed("pffd != 0", __FILE__, __LINE__);
  std::memset(entry, 0, sizeof *entry);
  tZQNativeHandle find = kZQInvalidNativeHandle;
  tZQNativeFindData data;
  const int32_t error = DispatchFindFirst(path, 0, &find, &data, asynchronous);
  if (error != 0) return TranslateNativeError(error);
  // The record is already in data, so the search can be closed before the conversion; the result
  // of closing does not affect the answer.
  DispatchFindClose(find, asynchronous);
  ConvertFindData(&data, entry);
  return fsNoErr;
}

// Any failure of the lookup answers 0, not just a missing entry.
int32_t ZQPathExists(const char* path, int32_t asynchronous) {
  tFindResultsC entry;
  return ZQFindOneOnly(path, &entry, asynchronous) == fsNoErr ? 1 : 0;
}

int32_t _ZQIsDirectory(const char* path, int32_t asynchronous) {
  tFindResultsC entry;
  if (ZQFindOneOnly(path, &entry, asynchronous) != fsNoErr) return 0;
  return (entry.flags & kFindFolder) != 0 ? 1 : 0;
}

int32_t ZQIsDir(const char* path, const char* subPath, int32_t asynchronous) {
  if (path == nullptr) return 0;
  char full[512];
  cstrncpy(full, path, kZQPathMax);
  ZQCorrectRoot(full);
  // A path that cannot be joined with its subfolder counts as no directory.
  if (subPath != nullptr && subPath[0] != '\0' && ZQPathCat(full, subPath) == nullptr) return 0;
  // A drive root has no directory entry of its own to find, so the drive itself is asked. With a
  // drive present, "C:" and "C:\" answer 1 here, while "C:\Data" goes on to the search.
  if (IsLetter(full[0]) && full[1] == ':') {
    int16_t drive = 0;
    if (ZQGetDriveFromPath(full, &drive) != fsNoErr || ZQGetDriveType(drive) == 0) return 0;
    if (full[2] == '\0' || (full[2] == '\\' && full[3] == '\0')) return 1;
  }
  return _ZQIsDirectory(full, asynchronous);
}

int32_t ZQIsDirectory(const char* path, int32_t asynchronous) {
  return ZQIsDir(path, nullptr, asynchronous);
}

int32_t ZQIsDirectory(ConstStringPtr path, int32_t asynchronous) {
  char text[256];
  PtoCstrncpy(text, path, 255);
  return ZQIsDir(text, nullptr, asynchronous);
}

// Answers 0 when the lookup fails, so callers must treat 0 as no time.
uint32_t ZQGetFileTime(const char* path, int32_t asynchronous) {
  tFindResultsC entry;
  if (ZQFindOneOnly(path, &entry, asynchronous) != fsNoErr) return 0;
  return entry.modificationTime;
}

int32_t ZQFindEx(const char* path, tFindResultsC* entry, int32_t asynchronous) {
  if (entry == nullptr) return ZQFileAssertFailed("pffd != 0", __FILE__, __LINE__);
  std::memset(entry, 0, sizeof *entry);
  // A missing entry is that failure, not the success of the Finder information that a missing
  // file does not have.
  const int32_t error = ZQFindOneOnly(path, entry, asynchronous);
  if (error != fsNoErr) return error;
  // An error from this step is returned with the name, times and data size already filled in.
  return ZQGetAFPInfo(path, &entry->resourceSize, &entry->fileType, &entry->creator, asynchronous);
}

int32_t ZQFindEx(const char* path, tFindResults* entry, int32_t asynchronous) {
  if (entry == nullptr) return ZQFileAssertFailed("pffd != 0", __FILE__, __LINE__);
  tFindResultsC c;
  const int32_t error = ZQFindEx(path, &c, asynchronous);
  // Copied on failure too: the other overload clears c before its lookup, so a missing file yields
  // zeros and an empty name.
  entry->flags = c.flags;
  entry->modificationTime = c.modificationTime;
  entry->creationTime = c.creationTime;
  entry->dataSize = c.dataSize;
  entry->resourceSize = c.resourceSize;
  entry->fileType = c.fileType;
  entry->creator = c.creator;
  CtoPstrncpy(entry->name, c.name, 63);
  return error;
}

int32_t ZQFindFirst(const char* pattern, int32_t asynchronous, tZQFindHandle* handle,
                    tFindResultsC* entry, uint32_t flags) {
  if (handle == nullptr || entry == nullptr) {
    if (handle != nullptr) *handle = kZQInvalidNativeHandle;
    return ZQFileAssertFailed("pffd != 0", __FILE__, __LINE__);
  }
  *handle = kZQInvalidNativeHandle;
  tZQNativeFindData data;
  const int32_t native = DispatchFindFirst(pattern, (flags & kFindFoldersOnly) ? 1 : 0, handle,
                                           &data, asynchronous);
  if (native != 0) {
    std::memset(entry, 0, sizeof *entry);
    // A failed request may still have left a handle, which is closed here because the caller gets
    // none.
    if (*handle != kZQInvalidNativeHandle) DispatchFindClose(*handle, asynchronous);
    *handle = kZQInvalidNativeHandle;
    const int32_t error = TranslateNativeError(native);
    // Finding no match reads as the end of the list, so a caller's loop ends the same way for an
    // empty folder as after the last entry.
    return error == fsErrNotFound ? fsErrEOF : error;
  }
  ConvertFindData(&data, entry);
  return fsNoErr;
}

int32_t ZQFindNext(tZQFindHandle* handle, tFindResultsC* entry, int32_t asynchronous) {
  if (handle == nullptr || *handle == kZQInvalidNativeHandle || entry == nullptr) {
    return fsErrBadArgs;
  }
  tZQNativeFindData data;
  const int32_t native = DispatchFindNext(*handle, &data, asynchronous);
  if (native != 0) {
    std::memset(entry, 0, sizeof *entry);
    // Any error ends the enumeration and releases the search. The handle becomes invalid, so a
    // further ZQFindNext or ZQFindClose answers fsErrBadArgs.
    DispatchFindClose(*handle, asynchronous);
    *handle = kZQInvalidNativeHandle;
    const int32_t error = TranslateNativeError(native);
    return error == fsErrNotFound ? fsErrEOF : error;
  }
  ConvertFindData(&data, entry);
  return fsNoErr;
}

int32_t ZQFindClose(tZQFindHandle* handle, int32_t asynchronous) {
  if (handle == nullptr) return ZQFileAssertFailed("phFind != 0", __FILE__, __LINE__);
  // The caller's handle is invalidated before the close, whatever its result, so a second call
  // cannot close the same search again.
  const tZQFindHandle find = *handle;
  *handle = kZQInvalidNativeHandle;
  if (find == kZQInvalidNativeHandle) return fsErrBadArgs;
  return TranslateNativeError(DispatchFindClose(find, asynchronous));
}

int32_t ZQFileSeek(tZQNativeHandle handle, int32_t distance, int32_t mode,
                   int32_t asynchronous) {
  // Accepts fsFromStart, fsFromCurrent and fsFromEnd; fsAtOffset (3) is refused because it moves
  // no position.
  if (mode < 0 || mode > 2) return -1;
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = fswSeek;
  request.handle = intptr_t(handle);
  // Widening through the signed type keeps a backward distance such as -10 negative.
  request.params[0] = uintptr_t(intptr_t(distance));
  request.params[1] = uintptr_t(mode);
  const int32_t native = int32_t(ZQFileDispatch(&request, asynchronous));
  if (native != 0) {
    TranslateNativeError(native);
    return -1;
  }
  // The same slot that carried the distance in brings the new position back. Positions above
  // 0x7FFFFFFF do not fit the result and answer -1, although the seek itself succeeded.
  const int64_t position = int64_t(request.params[0]);
  return position > 0x7FFFFFFF ? -1 : int32_t(position);
}
