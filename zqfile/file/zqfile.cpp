#include "zqfile/file/zqfile.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqnative.h"
#include "base/mem/zqtaskreport.h"
#include "task/zqsysinfo.h"
#include "task/zqticks.h"
#include "task/zqworker.h"

tZQWorkerStat WorkerStat[kZQFileCmdCount];
int32_t fswUseThreads = 0;
int32_t gAllowOffsetOnRead = 1;
int32_t gAllowOffsetOnWrite = 1;
int32_t gIsNT4 = 0;
// Test seam: while set, the platform refuses reads and writes that carry an offset.
int32_t gZQFileRefuseOffsets = 0;

namespace {

bool gFileLayerStarted = false;

// Platform numbers meaning "this call cannot take an offset": not implemented, invalid
// argument, or a file that cannot seek.
bool RefusesOffset(int32_t error) {
  return error == ENOSYS || error == EINVAL || error == ESPIPE || error == EOPNOTSUPP;
}

const char* const kNames[kZQFileCmdCount] = {
    "None",     "Create",    "Open",       "Seek",       "Read",    "Write",
    "Flush",    "Close",     "SetEOF",     "FolderList", "FindFirst", "FindNext",
    "FindClose", "GetAFPInfo", "VolInfo",  "MkDir",      "RmDir",   "SetInfo",
    "Delete",   "Stat",      "MoveFile",   "CopyFile",   "FlushVol"};

template <typename T>
T* Param(const tZQWorkerReq* r, int n) {
  return reinterpret_cast<T*>(r->params[n - 1]);
}

static_assert(sizeof(tZQNativeHandle) == sizeof(uint32_t), "ZQFileTransferInline takes the handle");

tZQNativeHandle HandleOf(const tZQWorkerReq* r) { return tZQNativeHandle(r->handle); }

int64_t OffsetOf(const tPlatformOverlapped* ov) {
  return int64_t(uint64_t(ov->offsetHigh) << 32 | ov->offset);
}

// The rest of TransferOn's work after a transfer at an offset failed with error having moved
// moved bytes, and the whole of it where offsets are not allowed: the seek-first fallback.
uint32_t TransferSlow(tZQNativeHandle handle, bool write, void* buffer, uint32_t count,
                      const int64_t* at, uint32_t* done, bool* pending, int32_t error,
                      uint32_t moved);

// Commands 4 and 5 on the handle: count bytes at *offset (none: at the file pointer), the bytes
// moved in *done (also when the transfer fails part-way), *pending set when the platform left
// the operation running. The usual case (an offset the platform takes, and a transfer that
// works) is one platform call with no other test; everything else is in TransferSlow.
__attribute__((always_inline)) inline uint32_t TransferOn(tZQNativeHandle handle, bool write,
                                                         void* buffer, uint32_t count,
                                                         const int64_t* at, uint32_t* done,
                                                         bool* pending) {
  if (__builtin_expect(at == nullptr || (write ? gAllowOffsetOnWrite : gAllowOffsetOnRead) == 0 ||
                           gZQFileRefuseOffsets != 0,
                       0)) {
    return TransferSlow(handle, write, buffer, count, at, done, pending, 0, 0);
  }
  uint32_t moved = 0;
  const int32_t error = write ? ZQNativeWriteFile(handle, buffer, count, at, &moved)
                              : ZQNativeReadFile(handle, buffer, count, at, &moved);
  if (__builtin_expect(error != 0, 0)) {
    return TransferSlow(handle, write, buffer, count, at, done, pending, error, moved);
  }
  *done = moved;
  if (write) {
    gZQFileStats.workerWrites += 1;
  } else {
    gZQFileStats.workerReads += 1;
  }
  return 0;
}

uint32_t TransferSlow(tZQNativeHandle handle, bool write, void* buffer, uint32_t count,
                      const int64_t* at, uint32_t* done, bool* pending, int32_t error,
                      uint32_t moved) {
  int32_t& allowed = write ? gAllowOffsetOnWrite : gAllowOffsetOnRead;
  // error != 0: the first try, at the offset with offsets allowed, is made and failed.
  bool tried = error != 0;
  for (;;) {
    if (!tried) {
      if (at != nullptr && !allowed) {
        const int32_t seekError = ZQNativeSetFilePointer(handle, *at, kNativeSeekStart, nullptr);
        if (seekError != 0) {
          *done = 0;
          return uint32_t(seekError);
        }
        at = nullptr;
      }
      int64_t offset = at != nullptr ? *at : 0;
      moved = 0;
      if (at != nullptr && gZQFileRefuseOffsets) {
        error = EINVAL;
      } else if (write) {
        error = ZQNativeWriteFile(handle, buffer, count, at != nullptr ? &offset : nullptr, &moved);
      } else {
        error = ZQNativeReadFile(handle, buffer, count, at != nullptr ? &offset : nullptr, &moved);
      }
      if (error == 0) {
        *done = moved;
        if (write) {
          gZQFileStats.workerWrites += 1;
        } else {
          gZQFileStats.workerReads += 1;
        }
        return 0;
      }
    }
    tried = false;
    // A transfer that fails part-way (a full disk) still tells how many bytes it moved.
    *done = moved;
    // A try that still carries its offset was made with offsets allowed (a seek-first try
    // carries none).
    if (at != nullptr && moved == 0 && RefusesOffset(error)) {
      allowed = 0;  // for the rest of the run: seek first
      continue;
    }
    if (error == int32_t(kPlatformIOPending)) *pending = true;
    return uint32_t(error);
  }
}

// Commands 4 and 5 of a request.
uint32_t Transfer(tZQWorkerReq* r, bool write) {
  const auto* ov = Param<tPlatformOverlapped>(r, 6);
  int64_t offset = ov != nullptr ? OffsetOf(ov) : 0;
  bool pending = false;
  uint32_t done = 0;
  const uint32_t error = TransferOn(HandleOf(r), write, Param<void>(r, 5), r->bytes,
                                    ov != nullptr ? &offset : nullptr, &done, &pending);
  r->bytes = done;
  if (pending) r->flags.fetch_or(kZQReqPending);
  return error;
}

}  // namespace

