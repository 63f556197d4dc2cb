// Logical drives: the numbers the rest of the system addresses volumes by. One logical drive for
// each physical drive (letter) in use, plus one for each sub-folder of a "Volumes" folder (a
// folder that stands in for a separate volume), found in the home folder or else the program
// folder. The list is built at the first query and kept: records are never removed (a vanished
// drive keeps its record and answers type 0), so logical numbers are stable for the life of the
// process; new letters and "Volumes" sub-folders appear only on a forced rescan
// (ZQGetDriveN(0, ...)).
//
// The facade functions (ZQGetDriveN ... ZQGetDriveInfo) are what the rest of the system calls;
// each passes straight to the logical function of the same meaning.
//
// The list is plain and unlocked; tasks of the scheduler thread build and read it.
#pragma once

#include <cstdint>

#include "zqfile/file/zqpdrive.h"
#include "base/mem/zqtypes.h"

class CFile;

// The volume information record that the drive layer fills and the folder-ID registry completes;
// each part only when its request bit (kVolInfo*, zqpdrive.h) is given.
struct tEnumVolInfo {
  int16_t volumeID;     // the registry's volume id
  uint32_t flags;       // 0x2 mounted, 0x4 and 0x8 read-only
  int16_t drive;        // kZQNoDrive when none
  uint32_t driveType;   // ZQ_DRIVE_TYPE
  uint32_t totalSpace;  // kilobytes
  uint32_t freeSpace;   // kilobytes
  int32_t folderCount;
  uint32_t serial;
  uint32_t reserved1;  // always 0
  uint32_t reserved2;  // always 0
  Str255 driveName;    // such as "C:"
  Str255 label;
  Str255 mapping;  // up to 171 characters: "[C:\]", or a network drive's connection
};

// One logical drive, in a singly linked list in order of creation.
struct DRIVE_REC {
  DRIVE_REC* next;
  int16_t id;          // logical drive number; the first is 1
  int16_t physical;    // the letter's number, or kZQNoDrive for a "Volumes" sub-folder
  int32_t folderSpec;  // the folder object's GetDirSpec answer at creation (0 for disk files)
  char label[256];     // a letter: its root (C:\); a sub-folder: the sub-folder's name
  char path[256];      // the drive root (C:\) or the sub-folder's full path
};

extern DRIVE_REC* gDriveHead;
extern DRIVE_REC* gDriveTail;
extern int32_t gDriveCount;
extern int16_t gAppDrive;  // logical drive of the program folder, kZQNoDrive until found

// ---- Facade ----

int16_t ZQGetAppDrive();
// A null out prints the assertion line ("pDriveID != 0") and answers fsErrBadArgs.
int32_t ZQGetDriveN(int32_t n, int16_t* drive);
int32_t ZQDriveExists(int16_t drive);
int32_t ZQGetDriveType(int16_t drive);
int32_t ZQGetDriveLabel(int16_t drive, char* out);
int32_t ZQGetDrivePath(int16_t drive, char* out);
int32_t ZQGetDriveFromPath(const char* path, int16_t* drive);
int32_t ZQGetDriveSpace(int16_t drive, uint32_t* freeKB, uint32_t* totalKB);
int32_t _ZQGetDriveInfo(int16_t drive, uint32_t request, tEnumVolInfo* info);
// _ZQGetDriveInfo on the calling thread; a failure is traced "Debug: ZQGetDriveInfo(%d) returned
// error %d.\n" (debugFS bit 0x1).
int32_t ZQGetDriveInfo(int16_t drive, int32_t asynchronous, uint32_t request, tEnumVolInfo* info);

// ---- Logical drives (each first scans while a scan is due) ----

// n = 0 forces a new scan. *drive = kZQNoDrive, then the n-th record's number (from 0); past
// the end fsErrEOF.
int32_t ZQGetLDriveN(int32_t n, int16_t* drive);
int32_t _ZQLDriveGetNumDrives();
// No record: 0. A "Volumes" sub-folder: whether its path exists; a letter: ZQPDriveExists.
int32_t ZQLDriveExists(int16_t drive);
// No record: 0; the type of its letter (for a sub-folder the letter its path starts with).
int32_t ZQGetLDriveType(int16_t drive);
// The label / path (at most 255 characters; out holds 256 bytes); no record: fsErrNoVolume.
int32_t ZQGetLDriveLabel(int16_t drive, char* out);
int32_t ZQGetLDrivePath(int16_t drive, char* out);
// ZQGetPDriveSpace of the drive's letter; no record or no letter: fsErrNoVolume.
int32_t ZQGetLDriveSpace(int16_t drive, uint32_t* freeKB, uint32_t* totalKB);
// ZQGetPDriveInfo of the drive's letter with the record's drive number replaced by the logical
// one; no record, or a sub-folder whose path has no letter: fsErrNoVolume.
int32_t _ZQGetLDriveInfo(int16_t drive, uint32_t request, tEnumVolInfo* info);
// The record whose path is the longest parent of path, else the record of its letter; neither:
// fsErrNoVolume (also for a path without a letter).
int32_t ZQGetLDriveFromPath(const char* path, int16_t* drive);
// The record with this label (ignoring case); none: *drive = kZQNoDrive and fsErrNoVolume.
int32_t ZQGetLogicalDrive(const char* label, int16_t* drive);
// The other number of the record; kZQNoDrive when none.
int16_t ZQLDriveToPDrive(int16_t drive);
int16_t ZQPDriveToLDrive(int16_t physical);
// kZQNoDrive in every case.
int16_t ZQPDriveDIDToLDrive(int16_t physical, int32_t folderSpec);
// 1 when, ignoring one trailing backslash of each and ASCII case, path starts with parent and
// continues with nothing or a backslash.
int32_t ZQDriveIsParentOf(const char* parent, const char* path);
// The record of a letter (created, with the next number, when missing; out of memory:
// fsErrNoMemory), its path set to path. The type is not used. Answers 0.
int32_t ZQPDriveUpdate(int16_t physical, int32_t type, const char* path);
// The record with this label (ignoring case; created when missing) for a "Volumes" sub-folder
// named by a folder object: path and folder specifier from the object. A label longer than 255
// characters: fsErrOverflow.
int32_t ZQLDriveUpdate(const char* label, CFile* folder);
// The same with the folder's path and specifier given.
int32_t ZQLDriveUpdate(const char* label, const char* path, int32_t folderSpec);
// Scans once (or again with force): the letters, the "Volumes" folder, the program's drive.
void ZQScanLDrives(int32_t force);
// Adds a drive for each folder in the "Volumes" folder of the home folder, else of the program
// folder. fsErrNotFound when neither has one; the enumeration's error otherwise (0 at its end).
int32_t UpdateVolListFromFolder();
int16_t ZQGetAppLDrive();
