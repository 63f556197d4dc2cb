// CFile: the abstract file object every subsystem reads and writes through.
//
// A file object names a target: a folder, optionally a leaf name inside it, and a fork. The I-by
// operations (IByPath, IRelative, IByFID ...) point the object at a target without touching the
// disk beyond existence checks; Open, Read, Write and the rest act on the target. Every
// operation that can fail answers a tFileErrors code (zqfileerrors.h), 0 meaning success.
//
// The class chain is CRoot <- CFile <- CDiskFile <- CTextFile <- CMirrorFile <- CFIDFile. The
// virtual operations are declared in the order of the class's operation table; every subclass
// keeps it and adds its own behind (CTextFile adds FindEOF). A subclass that overrides one form
// of an overloaded operation brings the others in with a using-declaration. Pass a typed null
// (static_cast<const char*>(nullptr)) where a text or length-prefixed form both fit.
//
// Lifecycle: an object is created closed and pointed at nothing (new, zero-filled by CRoot) and
// is released with Dispose. I-by operations refuse an open object (fsErrAlreadyOpen); a failed
// one normally leaves the object reset. Destroying an object closes it.
//
// Threads: file objects belong to the cooperative tasks of the scheduler thread and are never
// shared between operating-system threads; two tasks must not use one object at once.
#pragma once

#include <cstdint>

#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqfiletypes.h"
#include "base/mem/croot.h"
#include "base/mem/zqtypes.h"

// The idle callback of a file object: called with the object's (or the global) reference while
// a file operation waits.
using tFileIdleProc = void (*)(int32_t reference);

// The search state of a file object (search lists), owned by the object.
struct tSearchInfo {
  int32_t where;       // 0 not found; 1 the user's own copy; 2-7 the special folder searched
  char subFolder[64];  // the sub-folder of the search, at most 62 characters
  ZQHandle names;      // the names an enumeration returned so far, each followed by a NUL
  uint32_t findFlags;  // flags of the running enumeration
};

// The program's own sub-folder inside the per-user folders of a search ("Orvanta" at start).
extern char gSearchApp[32];
// Replace it; 32 or more characters answer fsErrOverflow and keep the old name.
int32_t SetSearchApp(const char* name);
int32_t SetSearchApp(ConstStringPtr name);

// Process-wide: 0 until the file layer's start turns asynchronous I/O on; read by objects
// constructed later.
extern int32_t gbAllowAsyncIO;

class CFile : public CRoot {
 public:
  // The global idle reference and callback (both 0 until the server installs its own).
  static int32_t GlobalAsyncRef;
  static tFileIdleProc GlobalAsyncFunc;

  // A new object: no search info, reset (ResetFile), mirror flag 0, the asynchronous flag from
  // gbAllowAsyncIO, the options from gDefaultFileOptions, no idle callback.
  CFile();
  // Frees the search info and its name list.
  ~CFile() override;

