#include "postoffice/dir/odrebuild.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidmirror.h"
#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/shell/zqshell.h"
#include "base/text/zqcharset.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "task/zqtask.h"

void (*gODRebuildStepHook)() = nullptr;
bool gODRebuildSyncs = true;

namespace {

constexpr int32_t kRetrieveByUserID = 0x736FD;
constexpr int32_t kAnswerLeaveOut = 101;
constexpr int32_t kAnswerStopChecks = 103;
constexpr int32_t kNotFound = 1081;
constexpr int32_t kConfMapMissing = fsErrOperation;  // 4113

void Step() {
  if (gODRebuildStepHook != nullptr) gODRebuildStepHook();
}

std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// ---- Default seams: the folder-ID registry ----

int32_t RegistryPostOffice(int16_t* volume, int32_t* folderID) {
  CFile* file = NewFIDFile();
  if (file == nullptr) return 1002;
  // Located in the registry's own mode: asking never switches a running registry out of
  // absolute mode.
  int32_t rc = fidQVPOByVolID(file, kFidPrimaryVolume);
  Str255 leaf;
  if (rc == 0) rc = file->GetFID(volume, folderID, leaf);
  CRoot::DisposeObject(file);
  return rc;
}

// The registry file object pointed at the named folder inside parentID.
int32_t RegistryFolder(int16_t volume, int32_t parentID, const char* name, CFIDFile** out) {
  auto* file = static_cast<CFIDFile*>(NewFIDFile());
  if (file == nullptr) return 1002;
  const uint8_t empty[1] = {0};
  int32_t rc = file->IByFID(volume, parentID, empty);
  if (rc == 0) rc = file->IRelative(name);
  if (rc != 0) {
    CRoot::DisposeObject(file);
    return rc;
  }
  *out = file;
  return 0;
}

int32_t RegistryFind(int16_t volume, int32_t parentID, const char* name, int32_t* folderID) {
  CFIDFile* file = nullptr;
  int32_t rc = RegistryFolder(volume, parentID, name, &file);
  if (rc != 0) return rc == fsErrNotDirectory ? fsErrNotFound : rc;
  int16_t v = 0;
  Str255 leaf;
  rc = file->GetFID(&v, folderID, leaf);
  CRoot::DisposeObject(file);
  return rc;
}

int32_t RegistryRename(int16_t volume, int32_t parentID, const char* name, const char* newName) {
  CFIDFile* file = nullptr;
  int32_t rc = RegistryFolder(volume, parentID, name, &file);
  if (rc != 0) return rc;
  Str255 pname;
  CtoPstrncpy(pname, newName, 63);
  rc = file->Rename(pname);
  CRoot::DisposeObject(file);
  return rc;
}

const tODRebuildFolders kRegistryFolders = {RegistryPostOffice, RegistryFind, RegistryRename,
                                            NewFIDFile};
const tODRebuildFolders* gFolders = &kRegistryFolders;

int32_t NoWindow(const tClientRec&) { return kAnswerLeaveOut; }
int32_t (*gAsk)(const tClientRec&) = NoWindow;
void (*gListener)(const char*) = nullptr;

// A file object of the seam, owned for one scope.
class OwnedFile {
 public:
  // The seam's file object by default.
  explicit OwnedFile(CFile* file = gFolders->newFile()) : file_(file) {}
  ~OwnedFile() {
    if (file_ != nullptr) CRoot::DisposeObject(file_);
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  CFile* get() const { return file_; }
  CFile* operator->() const { return file_; }

 private:
  CFile* file_;
};

// The walks below name folders by their paths and use plain disk files, which take a folder's
// path for the folder itself (a folder-ID file object takes it for the folder holding it).

// The names in a folder: folders and files apart.
int32_t ListFolder(const std::string& path, std::vector<std::string>* folders,
                   std::vector<std::string>* files) {
  OwnedFile walker(new CDiskFile);
  if (walker.get() == nullptr) return 1002;
  int32_t rc = walker->IByPath(path.c_str());
  if (rc != 0) return rc;
  tFindResultsC entry;
  for (rc = walker->FindFirst(&entry, 0); rc == 0; rc = walker->FindNext(&entry)) {
    ((entry.flags & kFindFolder) != 0 ? folders : files)->push_back(entry.name);
  }
  walker->FindClose();
  return rc == fsErrEOF || rc == fsErrNotFound ? 0 : rc;
}

// Deletes what the folder at path holds, then the folder; the first error is kept.
int32_t DeleteTree(const std::string& path) {
  ZQTaskYield(1, 0);
  std::vector<std::string> folders, files;
  int32_t first = ListFolder(path, &folders, &files);
  for (const std::string& name : files) {
    OwnedFile file(new CDiskFile);
    if (file.get() == nullptr) return 1002;
    Step();
    int32_t rc = file->IByPath((path + "\\" + name).c_str());
    if (rc == 0) rc = file->Delete();
    if (first == 0) first = rc;
  }
  for (const std::string& name : folders) {
    const int32_t rc = DeleteTree(path + "\\" + name);
    if (first == 0) first = rc;
  }
  OwnedFile folder(new CDiskFile);
  if (folder.get() == nullptr) return 1002;
  Step();
  int32_t rc = folder->IByPath(path.c_str());
  if (rc == 0) rc = folder->DeleteDir();
  if (first == 0) first = rc;
  return first;
}

// Writes every file below path through to the disk.
int32_t SyncTree(const std::string& path) {
  std::vector<std::string> folders, files;
  int32_t rc = ListFolder(path, &folders, &files);
  for (size_t i = 0; rc == 0 && i < files.size(); ++i) {
    OwnedFile file(new CDiskFile);
    if (file.get() == nullptr) return 1002;
    rc = file->IByPath((path + "\\" + files[i]).c_str());
    if (rc == 0) rc = file->Open(fsRead, fsShareReadWrite);
    if (rc == 0) {
      rc = file->Flush();
      const int32_t closed = file->Close(1);
      if (rc == 0) rc = closed;
    }
  }
  for (size_t i = 0; rc == 0 && i < folders.size(); ++i) rc = SyncTree(path + "\\" + folders[i]);
  return rc;
}

void ReportEntry(const tClientRec& r) {
  char line[200];
  std::snprintf(line, sizeof line, "  CID %ld, user ID %s, %s %s %s", long(r.cid), Text(r.userID).c_str(),
                Text(r.firstName).c_str(), Text(r.initials).c_str(), Text(r.lastName).c_str());
  ODReport(line);
}

void ReportCode(int32_t code, const tClientRec& r) {
  ZQReport(int(code), 0, 0, "Directory rebuild");
  ReportEntry(r);
}

// Cuts the fields beyond their limits: true when one was.
bool Repair(tClientRec* r) {
  bool cut = false;
  auto cap = [&cut](uint8_t* text, uint8_t limit) {
    if (text[0] > limit) {
      text[0] = limit;
      cut = true;
    }
  };
  cap(r->lastName, 31);
  cap(r->firstName, 31);
  cap(r->initials, 3);
  cap(r->userID, 31);
  cap(r->extension, uint8_t(kMaxAliases));
  if (r->work != 0) {
    r->work = 0;
    cut = true;
  }
  if (r->formsLength < 0 || r->formsLength > kMaxFormsData) {
    r->formsLength = 0;
    cut = true;
  }
  return cut;
}

// Whether the entry's home folder is verifiably gone: its volume (a post-office volume id, an
// entry of the volume table) is mounted and the registry finds no such folder on it. A volume
// that is not mounted, or a folder that cannot be checked, keeps the entry: a rebuild must never
// drop an entry it merely cannot see.
bool HomeFolderMissing(const tClientRec& entry) {
  if (entry.homeVolume == 0 || entry.homeFolder == 0) return false;
  const int16_t vref = VolIDtoVRef(entry.homeVolume);
  if (vref == kNoVRef) return false;
  return CheckODFID(vref, entry.homeFolder) == kNotFound;
}

}  // namespace

void ODSetRebuildFolders(const tODRebuildFolders* folders) {
  gFolders = folders != nullptr ? folders : &kRegistryFolders;
}
void ODSetRebuildQuestion(int32_t (*ask)(const tClientRec&)) { gAsk = ask != nullptr ? ask : NoWindow; }
void ODSetRebuildListener(void (*listener)(const char*)) { gListener = listener; }

int32_t CheckODFID(int16_t volume, int32_t folderID) {
  char path[256];
  int32_t rc = ODFolders()->folderPath(volume, folderID, path);
  if (rc == fsErrNotFound) return kNotFound;
  if (rc != 0) return rc;
  OwnedFile folder;
  if (folder.get() == nullptr) return 1002;
  rc = folder->IByPath(path);
  if (rc == fsErrNotFound) return kNotFound;
  if (rc != 0) return rc;
  return folder->Exists() && folder->IsDirectory() ? 0 : kNotFound;
}

bool BadUserID(const tClientRec& record) {
  const int32_t kind = CRKind(record);
  const int32_t limit = kind == 1 || kind == 5 ? 15 : 31;
  if (record.userID[0] > limit) return true;
  for (int32_t i = 1; i <= record.userID[0]; ++i) {
    if (record.userID[i] < 32) return true;
  }
  return false;
}

void FormatTime(char* output, const char* prefix, uint32_t milliseconds) {
  if (milliseconds < 60000) {
    std::snprintf(output, 80, "%s%.3f seconds", prefix, milliseconds / 1000.0);
    return;
  }
  const unsigned long minutes = milliseconds / 60000;
  std::snprintf(output, 80, "%s%lu minute%s, %.3f seconds", prefix, minutes, minutes == 1 ? "" : "s",
                (milliseconds % 60000) / 1000.0);
}

void ResetTrashCollection() {
  SysProfile.auditResumeCID = 0;
  SysProfile.auditResumePos = 0;
  const int32_t rc = RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0);
  if (rc != 0) ZQReport(int(rc), 0, 0, "Cannot save the system profile");
}

