// Volume mirroring: support, the enabled flag, "MIRROR.FID", the volume table, the states, the
// commands, the status and the pump (fidmirror.h). The queues and the resync work are in
// mirrorqueue.cpp.
#include "zqfile/fid/fidmirror.h"

#include <cstdarg>
#include <strings.h>

#include <cstring>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/mirrorfile.h"
#include "zqfile/mirror/mirrorqueue.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqpath.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "task/zqtask.h"

// Keeps the table of mirrored volumes and moves each record through syncing, continuing, active,
// paused and failed. fidMirrorInit loads the table when mirroring is enabled; fidSetMirror and the
// commands then edit it, mostly by setting a state or a flag. The work itself is done by
// fidMirrorIdle, which gives each record one turn in IdleVol and then saves the table if it is
// dirty. During its turn a record is busy, and a move or removal asked for then is only noted and
// carried out by UnlockVolume. Records are addressed by their index, which holds only until a
// record before them is removed.
tMirrorVol MirrorVol[kMirrorMaxVols];
int32_t nMirrorVols = 0;
int32_t bMirrorFileDirty = 0;
int32_t gbNeedsMoreCPU = 0;
void (*gMirrorStepHookForTests)(const char* step) = nullptr;

namespace {

// Set by the first fidSupportMirror call, whose answer then stands. Until then fidMirrorSupported
// answers 1.
int32_t gSupportDecided = 0;
int32_t gSupport = 1;
int32_t gEnabled = 0;
// -1 means that the QVDebug settings have not been read. fidMirrorInit reads all three of them
// only at this value, so a level set beforehand by fidMirrorSetDebug also keeps the queue settings
// at their defaults.
int32_t gDebugMirror = -1;
int32_t gDebugQueue = 0;
int32_t gDumpQueueLimit = 100;
// A continue command that had to wait for files to be closed. It names no volume: IdleVol applies
// it to each paused record it meets and clears it once none is paused.
int32_t gbRequestToContinue = 0;
// Held for the length of a save. Under tasking, a second caller of fidMirrorSave waits until it is
// clear.
int32_t gbInMirrorSave = 0;
tMirrorNotifyProc gNotifyStateChange = nullptr;

struct Exclude {
  int16_t volume;
  int32_t folder;
};
Exclude gExclude[kMirrorMaxExcludes];
int32_t gExcludes = 0;

const char kConfigName[] = "MIRROR.FID";

// Both switches must be on: support, decided once, and the enabled flag, which fidMirrorEnable can
// change at any time.
bool Running() { return fidMirrorSupported() && gEnabled; }

uint32_t Now() {
  uint32_t t = 0;
  ZQGetDateTime(&t);
  return t;
}

// Reports two lines, of which only the second carries the error code. The texts pass through "%s",
// so a percent sign in them is not read as a format.
void Report2(int32_t error, const char* first, const char* second) {
  ZQTaskReport(0, 0, "%s", first);
  ZQTaskReport(error, 1, "%s", second);
}

// The post-office path of a volume, or "<Unknown(%u)>".
void PostOfficePath(int16_t volume, char* out) {
  const int32_t error = fidIDtoPath(out, volume, 252, static_cast<const char*>(nullptr));
  if (error != fsNoErr) ZQsnprintf(out, 255, "<Unknown(%u)>", uint32_t(error));
}

int32_t ConfigPath(char* path) {
  return fidIDtoPath(path, kFidPrimaryVolume, 252, kConfigName);
}

// Must run while Running() still holds, because fidMirrorCommandVol refuses the abort otherwise.
void CloseAllMirrors() {
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    CloseAllMirrorFiles(MirrorVol[i].volume);
    fidMirrorCommandVol(i, kMirrorCmdAbort);
  }
}

// Answers the new record's index, or kMirrorMaxVols when the table is full, so callers test for >=
// kMirrorMaxVols. An active record is taken to be in step with its mirror and tracks faults from
// the start; any other begins with a new full resync.
int32_t AddRec(int16_t volume, int16_t mirrorVolume, int16_t threshold, int32_t active) {
  if (nMirrorVols >= kMirrorMaxVols) return kMirrorMaxVols;
  const int32_t index = nMirrorVols++;
  tMirrorVol& v = MirrorVol[index];
  v = tMirrorVol();
  v.volume = volume;
  v.mirrorVolume = mirrorVolume;
  // The queues are set up before the state changes, because a change to kResyncNew runs
  // NewFullResync at once.
  MirrorQueueInitQ(&v.full, 1, volume, mirrorVolume);
  MirrorQueueInitQ(&v.incremental, 0, volume, mirrorVolume);
  MirrorQueueInitQ(&v.fault, 0, volume, mirrorVolume);
  v.faultTracking = active;
  v.threshold = threshold;
  bMirrorFileDirty = 1;
  if (active) {
    ChangeMirrorState(index, kMirrorActive, kResyncNone);
  } else {
    ChangeMirrorState(index, kMirrorSyncing, kResyncNew);
  }
  return index;
}

