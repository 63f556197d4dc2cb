// Search lists of the base file class (a file looked for in the special folders, the user's
// folders first), the copy for writing of a shared file, and the whole-file copy.
#include <cstring>
#include <new>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqpath.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "task/zqtask.h"

// Folder name that the search puts between a special folder and the caller's subfolder. It holds
// up to 31 characters and the terminator; while it is empty, that level is left out of the path.
char gSearchApp[32] = "Orvanta";

namespace {

constexpr int32_t kCopyStep = 65536;
// Longest subfolder name kept in the search record, terminator not counted. MakeUserCopy and the
// find functions copy that field as 64 bytes.
constexpr int kSubFolderMax = 62;

}  // namespace

// A name of 31 characters still fits, one of 32 is refused. A refused name leaves the earlier one
// in force.
int32_t SetSearchApp(const char* name) {
  if (name == nullptr) return fsErrBadArgs;
  if (std::strlen(name) >= sizeof gSearchApp) return fsErrOverflow;
  std::strcpy(gSearchApp, name);
  return fsNoErr;
}

int32_t SetSearchApp(ConstStringPtr name) {
  if (name == nullptr) return fsErrBadArgs;
  // The length byte is tested before the conversion, so the 31-character limit below cannot
  // silently shorten a name.
  if (name[0] >= sizeof gSearchApp) return fsErrOverflow;
  char text[32];
  PtoCstrncpy(text, name, 31);
  return SetSearchApp(text);
}

// Points this object at one candidate place, level by level, and succeeds when something exists
// there. The search record is written after that check, so a failed try leaves where and subFolder
// alone, but the object's path has already moved to the place tried.
int32_t CFile::TrySpecialFolder(tSpecialFolder which, const char* subFolder, const char* name) {
  int32_t error = ISpecialFolder(which);
  // The folders from sfHome to sfAppFolder are used without the application name; the others get
  // it as an extra level.
  if (error == fsNoErr && (which < sfHome || which > sfAppFolder) && gSearchApp[0] != '\0') {
    error = IRelative(gSearchApp, 0);
  }
  // sfAppFolder ignores the subfolder: the name is looked for directly in that folder.
  if (error == fsNoErr && which != sfAppFolder && subFolder != nullptr && subFolder[0] != '\0') {
    error = IRelative(subFolder, 0);
  }
  if (error == fsNoErr) error = ILastComponent(name, 0);
  if (error != fsNoErr) return error;
  if (!Exists()) return fsErrNotFound;
  if (mSearchInfo == nullptr && CreateSearchInfo() != fsNoErr) return fsErrNoMemory;
  cstrncpy(mSearchInfo->subFolder, subFolder != nullptr ? subFolder : "", kSubFolderMax);
  mSearchInfo->where = which;
  return fsNoErr;
}

// Tries the folders in the order of their tSpecialFolder values and stops at the first hit, so a
// file in an earlier folder hides one of the same name in a later folder. When none has it, the
// answer is the error of the last folder tried.
int32_t CFile::IBySearch(const char* subFolder, const char* name) {
  int32_t error = CreateSearchInfo();
  if (error != fsNoErr) return error;
  // 0 means that no folder has been found yet. It stays so when the whole search fails, and Open
  // then does not treat the file as shared.
  mSearchInfo->where = 0;
  for (int32_t t = sfDocuments; t <= sfAppFolder; ++t) {
    error = TrySpecialFolder(tSpecialFolder(t), subFolder, name);
    if (error == fsNoErr) return fsNoErr;
  }
  return error;
}

int32_t CFile::IBySearch(ConstStringPtr subFolder, ConstStringPtr name) {
  char sub[256], leaf[64];
  if (subFolder != nullptr) PtoCstrncpy(sub, subFolder, 255);
  if (name != nullptr) PtoCstrncpy(leaf, name, 63);
  // The buffers are filled just for non-null arguments, so null must be passed on as null and not
  // as an unset buffer.
  return IBySearch(subFolder != nullptr ? sub : nullptr, name != nullptr ? leaf : nullptr);
}