void ForceResync(int16_t volume) {
  if (!fidMirrorIsEnabled()) return;
  fidMirrorCommand(volume, kMirrorCmdResync);
  fidMirrorSave();
}

void ODReport(const char* text) {
  if (gListener != nullptr) gListener(text);
}

void ODReportP(ConstStringPtr text) { ODReport(Text(text).c_str()); }

int32_t SelectRebuildDialog() { return 0; }
int32_t RebuildDialogGetSetString(int32_t, StringPtr, bool) { return 0; }
int32_t RebuildDialogGetSetLong(int32_t, int32_t*, bool) { return 0; }
int32_t UpdateProgress() { return 0; }

// ---- PostOffice ----

PostOffice::PostOffice() : timer_(600, 1) {}

// The server lock file is not closed here: it is the running server's, which a start-up
// rebuild's post office outlives.
PostOffice::~PostOffice() {
  if (folder_ != nullptr) CRoot::DisposeObject(folder_);
}

int32_t PostOffice::ServerFile(CFile* file, const char* name) {
  const int32_t rc = SetQVPOSubFolder(file, name);
  if (rc != 0) return rc;
  return file->Exists() ? 0 : fsErrNotFound;
}

int32_t PostOffice::LoadSysProfile() {
  OwnedFile file;
  if (file.get() == nullptr) return 1002;
  const int32_t rc = ServerFile(file.get(), "ConfMap");
  if (rc != 0) return rc;
  return RWSysProfile(0, 0, file.get(), &SysProfile, 1);
}

