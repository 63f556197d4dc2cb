// The post-office folder: its name, where it lies in each registry mode, and file objects pointed
// at the registry files inside it.
//
// Relative mode keeps the post office inside the program folder, which here is the home folder
// ($QVSZEL_HOME, the program's own installation being read-only); [QVSetup] "PostOfficeHome" may
// name another folder to hold it (a program path or an absolute POSIX path).
#include <strings.h>

#include <cstring>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"

namespace {

char gQVPOName[64];
bool gQVPONameRead = false;

constexpr int32_t kCharsetMacRoman = 10000;

// The configured folder that holds the post office in relative mode; empty when none is set.
int32_t ConfiguredBase(char* path) {
  path[0] = '\0';
  char text[256] = "";
  ZQGetPrivateProfileString("QVSetup", "PostOfficeHome", "", text, 256);
  if (text[0] == '\0') return fsNoErr;
  // The post office's folder is a root: no symbolic link below it leads out of it.
  if (text[0] == '/') ZQNativeAddRoot(text);
  return ZQPathFromConfig(text, path, 256);
}

// Points file at the folder that holds the post office in relative mode.
int32_t IRelativeBase(CFile* file) {
  char base[256];
  const int32_t error = ConfiguredBase(base);
  if (error != fsNoErr) return error;
  if (base[0] == '\0') return file->IAppRelative();
  return file->IByPath(base);
}

// The drive of that folder.
int16_t RelativeBaseDrive() {
  char base[256];
  if (ConfiguredBase(base) == fsNoErr && base[0] != '\0') {
    int16_t drive = kFidNoDrive;
    if (ZQGetDriveFromPath(base, &drive) == fsNoErr) return drive;
  }
  return ZQGetAppDrive();
}

int16_t AbsoluteMasterDrive() {
  int16_t drive = kFidNoDrive;
  if (ZQGetLogicalDrive("master", &drive) != fsNoErr || drive == kFidNoDrive) {
    drive = ZQGetAppDrive();
  }
  return drive;
}

int32_t SetLeaf(CFile* file, const char* format, uint16_t number) {
  if (format == nullptr) return file->ILastComponent(static_cast<const char*>(nullptr), 0);
  char leaf[64];
  ZQsnprintf(leaf, 63, format, uint32_t(number));
  return file->ILastComponent(leaf, 0);
}

}  // namespace

const char* _fsGetQVPOName() {
  if (!gQVPONameRead) {
    gQVPONameRead = true;
    if (!ZQGetSingleString(gQVPOName, 2701, int32_t(sizeof gQVPOName), kCharsetMacRoman) ||
        gQVPOName[0] == '\0') {
      cstrncpy(gQVPOName, "ZUZU", 63);
    }
  }
  return gQVPOName;
}

const char* fsGetQVPOName() { return _fsGetQVPOName(); }

int32_t fsGetQVPOName(StringPtr out, uint16_t capacity) {
  const char* name = _fsGetQVPOName();
  if (std::strlen(name) > capacity) {
    out[0] = 0;
    return fsErrOverflow;
  }
  CtoPstrncpy(out, name, capacity);
  return fsNoErr;
}

int32_t fidLocateQVPO(CFile* file, int32_t absolute) {
  int32_t error = absolute ? file->IByDrive(AbsoluteMasterDrive()) : IRelativeBase(file);
  if (error != fsNoErr) return error;
  return file->IRelative(fsGetQVPOName(), 0);
}

int32_t fidFindQVPO(CFile* file, int32_t absolute) {
  fiddata.relative = absolute == 0 ? 1 : 0;
  // The platform shows no critical-error dialogs here: nothing to switch off.
  FIDSystemDrive = absolute ? AbsoluteMasterDrive() : RelativeBaseDrive();
  CheckINI();
  return fidLocateQVPO(file, absolute);
}

int32_t _fidQVPOByDrive(CFile* file, int16_t drive, int32_t relative) {
  const int32_t error = relative ? IRelativeBase(file) : file->IByDrive(drive);
  if (error != fsNoErr) return error;
  return file->IRelative(fsGetQVPOName(), 0);
}

int32_t fidQVPOByDrive(CFile* file, int16_t drive) {
  return _fidQVPOByDrive(file, drive, fiddata.relative);
}

int32_t fidQVPOByVolID(CFile* file, int16_t vid) {
  // The primary volume's post office is located in the registry's current mode: asking for it
  // never switches a running registry between relative and absolute mode.
  if (vid == kFidPrimaryVolume) return fidLocateQVPO(file, fiddata.relative ? 0 : 1);
  tVolInfo* vol = FindVolByID(vid);
  if (vol == nullptr) {
    if (debugFIDS >= 1) ZQprintf("Debug: fidQVPOByVolID - pVol is NULL.\n");
    return fsErrNoVolume;
  }
  return fidQVPOByDrive(file, vol->drive);
}

int32_t InitFIDFile(CFile* file, int16_t drive, const char* format, uint16_t number) {
  const int32_t error = fidQVPOByDrive(file, drive);
  if (error != fsNoErr || format == nullptr) return error;
  return SetLeaf(file, format, number);
}

int32_t CreateFIDDir(CFile* file, int16_t drive, const char* format, uint16_t number) {
  if (fiddata.relative) return fsErrAccess;
  int32_t error = file->IByDrive(drive);
  if (error != fsNoErr) return error;
  if (drive != FIDSystemDrive) {
    error = file->ILastComponent(fsGetQVPOName(), 0);
    if (error == fsNoErr) error = file->CreateDir();
    if (error == fsErrExists) error = fsNoErr;
    if (error != fsNoErr) return error;
    error = file->IByDrive(drive);
    if (error != fsNoErr) return error;
  }
  error = file->IRelative(fsGetQVPOName(), 0);
  if (error != fsNoErr) return error;
  return SetLeaf(file, format, number);
}

int32_t vfFixAppRelativePO(tVolInfo* primary) {
  tDirInfo* po = GetQVPO(primary);
  if (po == nullptr) return fsErrBadArgs;
  if (fiddata.appNode == nullptr) {
    // Register every folder on the way from the drive's root to the folder holding the post
    // office, as a folder-ID file pointed there would.
    CFile* file = NewDiskFile();
    if (file == nullptr) return fsErrNoMemory;
    int32_t error = IRelativeBase(file);
    char path[256] = "";
    if (error == fsNoErr) error = file->GetPath(path, 256);
    CFile* root = error == fsNoErr ? NewDiskFile() : nullptr;
    if (error == fsNoErr && root == nullptr) error = fsErrNoMemory;
    if (error == fsNoErr) error = root->IByDrive(primary->drive);
    int16_t first = 1;
    if (error == fsNoErr) {
      char component[256];
      while (root->GetComponent(first, component) == fsNoErr) ++first;
    }
    tDirInfo* node = primary->root;
    for (int16_t i = first; error == fsNoErr; ++i) {
      char component[256];
      const int32_t rc = file->GetComponent(i, component);
      if (rc == fsErrEOF) break;
      error = rc;
      if (error == fsNoErr && component[0] != '\0') error = fidGetChild(&node, node, component);
    }
    CRoot::DisposeObject(root);
    file->Dispose();
    if (error != fsNoErr) return error;
    fiddata.appNode = node;
  }
  if (po->parent == fiddata.appNode) return fsNoErr;
  return _MoveFIDUnder(po, fiddata.appNode, nullptr);
}
