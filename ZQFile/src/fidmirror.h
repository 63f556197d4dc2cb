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

#include <cstdint>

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