int32_t PostOffice::LoadSysProfile(tSysProfile* profile) {
  OwnedFile file;
  if (file.get() == nullptr) return 1002;
  int32_t rc = ServerFile(file.get(), "ConfMap");
  if (rc == fsErrNotFound) return kConfMapMissing;
  if (rc == 0) rc = LoadScramblerKey(file.get(), 0);
  if (rc == fsErrNotFound) rc = fsErrBadData;
  if (rc == 0) rc = file->Open(fsRead, fsShareReadWrite);
  if (rc != 0) return rc;
  uint8_t bytes[kSysProfileSize] = {};
  int32_t length = kSysProfileSize;
  rc = file->Read(bytes, &length);
  file->Close(0);
  if (rc == fsErrEOF) rc = 0;
  if (rc != 0) return rc;
  if (length < 0 || length > kSysProfileSize) return 1050;
  rc = UnscrambleSysProfile(bytes, length);
  UnpackSysProfile(bytes, length, profile);
  return rc;
}

int32_t PostOffice::SaveSysProfile() {
  ForceResync(volume_);
  OwnedFile file;
  if (file.get() == nullptr) return 1002;
  int32_t rc = SetQVPOSubFolder(file.get(), "ConfMap");
  if (rc == 0 && !file->Exists()) rc = file->Create();
  if (rc == 0) rc = RWSysProfile(0, 0, file.get(), &SysProfile, 0);
  return rc;
}

