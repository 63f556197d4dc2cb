// CDiskFile's management operations: create, delete, move, rename, enumerate, information,
// folder counts and dialogs; and the unique names beneath them.
#include "zqfile/file/zqfilemgmt.h"

#include <cstring>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpath.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/format/zqmisc.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "task/zqtask.h"

// Test seam (zqfile_testing.h): the first letter of unique names, 0-25; -1 takes the tick count.
int32_t gZQUniqFirstLetterForTests = -1;

namespace {

// Longest tail after the first letter, so a unique name has at most 1 + 7 = 8 characters.
constexpr int kTailMax = 7;
tZQFileDialogProc gDialogProc = nullptr;

// Counts a platform call made outside a CDiskFile, where CountIO is not available. A super-hot
// call is counted on top of its sync or async entry, not instead of it.
void CountCall(int32_t asynchronous) {
  gZQIOCounts.all += 1;
  if (asynchronous) {
    gZQIOCounts.async += 1;
  } else {
    gZQIOCounts.sync += 1;
  }
  if (ZQTaskIsSuperHot(0)) gZQIOCounts.superHot += 1;
}

// A path command (create, make folder, remove folder, delete) through a worker for an
// asynchronous caller, on this thread otherwise.
int32_t PathCommand(uint32_t command, const char* path, int32_t asynchronous) {
  if (asynchronous) {
    // The request and the path it points to may live on the caller's stack, because the calling
    // task waits until the command is done.
    tZQWorkerReq request;
    oswInitReq(&request);
    request.command = command;
    // P5, where all four path commands expect their path.
    request.params[4] = reinterpret_cast<uintptr_t>(path);
    return int32_t(ZQFileDispatch(&request, asynchronous));
  }
  switch (command) {
    case fswCreate:
      return ZQNativeCreateFile(path);
    case fswMkDir:
      return ZQNativeCreateDirectory(path);
    case fswRmDir:
      return ZQNativeRemoveDirectory(path);
    // Stands for fswDelete. A further command needs its own case before it may be passed here,
    // since whatever is not listed above deletes the path.
    default:
      return ZQNativeDeleteFile(path);
  }
}

// The leaf of the candidate: the first letter and the tail.
void CopyLeaf(const tUniqContext* context, char* leaf) {
  // The tail starts right after the first letter, so one step back gives the whole leaf.
  if (leaf != nullptr) cstrncpy(leaf, context->tail - 1, kZQLeafMax);
}

}  // namespace

// ---- Unique names ----

int32_t ZQFirstUniq(tUniqContext* context, char* path, const char* folderPath, char* leaf) {
  // Builds the first candidate, folder plus one letter, in path and records in the context where
  // the tail begins. Nothing is looked up on disk. With a tick count of 27 (27 % 26 = 1),
  // "C:\Temp" becomes "C:\Temp\B".
  if (leaf != nullptr) leaf[0] = '\0';
  if (context == nullptr || path == nullptr || folderPath == nullptr) return fsErrBadArgs;
  // The caller may pass the same buffer for both, and the name is then built in place.
  if (path != folderPath) cstrncpy(path, folderPath, kZQPathMax);
  size_t length = std::strlen(path);
  // A drive root such as "C:\" already ends in the separator and must not get a second one.
  const bool slash = length > 0 && path[length - 1] == '\\';
  // Room for the separator, the letter and a full tail.
  if (length + (slash ? 0 : 1) + 1 + kTailMax > size_t(kZQPathMax)) return fsErrOverflow;
  if (!slash) path[length++] = '\\';
  const int32_t letter =
      gZQUniqFirstLetterForTests >= 0 ? gZQUniqFirstLetterForTests % 26 : int32_t(ZQTickCount() % 26);
  path[length++] = char('A' + letter);
  path[length] = '\0';
  // ZQNextUniq edits this same buffer through tail, so path has to stay alive and in place as long
  // as the context is used.
  context->path = path;
  context->tail = path + length;
  context->index = 0;
  CopyLeaf(context, leaf);
  return fsNoErr;
}

