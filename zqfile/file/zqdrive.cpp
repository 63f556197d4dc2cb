/*
 * Keeps one singly linked list of drive records and answers questions about volumes from it. A
 * query first runs the scan when it is still due, then looks a record up by number, label or path,
 * and passes on to the physical drive layer with the record's letter. The scan fills the list
 * through the two update functions, which reuse a matching record and append only when there is
 * none, so a rescan keeps the numbers already handed out. The facade functions forward to the
 * logical ones; ZQGetDriveInfo alone goes through the request dispatcher, which comes back here
 * through _ZQGetDriveInfo.
 */
#include "zqfile/file/zqdrive.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqdrive_internal.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqpath.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/text/zqstring.h"

// Head and tail are both null or both set, the tail's next is null, and gDriveCount equals the
// length of the chain. Append and the test reset keep these in step.
DRIVE_REC* gDriveHead = nullptr;
DRIVE_REC* gDriveTail = nullptr;
int32_t gDriveCount = 0;
int16_t gAppDrive = kZQNoDrive;

namespace {

bool gNeedsScan = true;
// The last number given out. NewRecord increments it first, so numbering starts at 1.
int16_t gNextID = 0;

// Paths and labels compare without regard to case over every letter of the names' set.
char Upper(char c) { return char(ZQNameUpper(static_cast<unsigned char>(c))); }

// The loop stops at the first NUL of either text, so the final comparison is true only when both
// ended together: "Data" and "DATA" match, "Data" and "Data2" do not.
bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  return *a == *b;
}

void ScanWhenDue() {
  if (gNeedsScan) ZQScanLDrives(0);
}

DRIVE_REC* FindRecord(int16_t drive) {
  for (DRIVE_REC* rec = gDriveHead; rec != nullptr; rec = rec->next) {
    if (rec->id == drive) return rec;
  }
  return nullptr;
}

DRIVE_REC* FindByLabel(const char* label) {
  for (DRIVE_REC* rec = gDriveHead; rec != nullptr; rec = rec->next) {
    if (SameIgnoringCase(rec->label, label)) return rec;
  }
  return nullptr;
}

// The record comes back zeroed and not yet linked; the caller fills it and hands it to Append.
// Null when memory is short, and then no number is used up.
DRIVE_REC* NewRecord(int16_t physical) {
  DRIVE_REC* rec = new (std::nothrow) DRIVE_REC{};
  if (rec == nullptr) return nullptr;
  rec->id = ++gNextID;
  rec->physical = physical;
  return rec;
}

void Append(DRIVE_REC* rec) {
  if (gDriveTail != nullptr) {
    gDriveTail->next = rec;
  } else {
    gDriveHead = rec;
  }
  gDriveTail = rec;
  ++gDriveCount;
}

// The letter of a record: its own, or the one its path starts with.
int16_t LetterOf(const DRIVE_REC* rec) {
  if (rec->physical != kZQNoDrive) return rec->physical;
  int16_t letter = kZQNoDrive;
  if (rec->path[1] == ':' && ZQGetPDriveFromPath(rec->path, &letter) == fsNoErr) return letter;
  return kZQNoDrive;
}

// The length of text without one trailing backslash.
size_t TrimmedLength(const char* text) {
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\\') --length;
  return length;
}

}  // namespace

void ZQLDriveForgetForTests() {
  while (gDriveHead != nullptr) {
    DRIVE_REC* next = gDriveHead->next;
    delete gDriveHead;
    gDriveHead = next;
  }
  gDriveTail = nullptr;
  gDriveCount = 0;
  gNextID = 0;
  gNeedsScan = true;
  gAppDrive = kZQNoDrive;
}

// ---- Facade ----

int16_t ZQGetAppDrive() { return ZQGetAppLDrive(); }

// The null check comes before the scan, so a refused call with n = 0 does not rescan.
int32_t ZQGetDriveN(int32_t n, int16_t* drive) {
  if (drive == nullptr) return ZQFileAssertFailed("pDriveID != 0", __FILE__, __LINE__);
  return ZQGetLDriveN(n, drive);
}

