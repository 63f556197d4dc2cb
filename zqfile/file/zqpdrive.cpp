/*
 * Answers questions about the 26 drive letters by number, joining the platform's view of a letter
 * with an ignore list from the INI file and a switch that hides A and B. ZQGetPDriveTypeAndPath
 * applies both filters, and the existence test, the information record and the scan go through it.
 * The list, the switch, the scan flag and the program's drive are process-wide; the first type
 * query or scan loads the list.
 */
#include "zqfile/file/zqpdrive.h"

#include <cctype>
#include <cstring>

#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqdrive_internal.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"

int32_t gHideFloppies = 0;
char szIgnoreVols[80] = "";

namespace {

bool gNeedsPScan = true;
bool gIgnoreRead = false;
int16_t gAppPDrive = kZQNoDrive;

// The list holds capitals once ReadIgnoredLetters has run; callers run it first and keep physical
// within 0-25.
bool Ignored(int16_t physical) {
  return std::strchr(szIgnoreVols, ZQPDrive2Letter(physical)) != nullptr;
}

void ReadIgnoredLetters() {
  if (gIgnoreRead) return;
  gIgnoreRead = true;
  ZQGetPrivateProfileString("QVSetup", "SkipVol", "", szIgnoreVols, int(sizeof szIgnoreVols));
  bool letters = false;
  // Separators are free: "c, d" becomes "C, D", and the comma and blank match no drive.
  for (char* p = szIgnoreVols; *p != '\0'; ++p) {
    *p = char(std::toupper(static_cast<unsigned char>(*p)));
    if (*p >= 'A' && *p <= 'Z') letters = true;
  }
  if (!letters) return;
  ZQprintf("INI directive to ignore (mark as offline) volumes");
  for (const char* p = szIgnoreVols; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') ZQprintf(" %c:", int32_t(*p));
  }
  ZQprintf("\n");
}

}  // namespace

void ZQPDriveForgetForTests() {
  gNeedsPScan = true;
  gIgnoreRead = false;
  gAppPDrive = kZQNoDrive;
  gHideFloppies = 0;
  szIgnoreVols[0] = '\0';
}

uint32_t ZQKilobytesOf(uint64_t clusterBytes, uint64_t clusters, bool roundUp) {
  // Whole kilobytes as the sector arithmetic of the original platform gives them (512-byte units
  // per cluster, halved), but in 128 bits so that no drive overflows before the saturation.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(clusterBytes) * clusters;
  // 1536 bytes count as 1 kilobyte rounded down and 2 rounded up.
  const unsigned __int128 kilobytes = roundUp ? (bytes + 1023) / 1024 : bytes / 1024;
  return kilobytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(kilobytes);
}

void ZQDriveLabelText(const char* fsLabel, int16_t physical, char* out) {
  cstrncpy(out, fsLabel != nullptr ? fsLabel : "", 255);
  // The first dot is closed up, so "ABCDEFGH.IJK" becomes "ABCDEFGHIJK"; strlen(dot) bytes are
  // exactly the rest and its terminator. A label of one dot ends empty and gets the drive letter.
  if (char* dot = std::strchr(out, '.')) std::memmove(dot, dot + 1, std::strlen(dot));
  if (out[0] == '\0') {
    out[0] = ZQPDrive2Letter(physical);
    out[1] = ':';
    out[2] = '\0';
  }
}

int16_t ZQLetter2PDrive(char letter) {
  const int upper = std::toupper(static_cast<unsigned char>(letter));
  return upper >= 'A' && upper <= 'Z' ? int16_t(upper - 'A') : kZQNoDrive;
}

char ZQPDrive2Letter(int16_t physical) { return char('A' + physical); }

int32_t ZQGetPDriveFromPath(const char* path, int16_t* physical) {
  // No colon is asked for: "data" answers drive 3, and a path starting with a backslash answers
  // none.
  const int16_t drive = path != nullptr ? ZQLetter2PDrive(path[0]) : kZQNoDrive;
  if (physical != nullptr) *physical = drive;
  return drive == kZQNoDrive ? fsErrNoVolume : fsNoErr;
}

int32_t ZQGetPDriveN(int32_t n, int16_t* physical) {
  if (physical == nullptr) return ZQFileAssertFailed("pDrive != 0", __FILE__, __LINE__);
  if (n < 0) return fsErrBadArgs;
  // A caller can count n up from 0 until fsErrEOF; 23 gives 25, the letter Z. Whether the drive
  // exists is not tested.
  if (n > 23) return fsErrEOF;
  *physical = int16_t(n + 2);
  return fsNoErr;
}

int32_t ZQGetPDriveTypeAndPath(int16_t physical, char* root) {
  if (physical < 0 || physical > 25) return kZQDriveNone;
  ReadIgnoredLetters();
  // Returns before root is written, whereas a letter the platform reports as missing has root
  // filled.
  if (Ignored(physical)) return kZQDriveNone;
  if (root != nullptr) {
    root[0] = ZQPDrive2Letter(physical);
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\0';
  }
  int32_t type = ZQNativeDriveKind(physical);
  if (type == kZQDriveRemovable && physical <= 1)
    type = gHideFloppies ? kZQDriveNone : kZQDriveFloppy;
  return type;
}

int32_t ZQGetPDriveType(int16_t physical) { return ZQGetPDriveTypeAndPath(physical, nullptr); }