// Steps the tail like an odometer with the digits A to Z, growing it when every place is used up.
// After first letter B the names run B, BA, BB ... BZ, BAA, BAB ... BAZ, BBA.
int32_t ZQNextUniq(tUniqContext* context, char* path, char* leaf) {
  // The tail points into the buffer given to ZQFirstUniq, so a different buffer would not receive
  // the new name.
  if (context == nullptr || path == nullptr || context->path != path) return fsErrBadArgs;
  char* tail = context->tail;
  const int length = int(std::strlen(tail));
  if (length == 0) {
    tail[0] = 'A';
    tail[1] = '\0';
    context->index = 0;
    CopyLeaf(context, leaf);
    return fsNoErr;
  }
  // Starts at the last letter and moves left over each Z. The clamp keeps the start inside the
  // tail should it be shorter than the remembered index.
  int at = context->index < length ? context->index : length - 1;
  while (at >= 0 && tail[at] == 'Z') --at;
  if (at < 0) {
    // Seven Zs are the end of the sequence. This code differs from fsErrExists, and it ends the
    // search loops of the callers.
    if (length >= kTailMax) return fsErrCannotCreate;
    // Runs to i == length on purpose, which adds a letter: "ZZ" becomes "AAA".
    for (int i = 0; i <= length; ++i) tail[i] = 'A';
    tail[length + 1] = '\0';
  } else {
    // Raises the rightmost letter that is not Z and restarts those after it: "AZ" becomes "BA".
    ++tail[at];
    for (int i = at + 1; i < length; ++i) tail[i] = 'A';
  }
  context->index = uint16_t(std::strlen(tail) - 1);
  CopyLeaf(context, leaf);
  return fsNoErr;
}

// Tries candidate after candidate until one is created. Only fsErrExists leads to the next name;
// any other error ends the loop and is the answer.
int32_t ZQCreateUniq(const char* folderPath, int32_t folder, char* leaf, int32_t asynchronous) {
  if (leaf != nullptr) leaf[0] = '\0';
  char path[256];
  char name[64];
  tUniqContext context;
  int32_t error = ZQFirstUniq(&context, path, folderPath, name);
  while (error == fsNoErr) {
    if (ZQPathExists(path, asynchronous)) {
      error = fsErrExists;
    } else {
      // The name can be taken by someone else after the test above; if the creation then answers
      // fsErrExists, the loop simply goes on to the next name.
      error = TranslateNativeError(PathCommand(folder ? fswMkDir : fswCreate, path, asynchronous));
      CountCall(asynchronous);
    }
    if (error != fsErrExists) break;
    error = ZQNextUniq(&context, path, name);
  }
  // The leaf is handed out only on success and stays empty otherwise. It needs room for eight
  // letters and the NUL.
  if (error == fsNoErr && leaf != nullptr) std::strcpy(leaf, name);
  return error;
}

// The same search as ZQCreateUniq, with a move in place of the creation. The source keeps its name
// until a move succeeds.
int32_t ZQMoveUniq(const char* sourcePath, const char* folderPath, char* leaf,
                   int32_t asynchronous) {
  if (leaf != nullptr) leaf[0] = '\0';
  if (sourcePath == nullptr) return fsErrBadArgs;
  char path[256];
  char name[64];
  tUniqContext context;
  int32_t error = ZQFirstUniq(&context, path, folderPath, name);
  while (error == fsNoErr) {
    if (ZQPathExists(path, asynchronous)) {
      error = fsErrExists;
    } else {
      // Runs on the calling thread even for an asynchronous caller, since the worker has no move
      // command (20 answers 4110).
      error = TranslateNativeError(ZQNativeMoveFile(sourcePath, path));
      CountCall(asynchronous);
    }
    if (error != fsErrExists) break;
    error = ZQNextUniq(&context, path, name);
  }
  if (error == fsNoErr && leaf != nullptr) std::strcpy(leaf, name);
  return error;
}

// With no procedure set, as at start, the dialogs end in fsErrCancelled.
void ZQSetFileDialogProc(tZQFileDialogProc proc) { gDialogProc = proc; }
tZQFileDialogProc ZQGetFileDialogProc() { return gDialogProc; }

// ---- CDiskFile: creation and deletion ----