// Stops the resync work but leaves the state as it is. The next turn clears abortRequest in
// LockVolume and goes on from that state. A volume outside the range from syncing to continuing
// has nothing to stop.
void AbortVolume(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  if (v.state < kMirrorSyncing || v.state > kMirrorContinuing) return;
  v.abortRequest = 1;
  MirrorQueueDiscard(index, 0);
  v.retries = 0;
  v.faultCount = 0;
}

// Points a record at another mirror volume, which makes the old copy useless and so starts a full
// resync. The threshold is taken at once, even when the move itself must wait.
void MoveRec(int32_t index, int16_t mirrorVolume, int16_t threshold) {
  tMirrorVol& v = MirrorVol[index];
  v.threshold = threshold;
  bMirrorFileDirty = 1;
  if (v.mirrorVolume == mirrorVolume) return;
  // The work in progress still uses the old mirror and its queues, so it is told to stop, and
  // UnlockVolume makes the move afterwards.
  if (v.busy) {
    v.abortRequest = 1;
    v.pendingMirror = mirrorVolume;
    return;
  }
  // Files are closed and queues discarded while the record still names the old mirror volume; only
  // then is the new one stored.
  CloseAllMirrorFiles(v.volume);
  MirrorQueueDiscard(index, 0);
  v.pendingMirror = 0;
  v.abortRequest = 0;
  v.mirrorVolume = mirrorVolume;
  MirrorQueueInitQ(&v.full, 1, v.volume, mirrorVolume);
  MirrorQueueInitQ(&v.incremental, 0, v.volume, mirrorVolume);
  MirrorQueueInitQ(&v.fault, 0, v.volume, mirrorVolume);
  v.faultTracking = 0;
  v.retries = 0;
  v.faultCount = 0;
  v.state = kMirrorNone;  // so that the change below always starts a new resync
  ChangeMirrorState(index, kMirrorSyncing, kResyncNew);
}

// Removes a record, or notes the removal when it is busy. The records behind it move down by one:
// with four records, removing index 1 puts 2 and 3 at 1 and 2, clears slot 3 and leaves a count of
// 3. Indexes and references held by a caller may then name another volume.
void DelRec(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  if (v.busy) {
    v.abortRequest = 1;
    v.deletePending = 1;
    return;
  }
  // Done before the table shifts, so that the notify callback is given this volume and not the one
  // that takes its place.
  ChangeMirrorState(index, kMirrorNone, kResyncNone);
  MirrorQueueDiscard(index, 0);
  for (int32_t i = index; i + 1 < nMirrorVols; ++i) MirrorVol[i] = MirrorVol[i + 1];
  --nMirrorVols;
  MirrorVol[nMirrorVols] = tMirrorVol();
  bMirrorFileDirty = 1;
}

// Clears an abort left from before, which would otherwise stop the work about to start, and makes
// MoveRec and DelRec defer their changes.
void LockVolume(int32_t index) {
  MirrorVol[index].abortRequest = 0;
  MirrorVol[index].busy = 1;
}

// Ends a turn and carries out what was put off during it. busy is cleared first, or DelRec and
// MoveRec would only defer again. A removal takes precedence over a move. After it, the index may
// name the next record or none.
void UnlockVolume(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  v.busy = 0;
  if (v.deletePending) {
    DelRec(index);
  } else if (v.pendingMirror != 0) {
    const int16_t pending = v.pendingMirror;
    v.pendingMirror = 0;
    // The threshold passed is the record's own, since MoveRec stored the requested one when it
    // deferred the move.
    MoveRec(index, pending, v.threshold);
  }
}

// True while some volume has been paused but has not yet had the turn in which its files are
// closed. Continue requests wait for this.
bool AnyPauseClosing() {
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    if (MirrorVol[i].pauseClose) return true;
  }
  return false;
}

