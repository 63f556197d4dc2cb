// The open-file list and the open and close protocol of mirrored files (mirrorfile.h).
#include "zqfile/fid/mirrorfile.h"

#include <cstring>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqpath.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

// Keeps a process-wide list of open file objects and repeats changes of files and folders on a
// mirror copy. A changing operation asks GetQueueState for a decision: 0 leaves the mirror alone,
// 1 queues the change with fidMirrorAddQueue, 2 makes it on the mirror copy at once. Writes of
// bytes only set mbDirty; FinishWrites sends the whole file on at a flush or close. One native
// handle serves two claims, mbOpen for the ordinary user and mbOpenResync for a copy to the
// mirror, and it is closed when the last claim goes. The list tells other objects of the same file
// who holds it, so they wait for that handle or borrow it.
void (*gMirrorOpenWaitHook)() = nullptr;
void (*gMirrorResyncWaitHook)(int32_t attempt) = nullptr;

namespace {

// Head of a doubly linked list threaded through mpNext and mpPrev, newest first. The list does not
// own its objects; they take themselves off in CloseNative or the destructor.
CMirrorFile* OpenFileList = nullptr;
// A plain count is enough because tasks are cooperative: nothing yields between the test for 0 and
// the increment in LockOFL.
int32_t OFLLocks = 0;
// -1 means the setting has not been read yet; the first constructor reads it, and until then Debug
// answers false.
int32_t gDebugMirror = -1;

bool Debug() { return gDebugMirror > 0 && fidMirrorGetDebug() != 0; }

// Durations are taken as unsigned differences of this value, so they stay right when the counter
// wraps round.
uint32_t Ticks() { return ZQTaskRoughTickCount(0); }

// The locked object of a base operation: raises the count for the call's length.
class Held {
 public:
  explicit Held(CMirrorFile* file) : file_(file) { file_->Lock(); }
  ~Held() { file_->Unlock(); }
  // A copy would call Unlock a second time for one Lock, so copying is ruled out.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CMirrorFile* file_;
};

}  // namespace

// ---- Mirroring of changes ----

// The mirror path of this object's target (fsErrNotMirrored outside a mirrored post office).
int32_t CMirrorFile::MirrorPathNow(char* out) { return GetMirrorOf(this, out, 256); }

// While the full-sync list of the volume is being made, a change in a folder the list walk has not
// reached yet is left to the walk, which will find the folder as it then is: the change is not
// queued.
bool CMirrorFile::LeftToTheList(int16_t volume) {
  tMirrorStatus status;
  fidMirrorStatus(volume, &status);
  // All three must hold: the volume is syncing, its list walk is not finished, and this object
  // does not carry the scan ID of the walk now running.
  return status.state == kMirrorSyncing && !FinishedFullSyncTreewalk(status.resyncState) &&
         GetScanID() != GetCurrentScanID();
}

// The volume's full-sync list is being built: changes of folders go through a partial walk first.
static bool Listing(const tMirrorStatus& status) {
  return status.state == kMirrorSyncing && status.resyncState == kResyncBuilding;
}

// A change of this object: queued for a mirror that is not active (decision 1), done at once on
// the mirror copy of an active one (decision 2). Failures go to ReportMirrorError.
void CMirrorFile::MirrorChange(int32_t op, int32_t decision, const char* mirrorPath,
                               ConstStringPtr name) {
  if (decision == 0) return;
  tZQFileLink link;
  // An object that cannot be named by volume and folder has nothing to queue; this is not reported
  // as an error.
  if (GetFID(&link.volume, &link.folder, link.leaf) != fsNoErr) return;
  char path[260];
  // Null means the item is still in place and its path can be worked out now. Callers that have
  // just deleted or moved the item pass the path they took beforehand.
  if (mirrorPath == nullptr) {
    if (MirrorPathNow(path) != fsNoErr) return;
    mirrorPath = path;
  }
  int32_t error = fsNoErr;
  if (decision == 1) {
    if (LeftToTheList(link.volume)) return;
    // The same path stands for source and destination, as only operation 4, queued directly by
    // MoveTo and Rename, has two different ones.
    error = fidMirrorAddQueue(op, link.volume, link.folder, op == 2 ? name : link.leaf, mirrorPath,
                              mirrorPath);
  } else {
    CFile* mirror = NewDiskFile();
    if (mirror == nullptr) return;
    error = mirror->IByPath(mirrorPath);
    if (error == fsNoErr) {
      if (op == 2) {
        error = mirror->CreateDir();
        // A folder that is already there is the wanted result.
        if (error == fsErrExists) error = fsNoErr;
      } else if (op == 3) {
        // The kind is asked of the mirror copy, since the original has already been deleted or
        // moved away.
        error = mirror->IsDirectory() ? mirror->DeleteDir() : mirror->Delete();
        if (error == fsErrNotFound) error = fsNoErr;
      } else {
        // Operation 1 copies the whole file. Reporting is turned off here because a failure is
        // reported once below.
        error = Resync(mirrorPath, 0);
      }
    }
    CRoot::DisposeObject(mirror);
  }
  if (error != fsNoErr) ReportMirrorError(error, link.volume);
}

// ---- The list ----