int32_t CDiskFile::Create() {
  // Leaves 24 bytes beyond GetPath's limit, because ZQAdjustPath4Fork below changes the path in
  // place and is not told the buffer's size.
  char path[300];
  int32_t error = GetPath(path, 276);
  if (error != fsNoErr) return error;
  // An empty leaf means the object stands for a folder, which CreateDir makes.
  if (mLeafName[0] == '\0') return fsErrBadArgs;
  // The resource fork of an existing file may be created as long as the file has none.
  uint32_t forkSize = 0;
  const bool exists = mFork == fsResourceFork ? GetResSize(path, &forkSize) == fsNoErr
                                              : ZQPathExists(path, mAsync) != 0;
  if (exists) return fsErrExists;
  if (!ZQIsDir(mFolderPath, nullptr, mAsync)) return fsErrNotDirectory;
  if (IsOpen()) return fsErrAlreadyOpen;
  FSPRINTF("ZQFile: Create(\"%s\"%s)", path, mFork == fsResourceFork ? ",ResourceFork" : "");
  // Done only now, because the existence test and the trace line above work with the plain path of
  // the file.
  if (mFork == fsResourceFork && ZQAdjustPath4Fork(path, mFork) != fsNoErr) return fsErrNotFound;
  const int32_t native = PathCommand(fswCreate, path, mAsync);
  // Counted before the result is examined, so failed calls count as well.
  CountIO();
  if (native != 0) {
    FSPRINTF(" - error %lu (%08lxh)\n", uint32_t(native), uint32_t(native));
    return TranslateNativeError(native);
  }
  FSPRINTF(" - OK [+%lu]\n", uint32_t(gZQFileStats.openFiles));
  return fsNoErr;
}

int32_t CDiskFile::CreateDir() {
  char path[256];
  const int32_t error = GetPath(path, 256);
  if (error != fsNoErr) return error;
  // Catches only an existing folder. For a plain file of that name the platform's answer decides.
  if (ZQIsDirectory(path, mAsync)) return fsErrExists;
  const int32_t native = PathCommand(fswMkDir, path, mAsync);
  CountIO();
  return TranslateNativeError(native);
}

int32_t CDiskFile::CreateUniq(int32_t folder, StringPtr leaf) {
  if (leaf != nullptr) leaf[0] = 0;
  // The object has to name just a folder, in which the new file or folder is made. The object
  // itself is not re-pointed; the caller learns the name only through leaf, as a Pascal string.
  if (mLeafName[0] != '\0' || mFolderPath[0] == '\0') return fsErrBadArgs;
  char name[64];
  const int32_t error = ZQCreateUniq(mFolderPath, folder, name, mAsync);
  if (error == fsNoErr && leaf != nullptr) CtoPstrcpy(leaf, name);
  return error;
}

int32_t CDiskFile::Delete() {
  char path[256];
  const int32_t error = GetPath(path, 256);
  if (error != fsNoErr) return error;
  // Keeps a folder object from being deleted here; DeleteDir is the call for that.
  if (mLeafName[0] == '\0') return fsErrBadArgs;
  const int32_t native = PathCommand(fswDelete, path, mAsync);
  CountIO();
  return TranslateNativeError(native);
}

int32_t CDiskFile::DeleteDir() {
  if (mLeafName[0] != '\0') return fsErrNotDirectory;
  char path[256];
  const int32_t error = GetPath(path, 256);
  if (error != fsNoErr) return error;
  if (ZQIsDirectory(path, mAsync)) {
    // A search this object still has running in the folder is ended before the folder is removed.
    EndFind();
    const int32_t native = PathCommand(fswRmDir, path, mAsync);
    CountIO();
    return TranslateNativeError(native);
  }
  // Tells a file that stands where the folder was expected from a path with nothing there.
  return ZQPathExists(path, mAsync) ? fsErrNotDirectory : fsErrNotFound;
}

// ---- Moving and renaming ----

