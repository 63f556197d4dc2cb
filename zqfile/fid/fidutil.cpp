// The folder-ID registry's volume table, master file, start-up, operation brackets, access lock,
// marking, flushing and write protection.
#include "zqfile/fid/fidutil.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/fork/zqwholefile.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "base/mem/zqtaskreport.h"
#include "base/time/zqtime.h"
#include "task/zqsema.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

// The whole registry state hangs here: the linked volume list, the master file object, the last
// volume ID given out and the two mode flags. Volume records and the master object are owned by
// it, and fidForgetForTests frees them before it blanks the struct.
tFidData fiddata;
int16_t FIDSystemDrive = kFidNoDrive;
// Starts set, so mfSave and CheckRO refuse writes until fidInit clears it.
int32_t ReadOnlyFIDS = 1;
int32_t gInitCalled = 0;
// Stays -1 until a fidInit has run to its end, whether that succeeded or failed.
int32_t gInitRC = -1;
int32_t gbIsReady = 0;
// The owner and depth of the access lock. The task ID has meaning while the count is above zero.
uint32_t gAccessTID = 0;
int32_t gAccessCount = 0;
// Depth of open operation brackets. While it is above zero, fidSave does nothing and changes wait
// for the outermost fidEndOp.
int32_t opcount = 0;
int32_t FlushingFIDs = 0;
int32_t debugFIDS = 0;

namespace {

ZQSemaphore* FIDAccessSemaphore = nullptr;
bool gCheckedINI = false;
bool gReadOnlyWarned = false;
bool gMasterSaveReported = false;
uint32_t gLastRefID = 0;
// Native ticks of the last printed open failure / volume save failure; 0 = none yet.
uint32_t gLastOpenFailure = 0;
// A separate flag says whether a stamp was ever taken, because zero is also a possible tick value.
bool gOpenFailureSeen = false;
uint32_t gLastVolumeFailure = 0;
bool gVolumeFailureSeen = false;

constexpr uint32_t kQuietMs = 60000;  // 3600 ticks

// True when a quiet period since the last failure of this kind is over (and notes now).
bool QuietPeriodOver(uint32_t* last, bool* seen) {
  const uint32_t now = ZQNativeTickCount();
  const bool over = !*seen || ZQTaskElapsedMS(*last, now) > kQuietMs;
  return over;
}

void NoteFailure(uint32_t* last, bool* seen) {
  *last = ZQNativeTickCount();
  *seen = true;
}

}  // namespace

// ---- Start-up ----

int32_t fidInit(int32_t absolute) {
  // Raised before anything is loaded, so a generation number read earlier no longer matches.
  fidNewGeneration();
  gInitCalled = 1;
  // The bracket holds back saves while the table is half loaded. It must end in exactly one of
  // fidCancelOp, which writes nothing, or fidEndOp, which flushes what loading changed.
  fidStartOp();
  CreateFIDSemaphore();
  ReadOnlyFIDS = 0;
  fiddata.masterChanged = false;
  fiddata.relative = absolute == 0 ? 1 : 0;

  int32_t error = fsNoErr;
  fiddata.master = AllocFile();
  if (fiddata.master == nullptr) {
    ZQprintf("Could not allocate memory for master file.\n");
    error = fsErrNoMemory;
  }
  if (error == fsNoErr) error = fidFindQVPO(fiddata.master, absolute);
  if (error == fsNoErr) {
    CheckINI();
    error = fiddata.master->ILastComponent("MASTER.FID", 0);
    // A missing master file fails start-up as bad data; no empty one is created in its place.
    if (error == fsNoErr && !fiddata.master->Exists()) error = fsErrBadData;
  }
  if (error == fsNoErr) {
    char path[256] = "";
    fiddata.master->GetPath(path, 256);
    // The lock is held over the whole loading sequence. mfUpdateInfo takes it again for each
    // volume it examines, which works because the lock counts nested calls by its owner: the count
    // goes 1, 2, 1 and reaches 0 at the AllowFIDAccess below.
    GetExclusiveFIDAccess();
    error = mfLoad(path);
    if (error == fsNoErr) error = mfLoadLocalVols();
    if (error == fsNoErr) error = mfLoadKnownVols();
    if (error == fsNoErr) error = mfLoadMountedVols();
    if (error == fsNoErr) error = mfLoadEnd();
    if (error == fsNoErr) error = mfUpdateInfo();
    AllowFIDAccess();
  }
  if (error != fsNoErr) {
    fidCancelOp();
  } else {
    // Flushes while the plain file objects are still in use; the switch to folder-ID files comes
    // after, and not at all if this flush failed.
    error = fidEndOp();
    if (error == fsNoErr) error = SwitchFileTypes();
  }
  if (error == fsNoErr) {
    // The mirror table (loaded only when mirroring is enabled), and the faults its active
    // mirrors left; their failures are reported there and do not stop the registry.
    fidMirrorInit();
    fidInitFaultQueues();
  }
  gInitRC = error;
  return error;
}