int32_t fswImplemented(uint32_t command) {
  return (command >= 1 && command <= 8) || (command >= 10 && command <= 18) ? 1 : 0;
}

const char* ZQFileGetWorkerStatName(uint32_t command) {
  return command < kZQFileCmdCount ? kNames[command] : "<Other>";
}

namespace {

// A request already carried out on the calling thread in its cached form (FinishesWithoutWaiting):
// its result, taken by fswCommand when the dispatch runs it inline right after.
struct DoneAhead {
  const tZQWorkerReq* request = nullptr;
  int32_t error = 0;
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  double elapsed = 0;
};
thread_local DoneAhead tDoneAhead;

// The result of r when it was carried out ahead (*done then), its time in *elapsed.
bool TakeDoneAhead(const tZQWorkerReq* r, int32_t* error, tZQNativeHandle* handle) {
  if (tDoneAhead.request != r) return false;
  tDoneAhead.request = nullptr;
  *error = tDoneAhead.error;
  *handle = tDoneAhead.handle;
  return true;
}

}  // namespace

uint32_t fswCommand(tZQWorkerReq* r) {
  switch (r->command) {
    case fswCreate:
      r->handle = intptr_t(kZQInvalidNativeHandle);
      return uint32_t(ZQNativeCreateFile(Param<const char>(r, 5)));
    case fswOpen: {
      tZQNativeHandle handle = kZQInvalidNativeHandle;
      int32_t error = 0;
      if (!TakeDoneAhead(r, &error, &handle)) {
        error = ZQNativeOpenFile(Param<const char>(r, 5), uint32_t(r->params[0]),
                                 uint32_t(r->params[1]), uint32_t(r->params[2]), &handle);
      }
      r->handle = intptr_t(handle);
      return uint32_t(error);
    }
    case fswSeek: {
      int64_t position = 0;
      const int32_t error = ZQNativeSetFilePointer(HandleOf(r), int64_t(intptr_t(r->params[0])),
                                                   int32_t(r->params[1]), &position);
      r->params[0] = error == 0 ? uintptr_t(position) : 0;
      return uint32_t(error);
    }
    case fswRead:
      return Transfer(r, false);
    case fswWrite:
      return Transfer(r, true);
    case fswFlush:
      return uint32_t(ZQNativeFlushFile(HandleOf(r)));
    case fswClose:
      return uint32_t(ZQNativeCloseFile(HandleOf(r)));
    case fswSetEOF:
      return uint32_t(ZQNativeSetEndOfFile(HandleOf(r), int64_t(intptr_t(r->params[0]))));
    case fswFindFirst: {
      tZQNativeHandle find = kZQInvalidNativeHandle;
      int32_t error = 0;
      // This platform's search always offers the folders-only filter.
      if (!TakeDoneAhead(r, &error, &find)) {
        error = ZQNativeFindFirst(Param<const char>(r, 5), r->params[0] != 0 ? 1 : 0, &find,
                                  Param<tZQNativeFindData>(r, 6));
      }
      r->params[6] = find;
      return uint32_t(error);
    }
    case fswFindNext:
      return uint32_t(ZQNativeFindNext(tZQNativeHandle(r->params[4]),
                                       Param<tZQNativeFindData>(r, 6)));
    case fswFindClose:
      return uint32_t(ZQNativeFindClose(tZQNativeHandle(r->params[4])));
    case fswGetAFPInfo:
      return uint32_t(_ZQGetAFPInfo(Param<const char>(r, 5), Param<uint32_t>(r, 6),
                                    Param<uint32_t>(r, 7), Param<uint32_t>(r, 8)));
    case fswVolInfo:
      return uint32_t(_ZQGetDriveInfo(int16_t(r->params[0]), uint32_t(r->params[1]),
                                      Param<tEnumVolInfo>(r, 5)));
    case fswMkDir:
      return uint32_t(ZQNativeCreateDirectory(Param<const char>(r, 5)));
    case fswRmDir:
      return uint32_t(ZQNativeRemoveDirectory(Param<const char>(r, 5)));
    case fswSetInfo:
      return uint32_t(ZQNativeSetFileTimes(HandleOf(r), Param<const uint64_t>(r, 5),
                                           Param<const uint64_t>(r, 6),
                                           Param<const uint64_t>(r, 7)));
    case fswDelete:
      return uint32_t(ZQNativeDeleteFile(Param<const char>(r, 5)));
    default:
      return uint32_t(fsErrNotImplemented);
  }
}

