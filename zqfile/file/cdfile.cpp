// CDiskFile: targets, byte I/O with the read buffer, and the platform-call counters.
#include "zqfile/file/cdfile.h"

#include <cstring>
#include <new>

#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqfilewrite.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpath.h"
#include "zqfile/file/zqpdrive.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/text/zqreschain.h"
#include "base/text/zqstring.h"
#include "task/zqtask.h"
#include "task/zqworker_inline.h"

// Names a file or folder on disk, opens it through the platform and moves bytes to and from it,
// optionally through a per-object read buffer. A target is kept as a folder path plus an optional
// leaf name, set by the naming methods while the object is closed; GetPath joins the two again for
// opening and existence tests. Reads and writes work at a 32-bit position kept in the object, and
// each transfer hands its offset to the platform. Requests run directly or, for an async object,
// through the dispatcher, where other tasks may run meanwhile; the busy flag, the buffer use count
// and locally saved positions guard against that. The buffer settings and totals are shared by all
// objects.
int32_t CDiskFile::mFBAllocationSize = 4096;
// The limit starts at 0, and AllocateBuffer refuses whenever the total would reach the limit, so
// no object gets a read buffer until SetBufferLimit raises it.
int32_t CDiskFile::mFBAllocationLimit = 0;
int32_t CDiskFile::mFBAllocated = 0;
int32_t CDiskFile::nFB = 0;