int32_t ZQPDriveExists(int16_t physical) { return ZQGetPDriveType(physical) != kZQDriveNone; }

int32_t ZQGetPDriveLabel(int16_t physical, char* out) {
  if (physical < 0 || physical > 25) return fsErrBadData;
  if (out != nullptr) {
    out[0] = ZQPDrive2Letter(physical);
    out[1] = ':';
    out[2] = '\0';
  }
  return fsNoErr;
}

int32_t ZQGetPDrivePath(int16_t physical, char* out) { return ZQGetPDriveLabel(physical, out); }

int32_t ZQGetPDriveSpace(int16_t physical, uint32_t* freeKB, uint32_t* totalKB) {
  if (physical < 0 || physical > 25) return fsErrNotFound;
  tZQNativeDriveFacts facts;
  // Goes straight to the platform: neither the ignored letters nor the floppy switch is consulted
  // here.
  if (ZQNativeGetDriveFacts(physical, &facts) != 0) return fsErrNotFound;
  if (freeKB != nullptr) *freeKB = ZQKilobytesOf(facts.clusterBytes, facts.freeClusters, false);
  if (totalKB != nullptr) *totalKB = ZQKilobytesOf(facts.clusterBytes, facts.totalClusters, true);
  return fsNoErr;
}

int32_t ZQGetNetDesc(int16_t physical, char* out) {
  if (out == nullptr) return fsErrBadArgs;
  out[0] = '\0';
  return ZQNativeGetNetConnection(physical, out, 172);
}

int32_t ZQGetPDriveInfo(int16_t physical, int32_t /*ignored*/, uint32_t request,
                        tEnumVolInfo* info) {
  if (info == nullptr) return fsErrBadArgs;
  const int32_t type = ZQGetPDriveType(physical);
  // Clearing first leaves 0 in fields that were not asked for; drive is set even when the answer
  // is fsErrNoVolume.
  std::memset(info, 0, sizeof *info);
  info->drive = physical;
  if (request & kVolInfoType) info->driveType = uint32_t(type);
  if (type == kZQDriveCDROM) info->flags |= kVolFlagsReadOnly;
  if (type == kZQDriveNone) return fsErrNoVolume;
  const char letter[3] = {ZQPDrive2Letter(physical), ':', '\0'};
  // A request for space alone skips the label, serial and connection lookups; space with other
  // bits, such as 0x22 for label and space, does both parts.
  if (request != kVolInfoSpace) {
    if (request & kVolInfoDriveName) CtoPstrcpy(info->driveName, letter);
    tZQNativeDriveFacts facts;
    const bool known = ZQNativeGetDriveFacts(physical, &facts) == 0;
    // A network drive goes on without facts: its label becomes the letter and its serial 0.
    if (!known && type != kZQDriveNetwork) return fsErrNoVolume;
    char label[256];
    ZQDriveLabelText(known ? facts.label : "", physical, label);
    const uint32_t serial = known ? facts.serial : 0;
    char mapping[172] = "";
    if (type == kZQDriveNetwork) {
      const int32_t error = ZQGetNetDesc(physical, mapping);
      if (error != fsNoErr) return error;
    }
    // Only a network drive has fetched a name, so fixed drive C gets "[C:\]".
    if (mapping[0] == '\0') {
      const char root[4] = {letter[0], ':', '\\', '\0'};
      ZQsnprintf(mapping, 171, "[%s]", root);
    }
    if (request & kVolInfoLabel) CtoPstrncpy(info->label, label, 255);
    if (request & kVolInfoMapping) CtoPstrncpy(info->mapping, mapping, 171);
    if (request & kVolInfoSerial) info->serial = serial;
    if (request & kVolInfoWord1) info->reserved1 = 0;
    if (request & kVolInfoWord2) info->reserved2 = 0;
    if (!(request & kVolInfoSpace)) return fsNoErr;
  }
  const int32_t error = ZQGetPDriveSpace(physical, &info->freeSpace, &info->totalSpace);
  if (error != fsNoErr) {
    info->freeSpace = 0;
    info->totalSpace = 0;
  }
  return error;
}

int16_t ZQGetAppPDrive() {
  if (gAppPDrive != kZQNoDrive) return gAppPDrive;
  char root[256];
  if (ZQGetSpecialFolder(sfAppRoot, root, int32_t(sizeof root)) != fsNoErr) return kZQNoDrive;
  int16_t drive = kZQNoDrive;
  // Only a success is cached; after a failure the next call looks the folder up again.
  if (ZQGetPDriveFromPath(root, &drive) == fsNoErr) gAppPDrive = drive;
  return gAppPDrive;
}

void ZQScanPDrives(int32_t force) {
  if (!gNeedsPScan && !force) return;
  // Cleared before the loop, so a call without force made during the scan returns at once.
  gNeedsPScan = false;
  ReadIgnoredLetters();
  for (int16_t physical = 0; physical < 26; ++physical) {
    if (Ignored(physical)) continue;
    char root[4];
    const int32_t type = ZQGetPDriveTypeAndPath(physical, root);
    if (type != kZQDriveNone) ZQPDriveUpdate(physical, type, root);
  }
}

// Takes effect from the next type query; no scan is started here.
void ZQHideFloppies(int32_t flag) { gHideFloppies = flag; }