int32_t InitFIDSystem() { return fidInit(1); }

// Drops the access lock alone. Nothing is saved and no volume is freed, so pending changes must be
// flushed beforehand.
int32_t fidCleanUp() { return DestroyFIDSemaphore(); }

int32_t fidInitCalled() { return gInitCalled; }
int32_t fidGetInitRC() { return gInitRC; }

namespace {
// Goes up at fidInit, at each FreeVolume and at the test reset. It is never set back, so a
// remembered number cannot come to match again by way of a reset.
uint32_t gGeneration = 1;
}  // namespace

uint32_t fidGeneration() { return gGeneration; }
void fidNewGeneration() { ++gGeneration; }
int32_t fidRelativePO() { return fiddata.relative; }

// ---- Operation bracket and access lock ----

int32_t fidStartOp() { return ++opcount; }

// Closes a bracket and saves when it is the outermost. With two brackets open, the inner call
// takes opcount from 2 to 1 without writing; the outer call flushes and then takes it to 0. The
// count drops even if the flush fails, and the error goes to the caller.
int32_t fidEndOp() {
  if (opcount == 0) return ZQFileAssertFailed("opcount != 0", "fidutil", __LINE__);
  int32_t error = fsNoErr;
  // Runs before the decrement, so a fidSave reached from inside the flush still sees an open
  // bracket.
  if (opcount == 1) error = fidFlush();
  --opcount;
  return error;
}

// Leaves a bracket without flushing. The marks stay in place, so a later flush still writes the
// changes.
void fidCancelOp() {
  if (opcount == 0) {
    ZQFileAssertFailed("opcount != 0", "fidutil", __LINE__);
    return;
  }
  --opcount;
}

void fidIdle(int32_t) {}

int32_t CreateFIDSemaphore() {
  // One unit means one owner at a time. A second call keeps the existing semaphore, so repeated
  // start-up does not replace a lock in use.
  if (FIDAccessSemaphore == nullptr) FIDAccessSemaphore = ZQTaskCreateSemaphore(1);
  return FIDAccessSemaphore != nullptr ? fsNoErr : fsErrNoMemory;
}

int32_t DestroyFIDSemaphore() {
  if (FIDAccessSemaphore != nullptr) ZQTaskDestroySemaphore(&FIDAccessSemaphore);
  gAccessCount = 0;
  gAccessTID = 0;
  return fsNoErr;
}

// Takes the lock, or deepens it when this task already has it. Without the owner test a nested
// call would wait for a unit its own task holds. Each successful call needs its own
// AllowFIDAccess.
void GetExclusiveFIDAccess() {
  const uint32_t me = ZQTaskGetID();
  if (gAccessCount > 0 && gAccessTID == me) {
    ++gAccessCount;
    return;
  }
  if (!ZQTaskGetSemaphore(FIDAccessSemaphore, 1)) {
    ZQprintf("FIDUTIL: Could not grab access semaphore.\n");
    return;
  }
  ++gAccessCount;
  gAccessTID = me;
}

