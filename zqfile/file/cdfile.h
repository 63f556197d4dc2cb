// CDiskFile: the file object for files and folders named by drive paths (C:\dir\name).
//
// The target is a folder path (256 bytes; a drive root keeps its backslash, C:\, other folders
// have none at the end) and a leaf name (64 bytes; empty when the object names the folder). The
// object owns the platform handle while open and an optional 4096-byte read buffer taken from a
// process-wide budget (SetBufferLimit; 0 at start, so no object gets a buffer until the server
// sets one). Every platform call is counted in gZQIOCounts (zqfilestats.h): all, asynchronous or
// synchronous object, super-hot task.
//
// Reads, writes, positioned transfers and the seek to the end always go through the worker
// dispatcher (zqfile.h) with the object's asynchronous flag, so a synchronous object runs them
// inline through the same path; open, close, set-end-of-file and flush use the dispatcher only
// for an asynchronous object. Writes reach the platform at once (write-through on the platform
// when the debug switch gZQFileWriteThru is set); only reads are buffered.
//
// Sharing: opens carry Windows share modes, checked against every other open of the same file in
// this process; a refused open, and deleting, moving or renaming an open file, answer
// fsErrAccess (the sharing error of the platform's table).
//
// The management operations (create, delete, move, rename, enumerate, information, dialogs) are
// in zqfilemgmt.cpp; their contracts are below with the others. Results are tFileErrors codes.
//
// Threads: scheduler thread only; the busy flag makes a second open of the same object wait (by
// yielding) while the first runs on a worker.
#pragma once

#include <cstdint>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqnative.h"

struct tZQFileDialog;

class CDiskFile : public CFile {
 public:
  // Size of new read buffers (4096), the budget for all of them (0 at start), what the buffers
  // hold now and how many there are.
  static int32_t mFBAllocationSize;
  static int32_t mFBAllocationLimit;
  static int32_t mFBAllocated;
  static int32_t nFB;
  static void SetBufferSize(int32_t size);
  static void SetBufferLimit(int32_t limit);
  // Each out may be null.
  static void GetBufferLimit(int32_t* size, int32_t* allocated, int32_t* limit);

  CDiskFile();
  // Close(0), ends any enumeration, releases the buffer.
  ~CDiskFile() override;

  // ---- Naming a target ----
  // IByDrive, IByPath, IByParts, IAppRelative, IAppRoot and IBySpecifier reset the object first
  // (fsErrAlreadyOpen when open); IRelative, ILastComponent and IByParent refuse an open object
  // themselves. A failing one leaves the object reset unless said otherwise.

  // The platform's open (pick != kPickSave) or save dialog through the dialog seam
  // (zqfilemgmt.h): fsErrAlreadyOpen when open; fsErrCancelled when cancelled or when no dialog
  // can be shown (a headless server). A chosen path is split into folder and leaf.
  int32_t IByDialog(tPickType pick, uint16_t ignored, int16_t listID) override;
  int32_t IByDialog(int16_t ignored, tPickType pick, uint16_t flags,
                    ConstStringPtr title) override;
  // The drive's root (fsErrNotFound for a missing drive or a root that is no folder).
  int32_t IByDrive(int16_t drive) override;
  // Resets a closed object; fsErrBadArgs (a disk file has no folder ids).
  int32_t IByFID(int16_t volume, int32_t folderID, ConstStringPtr leaf) override;
  // 1-4: the platform folder (fsErrNotFound when unknown or no folder); others: the base's.
  int32_t ISpecialFolder(tSpecialFolder which) override;
  using CFile::CreateBySearch;
  using CFile::IBySearch;
  // The program folder / its drive root.
  int32_t IAppRelative() override;
  int32_t IAppRoot() override;
  // Open: fsErrAlreadyOpen; no folder path: fsErrNotFound. The parent of the folder path (the
  // parent of a root is the root), no leaf.
  int32_t IByParent() override;
  // Open: fsErrAlreadyOpen; null or empty name: fsErrNotDirectory; no folder path: reset and
  // fsErrBadArgs. The name (cut to 63 characters) joined to the folder path, leaf cleared; a
  // failed join, or (acceptAny 0) a result that is not an existing folder: reset, fsErrNotFound.
  int32_t IRelative(const char* name, int32_t acceptAny) override;
  int32_t IRelative(ConstStringPtr name, int32_t acceptAny) override;
  // No folder path: fsErrNotFound; open: fsErrAlreadyOpen; null leaf: leaf cleared, 0. With
  // conform the name is made valid (ZQConformNative) and cut to 63 characters; without, a name
  // of 64 or more characters resets the object and answers fsErrNotFound.
  int32_t ILastComponent(const char* leaf, int32_t conform) override;
  int32_t ILastComponent(ConstStringPtr leaf, int32_t conform) override;

