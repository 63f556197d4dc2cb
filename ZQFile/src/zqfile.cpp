/*
 * Carries out file operations as numbered commands held in a request block, and times each one.
 * ZQFileDispatch hands a request to oswDispatchIO together with fsWorker; fsWorker calls
 * fswCommand, which turns the request's params into a call of the platform layer, and then adds
 * the elapsed time to WorkerStat. The return value is 0 or an error number, while handles,
 * positions and byte counts come back in the request itself. Two run-wide flags tell whether reads
 * and writes may carry an offset; once one is cleared, transfers of that kind seek first.
 * ZQFileInit settles whether worker threads are used.
 */
#include "ZQFile/src/zqfile.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "ZQFile/src/cffile.h"
#include "ZQFile/src/zqdrive.h"
#include "ZQFile/src/zqfilestats.h"
#include "ZQFile/src/zqfork.h"
#include "ZQFile/src/zqnative.h"
#include "base/mem/zqtaskreport.h"
#include "task/zqsysinfo.h"
#include "task/zqticks.h"
#include "task/zqworker.h"

tZQWorkerStat WorkerStat[kZQFileCmdCount];
int32_t fswUseThreads = 0;
// Reads and writes have separate flags, so a refused write does not change how reads are done.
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

// The index is the command number, so the order here has to follow the numbering of the commands.
const char* const kNames[kZQFileCmdCount] = {
    "None",     "Create",    "Open",       "Seek",       "Read",    "Write",
    "Flush",    "Close",     "SetEOF",     "FolderList", "FindFirst", "FindNext",
    "FindClose", "GetAFPInfo", "VolInfo",  "MkDir",      "RmDir",   "SetInfo",
    "Delete",   "Stat",      "MoveFile",   "CopyFile",   "FlushVol"};

template <typename T>
T* Param(const tZQWorkerReq* r, int n) {
  // n counts from 1: Param(r, 5) is the same slot as r->params[4]. fswCommand uses both ways of
  // counting.
  return reinterpret_cast<T*>(r->params[n - 1]);
}

tZQNativeHandle HandleOf(const tZQWorkerReq* r) { return tZQNativeHandle(r->handle); }

int64_t OffsetOf(const tPlatformOverlapped* ov) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 4294967298.
  return int64_t(uint64_t(ov->offsetHigh) << 32 | ov->offset);
}

// Commands 4 and 5.
uint32_t Transfer(tZQWorkerReq* r, bool write) {
  // A reference, so that clearing it below changes the setting for later requests too.
  int32_t& allowed = write ? gAllowOffsetOnWrite : gAllowOffsetOnRead;
  auto* ov = Param<tPlatformOverlapped>(r, 6);
  // Kept apart because r->bytes is overwritten by a failed attempt, and the second attempt needs
  // the full count.
  const uint32_t count = r->bytes;
  for (;;) {
    const bool offsetsWereAllowed = allowed != 0;
    if (ov != nullptr && !allowed) {
      const int32_t error =
          ZQNativeSetFilePointer(HandleOf(r), OffsetOf(ov), kNativeSeekStart, nullptr);
      if (error != 0) {
        r->bytes = 0;
        return uint32_t(error);
      }
      // From here on the transfer runs at the file position just set, without an offset of its
      // own.
      ov = nullptr;
    }
    int64_t offset = ov != nullptr ? OffsetOf(ov) : 0;
    uint32_t done = 0;
    int32_t error;
    if (ov != nullptr && gZQFileRefuseOffsets) {
      error = EINVAL;
    } else if (write) {
      error = ZQNativeWriteFile(HandleOf(r), Param<const void>(r, 5), count,
                                ov != nullptr ? &offset : nullptr, &done);
    } else {
      error = ZQNativeReadFile(HandleOf(r), Param<void>(r, 5), count,
                               ov != nullptr ? &offset : nullptr, &done);
    }
    if (error == 0) {
      r->bytes = done;
      if (write) {
        gZQFileStats.workerWrites += 1;
      } else {
        gZQFileStats.workerReads += 1;
      }
      return 0;
    }
    // A transfer that fails part-way (a full disk) still tells how many bytes it moved.
    r->bytes = done;
    // Only a refusal that moved no bytes is repeated, since a second attempt starts from the
    // beginning again. There is at most one: a read at 4096 that answers EINVAL clears the flag,
    // and the next round seeks to 4096 and reads without an offset. A further EINVAL finds ov null
    // and is returned.
    if (ov != nullptr && offsetsWereAllowed && done == 0 && RefusesOffset(error)) {
      allowed = 0;  // for the rest of the run: seek first
      continue;
    }
    // The flag is added to those already set, so the others stay as they are.
    if (error == int32_t(kPlatformIOPending)) r->flags.fetch_or(kZQReqPending);
    return uint32_t(error);
  }
}

}  // namespace