uint32_t fsWorker(tZQWorkerReq* r) {
  const uint32_t command = r->command;
  // The dispatcher's timer of this run when there is one: the command is timed by the same two
  // readings as the request.
  const ZQHighResTimer* shared = r->timer;
  std::optional<ZQHighResTimer> own;
  if (shared == nullptr) own.emplace();
  // A command carried out ahead counts the time it took then.
  const double ahead = tDoneAhead.request == r ? tDoneAhead.elapsed : 0;
  const uint32_t result = fswCommand(r);
  const double elapsed = (shared != nullptr ? shared->ElapsedRaw() : own->ElapsedRaw()) + ahead;
  if (shared != nullptr) r->elapsed = elapsed;
  ZQFileRecordCommand(command, elapsed);
  return result;
}

uint32_t ZQFileTransferInline(bool write, uint32_t handle, void* buffer, uint32_t count,
                              int64_t offset, uint32_t* done) {
  const ZQHighResTimer timer;
  bool pending = false;
  const uint32_t error = TransferOn(handle, write, buffer, count, &offset, done, &pending);
  ZQFileRecordCommand(write ? fswWrite : fswRead, timer.ElapsedRaw());
  return error;
}

uint32_t ZQFileWriteAtRest(uint32_t handle, int32_t target, const void* buffer, uint32_t count,
                           int64_t offset, int64_t first, uint32_t* done) {
  uint32_t moved = 0;
  const int32_t error = ZQNativeWriteTargetRest(target, buffer, count, offset, first, &moved);
  if (error == 0) {
    *done = moved;
    gZQFileStats.workerWrites += 1;
    return 0;
  }
  bool pending = false;
  return TransferSlow(handle, true, const_cast<void*>(buffer), count, &offset, done, &pending,
                      error, moved);
}

uint32_t ZQFileReadCached(uint32_t handle, void* buffer, uint32_t count, int64_t offset,
                          uint32_t* done) {
  *done = 0;
  if (!gAllowOffsetOnRead || gZQFileRefuseOffsets || !oswRunsInline(0)) return EAGAIN;
  const ZQHighResTimer timer;
  if (ZQNativeReadFileCached(tZQNativeHandle(handle), buffer, count, offset, done) != 0) {
    return EAGAIN;
  }
  gZQFileStats.workerReads += 1;
  ZQFileRecordCommand(fswRead, timer.ElapsedRaw());
  return 0;
}

void fswInit() {
  if (ZQSystem.GetPlatform() == kZQPlatformNT && ZQSystem.GetVersion() >= 4000) {
    gIsNT4 = 1;
  }
}

void fswExit() { gIsNT4 = 0; }