void AllowFIDAccess() {
  if (gAccessCount <= 0) return;
  if (--gAccessCount == 0) {
    // The owner must be cleared before the release; afterwards another task may already have
    // stored its own ID here.
    gAccessTID = 0;
    ZQTaskRelSemaphore(FIDAccessSemaphore, 1);
  }
}

// ---- Marking and saving ----

int32_t MarkMaster() {
  fiddata.masterChanged = true;
  return fidSave();
}

// Queues a node for saving and marks the volume header. A null node marks the header alone. Nodes
// are appended at the tail, so the queue keeps the order of marking. With no bracket open, the
// closing fidSave writes at once, so callers that still have flags to set must raise opcount
// first, as MarkDirNoSave does.
void MarkVol(tVolInfo* vol, tDirInfo* node) {
  if (vol == nullptr) {
    ZQprintf("FIDUTIL: MarkVol called with NULL vol!   Traceback follows:\n");
    ZQTaskTraceback();
    return;
  }
  // The explicit queued mark keeps a node in the queue at most once: a save that wrote a node and
  // then failed further on leaves it queued with its bits cleared, and marking it again must not
  // link it in a second time (that would make the queue a cycle).
  if (node != nullptr && !node->queued) {
    node->nextChanged = nullptr;
    node->queued = true;
    if (vol->changedTail != nullptr) {
      vol->changedTail->nextChanged = node;
    } else {
      vol->changedHead = node;
    }
    vol->changedTail = node;
  }
  vol->state |= kVolHeaderChanged;
  fidSave();
}

namespace {

// Queues a node and sets its change bits, leaving the save to the caller. The root is passed over,
// and its children with it. For a deletion the children go first: for A holding B holding C, the
// queue receives C, B, A.
void MarkDirNoSave(tDirInfo* node, int32_t deleted) {
  if (node == nullptr || node->id == kFidRoot) return;
  if (deleted) {
    for (tDirInfo* c = node->child; c != nullptr; c = c->sibling) MarkDirNoSave(c, 1);
  }
  if ((node->flags & (kDirDeleted | kDirChanged)) == 0) {
    ++opcount;  // queue without a nested flush; the caller saves once
    MarkVol(node->vol, node);
    --opcount;
    if (debugFIDS >= 2) {
      ZQprintf("[%04.4lX,%08.8lX,%s]: Marked as %s\n", uint32_t(uint16_t(node->vol->vid)),
               uint32_t(node->id), node->name, deleted ? "deleted" : "new/changed");
    }
  } else if (node->vol != nullptr) {
    // The change bits and the queue membership are separate, so a node can carry a bit and yet not
    // be queued. It is linked in again here, since the bit alone would not put it in the queue.
    if (!node->queued) {
      ++opcount;
      MarkVol(node->vol, node);
      --opcount;
    }
    node->vol->state |= kVolHeaderChanged;
  }
  if (deleted) {
    // Deletion takes the place of a pending change, so the node does not end up with both bits
    // from this branch. The bits are set after queueing, which is why no flush may start in
    // between.
    node->flags = (node->flags & ~kDirChanged) | kDirDeleted;
  } else {
    node->flags |= kDirChanged;
  }
}

}  // namespace

// Marks the whole set first and saves once at the end, so deleting a subtree outside a bracket
// causes one flush instead of one per node.
void MarkDir(tDirInfo* node, int32_t deleted) {
  MarkDirNoSave(node, deleted);
  fidSave();
}

int32_t fidSave() { return opcount == 0 ? fidFlush() : fsNoErr; }