int32_t ZQDriveExists(int16_t drive) { return ZQLDriveExists(drive); }
int32_t ZQGetDriveType(int16_t drive) { return ZQGetLDriveType(drive); }
int32_t ZQGetDriveLabel(int16_t drive, char* out) { return ZQGetLDriveLabel(drive, out); }
int32_t ZQGetDrivePath(int16_t drive, char* out) { return ZQGetLDrivePath(drive, out); }
int32_t ZQGetDriveFromPath(const char* path, int16_t* drive) {
  return ZQGetLDriveFromPath(path, drive);
}
int32_t ZQGetDriveSpace(int16_t drive, uint32_t* freeKB, uint32_t* totalKB) {
  return ZQGetLDriveSpace(drive, freeKB, totalKB);
}
int32_t _ZQGetDriveInfo(int16_t drive, uint32_t request, tEnumVolInfo* info) {
  return _ZQGetLDriveInfo(drive, request, info);
}

int32_t ZQGetDriveInfo(int16_t drive, int32_t asynchronous, uint32_t request,
                       tEnumVolInfo* info) {
  tZQWorkerReq worker;
  oswInitReq(&worker);
  worker.command = fswVolInfo;
  // The slots must match what fswCommand reads for fswVolInfo: drive in params[0], request bits in
  // params[1], the record in params[4]. The drive is widened with its sign, so a negative number
  // survives the cut back to 16 bits.
  worker.params[0] = uintptr_t(intptr_t(drive));
  worker.params[1] = request;
  worker.params[4] = reinterpret_cast<uintptr_t>(info);
  const int32_t error = int32_t(ZQFileDispatch(&worker, asynchronous));
  if (error != fsNoErr) {
    FSPRINTF("Debug: ZQGetDriveInfo(%d) returned error %d.\n", int32_t(drive), error);
  }
  return error;
}

// ---- Logical drives ----

int32_t ZQGetLDriveN(int32_t n, int16_t* drive) {
  // A caller counting up from 0 gets a fresh list on its first call and walks that same list
  // afterwards. With three records, n = 0 to 2 succeed and n = 3 answers fsErrEOF, as does a
  // negative n.
  if (n == 0) ZQScanLDrives(1);
  ScanWhenDue();
  if (drive != nullptr) *drive = kZQNoDrive;
  int32_t index = 0;
  for (DRIVE_REC* rec = gDriveHead; rec != nullptr; rec = rec->next, ++index) {
    if (index == n) {
      if (drive != nullptr) *drive = rec->id;
      return fsNoErr;
    }
  }
  return fsErrEOF;
}

int32_t _ZQLDriveGetNumDrives() {
  ScanWhenDue();
  return gDriveCount;
}

int32_t ZQLDriveExists(int16_t drive) {
  ScanWhenDue();
  const DRIVE_REC* rec = FindRecord(drive);
  if (rec == nullptr) return 0;
  if (rec->physical == kZQNoDrive) return ZQPathExists(rec->path, 1);
  return ZQPDriveExists(rec->physical);
}

int32_t ZQGetLDriveType(int16_t drive) {
  ScanWhenDue();
  const DRIVE_REC* rec = FindRecord(drive);
  if (rec == nullptr) return kZQDriveNone;
  const int16_t letter = LetterOf(rec);
  return letter == kZQNoDrive ? kZQDriveNone : ZQGetPDriveType(letter);
}

int32_t ZQGetLDriveLabel(int16_t drive, char* out) {
  ScanWhenDue();
  const DRIVE_REC* rec = FindRecord(drive);
  if (rec == nullptr) return fsErrNoVolume;
  if (out != nullptr) cstrncpy(out, rec->label, 255);
  return fsNoErr;
}

int32_t ZQGetLDrivePath(int16_t drive, char* out) {
  ScanWhenDue();
  const DRIVE_REC* rec = FindRecord(drive);
  if (rec == nullptr) return fsErrNoVolume;
  if (out != nullptr) cstrncpy(out, rec->path, 255);
  return fsNoErr;
}

int32_t ZQGetLDriveSpace(int16_t drive, uint32_t* freeKB, uint32_t* totalKB) {
  ScanWhenDue();
  const DRIVE_REC* rec = FindRecord(drive);
  const int16_t letter = rec != nullptr ? LetterOf(rec) : kZQNoDrive;
  if (letter == kZQNoDrive) return fsErrNoVolume;
  return ZQGetPDriveSpace(letter, freeKB, totalKB);
}

