/*
 * Supplies the base behaviour of file objects: default answers for optional operations, idling,
 * option flags and the record of a search. Retargeting ends in virtual calls: IByFile passes a
 * specifier from one object to the other, while the special-folder operations fetch a path and
 * hand it to IByPath. Each object owns its search record, which is either null or a live
 * allocation. The idle globals and gbAllowAsyncIO are process-wide, but objects take copies of
 * them, so a later change does not reach an object that already has its copy.
 */
#include "zqfile/file/cffile.h"

#include <cstring>
#include <new>

#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/mem/zqmem.h"
#include "task/zqtask.h"

int32_t gbAllowAsyncIO = 0;
int32_t CFile::GlobalAsyncRef = 0;
tFileIdleProc CFile::GlobalAsyncFunc = nullptr;

namespace {

// Option bit cleared while an object is pointed at a special folder.
constexpr uint32_t kOptionClearedForSpecialFolders = 0x1;
// Characters a special folder's path may have.
constexpr int32_t kZQSpecialFolderSize = 255;

}  // namespace

// The search pointer has to start as null, because CreateSearchInfo and the destructor treat any
// other value as a record this object owns. The qualified ResetFile call runs the base version, as
// the subclass parts do not exist yet.
CFile::CFile() {
  mSearchInfo = nullptr;
  CFile::ResetFile();
  mMirror = 0;
  mAsync = gbAllowAsyncIO;
  mOptions = gDefaultFileOptions;
  mIdleRef = 0;
  mIdleProc = nullptr;
}

CFile::~CFile() { DestroySearchInfo(); }

int32_t CFile::IByFile(CFile* other) {
  if (other == nullptr) return fsErrBadArgs;
  // Bits this class has and the other lacks block the transfer. With 0x3 here and 0x1 there, 0x3 &
  // ~0x1 leaves 0x2 and the call is refused; with 0x1 here and 0x3 there nothing is left and it
  // goes on.
  if ((ObjType() & ~other->ObjType()) != 0) return fsErrBadArgs;
  tSpecifier specifier;
  int32_t error = other->GetSpecifier(&specifier);
  if (error != fsNoErr) return error;
  error = IBySpecifier(&specifier);
  if (error != fsNoErr) return error;
  // The target has already changed by now, so running out of memory here reports an error without
  // restoring the old target.
  return CopySearchInfo(other->mSearchInfo);
}

int32_t CFile::ISpecialFolder(tSpecialFolder which) {
  char path[256];
  const int32_t error = ZQGetSpecialFolder(which, path, kZQSpecialFolderSize);
  if (error != fsNoErr) return error;
  // The whole option word is saved and put back whether IByPath succeeds or fails, so any option
  // change made during that call is dropped too.
  const uint32_t saved = mOptions;
  mOptions &= ~kOptionClearedForSpecialFolders;
  const int32_t result = IByPath(path);
  mOptions = saved;
  return result;
}


namespace {

// The path buffer must hold 256 bytes, as in the four callers below. Those callers go straight to
// IByPath and, unlike ISpecialFolder, leave the option bit as it is.
int32_t PathOfSpecialFolder(int32_t which, char* path) {
  return ZQGetSpecialFolder(which, path, kZQSpecialFolderSize);
}

}  // namespace

int32_t CFile::IAppRelative() {
  char path[256];
  const int32_t error = PathOfSpecialFolder(sfAppRelative, path);
  return error != fsNoErr ? error : IByPath(path);
}

int32_t CFile::IAppRoot() {
  char path[256];
  const int32_t error = PathOfSpecialFolder(sfAppRoot, path);
  return error != fsNoErr ? error : IByPath(path);
}

int32_t CFile::IHomeRelative() {
  char path[256];
  const int32_t error = PathOfSpecialFolder(sfHome, path);
  return error != fsNoErr ? error : IByPath(path);
}

int32_t CFile::ITempFolder() {
  char path[256];
  const int32_t error = PathOfSpecialFolder(sfTemp, path);
  return error != fsNoErr ? error : IByPath(path);
}

int32_t CFile::OpenExclusive() { return Open(fsReadWrite, fsShareNone); }


int32_t CFile::Flush() { return fsNoErr; }
int32_t CFile::FlushVol() { return fsNoErr; }