void ZQFileInit(int32_t useWorkers, int32_t useAsync) {
  if (gFileLayerStarted) return;
  gFileLayerStarted = true;
  gbAllowAsyncIO = 0;
  fswUseThreads = 0;
  const uint32_t needed = kZQFeatureRealKernel | kZQFeatureThreads;
  if (ZQSystem.Supports(needed) == needed && useWorkers && useAsync) {
    oswInit(1);
    if (oswUseThreads) {
      gbAllowAsyncIO = 1;
      fswUseThreads = 1;
    }
  }
  fswInit();
}

void ZQFileExit() {
  // Flushes a replacement left running end before the program does.
  ZQNativeWaitForSyncs();
  fswExit();
  oswExit();
}

void ZQFileResetWorkerStats() { std::memset(WorkerStat, 0, sizeof WorkerStat); }

void ZQFileDumpWorkerStats(int32_t reset) {
  const uint32_t needed = kZQFeatureRealKernel | kZQFeatureThreads;
  if (ZQSystem.Supports(needed) == needed) {
    ZQTaskReport("WORKER STATISTICS:");
    ZQTaskReport("   Operation:     Count  Latest  Longest  Average (ms)");
    for (uint32_t command = 1; command < kZQFileCmdCount; ++command) {
      if (!fswImplemented(command)) continue;
      const tZQWorkerStat& s = WorkerStat[command];
      const double average = s.count > 0 ? s.total / s.count * 1000.0 : 0.0;
      ZQTaskReport("  %10.10s: %8lu %8.3f %8.3f %8.3f", ZQFileGetWorkerStatName(command),
                   uint32_t(s.count), s.latest * 1000.0, s.longest * 1000.0, average);
    }
  } else {
    ZQTaskReport("This server has no worker threads.");
  }
  if (reset) ZQFileResetWorkerStats();
}

namespace {

// Whether a request's platform call is known to finish without waiting for the disk: a name the
// system has cached, a search already read, a close with nothing to write back. Such a call runs
// on the calling thread: a worker would only add its round trip. An open or a search of one name
// is tried in its cached form, which makes the call when it can wait for no disk: its result is
// kept for fswCommand (the question and the call are then one).
bool FinishesWithoutWaiting(tZQWorkerReq* r) {
  if (!oswRunsInline(0)) return false;  // the workers' trace or a check hook sees every request
  switch (r->command) {
    case fswOpen:
    case fswFindFirst: {
      const ZQHighResTimer timer;
      tZQNativeHandle handle = kZQInvalidNativeHandle;
      const int32_t error =
          r->command == fswOpen
              ? ZQNativeOpenFileCached(Param<const char>(r, 5), uint32_t(r->params[0]),
                                       uint32_t(r->params[1]), uint32_t(r->params[2]), &handle)
              : ZQNativeFindFirstCached(Param<const char>(r, 5), r->params[0] != 0 ? 1 : 0,
                                        &handle, Param<tZQNativeFindData>(r, 6));
      if (error == kNativeErrNotCached) return false;
      tDoneAhead = DoneAhead{r, error, handle, timer.ElapsedRaw()};
      return true;
    }
    case fswFindNext:
    case fswFindClose:
      return true;
    case fswClose:
      return ZQNativeCloseIsQuick(HandleOf(r));
    default:
      return false;
  }
}

}  // namespace

uint32_t ZQFileDispatch(tZQWorkerReq* request, int32_t asynchronous) {
  if (asynchronous && FinishesWithoutWaiting(request)) asynchronous = 0;
  const uint32_t result = oswDispatchIO(request, &fsWorker, asynchronous);
  if (tDoneAhead.request == request) {
    // Never taken (the inline run always takes it): what was opened ahead is closed again, and
    // the next request at this address cannot take it.
    tDoneAhead.request = nullptr;
    if (tDoneAhead.error == 0 && request->command == fswOpen) ZQNativeCloseFile(tDoneAhead.handle);
    if (tDoneAhead.error == 0 && request->command == fswFindFirst) {
      ZQNativeFindClose(tDoneAhead.handle);
    }
  }
  return result;
}

// Test seam (zqfile_testing.h): the layer as before its start.
void ZQFileWorkerForgetForTests() {
  gFileLayerStarted = false;
  fswUseThreads = 0;
  gAllowOffsetOnRead = 1;
  gAllowOffsetOnWrite = 1;
  gIsNT4 = 0;
  gZQFileRefuseOffsets = 0;
  ZQFileResetWorkerStats();
}
