// Volume mirroring: a second copy of a volume's post office kept on another volume. A table of
// at most 32 mirrored volumes, kept in "MIRROR.FID" in the post-office folder; each mirror goes
// through a full resync (the old copy cleared, every folder and file listed in a queue on the
// mirror volume and copied), an incremental one (the changes made meanwhile replayed), and is then
// active. Faults of mirror-side copies are counted against a threshold; too many restart the full
// resync, and more than 3 restarts fail the mirror. The work is done by a pump, fidMirrorIdle,
// that the host calls; commands pause, continue, restart and abort it.
//
// Two switches decide whether any of it runs: support (decided once per run; [QVSetup]
// "MirrorDisable" turns it off, and with it the open-file list of mirrorfile.h) and the engine's
// enabled flag. This server switches the engine off at start-up and never on, so there every
// command answers fsErrAccess, no volume has a mirror and the mirror post office is
// fsErrNotMirrored; tests switch it on.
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
// Empties the table and, with the engine enabled and support on, loads "MIRROR.FID" (its
// result); else 0.
int32_t fidMirrorInit();
// The record's state, counts and percent done; a volume without a record (or any volume with
// the engine off): that volume, mirror 0, states 0, counts 0, threshold 100. 0, or fsErrBadArgs
// for a null status.
int32_t fidMirrorStatus(int16_t volume, tMirrorStatus* status);
// The volume whose mirror is on mirrorVolume; 0 for none or with the engine off.
int16_t fidMirroredOn(int16_t mirrorVolume);
// The mirror post office of volume on mirrorVolume: its root, then the post-office folder name
// and the volume as four hexadecimal digits. fsErrNotMirrored (no mirror volume, engine off) or
// fsErrOverflow with out emptied.
int32_t fidGetMirrorQVPO(int16_t volume, int16_t mirrorVolume, char* out, int16_t size);
// A tMirrorCommand for the volume, or for every volume with volume 0: fsErrAccess with the engine
// off, fsErrNotFound for a volume without a record, fsErrNotImplemented for an unknown command.
// fidSetMirror adds, moves (another mirror volume) or removes (mirror volume 0) a record.
int32_t fidMirrorCommand(int16_t volume, int32_t command);
int32_t fidSetMirror(int16_t volume, int16_t mirrorVolume, int16_t threshold);
// 1 for a folder added with fidMirrorExclude.
int32_t fidMirrorIsExcluded(int16_t volume, int32_t folder);
// The pump: one step of every volume's work, then the configuration saved when it changed; the
// first error, and *moreWork (when given) 1 while work is left.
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
// True once a volume notifier is installed.
bool fidVolumeNotifyInstalled();
// The mirror path of a folder-ID file; fsErrNotMirrored with support off.
int32_t GetMirrorOf(CFile* file, char* out, int16_t size);
// Records a change for a volume whose mirror is not active (file layer).
int32_t fidMirrorAddQueue(int32_t op, int16_t volume, int32_t folder, ConstStringPtr name,
                          const char* path, const char* mirrorPath);
// A failed mirror-side step of a file of volume: a fault, and maybe a restart or a failure.
void fidMirrorError(int32_t error, int16_t volume, int32_t folder, const char* path);
void fidMirrorShowQueue(int16_t volume, int32_t full, int32_t detail);
// While a volume's full-sync list is being built, a file operation brings what it changes into
// the list before it changes it: the folders from the post office down to the item, then the item
// (a folder with everything under it when recursive; for a file, the folder holding it), each
// marked with the resync's scan id so that the list walk does not add it again. 0 for an item
// outside a mirrored post office; a failure fails the volume.
int32_t fidMirrorTreewalkUpdate(CFile* item, int32_t recursive);
// The same for a folder just made: the folder holding it (named by folder's folder id) is brought
// into the list and the new folder, name, marked as listed, so that what is put in it is queued.
int32_t fidMirrorTreewalkNewFolder(CFile* folder, ConstStringPtr name);
// Whether the full-sync list walk of a resync in resyncState has ended (an unknown state counts
// as ended, with a line saying so).
int32_t FinishedFullSyncTreewalk(int32_t resyncState);
// Reads back the fault files of every active mirror (folder-ID start-up).
int32_t fidInitFaultQueues();
void DumpMirrorConfig();

// Test seam: called with the name of each resync step as the pump passes it ("clean", "list",
// "batch"), so that a test can end a child process there.
extern void (*gMirrorStepHookForTests)(const char* step);
// Test seam: called by the full-sync list walks before each entry of a folder, with its name.
extern void (*gMirrorWalkHookForTests)(const char* name);