// One turn of one volume: a stage of the resync, or the closing that follows a pause. The volume
// number is kept from the start, because the index may name another record once UnlockVolume has
// run.
int32_t IdleVol(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  const int16_t volume = v.volume;
  // Three retries are allowed; with the count at 4 the volume fails. The turn then goes on in the
  // failed state, where no resync work is done.
  if (v.retries > 3) {
    mreport("Mirror: Volume %04.4hX mirror has failed.  Retry limit exceeded.", v.volume);
    FailVolume(index);
  }
  LockVolume(index);
  int32_t error = fsNoErr;
  switch (v.state) {
    case kMirrorSyncing:
      // A resync starts by cleaning the mirror side, and the list is built only if that succeeded.
      // Reconnecting is left to a later turn, when the list is there.
      if (v.resyncState == kResyncNone || v.resyncState == kResyncNew) {
        error = CleanVolume(index);
        if (error == fsNoErr) error = BuildFullSyncList(index);
        gbNeedsMoreCPU = 1;
      } else if (v.resyncState >= kResyncListBuilt && v.resyncState <= kResyncIncremental) {
        error = ReconnectVolume(index);
      }
      break;
    case kMirrorContinuing:
      // Set directly and not through ChangeMirrorState, so this sends no notification and does not
      // mark the table dirty.
      v.resyncState = kResyncNone;
      error = ContinueVolume(index);
      break;
    case kMirrorNone:
    case kMirrorFailed:
    case kMirrorPaused:
      // The pause command only sets pauseClose; the files are closed here, in the volume's own
      // turn.
      if (v.pauseClose) {
        CloseAllMirrorFiles(v.volume);
        v.pauseClose = 0;
      }
      // A queued continue waits until no volume is still closing. With volumes 0 and 1 both
      // freshly paused, the first pump closes 0, then closes 1 and continues it; 0 is continued at
      // the next pump, for which gbNeedsMoreCPU asks.
      if (gbRequestToContinue && v.state == kMirrorPaused && !AnyPauseClosing()) {
        ChangeMirrorState(index, kMirrorContinuing, kResyncNone);
        gbNeedsMoreCPU = 1;
      }
      break;
    default:
      break;
  }
  // Counts volumes still closing too (closedOnly 0), so the request lives until each paused volume
  // has been continued.
  if (gbRequestToContinue && fidMirrorQuery(kMirrorPaused, 0) == 0) gbRequestToContinue = 0;
  UnlockVolume(index);
  // A record removed while busy has gone from the table; the next one took its place.
  if (index < nMirrorVols && MirrorVol[index].volume == volume) {
    if (error != fsNoErr) RetryMirror(error, index);
    MirrorVol[index].abortRequest = 0;
  }
  return error;
}

}  // namespace

// ---- Shared with the queues ----

int32_t MirrorDebug() { return gDebugMirror > 0 ? gDebugMirror : 0; }
int32_t MirrorQueueLimit() { return gDumpQueueLimit; }
int32_t MirrorQueueTracing() { return gDebugQueue; }

// Whether the tree walk that builds the full list is over. No resync at all counts as over, and so
// does an unknown value, after a printed warning.
int32_t FinishedFullSyncTreewalk(int32_t resyncState) {
  switch (resyncState) {
    case kResyncNone:
    case kResyncListBuilt:
    case kResyncFull:
    case kResyncIncremental:
      return 1;
    case kResyncNew:
    case kResyncBuilding:
    case kResyncCleaning:
      return 0;
    default:
      ZQprintf("*** FinishedFullSyncTreewalk: Undefined state '%d'. Assuming TRUE !\n",
               resyncState);
      return 1;
  }
}

void mreport(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZQTaskReportV(0, 0, format, args);
  va_end(args);
}

void MirrorStep(const char* step) {
  if (gMirrorStepHookForTests != nullptr) gMirrorStepHookForTests(step);
}

// The index of the volume's record, or -1. It must be looked up again after anything that may
// remove a record.
int32_t MirrorIndex(int16_t volume) {
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    if (MirrorVol[i].volume == volume) return i;
  }
  return -1;
}

// Matches the folder itself; a folder below an excluded one is not matched here.
int32_t MirrorExcludedFolder(int16_t volume, int32_t folder) {
  for (int32_t i = 0; i < gExcludes; ++i) {
    if (gExclude[i].volume == volume && gExclude[i].folder == folder) return 1;
  }
  return 0;
}

int32_t MirrorExcludeCount() { return gExcludes; }

// i is not checked: it must be from 0 to MirrorExcludeCount() - 1.
void MirrorExcludeAt(int32_t i, int16_t* volume, int32_t* folder) {
  *volume = gExclude[i].volume;
  *folder = gExclude[i].folder;
}

// The one place that stores a state together with its side effects: the time, the dirty flag, the
// start of a new resync and the notification. Setting the state a record already has does nothing,
// so a caller wanting a resync to start over must first change the state.
void ChangeMirrorState(int32_t index, int32_t state, int32_t resync) {
  tMirrorVol& v = MirrorVol[index];
  if (v.state == state && v.resyncState == resync) return;
  // The clock starts on entering syncing or continuing and runs on through the later stages.
  // Syncing from 1000, with the incremental stage from 1600, shows 900 seconds at 1900. Any other
  // state stops it.
  if (state == kMirrorSyncing || state == kMirrorContinuing) {
    if (v.stateTime == 0) v.stateTime = Now();
  } else {
    v.stateTime = 0;
  }
  v.state = state;
  v.resyncState = resync;
  bMirrorFileDirty = 1;
  if (state == kMirrorSyncing && resync == kResyncNew) NewFullResync(index);
  if (gNotifyStateChange != nullptr) {
    // The states are read from the table again because NewFullResync has run since they were
    // stored.
    gNotifyStateChange(v.volume, MirrorVol[index].state, MirrorVol[index].resyncState);
  }
}

