// Physical drives: the drive letters A-Z (numbers 0-25). Each letter stands for the directory
// the drive map gives it (zqnative.h); its type, space, label and serial number are those of the
// file system mounted there.
//
// State (the ignored letters, the hidden-floppy switch, the cached program drive, the scan flag)
// is plain and unlocked: tasks of the scheduler thread read and change it.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

struct tEnumVolInfo;

// Drive numbers are int16; kZQNoDrive means none.
constexpr int16_t kZQNoDrive = int16_t(0x8000);

// Drive types.
enum ZQ_DRIVE_TYPE : int32_t {
  kZQDriveNone = 0,       // no drive (also an ignored letter, a hidden floppy, a number above 25)
  kZQDriveUnknown = 1,    // present, kind unknown
  kZQDriveFloppy = 2,     // removable drive A or B
  kZQDriveRemovable = 3,  // removable drive of another letter
  kZQDriveFixed = 4,      // fixed disk
  kZQDriveNetwork = 5,
  kZQDriveCDROM = 6,
  kZQDriveRAM = 7
};

// Request bits of the volume information record (tEnumVolInfo, zqdrive.h).
constexpr uint32_t kVolInfoDriveName = 0x01;
constexpr uint32_t kVolInfoLabel = 0x02;
constexpr uint32_t kVolInfoMapping = 0x04;
constexpr uint32_t kVolInfoType = 0x08;
constexpr uint32_t kVolInfoSpace = 0x20;
constexpr uint32_t kVolInfoSerial = 0x100;
constexpr uint32_t kVolInfoWord1 = 0x200;
constexpr uint32_t kVolInfoWord2 = 0x400;
// Record flags the drive layer sets for a CD-ROM (read-only).
constexpr uint32_t kVolFlagsReadOnly = 0x4 | 0x8;

extern int32_t gHideFloppies;
extern char szIgnoreVols[80];  // upper-cased [QVSetup] "SkipVol", read once

// The index of a letter (either case), kZQNoDrive for a non-letter / "A" + number.
int16_t ZQLetter2PDrive(char letter);
char ZQPDrive2Letter(int16_t physical);

// The drive of a path's first character; fsErrNoVolume when it is not a letter.
int32_t ZQGetPDriveFromPath(const char* path, int16_t* physical);
// n + 2 (the letters C to Z). A null out prints the assertion line ("pDrive != 0") and answers
// fsErrBadArgs; a negative n fsErrBadArgs; n above 23 fsErrEOF.
int32_t ZQGetPDriveN(int32_t n, int16_t* physical);
// The type of a letter with its root (the letter, a colon and a backslash; root may be null, it
// holds 4 bytes): 0 above 25, for an ignored letter and when the mapped directory is missing;
// removable 3, but 2 for A and B and then 0 while floppies are hidden; else the platform's kind.
int32_t ZQGetPDriveTypeAndPath(int16_t physical, char* root);
int32_t ZQGetPDriveType(int16_t physical);
// True when the type is not 0.
int32_t ZQPDriveExists(int16_t physical);
// The letter and a colon (C:); fsErrBadData for a number outside 0-25. out holds 3 bytes.
int32_t ZQGetPDriveLabel(int16_t physical, char* out);
int32_t ZQGetPDrivePath(int16_t physical, char* out);
// Free and total space in kilobytes (free rounded down, total up), saturated at 0xFFFFFFFF. Each
// out may be null. A number above 25, or facts the platform cannot give: fsErrNotFound.
int32_t ZQGetPDriveSpace(int16_t physical, uint32_t* freeKB, uint32_t* totalKB);
// Fills the volume information record with what the request bits ask (kVolInfo*); see the
// algorithm in the source. Missing drives answer fsErrNoVolume.
int32_t ZQGetPDriveInfo(int16_t physical, int32_t ignored, uint32_t request, tEnumVolInfo* info);
// The connection name of a network drive (at most 171 characters, out holds 172 bytes); out
// empty and fsErrNoVolume for any other drive.
int32_t ZQGetNetDesc(int16_t physical, char* out);
// The letter of the program's drive (from the special folder 8), cached after the first success;
// kZQNoDrive when not found.
int16_t ZQGetAppPDrive();
// Runs once (or again with force): reads "SkipVol" the first time (reporting the ignored letters
// on the console and log), then ZQPDriveUpdate for every letter of a type other than 0.
void ZQScanPDrives(int32_t force);
// Hides or shows the floppy drives A and B.
void ZQHideFloppies(int32_t flag);
