// Start-up discovery of the registry's volumes: the primary volume and the limited-use volumes
// whose folder files lie in the post office, then volumes found on their own drives.
//
// Registering new volumes, moving folder files between drives, removal and enumeration are in
// fidvolumes.cpp.
#include <strings.h>

#include <cstring>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/fidvolumes.h"
#include "zqfile/file/zqdrive.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"

// 1 when the volume's folder file belongs on that drive without asking the drive: the primary
// and full-use volumes; otherwise when the drive's description equals the volume's mapping.
int32_t IsSameLabel(tVolInfo* vol, int16_t drive) {
  // The answer here skips the drive query, so a caller that wants the mapping compared must first
  // have cleared kVolFullUse, as vfLoadLocalVolume does for a volume with a file in the post
  // office.
  if (vol->vid == kFidPrimaryVolume || (vol->state & kVolFullUse)) return 1;
  tEnumVolInfo info{};
  // A drive that cannot be queried counts as a different one.
  if (ZQGetDriveInfo(drive, 0, 0x02 | 0x04 | 0x100, &info) != fsNoErr) return 0;
  char mapping[256];
  PtoCstrncpy(mapping, info.mapping, 255);
  return strcasecmp(mapping, vol->mapping) == 0 ? 1 : 0;
}

namespace {

// Accepts a folder file's header for a volume and takes its counts.
int32_t AcceptHeader(tVolInfo* vol, const tVHdr& header, const char* path) {
  // Volume ID and reference ID must both match before the volume takes anything from the header,
  // so a foreign file leaves its counts and state as they were.
  if (header.vid != vol->vid) {
    ZQprintf("Error loading volume info - unexpected vol ID (%04hX):\n  for %s\n", header.vid,
             path);
    return fsErrBadData;
  }
  if (header.refID != vol->refID) {
    ZQprintf("Error loading volume (%04X) info - invalid ref ID :\n  for %s\n",
             uint32_t(uint16_t(vol->vid)), path);
    return fsErrBadData;
  }
  if (header.recordSize != kVDirSize) {
    vol->state |= kVolUnusable;
    ZQprintf("Error loading volume info: unrecognized file format.\n");
    return fsErrBadData;
  }
  if (header.flags & kVHdrSorted) vol->state |= kVolSorted;
  vol->lastDID = FidLoadedLastID(uint32_t(header.lastDID));
  vol->count = header.count;
  return fsNoErr;
}

// With a given volume the file must carry that volume's ID. With null the volume is looked up by
// the ID in the header, and an ID the registry does not know ends in fsNoErr with nothing loaded.
int32_t vfLoadSecondaryVolume(int16_t drive, tVolInfo* given) {
  if (fiddata.relative) {
    if (debugFIDS >= 1) ZQprintf("Debug: vfLoadSecondaryVolume - relative FID info.\n");
    return fsErrNoVolume;
  }
  const int32_t type = ZQGetDriveType(drive);
  if (type == 0 || type == 2) {
    if (debugFIDS >= 1) ZQprintf("Debug: vfLoadSecondaryVolume - dtype is %d.\n", type);
    return fsErrNoVolume;
  }
  // The file is read through a separate object. The volume's own file object is pointed at it only
  // once the header is accepted.
  CFile* file = NewDiskFile();
  if (file == nullptr) return fsErrNoMemory;
  char path[256] = "";
  int32_t error = _fidQVPOByDrive(file, drive, 0);
  if (error == fsNoErr) error = file->ILastComponent("VOLUME.FID", 0);
  if (error == fsNoErr) {
    file->GetPath(path, 256);
    vfRecover(file);
  }
  tVHdr header;
  int32_t converted = 0;
  if (error == fsNoErr) error = vfOpen(file, path, &header, &converted);
  tVolInfo* vol = given;
  if (error == fsNoErr && vol == nullptr) {
    vol = FindVolByID(header.vid);
    if (vol == nullptr) {
      error = fsNoErr;
    } else if (vol->state & kVolMounted) {
      // A volume already mounted from this same drive is passed over quietly; the same ID on a
      // second drive is a duplicate and gives fsErrExists. Either way vol becomes null, so the
      // records are not loaded twice.
      if (vol->drive != drive) {
        ZQprintf("Duplicate volume (%04hX) ignored: %s\n", header.vid, path);
        error = fsErrExists;
      }
      vol = nullptr;
    }
  } else if (error == fsNoErr && header.vid != vol->vid) {
    if (debugFIDS >= 1) {
      ZQprintf("Debug: vfLoadSecondaryVolume - vhdr.vid != pVol->vid (%04hX != %04hX).\n",
               header.vid, vol->vid);
    }
    error = fsErrNoVolume;
  }
  if (error == fsNoErr && vol != nullptr) {
    error = AcceptHeader(vol, header, path);
    if (error == fsNoErr) error = vol->file->IByFile(file);
    if (error == fsNoErr) {
      vol->state |= kVolMounted | kVolFullUse;
      vol->drive = drive;
      error = vfLoadRecords(vol, file, path);
      // vfLoadLocalVolume marks a volume unusable when it finds no file in the post office.
      // Loading the records from the volume's own drive lifts that mark.
      if (error == fsNoErr) vol->state &= ~kVolUnusable;
    }
  }
  if (file->IsOpen()) file->Close(0);
  // fsErrNotFound gets no message, because a drive without a folder file is an ordinary case.
  if (error != fsNoErr && error != fsErrNotFound && debugFIDS >= 1) {
    ZQprintf("Debug: Error #%u on volume: %s\n", uint32_t(error), fsErrStr(error));
    ZQprintf("Debug: Could not read volume file: %s\n", path);
  }
  file->Dispose();
  return error;
}

}  // namespace