namespace {

// A full path with room for the fork suffix.
constexpr int16_t kFullPathSize = 276;

// Keeps the low 32 bits of an address for the eight-digit fields of the trace lines. The value is
// only printed, so losing the upper half on a 64-bit platform does not matter.
uint32_t Low32(const void* pointer) { return uint32_t(reinterpret_cast<uintptr_t>(pointer)); }

// Translates what other openers may still do. A value outside the three named cases falls to the
// default and shares both reading and writing, the most permissive choice. ShareTrace has the same
// cases and must change along with this.
uint32_t NativeShare(tShareBits share) {
  switch (share) {
    case fsShareWrite:
      return kNativeShareWrite;
    case fsShareRead:
      return kNativeShareRead;
    case fsShareNone:
      return 0;
    default:
      return kNativeShareRead | kNativeShareWrite;
  }
}

const char* ShareTrace(tShareBits share) {
  switch (share) {
    case fsShareWrite:
      return " SH-W";
    case fsShareRead:
      return " SH-R";
    case fsShareNone:
      return " DENYALL";
    default:
      return " SH-RW";
  }
}

// A simple request of the file layer for one handle.
uint32_t DispatchHandle(uint32_t command, tZQNativeHandle handle, uintptr_t p1, int32_t async) {
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = command;
  request.handle = intptr_t(handle);
  request.params[0] = p1;
  return ZQFileDispatch(&request, async);
}

// The checks every read makes first: a wanted count of 0 is a buffered read that succeeds even on a
// closed object; a closed object, a negative count or a null buffer fail with the count set to 0.
// *finished tells whether the answer is final.
int32_t ReadPreambleOf(bool open, void* buffer, int32_t* length, bool* finished) {
  *finished = true;
  // Without a length there is nowhere to report a count, so this is tested before anything reads
  // through the pointer. The order of the next tests matters too: the zero count is accepted
  // before the open test.
  if (length == nullptr) return ZQFileAssertFailed("len != 0", __FILE__, __LINE__);
  if (*length == 0) {
    gZQFileStats.bufferedReads += 1;
    return fsNoErr;
  }
  int32_t error = fsNoErr;
  if (!open) {
    error = fsErrNotOpen;
  } else if (*length < 0) {
    error = ZQFileAssertFailed("*len>=0L", __FILE__, __LINE__);
  } else if (buffer == nullptr) {
    error = ZQFileAssertFailed("p != 0", __FILE__, __LINE__);
  } else {
    *finished = false;
    // The one path that leaves *finished false. The caller's *length is untouched here, since Read
    // and ReadAt still take the wanted count from it.
    return fsNoErr;
  }
  *length = 0;
  return error;
}

bool IsSelfOrParent(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

// Puts back the settings but not mFBAllocated or nFB. Those two count buffers that live objects
// still hold, and each ReleaseBuffer subtracts from them later.
void ZQDiskFileForgetForTests() {
  CDiskFile::mFBAllocationSize = 4096;
  CDiskFile::mFBAllocationLimit = 0;
  std::strcpy(gSearchApp, "Orvanta");
}

CFile* NewDiskFile() { return new CDiskFile; }
CFile* CFile::NewDiskFile() { return ::NewDiskFile(); }

namespace {

// What the resource files of the base library need of this layer, registered when it loads.
int32_t FileExistsForResources(CFile* file) { return file->Exists(); }
// The comma operator lets the registration run as the initialiser of a namespace constant, before
// main in an ordinary program. The stored true has no meaning of its own.
const bool gResFileLayerRegistered = (ZQSetResFileLayer({FileExistsForResources}), true);

}  // namespace

// A negative size is ignored. Size 0 is accepted and turns buffering off for later opens, because
// AllocateBuffer refuses sizes that are not positive. Buffers already allocated keep their old
// size, which each object remembers in mBufferSize.
void CDiskFile::SetBufferSize(int32_t size) {
  if (size >= 0) mFBAllocationSize = size;
}
void CDiskFile::SetBufferLimit(int32_t limit) {
  if (limit >= 0) mFBAllocationLimit = limit;
}
void CDiskFile::GetBufferLimit(int32_t* size, int32_t* allocated, int32_t* limit) {
  if (size != nullptr) *size = mFBAllocationSize;
  if (allocated != nullptr) *allocated = mFBAllocated;
  if (limit != nullptr) *limit = mFBAllocationLimit;
}

// Both handles start as invalid and the buffer as null, which is what IsOpen, EndFind and
// ReleaseBuffer test. No buffer is taken here; a successful OpenPriv asks for one, so objects that
// only name a target cost no buffer memory.
CDiskFile::CDiskFile() {
  mFindFlags = 0;
  mPosition = 0;
  mBuffer = nullptr;
  mBufferStart = 0;
  mBufferSize = 0;
  mBufferValid = 0;
  mBackward = 0;
  mBufferInUse = 0;
  mFolderPath[0] = '\0';
  mLeafName[0] = '\0';
  mHandle = kZQInvalidNativeHandle;
  mWriteTarget = kWriteTargetUnknown;
  mFindHandle = kZQInvalidNativeHandle;
  std::memset(&mFindEntry, 0, sizeof mFindEntry);
  mBusy = 0;
}

// Inside a destructor virtual calls reach this class's own versions, so Close here is
// CDiskFile::Close even for a derived object. A derived class that needs its own close steps must
// run them in its own destructor.
CDiskFile::~CDiskFile() {
  if (IsOpen()) Close(0);
  EndFind();
  ReleaseBuffer();
}

namespace {

// One platform call of a file object in gZQIOCounts; kept inline for the reads and writes.
__attribute__((always_inline)) inline void CountIOOf(int32_t async) {
  // Each call adds one to the total and one to either the async or the sync count, so those two
  // always add up to the calls counted here. The super-hot count is an extra mark on the same
  // call, not a third kind.
  gZQIOCounts.all += 1;
  (async ? gZQIOCounts.async : gZQIOCounts.sync) += 1;
  if (__builtin_expect(ZQTaskIsSuperHotHere(), 0)) gZQIOCounts.superHot += 1;
}

}  // namespace

void CDiskFile::CountIO() { CountIOOf(mAsync); }

// Can be called at any time and more than once: the handle is invalid afterwards whatever the
// platform call did with it, so a second call does nothing.
void CDiskFile::EndFind() {
  if (mFindHandle != kZQInvalidNativeHandle) ZQFindClose(&mFindHandle, mAsync);
  mFindHandle = kZQInvalidNativeHandle;
}

void CDiskFile::AllocateBuffer() {
  if (mBuffer != nullptr) return;
  // The sum is taken in 64 bits so that it cannot overflow, and the limit itself is out of reach.
  // With size 4096 and limit 8192 the first object gets a buffer (4096 < 8192), while the second
  // is refused (4096 + 4096 >= 8192).
  if (mFBAllocationSize <= 0 ||
      int64_t(mFBAllocated) + mFBAllocationSize >= int64_t(mFBAllocationLimit)) {
    return;
  }
  // A failed allocation is not an error: mBuffer stays null and Read then transfers straight into
  // the caller's memory. The totals are raised only after the memory is there.
  mBuffer = new (std::nothrow) char[size_t(mFBAllocationSize)];
  if (mBuffer == nullptr) return;
  ++nFB;
  mBufferSize = mFBAllocationSize;
  mFBAllocated += mBufferSize;
}

void CDiskFile::ReleaseBuffer() {
  if (mBuffer == nullptr) return;
  delete[] mBuffer;
  mBuffer = nullptr;
  --nFB;
  // Subtracts the size this buffer was allocated with, not mFBAllocationSize, which SetBufferSize
  // may have changed since. This must come before mBufferSize is cleared, or the shared total
  // would never go down.
  mFBAllocated -= mBufferSize;
  mBufferSize = 0;
  InvalidateBuffer();
}

// ---- Naming a target ----

int32_t CDiskFile::ResetFile() {
  // An open object keeps its target, since its handle belongs to that file. The 0 returned here is
  // what the naming methods turn into fsErrAlreadyOpen, so they call this before they write any
  // name.
  if (IsOpen()) return 0;
  EndFind();
  CFile::ResetFile();
  mFolderPath[0] = '\0';
  mLeafName[0] = '\0';
  mPosition = 0;
  mBackward = 0;
  return 1;
}

// Does nothing for a plain disk file. IByDrive, IByPath, IByParts and other naming methods return
// its result as their last step, once the folder and leaf hold their final values.
int32_t CDiskFile::UpdateContext() { return fsNoErr; }

namespace {

// Whether the path is the root of the drive letter that the logical drive stands for ("C:\\" or
// "C:"): for such a root the folder test asks whether the letter's drive exists, which the
// drive test has just answered.
bool IsOwnLetterRoot(int16_t drive, const char* path) {
  const int16_t physical = ZQLDriveToPDrive(drive);
  if (physical == kZQNoDrive) return false;
  const char letter = ZQPDrive2Letter(physical);
  // The path's letter is raised to upper case before it is compared, so "c:\" matches drive letter
  // C. "C:\DATA" does not match, because something follows the backslash; such a path still needs
  // the real folder test.
  const char first = path[0] >= 'a' && path[0] <= 'z' ? char(path[0] - 'a' + 'A') : path[0];
  return first == letter && path[1] == ':' &&
         (path[2] == '\0' || (path[2] == '\\' && path[3] == '\0'));
}

}  // namespace

int32_t CDiskFile::IByDrive(int16_t drive) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  if (!ZQDriveExists(drive)) return fsErrNotFound;
  char path[256];
  // The three tests run in this order because the path must be known before it can be compared,
  // and the comparison with the drive's own root saves a platform call. Only a path that is not
  // that root is looked up as a folder.
  if (ZQGetDrivePath(drive, path) != fsNoErr ||
      (!IsOwnLetterRoot(drive, path) && !ZQIsDirectory(path, mAsync))) {
    ResetFile();
    return fsErrNotFound;
  }
  cstrncpy(mFolderPath, path, kZQPathMax);
  ZQCorrectRoot(mFolderPath);
  return UpdateContext();
}

// A plain disk file has no folder-ID address, so this refuses every one, and GetFID, GetVolSpec
// and GetDirSpec hand back zeros with the same error. A closed object also loses its earlier
// target here; an open one keeps it.
int32_t CDiskFile::IByFID(int16_t, int32_t, ConstStringPtr) {
  ResetFile();
  return fsErrBadArgs;
}

int32_t CDiskFile::ISpecialFolder(tSpecialFolder which) {
  static constexpr int32_t kIDs[] = {0, kZQFolderDocuments, kZQFolderLocalAppData,
                                     kZQFolderAppData, kZQFolderCommonAppData};
  // The table is indexed by the enumerator itself, so a new folder kind needs its entry at the
  // matching place and this range test widened. Kinds outside the range are left to the base
  // class.
  if (which < sfDocuments || which > sfCommonAppData) return CFile::ISpecialFolder(which);
  char path[256];
  if (!ZQWinGetSpecialFolder(kIDs[which], path, int32_t(sizeof path)) || path[0] == '\0') {
    return fsErrNotFound;
  }
  const int32_t error = IByPath(path);
  if (error != fsNoErr) return error;
  // IByPath takes a path that is not an existing folder apart into folder and leaf. A leaf here
  // therefore means that the special folder itself does not exist, and the half-usable target is
  // dropped.
  if (mLeafName[0] != '\0') {
    ResetFile();
    return fsErrNotFound;
  }
  return fsNoErr;
}

int32_t CDiskFile::IAppRelative() {
  if (!ResetFile()) return fsErrAlreadyOpen;
  const int32_t error = ZQGetAppRelativePath(mFolderPath, int32_t(sizeof mFolderPath));
  if (error != fsNoErr) {
    ResetFile();
    return error;
  }
  ZQCorrectPath(mFolderPath);
  return UpdateContext();
}

int32_t CDiskFile::IAppRoot() {
  const int32_t error = IAppRelative();
  if (error != fsNoErr) return error;
  // IAppRelative has already stored and corrected the folder, so only its root has to be cut out.
  // UpdateContext runs a second time because the folder has changed since the first.
  ZQTruncateToRoot(mFolderPath);
  return UpdateContext();
}

int32_t CDiskFile::IByParent() {
  if (IsOpen()) return fsErrAlreadyOpen;
  if (mFolderPath[0] == '\0') return fsErrNotFound;
  // ResetFile empties mFolderPath, so the folder is copied first. The leaf is dropped and the step
  // up starts from the folder: a target of folder "C:\A\B" with leaf "X" becomes "C:\A", not
  // "C:\A\B".
  char old[256];
  std::memcpy(old, mFolderPath, sizeof old);
  ResetFile();
  char parent[256];
  ZQSplitPathEx(old, parent, nullptr, 0);
  if (parent[0] == '\0') std::memcpy(parent, old, sizeof parent);  // a root is its own parent
  ZQCorrectPath(parent);
  std::memcpy(mFolderPath, parent, sizeof mFolderPath);
  return UpdateContext();
}

int32_t CDiskFile::IRelative(const char* name, int32_t acceptAny) {
  // ResetFile is not called first, unlike in most naming methods, because the current folder is
  // the starting point. The name is appended to the folder and the leaf is emptied, so the result
  // names a folder.
  if (IsOpen()) return fsErrAlreadyOpen;
  if (name == nullptr || name[0] == '\0') return fsErrNotDirectory;
  if (mFolderPath[0] == '\0') {
    ResetFile();
    return fsErrBadArgs;
  }
  mLeafName[0] = '\0';
  mFork = fsDataFork;
  // At most kZQLeafMax characters of the name take part. With acceptAny set the joined path is not
  // looked up, so a folder that does not exist yet can be named; a failure clears the whole
  // target, including the folder it started from.
  char cut[64];
  cstrncpy(cut, name, kZQLeafMax);
  if (ZQPathCat(mFolderPath, cut) == nullptr || (!acceptAny && !ZQIsDirectory(mFolderPath, mAsync))) {
    ResetFile();
    return fsErrNotFound;
  }
  return UpdateContext();
}

int32_t CDiskFile::IRelative(ConstStringPtr name, int32_t acceptAny) {
  if (name == nullptr) return IRelative(static_cast<const char*>(nullptr), acceptAny);
  char text[64];
  PtoCstrncpy(text, name, kZQLeafMax);
  return IRelative(text, acceptAny);
}

int32_t CDiskFile::ILastComponent(const char* leaf, int32_t conform) {
  if (mFolderPath[0] == '\0') return fsErrNotFound;
  if (IsOpen()) return fsErrAlreadyOpen;
  // A null leaf is a valid request: it turns a file target back into its folder.
  if (leaf == nullptr) {
    mLeafName[0] = '\0';
    return fsNoErr;
  }
  if (conform) {
    char work[256];
    cstrncpy(work, leaf, 255);
    ZQConformNative(work, 0);
    // The cut follows the conforming step, so the limit applies to the conformed name. Without
    // conform an overlong name is refused instead of shortened, and either refusal clears the
    // folder as well as the leaf.
    work[kZQLeafMax] = '\0';
    // A name that conforms to nothing (".." loses its dots) would leave the object naming its
    // folder: refused like "." and "..".
    if (IsSelfOrParent(work) || (work[0] == '\0' && leaf[0] != '\0')) {
      ResetFile();
      return fsErrNotFound;
    }
    std::strcpy(mLeafName, work);
    return fsNoErr;
  }
  if (std::strlen(leaf) > size_t(kZQLeafMax) || IsSelfOrParent(leaf)) {
    ResetFile();
    return fsErrNotFound;
  }
  std::strcpy(mLeafName, leaf);
  return fsNoErr;
}

int32_t CDiskFile::ILastComponent(ConstStringPtr leaf, int32_t conform) {
  if (leaf == nullptr) return ILastComponent(static_cast<const char*>(nullptr), conform);
  char text[256];
  PtoCstrncpy(text, leaf, 255);
  return ILastComponent(text, conform);
}

int32_t CDiskFile::IByPath(const char* path) {
  // The length is tested before the conversion because a Pascal string keeps its length in one
  // byte and cannot hold more than 255 characters. Too long a path still clears the old target. A
  // null path becomes an empty one, which the other overload answers with fsErrBadArgs.
  if (path != nullptr && std::strlen(path) > size_t(kZQPathMax)) {
    if (!ResetFile()) return fsErrAlreadyOpen;
    return fsErrOverflow;
  }
  Str255 p;
  CtoPstrcpy(p, path != nullptr ? path : "");
  return IByPath(static_cast<ConstStringPtr>(p));
}

int32_t CDiskFile::IByPath(ConstStringPtr path) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  if (path == nullptr || path[0] == 0) return fsErrBadArgs;
  char text[256];
  PtoCstrncpy(text, path, 255);
  ZQCorrectPath(text);
  // The whole path is tried as a folder first, and only then split. "C:\DATA\A.TXT" becomes folder
  // "C:\DATA" and leaf "A.TXT" when it is no folder. The folder must exist, but the leaf need not,
  // so a file can be named before it is created.
  if (ZQIsDirectory(text, mAsync)) {
    std::memcpy(mFolderPath, text, sizeof mFolderPath);
    return UpdateContext();
  }
  ZQSplitPathEx(text, mFolderPath, mLeafName, 0);
  if (mFolderPath[0] == '\0' || !ZQIsDirectory(mFolderPath, mAsync)) return fsErrNotFound;
  if (IsSelfOrParent(mLeafName)) {
    ResetFile();
    return fsErrNotFound;
  }
  return UpdateContext();
}