// Leaves the object at home folder, application name, subfolder, and creates the levels on the
// way. Each level is first set as the last component, so that CreateDir has a target, and is then
// entered with IRelative.
int32_t CFile::IUserFolder(const char* subFolder) {
  int32_t error = IHomeRelative();
  if (gSearchApp[0] != '\0') {
    if (ILastComponent(gSearchApp, 0) == fsNoErr) CreateDir();  // it may exist already
    error = IRelative(gSearchApp, 0);
  }
  if (error == fsNoErr && subFolder != nullptr && subFolder[0] != '\0') {
    if (ILastComponent(subFolder, 0) == fsNoErr) CreateDir();
    error = IRelative(subFolder, 0);
  }
  return error;
}

// Creates the file in the user's own folder, with no look at the shared ones. The record gets
// where = 1 after the file is seen to exist; until then it stays 0.
int32_t CFile::CreateBySearch(const char* subFolder, const char* name) {
  int32_t error = CreateSearchInfo();
  if (error != fsNoErr) return error;
  mSearchInfo->where = 0;
  error = IUserFolder(subFolder);
  if (error == fsNoErr) {
    error = ILastComponent(name, 0);
    if (error == fsNoErr) error = Create();
  }
  if (error != fsNoErr) return error;
  if (!Exists()) return fsErrNotFound;
  cstrncpy(mSearchInfo->subFolder, subFolder != nullptr ? subFolder : "", kSubFolderMax);
  mSearchInfo->where = 1;
  return fsNoErr;
}

int32_t CFile::CreateBySearch(ConstStringPtr subFolder, ConstStringPtr name) {
  char sub[256], leaf[64];
  if (subFolder != nullptr) PtoCstrncpy(sub, subFolder, 255);
  if (name != nullptr) PtoCstrncpy(leaf, name, 63);
  return CreateBySearch(subFolder != nullptr ? sub : nullptr, name != nullptr ? leaf : nullptr);
}

// Copies this file into the user's folder under a unique name and renames it to the real one as
// the last step that can fail, so a half-made copy does not appear under the name that a search
// looks for. mSearchInfo must not be null, which Open checks before it calls this.
int32_t CFile::MakeUserCopy(CFile* copy) {
  char leaf[64];
  int32_t error = GetFileName(leaf);
  if (error == fsNoErr && leaf[0] == '\0') error = fsErrBadArgs;
  char sub[64];
  std::memcpy(sub, mSearchInfo->subFolder, sizeof sub);
  if (error == fsNoErr) error = copy->CreateSearchInfo();
  if (error == fsNoErr) error = copy->IUserFolder(sub);
  Str63 made;
  if (error == fsNoErr) error = copy->CreateUniq(0, made);
  if (error != fsNoErr) return error;
  // The copy still points at the folder; it must be aimed at the file just created before anything
  // is written through it.
  char madeName[64];
  PtoCstrncpy(madeName, made, 63);
  error = copy->ILastComponent(madeName, 0);
  if (error != fsNoErr) return error;
  ZQFileStep("copy created");
  // CopyTo works on the fork that is selected, so both objects are switched together below. The
  // caller's choice is put back at the end, for this object also after a failure.
  const tForkType fork = GetFork();
  // The data fork, then the resource fork when the file has one (its open answers
  // fsErrNotFound when it has none), then the Finder information.
  SetFork(fsDataFork);
  copy->SetFork(fsDataFork);
  error = CopyTo(copy);
  if (error == fsNoErr) {
    ZQFileStep("data fork copied");
    SetFork(fsResourceFork);
    copy->SetFork(fsResourceFork);
    error = CopyTo(copy);
    if (error == fsErrNotFound) error = fsNoErr;
    if (error == fsNoErr) ZQFileStep("resource fork copied");
    SetFork(fsDataFork);
    copy->SetFork(fsDataFork);
  }
  char from[300], to[300];
  if (error == fsNoErr) error = GetPath(from, 276);
  if (error == fsNoErr) error = copy->GetPath(to, 276);
  if (error == fsNoErr) error = ZQCopyFinderInfo(from, to);
  if (error == fsNoErr) {
    ZQFileStep("Finder information copied");
    Str63 name;
    CtoPstrcpy(name, leaf);
    error = copy->Rename(name);
    if (error == fsNoErr) ZQFileStep("copy named");
  }
  SetFork(fork);
  // Removes the file made above, so that a failed attempt leaves no uniquely named remains in the
  // user's folder.
  if (error != fsNoErr) {
    copy->Delete();
    return error;
  }
  copy->SetFork(fork);
  cstrncpy(copy->mSearchInfo->subFolder, sub, kSubFolderMax);
  // Marks the copy as the user's own. Open on it then goes straight to OpenPriv instead of making
  // a copy of the copy.
  copy->mSearchInfo->where = 1;
  return fsNoErr;
}

