// Volumes of the folder-ID registry beyond start-up: which drive a volume is on, registering new
// volumes (unregistered ones for drives first used through a file object), turning a volume
// between full use (its folder file on its own drive) and limited use (in the post office on the
// master drive), removing volumes, and describing and listing them.
//
// A volume is recognised by what its folder file says and by the facts the drive layer reports
// for a drive (serial number, label, mapping). In relative mode only the primary volume on the
// master drive is used: every step for another drive answers fsErrAccess or fsErrNoVolume.
//
// Results are tFileErrors codes. Threads: the cooperative tasks of the scheduler thread; changes
// of the volume list run inside a registry operation and under the access lock.
#pragma once

#include <cstdint>

#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqdrive.h"

// Request bit of UpdateVolInfo and EnumVol: create an unregistered volume for a drive without one.
constexpr uint32_t kVolInfoCreate = 0x1000;
constexpr uint32_t kVolInfoRegistry = 0x10;
constexpr uint32_t kVolInfoFolders = 0x40;
// Every request bit GetVolInfo's short form asks for.
constexpr uint32_t kVolInfoAll = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40 | 0x100 | 0x200 |
                                 0x400;

// 1 for a full-use or the primary volume, or when the drive's mapping equals the volume's
// (ignoring case).
int32_t IsSameLabel(tVolInfo* vol, int16_t drive);
// IsSameLabel, or a drive that is not a network drive whose serial number equals the volume's
// (both not 0).
int32_t IsSameDevice(tVolInfo* vol, int16_t drive);
// Searches every drive but the master drive for the volume's mapping; the volume takes the drive
// found and the answer is 1.
int32_t FindDriveByLabel(tVolInfo* vol);
// The mounted volume on the drive; null for none (and for kFidNoDrive).
tVolInfo* FindVolByDrive(int16_t drive);
// The volume whose facts match the drive's: one mounted on it, else one with the same label and
// mapping (at once when the serial numbers agree, else the last such).
tVolInfo* FindVolByDriveEx(int16_t drive);
// Registers a volume for a drive (unregistered: kept in memory only), or finds the one there.
// fsErrSysReadOnly before start-up; fsErrAccess in relative mode for another drive;
// fsErrNoVolume for a drive of type 0 (unless force); fsErrBadVolumeType for a floppy.
int32_t AddVol(int16_t drive, int32_t unregistered, int32_t force, tEnumVolInfo* info,
               tVolInfo** vol);
// Creates the volume's empty folder file (path: 256 bytes, may be null for vfNew).
int32_t DiskVolNew(tVolInfo* vol, char* path);
int32_t vfNew(tVolInfo* vol);
// Deletes the volume's folder file (and the empty post-office folder of a full-use volume).
int32_t vfDel(tVolInfo* vol);
// Moves the folder file between the volume's drive and the post office on the master drive.
int32_t MoveFIDFile(tVolInfo* vol, int32_t toLimited);
// Registers an unregistered volume, or turns a volume between full and limited use.
int32_t MakePermanentID(int16_t vid, int32_t fullUse);
// Removes a volume and its folders from the registry.
int32_t PurgePermanentID(int16_t vid);
// Takes a volume out of the list; with force its whole tree first.
int32_t DelVolQuick(tVolInfo* vol, int32_t force);
// Fills the record for a drive and its volume (may create an unregistered one with
// kVolInfoCreate).
int32_t UpdateVolInfo(int16_t drive, tVolInfo** vol, uint32_t request, tEnumVolInfo* info);
int32_t GetVolInfo(int16_t vid, uint32_t request, tEnumVolInfo* info);
int32_t GetVolInfo(int16_t vid, tEnumVolInfo* info);

// An enumeration of the volumes on all drives.
struct tEnumVolHandle {
  char check[4];  // "evEV"
  uint32_t request;
  int32_t position;  // 0x8000 before the first call, then the drive index reached
};
// Null when the handle cannot be made. Opens a registry operation that EnumVolEnd closes.
tEnumVolHandle* EnumVolStart(uint32_t request);
// The next volume; fsErrEOF at the end (and after it).
int32_t EnumVol(tEnumVolHandle* handle, tEnumVolInfo* info);
// Ends the enumeration; the close of its registry operation is the result.
int32_t EnumVolEnd(tEnumVolHandle* handle);

// Test seam: called at each step of making a folder file with its number (1: created empty, 2: its
// header written) and of moving one (3: copied, 4: the source deleted).
extern void (*gFidVolumeStepHook)(int32_t step);