int32_t CDiskFile::IByParts(ConstStringPtr drive, ConstStringPtr folder, ConstStringPtr name,
                            ConstStringPtr extension) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  if (drive == nullptr || drive[0] == 0) return fsErrBadArgs;
  char part[256];
  PtoCstrncpy(part, drive, 255);
  // The folder was just emptied by ResetFile, so the drive is the start of the path and the folder
  // part is joined to it. No part is looked up on the disk here; a target that does not exist is
  // accepted.
  if (ZQPathCat(mFolderPath, part) == nullptr) {
    ResetFile();
    return fsErrOverflow;
  }
  if (folder != nullptr && folder[0] != 0) {
    PtoCstrncpy(part, folder, 255);
    if (ZQPathCat(mFolderPath, part) == nullptr) {
      ResetFile();
      return fsErrOverflow;
    }
  }
  if (name != nullptr) {
    if (name[0] > kZQLeafMax) {
      ResetFile();
      return fsErrBadArgs;
    }
    PtoCstrncpy(mLeafName, name, kZQLeafMax);
    if (IsSelfOrParent(mLeafName)) {
      ResetFile();
      return fsErrBadArgs;
    }
  }
  if (extension != nullptr && extension[0] != 0) {
    const size_t length = std::strlen(mLeafName);
    const bool dot = extension[1] == '.';
    // A Pascal extension has its length in byte 0 and its first character in byte 1. "TXT" after
    // "REPORT" needs 6 + 1 + 3 = 10 characters, and ".TXT" needs 6 + 0 + 4 = 10; both give
    // "REPORT.TXT". The test must precede the copy, which writes straight into mLeafName.
    if (length + (dot ? 0 : 1) + extension[0] > size_t(kZQLeafMax)) {
      ResetFile();
      return fsErrOverflow;
    }
    char* at = mLeafName + length;
    if (!dot) *at++ = '.';
    std::memcpy(at, extension + 1, extension[0]);
    // The copied Pascal bytes carry no terminator, so it is added by hand.
    at[extension[0]] = '\0';
  }
  return UpdateContext();
}