int32_t _ZQGetLDriveInfo(int16_t drive, uint32_t request, tEnumVolInfo* info) {
  ScanWhenDue();
  const DRIVE_REC* rec = FindRecord(drive);
  const int16_t letter = rec != nullptr ? LetterOf(rec) : kZQNoDrive;
  if (letter == kZQNoDrive) return fsErrNoVolume;
  const int32_t error = ZQGetPDriveInfo(letter, 0, request, info);
  // Replaced even when the query failed, so the record names the logical drive that was asked for.
  if (info != nullptr) info->drive = drive;
  return error;
}

int32_t ZQGetLDriveFromPath(const char* path, int16_t* drive) {
  ScanWhenDue();
  if (drive != nullptr) *drive = kZQNoDrive;
  if (path == nullptr) return fsErrNoVolume;
  const DRIVE_REC* best = nullptr;
  size_t bestLength = 0;
  for (const DRIVE_REC* rec = gDriveHead; rec != nullptr; rec = rec->next) {
    if (ZQDriveIsParentOf(rec->path, path) &&
        (best == nullptr || TrimmedLength(rec->path) > bestLength)) {
      best = rec;
      bestLength = TrimmedLength(rec->path);
    }
  }
  if (best == nullptr) {
    int16_t letter = kZQNoDrive;
    // Catches a path such as C:notes.txt, which has no backslash after the colon and so fails the
    // parent test against C:\.
    if (path[1] == ':' && ZQGetPDriveFromPath(path, &letter) == fsNoErr) {
      for (const DRIVE_REC* rec = gDriveHead; rec != nullptr; rec = rec->next) {
        if (rec->physical == letter) best = rec;
      }
    }
  }
  if (best == nullptr) return fsErrNoVolume;
  if (drive != nullptr) *drive = best->id;
  return fsNoErr;
}

int32_t ZQGetLogicalDrive(const char* label, int16_t* drive) {
  ScanWhenDue();
  const DRIVE_REC* rec = label != nullptr ? FindByLabel(label) : nullptr;
  if (drive != nullptr) *drive = rec != nullptr ? rec->id : kZQNoDrive;
  return rec != nullptr ? fsNoErr : fsErrNoVolume;
}

int16_t ZQLDriveToPDrive(int16_t drive) {
  ScanWhenDue();
  const DRIVE_REC* rec = FindRecord(drive);
  return rec != nullptr ? rec->physical : kZQNoDrive;
}

int16_t ZQPDriveToLDrive(int16_t physical) {
  ScanWhenDue();
  for (const DRIVE_REC* rec = gDriveHead; rec != nullptr; rec = rec->next) {
    // Every sub-folder record holds kZQNoDrive as its letter, so without the second test asking
    // for kZQNoDrive would answer the first of them.
    if (rec->physical == physical && physical != kZQNoDrive) return rec->id;
  }
  return kZQNoDrive;
}

int16_t ZQPDriveDIDToLDrive(int16_t, int32_t) { return kZQNoDrive; }

int32_t ZQDriveIsParentOf(const char* parent, const char* path) {
  if (parent == nullptr || path == nullptr) return 0;
  const size_t parentLength = TrimmedLength(parent);
  const size_t pathLength = TrimmedLength(path);
  if (pathLength < parentLength) return 0;
  for (size_t i = 0; i < parentLength; ++i) {
    if (Upper(parent[i]) != Upper(path[i])) return 0;
  }
  // The prefix must end at a folder boundary: C:\Vol is a parent of C:\Vol\a but not of
  // C:\Volumes, where the next character is "u".
  return pathLength == parentLength || path[parentLength] == '\\' ? 1 : 0;
}

int32_t ZQPDriveUpdate(int16_t physical, int32_t /*type*/, const char* path) {
  DRIVE_REC* rec = nullptr;
  for (DRIVE_REC* at = gDriveHead; at != nullptr; at = at->next) {
    if (at->physical == physical) rec = at;
  }
  if (rec == nullptr) {
    rec = NewRecord(physical);
    if (rec == nullptr) return fsErrNoMemory;
    // The label is set only at creation; later updates change just the path.
    cstrncpy(rec->label, path != nullptr ? path : "", 255);
    Append(rec);
  }
  cstrncpy(rec->path, path != nullptr ? path : "", 255);
  return fsNoErr;
}