  // ---- Byte I/O ----
  // Open for the access with the share mode; the file must exist (never created). fsErrBadArgs
  // (with the assertion line) when neither access bit is set.
  int32_t OpenPriv(tAccessBits access, tShareBits share) override;
  // *length: in the wanted count, out the count read. 0 wanted answers 0 even when closed; a
  // short read answers fsErrEOF with the count read; failures leave the position.
  int32_t Read(void* buffer, int32_t* length) override;
  // All bytes or fsErrWrite (a partial write still advances the position by what was written).
  int32_t Write(const void* buffer, int32_t length) override;
  // Unbuffered; modes fsFromStart and fsAtOffset at offset, fsFromCurrent at position + offset;
  // fsAtOffset leaves the position, the others move it by the bytes transferred.
  int32_t ReadAt(void* buffer, int32_t* length, int32_t offset, tSeekOptions mode) override;
  int32_t WriteAt(const void* buffer, int32_t length, int32_t offset, tSeekOptions mode) override;
  // The file ends at length; the position is not moved.
  int32_t SetEOF(int32_t length) override;
  // New position or -1 (negative, or fsFromEnd on a closed object). Modes other than fsFromEnd
  // need no open file.
  int32_t Seek(int32_t offset, tSeekOptions mode) override;
  int32_t Sense() override;
  int32_t Flush() override;
  // Flush; always 0.
  int32_t FlushVol() override;
  // fsErrNotOpen when closed; otherwise closed even when the platform fails.
  int32_t Close(int32_t final) override;
  // The length: a closed file is opened and closed again, an open one keeps its position. A
  // length that cannot be read answers the failure's code (the open's, or fsErrSeek), never 0.
  int32_t Size() override;

  // ---- Reading the target back ----
  int32_t GetFileName(char* out) override;
  int32_t GetFileName(StringPtr out) override;
  int32_t GetComponent(int16_t index, char* out) override;
  int32_t GetComponent(int16_t index, StringPtr out) override;
  int32_t GetFID(int16_t* volume, int32_t* folderID, StringPtr leaf) override;
  int32_t GetDrive(int16_t* drive) override;
  uint32_t ObjType() override;
  int32_t Exists() override;
  int32_t IsOpen() final;
  int32_t IsDirectory() override;

  // ---- Management (zqfilemgmt.cpp) ----
  int32_t GetFileInfo(tGenericFileInfo* info, uint32_t flags) override;
  // Stores only the two times (type, creator, flags and name are ignored).
  int32_t SetFileInfo(const tGenericFileInfo* info) override;
  uint32_t GetFileTime() override;
  int32_t GetFolderCount(int32_t ignored, tFolderCounts* counts) override;
  // A new empty file that must not exist (fsErrExists); the resource fork with fsResourceFork.
  int32_t Create() override;
  int32_t CreateDir() override;
  // A new file or folder under a made-up name (ZQCreateUniq) in the folder the object names;
  // the object must name a folder (no leaf), else fsErrBadArgs. leaf gets the name (empty on
  // failure); the object is not re-pointed.
  int32_t CreateUniq(int32_t folder, StringPtr leaf) override;
  // Moves the file or folder into the destination's folder (or to the destination's name when
  // that does not exist), never replacing anything; with uniqueName under a made-up name there.
  // The object then names the new place.
  int32_t MoveTo(CFile* destination, StringPtr uniqueName) override;
  // Renames inside the folder (or to a full path); a new name equal to the old one ignoring case
  // does nothing and answers 0.
  int32_t Rename(ConstStringPtr newName) override;
  int32_t Delete() override;
  int32_t DeleteDir() override;
  // fsErrNotImplemented: a server has no desktop shell.
  int32_t Launch(const char* parameters, int32_t ignored) override;
  // Enumerates the folder the object names ("*.*" appended) or the pattern in its leaf; "." and
  // ".." never appear; fsErrEOF at the end.
  int32_t FindFirst(tFindResultsC* entry, uint32_t flags) override;
  int32_t FindFirst(tFindResults* entry, uint32_t flags) override;
  int32_t FindNext(tFindResultsC* entry) override;
  int32_t FindNext(tFindResults* entry) override;
  int32_t FindClose() override;