int32_t CDiskFile::MoveTo(CFile* destination, StringPtr uniqueName) {
  // Moves the object to destination's path, or under a made-up name into destination's folder when
  // uniqueName is given, then re-points the object to the new place.
  if (uniqueName != nullptr) uniqueName[0] = 0;
  if (destination == nullptr) return fsErrNotFound;
  char source[256];
  int32_t error = GetPath(source, 256);
  if (error != fsNoErr) return error;
  if (IsOpen()) return fsErrAlreadyOpen;
  EndFind();
  // Noted before the move, because TakePath below needs to know whether the new path is a folder
  // or ends in a leaf.
  const bool isFolder = mLeafName[0] == '\0';
  char target[256];
  error = destination->GetPath(target, 256);
  if (error != fsNoErr) return error;
  // A drive root exists too, though it has no entry of its own to find.
  if (ZQPathExists(target, mAsync) || ZQIsDirectory(target, mAsync)) {
    char leaf[64];
    ZQSplitPathEx(source, nullptr, leaf, 0);
    // An existing destination is taken as the folder to move into: moving "C:\A\x.txt" to an
    // existing "C:\B" gives "C:\B\x.txt".
    if (ZQPathCat(target, leaf) == nullptr) return fsErrOverflow;
  }
  if (uniqueName == nullptr) {
    FS2PRINTF("ZQFile: MOVEFILE(\"%s\" to \"%s\") -- ", source, target);
    const int32_t native = ZQNativeMoveFile(source, target);
    CountIO();
    if (native != 0) {
      FS2PRINTF("FAILED!\n");
      return TranslateNativeError(native);
    }
  } else {
    FS2PRINTF("ZQFile: MOVEUNIQ(\"%s\" to \"%s\") -- ", source, target);
    // Drops the last part, which the unique name replaces: "C:\B\x.txt" goes back to the folder
    // "C:\B".
    ZQTruncateToPath(target);
    char leaf[64];
    // No CountIO in this branch, since ZQMoveUniq counts each move it tries.
    error = ZQMoveUniq(source, target, leaf, mAsync);
    if (error != fsNoErr) {
      FS2PRINTF("FAILED!\n");
      return error;
    }
    if (ZQPathCat(target, leaf) == nullptr) return fsErrOverflow;
    FS2PRINTF(" as \"%s\") -- ", target);
    CtoPstrcpy(uniqueName, leaf);
  }
  FS2PRINTF("OK\n");
  TakePath(target, isFolder);
  // The move is already done here, so an error from UpdateContext does not mean that the file is
  // still at its old place.
  return UpdateContext();
}

// Accepts a bare name, which stays in the same folder, or a full path beginning like "C:\", which
// can also move the object.
int32_t CDiskFile::Rename(ConstStringPtr newName) {
  if (newName == nullptr || newName[0] == 0) return fsErrOperation;
  char source[256];
  int32_t error = GetPath(source, 256);
  if (error != fsNoErr) return error;
  char name[256];
  PtoCstrncpy(name, newName, 255);
  char target[256];
  const bool isFolder = mLeafName[0] == '\0';
  if (name[0] != '\0' && name[1] == ':' && name[2] == '\\') {
    std::strcpy(target, name);
  } else {
    std::strcpy(target, mFolderPath);
    if (isFolder) {
      // A folder is renamed inside its parent.
      char* colon = std::strchr(target, ':');
      // For a folder "C:\A\B" this leaves "C:\A\", to which the new name is added. Keeping the
      // separator also keeps a root whole: "C:\B" leaves "C:\".
      char* slash = std::strrchr(colon != nullptr ? colon : target, '\\');
      if (slash != nullptr) slash[1] = '\0';
    }
    if (ZQPathCat(target, name) == nullptr) return fsErrOverflow;
  }
  // Case is ignored, so a new name that differs only in case counts as the same place: the answer
  // is success and no platform call is made.
  if (ZQNamesEqualIgnoringCase(target, source)) {
    FSPRINTF("Logic error: Request to move '%s' to original location.\n", source);
    return fsNoErr;
  }
  EndFind();
  FSPRINTF("ZQFile: RENAME(\"%s\" to \"%s\") -- ", source, target);
  const int32_t native = ZQNativeMoveFile(source, target);
  CountIO();
  if (native != 0) {
    FSPRINTF("FAILED!\n");
    return TranslateNativeError(native);
  }
  FSPRINTF("OK\n");
  TakePath(target, isFolder);
  return fsNoErr;
}

int32_t CDiskFile::Launch(const char* parameters, int32_t) {
  char path[256];
  const int32_t error = GetPath(path, 256);
  if (error != fsNoErr) return error;
  // The second argument is ignored, and ZQExecute's answer is returned as it is.
  return ZQExecute(path, parameters);
}

// ---- Enumeration ----

