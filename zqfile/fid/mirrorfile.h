// CMirrorFile: the text file that takes part in the open-file list and in volume mirroring.
//
// The open-file list (OFL) holds every CMirrorFile that is open, being opened, or held open for a
// resync copy, newest first. Through it an open waits while another object for the same file is
// half-way through its open, a delete retries while a resync copy holds the file, and a resync
// copies a file through the handle of an object that already has it open. Each object keeps its
// own native handle; an object's own Open and OpenResync share one. A reference count keeps an
// object alive while another task uses it.
//
// A change made through the object to a file in a mirrored post office is queued for the mirror
// copy while the volume's mirror is synchronising, paused or continuing, and made on the mirror
// copy while it is active: a created or deleted folder or file at once, written bytes by copying
// the whole file when the object finishes its writes (flush or close). The server never enables
// the engine (fidmirror.h), so there the decision is always 0 and each operation does what its
// base does. With mirroring support off the list stays empty and every operation is its base
// operation.
//
// Results are tFileErrors codes. Threads: the cooperative tasks of the scheduler thread; the list
// lock only keeps a task that yields inside a list walk apart from another task's walk.
#pragma once

#include <cstdint>

#include "zqfile/file/ctfile.h"
#include "zqfile/fid/fidmirror.h"

// The folder-ID address of a file as GetFID gives it.
struct tZQFileLink {
  int16_t volume;
  int32_t folder;
  unsigned char leaf[64];
};

// The printf-style output of the list dump: each call is one line, without its line end.
using tZQDumpProc = int (*)(const char* format, ...);

class CMirrorFile : public CTextFile {
 public:
  CMirrorFile();
  // Waits while a resync holds the handle or another task holds a reference, closes, disposes
  // the mirror object.
  ~CMirrorFile() override;

  uint32_t ObjType() override;

  // ---- Open and close ----
  // Support off: CFile::Open. Open object: fsErrAlreadyOpen. Write-only becomes read/write. A
  // resync-open object is only marked open (the resync's handle serves both). Otherwise waits
  // while another object for the same file is listed and opening (or only resync-open), then
  // lists itself as opening and opens.
  int32_t Open(tAccessBits access, tShareBits share) override;
  // fsErrNotImplemented.
  int32_t OpenExclusive() override;
  // Support off: CDiskFile::Close. Not open: fsErrNotOpen. While a resync holds the handle only
  // the owner's mark goes (0); otherwise unlisted and closed.
  int32_t Close(int32_t final) override;

  // ---- Operations run with the object locked (reference count raised) ----
  int32_t Read(void* buffer, int32_t* length) override;
  int32_t ReadAt(void* buffer, int32_t* length, int32_t offset, tSeekOptions mode) override;
  int32_t Write(const void* buffer, int32_t length) override;
  int32_t WriteAt(const void* buffer, int32_t length, int32_t offset, tSeekOptions mode) override;
  // Support on: the caller's length is left as it was.
  int32_t WriteLine(const char* text, int32_t* length) override;
  int32_t SetEOF(int32_t length) override;
  int32_t Seek(int32_t offset, tSeekOptions mode) override;
  int32_t Sense() override;
  int32_t Size() override;
  int32_t Flush() override;
  int32_t FlushVol() override;
  int32_t SetFileInfo(const tGenericFileInfo* info) override;
  int32_t Create() override;
  int32_t CreateDir() override;
  int32_t CreateUniq(int32_t folder, StringPtr leaf) override;
  int32_t CopyTo(CFile* destination) override;
  int32_t MoveTo(CFile* destination, StringPtr uniqueName) override;
  // The new name must be a single name by the name rules (never a path): else fsErrBadArgs.
  int32_t Rename(ConstStringPtr newName) override;
  // Retries while the file is held by another object's resync copy (fsErrAccess), every 30
  // ticks, for at most 3600 ticks.
  int32_t Delete() override;
  int32_t DeleteDir() override;

  // ---- Added operations ----
  // fsErrNotMirrored here.
  virtual int32_t IsMirrored();
  virtual void CloseMirror();
  // False here.
  virtual int32_t SameFile(CMirrorFile* other);
  // SameFile(other); with lock the object's reference count is raised too.
  virtual int32_t IsMatch(CMirrorFile* other, int32_t lock);
  virtual void ReportMirrorError(int32_t error, int16_t volume);
  virtual void Lock() { ++mRefCount; }
  virtual void Unlock() { --mRefCount; }
  // Support on only: lists the object at the head (never twice) / unlists it.
  virtual void AddOFL();
  virtual void RemoveOFL();
  virtual void SetCurrentScanID(uint32_t) {}
  virtual uint32_t GetCurrentScanID() { return 0; }
  virtual void SetScanID(uint32_t) {}
  virtual uint32_t GetScanID() { return 0; }