void LockOFL() {
  // With tasks running, a caller waits until the count is 0. Without them nobody else could
  // release it, so the lock is taken at once, even on top of an existing one.
  const uint32_t start = Ticks();
  while (OFLLocks != 0 && ZQTaskIsTasking()) GiveUpCPU();
  ++OFLLocks;
  const uint32_t waited = Ticks() - start;
  if (waited > 60 && Debug()) ZQprintf("CMirrorFile: LockOFL took %lu ticks.\n", waited);
}

// A surplus call leaves the count at 0; a negative count would look held to LockOFL and block it.
void UnlockOFL() {
  if (OFLLocks > 0) --OFLLocks;
}

// No lock is taken here, so a caller that walks the list across a yield must hold LockOFL itself.
CMirrorFile* OpenFileListHead() { return OpenFileList; }

// With lock set, the match is locked before the list is released, so it cannot slip away in
// between, and the caller must give it back with RelUnlockOpenFile. With lock 0 the pointer is not
// held and should be used only until the next yield.
CMirrorFile* FindOpenFile(CMirrorFile* file, int32_t lock) {
  if (!fidMirrorSupported()) return nullptr;
  LockOFL();
  CMirrorFile* found = nullptr;
  for (CMirrorFile* o = OpenFileList; o != nullptr; o = o->NextOFL()) {
    if (o->IsMatch(file, lock)) {
      found = o;
      break;
    }
  }
  UnlockOFL();
  return found;
}

CMirrorFile* GetLockOpenFile(CMirrorFile* file) { return FindOpenFile(file, 1); }

// Null is accepted so that the result of a failed lookup can be passed straight in.
void RelUnlockOpenFile(CMirrorFile* file) {
  if (file != nullptr) file->Unlock();
}

// The list stays locked while the lines are printed, so with tasks running the output procedure
// must not open or close a mirrored file: it would wait for a lock its own task holds.
void ZQFileDumpOpenFileList(tZQDumpProc out) {
  if (out == nullptr) return;
  out("Open file List (OFL):");
  uint32_t count = 0;
  if (fidMirrorSupported()) {
    LockOFL();
    for (CMirrorFile* o = OpenFileList; o != nullptr; o = o->NextOFL()) {
      o->DumpOpenItem(out);
      ++count;
    }
    UnlockOFL();
  } else {
    out(" * Open File List not maintained when mirroring is disabled. *");
  }
  out("___________ End of Open File List (%u files) __________", count);
}

// Closes one mirror handle per pass and then starts again from the head, because the list is
// unlocked during the close and its links may have changed by then. It ends on a pass that finds
// no open mirror handle for the volume.
void CloseAllMirrorFiles(int16_t volume) {
  if (!fidMirrorSupported()) return;
  for (;;) {
    LockOFL();
    CMirrorFile* found = nullptr;
    for (CMirrorFile* o = OpenFileList; o != nullptr; o = o->NextOFL()) {
      int16_t vid = 0;
      if (o->GetFID(&vid, nullptr, nullptr) == fsNoErr && vid == volume &&
          o->HasOpenMirrorFile()) {
        found = o;
        break;
      }
    }
    if (found == nullptr) {
      UnlockOFL();
      return;
    }
    // Marked while the list is still locked; CloseMirror clears mbClosePending after it has tried
    // to close.
    found->SetPendingClose();
    UnlockOFL();
    found->CloseMirror();
  }
}

// Restarts from the head after each flush for the same reason as CloseAllMirrorFiles. Flush clears
// mbDirty before it mirrors, so a file whose mirror copy fails is not picked up for ever.
void FlushAllDirtyFiles() {
  if (!fidMirrorSupported()) return;
  for (;;) {
    LockOFL();
    CMirrorFile* found = nullptr;
    for (CMirrorFile* o = OpenFileList; o != nullptr; o = o->NextOFL()) {
      if (o->IsDirty()) {
        found = o;
        break;
      }
    }
    UnlockOFL();
    if (found == nullptr) return;
    found->Flush();
  }
}

// Forgets the list without closing or freeing the objects on it. The value -1 makes the next
// constructor read the debug setting again.
void ZQMirrorFileForgetForTests() {
  OpenFileList = nullptr;
  OFLLocks = 0;
  gDebugMirror = -1;
  gMirrorOpenWaitHook = nullptr;
}

// ---- Construction ----

CFile* NewMirrorFile() { return new CMirrorFile; }

CMirrorFile::CMirrorFile() {
  if (gDebugMirror == -1) {
    gDebugMirror = ZQGetPrivateProfileInt("QVDebug", "CMirrorFile", 0);
  }
}

// The order matters: first a running resync must let go, then other holders of the object, and
// only then is the file closed and the object unlinked. Each wait also ends when tasks are not
// running, since nobody could then change the flag or count.
CMirrorFile::~CMirrorFile() {
  if (fidMirrorSupported()) {
    uint32_t start = Ticks();
    while (mbOpenResync && ZQTaskIsTasking()) GiveUpCPU();
    if (Ticks() - start > 60 && Debug()) {
      ZQprintf("CMirrorFile: Destructor blocked %lu ticks while mbOpenResync.\n", Ticks() - start);
      ZQTaskTraceback();
    }
    start = Ticks();
    while (mRefCount > 1 && ZQTaskIsTasking()) GiveUpCPU();
    if (Ticks() - start > 60 && Debug()) {
      ZQprintf("CMirrorFile: Destructor blocked %lu ticks while mRefCount>1.\n", Ticks() - start);
      ZQTaskTraceback();
    }
    // If a resync claimed the handle during the waits, Close only drops the ordinary claim and
    // leaves the handle open; the wait that follows covers that case.
    if (mbOpen) Close(1);
    while (mbOpenResync && ZQTaskIsTasking()) GiveUpCPU();
    // Without tasks nobody can give the handle back: it goes with the object.
    if (mbOpenResync) {
      // Cleared before the native close, just as CloseResync does, so that the flag does not
      // outlive the handle.
      mbOpenResync = 0;
      CloseNative(1);
    }
  }
  // Does nothing when the close already unlinked the object. It makes sure that no list entry
  // points to a destroyed object, and it runs whether or not mirroring is supported.
  RemoveOFL();
  CRoot::DisposeObject(mpMirror);
  mpMirror = nullptr;
}