// Gives up on a volume but keeps its record. It is saved as not active, so the next load starts a
// new full resync.
void FailVolume(int32_t index) {
  tMirrorVol& v = MirrorVol[index];
  ChangeMirrorState(index, kMirrorFailed, kResyncNone);
  MirrorQueueDiscard(index, 0);
  v.retries = 0;
  v.memCheckCount = 0;
  v.memCheckTime = 0;
  v.faultCount = 0;
  CloseAllMirrorFiles(v.volume);
}

// ---- The configuration file ----

int16_t MirrorClampThreshold(int16_t threshold) {
  if (threshold == 0) return 100;
  if (threshold < 10) return 10;
  return threshold;
}

// out must have room for the header and count records. Clearing it first also writes the zero
// fields that MirrorConfigDecode insists on.
void MirrorConfigEncode(const tMirrorConfigRecord* records, int32_t count, uint8_t* out) {
  std::memset(out, 0, size_t(kMirrorHeaderSize + kMirrorRecordSize * count));
  std::memcpy(out, "RHdr", 4);
  ZQPutLE16(out + 12, kMirrorHeaderSize);
  ZQPutLE16(out + 14, kMirrorRecordSize);
  ZQPutLE32(out + 20, uint32_t(count));
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* r = out + kMirrorHeaderSize + kMirrorRecordSize * i;
    std::memcpy(r, "RVol", 4);
    ZQPutLE16(r + 4, uint16_t(records[i].volume));
    ZQPutLE16(r + 6, uint16_t(records[i].mirrorVolume));
    ZQPutLE32(r + 8, records[i].active ? 1u : 0u);
    ZQPutLE16(r + 12, uint16_t(records[i].threshold));
  }
}

// records must have room for kMirrorMaxVols entries. *count is the number decoded so far, also on
// an error, so a list that is cut short or too long still yields its first records.
int32_t MirrorConfigDecode(const uint8_t* data, size_t size, tMirrorConfigRecord* records,
                           int32_t* count) {
  *count = 0;
  if (data == nullptr || size < size_t(kMirrorHeaderSize)) return fsErrRead;
  // A wrong marker or a nonzero field at 4 is what fidMirrorLoad reports as corruption; the
  // failures of the next test it reports as a version mismatch. Both answer fsErrBadData.
  if (std::memcmp(data, "RHdr", 4) != 0 || ZQGetLE32(data + 4) != 0) return fsErrBadData;
  if (ZQGetLE16(data + 10) != 0 || ZQGetLE16(data + 12) != kMirrorHeaderSize ||
      ZQGetLE16(data + 14) != kMirrorRecordSize) {
    return fsErrBadData;
  }
  const uint32_t n = ZQGetLE32(data + 20);
  for (uint32_t i = 0; i < n; ++i) {
    if (*count >= kMirrorMaxVols) return fsErrLimit;
    const size_t at = size_t(kMirrorHeaderSize) + size_t(kMirrorRecordSize) * i;
    // The count in the header may promise more than was read, so each record must lie wholly
    // inside the data before it is decoded.
    if (at + kMirrorRecordSize > size) return fsErrRead;
    const uint8_t* r = data + at;
    tMirrorConfigRecord& out = records[(*count)++];
    out.volume = int16_t(ZQGetLE16(r + 4));
    out.mirrorVolume = int16_t(ZQGetLE16(r + 6));
    out.active = (ZQGetLE32(r + 8) & 1u) != 0 ? 1 : 0;
    out.threshold = MirrorClampThreshold(int16_t(ZQGetLE16(r + 12)));
  }
  return fsNoErr;
}