int32_t CDiskFile::IBySpecifier(const tSpecifier* specifier) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  if (specifier == nullptr) return fsErrBadArgs;
  CFile::IBySpecifier(specifier);
  // Null strings count as empty and both copies are bounded. Nothing is checked on the disk, so a
  // specifier can name something that does not exist. The strings must not lie in this object's
  // own path fields, which ResetFile has just emptied.
  cstrncpy(mFolderPath, specifier->folderPath != nullptr ? specifier->folderPath : "", kZQPathMax);
  cstrncpy(mLeafName, specifier->leafName != nullptr ? specifier->leafName : "", kZQLeafMax);
  mFork = specifier->fork;
  return UpdateContext();
}

int32_t CDiskFile::IBySpecifier(int16_t, int32_t) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  return fsErrBadArgs;
}

int32_t CDiskFile::IBySpecifier(int16_t) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  return fsErrBadArgs;
}

int32_t CDiskFile::GetSpecifier(tSpecifier* specifier) {
  if (specifier == nullptr) return fsErrBadArgs;
  if (mFolderPath[0] == '\0') return fsErrNotFound;
  CFile::GetSpecifier(specifier);
  specifier->volume = 0;
  specifier->folderID = 0;
  specifier->fork = mFork;
  // These point into this object's own fields. They follow every later change of the target and
  // end with the object, so a caller that needs the names for longer must copy them.
  specifier->folderPath = mFolderPath;
  specifier->leafName = mLeafName;
  return fsNoErr;
}

int32_t CDiskFile::GetVolSpec(int16_t* spec) {
  if (spec != nullptr) *spec = 0;
  return fsErrBadArgs;
}

int32_t CDiskFile::GetDirSpec(int32_t* spec) {
  if (spec != nullptr) *spec = 0;
  return fsErrBadArgs;
}

// ---- Reading the target back ----

int32_t CDiskFile::GetPath(char* out, int16_t size) {
  if (out == nullptr || size <= 3) return fsErrOverflow;
  out[0] = '\0';
  const size_t folderLength = std::strlen(mFolderPath);
  if (folderLength > size_t(size - 1)) return fsErrOverflow;
  char path[256];
  std::memcpy(path, mFolderPath, folderLength + 1);
  if (mLeafName[0] != '\0') {
    // The size includes the terminator. Folder "C:\DATA" (7) with leaf "A.TXT" (5) gives 7 + 1 + 5
    // = 13 characters, so size 14 is the smallest that passes. The result is built in a local
    // copy, and out stays empty on this failure.
    if (folderLength + 1 + std::strlen(mLeafName) >= size_t(size) ||
        ZQPathCat(path, mLeafName) == nullptr) {
      return fsErrOverflow;
    }
  } else {
    ZQCorrectRoot(path);
  }
  // The length is tested again because joining the parts or correcting the root may have changed
  // it since the first test.
  if (std::strlen(path) > size_t(size - 1)) return fsErrOverflow;
  std::strcpy(out, path);
  return fsNoErr;
}

int32_t CDiskFile::GetPath(StringPtr out, int16_t size) {
  if (out == nullptr) return fsErrOverflow;
  out[0] = 0;
  char text[256];
  // The path is built at full length first, and size bounds only the final copy. A path that is
  // too long for the caller's size therefore does not give fsErrOverflow here, unlike in the char
  // overload.
  const int32_t error = GetPath(text, 255);
  if (error != fsNoErr) return error;
  CtoPstrncpy(out, text, size < 0 ? 0 : size);
  return fsNoErr;
}

int32_t CDiskFile::GetFileName(char* out) {
  if (out == nullptr) return fsErrOverflow;
  std::strcpy(out, mLeafName);
  return fsNoErr;
}

int32_t CDiskFile::GetFileName(StringPtr out) {
  if (out == nullptr) return fsErrOverflow;
  CtoPstrcpy(out, mLeafName);
  return fsNoErr;
}

int32_t CDiskFile::GetComponent(int16_t index, char* out) {
  if (out == nullptr) return fsErrBadArgs;
  out[0] = '\0';
  // Index -1 asks for the last part of the folder path, never for the leaf. "C:\DATA\IN" gives
  // "IN"; a root such as "C:\" has nothing after its last backslash and gives fsErrEOF.
  if (index == -1) {
    if (mFolderPath[0] == '\0') return fsErrEOF;
    const char* slash = std::strrchr(mFolderPath, '\\');
    const char* last = slash != nullptr ? slash + 1 : mFolderPath;
    if (*last == '\0') return fsErrEOF;
    std::strcpy(out, last);
    return fsNoErr;
  }
  if (index < 0) return fsErrBadArgs;
  const int32_t error = ZQGetComponent(mFolderPath, index, out);
  if (error == fsNoErr && out[0] == '\0') return fsErrEOF;
  return error;
}

int32_t CDiskFile::GetComponent(int16_t index, StringPtr out) {
  if (out == nullptr) return fsErrBadArgs;
  char text[256];
  const int32_t error = GetComponent(index, text);
  CtoPstrcpy(out, error == fsNoErr ? text : "");
  return error;
}