int32_t fswImplemented(uint32_t command) {
  // Has to agree with the cases of fswCommand: 9 (FolderList) and everything from 19 (Stat) on end
  // in fsErrNotImplemented there.
  return (command >= 1 && command <= 8) || (command >= 10 && command <= 18) ? 1 : 0;
}

const char* ZQFileGetWorkerStatName(uint32_t command) {
  return command < kZQFileCmdCount ? kNames[command] : "<Other>";
}

uint32_t fswCommand(tZQWorkerReq* r) {
  switch (r->command) {
    case fswCreate:
      // Creating a file hands back no open handle, so the request must not keep one from earlier
      // use.
      r->handle = intptr_t(kZQInvalidNativeHandle);
      return uint32_t(ZQNativeCreateFile(Param<const char>(r, 5)));
    case fswOpen: {
      tZQNativeHandle handle = kZQInvalidNativeHandle;
      const int32_t error =
          ZQNativeOpenFile(Param<const char>(r, 5), uint32_t(r->params[0]),
                           uint32_t(r->params[1]), uint32_t(r->params[2]), &handle);
      r->handle = intptr_t(handle);
      return uint32_t(error);
    }
    case fswSeek: {
      int64_t position = 0;
      const int32_t error = ZQNativeSetFilePointer(HandleOf(r), int64_t(intptr_t(r->params[0])),
                                                   int32_t(r->params[1]), &position);
      // The slot that held the distance now holds the new position, or 0 on failure, so a request
      // used again needs its distance set anew.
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
      // This platform's search always offers the folders-only filter.
      const int32_t error = ZQNativeFindFirst(Param<const char>(r, 5), r->params[0] != 0 ? 1 : 0,
                                              &find,
                                              Param<tZQNativeFindData>(r, 6));
      // The search handle comes back in params[6], but FindNext and FindClose take it from
      // params[4]; the caller has to carry it over.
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
  // Built only when the dispatcher gave no timer, so that it starts right before the command.
  std::optional<ZQHighResTimer> own;
  if (shared == nullptr) own.emplace();
  const uint32_t result = fswCommand(r);
  if (shared != nullptr) {
    // r->elapsed is filled only from the dispatcher's timer; without one it keeps its value and
    // the time goes to the statistics alone.
    r->elapsed = shared->ElapsedRaw();
  }
  if (command < kZQFileCmdCount) {
    const double elapsed = shared != nullptr ? r->elapsed : own->ElapsedRaw();
    tZQWorkerStat& stat = WorkerStat[command];
    // Failed commands count as well, because result is not looked at.
    stat.count += 1;
    stat.latest = elapsed;
    stat.total += elapsed;
    if (elapsed > stat.longest) stat.longest = elapsed;
  }
  return result;
}

void fswInit() {
  if (ZQSystem.GetPlatform() == kZQPlatformNT && ZQSystem.GetVersion() >= 4000) {
    gIsNT4 = 1;
  }
}

void fswExit() { gIsNT4 = 0; }

void ZQFileInit(int32_t useWorkers, int32_t useAsync) {
  // A later call changes nothing, whatever its arguments.
  if (gFileLayerStarted) return;
  gFileLayerStarted = true;
  gbAllowAsyncIO = 0;
  fswUseThreads = 0;
  const uint32_t needed = kZQFeatureRealKernel | kZQFeatureThreads;
  // Comparing with needed asks for both features; a plain nonzero test would accept one of them.
  if (ZQSystem.Supports(needed) == needed && useWorkers && useAsync) {
    oswInit(1);
    // Asking for threads is not enough: the two flags are set only if oswUseThreads is on after
    // this call.
    if (oswUseThreads) {
      gbAllowAsyncIO = 1;
      fswUseThreads = 1;
    }
  }
  fswInit();
}

void ZQFileExit() {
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
      // Times are kept in seconds and shown in milliseconds: a total of 0.010 over 4 commands
      // gives 2.5. A command that has not run shows 0 instead of dividing by zero.
      const double average = s.count > 0 ? s.total / s.count * 1000.0 : 0.0;
      ZQTaskReport("  %10.10s: %8lu %8.3f %8.3f %8.3f", ZQFileGetWorkerStatName(command),
                   uint32_t(s.count), s.latest * 1000.0, s.longest * 1000.0, average);
    }
  } else {
    ZQTaskReport("This server has no worker threads.");
  }
  if (reset) ZQFileResetWorkerStats();
}

uint32_t ZQFileDispatch(tZQWorkerReq* request, int32_t asynchronous) {
  return oswDispatchIO(request, &fsWorker, asynchronous);
}

// Test seam (zqfile_testing.h): the layer as before its start.
void ZQFileWorkerForgetForTests() {
  // Lets the next ZQFileInit do its work again; that call also sets gbAllowAsyncIO, which is not
  // touched here.
  gFileLayerStarted = false;
  fswUseThreads = 0;
  gAllowOffsetOnRead = 1;
  gAllowOffsetOnWrite = 1;
  gIsNT4 = 0;
  gZQFileRefuseOffsets = 0;
  ZQFileResetWorkerStats();
}