int32_t CFile::Open(tAccessBits access, tShareBits share) {
  // A where of 0 or 1 means no search hit or the user's own folder; from 2 on the file was found
  // in a folder further down the search order. Without a search record the file counts as the
  // user's own.
  const bool shared = mSearchInfo != nullptr && mSearchInfo->where >= 2;
  if (!shared || (access & fsWrite) == 0) return OpenPriv(access, share);
  // A file found in a shared folder is never written: the user gets a copy of it in the user's
  // own folder, which is opened instead.
  CFile* copy = NewDiskFile();
  if (copy == nullptr) return fsErrNoMemory;
  int32_t error = MakeUserCopy(copy);
  if (error == fsNoErr) {
    // A trial run: the copy must open with the wanted access before this object is redirected to
    // it. If that fails, this object still names the shared file.
    error = copy->Open(access, share);
    if (error == fsNoErr) error = copy->Close(1);
  }
  tSpecifier specifier;
  if (error == fsNoErr) error = copy->GetSpecifier(&specifier);
  if (error == fsNoErr) {
    // The specifier points into the copy, which lives until the end of this function; the
    // object keeps its own options and flags.
    specifier.flags = mOptions | (mMirror ? kSpecifierMirror : 0u) | (mAsync ? kSpecifierAsync : 0u);
    error = IBySpecifier(&specifier);
  }
  // Takes over the copy's record with where = 1, so the next Open for writing uses the file
  // directly.
  if (error == fsNoErr) error = CopySearchInfo(copy->mSearchInfo);
  copy->Dispose();
  if (error != fsNoErr) return error;
  error = OpenPriv(access, share);
  if (error == fsNoErr && mSearchInfo != nullptr) mSearchInfo->where = 1;
  return error;
}

// Starts a listing that runs through the search folders as if they were one. It begins in the
// folder where the object stands and moves on whenever FindFirst fails there. The names reported
// are collected in mSearchInfo->names for FindNextBySearch.
int32_t CFile::FindFirstBySearch(tFindResultsC* entry, uint32_t flags) {
  if (mSearchInfo == nullptr) return fsErrBadArgs;
  mSearchInfo->findFlags = flags;
  int32_t error = FindFirst(entry, flags);
  while (error != fsNoErr) {
    const int32_t next = mSearchInfo->where + 1;
    if (next < sfDocuments || next > sfAppRelative) return error;
    char sub[64];
    // TrySpecialFolder writes the subFolder field itself, so it is given a local copy rather than
    // the field it overwrites.
    std::memcpy(sub, mSearchInfo->subFolder, sizeof sub);
    const int32_t tried = TrySpecialFolder(tSpecialFolder(next), sub, nullptr);
    // Set here also when the try failed, because TrySpecialFolder records a folder just on
    // success. Without this line a missing folder would be tried again without end.
    mSearchInfo->where = next;
    if (tried == fsNoErr) error = FindFirst(entry, flags);
  }
  // The list must start empty, or names from an earlier listing would be skipped in this one.
  if (mSearchInfo->names == 0) {
    mSearchInfo->names = ZQNewHandle(0);
    if (mSearchInfo->names == 0) return fsErrNoMemory;
  } else if (ZQSetHandleSize(mSearchInfo->names, 0) != 0) {
    return fsErrNoMemory;
  }
  if (entry != nullptr) AddFindName(mSearchInfo->names, entry->name);
  return fsNoErr;
}

