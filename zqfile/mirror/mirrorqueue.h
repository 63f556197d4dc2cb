// The mirroring engine's inside: the volume table's records, the three queues of each mirrored
// volume, the change records and their byte form in the queue files, and the resync work the pump
// runs (fidmirror.cpp drives it; mirrorqueue.cpp holds the queues and the resync).
//
// Change records in the queue files are little-endian: 0 link (0), 4 op, 8 sequence, then by op:
//   0 sync   (336): 12 folder id, 16 mirror path (256), 272 leaf name (64, length-prefixed)
//   1 copy   (336): 12 folder id, 16 leaf name (64), 80 mirror path (256)
//   2 mkdir  (332): 12 mirror path (256), 268 name of the folder to create in it (64)
//   3 delete (268): 12 mirror path (256)
//   4 move   (524): 12 source mirror path (256), 268 destination mirror path (256)
// Paths are NUL-terminated and cut to 255 characters; names are cut to 63.
//
// Threads: the cooperative tasks of the scheduler thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqfile/fid/fidmirror.h"

class CFile;

constexpr int32_t kOpSync = 0;
constexpr int32_t kOpCopy = 1;
constexpr int32_t kOpCreateDir = 2;
constexpr int32_t kOpDelete = 3;
constexpr int32_t kOpMove = 4;

constexpr int32_t kFullRecordSize = 336;
constexpr int32_t kFaultSlotSize = 768;
constexpr uint32_t kRecordsPerQueueFile = 1000000;

// One change, in memory.
struct MCHANGE {
  MCHANGE* next = nullptr;
  int32_t op = 0;
  uint32_t sequence = 0;
  int32_t folder = 0;
  char path[256] = {};   // mirror path (sync, copy, mkdir, delete) or the move's source
  char path2[256] = {};  // the move's destination
  unsigned char name[64] = {};
};

// The size of a record of the op in the files; 0 for an unknown op.
int32_t MirrorOpSize(int32_t op);
// Writes the record in its op size into out (MirrorOpSize bytes); fsErrNotImplemented for an
// unknown op.
int32_t MirrorRecordEncode(const MCHANGE& record, uint8_t* out);
// Reads a record from size bytes: fsErrBadData for an unknown op or a size below its op size.
// Paths and names are cut to their fields whatever the bytes hold.
int32_t MirrorRecordDecode(const uint8_t* data, size_t size, MCHANGE* record);

struct tMirrorQueue {
  int32_t users = 0;
  void* lastUser = nullptr;
  int32_t discarding = 0;
  int32_t kind = 0;       // 1 file queue, 0 memory queue
  int32_t fillState = 0;  // file queue: 0 empty, 1 being filled, 2 filled, 3 being read
  int32_t paused = 0;
  uint32_t counter = 1;
  uint32_t put = 0;
  uint32_t remaining = 0;
  MCHANGE* head = nullptr;
  MCHANGE* tail = nullptr;
  int16_t volume = 0;
  int16_t mirrorVolume = 0;
  CFile* file = nullptr;
  int32_t nextFile = 0;
  int32_t currentFile = 0;
  int32_t readOffset = 0;
};

struct tMirrorVol {
  int16_t volume = 0;
  int16_t mirrorVolume = 0;
  int32_t state = 0;
  int32_t pauseClose = 0;
  int32_t resyncState = 0;
  uint32_t stateTime = 0;
  uint16_t retries = 0;
  int32_t abortRequest = 0;
  int32_t busy = 0;
  int16_t pendingMirror = 0;
  int32_t deletePending = 0;
  tMirrorQueue full;
  tMirrorQueue incremental;
  int32_t treewalkUsers = 0;
  int32_t memCheckCount = 0;
  uint32_t memCheckTime = 0;
  int32_t faultTracking = 0;
  int16_t threshold = 100;
  int16_t faultCount = 0;
  tMirrorQueue fault;
};