int32_t vfLoadLocalVolume(tVolInfo* vol) {
  const bool primary = vol->vid == kFidPrimaryVolume;
  if (fiddata.relative && !primary) {
    if (debugFIDS >= 1) ZQprintf("Debug: vfLoadLocalVolume - pVol->vid isn't primary.\n");
    return fsErrNoVolume;
  }
  CFile* file = vol->file;
  char path[256] = "";
  int32_t error = primary ? InitFIDFile(file, FIDSystemDrive, "VOLUME.FID", 0)
                          : InitFIDFile(file, FIDSystemDrive, "VOL-%04X.FID", uint16_t(vol->vid));
  if (error == fsNoErr) {
    file->GetPath(path, 256);
    vfRecover(file);
    // A file in the post office shows that the volume is limited-use. The flag must go before the
    // mount test below, where IsSameLabel would otherwise answer 1 without looking at the drive.
    if (!primary && file->Exists()) vol->state &= ~kVolFullUse;
  }
  tVHdr header;
  int32_t converted = 0;
  if (error == fsNoErr) error = vfOpen(file, path, &header, &converted);
  if (error == fsNoErr) {
    // A limited-use volume is mounted when its drive is there: the recorded one, another drive
    // with its mapping (which it then takes), or the same disk by serial number.
    if (IsSameLabel(vol, vol->drive) || FindDriveByLabel(vol) || IsSameDevice(vol, vol->drive)) {
      vol->state |= kVolMounted;
    }
    error = AcceptHeader(vol, header, path);
  }
  if (error == fsNoErr) {
    if (primary) vol->drive = FIDSystemDrive;
    if (converted) vol->state |= kVolHeaderChanged;
    error = vfLoadRecords(vol, file, path);
  }
  if (file->IsOpen()) file->Close(0);
  // Any failure leaves the volume in the list with no folders and marked unusable.
  if (error != fsNoErr) {
    vol->count = 0;
    vol->state |= kVolUnusable;
  }
  return error;
}

// Only a failure of the primary volume stops the loading. Errors of the others are dropped here
// and show in their state flags.
int32_t mfLoadLocalVols() {
  tVolInfo* primary = FindVolByID(kFidPrimaryVolume);
  if (primary == nullptr) {
    ZQprintf("Missing volume info for primary volume (#%04hX).\n", uint32_t(0x8001));
  } else {
    int32_t error = vfLoadLocalVolume(primary);
    if (error != fsNoErr) return error;
    if (fiddata.relative) {
      error = vfFixAppRelativePO(primary);
      if (error != fsNoErr) return error;
    }
  }
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    if (vol != primary) vfLoadLocalVolume(vol);
  }
  return fsNoErr;
}

int32_t mfLoadKnownVols() {
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    // The system drive is left out because its VOLUME.FID belongs to the primary volume.
    if ((vol->state & kVolMounted) == 0 && vol->drive != FIDSystemDrive) {
      vfLoadSecondaryVolume(vol->drive, vol);
    }
  }
  return fsNoErr;
}

int32_t mfLoadMountedVols() {
  if (fiddata.relative) return fsNoErr;
  for (int32_t n = 0;; ++n) {
    // Reset on each round, so that a drive number left unset by a failed ZQGetDriveN is skipped;
    // only fsErrEOF ends the loop.
    int16_t drive = kFidNoDrive;
    if (ZQGetDriveN(n, &drive) == fsErrEOF) break;
    if (drive == kFidNoDrive || drive == FIDSystemDrive) continue;
    vfLoadSecondaryVolume(drive, nullptr);
  }
  return fsNoErr;
}

// Only reports: unavailable volumes stay in the list with their flags unchanged.
int32_t mfLoadEnd() {
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    if ((vol->state & kVolMounted) == 0 || (vol->state & kVolUnusable)) {
      ZQprintf("Warning: %s-use volume #%04hX (%s) unavailable (not found).\n",
               (vol->state & kVolFullUse) ? "Full" : "Limited", vol->vid, vol->mapping);
    }
  }
  return fsNoErr;
}