uint32_t CMirrorFile::ObjType() { return CTextFile::ObjType() | kObjTypeMirrorFile; }

// ---- List membership ----

void CMirrorFile::AddOFL() {
  if (!fidMirrorSupported()) return;
  // Adding an object that is already linked would make the list loop back on itself, so it is
  // taken out first.
  RemoveOFL();
  LockOFL();
  mpPrev = nullptr;
  mpNext = OpenFileList;
  if (OpenFileList != nullptr) OpenFileList->mpPrev = this;
  OpenFileList = this;
  UnlockOFL();
}

void CMirrorFile::RemoveOFL() {
  // Both links are also null for the only object on the list, so the head must be compared too
  // before the object counts as unlinked.
  if (mpNext == nullptr && mpPrev == nullptr && OpenFileList != this) return;
  LockOFL();
  if (mpPrev != nullptr) {
    mpPrev->mpNext = mpNext;
  } else if (OpenFileList == this) {
    OpenFileList = mpNext;
  }
  if (mpNext != nullptr) mpNext->mpPrev = mpPrev;
  // Null links are what the test at the top relies on when RemoveOFL is called again.
  mpNext = nullptr;
  mpPrev = nullptr;
  UnlockOFL();
}

// Runs under the list lock in FindOpenFile; taking the object's lock here leaves no gap between
// finding it and holding it.
int32_t CMirrorFile::IsMatch(CMirrorFile* other, int32_t lock) {
  if (!SameFile(other)) return 0;
  if (lock) Lock();
  return 1;
}

// With this answer no object matches another, so FindOpenFile finds nothing; a lookup needs a
// class that can compare two files.
int32_t CMirrorFile::SameFile(CMirrorFile*) { return 0; }
int32_t CMirrorFile::IsMirrored() { return fsErrNotMirrored; }

// Closes the handle but keeps the mpMirror object, which belongs to this object until its
// destructor. A failed close is only printed: it is neither returned nor passed to
// ReportMirrorError, and the pending mark is cleared all the same.
void CMirrorFile::CloseMirror() {
  if (!fidMirrorSupported() || mpMirror == nullptr) return;
  if (mpMirror->IsOpen()) {
    if (Debug()) ZQprintf("ZQFile(mirror): Close '%s'.\n", mMirrorPath);
    const int32_t error = mpMirror->Close(1);
    if (error != fsNoErr) {
      ZQprintf("ZQFile(CloseMirror) Error:%d   File:'%s'.\n", error, mMirrorPath);
    }
    mbClosePending = 0;
  }
  mpMirror->ResetFile();
}

void CMirrorFile::ReportMirrorError(int32_t error, int16_t volume) {
  // A file outside the mirrored area is a normal case, so it leaves mMirrorError untouched and is
  // not reported.
  if (error == fsErrNotMirrored || !fidMirrorSupported()) return;
  mMirrorError = error;
  int32_t folder = 0;
  // A volume given by the caller is kept; only 0 asks GetFID for it. If that fails, the folder
  // becomes 0, and with no volume known either the error stays in mMirrorError alone.
  if (GetFID(volume == 0 ? &volume : nullptr, &folder, nullptr) != fsNoErr) folder = 0;
  if (volume == 0) return;
  char path[260];
  // An unknown mirror path does not hold back the report; it goes out with an empty path.
  if (MirrorPathNow(path) != fsNoErr) path[0] = '\0';
  fidMirrorError(error, volume, folder, path);
}

// ---- Open and close ----

int32_t CMirrorFile::Open(tAccessBits access, tShareBits share) {
  if (!fidMirrorSupported()) return CFile::Open(access, share);
  if (mbOpen) return fsErrAlreadyOpen;
  // A resync may share this handle and reads the file through it, so a write-only open is widened
  // to read and write.
  if (access == fsWrite) access = tAccessBits(fsRead | fsWrite);
  mAccess = access;
  mShare = share;
  // A resync already holds the native handle, opened for reading and writing, so the ordinary user
  // just adds a claim to it. CloseResync will then leave it open for Close.
  if (mbOpenResync) {
    mbOpen = 1;
    return fsNoErr;
  }
  const uint32_t start = Ticks();
  for (;;) {
    CMirrorFile* other = GetLockOpenFile(this);
    if (other == nullptr) break;
    // Wait while the other object is still opening, or is listed without an ordinary claim, which
    // means that only a resync holds the file. If it is open for an ordinary user, waiting would
    // not help, and the native open below decides by access and share bits.
    const bool wait = other->mbOpening || !other->mbOpen;
    RelUnlockOpenFile(other);
    if (!wait || !ZQTaskIsTasking()) break;
    if (gMirrorOpenWaitHook != nullptr) gMirrorOpenWaitHook();
    ZQTaskNonHotYield(15, 0);
  }
  const uint32_t waited = Ticks() - start;
  if (waited > 60 && Debug()) {
    ZQprintf("CMirrorFile::Open blocked %lu ticks while mirror copy open.\n", waited);
    ZQTaskTraceback();
  }
  Lock();
  // The flag and the list entry are set before the native open, which may let other tasks run:
  // they then see an open in progress and wait. A failed open takes the entry out again.
  mbOpening = 1;
  AddOFL();
  const int32_t error = CFile::Open(access, share);
  if (error != fsNoErr) {
    RemoveOFL();
  } else {
    mbOpen = 1;
  }
  mbOpening = 0;
  Unlock();
  return error;
}