// Writes the master file, then the volumes. If the master cannot be saved, no volume is tried. A
// failing volume does not stop those after it, and the first error is the one returned.
int32_t fidFlush() {
  // A save requested during a flush returns success without writing, which prevents recursion
  // through MarkVol or MarkMaster.
  if (FlushingFIDs) return fsNoErr;
  FlushingFIDs = 1;
  int32_t result = mfSave();
  if (result == fsNoErr) {
    for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
      if ((vol->state & kVolMounted) == 0) continue;
      // In relative mode, volumes on drives other than the system drive are left alone, matching
      // the test in CheckRO.
      if (fiddata.relative && vol->drive != FIDSystemDrive) continue;
      const int32_t error = vfSave(vol);
      if (error == fsNoErr) {
        // A success re-arms the message, so a later failure of this volume can be printed.
        vol->state &= ~kVolReported;
        continue;
      }
      if (result == fsNoErr) result = error;
      if ((vol->state & kVolReported) == 0) {
        if (QuietPeriodOver(&gLastVolumeFailure, &gVolumeFailureSeen)) {
          vol->state |= kVolReported;
          ZQprintf("Error %lu saving volume information for %s (#%04hX).\n", uint32_t(error),
                   vol->name, vol->vid);
        }
        // The stamp is renewed even when nothing was printed. For failures of unreported volumes
        // at 0, 30 and 70 seconds, only the first prints: the last comes 40 seconds after the one
        // before it.
        NoteFailure(&gLastVolumeFailure, &gVolumeFailureSeen);
      }
    }
  }
  FlushingFIDs = 0;
  return result;
}

// Decides whether a save may go ahead: fsNoErr if so, otherwise a read-only error. A null volume
// stands for the master file and is subject to the global switch alone. The warning flags keep the
// messages from repeating until writing is possible again.
int32_t CheckRO(tVolInfo* vol) {
  if (ReadOnlyFIDS) {
    if (!gReadOnlyWarned && debugFIDS != 0) {
      ZQprintf("FID System is READ-ONLY: changes NOT saved.\n");
    }
    gReadOnlyWarned = true;
    return fsErrSysReadOnly;
  }
  gReadOnlyWarned = false;
  if (vol == nullptr) return fsNoErr;
  // Write protection counts only together with full use, because OpenFIDFile then keeps the
  // volume's file on the volume itself. Without full use the file lies on the system drive, so a
  // protected volume can still have its data saved.
  const bool protectedMedium =
      (vol->state & (kVolWriteProtected | kVolFullUse)) == (kVolWriteProtected | kVolFullUse);
  if ((vol->state & kVolUnusable) == 0 && !protectedMedium &&
      (!fiddata.relative || vol->drive == FIDSystemDrive)) {
    vol->state &= ~kVolReported;
    return fsNoErr;
  }
  if ((vol->state & kVolReported) == 0 && debugFIDS != 0) {
    ZQprintf("Volume (#%04hX) %s is READ-ONLY: changes NOT saved.\n", vol->vid, vol->name);
  }
  vol->state |= kVolReported;
  return fsErrVolReadOnly;
}