int32_t PostOffice::SaveEmptySysProfile() {
  ForceResync(volume_);
  tSysProfile empty;
  NewSysProfile(&empty);
  OwnedFile file;
  if (file.get() == nullptr) return 1002;
  int32_t rc = SetQVPOSubFolder(file.get(), "ConfMap");
  if (rc == 0 && !file->Exists()) rc = file->Create();
  if (rc == 0) rc = RWSysProfile(0, 0, file.get(), &empty, 0);
  return rc;
}

int32_t PostOffice::SaveVolumeTable() {
  ForceResync(volume_);
  OwnedFile file;
  if (file.get() == nullptr) return 1002;
  int32_t rc = SetQVPOSubFolder(file.get(), "VTMap");
  if (rc == 0 && !file->Exists()) rc = file->Create();
  if (rc == 0) rc = RWVolTable(0, 0, 0, &VolTable, 0, file.get());
  return rc;
}

int32_t PostOffice::SetQVPOPath(CFile* file) {
  char path[256];
  const int32_t rc = ODFolders()->folderPath(volume_, folderID_, path);
  if (rc != 0) return rc;
  return file->IByPath(path);
}

int32_t PostOffice::SetNamedPath(CFile* file, int32_t stringID, const char* fallback) {
  char name[64];
  if (ZQGetSingleString(name, stringID, int32_t(sizeof name)) == 0) {
    std::snprintf(name, sizeof name, "%s", fallback);
  }
  // A name from the resources names one folder inside the post office, nothing else.
  if (std::strpbrk(name, "\\/:") != nullptr || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
    return fsErrBadArgs;
  }
  if (name[0] == 0) return SetQVPOPath(file);
  return SetQVPOSubFolder(file, name);
}

int32_t PostOffice::SetPortPath(CFile* file) { return SetNamedPath(file, 2730, "QV Selvo Log"); }
int32_t PostOffice::SetQVPORelPath(CFile* file) { return SetNamedPath(file, 2731, ""); }
int32_t PostOffice::SetSNFPath(CFile* file) { return SetNamedPath(file, 2734, "Home Page Folder"); }

int32_t PostOffice::GetLastSessFile(CFile* file) {
  OwnedFile folder;
  if (folder.get() == nullptr) return 1002;
  int32_t rc = SetPortPath(folder.get());
  char path[256];
  if (rc == 0) rc = folder->GetPath(path, int16_t(sizeof path));
  if (rc != 0) return rc;
  for (uint32_t tries = 0; tries < 100000; ++tries, ++sessCounter_) {
    std::snprintf(reinterpret_cast<char*>(sessName_), sizeof sessName_, "%05ld.",
                  static_cast<long>(sessCounter_));
    // A file name never ends in a full stop: the file system takes "00001." for "00001".
    std::string leaf = reinterpret_cast<const char*>(sessName_);
    leaf.pop_back();
    rc = file->IByPath((std::string(path) + "\\" + leaf).c_str());
    if (rc != 0) return rc;
    if (!file->Exists()) return 0;
  }
  return 1002;
}

void PostOffice::Counts::Count(const tClientRec& record) {
  const int32_t kind = CRKind(record);
  if (kind == 1 || kind == 5) {
    ++users;
  } else if (kind == 2) {
    ++conferences;
  } else {
    ++others;
  }
}

int32_t PostOffice::InitPPO() {
  if (folder_ == nullptr) folder_ = gFolders->newFile();
  if (folder_ == nullptr) return 1002;
  int32_t rc = gFolders->postOffice(&volume_, &folderID_);
  char path[256];
  if (rc == 0) rc = ODFolders()->folderPath(volume_, folderID_, path);
  if (rc == 0) rc = folder_->IByPath(path);
  return rc;
}