// Appends the file's records to the table, so the table must be empty, as fidMirrorInit leaves it.
// A post office without the file simply has no mirrors, which is not an error.
int32_t fidMirrorLoad() {
  if (fidRelativePO()) return fsNoErr;
  char path[kZQPathMax + 2];
  if (ConfigPath(path) != fsNoErr) return fsNoErr;
  CFile* file = NewDiskFile();
  if (file == nullptr) return fsErrNoMemory;
  int32_t error = file->IByPath(path);
  if (error == fsNoErr) error = file->Open(fsRead, fsShareRead);
  if (error == fsErrNotFound) {
    CRoot::DisposeObject(file);
    return fsNoErr;
  }
  // At most one record past the table is read, so that a longer list answers fsErrLimit.
  constexpr int32_t kMost = kMirrorHeaderSize + kMirrorRecordSize * (kMirrorMaxVols + 1);
  uint8_t bytes[kMost];
  int32_t length = kMost;
  if (error == fsNoErr) {
    error = file->ReadAt(bytes, &length, 0, fsAtOffset);
    // Reaching the end is the normal case, since the buffer is larger than the longest valid file.
    // length then tells how much there is.
    if (error == fsErrEOF) error = fsNoErr;
  }
  if (error != fsNoErr) {
    Report2(error, "Mirror: Error reading config file.", "Mirror:");
  } else {
    tMirrorConfigRecord records[kMirrorMaxVols];
    int32_t count = 0;
    error = MirrorConfigDecode(bytes, size_t(length), records, &count);
    if (error == fsErrBadData && length >= 16 && (std::memcmp(bytes, "RHdr", 4) != 0 ||
                                                  ZQGetLE32(bytes + 4) != 0)) {
      Report2(error, "Mirror: Invalid or corrupted config file.", "Mirror:");
    } else if (error == fsErrBadData) {
      char text[128];
      ZQsnprintf(text, sizeof text - 1, "Mirror: Version mismatch (%s) - wrong executable file?",
                 kConfigName);
      Report2(error, text, "Mirror:");
    }
    // Also runs after a decoding error, so the records read before it are still mirrored while the
    // error is reported and returned.
    for (int32_t i = 0; i < count; ++i) {
      if (AddRec(records[i].volume, records[i].mirrorVolume, records[i].threshold,
                 records[i].active) >= kMirrorMaxVols) {
        error = fsErrLimit;
        break;
      }
    }
  }
  if (error != fsNoErr) {
    char text[128];
    ZQsnprintf(text, sizeof text - 1, "Mirror: Error loading config file (%s).", kConfigName);
    Report2(error, text, "Mirror:");
  }
  file->Close(0);
  CRoot::DisposeObject(file);
  // What was loaded is what the file says: nothing to write back.
  bMirrorFileDirty = 0;
  DumpMirrorConfig();
  return error;
}

// Writes the table if it has changed. On a failure the dirty flag stays set, so the next pump
// tries again.
int32_t fidMirrorSave() {
  if (!fidMirrorSupported() || !bMirrorFileDirty) return fsNoErr;
  if (fidRelativePO()) return fsNoErr;
  while (gbInMirrorSave && ZQTaskIsTasking()) ZQTaskNonHotYield(3, 0);
  gbInMirrorSave = 1;
  tMirrorConfigRecord records[kMirrorMaxVols];
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    records[i].volume = MirrorVol[i].volume;
    records[i].mirrorVolume = MirrorVol[i].mirrorVolume;
    // Only "active or not" is kept. A volume that was paused, failed or part way through a resync
    // comes back as a new full resync.
    records[i].active = MirrorVol[i].state == kMirrorActive ? 1 : 0;
    records[i].threshold = MirrorVol[i].threshold;
  }
  uint8_t bytes[kMirrorHeaderSize + kMirrorRecordSize * kMirrorMaxVols];
  MirrorConfigEncode(records, nMirrorVols, bytes);
  const int32_t length = kMirrorHeaderSize + kMirrorRecordSize * nMirrorVols;
  // Written as a file of the post office, so that its mirror copy follows it like any other.
  unsigned char name[sizeof kConfigName + 1];
  CtoPstrncpy(name, kConfigName, sizeof kConfigName);
  CFile* file = NewFIDFile();
  int32_t error = file == nullptr ? fsErrNoMemory : fsNoErr;
  if (error == fsNoErr) error = file->IByFID(kFidPrimaryVolume, 252, name);
  if (error == fsNoErr) {
    error = file->Open(fsReadWrite, fsShareRead);
    if (error == fsErrNotFound) {
      error = file->Create();
      // fsErrExists means that the file appeared between the failed open and the create; it is
      // then opened like any other.
      if (error == fsNoErr || error == fsErrExists) error = file->Open(fsReadWrite, fsShareRead);
    }
  }
  if (error == fsNoErr) error = file->WriteAt(bytes, length, 0, fsAtOffset);
  ZQFileStep("mirror configuration written");
  // The file is overwritten in place, so after a removal it still ends with an old record: going
  // from three records to two, the third is cut off here.
  if (error == fsNoErr) error = file->SetEOF(length);
  if (file != nullptr) {
    const int32_t closed = file->IsOpen() ? file->Close(1) : fsNoErr;
    // A failure to close counts as a failed save, but does not hide an earlier error.
    if (error == fsNoErr) error = closed;
    CRoot::DisposeObject(file);
  }
  if (error != fsNoErr) {
    char text[128];
    ZQsnprintf(text, sizeof text - 1, "Mirror: Error saving config file (%s).", kConfigName);
    Report2(error, text, "Mirror:");
  } else {
    bMirrorFileDirty = 0;
  }
  gbInMirrorSave = 0;
  return error;
}