// Points the right file object at its file and opens it for writing. A null volume selects the
// master. A non-null path must have room for 256 characters; it is emptied first, so it holds a
// valid string even when the call fails early.
int32_t OpenFIDFile(tVolInfo* vol, char* path) {
  if (path != nullptr) path[0] = '\0';
  int32_t error = CheckRO(vol);
  if (error != fsNoErr) return error;
  CFile* file;
  if (vol == nullptr) {
    file = fiddata.master;
    error = InitFIDFile(file, FIDSystemDrive, "MASTER.FID", 0);
  } else if (vol->state & kVolFullUse) {
    file = vol->file;
    error = InitFIDFile(file, vol->drive, "VOLUME.FID", 0);
  } else {
    file = vol->file;
    // The unsigned cast keeps a negative ID to four digits: -2 gives VOL-FFFE.FID rather than
    // eight digits.
    error = InitFIDFile(file, FIDSystemDrive, "VOL-%04X.FID", uint16_t(vol->vid));
  }
  bool havePath = false;
  if (error == fsNoErr && path != nullptr) havePath = file->GetPath(path, 256) == fsNoErr;
  if (error == fsNoErr) {
    file->SetAsync(0);
    error = file->Open(fsReadWrite, fsShareRead);
  }
  if (error != fsNoErr) {
    // Returns without renewing the stamp, so the quiet period runs from the last noted failure.
    // For failures at 0, 30 and 70 seconds, the first and third are printed.
    if (!QuietPeriodOver(&gLastOpenFailure, &gOpenFailureSeen)) return error;
    if (havePath) {
      ZQprintf("%s: %s\n", path, fsErrStr(error));
    } else if (vol != nullptr) {
      char label[256];
      if (ZQGetDriveLabel(vol->drive, label) != fsNoErr) {
        ZQsnprintf(label, 255, "#%04hX", vol->vid);
      }
      ZQprintf("Volume %s (%s): %s\n", label, vol->mapping, fsErrStr(error));
    }
    NoteFailure(&gLastOpenFailure, &gOpenFailureSeen);
  }
  return error;
}

// ---- Volume ids ----

uint32_t AllocRefID() {
  uint32_t now = 0;
  ZQGetDateTime(&now);
  // Keeps the numbers strictly rising even if the clock stands still or goes back: two calls at
  // clock value 1000 give 1000 and 1001.
  if (now <= gLastRefID) now = gLastRefID + 1;
  gLastRefID = now;
  return now;
}

// Hands out the next volume ID with a reference ID. Relative mode is refused with the outputs
// untouched; at the limit both are zeroed. An error from the final save is returned although the
// new IDs are already in the outputs and the counter has moved.
int32_t AllocVID(int16_t* vid, uint32_t* refID) {
  if (fiddata.relative) return fsErrAccess;
  if (fiddata.lastVID == kFidLastVolumeID) {
    *vid = 0;
    *refID = 0;
    return fsErrLimit;
  }
  GetExclusiveFIDAccess();
  fiddata.lastVID = int16_t(fiddata.lastVID + 1);
  *vid = fiddata.lastVID;
  *refID = AllocRefID();
  // Released before MarkMaster, which may flush at once and takes the lock itself in mfSave.
  AllowFIDAccess();
  return MarkMaster();
}

tVolInfo* FindVolByID(int16_t vid) {
  // Two reserved values mean no volume and must not match a record.
  if (vid == kFidNoVolume || vid == kFidNoVolume2) return nullptr;
  for (tVolInfo* v = fiddata.volumes; v != nullptr; v = v->next) {
    if (v->vid == vid) return v;
  }
  return nullptr;
}

// ---- Volume records ----

tVolInfo* NewVolume() {
  tVolInfo* vol = new (std::nothrow) tVolInfo{};
  if (vol == nullptr) return nullptr;
  vol->root = new (std::nothrow) tDirInfo{};
  vol->file = AllocFile();
  if (vol->root == nullptr || vol->file == nullptr) {
    delete vol->root;
    CRoot::DisposeObject(vol->file);
    delete vol;
    return nullptr;
  }
  vol->root->id = kFidRoot;
  // Marking finds the volume through the node, so the root needs this link too.
  vol->root->vol = vol;
  vol->lastDID = kFidRoot;
  return vol;
}

// Frees a record with its directory tree and file object. It does not unlink the record, so the
// caller must take it out of the volume list first.
void FreeVolume(tVolInfo* vol) {
  fidNewGeneration();
  NukeDir(vol->root);
  delete vol->root;
  CRoot::DisposeObject(vol->file);
  delete vol;
}