int32_t PostOffice::SetQVPOSubFolder(CFile* file, const char* name) {
  char path[256];
  const int32_t rc = ODFolders()->folderPath(volume_, folderID_, path);
  if (rc != 0) return rc;
  return file->IByPath((std::string(path) + "\\" + name).c_str());
}

int32_t PostOffice::DeleteSubTree(CFile* file) {
  if (!file->Exists()) return 0;
  char path[256];
  const int32_t rc = file->GetPath(path, int16_t(sizeof path));
  if (rc != 0) return rc;
  return DeleteTree(path);
}

int32_t PostOffice::SubFolderPath(const char* name, std::string* path) {
  char folder[256];
  const int32_t rc = ODFolders()->folderPath(volume_, folderID_, folder);
  if (rc == 0) *path = std::string(folder) + "\\" + name;
  return rc;
}

// The folder is named by its path, never by what a file object pointed at it reports: a
// folder-ID file object names the folder that holds its target, which here is the post office.
int32_t PostOffice::DeleteNamed(const char* name) {
  OwnedFile file(new CDiskFile);
  if (file.get() == nullptr) return 1002;
  std::string path;
  int32_t rc = SubFolderPath(name, &path);
  if (rc == 0) rc = file->IByPath(path.c_str());
  if (rc != 0) return rc;
  if (!file->Exists()) return 0;
  return DeleteTree(path);
}

int32_t PostOffice::Exists(const char* name, bool* exists) {
  int32_t id = 0;
  const int32_t rc = gFolders->findFolder(volume_, folderID_, name, &id);
  *exists = rc == 0;
  return rc == fsErrNotFound ? 0 : rc;
}

int32_t PostOffice::FinishOrgDirSwap() {
  bool orgDir = false, oldDir = false, tmpDir = false;
  int32_t rc = Exists("OrgDir", &orgDir);
  if (rc == 0 && !orgDir) rc = Exists("OldODir", &oldDir);
  if (rc != 0 || orgDir || !oldDir) return rc;
  rc = Exists("TmpODir", &tmpDir);
  if (rc != 0) return rc;
  // OrgDir is missing only between the swap's renames, which begin once TmpODir is whole.
  ODReport(tmpDir ? "Directory swap completed with TmpODir" : "Directory restored from OldODir");
  Step();
  return gFolders->renameFolder(volume_, folderID_, tmpDir ? "TmpODir" : "OldODir", "OrgDir");
}

int32_t PostOffice::Swap() {
  bool exists = false;
  int32_t rc = Exists("OldODir", &exists);
  if (rc == 0 && exists) rc = DeleteNamed("OldODir");
  if (rc != 0) {
    ZQErrorDialog(kRebuildCannotDelete, int(rc), 0, "%s", "OldODir");
    return kRebuildCannotDelete;
  }
  Step();
  rc = gFolders->renameFolder(volume_, folderID_, "OrgDir", "OldODir");
  if (rc != 0) {
    ZQErrorDialog(kRebuildCannotRenameOld, int(rc), 0, "%s", "OrgDir");
    return kRebuildCannotRenameOld;
  }
  Step();
  rc = gFolders->renameFolder(volume_, folderID_, "TmpODir", "OrgDir");
  if (rc != 0) {
    ZQErrorDialog(kRebuildCannotRenameNew, int(rc), 0, "%s", "TmpODir");
    return kRebuildCannotRenameNew;
  }
  return 0;
}