int32_t CDiskFile::GetParts(StringPtr drive, StringPtr folder, StringPtr name,
                            StringPtr extension) {
  if (mFolderPath[0] == '\0') return fsErrBadArgs;
  const char* colon = std::strchr(mFolderPath, ':');
  if (drive != nullptr) {
    if (colon != nullptr) {
      DatatoPstrncpy(drive, mFolderPath, int32_t(colon - mFolderPath + 1), 255);
    } else {
      drive[0] = 0;
    }
  }
  if (folder != nullptr) {
    const char* rest = colon != nullptr ? colon + 1 : mFolderPath;
    CtoPstrcpy(folder, *rest != '\0' ? rest : "\\");
  }
  // The split is at the first dot: "A.B.TXT" gives name "A" and extension ".B.TXT". The extension
  // keeps its dot, a form that IByParts accepts without adding another.
  const char* dot = std::strchr(mLeafName, '.');
  if (name != nullptr) {
    DatatoPstrncpy(name, mLeafName,
                   int32_t(dot != nullptr ? dot - mLeafName : int32_t(std::strlen(mLeafName))), 255);
  }
  if (extension != nullptr) CtoPstrcpy(extension, dot != nullptr ? dot : "");
  return fsNoErr;
}

int32_t CDiskFile::GetFID(int16_t* volume, int32_t* folderID, StringPtr leaf) {
  if (volume != nullptr) *volume = 0;
  if (folderID != nullptr) *folderID = 0;
  if (leaf != nullptr) leaf[0] = 0;
  return fsErrBadArgs;
}

int32_t CDiskFile::GetDrive(int16_t* drive) {
  if (drive != nullptr) *drive = 0;
  // A path that starts with a backslash has no drive letter to look up.
  if (mFolderPath[0] == '\0' || mFolderPath[0] == '\\') return fsErrBadArgs;
  return ZQGetDriveFromPath(mFolderPath, drive);
}

uint32_t CDiskFile::ObjType() { return CFile::ObjType() | kObjTypeDiskFile; }

int32_t CDiskFile::Exists() {
  char path[kFullPathSize + 1];
  if (GetPath(path, kFullPathSize) != fsNoErr || path[0] == '\0') return 0;
  return ZQPathExists(path, mAsync);
}

int32_t CDiskFile::IsOpen() { return mHandle != kZQInvalidNativeHandle ? 1 : 0; }

int32_t CDiskFile::IsDirectory() {
  // A folder target is one with a folder path, no leaf and not the resource fork. The disk is
  // asked only when all three hold.
  if (mFork == fsResourceFork || mLeafName[0] != '\0' || mFolderPath[0] == '\0') return 0;
  return ZQIsDirectory(mFolderPath, mAsync);
}

// ---- Byte I/O ----

int32_t CDiskFile::OpenPriv(tAccessBits access, tShareBits share) {
  gZQFileStats.opens += 1;
  while (mBusy) GiveUpCPU();
  // Tested after the wait, since the task that was busy may have opened this very object in the
  // meantime.
  if (IsOpen()) return fsErrAlreadyOpen;
  char path[kFullPathSize + 16];
  int32_t error = GetPath(path, kFullPathSize);
  if (error != fsNoErr) return error;
  FSPRINTF("ZQFile: Open(\"%s\")", path);
  if (mFork == fsResourceFork && ZQAdjustPath4Fork(path, mFork) != fsNoErr) return fsErrNotFound;
  InvalidateBuffer();
  mBackward = 0;
  if ((access & (fsRead | fsWrite)) == 0) {
    return ZQFileAssertFailed("((AccessBits&fsRead)|(AccessBits&fsWrite))", __FILE__, __LINE__);
  }
  uint32_t nativeAccess = 0;
  if (access & fsRead) nativeAccess |= kNativeAccessRead;
  if (access & fsWrite) nativeAccess |= kNativeAccessWrite;
  FSPRINTF("%s", nativeAccess == 3 ? "R/W" : nativeAccess == 2 ? "W/O" : "R/O");
  FSPRINTF("%s", ShareTrace(share));
  uint32_t flags = gZQFileWriteThru ? kNativeWriteThrough : 0;
  // While an async open is under way other tasks run, and this flag keeps them from starting a
  // second open on the object. Each return between here and the reset would leave them waiting
  // forever, so the flag is cleared before the error is looked at.
  mBusy = 1;
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  if (mAsync) {
    FSPRINTF("\n");
    if (gZQFileOverlapped) flags |= kNativeOverlapped;
    tZQWorkerReq request;
    oswInitReq(&request);
    request.command = fswOpen;
    request.params[0] = nativeAccess;
    request.params[1] = NativeShare(share);
    request.params[2] = flags;
    request.params[4] = reinterpret_cast<uintptr_t>(path);
    error = int32_t(ZQFileDispatch(&request, mAsync));
    handle = tZQNativeHandle(request.handle);
  } else {
    error = ZQNativeOpenFile(path, nativeAccess, NativeShare(share), flags, &handle);
  }
  mBusy = 0;
  CountIO();
  if (error != 0) {
    FSPRINTF(" - error %lu (%08lxh)\n", uint32_t(error), uint32_t(error));
    return TranslateNativeError(error);
  }
  // The object counts as open from here on, so a failed open leaves no handle, buffer or open-file
  // count behind. The write target is learned only after the first successful write through this
  // handle.
  mHandle = handle;
  mWriteTarget = kWriteTargetUnknown;
  mPosition = 0;
  AllocateBuffer();
  gZQFileStats.openFiles += 1;
  FSPRINTF(" - OK (%08lXh) [+%lu]\n", uint32_t(handle), uint32_t(gZQFileStats.openFiles));
  return fsNoErr;
}

// Inline in the reads and writes of this file: a write of a few bytes is mostly this path.
__attribute__((always_inline)) inline int32_t CDiskFile::Transfer(bool write, void* buffer,
                                                                 uint32_t count, uint32_t offset,
                                                                 uint32_t* done) {
  // Where the dispatcher would run the request inline on this thread, the transfer is made here
  // with the same counts, without packing a request.
  if (__builtin_expect(oswRunsInline(mAsync), 1)) {
    // A small read of bytes the page cache holds is answered through the file's read window:
    // an object's record and its body, or a run of a container's items, cost one platform call
    // instead of one each.
    if (!write && count <= kZQNativeWindowLargest &&
        ZQFileReadCached(mHandle, buffer, count, int64_t(offset), done) == 0) {
      // Tells the dispatcher's counters about a request that never passed through it, so the
      // totals stay the same whichever path served the read.
      oswInlineDone(0);
      CountIOOf(mAsync);
      return 0;
    }
    const int32_t error =
        int32_t(ZQFileTransferInline(write, mHandle, buffer, count, int64_t(offset), done));
    oswInlineDone(uint32_t(error));
    CountIOOf(mAsync);
    // A failed write may still have put bytes on the disk (a full disk): they are counted.
    if (error != 0 && !write) *done = 0;
    return error;
  }
  // A read the page cache holds whole waits for nothing: it is served here, as a worker would
  // serve it, without the round trip to a worker thread.
  if (!write && ZQFileReadCached(mHandle, buffer, count, int64_t(offset), done) == 0) {
    oswInlineDone(0);
    CountIO();
    return 0;
  }
  // The offset travels in the request for every object: one positioned platform call. The
  // worker falls back to a seek and a plain transfer when the platform refuses offsets.
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = write ? fswWrite : fswRead;
  request.handle = intptr_t(mHandle);
  request.bytes = count;
  request.overlapped.offset = offset;
  request.overlapped.offsetHigh = 0;
  request.params[4] = reinterpret_cast<uintptr_t>(buffer);
  // This points into the request itself, so the request must stay in place in this frame until the
  // dispatch returns; a copy of it would still refer to the original.
  request.params[5] = reinterpret_cast<uintptr_t>(&request.overlapped);
  const int32_t error = int32_t(ZQFileDispatch(&request, mAsync));
  CountIOOf(mAsync);
  // A failed write may still have put bytes on the disk (a full disk): they are counted.
  *done = error == 0 || write ? request.bytes : 0;
  return error;
}