int32_t CDiskFile::FindFirst(tFindResultsC* entry, uint32_t flags) {
  char pattern[300];
  int32_t error = GetPath(pattern, 276);
  if (error != fsNoErr) return error;
  // Without a leaf the whole folder is listed; with one, the leaf itself serves as the pattern.
  if (mLeafName[0] == '\0' && ZQPathCat(pattern, "*.*") == nullptr) return fsErrOverflow;
  // Ends an earlier search before its handle is overwritten below.
  EndFind();
  // Kept for FindNext, which takes no flags but must fill its entries in the same way.
  mFindFlags = flags;
  error = ZQFindFirst(pattern, mAsync, &mFindHandle, &mFindEntry, flags);
  return FinishFind(entry, error);
}

int32_t CDiskFile::FindNext(tFindResultsC* entry) {
  if (mFindHandle == kZQInvalidNativeHandle) return fsErrBadArgs;
  return FinishFind(entry, ZQFindNext(&mFindHandle, &mFindEntry, mAsync));
}

// Common end of FindFirst and FindNext: passes over "." and "..", copies the entry and adds the
// Finder information if it was asked for. It loops because a skipped entry makes the next one
// start from the top.
int32_t CDiskFile::FinishFind(tFindResultsC* entry, int32_t error) {
  for (;;) {
    // Matches exactly "." and ".."; names such as ".x" or "..." are kept.
    while (error == fsNoErr && mFindEntry.name[0] == '.' &&
           (mFindEntry.name[1] == '\0' ||
            (mFindEntry.name[1] == '.' && mFindEntry.name[2] == '\0'))) {
      error = ZQFindNext(&mFindHandle, &mFindEntry, mAsync);
    }
    // A null entry just advances the search, without the copy or the Finder lookup.
    if (error != fsNoErr || entry == nullptr) return error;
    *entry = mFindEntry;
    if ((mFindFlags & kFindWithFinderInfo) == 0) {
      entry->resourceSize = 0;
      entry->fileType = 0;
      entry->creator = 0;
      return fsNoErr;
    }
    char path[256];
    std::strcpy(path, mFolderPath);
    // Preset so that a path too long to build is handled like an overflow reported by
    // ZQGetAFPInfo: the entry is skipped and the search goes on.
    int32_t info = fsErrOverflow;
    if (ZQPathCat(path, mFindEntry.name) != nullptr) {
      info = ZQGetAFPInfo(path, &entry->resourceSize, &entry->fileType, &entry->creator, mAsync);
    }
    // Any other error is returned although the entry is already filled with the plain directory
    // facts.
    if (info != fsErrOverflow) return info;
    error = ZQFindNext(&mFindHandle, &mFindEntry, mAsync);
  }
}

namespace {

void ToPascalEntry(const tFindResultsC& c, tFindResults* p) {
  p->flags = c.flags;
  p->modificationTime = c.modificationTime;
  p->creationTime = c.creationTime;
  p->dataSize = c.dataSize;
  p->resourceSize = c.resourceSize;
  p->fileType = c.fileType;
  p->creator = c.creator;
  // A Pascal name holds at most 63 characters here; longer names are cut.
  CtoPstrncpy(p->name, c.name, 63);
}

}  // namespace

int32_t CDiskFile::FindFirst(tFindResults* entry, uint32_t flags) {
  tFindResultsC c;
  // Null is passed on as null, so it keeps its meaning of only advancing. The caller's entry is
  // written only on success.
  const int32_t error = FindFirst(entry != nullptr ? &c : nullptr, flags);
  if (error == fsNoErr && entry != nullptr) ToPascalEntry(c, entry);
  return error;
}

int32_t CDiskFile::FindNext(tFindResults* entry) {
  tFindResultsC c;
  const int32_t error = FindNext(entry != nullptr ? &c : nullptr);
  if (error == fsNoErr && entry != nullptr) ToPascalEntry(c, entry);
  return error;
}

int32_t CDiskFile::FindClose() {
  // Closing when no search is open counts as success, so callers need not keep track.
  if (mFindHandle == kZQInvalidNativeHandle) return fsNoErr;
  return ZQFindClose(&mFindHandle, mAsync);
}

// ---- Information ----