int32_t CMirrorFile::OpenExclusive() { return fsErrNotImplemented; }

// Unlinks the object before closing, so lookups stop finding a handle that is going away. The
// result is that of the file itself; a failure on the mirror side is only reported, and only when
// the file closed well.
int32_t CMirrorFile::CloseNative(int32_t final) {
  Lock();
  RemoveOFL();
  const int32_t error = CDiskFile::Close(final);
  if (mpMirror != nullptr && mpMirror->IsOpen()) {
    const int32_t mirrorError = mpMirror->Close(final);
    if (mirrorError != fsNoErr && error == fsNoErr) ReportMirrorError(mirrorError, 0);
  }
  Unlock();
  return error;
}

int32_t CMirrorFile::Close(int32_t final) {
  if (!fidMirrorSupported()) return CDiskFile::Close(final);
  // Must come while the handle is still claimed. For an active mirror it leads to Resync, which
  // can find this very object on the list and copy through its open handle; after mbOpen is
  // cleared that sharing would no longer work.
  FinishWrites();
  if (!mbOpen) return fsErrNotOpen;
  mbOpen = 0;
  // The resync still reads through the handle; CloseResync closes it when the copy is done.
  if (mbOpenResync) return fsNoErr;
  return CloseNative(final);
}

int32_t CMirrorFile::OpenResync() {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  if (mbOpenResync) return fsErrAlreadyOpen;
  // Shares the user's handle instead of opening a second one, which that user's share bits might
  // refuse.
  if (mbOpen) {
    mbOpenResync = 1;
    return fsNoErr;
  }
  Lock();
  mbOpening = 1;
  AddOFL();
  // Opened without sharing. Until CloseResync, an Open by another object of this file finds the
  // entry without mbOpen and waits.
  const int32_t error = CFile::Open(tAccessBits(fsRead | fsWrite), tShareBits(0));
  if (error != fsNoErr) {
    RemoveOFL();
  } else {
    mbOpenResync = 1;
  }
  mbOpening = 0;
  Unlock();
  return error;
}

int32_t CMirrorFile::CloseResync() {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  if (!mbOpenResync) return fsErrNotOpen;
  mbOpenResync = 0;
  // The user opened the file in the meantime and still needs the handle; Close will end it.
  if (mbOpen) return fsNoErr;
  return CloseNative(1);
}

// Runs on the object that has the file open, on behalf of another one's Resync. If a copy is
// already running on it, the answer is fsErrAlreadyOpen and nothing is copied.
int32_t CMirrorFile::ResyncCopyTo(CFile* destination) {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  const int32_t opened = OpenResync();
  if (opened != fsNoErr) return opened;
  const int32_t error = CDiskFile::CopyTo(destination);
  CloseResync();
  return error;
}