  // ---- Full paths ----
  int32_t IByPath(const char* path) override;
  int32_t IByPath(ConstStringPtr path) override;
  int32_t IByParts(ConstStringPtr drive, ConstStringPtr folder, ConstStringPtr name,
                   ConstStringPtr extension) override;
  int32_t GetPath(char* out, int16_t size) override;
  int32_t GetPath(StringPtr out, int16_t size) override;
  int32_t GetParts(StringPtr drive, StringPtr folder, StringPtr name,
                   StringPtr extension) override;
  // Open: 0, nothing changed. Otherwise closes, ends the enumeration, resets the base, clears
  // the target and the position; 1.
  int32_t ResetFile() override;
  int32_t GetVolSpec(int16_t* spec) override;
  int32_t GetDirSpec(int32_t* spec) override;
  int32_t IBySpecifier(const tSpecifier* specifier) override;
  int32_t IBySpecifier(int16_t volumeSpec, int32_t folderSpec) override;
  int32_t IBySpecifier(int16_t volumeSpec) override;
  // No folder path: fsErrNotFound. Pointers into this object's folder path and leaf.
  int32_t GetSpecifier(tSpecifier* specifier) override;

  // The position (for tests and subclasses).
  uint32_t Position() const { return mPosition; }

 protected:
  int32_t UpdateContext() override;
  // Closes this object (Close(1)) and takes over the other's open handle, leaving it closed.
  int32_t StealFile(CDiskFile* other);

  // Counts one platform call.
  void CountIO();
  // Ends a running enumeration (quietly).
  void EndFind();
  // The read buffer.
  void InvalidateBuffer() {
    mBufferStart = 0;
    mBufferValid = 0;
  }
  void AllocateBuffer();
  void ReleaseBuffer();
  // One transfer through the dispatcher at a file offset: worker command 4 or 5, the offset
  // travelling in the request (a platform that refuses offsets gets a seek first: fsErrSeek on
  // failure). *done receives the bytes moved. Answers a native error number, or -1 for a failed
  // seek.
  int32_t Transfer(bool write, void* buffer, uint32_t count, uint32_t offset, uint32_t* done);
  // Write's way through the dispatcher (a write the object cannot make itself, or the first
  // one, which learns the handle's write target), and the end of a write that failed.
  int32_t WriteThroughHandle(const void* buffer, int32_t length);
  int32_t WriteFailed(int32_t native, uint32_t done, int32_t length, bool trace);
  static constexpr int32_t kWriteTargetUnknown = -2;
  // Points the object at a full path, split into folder and leaf (MoveTo, Rename, dialogs).
  void TakePath(const char* path, bool isFolder);
  // The rest of FindFirst/FindNext once the platform answered error: skips "." and "..",
  // copies the entry and adds the Finder information when the flags ask for it.
  int32_t FinishFind(tFindResultsC* entry, int32_t error);
  // Shows the dialog through the seam and takes the chosen path.
  int32_t RunDialog(const tZQFileDialog& dialog);

  uint32_t mFindFlags;
  uint32_t mPosition;
  // The handle, and what its writes need of it (ZQNativeWriteTarget: kWriteTargetUnknown until
  // a write went through the handle), beside the position so that a write touches one line.
  tZQNativeHandle mHandle;
  int32_t mWriteTarget;
  char* mBuffer;
  uint32_t mBufferStart;
  int32_t mBufferSize;
  uint32_t mBufferValid;
  int16_t mBackward;
  int16_t mBufferInUse;
  char mFolderPath[256];
  char mLeafName[64];
  tZQFindHandle mFindHandle;
  tFindResultsC mFindEntry;
  int32_t mBusy;
};

// A new, reset disk file as CFile; null when memory is short. Released with Dispose.
CFile* NewDiskFile();