int32_t CDiskFile::GetFileInfo(tGenericFileInfo* info, uint32_t flags) {
  if (info == nullptr) return fsErrBadArgs;
  // Cleared before anything can fail. Without kFindWithFinderInfo the resource size, type and
  // creator therefore stay 0.
  std::memset(info, 0, sizeof *info);
  char path[256];
  int32_t error = GetPath(path, 256);
  if (error != fsNoErr) return error;
  tFindResultsC entry;
  const bool finder = (flags & kFindWithFinderInfo) != 0;
  error = finder ? ZQFindEx(path, &entry, mAsync) : ZQFindOneOnly(path, &entry, mAsync);
  if (error != fsNoErr) return error;
  CtoPstrncpy(info->name, entry.name, 63);
  info->finderFlags = 0;
  info->creationTime = entry.creationTime;
  info->modificationTime = entry.modificationTime;
  info->dataSize = entry.dataSize;
  if (finder) {
    info->resourceSize = entry.resourceSize;
    info->fileType = entry.fileType;
    info->creator = entry.creator;
  }
  return fsNoErr;
}

int32_t CDiskFile::SetFileInfo(const tGenericFileInfo* info) {
  // Applies only the two times of info; its name, sizes, type and creator are not used.
  if (info == nullptr) return fsErrBadArgs;
  // A closed object is opened just for this call and closed again below, while one that was
  // already open stays open.
  const bool opened = !IsOpen();
  if (opened) {
    const int32_t error = Open(fsReadWrite, fsShareReadWrite);
    if (error != fsNoErr) return error;
  }
  uint64_t creation = 0, modification = 0;
  ZQTimeToNative(info->creationTime, &creation);
  ZQTimeToNative(info->modificationTime, &modification);
  // The converted times are local, and the platform call gets them in universal time.
  creation = ZQNativeLocalToUniversal(creation);
  modification = ZQNativeLocalToUniversal(modification);
  int32_t native;
  if (mAsync) {
    tZQWorkerReq request;
    oswInitReq(&request);
    request.command = fswSetInfo;
    request.handle = intptr_t(mHandle);
    request.params[4] = reinterpret_cast<uintptr_t>(&creation);
    request.params[5] = reinterpret_cast<uintptr_t>(&modification);
    // The modification time goes in twice, as last access (P6) and last write (P7), just as in the
    // direct call below.
    request.params[6] = reinterpret_cast<uintptr_t>(&modification);
    native = int32_t(ZQFileDispatch(&request, mAsync));
  } else {
    native = ZQNativeSetFileTimes(mHandle, &creation, &modification, &modification);
  }
  CountIO();
  // Taken before Close, whose own answer is dropped.
  const int32_t result = TranslateNativeError(native);
  if (opened) Close(0);
  return result;
}

uint32_t CDiskFile::GetFileTime() {
  char path[256];
  const int32_t error = GetPath(path, 256);
  // Errors share the return value with the time, so a path that does not fit comes back as 4103.
  if (error != fsNoErr) return uint32_t(error);
  return ZQGetFileTime(path, mAsync);
}

// Counts the direct entries of the folder without going into subfolders. The first argument is
// ignored.
int32_t CDiskFile::GetFolderCount(int32_t, tFolderCounts* counts) {
  if (counts == nullptr) return fsErrBadArgs;
  counts->folders = 0;
  counts->files = 0;
  if (!IsDirectory()) return fsErrNotDirectory;
  char pattern[256];
  std::strcpy(pattern, mFolderPath);
  if (ZQPathCat(pattern, "*.*") == nullptr) return fsErrOverflow;
  // A search of its own, so an enumeration running through FindFirst and FindNext keeps its place.
  tZQFindHandle find = kZQInvalidNativeHandle;
  tFindResultsC entry;
  int32_t error = ZQFindFirst(pattern, mAsync, &find, &entry, 0);
  uint32_t seen = 0;
  while (error == fsNoErr) {
    const bool dots = entry.name[0] == '.' &&
                      (entry.name[1] == '\0' || (entry.name[1] == '.' && entry.name[2] == '\0'));
    if (!dots) {
      if (entry.flags & kFindFolder) {
        ++counts->folders;
      } else {
        ++counts->files;
      }
    }
    // Lets other tasks run after each 100th entry. Entries are tallied in seen only for an
    // asynchronous object, and "." and ".." are included.
    if (mAsync && ++seen % 100 == 0) Idle();
    error = ZQFindNext(&find, &entry, mAsync);
  }
  if (find != kZQInvalidNativeHandle) ZQFindClose(&find, mAsync);
  // Running out of entries is the normal end. After any other error counts holds what was found up
  // to then.
  return error == fsErrEOF ? fsNoErr : error;
}

