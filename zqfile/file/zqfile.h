// File operations on worker threads: every blocking platform call of the file layer is packed
// into a worker request (task/zqworker.h) with one of the numbered commands below and handed to
// oswDispatchIO with fsWorker. The dispatcher runs it on a worker thread while the calling task
// waits, or inline on the calling thread when workers are not in use (the server starts the
// layer with ZQFileInit(0, 0), so everything runs inline).
//
// How a command reads and writes its request (params[0] is P1 ... params[7] is P8; pointers are
// stored whole, 32-bit values zero- or sign-extended):
//   1 Create     P5 path                                   -> handle = invalid
//   2 Open       P5 path, P1 access, P2 sharing, P3 flags (kNativeAccess*, kNativeShare*,
//                kNative* open flags of zqnative.h)      -> handle
//   3 Seek       handle, P1 distance (signed), P2 method   -> P1 = new position (0 on failure)
//   4 Read       handle, bytes = count, P5 buffer, P6 tPlatformOverlapped* (its offset) or null
//                                                          -> bytes = count read (0 on failure)
//   5 Write      as Read                                   -> bytes = count written
//   6 Flush, 7 Close   handle
//   8 SetEOF     handle, P1 length
//   10 FindFirst P5 pattern, P6 tZQNativeFindData*, P1 folders-only -> P7 = search or invalid
//   11 FindNext  P5 search, P6 tZQNativeFindData*
//   12 FindClose P5 search
//   13 GetAFPInfo P5 path, P6 resource size*, P7 type*, P8 creator* -> _ZQGetAFPInfo's file error
//   14 VolInfo   P1 drive, P2 information flags, P5 tEnumVolInfo* -> _ZQGetDriveInfo's file error
//   15 MkDir, 16 RmDir, 18 Delete   P5 path
//   17 SetInfo   handle, P5 creation*, P6 last access*, P7 last write* (uint64_t native times)
// Commands 0, 9 and 19-22 are not implemented (4110, no platform call).
//
// Results are native error numbers (0 success); the file errors 4101-4128 the two information
// commands answer pass TranslateNativeError unchanged.
//
// Threads: fsWorker and fswCommand run on a worker thread or the scheduler thread and touch only
// the request, the platform and the statistics (plain values, updated without locks).
#pragma once

#include <cstdint>

#include "task/zqworker.h"

enum tZQFileCmd : uint32_t {
  fswNone = 0,
  fswCreate = 1,
  fswOpen = 2,
  fswSeek = 3,
  fswRead = 4,
  fswWrite = 5,
  fswFlush = 6,
  fswClose = 7,
  fswSetEOF = 8,
  fswFolderList = 9,
  fswFindFirst = 10,
  fswFindNext = 11,
  fswFindClose = 12,
  fswGetAFPInfo = 13,
  fswVolInfo = 14,
  fswMkDir = 15,
  fswRmDir = 16,
  fswSetInfo = 17,
  fswDelete = 18,
  fswStat = 19,
  fswMoveFile = 20,
  fswCopyFile = 21,
  fswFlushVol = 22
};
constexpr uint32_t kZQFileCmdCount = 23;

// Timing of one command: count, latest, total and longest duration in seconds.
struct tZQWorkerStat {
  double count;
  double latest;
  double total;
  double longest;
};
extern tZQWorkerStat WorkerStat[kZQFileCmdCount];
// Counts and times a command in WorkerStat (commands from kZQFileCmdCount on are not kept).
inline void ZQFileRecordCommand(uint32_t command, double elapsed) {
  if (command >= kZQFileCmdCount) return;
  tZQWorkerStat& stat = WorkerStat[command];
  stat.count += 1;
  stat.latest = elapsed;
  stat.total += elapsed;
  // Without a branch: the longest is seldom beaten, and a write's branches after the platform
  // call are cold.
  stat.longest = elapsed > stat.longest ? elapsed : stat.longest;
}

// 1 when file objects are asynchronous (set by ZQFileInit).
extern int32_t fswUseThreads;
// Reads / writes may carry their offset in the request (1 at start; 0 for good once the platform
// refuses an offset).
extern int32_t gAllowOffsetOnRead;
extern int32_t gAllowOffsetOnWrite;
// Set by fswInit on a system of the full multi-threaded family at version 4.0 or later. This
// platform's folder search always offers the folders-only filter, bound or not.
extern int32_t gIsNT4;

// 1 for the commands 1-8 and 10-18, else 0.
int32_t fswImplemented(uint32_t command);
// The name of a command ("None", "Create" ... "FlushVol"); "<Other>" beyond 22.
const char* ZQFileGetWorkerStatName(uint32_t command);
// Runs the request's command; answers a native error number (4110 for a command that is not
// implemented).
uint32_t fswCommand(tZQWorkerReq* request);
// The dispatcher's callback: fswCommand, timed into WorkerStat for the commands 0-22. Answers
// fswCommand's result unchanged.
uint32_t fsWorker(tZQWorkerReq* request);
// A read (command 4) or write (5) of count bytes at offset through the platform handle that the calling thread runs itself
// where the dispatcher would run it inline (oswRunsInline): the platform call as fswCommand
// makes it, timed and counted in WorkerStat as fsWorker does, without a request block. The
// bytes moved are in *done (also when it fails part-way); answers the platform error.
uint32_t ZQFileTransferInline(bool write, uint32_t handle, void* buffer, uint32_t count,
                              int64_t offset, uint32_t* done);
// The rest of ZQFileWriteAt (zqfilewrite.h) after its platform call answered first (bytes
// written, or -1 with errno still set) instead of count: the rest of the bytes, then what
// ZQFileTransferInline does after a failed try (a refused offset: the seek-first way, for good).
// Counts the write when it ends well; the caller times it. *done as ZQFileTransferInline.
uint32_t ZQFileWriteAtRest(uint32_t handle, int32_t target, const void* buffer, uint32_t count,
                           int64_t offset, int64_t first, uint32_t* done);
// A read (command 4) of count bytes at offset that the calling thread serves itself, though the
// dispatcher would hand it to a worker, because every byte is already in the system's memory (the
// page cache): nothing waits for the disk. Served: answers 0 with the bytes in *done, timed and
// counted in WorkerStat and gZQFileStats as the worker's read is. Answers EAGAIN, with nothing
// done or counted, when the read would wait for the disk, offsets go through a seek, or the
// workers' trace or a completion-check hook wants to see the request: the caller dispatches it.
uint32_t ZQFileReadCached(uint32_t handle, void* buffer, uint32_t count, int64_t offset,
                          uint32_t* done);
// Notes / forgets the system level of the extended folder search (gIsNT4).
void fswInit();
void fswExit();
// Starts the layer (first call only): with both arguments set on a system with the real task
// kernel and worker threads, starts the worker pool (oswInit(1)); when it uses threads,
// gbAllowAsyncIO and fswUseThreads become 1, else both stay 0. Then fswInit.
void ZQFileInit(int32_t useWorkers, int32_t useAsync);
// Waits for the flushes left running (ZQNativeWaitForSyncs), fswExit, then stops the pool.
void ZQFileExit();
// Zeroes the 23 records.
void ZQFileResetWorkerStats();
// Reports the statistics through ZQTaskReport (or "This server has no worker threads." on a
// system without worker support); with reset, zeroes them afterwards.
void ZQFileDumpWorkerStats(int32_t reset);

// Packs and dispatches a request of the file layer: oswDispatchIO(request, fsWorker,
// asynchronous). Answers the native error number.
uint32_t ZQFileDispatch(tZQWorkerReq* request, int32_t asynchronous);