int32_t CDiskFile::Read(void* buffer, int32_t* length) {
  gZQFileStats.reads += 1;
  bool finished = false;
  const int32_t early = ReadPreambleOf(IsOpen(), buffer, length, &finished);
  if (finished) return early;
  // Remembered so that the end of the read can tell whether another task got a turn while this one
  // waited.
  const uint32_t switches = ZQTaskSwitches(0);
  const uint32_t count = uint32_t(*length);
  const uint64_t end = uint64_t(mPosition) + count;
  // Reads as large as the buffer or larger go straight into the caller's memory: the buffer
  // would only add a copy.
  const bool useBuffer =
      mBuffer != nullptr && count < uint32_t(mBufferSize) && mBufferInUse == 0;
  // A hit needs the whole request inside the valid bytes; a partial overlap goes to the platform.
  // The end is a 64-bit sum, so a position near the 32-bit top cannot wrap and look like a hit.
  if (useBuffer && mPosition >= mBufferStart && end <= uint64_t(mBufferStart) + mBufferValid) {
    std::memcpy(buffer, mBuffer + (mPosition - mBufferStart), count);
    mPosition += count;
    gZQFileStats.bufferedReads += 1;
    gZQFileStats.bytesRead += count;
    return fsNoErr;
  }
  // Another task may move the position while this one waits for the platform: the read is
  // placed, and the position moved on, from where it was asked.
  const uint32_t start = mPosition;
  uint32_t fillStart = start;
  if (useBuffer && mBackward) {
    // The fill is placed to end where the request ends, so the bytes before it are ready for the
    // next step back. With a 4096-byte buffer, position 10000 and count 100 it starts at 10100 -
    // 4096 = 6004. Near the file's start it begins at 0 instead of going negative.
    fillStart = end < uint64_t(mBufferSize) ? 0 : uint32_t(end - uint64_t(mBufferSize));
    // One backward fill per backward seek: a reader walking backwards seeks before every read
    // and sets the flag again, while a reader that rewound and now reads forwards must not get
    // a fill that ends at its request (one platform read per read).
    mBackward = 0;
  }
  // Marks the buffer as taken while the platform fills it. A second task's read then goes around
  // the buffer, and Close waits for the count to drop before it frees the memory.
  if (useBuffer) ++mBufferInUse;
  FS2PRINTF("CDiskFile[%08lX]: READ [@%08lXh] %lu (%lXh) -- ", uint32_t(mHandle), Low32(buffer),
            count, count);
  uint32_t done = 0;
  const int32_t native = useBuffer
                             ? Transfer(false, mBuffer, uint32_t(mBufferSize), fillStart, &done)
                             : Transfer(false, buffer, count, start, &done);
  int32_t result = fsNoErr;
  uint32_t got = 0;
  if (native != 0) {
    FS2PRINTF("FAILED! %lu (%lXh)\n", uint32_t(native), uint32_t(native));
    // The fill may have written part of the buffer: its old contents are gone.
    if (useBuffer) InvalidateBuffer();
    result = TranslateNativeError(native);
  } else if (useBuffer) {
    mBufferStart = fillStart;
    mBufferValid = done;
    // The distance from the start of the fill to the wanted bytes, 0 for a forward read. In the
    // backward example it is 10000 - 6004 = 3996; if only 4050 bytes arrive, the caller gets 4050
    // - 3996 = 54 of its 100 and fsErrEOF.
    const uint32_t within = start - fillStart;
    if (done < within + count) {
      got = done > within ? done - within : 0;
      FS2PRINTF("PARTIAL %lu (%lXh)\n", got, got);
      result = fsErrEOF;
    } else {
      got = count;
      FS2PRINTF("OK %lu (%lXh)\n", got, got);
    }
    std::memcpy(buffer, mBuffer + within, got);
    mPosition = start + got;
  } else {
    got = done;
    FS2PRINTF("%s %lu (%lXh)\n", got < count ? "PARTIAL" : "OK", got, got);
    if (got < count) result = fsErrEOF;
    mPosition = start + got;
  }
  *length = int32_t(got);
  gZQFileStats.bytesRead += got;
  if (useBuffer) --mBufferInUse;
  // Gives other tasks a turn only when none ran during the read, so a long run of quick reads
  // cannot hold the scheduler thread and a read that already waited does not yield twice.
  if (gIOYield && ZQTaskSwitches(0) == switches) GiveUpCPU();
  return result;
}

int32_t CDiskFile::Write(const void* buffer, int32_t length) {
  gZQFileStats.writes += 1;
  if (length == 0) {
    gZQFileStats.zeroWrites += 1;
    return fsNoErr;
  }
  gZQFileStats.bytesWritten += length;
  if (!IsOpen()) return fsErrNotOpen;
  if (length < 0) return ZQFileAssertFailed("len>=0L", __FILE__, __LINE__);
  if (buffer == nullptr) return ZQFileAssertFailed("p != 0", __FILE__, __LINE__);
  // The buffer may hold the bytes about to be overwritten. It is dropped before the transfer, so
  // that even a failed or partial write cannot leave old contents to be read back.
  InvalidateBuffer();
  // The usual write: the handle's write target known, no trace, and the dispatcher would run the
  // request inline. The transfer is made here with the dispatcher's counts, and no handle is
  // looked up.
  if (__builtin_expect(mWriteTarget >= 0 && (debugFS & 0x2) == 0 && oswRunsInlineHere(mAsync),
                       1)) {
    uint32_t done = 0;
    const int32_t native = int32_t(
        ZQFileWriteAt(mHandle, mWriteTarget, buffer, uint32_t(length), mPosition, &done));
    oswInlineDoneHere(uint32_t(native));
    CountIOOf(mAsync);
    if (__builtin_expect(native == 0 && done == uint32_t(length), 1)) {
      mPosition += done;
      return fsNoErr;
    }
    return WriteFailed(native, done, length, false);
  }
  return WriteThroughHandle(buffer, length);
}