int32_t ZQLDriveUpdate(const char* label, const char* path, int32_t folderSpec) {
  if (label == nullptr || std::strlen(label) > 255) return fsErrOverflow;
  // Searches without scanning first, since the scan itself calls this through
  // UpdateVolListFromFolder.
  DRIVE_REC* rec = FindByLabel(label);
  const bool created = rec == nullptr;
  if (created) {
    rec = NewRecord(kZQNoDrive);
    if (rec == nullptr) return fsErrNoMemory;
  }
  cstrncpy(rec->label, label, 255);
  cstrncpy(rec->path, path != nullptr ? path : "", 255);
  rec->folderSpec = folderSpec;
  // A new record is linked only once its fields are filled; an existing one keeps its place and
  // number.
  if (created) Append(rec);
  return fsNoErr;
}

int32_t ZQLDriveUpdate(const char* label, CFile* folder) {
  if (label == nullptr || std::strlen(label) > 255) return fsErrOverflow;
  if (folder == nullptr) return fsErrBadArgs;
  char path[256];
  const int32_t error = folder->GetPath(path, 256);
  if (error != fsNoErr) return error;
  int32_t spec = 0;
  folder->GetDirSpec(&spec);
  return ZQLDriveUpdate(label, path, spec);
}

void ZQScanLDrives(int32_t force) {
  if (!gNeedsScan && !force) return;
  // Cleared before the work starts: ZQGetLDriveFromPath below calls ScanWhenDue, which would
  // otherwise start the scan again without end.
  gNeedsScan = false;
  // Letters come first and so get the lower numbers on the first scan. The program's drive comes
  // last because its lookup needs the finished list.
  ZQScanPDrives(force);
  UpdateVolListFromFolder();
  // The program's drive is looked for once per scan: when its folder lies on no drive, the
  // next scan tries again.
  if (gAppDrive == kZQNoDrive) {
    char path[256];
    int16_t drive = kZQNoDrive;
    if (ZQGetSpecialFolder(sfAppRelative, path, 255) == fsNoErr &&
        ZQGetLDriveFromPath(path, &drive) == fsNoErr) {
      gAppDrive = drive;
    }
  }
}

int32_t UpdateVolListFromFolder() {
  char volumes[256] = "";
  bool found = false;
  // The first "Volumes" folder found is the only one used; the home and program folders are not
  // merged.
  for (int32_t which : {int32_t(sfHome), int32_t(sfAppRelative)}) {
    char folder[256];
    if (ZQGetSpecialFolder(which, folder, 255) != fsNoErr) continue;
    if (ZQPathCat(folder, "Volumes") == nullptr) continue;
    if (ZQIsDirectory(folder, 0)) {
      cstrncpy(volumes, folder, 255);
      found = true;
      break;
    }
  }
  if (!found) return fsErrNotFound;
  char pattern[256];
  cstrncpy(pattern, volumes, 255);
  if (ZQPathCat(pattern, "*.*") == nullptr) return fsErrOverflow;
  tZQFindHandle find = kZQInvalidNativeHandle;
  tFindResultsC entry;
  int32_t error = ZQFindFirst(pattern, 0, &find, &entry, kFindFoldersOnly);
  while (error == fsNoErr) {
    // Entries are checked again here, so one without the folder flag never becomes a drive even
    // though folders only were asked for.
    if (entry.flags & kFindFolder) {
      char path[256];
      cstrncpy(path, volumes, 255);
      // The folder's name serves as the label, so a rescan finds the same record again. A folder
      // whose full path cannot be built is skipped, and a failed update does not stop the
      // enumeration.
      if (ZQPathCat(path, entry.name) != nullptr) ZQLDriveUpdate(entry.name, path, 0);
    }
    error = ZQFindNext(&find, &entry, 0);
  }
  if (find != kZQInvalidNativeHandle) ZQFindClose(&find, 0);
  // Running out of entries is the normal end and counts as success; drives added before another
  // error stay in the list.
  return error == fsErrEOF ? fsNoErr : error;
}

int16_t ZQGetAppLDrive() {
  ScanWhenDue();
  return gAppDrive;
}