int32_t PostOffice::CopyEntries(bool byUserID, bool checkDuplicates, bool checkHomes,
                                bool interactive) {
  tODRCB cursor;
  InitODRCB(&cursor);
  tClientRec record{};
  int32_t match = kMatchNone;
  DefaultOD = old_;
  int32_t rc = byUserID ? FindUsers(&match, &record, &cursor, kRetrieveByUserID)
                        : FindCIDs(&match, &record, &cursor, 0);
  // Whether a user ID is taken in the new directory.
  auto taken = [this](ConstStringPtr userID, int32_t* result) {
    tClientRec probe{};
    int32_t found = kMatchNone;
    DefaultOD = new_;
    *result = FindUser(userID, &found, &probe, 0);
    DefaultOD = old_;
    return found != kMatchNone;
  };
  while (rc == 0 && match != kMatchNone) {
    ZQTaskYield(1, 0);
    if (stop_) {
      rc = kRebuildStopped;
      break;
    }
    oldCounts_.Count(record);
    tClientRec entry = record;
    CleanupCR(&entry);
    if (Repair(&entry)) ReportCode(kRebuildRepaired, entry);
    bool leaveOut = false;
    int32_t why = BadUserID(entry) ? kRebuildBadUserID : 0;
    if (why == 0 && checkDuplicates && taken(entry.userID, &rc)) why = kRebuildDuplicateUserID;
    if (rc != 0) break;
    if (why != 0) {
      ReportCode(why, entry);
      leaveOut = true;
      for (int32_t letter = -1; letter < 26 && leaveOut && rc == 0; ++letter) {
        char name[40];
        if (letter < 0) {
          std::snprintf(name, sizeof name, "User_%lu", static_cast<unsigned long>(uint32_t(entry.cid)));
        } else {
          std::snprintf(name, sizeof name, "User_%lu%c", static_cast<unsigned long>(uint32_t(entry.cid)),
                        char('A' + letter));
        }
        Str255 candidate;
        CtoPstrncpy(candidate, name, 31);
        if (!taken(candidate, &rc) && rc == 0) {
          std::memcpy(entry.userID, candidate, size_t(candidate[0]) + 1);
          leaveOut = false;
        }
      }
      if (rc != 0) break;
    }
    if (!leaveOut && checkHomes && HomeFolderMissing(entry)) {
      ReportCode(kRebuildNoHome, entry);
      leaveOut = true;
      if (interactive) {
        const int32_t answer = gAsk(entry);
        if (answer == kAnswerStopChecks) checkHomes = false;
        leaveOut = answer == kAnswerLeaveOut || answer == kAnswerStopChecks;
      }
    }
    if (!leaveOut) {
      Step();
      DefaultOD = new_;
      const int32_t added = AddCR(&entry, entry.cid, 0);
      DefaultOD = old_;
      if (added == 1028) {
        ReportCode(kRebuildNotAdded, entry);
      } else if (added != 0) {
        rc = added;
        break;
      } else {
        newCounts_.Count(entry);
      }
    }
    rc = GetNextCR(&cursor, &match, &record);
  }
  DefaultOD = old_;
  ODAbort(&cursor);
  return rc;
}

int32_t PostOffice::Rebuild(bool byUserID, bool checkDuplicates, bool checkHomes, bool interactive,
                            uint32_t mode, uint32_t* balanceMS) {
  // A swap stopped between its renames is finished first: TmpODir may be the only new copy.
  int32_t rc = FinishOrgDirSwap();
  if (rc != 0) return rc;
  bool exists = false;
  rc = Exists("TmpODir", &exists);
  if (rc == 0 && exists) rc = DeleteNamed("TmpODir");
  if (rc != 0) {
    ZQErrorDialog(kRebuildCannotDelete, int(rc), 0, "%s", "TmpODir");
    return kRebuildCannotDelete;
  }
  int32_t orgDirID = 0;
  rc = gFolders->findFolder(volume_, folderID_, "OrgDir", &orgDirID);
  if (rc != 0) {
    ZQErrorDialog(kRebuildNoOrgDir, fsErrNotFound, 0, "%s", "OrgDir");
    return fsErrNotFound;
  }

  // Both directories keep their pages in memory and write every change through to the page file
  // at once: the new one is synced whole before the swap, and a rebuild stopped before then
  // leaves only a TmpODir that the next rebuild deletes. (Page files held open for every page of
  // two balanced directories would run out of descriptors.)
  constexpr uint32_t kRebuildMode = kODCachePages;
  if (DefaultOD != nullptr && DefaultOD->cidIndex != nullptr) CloseOD();
  rc = OpenOD(volume_, orgDirID, 0, kRebuildMode);
  old_ = DefaultOD;
  if (rc != 0) {
    mode &= ~kODLayoutBalanced;
    const bool readable = byUserID ? old_->userIndex != nullptr : old_->cidIndex != nullptr;
    if (!readable) return rc;
    if (mode == 0) mode = kODLayoutFixed;
  }

  uint16_t charset = uint16_t(SysProfile.postOfficeCharset);
  if (charset == 0) charset = old_->charset != 0 ? old_->charset : GetSystemCharset();
  ZQTimer balance;
  balance.SetRough(0);
  balance.Start();
  int32_t tmpID = 0;
  Step();
  rc = MakeOrgDir(volume_, folderID_, "TmpODir", charset, mode, volume_, orgDirID, &tmpID);
  if (rc != 0) {
    DefaultOD = old_;
    return rc;
  }
  if (mode & kODLayoutBalanced) *balanceMS = balance.ElapsedMS();
  new_ = DefaultOD;
  rc = OpenOD(volume_, tmpID, 0, kRebuildMode);
  DefaultOD = old_;
  if (rc != 0) return rc;

  rc = CopyEntries(byUserID, checkDuplicates, checkHomes, interactive);
  if (rc != 0) return rc;
  rc = ODFlushPages(old_, true, true);
  if (rc == 0) rc = ODFlushPages(new_, true, true);
  if (rc != 0) return rc;
  // Nothing of the new directory stays open across the swap, and all of it is on the disk first.
  DefaultOD = new_;
  rc = CloseOD();
  DefaultOD = old_;
  delete new_;
  new_ = nullptr;
  if (rc != 0) return rc;
  std::string path;
  rc = SubFolderPath("TmpODir", &path);
  Step();
  if (rc == 0 && gODRebuildSyncs) rc = SyncTree(path);
  return rc;
}