int32_t CFile::ReadAt(void*, int32_t*, int32_t, tSeekOptions) { return fsErrBadArgs; }
int32_t CFile::WriteAt(const void*, int32_t, int32_t, tSeekOptions) { return fsErrBadArgs; }

void CFile::SetFork(tForkType fork) { mFork = fork; }
tForkType CFile::GetFork() { return mFork; }

int32_t CFile::GetDrive(int16_t* drive) {
  if (drive != nullptr) *drive = 0;
  return fsErrBadArgs;
}

uint32_t CFile::ObjType() { return 0; }
int32_t CFile::LastError() { return mLastError; }

// The answer is either a size or an error code, so callers should consult LastError, which each
// call overwrites, to tell them apart. The record is zeroed first so that a fork size GetFileInfo
// leaves unset counts as 0.
int32_t CFile::Size() {
  tGenericFileInfo info;
  std::memset(&info, 0, sizeof info);
  mLastError = GetFileInfo(&info, 0);
  if (mLastError != fsNoErr) return mLastError;
  return int32_t(info.dataSize + info.resourceSize);
}

int32_t CFile::GetFolderCount(int32_t, tFolderCounts*) { return fsErrNotImplemented; }
int32_t CFile::MoveTo(CFile*, StringPtr) { return fsErrNotImplemented; }

int32_t CFile::ReadLine(char*, int32_t*) { return fsErrBadArgs; }
int32_t CFile::WriteLine(const char*, int32_t*) { return fsErrBadArgs; }
int32_t CFile::WriteText(const char*, ...) { return fsErrBadArgs; }
int32_t CFile::WriteTextBuffer(const char*, int32_t) { return fsErrBadArgs; }
int32_t CFile::SetEOFLimit(int32_t) { return fsErrBadArgs; }
int32_t CFile::SetEOL(const char*) { return fsErrBadArgs; }

void CFile::GetNativeFileInfo(NativeFileInfo*) {}

int32_t CFile::ResetFile() {
  mFork = fsDataFork;
  mLastError = fsNoErr;
  return 1;
}

int32_t CFile::GetVolSpec(int16_t* spec) {
  if (spec != nullptr) *spec = 0;
  return fsErrBadArgs;
}

int32_t CFile::GetDirSpec(int32_t* spec) {
  if (spec != nullptr) *spec = 0;
  return fsErrBadArgs;
}

int32_t CFile::IBySpecifier(const tSpecifier* specifier) {
  if (specifier == nullptr) return fsErrBadArgs;
  mOptions = specifier->flags & ~(kSpecifierMirror | kSpecifierAsync);
  mMirror = (specifier->flags & kSpecifierMirror) ? 1 : 0;
  mAsync = (specifier->flags & kSpecifierAsync) ? 1 : 0;
  return fsNoErr;
}

int32_t CFile::IBySpecifier(int16_t, int32_t) { return fsErrBadArgs; }
int32_t CFile::IBySpecifier(int16_t) { return fsErrBadArgs; }

int32_t CFile::GetSpecifier(tSpecifier* specifier) {
  if (specifier == nullptr) return fsErrBadArgs;
  std::memset(specifier, 0, sizeof *specifier);
  // Packs the two separate flags in beside the options; the base IBySpecifier splits them apart
  // again, which is how IByFile carries all three across.
  specifier->flags = mOptions;
  if (mMirror) specifier->flags |= kSpecifierMirror;
  if (mAsync) specifier->flags |= kSpecifierAsync;
  return fsNoErr;
}

int32_t CFile::GetQVPOPath(char* out, int16_t) {
  if (out != nullptr) out[0] = '\0';
  return fsErrBadArgs;
}

int32_t CFile::GetQVPOMirrorPath(char* out, int16_t) {
  if (out != nullptr) out[0] = '\0';
  return fsErrBadArgs;
}

void CFile::MirrorFileStatus(int32_t, const char*) {}
void CFile::MirrorFileStatus(int32_t) {}

void CFile::SetAsync(int32_t reference, tFileIdleProc callback) {
  // A null callback ignores the reference argument and takes a snapshot of the global pair. If
  // that global callback is null as well, Idle falls back to yielding for asynchronous objects.
  if (callback == nullptr) {
    mIdleRef = GlobalAsyncRef;
    mIdleProc = GlobalAsyncFunc;
  } else {
    mIdleRef = reference;
    mIdleProc = callback;
  }
}