void DumpMirrorConfig() {
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    char local[kZQPathMax + 2];
    PostOfficePath(MirrorVol[i].volume, local);
    ZQprintf("Mirroring %s", local);
    char mirror[kZQPathMax + 2];
    const int32_t error =
        fidGetMirrorQVPO(MirrorVol[i].volume, MirrorVol[i].mirrorVolume, mirror, 256);
    if (error == fsNoErr) {
      ZQprintf(" to %s\n", mirror);
    } else {
      ZQprintf(" [Error %u getting mirror path.]\n", uint32_t(error));
    }
  }
}

// ---- Switches ----

int32_t fidSupportMirror(int32_t support, int32_t readIni) {
  if (gSupportDecided) return gSupport;
  int32_t disable = support ? 0 : 1;
  if (readIni) disable = ZQGetPrivateProfileInt("QVSetup", "MirrorDisable", disable);
  gSupportDecided = 1;
  if (disable) {
    // Comes before gSupport is cleared, since the abort commands are refused once support is off.
    CloseAllMirrors();
    gSupport = 0;
  } else {
    gSupport = 1;
  }
  return gSupport;
}

int32_t fidMirrorSupported() { return gSupportDecided ? gSupport : 1; }

// Only sets the switches. The table is loaded by fidMirrorInit, which must follow with mirroring
// already enabled.
void fidMirrorEnable(int32_t enabled, int32_t maxDepth) {
  gEnabled = enabled ? 1 : 0;
  gMaxTreeDepth = maxDepth;
}

int32_t fidMirrorIsEnabled() { return gEnabled; }
void fidMirrorSetDebug(int32_t level) { gDebugMirror = level; }
int32_t fidMirrorGetDebug() { return gDebugMirror > 0 ? gDebugMirror : 0; }

// Empties the table without saving it and loads it again if mirroring is on. The support decision,
// the enabled flag and the exclusions stay.
int32_t fidMirrorInit() {
  // The queues' files stay for the records that will be loaded again.
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    MirrorQueueRelease(&MirrorVol[i].full);
    MirrorQueueRelease(&MirrorVol[i].incremental);
    MirrorQueueRelease(&MirrorVol[i].fault);
  }
  for (tMirrorVol& v : MirrorVol) v = tMirrorVol();
  nMirrorVols = 0;
  gbRequestToContinue = 0;
  if (gDebugMirror == -1) {
    gDebugMirror = ZQGetPrivateProfileInt("QVDebug", "Mirror", 0);
    gDebugQueue = ZQGetPrivateProfileInt("QVDebug", "MirrorQueue", 0);
    gDumpQueueLimit = ZQGetPrivateProfileInt("QVDebug", "QueueLimit", 100);
  }
  if (gEnabled && fidMirrorSupported()) return fidMirrorLoad();
  return fsNoErr;
}

// ---- Records and commands ----

int32_t fidSetMirror(int16_t volume, int16_t mirrorVolume, int16_t threshold) {
  if (!Running()) return fsErrAccess;
  const int32_t index = MirrorIndex(volume);
  if (index >= 0) {
    if (mirrorVolume == MirrorVol[index].mirrorVolume) {
      MirrorVol[index].threshold = threshold;
      bMirrorFileDirty = 1;
    } else if (mirrorVolume != 0) {
      MoveRec(index, mirrorVolume, threshold);
    } else {
      DelRec(index);
    }
  } else if (mirrorVolume != 0) {
    if (AddRec(volume, mirrorVolume, threshold, 0) >= kMirrorMaxVols) return fsErrLimit;
  }
  CloseAllMirrorFiles(volume);
  return fidMirrorSave();
}

// index must name a record; it is not checked. Commands act by changing the state, and the pump
// does the work later. Pause is accepted only from active and continue only from paused; an abort
// answers fsNoErr even with nothing to stop.
int32_t fidMirrorCommandVol(int32_t index, int32_t command) {
  if (!Running()) return fsErrAccess;
  tMirrorVol& v = MirrorVol[index];
  switch (command) {
    case kMirrorCmdPause: {
      if (v.state != kMirrorActive) return fsErrAccess;
      char path[kZQPathMax + 2];
      PostOfficePath(v.volume, path);
      mreport("Mirror: Pausing %s", path);
      ChangeMirrorState(index, kMirrorPaused, kResyncNone);
      v.pauseClose = 1;
      v.fault.paused = 1;
      return fsNoErr;
    }
    case kMirrorCmdContinue:
      if (v.state != kMirrorPaused) return fsErrAccess;
      if (AnyPauseClosing()) {
        mreport("Mirror: CONTINUE request has been queued.");
        gbRequestToContinue = 1;
      } else {
        ChangeMirrorState(index, kMirrorContinuing, kResyncNone);
      }
      return fsNoErr;
    case kMirrorCmdResync:
      // ChangeMirrorState ignores a change to the present state, so a resync that has just begun
      // is first set to none and thereby starts again.
      v.state = v.state == kMirrorSyncing && v.resyncState == kResyncNew ? kMirrorNone : v.state;
      ChangeMirrorState(index, kMirrorSyncing, kResyncNew);
      return fsNoErr;
    case kMirrorCmdAbort:
      AbortVolume(index);
      return fsNoErr;
    default:
      return fsErrNotImplemented;
  }
}