int32_t PostOffice::RebuildOrgDir(bool byUserID, bool checkDuplicates, bool checkHomes,
                                  bool interactive, uint32_t mode) {
  ZQTimer elapsed;
  elapsed.SetRough(0);
  elapsed.Start();
  stop_ = false;
  ForceResync(int16_t(0x8001));
  ZQTaskYield(1, 0);
  if (stop_) return kRebuildStopped;
  oldCounts_ = Counts();
  newCounts_ = Counts();
  ZQSetErrProc(ODReport);
  uint32_t balanceMS = 0;
  tOrgDir* before = DefaultOD;
  int32_t rc = Rebuild(byUserID, checkDuplicates, checkHomes, interactive, mode, &balanceMS);
  char line[200];
  if (balanceMS != 0 || (rc == 0 && (mode & kODLayoutBalanced))) {
    FormatTime(line, "Rebalance time: ", balanceMS);
    ODReport(line);
  }
  if (new_ != nullptr) {
    DefaultOD = new_;
    CloseOD();
    delete new_;
    new_ = nullptr;
  }
  if (old_ == nullptr) old_ = before;
  DefaultOD = old_;
  if (rc != 0) {
    bool exists = false;
    if (Exists("TmpODir", &exists) == 0 && exists) DeleteNamed("TmpODir");
    if (rc != kRebuildStopped && rc != kRebuildTooSmall) {
      ZQReport(int(rc), 0, 0, "Directory rebuild failed");
      ZQErrorDialog(kRebuildFailed, int(rc), 0, "%s", "OrgDir");
    }
  } else {
    rc = Swap();
    if (rc == 0) {
      std::snprintf(line, sizeof line, "Old directory contained %lu users, %lu conferences and %lu other items.",
                    static_cast<unsigned long>(oldCounts_.users), static_cast<unsigned long>(oldCounts_.conferences),
                    static_cast<unsigned long>(oldCounts_.others));
      ODReport(line);
      std::snprintf(line, sizeof line, "New directory contains  %lu users, %lu conferences and %lu other items.",
                    static_cast<unsigned long>(newCounts_.users), static_cast<unsigned long>(newCounts_.conferences),
                    static_cast<unsigned long>(newCounts_.others));
      ODReport(line);
    }
  }
  const int32_t closed = DefaultOD != nullptr ? CloseOD() : 0;
  if (rc == 0 && closed != 0) {
    rc = closed;
    std::snprintf(line, sizeof line, "Error %u closing directory.", unsigned(closed));
    ODReport(line);
  }
  ZQSetErrProc(nullptr);
  if (rc == 0) {
    FormatTime(line, "Rebuild complete - total elapsed time: ", elapsed.ElapsedMS());
    ODReport(line);
    ResetTrashCollection();
  }
  old_ = nullptr;
  return rc;
}