// Turns one master record into a volume at the end of the list. A zero or duplicate ID is an
// error, and since mfLoad stops at it, one such record fails the whole load.
int32_t InitVol(const tMVol& r) {
  if (r.vid == 0) {
    ZQprintf("Error: Volume record had NULL volume ID.\n");
    return fsErrBadData;
  }
  if (tVolInfo* other = FindVolByID(r.vid); other != nullptr) {
    ZQprintf("Error: Volume (#%04hX) duplicated, volumes %s and %s (%s).\n", r.vid, r.label,
             other->label, other->name);
    return fsErrBadData;
  }
  tVolInfo* vol = NewVolume();
  if (vol == nullptr) return fsErrNoMemory;
  vol->drive = r.drive;
  vol->vid = r.vid;
  vol->refID = r.refID;
  vol->serial = r.serial;
  cstrncpy(vol->label, r.label, 31);
  cstrncpy(vol->mapping, r.mapping, 171);
  vol->state = kVolFullUse;
  // Appending keeps the list in file order, and mfSave writes in list order, so the order of
  // records survives a load and save.
  tVolInfo** tail = &fiddata.volumes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = vol;
  return fsNoErr;
}

// ---- The master file ----

int32_t mfLoadHeader(tMHdr* header, const char* path) {
  CFile* f = fiddata.master;
  uint8_t bytes[kMHdrSize];
  int32_t length = int32_t(kMHdrSize);
  int32_t error = f->Read(bytes, &length);
  if (error != fsNoErr) {
    ZQprintf("ERROR reading master volume file: %s\n", path);
    return error == fsErrEOF ? fsErrBadData : error;
  }
  if (DecodeMHdr(bytes, header) != fsNoErr) {
    ZQprintf("ERROR: Invalid or corrupted master volume file: %s\n", path);
    return fsErrBadData;
  }
  // Older versions are accepted; a newer one is refused because its layout may be unknown here.
  if (header->version > kMHdrVersion) {
    ZQprintf("Version mis-match: obsolete QV Server software - wrong executable file?\n");
    return fsErrBadData;
  }
  // Records start where the file says its header ends, not at this build's header size, so a file
  // with a different header length is still read from its first record.
  if (f->Seek(header->headerSize, fsFromStart) < 0) return fsErrSeek;
  return fsNoErr;
}

int32_t mfLoad(const char* path) {
  CFile* f = fiddata.master;
  f->SetAsync(0);
  if (f->Open(fsRead, fsShareRead) != fsNoErr) {
    ZQprintf("ERROR: Cannot open volume file: %s\n", path);
    return fsErrCannotOpen;
  }
  if (debugFIDS >= 2) ZQprintf("\nReading %s...\n", path);
  tMHdr header;
  int32_t error = mfLoadHeader(&header, path);
  if (error == fsNoErr) {
    // Taken from the header and not from the highest ID found, so an ID whose record is gone is
    // not given out again.
    fiddata.lastVID = header.lastVID;
    for (;;) {
      uint8_t bytes[kMVolSize];
      int32_t length = int32_t(kMVolSize);
      error = f->Read(bytes, &length);
      if (error == fsErrEOF) {
        error = fsNoErr;  // the end, or a torn last record: the whole records before it count
        break;
      }
      if (error != fsNoErr) break;
      tMVol record;
      error = DecodeMVol(bytes, &record);
      if (error != fsNoErr) break;
      // A skipped record never enters the list, so it takes no part in the duplicate check and the
      // next master save leaves it out.
      if (record.flags & 1) continue;
      error = InitVol(record);
      if (error != fsNoErr) break;
    }
    if (error != fsNoErr) ZQprintf("%s(%u): %s\n", path, uint32_t(error), fsErrStr(error));
  }
  f->Close(0);
  return error;
}