// Makes the mirror copy equal to this file or, for a folder, makes the folder only. The
// destination is opened first; then the source is read through whichever listed object has the
// file open, or through a handle of its own. A null or empty path means the present mirror path,
// and report decides whether failures are announced here or left to the caller.
int32_t CMirrorFile::Resync(const char* mirrorPath, int32_t report) {
  if (!fidMirrorSupported()) return fsErrBadArgs;
  unsigned char leaf[256] = {};
  char path[260] = "";
  CFile* mirror = nullptr;
  int32_t error = GetFileName(leaf);
  if (error == fsNoErr && (mirrorPath == nullptr || mirrorPath[0] == 0)) {
    error = MirrorPathNow(path);
    mirrorPath = path;
  }
  if (error == fsNoErr) {
    mirror = NewTextFile();
    if (mirror == nullptr) error = fsErrNoMemory;
  }
  if (error == fsNoErr) {
    mirror->SetMirror(1);
    error = mirror->IByPath(mirrorPath);
  }
  if (error == fsNoErr && (leaf[0] == 0 || IsDirectory())) {
    // A folder: made on the mirror side, and that is all.
    error = mirror->CreateDir();
    // An access error for a folder that is in fact there is treated as already existing, which
    // counts as success below.
    if (error == fsErrAccess && ZQIsDirectory(mirrorPath, 0) != 0) {
      error = fsErrExists;
    }
    if (error == fsErrExists) {
      if (report) {
        ZQTaskReport(0, 0, "Warning: Could not create mirror folder:");
        ZQTaskReport(fsErrExists, 1, "  %s ", mirrorPath);
      }
      error = fsNoErr;
    }
    CRoot::DisposeObject(mirror);
    return error;
  }
  bool made = false;
  if (error == fsNoErr) {
    // Create may fail simply because the copy exists, so its result only records whether this call
    // made the file. The open that follows decides whether the copy can go on.
    made = mirror->Create() == fsNoErr;
    error = mirror->Open(tAccessBits(fsRead | fsWrite), tShareBits(0));
    if (error != fsNoErr) {
      ZQTaskReport(error, 1, "Warning: Could not open mirror file.");
    } else {
      mirror->Seek(0, fsFromStart);
    }
  }
  bool gone = false;
  if (error == fsNoErr) {
    bool found = false;
    int32_t attempt = 0;
    for (;;) {
      ++attempt;
      // Looked up afresh on each attempt, since the file may be opened, closed or deleted by
      // others during the yield.
      CMirrorFile* other = GetLockOpenFile(this);
      found = other != nullptr;
      bool next = false;
      if (other != nullptr) {
        if (!other->mbOpening) {
          // The source is read through the handle that is already open, and the lock taken by the
          // lookup keeps that object alive until the copy ends.
          error = other->ResyncCopyTo(mirror);
        } else {
          next = true;
        }
        RelUnlockOpenFile(other);
      } else {
        error = OpenResync();
        if (error == fsNoErr) {
          error = CDiskFile::CopyTo(mirror);
          CloseResync();
        } else if (error == fsErrNotFound) {
          // The file was deleted before it could be read. That is no failure, but an empty copy
          // made above must not stay behind.
          gone = true;
          error = fsNoErr;
        } else if (error == fsErrAccess) {
          // Somebody not on the list has the file open, so it is worth trying again.
          next = true;
        }
      }
      if (!next) break;
      // Attempts 1 to 50 are each followed by a yield; the 51st gives up.
      if (attempt >= 51) {
        if (Debug()) {
          ZQprintf(found ? "Mirror: Timeout waiting for open file (open in progress).\n"
                         : "Mirror: Timeout waiting for open file (not in list).\n");
        }
        break;
      }
      if (gMirrorResyncWaitHook != nullptr) gMirrorResyncWaitHook(attempt);
      ZQTaskNonHotYield(6, 0);
    }
  }
  if (mirror != nullptr) {
    if (mirror->IsOpen()) mirror->Close(1);
    // The file went before it could be copied: the empty copy made for it goes too.
    if (gone && made) mirror->Delete();
    CRoot::DisposeObject(mirror);
  }
  // MirrorChange passes 0 for report and reports the returned error itself, which avoids a second
  // report.
  if (error != fsNoErr && report) ReportMirrorError(error, 0);
  return error;
}

// ---- Mirroring decisions ----

int32_t CMirrorFile::GetQueueState(tZQFileLink* link, tMirrorStatus* status, int32_t haveLink) {
  // A caller that says it has a link must pass one; otherwise there is nothing to decide on.
  if (link == nullptr && haveLink) return 0;
  tMirrorStatus localStatus;
  if (status == nullptr) status = &localStatus;
  // Filled for volume 0 first, so that status holds defined values on the early returns below; the
  // record of the real volume replaces it later.
  fidMirrorStatus(0, status);
  if (!fidMirrorSupported() || !fidMirrorIsEnabled() || MirrorFlag() != 0) return 0;
  tZQFileLink localLink;
  if (link == nullptr) link = &localLink;
  if (!haveLink && GetFID(&link->volume, &link->folder, link->leaf) != fsNoErr) return 0;
  fidMirrorStatus(link->volume, status);
  if (status->mirrorVolume == 0) return 0;
  if (fidMirrorIsExcluded(link->volume, link->folder)) return 0;
  // While the mirror is syncing, paused or continuing, changes are queued to be applied later.
  // Only an active mirror is changed directly, and any other state means no mirroring.
  switch (status->state) {
    case kMirrorSyncing:
    case kMirrorPaused:
    case kMirrorContinuing:
      return 1;
    case kMirrorActive:
      return 2;
    default:
      return 0;
  }
}

int32_t CMirrorFile::FinishWrites() {
  if (!fidMirrorSupported() || !mbDirty) return fsNoErr;
  // Cleared before the mirror step, so a failed copy is not repeated by the next flush. The
  // failure goes to ReportMirrorError, and the caller gets fsNoErr.
  mbDirty = 0;
  // Decided anew at this moment: a mirror that was syncing at the time of the write may have
  // become active since, and the file is then copied at once instead of queued.
  const int32_t decision = GetQueueState(nullptr, nullptr, 0);
  // Resync opens the mirror copy without sharing, so a handle this object still has on it must be
  // closed first.
  if (decision == 2) CloseMirror();
  MirrorChange(1, decision, nullptr, nullptr);
  return fsNoErr;
}

// After a successful change of the file's bytes: the copy follows when the object finishes its
// writes (flush or close).
int32_t CMirrorFile::Dirtied(int32_t error) {
  // Only the flag is set, so a thousand writes before a close lead to one copy. A failed write, or
  // a file that is not mirrored at this moment, leaves the flag as it was.
  if (error == fsNoErr && fidMirrorSupported() && GetQueueState(nullptr, nullptr, 0) != 0) {
    mbDirty = 1;
  }
  return error;
}

// ---- Operations ----