  // 3. Takes the other object's target: fsErrBadArgs when this object's class bits (ObjType)
  // are not all among the other's (a folder-ID file cannot take the target of a plain disk file)
  // or other is null; else other->GetSpecifier, this->IBySpecifier, and the other's search info
  // copied (or this one's destroyed when the other has none). The first failure is the result.
  virtual int32_t IByFile(CFile* other);
  // 4, 5. The platform's open or save dialog.
  virtual int32_t IByDialog(tPickType pick, uint16_t ignored, int16_t listID) = 0;
  virtual int32_t IByDialog(int16_t ignored, tPickType pick, uint16_t flags,
                            ConstStringPtr title) = 0;
  // 6. The root of a logical drive (zqdrive.h).
  virtual int32_t IByDrive(int16_t drive) = 0;
  // 7. A folder of the folder-ID registry and a leaf name.
  virtual int32_t IByFID(int16_t volume, int32_t folderID, ConstStringPtr leaf) = 0;
  // 8. A special folder (zqsysfolders.h, ZQGetSpecialFolder): fsErrNotImplemented for 1-4 and
  // values outside 1-9; otherwise IByPath of it with option bit 0x1 cleared for the call (the
  // options are restored afterwards). The answer of IByPath.
  virtual int32_t ISpecialFolder(tSpecialFolder which);
  // 9-12. Search lists (zqsearch.cpp). IBySearch points the object at the first of the special
  // folders 1-7 that holds sub-folder\name (TrySpecialFolder); the last failure when none does.
  // CreateBySearch creates home\<search app>\sub-folder\name (the folders as needed; an
  // existing file answers fsErrExists). The P-string forms take a sub-folder of at most 255 and
  // a name of at most 63 characters.
  virtual int32_t IBySearch(const char* subFolder, const char* name);
  virtual int32_t IBySearch(ConstStringPtr subFolder, ConstStringPtr name);
  virtual int32_t CreateBySearch(const char* subFolder, const char* name);
  virtual int32_t CreateBySearch(ConstStringPtr subFolder, ConstStringPtr name);
  // 13-16. IByPath of the special folders 6, 8, 5 and 9, options untouched.
  virtual int32_t IAppRelative();
  virtual int32_t IAppRoot();
  virtual int32_t IHomeRelative();
  virtual int32_t ITempFolder();
  // 17-21. Re-pointing inside the current folder.
  virtual int32_t IByParent() = 0;
  virtual int32_t IRelative(const char* name, int32_t acceptAny) = 0;
  virtual int32_t IRelative(ConstStringPtr name, int32_t acceptAny) = 0;
  virtual int32_t ILastComponent(const char* leaf, int32_t conform) = 0;
  virtual int32_t ILastComponent(ConstStringPtr leaf, int32_t conform) = 0;
  // 22. Open(fsReadWrite, fsShareNone).
  virtual int32_t OpenExclusive();
  // 23. OpenPriv. A target that a search found in a shared folder (where 2-7) and that is opened
  // with write access is first copied into the user's own folder (CreateBySearch, CopyTo), and
  // the copy is opened instead (where becomes 1): shared copies are never written. When the copy
  // fails, the first failing step's code is answered and nothing is opened.
  virtual int32_t Open(tAccessBits access, tShareBits share);
  // 24-28. Byte I/O; length of Read: in the wanted count, out the count read.
  virtual int32_t Read(void* buffer, int32_t* length) = 0;
  virtual int32_t Write(const void* buffer, int32_t length) = 0;
  virtual int32_t SetEOF(int32_t length) = 0;
  // The new position, or -1.
  virtual int32_t Seek(int32_t offset, tSeekOptions mode) = 0;
  // The position, or -1.
  virtual int32_t Sense() = 0;
  // 29, 30. 0.
  virtual int32_t Flush();
  virtual int32_t FlushVol();
  // 31.
  virtual int32_t Close(int32_t final) = 0;
  // 32, 33. fsErrBadArgs in the base.
  virtual int32_t ReadAt(void* buffer, int32_t* length, int32_t offset, tSeekOptions mode);
  virtual int32_t WriteAt(const void* buffer, int32_t length, int32_t offset, tSeekOptions mode);
  // 34, 35. Stores / answers the fork.
  virtual void SetFork(tForkType fork);
  virtual tForkType GetFork();
  // 36-39. The leaf name (text of at least 64 bytes) and path components.
  virtual int32_t GetFileName(char* out) = 0;
  virtual int32_t GetFileName(StringPtr out) = 0;
  virtual int32_t GetComponent(int16_t index, char* out) = 0;
  virtual int32_t GetComponent(int16_t index, StringPtr out) = 0;
  // 40.
  virtual int32_t GetFID(int16_t* volume, int32_t* folderID, StringPtr leaf) = 0;
  // 41. fsErrBadArgs in the base.
  virtual int32_t GetDrive(int16_t* drive);
  // 42. The class bits: 0 in the base (kObjType* of zqfiletypes.h).
  virtual uint32_t ObjType();
  // 43. The last-error field.
  virtual int32_t LastError();
  // 44. GetFileInfo(info, 0); its code becomes the last error; on failure that code is answered
  // in place of a size, otherwise the sum of the data and resource fork sizes.
  virtual int32_t Size();
  // 45-47. Booleans.
  virtual int32_t Exists() = 0;
  virtual int32_t IsOpen() = 0;
  virtual int32_t IsDirectory() = 0;
  // 48-50.
  virtual int32_t GetFileInfo(tGenericFileInfo* info, uint32_t flags) = 0;
  virtual int32_t SetFileInfo(const tGenericFileInfo* info) = 0;
  virtual uint32_t GetFileTime() = 0;
  // 51. fsErrNotImplemented in the base.
  virtual int32_t GetFolderCount(int32_t ignored, tFolderCounts* counts);
  // 52-54.
  virtual int32_t Create() = 0;
  virtual int32_t CreateDir() = 0;
  virtual int32_t CreateUniq(int32_t folder, StringPtr leaf) = 0;
  // 55. Copies this object's target (its fork) into the destination's in 64 KB steps, from offset
  // 0, yielding after every piece read and written, and cuts the destination to the source's
  // length. Opens what is closed (this object for reading, sharing all; the destination for
  // writing, sharing none, created when missing) and closes it again; objects open before stay
  // open at their positions. The first failure is answered (fsErrNoMemory without a buffer).
  virtual int32_t CopyTo(CFile* destination);
  // 56. fsErrNotImplemented in the base.
  virtual int32_t MoveTo(CFile* destination, StringPtr uniqueName);
  // 57-60.
  virtual int32_t Rename(ConstStringPtr newName) = 0;
  virtual int32_t Delete() = 0;
  virtual int32_t DeleteDir() = 0;
  virtual int32_t Launch(const char* parameters, int32_t ignored) = 0;
  // 61-65. Enumeration (flags: kFindWithFinderInfo, kFindFoldersOnly).
  virtual int32_t FindFirst(tFindResultsC* entry, uint32_t flags) = 0;
  virtual int32_t FindFirst(tFindResults* entry, uint32_t flags) = 0;
  virtual int32_t FindNext(tFindResultsC* entry) = 0;
  virtual int32_t FindNext(tFindResults* entry) = 0;
  virtual int32_t FindClose() = 0;
  // 66-71. Text files: fsErrBadArgs in the base.
  virtual int32_t ReadLine(char* buffer, int32_t* length);
  virtual int32_t WriteLine(const char* text, int32_t* length);
  virtual int32_t WriteText(const char* format, ...);
  virtual int32_t WriteTextBuffer(const char* text, int32_t length);
  virtual int32_t SetEOFLimit(int32_t limit);
  virtual int32_t SetEOL(const char* lineEnd);
  // 72. Nothing: no class fills the record.
  virtual void GetNativeFileInfo(NativeFileInfo* info);
  // 73-78. Full paths and their parts.
  virtual int32_t IByPath(const char* path) = 0;
  virtual int32_t IByPath(ConstStringPtr path) = 0;
  virtual int32_t IByParts(ConstStringPtr drive, ConstStringPtr folder, ConstStringPtr name,
                           ConstStringPtr extension) = 0;
  virtual int32_t GetPath(char* out, int16_t size) = 0;
  virtual int32_t GetPath(StringPtr out, int16_t size) = 0;
  virtual int32_t GetParts(StringPtr drive, StringPtr folder, StringPtr name,
                           StringPtr extension) = 0;
  // 79. The base: fork = data fork, last error = 0; answers 1 (a subclass answers 0 and changes
  // nothing while the object is open).
  virtual int32_t ResetFile();
  // 80, 81. *spec = 0 and fsErrBadArgs in the base.
  virtual int32_t GetVolSpec(int16_t* spec);
  virtual int32_t GetDirSpec(int32_t* spec);
  // 82. The base takes the options from the flags (both flag bits removed) and the mirror and
  // asynchronous flags from kSpecifierMirror and kSpecifierAsync; answers 0 (fsErrBadArgs for a
  // null record).
  virtual int32_t IBySpecifier(const tSpecifier* specifier);
  // 83, 84. fsErrBadArgs in the base.
  virtual int32_t IBySpecifier(int16_t volumeSpec, int32_t folderSpec);
  virtual int32_t IBySpecifier(int16_t volumeSpec);
  // 85. The base clears the record and stores the options plus kSpecifierMirror and
  // kSpecifierAsync as set; answers 0 (fsErrBadArgs for a null record).
  virtual int32_t GetSpecifier(tSpecifier* specifier);