__attribute__((noinline)) int32_t CDiskFile::WriteThroughHandle(const void* buffer,
                                                               int32_t length) {
  // The trace bit is read once: every write asks it.
  const bool trace = __builtin_expect((debugFS & 0x2) != 0, 0);
  if (trace) {
    FS2Print("ZQFile[%08lX]: WRITE [@%08lXh] %lu (%lXh) -- ", uint32_t(mHandle), Low32(buffer),
             uint32_t(length), uint32_t(length));
    if (mAsync) FS2Print("\n");
  }
  uint32_t done = 0;
  const int32_t native =
      Transfer(true, const_cast<void*>(buffer), uint32_t(length), mPosition, &done);
  if (__builtin_expect(native != 0 || done < uint32_t(length), 0)) {
    return WriteFailed(native, done, length, trace);
  }
  // The handle has been written through (its close reaches the disk): the next writes can go
  // straight to its target.
  if (mWriteTarget == kWriteTargetUnknown) {
    const int32_t target = ZQNativeWriteTarget(mHandle);
    // A handle without a direct target is remembered as -1. The quick path in Write needs a value
    // of 0 or more, so its writes keep coming through this method.
    mWriteTarget = target >= 0 ? target : -1;
  }
  mPosition += done;
  if (trace) FS2Print("OK %lu (%lXh)\n", done, done);
  return fsNoErr;
}

// Decides by the bytes that arrived, not by the platform's error alone. For a write of 100: an
// error with 0 done gives the translated error and the position stays; 40 done moves the position
// by 40 and gives fsErrWrite; 100 done counts as success even if an error came with it.
__attribute__((noinline)) int32_t CDiskFile::WriteFailed(int32_t native, uint32_t done,
                                                        int32_t length, bool trace) {
  if (native != 0 && done == 0) {
    if (trace) FS2Print("FAILED (%u)! %lu (%lXh)\n", uint32_t(native), 0u, 0u);
    return TranslateNativeError(native);
  }
  // Bytes that reached the disk move the position, also when the platform then failed.
  mPosition += done;
  if (done < uint32_t(length)) {
    if (trace) FS2Print("FAILED! %lu (%lXh)\n", done, done);
    return fsErrWrite;
  }
  if (trace) FS2Print("OK %lu (%lXh)\n", done, done);
  return fsNoErr;
}

namespace {

// Where a positioned transfer happens; false for a mode it does not take or a negative place.
bool PlaceOf(tSeekOptions mode, int32_t offset, uint32_t position, uint32_t* place) {
  // Computed in 64 bits so that a step back past the start shows as negative instead of wrapping:
  // position 10 with offset -20 gives -10 and is refused.
  int64_t at;
  switch (mode) {
    case fsFromStart:
    case fsAtOffset:
      at = offset;
      break;
    case fsFromCurrent:
      at = int64_t(position) + offset;
      break;
    default:
      return false;
  }
  if (at < 0 || at > 0xFFFFFFFFll) return false;
  *place = uint32_t(at);
  return true;
}

}  // namespace

int32_t CDiskFile::ReadAt(void* buffer, int32_t* length, int32_t offset, tSeekOptions mode) {
  gZQFileStats.reads += 1;
  bool finished = false;
  const int32_t early = ReadPreambleOf(IsOpen(), buffer, length, &finished);
  if (finished) return early;
  uint32_t place = 0;
  if (!PlaceOf(mode, offset, mPosition, &place)) {
    *length = 0;
    return fsErrBadArgs;
  }
  const uint32_t count = uint32_t(*length);
  FS2PRINTF("CDiskFile[%08lX]: READ(At) at %lu [into %08lXh] %lu (%lXh) -- ", uint32_t(mHandle),
            place, Low32(buffer), count, count);
  uint32_t done = 0;
  // Goes straight to the caller's memory and never uses or changes the read buffer, which
  // therefore stays valid for later sequential reads.
  const int32_t native = Transfer(false, buffer, count, place, &done);
  if (native != 0) {
    FS2PRINTF("FAILED! %lu (%lXh)\n", uint32_t(native), uint32_t(native));
    *length = 0;
    return TranslateNativeError(native);
  }
  FS2PRINTF("%s %lu (%lXh)\n", done < count ? "PARTIAL" : "OK", done, done);
  *length = int32_t(done);
  gZQFileStats.bytesRead += done;
  if (mode != fsAtOffset) mPosition += done;
  return done < count ? fsErrEOF : fsNoErr;
}

int32_t CDiskFile::WriteAt(const void* buffer, int32_t length, int32_t offset, tSeekOptions mode) {
  gZQFileStats.writes += 1;
  if (length == 0) {
    gZQFileStats.zeroWrites += 1;
    return fsNoErr;
  }
  gZQFileStats.bytesWritten += length;
  if (!IsOpen()) return fsErrNotOpen;
  if (length < 0) return ZQFileAssertFailed("len>=0L", __FILE__, __LINE__);
  if (buffer == nullptr) return ZQFileAssertFailed("p != 0", __FILE__, __LINE__);
  uint32_t place = 0;
  // A refused place returns before the buffer is dropped, since nothing will be written.
  if (!PlaceOf(mode, offset, mPosition, &place)) return fsErrBadArgs;
  InvalidateBuffer();
  FS2PRINTF("ZQFile[%08lX]: WRITE(At) at %lu [from %08lXh] %lu (%lXh) -- ", uint32_t(mHandle),
            place, Low32(buffer), uint32_t(length), uint32_t(length));
  uint32_t done = 0;
  const int32_t native = Transfer(true, const_cast<void*>(buffer), uint32_t(length), place, &done);
  // Only a failure that wrote nothing reports the platform's own error. Once some bytes are on the
  // disk, a short write is reported as fsErrWrite.
  if (native != 0 && done == 0) {
    FS2PRINTF("FAILED (%u)! %lu (%lXh)\n", uint32_t(native), 0u, 0u);
    return TranslateNativeError(native);
  }
  if (mode != fsAtOffset) mPosition += done;
  if (done < uint32_t(length)) {
    FS2PRINTF("FAILED! %lu (%lXh)\n", done, done);
    return fsErrWrite;
  }
  FS2PRINTF("OK %lu (%lXh)\n", done, done);
  return fsNoErr;
}