// Volume 0 means all records. Each gets the command even after one refuses, and the first error is
// returned: pausing one active and one syncing volume pauses the first and answers fsErrAccess.
int32_t fidMirrorCommand(int16_t volume, int32_t command) {
  if (!Running()) return fsErrAccess;
  if (volume != 0) {
    const int32_t index = MirrorIndex(volume);
    if (index < 0) return fsErrNotFound;
    return fidMirrorCommandVol(index, command);
  }
  int32_t first = fsNoErr;
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    const int32_t error = fidMirrorCommandVol(i, command);
    if (first == fsNoErr) first = error;
  }
  return first;
}

// Counts the volumes in a state. closedOnly matters for paused only: it leaves out those whose
// files are still to be closed.
int32_t fidMirrorQuery(int32_t state, int32_t closedOnly) {
  int32_t n = 0;
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    if (MirrorVol[i].state != state) continue;
    if (state == kMirrorPaused && closedOnly && MirrorVol[i].pauseClose) continue;
    ++n;
  }
  return n;
}

// A volume without a mirror, or mirroring switched off, is not an error: the status is then all
// zero but for the volume and the threshold 100.
int32_t fidMirrorStatus(int16_t volume, tMirrorStatus* status) {
  if (status == nullptr) return fsErrBadArgs;
  std::memset(status, 0, sizeof *status);
  status->volume = volume;
  status->faultThreshold = 100;
  const int32_t index = Running() ? MirrorIndex(volume) : -1;
  if (index < 0) return fsNoErr;
  const tMirrorVol& v = MirrorVol[index];
  status->mirrorVolume = v.mirrorVolume;
  status->state = v.state;
  status->resyncState = v.resyncState;
  status->secondsInState = v.stateTime != 0 ? Now() - v.stateTime : 0;
  status->fullRemaining = v.full.remaining;
  status->fullDone = v.full.put - v.full.remaining;
  status->incrementalRemaining = v.incremental.remaining;
  status->incrementalDone = v.incremental.put - v.incremental.remaining;
  status->faultThreshold = v.threshold;
  status->faultCount = v.faultCount;
  // Full and incremental entries are taken together: 300 put and 75 left give 225 * 100 / 300 = 75
  // percent. The sums are 64-bit so that the multiplication by 100 cannot overflow, and with
  // nothing put the figure stays 0.
  const uint64_t put = uint64_t(v.full.put) + v.incremental.put;
  if (put != 0) {
    const uint64_t left = uint64_t(v.full.remaining) + v.incremental.remaining;
    status->percentDone = int16_t((put - left) * 100 / put);
  }
  return fsNoErr;
}

// The reverse lookup: the first volume mirrored on mirrorVolume, or 0 when there is none.
int16_t fidMirroredOn(int16_t mirrorVolume) {
  if (!Running()) return 0;
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    if (MirrorVol[i].mirrorVolume == mirrorVolume) return MirrorVol[i].volume;
  }
  return 0;
}

// Builds the path of the volume's copy: the mirror volume's root, then the post office name with
// the volume number as four hex digits. The number lets several volumes share one mirror volume.
// out is empty on any error once the arguments are accepted.
int32_t fidGetMirrorQVPO(int16_t volume, int16_t mirrorVolume, char* out, int16_t size) {
  if (out == nullptr || size <= 0) return fsErrBadArgs;
  out[0] = '\0';
  if (!Running() || mirrorVolume == 0) return fsErrNotMirrored;
  char path[kZQPathMax + 2];
  int32_t error = fidIDtoPath(path, mirrorVolume, int32_t(0xD000), static_cast<const char*>(nullptr));
  if (error != fsNoErr) return error;
  ZQCorrectRoot(path);
  const char* name = fsGetQVPOName();
  // The 5 stands for the four hex digits and the NUL. A separator added by the join is not counted
  // here, so the length is tested again below.
  if (size < int32_t(std::strlen(path) + std::strlen(name) + 5)) return fsErrOverflow;
  char leaf[80];
  // Volume 26 gives the suffix 001A. The cast to 16 bits keeps a negative number at four digits:
  // -1 gives FFFF.
  ZQsnprintf(leaf, sizeof leaf - 1, "%s%04.4lX", name, static_cast<unsigned long>(uint16_t(volume)));
  if (ZQPathCat(path, leaf) == nullptr) return fsErrNotFound;
  if (int32_t(std::strlen(path)) >= size) return fsErrOverflow;
  std::strcpy(out, path);
  return fsNoErr;
}