// The table (fidmirror.cpp).
extern tMirrorVol MirrorVol[kMirrorMaxVols];
extern int32_t nMirrorVols;
extern int32_t bMirrorFileDirty;
extern int32_t gbNeedsMoreCPU;
int32_t MirrorIndex(int16_t volume);
void ChangeMirrorState(int32_t index, int32_t state, int32_t resync);
void FailVolume(int32_t index);
int32_t fidMirrorCommandVol(int32_t index, int32_t command);
int32_t MirrorDebug();
// Records listed per queue ([QVDebug] "QueueLimit", 100).
int32_t MirrorQueueLimit();
// Queue tracing ([QVDebug] "MirrorQueue"): every record put into or taken from a queue is listed.
int32_t MirrorQueueTracing();
// One record of a listing, by its op, with its sequence and the prefix.
void MirrorQueueShowItem(const char* prefix, const MCHANGE& record);
// The queues of the volume at index: "Full" with full, "Incremental" and "Fault" with detail,
// each with its memory records (at most MirrorQueueLimit of them) when detail is set.
void MirrorQueueShow(int32_t index, int32_t full, int32_t detail);
void mreport(const char* format, ...);
void MirrorStep(const char* step);
int32_t MirrorExcludedFolder(int16_t volume, int32_t folder);
int32_t MirrorExcludeCount();
void MirrorExcludeAt(int32_t i, int16_t* volume, int32_t* folder);

// The queues (mirrorqueue.cpp).
struct tNativeLMemInfo;
// False (with the reports) when the system is short of memory or address space (16 MB or less);
// the figures are read at most every 128 calls or 60 seconds, and only while tasks run.
bool CheckAvailMemory(int32_t index);
// Test seam: replaces the system's memory figures.
extern void (*gMirrorMemoryHookForTests)(tNativeLMemInfo* info);
void MirrorQueueInitQ(tMirrorQueue* queue, int32_t kind, int16_t volume, int16_t mirrorVolume);
int32_t MirrorQueuePut(tMirrorQueue* queue, MCHANGE* record);
// 0 with *record filled (file queue) or *taken set (memory queue, the caller's to delete);
// no record: 0 with *got 0.
int32_t MirrorQueueGet(tMirrorQueue* queue, MCHANGE* record, int32_t* got);
// Puts the record last taken by MirrorQueueGet back at the head, where the next get takes it
// again, and counts it as remaining again. A file queue steps back over the record in its open
// file (fsErrBadArgs when the record is not the last one read from it); a discarding queue drops
// it and answers 0.
int32_t MirrorQueueUnget(tMirrorQueue* queue, const MCHANGE& record);
// For a sync or copy record: its folder id, leaf name and mirror path (true); false, with nothing
// given, for the other ops.
bool MirrorQueueGetRelevant(const MCHANGE& record, int32_t* folder, const unsigned char** name,
                            const char** path);
// Frees the queue's memory records and closes its file, leaving its files on disk.
void MirrorQueueRelease(tMirrorQueue* queue);
void MirrorQueueDiscardQ(int32_t index, tMirrorQueue* queue);
// Keep bits: 4 the fault queue, 2 the incremental queue, 1 the full queue.
void MirrorQueueDiscard(int32_t index, int32_t keep);
int32_t MirrorQueuePutChange(int32_t op, int32_t index, int32_t incremental, int32_t folder,
                             ConstStringPtr name, const char* path, const char* mirrorPath);
// Whether changes of the volume go to its incremental queue (synchronising past the start, paused,
// continuing).
bool IsQueuingIncremental(int32_t index);
int32_t MirrorQueuePutFault(int32_t error, int32_t index, int32_t folder, const char* path);
// Reads the fault files of the queue's volume from its next file number on into memory records;
// *seeded counts them. fsErrBadData for a record of an unknown op.
int32_t SeedInMemoryFaultQueue(tMirrorQueue* queue, uint32_t* seeded);
void TransplantFaultQueue(tMirrorQueue* fault, tMirrorQueue* incremental);
void RetryMirror(int32_t error, int32_t index);

// The resync work.
void NewFullResync(int32_t index);
int32_t CleanVolume(int32_t index);
void NukeFailedMirror(int32_t index);
int32_t BuildFullSyncList(int32_t index);
int32_t ReconnectVolume(int32_t index);
int32_t ContinueVolume(int32_t index);
int32_t ResyncFromQueue(int32_t index, tMirrorQueue* queue);