  // ---- Resync handle sharing ----
  int32_t OpenResync();
  int32_t CloseResync();
  int32_t ResyncCopyTo(CFile* destination);
  // Copies this file, or creates this folder, on the mirror side at mirrorPath (null or empty:
  // the file's own mirror path). A folder that already exists there counts as made (with a
  // warning when report is set). A file is copied through the handle of a listed object that has
  // it open, or else through a handle of its own; up to 51 attempts, 6 ticks apart, wait while
  // that object is half-way through its open or the file is refused (fsErrAccess). A file that no
  // longer exists ends with 0 and leaves no copy made for it. With report set a failure goes to
  // ReportMirrorError.
  int32_t Resync(const char* mirrorPath, int32_t report);

  // ---- Mirroring decisions (the engine is not enabled: always 0) ----
  int32_t GetQueueState(tZQFileLink* link, tMirrorStatus* status, int32_t haveLink);
  int32_t FinishWrites();

  // One line of the list dump: "%c%c%c%c%c(%lu),[%04hX,%08lX,%#s],%s" (flags N M O W C, the
  // reference count, the FID and the path).
  void DumpOpenItem(tZQDumpProc print);

  CMirrorFile* NextOFL() const { return mpNext; }
  CMirrorFile* PrevOFL() const { return mpPrev; }
  int32_t HasOpenMirrorFile() { return mpMirror != nullptr && mpMirror->IsOpen() ? 1 : 0; }
  int32_t ClosePending() const { return mbClosePending; }
  void SetPendingClose() { mbClosePending = 1; }
  int32_t IsDirty() const { return mbDirty; }
  uint32_t RefCount() const { return mRefCount; }
  int32_t IsOpenForOwner() const { return mbOpen; }
  int32_t IsOpenForResync() const { return mbOpenResync; }
  int32_t IsOpening() const { return mbOpening; }

 protected:
  // The native close of a listed object.
  int32_t CloseNative(int32_t final);
  // Mirroring of changes: the mirror path of the target; one change queued or done on the mirror
  // by the decision (1 queue, 2 at once; op 1 copy, 2 create folder, 3 delete); marking the
  // object dirty after a successful write; the delete with its retry.
  int32_t MirrorPathNow(char* out);
  bool LeftToTheList(int16_t volume);
  void MirrorChange(int32_t op, int32_t decision, const char* mirrorPath, ConstStringPtr name);
  int32_t Dirtied(int32_t error);
  int32_t DeleteRetrying();

  CFile* mpMirror = nullptr;
  tAccessBits mAccess = tAccessBits(3);
  tShareBits mShare = tShareBits(0);
  int32_t mMirrorError = 0;
  char mMirrorPath[260] = {};
  uint32_t mRefCount = 1;
  int32_t mbClosePending = 0;
  int32_t mbOpen = 0;
  int32_t mbOpenResync = 0;
  int32_t mbOpening = 0;
  int32_t mbDirty = 0;
  CMirrorFile* mpNext = nullptr;
  CMirrorFile* mpPrev = nullptr;

  friend void CloseAllMirrorFiles(int16_t volume);
  friend void FlushAllDirtyFiles();
};

// A new mirrored file as CFile; null when memory is short.
CFile* NewMirrorFile();

// ---- The open-file list ----

void LockOFL();
void UnlockOFL();
// The first listed object, from the head, for which IsMatch(file, lock) is true; null when none
// or support is off.
CMirrorFile* FindOpenFile(CMirrorFile* file, int32_t lock);
// FindOpenFile(file, 1): give the object back with RelUnlockOpenFile.
CMirrorFile* GetLockOpenFile(CMirrorFile* file);
void RelUnlockOpenFile(CMirrorFile* file);
// The head of the list (for tests and the dump).
CMirrorFile* OpenFileListHead();
// "Open file List (OFL):", a line per listed object (or the line saying the list is not kept
// with support off), "___________ End of Open File List (%u files) __________".
void ZQFileDumpOpenFileList(tZQDumpProc out);
// Closes the mirror copies of every listed object of the volume.
void CloseAllMirrorFiles(int16_t volume);
// Flushes every listed object that has writes to queue.
void FlushAllDirtyFiles();

// The debug level of this layer ([QVDebug] "CMirrorFile", read at the first construction) and the
// list, as at start.
void ZQMirrorFileForgetForTests();
// Test seam: called by Resync before each wait between its attempts, with the attempt just made
// (1 to 50).
extern void (*gMirrorResyncWaitHook)(int32_t attempt);
// Test seam: called by an open that waits for another object's open, before each wait.
extern void (*gMirrorOpenWaitHook)();