int32_t CMirrorFile::Read(void* buffer, int32_t* length) {
  // Holding the object for the whole call makes a destructor in another task wait if the read
  // yields. The other operations that use Held do so for the same reason.
  Held held(this);
  return CTextFile::Read(buffer, length);
}

int32_t CMirrorFile::ReadAt(void* buffer, int32_t* length, int32_t offset, tSeekOptions mode) {
  Held held(this);
  return CTextFile::ReadAt(buffer, length, offset, mode);
}

int32_t CMirrorFile::Write(const void* buffer, int32_t length) {
  if (!fidMirrorSupported()) return CTextFile::Write(buffer, length);
  Held held(this);
  return Dirtied(CTextFile::Write(buffer, length));
}

int32_t CMirrorFile::WriteAt(const void* buffer, int32_t length, int32_t offset,
                             tSeekOptions mode) {
  if (!fidMirrorSupported()) return CTextFile::WriteAt(buffer, length, offset, mode);
  Held held(this);
  return Dirtied(CTextFile::WriteAt(buffer, length, offset, mode));
}

int32_t CMirrorFile::WriteLine(const char* text, int32_t* length) {
  if (!fidMirrorSupported()) return CTextFile::WriteLine(text, length);
  // The length is read through the pointer below, so null is refused here.
  if (length == nullptr) return fsErrBadArgs;
  Held held(this);
  // The base class gets a copy, so the caller's length stays as it was.
  int32_t copy = *length;
  return Dirtied(CTextFile::WriteLine(text, &copy));
}

int32_t CMirrorFile::SetEOF(int32_t length) {
  Held held(this);
  return Dirtied(CTextFile::SetEOF(length));
}

int32_t CMirrorFile::Seek(int32_t offset, tSeekOptions mode) {
  Held held(this);
  return CTextFile::Seek(offset, mode);
}

int32_t CMirrorFile::Sense() {
  Held held(this);
  return CTextFile::Sense();
}

int32_t CMirrorFile::Size() {
  Held held(this);
  return CTextFile::Size();
}

int32_t CMirrorFile::Flush() {
  if (!fidMirrorSupported()) return CTextFile::Flush();
  // Comes before the test for an open file because Create and SetFileInfo can mark an object dirty
  // that was never opened; its mirror copy is still due.
  FinishWrites();
  Held held(this);
  if (!IsOpen()) return fsNoErr;
  return CTextFile::Flush();
}

int32_t CMirrorFile::FlushVol() {
  if (!fidMirrorSupported()) return CTextFile::FlushVol();
  Held held(this);
  return CTextFile::FlushVol();
}

int32_t CMirrorFile::SetFileInfo(const tGenericFileInfo* info) {
  Held held(this);
  return Dirtied(CTextFile::SetFileInfo(info));
}

// The new file is marked dirty rather than created on the mirror at once; the next flush or close
// copies it, together with what was written by then.
int32_t CMirrorFile::Create() {
  Held held(this);
  return Dirtied(CTextFile::Create());
}

// The folder is made first and its result is what the caller gets; trouble with the mirror is only
// reported.
int32_t CMirrorFile::CreateDir() {
  const int32_t error = CTextFile::CreateDir();
  if (error != fsNoErr || !fidMirrorSupported()) return error;
  tMirrorStatus status;
  const int32_t decision = GetQueueState(nullptr, &status, 0);
  // While the full list is being built, the new folder has to join it before the change is queued.
  // If that fails, the change is not queued either.
  if (decision == 1 && Listing(status)) {
    unsigned char leaf[64] = {0};
    if (GetFileName(leaf) == fsNoErr && leaf[0] != 0) {
      const int32_t listed = fidMirrorTreewalkNewFolder(this, leaf);
      if (listed != fsNoErr) {
        ReportMirrorError(listed, 0);
        return error;
      }
    }
  }
  MirrorChange(2, decision, nullptr, nullptr);
  return error;
}

int32_t CMirrorFile::CreateUniq(int32_t folder, StringPtr leaf) {
  // The name chosen is needed for the mirror even when the caller passes null for leaf, so it goes
  // into a local buffer first.
  unsigned char name[64] = {0};
  const int32_t error = CTextFile::CreateUniq(folder, name);
  if (leaf != nullptr) std::memcpy(leaf, name, size_t(name[0]) + 1);
  if (error != fsNoErr || !fidMirrorSupported()) return error;
  tMirrorStatus status;
  const int32_t decision = GetQueueState(nullptr, &status, 0);
  tZQFileLink link;
  char parent[260];
  // This object is the folder in which the item was made, so its path is the parent path and the
  // new name is added to it below.
  if (decision == 0 || GetFID(&link.volume, &link.folder, nullptr) != fsNoErr ||
      MirrorPathNow(parent) != fsNoErr) {
    return error;
  }
  char path[kZQPathMax + 2];
  std::strcpy(path, parent);
  char text[64];
  PtoCstrncpy(text, name, 63);
  if (ZQPathCat(path, text) == nullptr) return error;
  int32_t mirrored = fsNoErr;
  if (decision == 2) {
    // The new item is made in the mirror copy of the folder, which must be there.
    if (!ZQIsDirectory(parent, 0)) return fsErrNotFound;
    CFile* mirror = NewDiskFile();
    if (mirror == nullptr) return error;
    mirror->SetMirror(1);
    mirrored = mirror->IByPath(path);
    if (mirrored == fsNoErr) mirrored = folder ? mirror->CreateDir() : mirror->Create();
    CRoot::DisposeObject(mirror);
  } else {
    // Only a folder needs the partial walk; a file is named by its folder and leaf in the queue
    // entry.
    if (folder && Listing(status)) {
      mirrored = fidMirrorTreewalkNewFolder(this, name);
      if (mirrored != fsNoErr) {
        ReportMirrorError(mirrored, link.volume);
        return error;
      }
    }
    if (LeftToTheList(link.volume)) return error;
    // A folder is queued by its name and the path of its parent, a file by its name and its own
    // full path.
    mirrored = folder ? fidMirrorAddQueue(2, link.volume, link.folder, name, parent, parent)
                      : fidMirrorAddQueue(1, link.volume, link.folder, name, path, path);
  }
  if (mirrored != fsNoErr) ReportMirrorError(mirrored, link.volume);
  return error;
}