// Returns the new position, or -1 on failure, not an error code. Only fsFromEnd needs an open file
// and a platform call; the other modes are arithmetic on the stored position and do not check it
// against the file's end.
int32_t CDiskFile::Seek(int32_t offset, tSeekOptions mode) {
  FS2PRINTF("ZQFile[%08lX]: SEEK(%lu,%s) [%08lXh] -- ", uint32_t(mHandle), uint32_t(offset),
            mode == fsFromStart ? "BOF" : mode == fsFromEnd ? "EOF" : "REL", mPosition);
  int64_t target;
  if (mode == fsFromEnd) {
    if (!IsOpen()) return -1;
    const int32_t end = ZQFileSeek(mHandle, offset, 2, mAsync);
    CountIO();
    if (end == -1) {
      FS2PRINTF("FAILED!\n");
      return -1;
    }
    target = end;
  } else if (mode == fsFromCurrent) {
    target = int64_t(mPosition) + offset;
  } else {
    target = offset;
  }
  // The upper bound is the largest value the signed result can carry. A refused seek leaves both
  // the position and the backward flag as they were.
  if (target < 0 || target > 0x7FFFFFFF) return -1;
  const uint32_t old = mPosition;
  mPosition = uint32_t(target);
  // Read uses this to place its next buffer fill before the request instead of after it, and
  // clears it when it does.
  mBackward = mPosition < old ? 1 : 0;
  FS2PRINTF("OK - OK (%lu, %08lXh)\n", mPosition, mPosition);
  return int32_t(mPosition);
}

int32_t CDiskFile::Sense() {
  if (!IsOpen()) {
    FS2PRINTF("CDiskFile: Sense -- File NOT open!\n");
    return -1;
  }
  FS2PRINTF("CDiskFile[%08lX]: Sense -- OK (%lu, %08lXh)\n", uint32_t(mHandle), mPosition,
            mPosition);
  return int32_t(mPosition);
}

int32_t CDiskFile::SetEOF(int32_t length) {
  FS2PRINTF("ZQFile[%08lX]: SETEOF %lu (%08lXh) -- ", uint32_t(mHandle), uint32_t(length),
            uint32_t(length));
  // Bytes beyond the new end could otherwise still be served from the buffer. The position is left
  // alone, so after a shortening it may lie past the end.
  InvalidateBuffer();
  if (!IsOpen()) {
    FS2PRINTF("NOT OPEN!\n");
    return fsErrNotOpen;
  }
  if (length < 0) return fsErrBadArgs;
  int32_t native;
  if (mAsync) {
    FS2PRINTF("\n");
    native = int32_t(DispatchHandle(fswSetEOF, mHandle, uintptr_t(length), mAsync));
  } else {
    native = ZQNativeSetEndOfFile(mHandle, length);
  }
  CountIO();
  if (native != 0) {
    const int32_t error = TranslateNativeError(native);
    FS2PRINTF("FAILED! (%lu, %lX)\n", uint32_t(error), uint32_t(error));
    return error;
  }
  FS2PRINTF("SUCCESS!\n");
  return fsNoErr;
}

int32_t CDiskFile::Flush() {
  if (!IsOpen()) return fsErrNotOpen;
  const int32_t native = mAsync ? int32_t(DispatchHandle(fswFlush, mHandle, 0, mAsync))
                                : ZQNativeFlushFile(mHandle);
  CountIO();
  return TranslateNativeError(native);
}

// Flushes just this file and drops the result, so it reports success even for a closed object.
int32_t CDiskFile::FlushVol() {
  Flush();
  return fsNoErr;
}

int32_t CDiskFile::Close(int32_t) {
  if (!IsOpen()) return fsErrNotOpen;
  FSPRINTF("ZQFile[%08lX]: CLOSE -- ", uint32_t(mHandle));
  // Another task's read may still be filling the buffer on a worker thread.
  while (mBufferInUse != 0 && ZQTaskIsTasking()) GiveUpCPU();
  // Must follow the wait above: freeing the buffer while a worker still writes into it would
  // damage other memory. That wait runs only while tasks are being scheduled, since otherwise no
  // other task could lower the count.
  InvalidateBuffer();
  ReleaseBuffer();
  const tZQNativeHandle handle = mHandle;
  // The object is marked closed before the platform call. An async close lets other tasks run, and
  // they must neither use the old handle nor close it a second time.
  mHandle = kZQInvalidNativeHandle;
  mWriteTarget = kWriteTargetUnknown;
  mPosition = 0;
  int32_t native;
  if (mAsync) {
    FSPRINTF("\n");
    native = int32_t(DispatchHandle(fswClose, handle, 0, mAsync));
  } else {
    native = ZQNativeCloseFile(handle);
  }
  CountIO();
  if (native != 0) {
    FSPRINTF("FAILED!\n");
    return TranslateNativeError(native);
  }
  gZQFileStats.openFiles -= 1;
  FSPRINTF("OK [+%lu]\n", uint32_t(gZQFileStats.openFiles));
  return fsNoErr;
}

int32_t CDiskFile::Size() {
  const bool wasOpen = IsOpen() != 0;
  int32_t position = 0;
  if (!wasOpen) {
    // A closed file is opened just for the measurement, sharing both reading and writing so that
    // it can be measured beside other users, and is closed again below. An open error is returned
    // in place of the size.
    const int32_t error = Open(fsRead, fsShareReadWrite);
    if (error != fsNoErr) return error;
  } else {
    position = Sense();
  }
  const int32_t size = Seek(0, fsFromEnd);
  if (wasOpen) {
    // Measuring moves the position to the end, so an open file's position is put back where its
    // owner left it.
    Seek(position, fsFromStart);
  } else {
    Close(0);
  }
  return size == -1 ? int32_t(fsErrSeek) : size;
}

int32_t CDiskFile::StealFile(CDiskFile* other) {
  // Stealing from itself is refused because the steps below would close the handle and then clear
  // it.
  if (other == nullptr || other == this) return fsErrBadArgs;
  if (IsOpen()) Close(1);
  InvalidateBuffer();
  // Ownership of the handle moves, so exactly one object closes it and the open-file count needs
  // no change. The folder and leaf are not taken over: this object keeps its own target name.
  mHandle = other->mHandle;
  mWriteTarget = other->mWriteTarget;
  mPosition = other->mPosition;
  other->mHandle = kZQInvalidNativeHandle;
  other->mWriteTarget = kWriteTargetUnknown;
  other->mPosition = 0;
  other->InvalidateBuffer();
  // The other object's buffer is freed before this one asks for its own, which can make the room
  // it needs below the shared limit.
  other->ReleaseBuffer();
  if (IsOpen()) AllocateBuffer();
  return fsNoErr;
}

// Sets the target without looking at the disk or testing whether the object is open. The caller
// has to know whether the path is a folder, because that alone decides if the last part becomes
// the leaf.
void CDiskFile::TakePath(const char* path, bool isFolder) {
  if (isFolder) {
    cstrncpy(mFolderPath, path, kZQPathMax);
    mLeafName[0] = '\0';
  } else {
    ZQSplitPathEx(path, mFolderPath, mLeafName, 0);
  }
}