void CFile::Idle() {
  if (mIdleProc != nullptr) {
    mIdleProc(mIdleRef);
  } else if (mAsync) {
    GiveUpCPU();
  }
}

void CFile::SetOptions(uint32_t bits, int32_t on) {
  if (on) {
    mOptions |= bits;
  } else {
    mOptions &= ~bits;
  }
}

void CFile::SetAccess(tAccessBits, tShareBits) {}

int32_t CFile::PutString(const char* text) {
  if (text == nullptr) return fsNoErr;
  return Write(text, int32_t(std::strlen(text)));
}

int32_t CFile::PutString(ConstStringPtr text) {
  if (text == nullptr) return fsNoErr;
  // The first byte is the count and the text follows it: for the bytes 3, 'a', 'b', 'c' this
  // writes three characters starting at text + 1. A count of 0 still reaches Write.
  return Write(text + 1, text[0]);
}


void CFile::SetGlobalAsync(int32_t flag) { gbAllowAsyncIO = flag; }

void CFile::SetGlobalAsync(int32_t reference, tFileIdleProc callback) {
  GlobalAsyncRef = reference;
  GlobalAsyncFunc = callback;
}

void CFile::GlobalIdle() {
  if (GlobalAsyncFunc != nullptr) {
    GlobalAsyncFunc(GlobalAsyncRef);
  } else if (gbAllowAsyncIO) {
    GiveUpCPU();
  }
}

// An existing record is reused rather than reallocated. Its names must be disposed of before the
// memset, which would otherwise wipe the only handle to them.
int32_t CFile::CreateSearchInfo() {
  if (mSearchInfo != nullptr) {
    ZQDispose(&mSearchInfo->names);
    std::memset(mSearchInfo, 0, sizeof *mSearchInfo);
    return fsNoErr;
  }
  mSearchInfo = new (std::nothrow) tSearchInfo{};
  return mSearchInfo != nullptr ? fsNoErr : fsErrNoMemory;
}

void CFile::DestroySearchInfo() {
  if (mSearchInfo == nullptr) return;
  ZQDispose(&mSearchInfo->names);
  delete mSearchInfo;
  // Clearing the pointer makes a second call, such as the one from the destructor, do nothing.
  mSearchInfo = nullptr;
}

int32_t CFile::CopySearchInfo(const tSearchInfo* source) {
  if (source == nullptr) {
    DestroySearchInfo();
    return fsNoErr;
  }
  // Copying from itself must stop here, since CreateSearchInfo would clear the very record that is
  // about to be read.
  if (source == mSearchInfo) return fsNoErr;
  const int32_t error = CreateSearchInfo();
  if (error != fsNoErr) return error;
  if (source->names != 0) {
    mSearchInfo->names = ZQCopyHandle(source->names);
    // On this failure the object keeps a cleared record: no names, no sub-folder and where at 0.
    // Fields are filled in only after the names are copied.
    if (mSearchInfo->names == 0) return fsErrNoMemory;
  }
  std::memcpy(mSearchInfo->subFolder, source->subFolder, sizeof mSearchInfo->subFolder);
  mSearchInfo->where = source->where;
  mSearchInfo->findFlags = source->findFlags;
  return fsNoErr;
}

// False covers a duplicate, a null argument and a failed lock or append alike, so it does not
// prove that the name is in the list.
bool CFile::AddFindName(ZQHandle names, const char* name) {
  if (names == 0 || name == nullptr) return false;
  const uint32_t size = ZQGetHandleSize(names);
  const size_t length = std::strlen(name);
  if (size > 0) {
    uint8_t state = 0;
    const char* block = static_cast<const char*>(ZQLock(names, &state));
    if (block == nullptr) return false;
    bool found = false;
    for (uint32_t at = 0; at < size && !found;) {
      // Steps from name to name over the NULs. In a 5-byte list holding "a" and "bc", the names
      // start at 0 and 2, and the next step reaches 5 and ends the loop. The bound keeps the scan
      // inside the block, and comparing lengths first stops "b" from matching "bc".
      const size_t here = strnlen(block + at, size - at);
      found = here == length && std::memcmp(block + at, name, length) == 0;
      at += uint32_t(here) + 1;
    }
    // The block is unlocked before the append below, which has to grow it.
    ZQUnLock(names, state);
    if (found) return false;
  }
  return ZQPtrAndHandle(name, names, uint32_t(length + 1)) == 0;
}