// ---- Dialogs ----

namespace {

// A string-list item with each "!" turned into the separating NUL; out holds 258 bytes, so the
// list always ends in two NULs.
void DialogItem(int16_t list, int16_t item, char* out) {
  std::memset(out, 0, 258);
  ZQGetIndString(out, list, item);
  // Writing a NUL does not stop the loop, because the test looks at the character after it:
  // "Text!*.txt!" becomes two strings and the empty one that ends the list.
  for (char* p = out; *p != '\0'; ++p) {
    if (*p == '!') *p = '\0';
  }
}

}  // namespace

int32_t CDiskFile::RunDialog(const tZQFileDialog& dialog) {
  if (IsOpen()) return fsErrAlreadyOpen;
  const tZQFileDialogProc proc = gDialogProc;
  char chosen[300] = {};
  // A missing procedure, a refusal and an empty path all count as a cancel.
  if (proc == nullptr || !proc(&dialog, chosen, 256) || chosen[0] == '\0') return fsErrCancelled;
  // Comes after the choice, so a cancelled dialog leaves the object as it was.
  if (!ResetFile()) return fsErrAlreadyOpen;
  // The chosen path names a file, so its last part becomes the leaf.
  TakePath(chosen, false);
  return UpdateContext();
}

// Takes the texts from string list listID: items 1 to 5 are filter, custom filter, initial name,
// title and default extension. The object's own leaf, when it has one, replaces item 3.
int32_t CDiskFile::IByDialog(tPickType pick, uint16_t, int16_t listID) {
  if (IsOpen()) return fsErrAlreadyOpen;
  char filter[258], custom[258], initial[258], title[258], extension[258];
  DialogItem(listID, 1, filter);
  DialogItem(listID, 2, custom);
  if (mLeafName[0] == '\0') {
    DialogItem(listID, 3, initial);
  } else {
    std::memset(initial, 0, sizeof initial);
    std::strcpy(initial, mLeafName);
  }
  DialogItem(listID, 4, title);
  DialogItem(listID, 5, extension);
  // The fields point into this call's buffers, so the dialog procedure must not keep them after it
  // returns.
  tZQFileDialog dialog{};
  dialog.save = pick == kPickSave ? 1 : 0;
  dialog.filter = filter;
  dialog.customFilter = custom;
  dialog.filterIndex = 1;
  dialog.initialName = initial;
  dialog.initialFolder = mFolderPath;
  dialog.title = title;
  dialog.defaultExtension = extension;
  dialog.flags = kZQDialogHideReadOnly | kZQDialogPathMustExist | kZQDialogExplorer;
  // Opening needs an existing file, while saving may name a new one.
  if (!dialog.save) dialog.flags |= kZQDialogFileMustExist;
  dialog.maxName = 254;
  return RunDialog(dialog);
}

int32_t CDiskFile::IByDialog(int16_t, tPickType pick, uint16_t flags, ConstStringPtr title) {
  if (IsOpen()) return fsErrAlreadyOpen;
  // The written NUL and the literal's own together form the double NUL that ends the filter list.
  static const char kAllFiles[] = "All files\0*.*\0";
  char titleText[256] = {};
  if (title != nullptr) PtoCstrncpy(titleText, title, 255);
  tZQFileDialog dialog{};
  dialog.save = pick == kPickSave ? 1 : 0;
  dialog.filter = kAllFiles;
  dialog.customFilter = "";
  dialog.filterIndex = 1;
  dialog.initialName = mLeafName[0] != '\0' ? mLeafName : "*.*";
  dialog.initialFolder = mFolderPath;
  dialog.title = titleText;
  dialog.defaultExtension = "";
  dialog.flags = kZQDialogHideReadOnly | kZQDialogOverwritePrompt | kZQDialogExplorer;
  // Bit 0x8 turns the check on and bit 0x1 picks its kind: 0x9 requires an existing file, 0x8 only
  // an existing path, and 0x1 alone adds nothing.
  if (flags & 0x8) dialog.flags |= (flags & 0x1) ? kZQDialogFileMustExist : kZQDialogPathMustExist;
  dialog.maxName = 254;
  return RunDialog(dialog);
}