int32_t mfSave() {
  if (!fiddata.masterChanged) return fsNoErr;
  // The changed mark stays set here, as on every failure below, so the change remains pending.
  if (ReadOnlyFIDS) return fsErrSysReadOnly;
  char path[256] = "";
  int32_t error = CheckRO(nullptr);
  CFile* f = fiddata.master;
  if (error == fsNoErr) error = InitFIDFile(f, FIDSystemDrive, "MASTER.FID", 0);
  if (error == fsNoErr) f->GetPath(path, 256);
  if (error != fsNoErr) {
    ZQprintf("Could not open master volume: %s\n", path);
    return error;
  }
  if (debugFIDS >= 2) ZQprintf("Saving changes to %s ...\n", path);
  GetExclusiveFIDAccess();
  // The whole table is made in memory and replaces the file in one step: a save cut short
  // leaves the old file, never a mixture of old and new records.
  std::vector<uint8_t> image(kMHdrSize);
  tMHdr header;
  header.lastVID = fiddata.lastVID;
  EncodeMHdr(header, image.data());
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    if (vol->state & kVolUnregistered) continue;
    tMVol r;
    r.vid = vol->vid;
    r.drive = vol->drive;
    r.refID = vol->refID;
    r.serial = vol->serial;
    cstrncpy(r.label, vol->label, 31);
    cstrncpy(r.mapping, vol->mapping, 171);
    // An offset is kept instead of a pointer, since the resize may move the buffer.
    const size_t at = image.size();
    image.resize(at + kMVolSize);
    EncodeMVol(r, image.data() + at);
  }
  if (gFidSaveWriteHook != nullptr) gFidSaveWriteHook();
  // Any open handle is closed before the file is replaced.
  if (f->IsOpen()) f->Close(0);
  error = ZQReplaceFileContents(f, image.data(), uint32_t(image.size()));
  // Only a save that reached the disk whole takes the mark away; anything else is saved again
  // by the next flush.
  if (error == fsNoErr) fiddata.masterChanged = false;
  if (error != fsNoErr) {
    // A run of failures is reported once; the next success re-arms the message.
    if (!gMasterSaveReported) {
      ZQprintf("Could not update master volume: %s\n", path);
      ZQprintf("Error %u: %s\n", uint32_t(error), fsErrStr(error));
      gMasterSaveReported = true;
    }
  } else {
    gMasterSaveReported = false;
  }
  AllowFIDAccess();
  return error;
}

// Compares the stored serial, label and mapping of each usable, registered, mounted volume with
// its drive and takes over what differs. A drive that gives no information keeps its old values.
// The changes set one mark, so the outermost bracket writes the master once for all volumes.
int32_t mfUpdateInfo() {
  fidStartOp();
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    if ((vol->state & kVolMounted) == 0 || (vol->state & (kVolUnusable | kVolUnregistered))) {
      continue;
    }
    tEnumVolInfo info{};
    if (ZQGetDriveInfo(vol->drive, 0, 0x02 | 0x04 | 0x100, &info) != fsNoErr) continue;
    char label[256];
    char mapping[256];
    PtoCstrncpy(label, info.label, 255);
    PtoCstrncpy(mapping, info.mapping, 255);
    GetExclusiveFIDAccess();
    bool changed = false;
    if (info.serial != vol->serial) {
      if (debugFIDS >= 1) {
        ZQprintf("Warning: Volume #%04hX serial # has changed from %08lX to %08lX.\n", vol->vid,
                 vol->serial, info.serial);
      }
      vol->serial = info.serial;
      changed = true;
    }
    if (std::strncmp(label, vol->label, 31) != 0) {
      // A change of case alone is stored but not announced: "Data" becoming "DATA" differs in the
      // first comparison and is equal in this one.
      if (strncasecmp(label, vol->label, 31) != 0 && debugFIDS >= 1) {
        ZQprintf("Note: Volume #%04hX label has changed from \"%s\" to \"%s\".\n", vol->vid,
                 vol->label, label);
      }
      cstrncpy(vol->label, label, 31);
      changed = true;
    }
    if (std::strncmp(mapping, vol->mapping, 171) != 0) {
      if (strncasecmp(mapping, vol->mapping, 171) != 0 && debugFIDS >= 1 &&
          !(mapping[0] == '[' && vol->mapping[0] == '[')) {
        ZQprintf("Note: Volume #%04hX mapping has changed from \"%s\" to \"%s\".\n", vol->vid,
                 vol->mapping, mapping);
      }
      cstrncpy(vol->mapping, mapping, 171);
      changed = true;
    }
    if (changed) fiddata.masterChanged = true;
    AllowFIDAccess();
  }
  return fidEndOp();
}