int32_t CMirrorFile::CopyTo(CFile* destination) { return CTextFile::CopyTo(destination); }

int32_t CMirrorFile::MoveTo(CFile* destination, StringPtr uniqueName) {
  if (!fidMirrorSupported()) return CTextFile::MoveTo(destination, uniqueName);
  tMirrorStatus status;
  const int32_t decision = GetQueueState(nullptr, &status, 0);
  // Taken before the move, while the object still names the old place. From here on an empty path
  // means that the move is not mirrored.
  char from[260] = "";
  if (decision != 0 && MirrorPathNow(from) != fsNoErr) from[0] = '\0';
  if (decision == 1 && from[0] != '\0' && Listing(status)) {
    // The item, with everything under it, and the folder it goes to join the list first, so that
    // the list walk does not look for the item where it no longer is or find it a second time.
    int32_t listed = fidMirrorTreewalkUpdate(this, 1);
    if (listed == fsNoErr && destination != nullptr) {
      listed = fidMirrorTreewalkUpdate(destination, 0);
    }
    if (listed != fsNoErr) {
      ReportMirrorError(listed, 0);
      // Without its place in the list the change cannot be queued correctly, so the item is moved
      // but the mirror step is dropped.
      from[0] = '\0';
    }
  }
  const int32_t error = CTextFile::MoveTo(destination, uniqueName);
  if (error != fsNoErr || from[0] == '\0') return error;
  tZQFileLink link;
  char to[260];
  // The object now names the new place, so this link and the path below describe the destination.
  if (GetFID(&link.volume, &link.folder, link.leaf) != fsNoErr) return error;
  if (MirrorPathNow(to) != fsNoErr) {
    // Moved out of the post office: its mirror copy goes.
    MirrorChange(3, decision, from, nullptr);
    return error;
  }
  int32_t mirrored = fsNoErr;
  if (decision == 1) {
    if (LeftToTheList(link.volume)) return error;
    // Moves the mirror copy from the old path to the new one when the queue is worked off.
    mirrored = fidMirrorAddQueue(4, link.volume, link.folder, nullptr, from, to);
    // The full list names a file by its folder and name: a file that left its folder is copied
    // afresh to its new place, so that it is there even when its listed copy was never made.
    if (mirrored == fsNoErr && link.leaf[0] != 0 && !IsDirectory()) {
      mirrored = fidMirrorAddQueue(1, link.volume, link.folder, link.leaf, to, to);
    }
  } else {
    CFile* source = NewDiskFile();
    CFile* target = NewDiskFile();
    if (source != nullptr && target != nullptr) {
      source->SetMirror(1);
      target->SetMirror(1);
      mirrored = source->IByPath(from);
      if (mirrored == fsNoErr) mirrored = target->IByPath(to);
      if (mirrored == fsNoErr) mirrored = source->MoveTo(target, nullptr);
    }
    CRoot::DisposeObject(source);
    CRoot::DisposeObject(target);
  }
  if (mirrored != fsNoErr) ReportMirrorError(mirrored, link.volume);
  return error;
}