 protected:
  // 86. Called at the end of every successful I-by operation.
  virtual int32_t UpdateContext() = 0;
  // 87, 88. fsErrBadArgs in the base.
  virtual int32_t GetQVPOPath(char* out, int16_t size);
  virtual int32_t GetQVPOMirrorPath(char* out, int16_t size);
  // 89, 90. Nothing in the base.
  virtual void MirrorFileStatus(int32_t error, const char* text);
  virtual void MirrorFileStatus(int32_t error);

 public:
  // 91. The class's own open.
  virtual int32_t OpenPriv(tAccessBits access, tShareBits share) = 0;

  // ---- Non-virtual members ----

  void SetMirror(int32_t flag) { mMirror = flag; }
  void SetAsync(int32_t flag) { mAsync = flag; }
  // Installs an idle callback; a null callback installs the global reference and callback.
  void SetAsync(int32_t reference, tFileIdleProc callback);
  // Calls the idle callback with its reference; without one, yields the processor to the other
  // tasks when the object is asynchronous; otherwise does nothing.
  void Idle();
  // on = 1 sets the bits, 0 clears them.
  void SetOptions(uint32_t bits, int32_t on);
  uint32_t GetOptions() const { return mOptions; }
  // Keeps no state in the base class (the mirror layer forwards it to its copy).
  void SetAccess(tAccessBits access, tShareBits share);
  // Write the characters without terminator or length byte; the answer of Write.
  int32_t PutString(const char* text);
  int32_t PutString(ConstStringPtr text);
  // Search lists. FindFirstBySearch / FindNextBySearch enumerate the object's target (its leaf may
  // be a pattern) and then the whole of each later folder of the search, reporting each name once
  // (fsErrBadArgs without a search; fsErrEOF at the end). TrySpecialFolder points the object at
  // folder which (plus the search application's folder for 1-4, plus subFolder except for 7) and
  // name (null: the folder); the target must exist (fsErrNotFound); it records where = which.
  int32_t FindFirstBySearch(tFindResultsC* entry, uint32_t flags);
  int32_t FindNextBySearch(tFindResultsC* entry);
  int32_t TrySpecialFolder(tSpecialFolder which, const char* subFolder, const char* name);
  // Sets the process-wide gbAllowAsyncIO (read by objects constructed later).
  void SetGlobalAsync(int32_t flag);