// ---- File objects ----

// Plain disk files while the registry starts (a folder-ID file would register the paths it is
// pointed at); folder-ID files once it is ready, which the switch below puts in their place.
CFile* AllocFile() { return gbIsReady ? NewFIDFile() : NewDiskFile(); }

// Replaces a file object by one of the type AllocFile now gives, pointed at the same file. The old
// object is disposed of after the new one is ready, so a failure leaves the caller's pointer
// valid.
int32_t SwitchFileType(CFile** file) {
  CFile* fresh = AllocFile();
  if (fresh == nullptr) return fsErrNoMemory;
  tSpecifier spec{};
  int32_t error = (*file)->GetSpecifier(&spec);
  // An object not yet pointed at a file has nothing to carry over, so the fresh one stays unset
  // too.
  if (error == fsErrNotFound) {
    error = fsNoErr;
  } else if (error == fsNoErr) {
    error = fresh->IBySpecifier(&spec);
  }
  if (error != fsNoErr) {
    fresh->Dispose();
    return error;
  }
  (*file)->Dispose();
  *file = fresh;
  return fsNoErr;
}

int32_t SwitchFileTypes() {
  // Must be set first, since AllocFile chooses the type by it. If a switch fails, the objects
  // already replaced stay replaced and the rest remain plain.
  gbIsReady = 1;
  int32_t error = SwitchFileType(&fiddata.master);
  for (tVolInfo* vol = fiddata.volumes; error == fsNoErr && vol != nullptr; vol = vol->next) {
    error = SwitchFileType(&vol->file);
  }
  return error;
}

void CheckINI() {
  if (gCheckedINI) return;
  gCheckedINI = true;
  const int32_t old = debugFIDS;
  // The current value is passed as the default, so a missing entry leaves the level as it was.
  debugFIDS = int32_t(ZQGetPrivateProfileInt("QVDebug", "FIDS", debugFIDS));
  if (debugFIDS != old && debugFIDS != 0) ZQprintf("FID system debugging: %s\n", "ON");
  debugFS = ZQGetPrivateProfileInt("QVDebug", "Files", int32_t(debugFS));
  switch (debugFS) {
    case 1: FSPRINTF("File system debugging: File I/O\n"); break;
    case 4: FSPRINTF("File system debugging: Win32\n"); break;
    case 5: FSPRINTF("File system debugging: ALL\n"); break;
    default: break;
  }
}

// ---- Tests ----

void fidForgetForTests() {
  fidNewGeneration();
  gbIsReady = 0;
  while (fiddata.volumes != nullptr) {
    tVolInfo* vol = fiddata.volumes;
    // The list head moves on before the record is freed, because the link to the next volume lies
    // inside it.
    fiddata.volumes = vol->next;
    FreeVolume(vol);
  }
  CRoot::DisposeObject(fiddata.master);
  fiddata = tFidData{};
  DestroyFIDSemaphore();
  FIDSystemDrive = kFidNoDrive;
  ReadOnlyFIDS = 1;
  gInitCalled = 0;
  gInitRC = -1;
  gbIsReady = 0;
  opcount = 0;
  FlushingFIDs = 0;
  debugFIDS = 0;
  gCheckedINI = false;
  gReadOnlyWarned = false;
  gMasterSaveReported = false;
  // Clearing the flags is enough; the old stamps are not looked at while these are false.
  gOpenFailureSeen = false;
  gVolumeFailureSeen = false;
  gFidPreprocessStepHook = nullptr;
  gFidSaveWriteHook = nullptr;
}