// Renames the item first and then its mirror copy, whose new path is the old one with the last
// part replaced. A failure on the mirror side is reported and does not change the result.
int32_t CMirrorFile::Rename(ConstStringPtr newName) {
  // A new name is one name of this folder: never a path that could name another folder.
  if (newName == nullptr || newName[0] == 0) return CTextFile::Rename(newName);
  if (!ZQIsValidName(reinterpret_cast<const char*>(newName + 1), newName[0], false)) {
    return fsErrBadArgs;
  }
  tMirrorStatus status;
  const int32_t decision = fidMirrorSupported() ? GetQueueState(nullptr, &status, 0) : 0;
  tZQFileLink link{};
  char from[260] = "";
  if (decision != 0 && (GetFID(&link.volume, &link.folder, nullptr) != fsNoErr ||
                        MirrorPathNow(from) != fsNoErr)) {
    from[0] = '\0';
  }
  if (decision == 1 && from[0] != '\0' && Listing(status) && IsDirectory()) {
    // A folder renamed while the list is made joins the list first with everything in it: the
    // list walk would look for it under its old name.
    const int32_t listed = fidMirrorTreewalkUpdate(this, 1);
    if (listed != fsNoErr) {
      ReportMirrorError(listed, link.volume);
      from[0] = '\0';
    }
  }
  const int32_t error = CTextFile::Rename(newName);
  if (error != fsNoErr || from[0] == '\0') return error;
  // The mirror copy moves under its new name, a folder with everything in it.
  char to[260];
  std::strcpy(to, from);
  char* slash = std::strrchr(to, '\\');
  // The name starts right after the last backslash, and the terminator must still fit. With
  // D:\M\OLD.TXT and the new name NEW, the slash is at index 4, the name fills 5 to 7 and the
  // terminator goes to slash[4], index 8.
  if (slash == nullptr || size_t(slash + 1 - to) + newName[0] >= sizeof to) return error;
  std::memcpy(slash + 1, newName + 1, newName[0]);
  slash[1 + newName[0]] = '\0';
  int32_t mirrored = fsNoErr;
  if (decision == 1) {
    if (LeftToTheList(link.volume)) return error;
    mirrored = fidMirrorAddQueue(4, link.volume, link.folder, nullptr, from, to);
    // A file is listed by its folder and name: under its new name it is copied afresh.
    if (mirrored == fsNoErr && !IsDirectory()) {
      // Queued after the move and under the new name, because link was read without a leaf and the
      // old name no longer exists.
      mirrored = fidMirrorAddQueue(1, link.volume, link.folder, newName, to, to);
    }
  } else {
    CFile* mirror = NewDiskFile();
    if (mirror == nullptr) return error;
    mirrored = mirror->IByPath(from);
    if (mirrored == fsNoErr) mirrored = mirror->Rename(newName);
    CRoot::DisposeObject(mirror);
  }
  if (mirrored != fsNoErr) ReportMirrorError(mirrored, link.volume);
  return error;
}

int32_t CMirrorFile::Delete() {
  const int32_t decision = fidMirrorSupported() ? GetQueueState(nullptr, nullptr, 0) : 0;
  char mirror[260] = "";
  // The mirror path is worked out while the file still exists; afterwards MirrorChange gets it
  // ready-made. An empty path means that nothing is mirrored.
  if (decision != 0 && MirrorPathNow(mirror) != fsNoErr) mirror[0] = '\0';
  const int32_t error = DeleteRetrying();
  if (error == fsNoErr && mirror[0] != '\0') MirrorChange(3, decision, mirror, nullptr);
  return error;
}

// Deletes the file, trying again only while a resync on another listed object keeps it open, since
// that ends by itself. An access error with any other cause is returned at once, and after 3600
// ticks the last error is returned even if the resync goes on.
int32_t CMirrorFile::DeleteRetrying() {
  const uint32_t start = Ticks();
  for (;;) {
    const int32_t error = CTextFile::Delete();
    if (error != fsErrAccess || !ZQTaskIsTasking() || !fidMirrorSupported()) return error;
    CMirrorFile* other = FindOpenFile(this, 0);
    // The object was looked up without a lock, which is enough because nothing yields before this
    // test.
    if (other == nullptr || !other->mbOpenResync) return error;
    if (Ticks() - start >= 3600) return error;
    ZQTaskNonHotYield(30, 0);
  }
}

// Works like Delete, with the mirror path taken first, but without retrying, as a resync does not
// keep a folder open.
int32_t CMirrorFile::DeleteDir() {
  const int32_t decision = fidMirrorSupported() ? GetQueueState(nullptr, nullptr, 0) : 0;
  char mirror[260] = "";
  if (decision != 0 && MirrorPathNow(mirror) != fsNoErr) mirror[0] = '\0';
  const int32_t error = CTextFile::DeleteDir();
  if (error == fsNoErr && mirror[0] != '\0') MirrorChange(3, decision, mirror, nullptr);
  return error;
}

// ---- The dump ----

void CMirrorFile::DumpOpenItem(tZQDumpProc print) {
  int16_t volume = 0;
  int32_t folder = 0;
  unsigned char leaf[64] = {0};
  int32_t error = GetFID(&volume, &folder, leaf);
  // A line is printed even for an object without a folder ID: the numbers become 0 and the error
  // takes the place of the name.
  if (error != fsNoErr) {
    volume = 0;
    folder = 0;
    char text[32];
    ZQsnprintf(text, int32_t(sizeof text) - 1, "<Error %u>", uint32_t(error));
    CtoPstrncpy(leaf, text, 63);
  }
  char path[256];
  error = GetPath(path, 255);
  if (error != fsNoErr) ZQsnprintf(path, int32_t(sizeof path) - 1, "<Error %u>", uint32_t(error));
  if (fidMirrorSupported()) {
    // A capital letter means that the flag is set. For example, NmoWc(1) is a file opened by its
    // user, with no resync and no open in progress, with changes not yet mirrored, no close
    // pending and a count of 1.
    print("%c%c%c%c%c(%lu),[%04hX,%08lX,%#s],%s", mbOpen ? 'N' : 'n', mbOpenResync ? 'M' : 'm',
          mbOpening ? 'O' : 'o', mbDirty ? 'W' : 'w', mbClosePending ? 'C' : 'c',
          static_cast<unsigned long>(mRefCount), volume, static_cast<unsigned long>(uint32_t(folder)),
          leaf, path);
  } else {
    print("[%04hX,%08lX,%#s],%s", volume, static_cast<unsigned long>(uint32_t(folder)), leaf,
          path);
  }
}