  // A new plain disk file (defined with the disk file).
  static CFile* NewDiskFile();
  // Installs the global idle callback and its reference.
  static void SetGlobalAsync(int32_t reference, tFileIdleProc callback);
  // Calls the global callback with the global reference; without one, yields the processor when
  // gbAllowAsyncIO is set; otherwise does nothing.
  static void GlobalIdle();

  // The mirror and asynchronous flags.
  int32_t MirrorFlag() const { return mMirror; }
  int32_t AsyncFlag() const { return mAsync; }

 protected:
  // Search info: a cleared record (an existing one has its names released), fsErrNoMemory when
  // it cannot be allocated / released with its names / a duplicate of source (null: this
  // object's is destroyed), fsErrNoMemory when the names cannot be copied.
  int32_t CreateSearchInfo();
  void DestroySearchInfo();
  int32_t CopySearchInfo(const tSearchInfo* source);
  // Appends name with its NUL to the list in names unless it is there already (compared
  // exactly); answers true when it was added.
  static bool AddFindName(ZQHandle names, const char* name);
  // Points the object at the user's own folder of a search (the home folder, the search
  // application's folder, the sub-folder), creating the folders that are missing.
  int32_t IUserFolder(const char* subFolder);
  // Makes the user's own copy of this object's target (found in a shared folder) in copy, which
  // then names it: both forks and the Finder information are copied under a made-up name in the
  // user's folder, which takes the target's name only once the copy is whole (never replacing a
  // file). Nothing is left behind on failure.
  int32_t MakeUserCopy(CFile* copy);

  int32_t mMirror;           // set by SetMirror; read by the mirror layer
  int32_t mAsync;            // blocking calls of this object go to a worker thread
  uint32_t mOptions;         // interpreted by the folder-ID layer
  tSearchInfo* mSearchInfo;  // null until a search runs
  int32_t mIdleRef;          // argument of the idle callback
  tFileIdleProc mIdleProc;   // null = none
  tForkType mFork;           // the fork addressed
  int32_t mLastError;        // set by the base Size
};