// Replaces the post office part of the file's path by the mirror's path. A temporary object takes
// over the file's address, so the caller's file is only read from.
int32_t GetMirrorOf(CFile* file, char* out, int16_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (!fidMirrorSupported()) return fsErrNotMirrored;
  if (file == nullptr || out == nullptr) return fsErrBadArgs;
  char local[kZQPathMax + 2];
  char po[kZQPathMax + 2];
  char mirror[kZQPathMax + 2];
  CFIDFile* temp = static_cast<CFIDFile*>(NewFIDFile());
  if (temp == nullptr) return fsErrNoMemory;
  int32_t error = temp->IByFile(file);
  if (error == fsNoErr) error = temp->GetPath(local, 255);
  if (error == fsNoErr) error = temp->GetQVPOPath(po, 256);
  if (error == fsNoErr) error = temp->GetQVPOMirrorPath(mirror, 256);
  CRoot::DisposeObject(temp);
  if (error != fsNoErr) return error;
  const size_t n = std::strlen(po);
  // The prefix must end at a separator or at the end of the path; otherwise C:\PO2\x would pass as
  // lying in C:\PO. Case is ignored.
  if (strncasecmp(local, po, n) != 0 || (local[n] != '\0' && local[n] != '\\')) {
    return fsErrNotMirrored;
  }
  // With C:\PO mirrored at D:\M, C:\PO\a\b leaves a\b and gives D:\M\a\b. The post office folder
  // itself leaves nothing and gives D:\M.
  const char* rest = local + n;
  if (*rest == '\\') ++rest;
  if (*rest != '\0' && ZQPathCat(mirror, rest) == nullptr) return fsErrOverflow;
  if (int32_t(std::strlen(mirror)) >= size) return fsErrOverflow;
  std::strcpy(out, mirror);
  return fsNoErr;
}

// ---- Exclusions ----

int32_t fidMirrorExclude(int16_t volume, int32_t folder) {
  if (MirrorExcludedFolder(volume, folder)) return fsErrExists;
  if (gExcludes >= kMirrorMaxExcludes) return fsErrLimit;
  gExclude[gExcludes++] = Exclude{volume, folder};
  return fsNoErr;
}

int32_t fidMirrorIsExcluded(int16_t volume, int32_t folder) {
  return MirrorExcludedFolder(volume, folder);
}

int32_t fidGetTotalMirrorVols() { return nMirrorVols; }
void fidSetVolumeNotify(tMirrorNotifyProc callback) { gNotifyStateChange = callback; }
bool fidVolumeNotifyInstalled() { return gNotifyStateChange != nullptr; }

// ---- The pump ----

int32_t fidMirrorIdle(int32_t* moreWork) {
  gbNeedsMoreCPU = 0;
  int32_t first = fsNoErr;
  if (Running()) {
    for (int32_t i = 0; i < nMirrorVols; ++i) {
      const int32_t error = IdleVol(i);
      if (first == fsNoErr) first = error;
    }
    const int32_t saved = fidMirrorSave();
    if (first == fsNoErr) first = saved;
  }
  if (moreWork != nullptr) *moreWork = gbNeedsMoreCPU;
  return first;
}

// Puts the module's variables back to their starting values, so that support is decided and the
// settings are read afresh. Nothing is saved first.
void fidMirrorForgetForTests() {
  // The queues' files stay for the records that will be loaded again.
  for (int32_t i = 0; i < nMirrorVols; ++i) {
    MirrorQueueRelease(&MirrorVol[i].full);
    MirrorQueueRelease(&MirrorVol[i].incremental);
    MirrorQueueRelease(&MirrorVol[i].fault);
  }
  for (tMirrorVol& v : MirrorVol) v = tMirrorVol();
  nMirrorVols = 0;
  bMirrorFileDirty = 0;
  gbNeedsMoreCPU = 0;
  gSupportDecided = 0;
  gSupport = 1;
  gEnabled = 0;
  gDebugMirror = -1;
  gDebugQueue = 0;
  gDumpQueueLimit = 100;
  gbRequestToContinue = 0;
  gbInMirrorSave = 0;
  gNotifyStateChange = nullptr;
  gExcludes = 0;
  gMirrorStepHookForTests = nullptr;
  gMirrorMemoryHookForTests = nullptr;
  gMirrorWalkHookForTests = nullptr;
}