int32_t CFile::FindNextBySearch(tFindResultsC* entry) {
  if (mSearchInfo == nullptr || entry == nullptr) return fsErrBadArgs;
  // Goes round again when the name was already reported. If a.txt lies in the user's folder and in
  // a later one, the second is passed over, just as IBySearch would pick the first.
  for (;;) {
    int32_t error = FindNext(entry);
    while (error != fsNoErr) {
      const int32_t next = mSearchInfo->where + 1;
      if (next < sfDocuments || next > sfAppRelative) return error;
      char sub[64];
      std::memcpy(sub, mSearchInfo->subFolder, sizeof sub);
      const int32_t tried = TrySpecialFolder(tSpecialFolder(next), sub, nullptr);
      mSearchInfo->where = next;
      // The later folder is searched with the flags given to FindFirstBySearch, which is why they
      // are kept in the record.
      if (tried == fsNoErr) error = FindFirst(entry, mSearchInfo->findFlags);
    }
    if (mSearchInfo->names == 0) {
      mSearchInfo->names = ZQNewHandle(0);
      if (mSearchInfo->names == 0) return fsErrNoMemory;
    }
    if (AddFindName(mSearchInfo->names, entry->name)) return fsNoErr;
  }
}

// Copies the selected fork from offset 0 to its end. A file that was open on entry stays open; one
// opened here is closed again.
int32_t CFile::CopyTo(CFile* destination) {
  if (destination == nullptr || destination == this) return fsErrBadArgs;
  char* buffer = new (std::nothrow) char[kCopyStep];
  if (buffer == nullptr) return fsErrNoMemory;
  const bool sourceWasOpen = IsOpen() != 0;
  const bool destinationWasOpen = destination->IsOpen() != 0;
  bool sourceOpened = false, destinationOpened = false;
  int32_t error = fsNoErr;
  if (!sourceWasOpen) {
    error = OpenPriv(fsRead, fsShareReadWrite);
    sourceOpened = error == fsNoErr;
  }
  if (error == fsNoErr && !destinationWasOpen) {
    error = destination->Open(fsWrite, fsShareNone);
    if (error == fsErrNotFound) {
      error = destination->Create();
      if (error == fsNoErr) error = destination->Open(fsWrite, fsShareNone);
    }
    destinationOpened = error == fsNoErr;
  }
  int32_t offset = 0;
  bool last = false;
  while (error == fsNoErr && !last) {
    int32_t length = kCopyStep;
    error = ReadAt(buffer, &length, offset, fsAtOffset);
    // The end of the file arrives together with the last bytes, so the block is still written.
    // With 70000 bytes, the first round copies 65536, the second gets 4464 and fsErrEOF, and
    // offset ends at 70000.
    if (error == fsErrEOF) {
      last = true;
      error = fsNoErr;
    }
    if (error != fsNoErr) break;
    GiveUpCPU();
    error = destination->WriteAt(buffer, length, offset, fsAtOffset);
    GiveUpCPU();
    if (length > 0x7FFFFFFF - offset) error = fsErrLimit;
    offset += length;
  }
  // Cuts off what an older, longer destination still holds behind the copied bytes.
  if (error == fsNoErr) error = destination->SetEOF(offset);
  // After a good copy a failing close counts as a failure of the copy. The flags are cleared so
  // that the clean-up below does not close a file twice; after an earlier error that clean-up
  // keeps the first error.
  if (error == fsNoErr) {
    int32_t closeError = fsNoErr;
    if (sourceOpened) closeError = Close(0);
    sourceOpened = false;
    if (destinationOpened) {
      const int32_t e = destination->Close(1);
      if (closeError == fsNoErr) closeError = e;
    }
    destinationOpened = false;
    error = closeError;
  }
  if (sourceOpened) Close(0);
  if (destinationOpened) destination->Close(0);
  delete[] buffer;
  return error;
}
