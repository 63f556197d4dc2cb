// Volume mirroring as the file layer sees it: whether mirroring support is on for the run, whether
// the mirroring engine is enabled, and the answers the file objects ask of it (a volume's mirror
// status, the mirror post office, folders excluded from mirroring).
//
// This server switches the engine off at start-up and never on, so every question below is
// answered as for an engine that is not enabled: no volume has a mirror, every command answers
// fsErrAccess, the mirror post office is fsErrNotMirrored. Support (decided once per run) stays
// on unless [QVSetup] "MirrorDisable" turns it off; it is what keeps the open-file list
// (mirrorfile.h) live.
//
// Threads: the cooperative tasks of the scheduler thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mem/zqtypes.h"

class CFile;

// tMirrorState and tResyncState values.
constexpr int32_t kMirrorNone = 0;
constexpr int32_t kMirrorFailed = 1;
constexpr int32_t kMirrorSyncing = 2;
constexpr int32_t kMirrorPaused = 3;
constexpr int32_t kMirrorContinuing = 4;
constexpr int32_t kMirrorActive = 5;

// The status of one volume's mirror.
struct tMirrorStatus {
  int16_t volume;
  int16_t mirrorVolume;  // 0: not mirrored
  int32_t state;
  int32_t resyncState;
  int16_t percentDone;
  uint32_t secondsInState;
  uint32_t fullRemaining;
  uint32_t fullDone;
  uint32_t incrementalRemaining;
  uint32_t incrementalDone;
  int16_t faultThreshold;
  int16_t faultCount;
};

// Decides support for the run: only the first call counts. Disabled when support is 0, or, with
// readIni, when [QVSetup] "MirrorDisable" (default: not support) is nonzero. Answers the decision
// (1 on).
int32_t fidSupportMirror(int32_t support, int32_t readIni);
// 1 while support is on or still undecided.
int32_t fidMirrorSupported();
void fidMirrorEnable(int32_t enabled, int32_t maxDepth);
int32_t fidMirrorIsEnabled();
void fidMirrorSetDebug(int32_t level);
int32_t fidMirrorGetDebug();
// Loads nothing while the engine is not enabled; 0.
int32_t fidMirrorInit();
// A volume without a record: that volume, mirror 0, states 0, counts 0, threshold 100. 0, or
// fsErrBadArgs for a null status.
int32_t fidMirrorStatus(int16_t volume, tMirrorStatus* status);
// The volume whose mirror is on mirrorVolume: 0.
int16_t fidMirroredOn(int16_t mirrorVolume);
// fsErrNotMirrored with out emptied (no mirror volume, engine not enabled).
int32_t fidGetMirrorQVPO(int16_t volume, int16_t mirrorVolume, char* out, int16_t size);
// fsErrAccess: the engine is not enabled.
int32_t fidMirrorCommand(int16_t volume, int32_t command);
int32_t fidSetMirror(int16_t volume, int16_t mirrorVolume, int16_t threshold);
// 0: no folder is excluded while no volume is mirrored.
int32_t fidMirrorIsExcluded(int16_t volume, int32_t folder);
// The pump: nothing to do; 0, and *moreWork = 0 when given.
int32_t fidMirrorIdle(int32_t* moreWork);

// Support undecided, engine off, debug level unset, as at start.
void fidMirrorForgetForTests();

// ---- The engine ----

// tResyncState values (meaningful while synchronising).
constexpr int32_t kResyncNone = 0;
constexpr int32_t kResyncNew = 1;
constexpr int32_t kResyncBuilding = 2;
constexpr int32_t kResyncListBuilt = 3;
constexpr int32_t kResyncCleaning = 4;
constexpr int32_t kResyncFull = 5;
constexpr int32_t kResyncIncremental = 6;

// tMirrorCommand values.
constexpr int32_t kMirrorCmdPause = 0;
constexpr int32_t kMirrorCmdContinue = 1;
constexpr int32_t kMirrorCmdResync = 2;
constexpr int32_t kMirrorCmdAbort = 3;

constexpr int32_t kMirrorMaxVols = 32;
constexpr int32_t kMirrorMaxExcludes = 8;
constexpr int32_t kMirrorHeaderSize = 32;
constexpr int32_t kMirrorRecordSize = 16;

// One record of "MIRROR.FID" as the table keeps it.
struct tMirrorConfigRecord {
  int16_t volume;
  int16_t mirrorVolume;
  int32_t active;  // bit 0 of the flags: the mirror was active when saved
  int16_t threshold;
};

// The threshold a loaded record gets: 0 becomes 100, anything else below 10 becomes 10.
int16_t MirrorClampThreshold(int16_t threshold);
// Writes the header and count records into out (32 + 16 x count bytes, little-endian).
void MirrorConfigEncode(const tMirrorConfigRecord* records, int32_t count, uint8_t* out);
// Reads a whole "MIRROR.FID" image: fsErrRead for a short header or record, fsErrBadData for a
// wrong magic, a nonzero word at 4, a version other than 0 or sizes other than 32 and 16,
// fsErrLimit past 32 records. The records read before a failure stay in records and *count;
// thresholds come back clamped.
int32_t MirrorConfigDecode(const uint8_t* data, size_t size, tMirrorConfigRecord* records,
                           int32_t* count);

int32_t fidMirrorLoad();
int32_t fidMirrorSave();
// The number of volumes in state; with state 3 and closedOnly, less those still closing.
int32_t fidMirrorQuery(int32_t state, int32_t closedOnly);
int32_t fidMirrorExclude(int16_t volume, int32_t folder);
int32_t fidGetTotalMirrorVols();
using tMirrorNotifyProc = void (*)(int16_t volume, int32_t state, int32_t resyncState);
void fidSetVolumeNotify(tMirrorNotifyProc callback);
// The mirror path of a folder-ID file; fsErrNotMirrored with support off.
int32_t GetMirrorOf(CFile* file, char* out, int16_t size);
// Records a change for a volume whose mirror is not active (file layer).
int32_t fidMirrorAddQueue(int32_t op, int16_t volume, int32_t folder, ConstStringPtr name,
                          const char* path, const char* mirrorPath);
// A failed mirror-side step of a file of volume: a fault, and maybe a restart or a failure.
void fidMirrorError(int32_t error, int16_t volume, int32_t folder, const char* path);
void fidMirrorShowQueue(int16_t volume, int32_t full, int32_t detail);
void DumpMirrorConfig();

// Test seam: called with the name of each resync step as the pump passes it ("clean", "list",
// "batch"), so that a test can end a child process there.
extern void (*gMirrorStepHookForTests)(const char* step);
