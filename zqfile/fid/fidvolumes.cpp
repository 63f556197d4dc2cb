// Registering, converting, removing, describing and listing the registry's volumes (fidvolumes.h).
#include "zqfile/fid/fidvolumes.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqpath.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"

namespace {

constexpr const char* kSource = "fidvolumes";
// The drive facts AddVol asks for when its caller brings none: the type decides whether the drive
// can be registered, and serial, label and mapping are stored in the volume.
constexpr uint32_t kFacts = kVolInfoDriveName | kVolInfoLabel | kVolInfoMapping | kVolInfoType |
                            kVolInfoSerial;

// The text of a record's length-prefixed field, cut to max characters.
void Text(char* out, ConstStringPtr field, int max) { PtoCstrncpy(out, field, max); }

bool IsPrimary(const tVolInfo* vol) { return vol->vid == kFidPrimaryVolume; }

// Puts a volume into the list: the primary at the head, any other at the tail.
void Link(tVolInfo* vol) {
  if (IsPrimary(vol)) {
    vol->next = fiddata.volumes;
    fiddata.volumes = vol;
    return;
  }
  // Walking the address of each link lets an empty list and a filled one be handled alike.
  tVolInfo** tail = &fiddata.volumes;
  while (*tail != nullptr) tail = &(*tail)->next;
  vol->next = nullptr;
  *tail = vol;
}

// Takes the volume out without freeing it; a volume that is not in the list is left alone.
void Unlink(tVolInfo* vol) {
  for (tVolInfo** at = &fiddata.volumes; *at != nullptr; at = &(*at)->next) {
    if (*at == vol) {
      *at = vol->next;
      vol->next = nullptr;
      return;
    }
  }
}

// Points the volume's file object at its folder file: on its own drive for a full-use volume,
// else in the post office on the master drive.
int32_t PointAtFolderFile(tVolInfo* vol, char* path) {
  // The caller's buffer must hold 256 characters. It stays an empty string when the file object
  // cannot be set up.
  path[0] = '\0';
  int32_t error;
  if (IsPrimary(vol)) {
    error = InitFIDFile(vol->file, FIDSystemDrive, "VOLUME.FID", 0);
  } else if (vol->state & kVolFullUse) {
    error = InitFIDFile(vol->file, vol->drive, "VOLUME.FID", 0);
  } else {
    error = InitFIDFile(vol->file, FIDSystemDrive, "VOL-%04X.FID", uint16_t(vol->vid));
  }
  if (error == fsNoErr) vol->file->GetPath(path, 256);
  return error;
}

// The folder of a file object: itself without its leaf.
int32_t FolderOf(CFile* file, CFile* folder) {
  int32_t error = folder->IByFile(file);
  if (error == fsNoErr) error = folder->ILastComponent(static_cast<const char*>(nullptr), 0);
  return error;
}

// Where a new folder file is to go, an existing file is the leftover of a registration or a move
// that was cut short (unreadable, or naming a volume the registry does not know, or this very
// volume) and is replaced; the folder file of another volume is an error.
int32_t ClearLeftover(const char* path, tVolInfo* vol) {
  // A probe of its own is used, so the caller's file objects keep their state.
  CFile* probe = NewDiskFile();
  if (probe == nullptr) return fsErrNoMemory;
  int32_t error = probe->IByPath(path);
  if (error == fsNoErr && probe->Exists()) {
    tVHdr header;
    int32_t converted = 0;
    const int32_t read = vfOpen(probe, path, &header, &converted);
    if (probe->IsOpen()) probe->Close(0);
    // A failed read leaves owner null, so the header is not consulted. For example, a readable
    // file whose header says 8005 is kept, with fsErrExists, if 8005 is registered and is not the
    // volume being placed; if 8005 is unknown, the file is deleted.
    const tVolInfo* owner = read == fsNoErr ? FindVolByID(header.vid) : nullptr;
    if (read != fsNoErr || owner == nullptr || owner == vol) {
      ZQprintf("Replacing unfinished volume file: %s\n", path);
      error = probe->Delete();
    } else {
      ZQprintf("Error: Unexpected file found: %s\n", path);
      error = fsErrExists;
    }
  }
  probe->Dispose();
  return error;
}

// Steps 1 and 2 are reached in DiskVolNew, after the file is created and after its header is
// written; steps 3 and 4 in MoveFIDFile, after the copy and after the source is deleted. The hook
// is called even when the step just done has failed.
void Step(int32_t step) {
  if (gFidVolumeStepHook != nullptr) gFidVolumeStepHook(step);
}

}  // namespace

void (*gFidVolumeStepHook)(int32_t step) = nullptr;

// ---- Which drive ----

int32_t IsSameDevice(tVolInfo* vol, int16_t drive) {
  // A mapping match is enough. Serial numbers are the second choice, which still recognizes a disk
  // whose mapping has changed.
  if (IsSameLabel(vol, drive)) return 1;
  tEnumVolInfo info{};
  if (ZQGetDriveInfo(drive, 0, kVolInfoType | kVolInfoSerial, &info) != fsNoErr) return 0;
  if (info.driveType == uint32_t(kZQDriveNetwork)) return 0;
  // A serial of 0 on either side counts as unknown and matches nothing.
  return info.serial != 0 && vol->serial != 0 && info.serial == vol->serial ? 1 : 0;
}

// Besides answering 1, a match moves the volume to the drive found by setting vol->drive. Without
// a match the volume is unchanged.
int32_t FindDriveByLabel(tVolInfo* vol) {
  for (int32_t n = 0;; ++n) {
    int16_t drive = kFidNoDrive;
    if (ZQGetDriveN(n, &drive) == fsErrEOF) return 0;
    if (drive == kFidNoDrive || drive == FIDSystemDrive) continue;
    tEnumVolInfo info{};
    if (ZQGetDriveInfo(drive, 0, kVolInfoMapping, &info) != fsNoErr) continue;
    char mapping[256];
    // Cut to 171 characters like the mapping AddVol stores, so that a longer one still compares
    // equal.
    Text(mapping, info.mapping, 171);
    // An empty mapping is refused, since it would match whichever drive has none.
    if (vol->mapping[0] != '\0' && strcasecmp(mapping, vol->mapping) == 0) {
      vol->drive = drive;
      return 1;
    }
  }
}

// Finds only mounted volumes, by drive number alone. FindVolByDriveEx also recognizes a volume by
// what the drive says about itself.
tVolInfo* FindVolByDrive(int16_t drive) {
  if (drive == kFidNoDrive) return nullptr;
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    if ((vol->state & kVolMounted) && vol->drive == drive) return vol;
  }
  return nullptr;
}

tVolInfo* FindVolByDriveEx(int16_t drive) {
  if (drive == kFidNoDrive) return nullptr;
  if (fiddata.relative && drive != FIDSystemDrive) return nullptr;
  tEnumVolInfo info{};
  if (ZQGetDriveInfo(drive, 0, kVolInfoLabel | kVolInfoMapping | kVolInfoSerial, &info) !=
      fsNoErr) {
    return nullptr;
  }
  char label[256];
  char mapping[256];
  Text(label, info.label, 31);
  Text(mapping, info.mapping, 171);
  tVolInfo* candidate = nullptr;
  // Volumes are tested in list order. Being mounted on the drive, or equal label, mapping and
  // serial, ends the search at once. Equal label and mapping alone only make a candidate, returned
  // if nothing better follows; with several candidates the last one wins.
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    if ((vol->state & kVolMounted) && vol->drive == drive) return vol;
    if (strcasecmp(label, vol->label) == 0 && strcasecmp(mapping, vol->mapping) == 0) {
      if (info.serial != 0 && info.serial == vol->serial) return vol;
      candidate = vol;
    }
  }
  // The result may be an unmounted volume, or one whose recorded drive is a different one, so
  // callers should not assume that its drive equals the argument.
  return candidate;
}

// ---- Registering ----

int32_t AddVol(int16_t drive, int32_t unregistered, int32_t force, tEnumVolInfo* given,
               tVolInfo** out) {
  if (out == nullptr) return ZQFileAssertFailed("ppVol != 0", kSource, __LINE__);
  *out = nullptr;
  if (!gbIsReady) return fsErrSysReadOnly;
  if (fiddata.relative && drive != FIDSystemDrive) return fsErrAccess;
  // Registering a drive that is already known hands back the existing volume, so repeated calls
  // make no second entry.
  if (tVolInfo* found = FindVolByDriveEx(drive); found != nullptr) {
    *out = found;
    return fsNoErr;
  }
  tEnumVolInfo local{};
  int32_t infoError = fsNoErr;
  tEnumVolInfo* info = given;
  if (info == nullptr) {
    // A failed query is not returned at once. The type decides below: with force a type of none
    // becomes unknown and the registration goes on, without it the result is fsErrNoVolume.
    infoError = ZQGetDriveInfo(drive, 0, kFacts, &local);
    info = &local;
  }
  int32_t type = int32_t(info->driveType);
  if (force && type == kZQDriveNone) type = kZQDriveUnknown;
  if (type == kZQDriveNone) {
    if (debugFIDS >= 1) {
      if (infoError != fsNoErr) {
        ZQprintf("Debug: Drive %u type is 'NONE'.  Error %u obtaining drive info.\n",
                 uint32_t(uint16_t(drive)), uint32_t(infoError));
      } else {
        ZQprintf("Debug: Drive %d (%04hX) type is %d: %08lX, %04lXh, '%#s', '%#s',  '%#s'\n",
                 int32_t(drive), info->volumeID, type, info->serial, info->flags,
                 info->driveName, info->label, info->mapping);
      }
    }
    return fsErrNoVolume;
  }
  if (type == kZQDriveFloppy) return fsErrBadVolumeType;

  // From here on each way out must pass through fidEndOp.
  fidStartOp();
  tVolInfo* vol = NewVolume();
  int32_t error = vol != nullptr ? fsNoErr : fsErrNoMemory;
  int16_t vid = 0;
  uint32_t refID = 0;
  if (error == fsNoErr) error = AllocVID(&vid, &refID);
  if (error == fsNoErr) {
    // Exclusive access is held only while the volume and the list are changed. It is given up
    // around vfNew, because DiskVolNew takes it itself.
    GetExclusiveFIDAccess();
    vol->vid = vid;
    vol->refID = refID;
    vol->lastDID = kFidRoot;
    vol->serial = info->serial;
    Text(vol->label, info->label, 31);
    Text(vol->mapping, info->mapping, 171);
    vol->count = 0;
    vol->drive = drive;
    vol->volSpec = 0;
    vol->name[0] = '\0';
    vol->state = kVolMounted;
    // UpdateVolInfo translates in the other direction and sets the same two bits for a
    // write-protected volume.
    if (info->flags & (0x4 | 0x8)) vol->state |= kVolWriteProtected;
    if (unregistered) vol->state |= kVolUnregistered;
    // Listed before its folder file is made, so that the file objects making it find the volume
    // on its drive; unlinked again when that fails.
    Link(vol);
    AllowFIDAccess();
    // An unregistered volume gets no folder file and does not mark the master as changed.
    // MakePermanentID creates the file later.
    if (!unregistered) error = vfNew(vol);
    GetExclusiveFIDAccess();
    if (error != fsNoErr) {
      // Must happen before FreeVolume below, or the list would keep a pointer to freed memory.
      Unlink(vol);
    } else {
      if (!unregistered) fiddata.masterChanged = true;
      vol->state |= kVolHeaderChanged;
      *out = vol;
    }
    AllowFIDAccess();
  }
  if (error != fsNoErr) {
    if (vol != nullptr) FreeVolume(vol);
    fidEndOp();
    return error;
  }
  return fidEndOp();
}

int32_t vfNew(tVolInfo* vol) {
  char path[256];
  return DiskVolNew(vol, path);
}

// The caller may pass null for the path; otherwise the buffer must hold 256 characters. The volume
// must already be in its final form, because kVolFullUse decides where the file is created.
int32_t DiskVolNew(tVolInfo* vol, char* path) {
  char local[256];
  if (path == nullptr) path = local;
  path[0] = '\0';
  if (fiddata.relative) return fsErrAccess;
  fidStartOp();
  GetExclusiveFIDAccess();
  const bool fullUse = (vol->state & kVolFullUse) != 0;
  CFile* file = vol->file;
  bool created = false;
  int32_t error = fsNoErr;
  // Only a full-use volume needs a writable drive. A limited-use volume on a CD-ROM keeps its
  // folder file on the system drive.
  if (fullUse && ZQGetDriveType(vol->drive) == kZQDriveCDROM) error = fsErrVolReadOnly;
  if (error == fsNoErr) {
    error = fullUse ? CreateFIDDir(file, vol->drive, "VOLUME.FID", 0)
                    : CreateFIDDir(file, FIDSystemDrive, "VOL-%04X.FID", uint16_t(vol->vid));
  }
  if (error == fsNoErr) error = file->GetPath(path, 256);
  // Has to come before Create: it either removes a leftover at this path or stops the call when
  // the file belongs to another volume.
  if (error == fsNoErr) error = ClearLeftover(path, vol);
  if (error == fsNoErr) {
    error = file->Create();
    // Remembers that this call made the file. The cleanup below may delete only then, otherwise a
    // failure in ClearLeftover would cost another volume its file.
    created = error == fsNoErr;
    Step(1);
  }
  if (error == fsNoErr) {
    tDirInfo* po = nullptr;
    // The post office folder must be a child of the volume's root by now. Its node is kept in
    // poNode; without it the call fails and the new file is removed again.
    if (FindChildByName(vol->root, fsGetQVPOName(), 1, &po) != fsNoErr || po == nullptr) {
      error = fsErrAccess;
    } else {
      vol->poNode = po;
      po->flags |= kDirPostOffice;
      if (debugFIDS >= 1) ZQprintf("Creating %s\n", path);
    }
  }
  if (error == fsNoErr) {
    file->SetAsync(0);
    error = file->Open(tAccessBits(fsRead | fsWrite), fsShareRead);
    if (error != fsNoErr) {
      ZQprintf("Cannot open new volume file: %s\n", path);
      ZQprintf("Error: %s\n", fsErrStr(error));
    }
  }
  if (error == fsNoErr) {
    vol->state |= kVolHeaderChanged;
    fiddata.masterChanged = true;
    // The header describes a volume without folders: count 0, the root as the last ID used, and
    // sorted, which an empty set of records trivially is.
    tVHdr header;
    header.vid = vol->vid;
    header.flags = kVHdrSorted;
    header.refID = vol->refID;
    header.lastDID = kFidRoot;
    header.count = 0;
    uint8_t bytes[kVHdrSize];
    EncodeVHdr(header, bytes);
    error = file->Write(bytes, int32_t(kVHdrSize));
    Step(2);
  }
  if (file->IsOpen()) {
    // An error from closing counts as a failure to create the file, but does not replace an
    // earlier error.
    const int32_t closed = file->Close(0);
    if (error == fsNoErr) error = closed;
  }
  if (error != fsNoErr) {
    if (path[0] != '\0') {
      ZQprintf("Error creating volume file: %s\n", path);
    } else {
      ZQprintf("Error creating volume file %04hX: %s\n", vol->vid, fsErrStr(error));
    }
    ZQprintf("Error: %s\n", fsErrStr(error));
    if (created) file->Delete();
    CFile* folder = NewDiskFile();
    if (folder != nullptr && FolderOf(file, folder) == fsNoErr) {
      tFindResultsC entry;
      // Only fsErrEOF proves that the folder is empty. With any other result it stays, since it
      // may hold other files.
      const bool empty = folder->FindFirst(&entry, 0) == fsErrEOF;
      folder->FindClose();
      if (empty) folder->DeleteDir();
    }
    CRoot::DisposeObject(folder);
  }
  AllowFIDAccess();
  fidEndOp();
  return error;
}

// An unmounted volume gives fsErrNotFound. An unusable one gives fsNoErr with its file left in
// place. For an unregistered volume, which normally has no folder file, errors from here on are
// reported as success.
int32_t vfDel(tVolInfo* vol) {
  if (fiddata.relative || IsPrimary(vol)) return fsErrAccess;
  if ((vol->state & kVolMounted) == 0) return fsErrNotFound;
  if (vol->state & kVolUnusable) return fsNoErr;
  const bool unregistered = (vol->state & kVolUnregistered) != 0;
  char path[256];
  int32_t error = PointAtFolderFile(vol, path);
  if (error == fsNoErr && vol->file->Exists()) {
    // Leftovers go before the file itself, for the same reason as in MoveFIDFile.
    vfDeleteLeftovers(vol->file);
    error = vol->file->Delete();
    if (error != fsNoErr) return unregistered ? fsNoErr : error;
    ZQprintf("Deleted obsolete FID info file: %s\n", path);
  }
  // Only a full-use volume has a folder on its own drive to clear away. The file of a limited-use
  // volume lies on the system drive, where the primary volume's file is kept too.
  if (error == fsNoErr && (vol->state & kVolFullUse)) {
    CFile* folder = NewDiskFile();
    if (folder != nullptr && FolderOf(vol->file, folder) == fsNoErr) {
      tFindResultsC entry;
      const int32_t found = folder->FindFirst(&entry, 0);
      folder->FindClose();
      if (found == fsErrEOF) {
        char where[256] = "";
        folder->GetPath(where, 256);
        error = folder->DeleteDir();
        if (error == fsNoErr) ZQprintf("Removed empty directory: %s\n", where);
      }
    }
    CRoot::DisposeObject(folder);
  }
  return unregistered ? fsNoErr : error;
}

// Copies first and deletes afterwards, so a failed copy leaves the source file and the volume's
// state as they were. Going limited, volume 8003 moves from VOLUME.FID on its own drive to
// VOL-8003.FID on the system drive; going full-use, the other way round.
int32_t MoveFIDFile(tVolInfo* vol, int32_t toLimited) {
  if (fiddata.relative) return fsErrAccess;
  if (!toLimited && ZQGetDriveType(vol->drive) == kZQDriveCDROM) return fsErrVolReadOnly;
  CFile* source = NewDiskFile();
  CFile* destination = NewDiskFile();
  int32_t error = source != nullptr && destination != nullptr ? fsNoErr : fsErrNoMemory;
  if (error == fsNoErr) {
    if (toLimited) {
      error = InitFIDFile(source, vol->drive, "VOLUME.FID", 0);
      if (error == fsNoErr) {
        error = CreateFIDDir(destination, FIDSystemDrive, "VOL-%04X.FID", uint16_t(vol->vid));
      }
    } else {
      error = InitFIDFile(source, FIDSystemDrive, "VOL-%04X.FID", uint16_t(vol->vid));
      if (error == fsNoErr) error = CreateFIDDir(destination, vol->drive, "VOLUME.FID", 0);
    }
  }
  char target[256] = "";
  char from[256] = "";
  if (error == fsNoErr) {
    destination->GetPath(target, 256);
    source->GetPath(from, 256);
    error = ClearLeftover(target, vol);
  }
  if (error == fsNoErr) error = source->CopyTo(destination);
  Step(3);
  if (error == fsNoErr) {
    // What a rewrite left beside the source goes first: once the source is gone, nothing there
    // may be taken for the volume's file again.
    vfDeleteLeftovers(source);
    // A source that cannot be deleted is only reported. The copy is complete by then and becomes
    // the volume's file, so the move still succeeds.
    const int32_t deleted = source->Delete();
    Step(4);
    if (deleted != fsNoErr) {
      ZQprintf("Error %lu removing source file on volume .FID move.\n", uint32_t(deleted));
      ZQprintf("  You are suggested to manually delete: %s\n", from);
    }
    // The path text is the second way to point the volume at its new file. Only when both fail is
    // the volume marked unusable.
    if (vol->file->IByFile(destination) != fsNoErr &&
        vol->file->IByPath(target) != fsNoErr) {
      vol->state |= kVolUnusable;
      ZQprintf("Error %lu updating path for volume (#%04hX) info: marking read-only.\n",
               uint32_t(fsErrBadArgs), vol->vid);
    }
    // The flags change only after the file is in its new place, since PointAtFolderFile chooses
    // the path from kVolFullUse.
    GetExclusiveFIDAccess();
    if (toLimited) {
      vol->state &= ~kVolFullUse;
    } else {
      vol->state |= kVolFullUse;
    }
    vol->state |= kVolMounted | kVolHeaderChanged;
    fiddata.masterChanged = true;
    AllowFIDAccess();
  }
  CRoot::DisposeObject(source);
  CRoot::DisposeObject(destination);
  return error;
}

// A registered volume has its folder file moved between drives; an unregistered one gets its first
// folder file. The fullUse argument selects the form the volume is to have afterwards.
int32_t MakePermanentID(int16_t vid, int32_t fullUse) {
  tVolInfo* vol = FindVolByID(vid);
  if (vol == nullptr) {
    if (debugFIDS >= 1) ZQprintf("Debug: MakePermanentID - pVol is NULL.\n");
    return fsErrNoVolume;
  }
  if (fiddata.relative) return fsErrAccess;
  // A volume that has a mirror cannot be made limited-use.
  if (!fullUse) {
    tMirrorStatus status;
    fidMirrorStatus(vid, &status);
    if (status.mirrorVolume != 0) return fsErrAccess;
  }
  const bool unregistered = (vol->state & kVolUnregistered) != 0;
  const bool isFull = (vol->state & kVolFullUse) != 0;
  // Nothing to do when a registered volume already has the wanted form. An unregistered volume
  // always goes on, because it still needs its file.
  if (!unregistered && isFull == (fullUse != 0)) return fsNoErr;
  fidStartOp();
  int32_t error = fsNoErr;
  if (!unregistered) {
    error = MoveFIDFile(vol, fullUse ? 0 : 1);
    if (error != fsNoErr) {
      fidEndOp();
      return error;
    }
  }
  // Must precede vfNew, which picks the drive and the file name from this flag. For a moved volume
  // it repeats what MoveFIDFile has set.
  GetExclusiveFIDAccess();
  if (fullUse) {
    vol->state |= kVolFullUse;
  } else {
    vol->state &= ~kVolFullUse;
  }
  AllowFIDAccess();
  if (unregistered) {
    error = vfNew(vol);
    if (error != fsNoErr) {
      fidEndOp();
      return error;
    }
    vol->state |= kVolMounted;
  }
  GetExclusiveFIDAccess();
  // Cleared only once the folder file exists, so after a failure above the volume still counts as
  // unregistered and a later call tries again.
  vol->state &= ~kVolUnregistered;
  vol->state |= kVolHeaderChanged;
  fiddata.masterChanged = true;
  // Every folder the volume gathered while unregistered is written with the new folder file.
  for (tDTT& entry : vol->added) MarkDir(entry.node, 0);
  AllowFIDAccess();
  return fidEndOp();
}

// Without force, a volume that still has a folder not marked deleted is refused with fsErrAccess.
// With force the folder tree is discarded first. A registered volume is freed on success, so the
// caller's pointer must not be used afterwards.
int32_t DelVolQuick(tVolInfo* vol, int32_t force) {
  if (vol == nullptr) return ZQFileAssertFailed("pVol != 0", kSource, __LINE__);
  if (fiddata.volumes == nullptr) {
    if (debugFIDS >= 1) ZQprintf("Debug: DelVolQuick - pThisVol is NULL.\n");
    return fsErrNoVolume;
  }
  if (force) {
    GetExclusiveFIDAccess();
    NukeDir(vol->root);
    vol->changedHead = nullptr;
    vol->changedTail = nullptr;
    AllowFIDAccess();
  }
  bool listed = false;
  for (tVolInfo* v = fiddata.volumes; v != nullptr; v = v->next) listed = listed || v == vol;
  if (!listed) return fsErrNoVolume;
  for (tDirInfo* c = vol->root->child; c != nullptr; c = c->sibling) {
    if ((c->flags & kDirDeleted) == 0) return fsErrAccess;
  }
  const int32_t deleted = vfDel(vol);
  // Without force, a folder file that could not be removed keeps the volume in the list, and the
  // caller still gets fsNoErr. With force the entry goes regardless.
  if (deleted != fsNoErr && !force) return fsNoErr;
  GetExclusiveFIDAccess();
  // An unregistered volume is emptied but stays listed with its ID, so pointers to it remain
  // valid.
  if (vol->state & kVolUnregistered) {
    NukeDir(vol->root);
    NukeDTTL(vol);
    vol->count = 0;
    vol->changedHead = nullptr;
    vol->changedTail = nullptr;
    vol->root->child = nullptr;
    AllowFIDAccess();
    return fsNoErr;
  }
  // Taken out of the list before it is freed; the changed master makes the removal part of the
  // next save.
  Unlink(vol);
  fiddata.masterChanged = true;
  AllowFIDAccess();
  FreeVolume(vol);
  return fsNoErr;
}

int32_t PurgePermanentID(int16_t vid) {
  tVolInfo* vol = FindVolByID(vid);
  if (vol == nullptr) {
    if (debugFIDS >= 1) ZQprintf("Debug: PurgePermanentID - pVol is NULL.\n");
    return fsErrNoVolume;
  }
  tMirrorStatus status;
  fidMirrorStatus(vid, &status);
  // Refused are the primary volume, a volume that has a mirror, and one that fidMirroredOn reports
  // a volume for. With relative folder information, volumes away from the system drive are refused
  // as well.
  if (IsPrimary(vol) || (!fiddata.relative && status.mirrorVolume != 0) ||
      (fiddata.relative && vol->drive != FIDSystemDrive) || fidMirroredOn(vid) != 0) {
    return fsErrAccess;
  }
  // A volume with folders can be purged only while its drive's label can be read. An empty volume
  // skips this test and can be purged with its drive absent.
  if (FidFolderCount(vol) != 0) {
    char label[256] = "";
    const int32_t error = ZQGetDriveLabel(vol->drive, label);
    if (error != fsNoErr) return error;
    if (debugFIDS >= 1) {
      ZQprintf("Purging volume %s (#%04hX, \"%s\") ...\n", label, vid, vol->mapping);
    }
  }
  // Read beforehand, because DelVolQuick may free the volume.
  const bool unregistered = (vol->state & kVolUnregistered) != 0;
  int32_t error = DelVolQuick(vol, 1);
  // The registry is saved even when the deletion failed; the error of the deletion then takes
  // precedence over that of the save.
  const int32_t saved = fidSave();
  if (unregistered) return fsNoErr;
  return error != fsNoErr ? error : saved;
}

// ---- Describing ----

int32_t UpdateVolInfo(int16_t drive, tVolInfo** vol, uint32_t request, tEnumVolInfo* info) {
  if (vol == nullptr) return ZQFileAssertFailed("ppVol != 0", kSource, __LINE__);
  if (fiddata.relative && drive != FIDSystemDrive) return fsErrAccess;
  // Label and serial are always requested, whatever the caller asked for, because this info may be
  // handed to AddVol, which stores both in the new volume.
  int32_t error = ZQGetDriveInfo(drive, 0, request | kVolInfoLabel | kVolInfoSerial, info);
  if (error != fsNoErr) {
    if (ZQGetDriveType(drive) == kZQDriveCDROM && debugFIDS >= 1) {
      char path[256];
      char where[300];
      if (ZQGetDrivePath(drive, path) == fsNoErr) {
        cstrncpy(where, path, 255);
      } else {
        ZQsnprintf(where, int32_t(sizeof where) - 1, "drive #%d", int32_t(drive));
      }
      ZQprintf("Debug: UpdateVolInfo - ZQGetDriveInfo(%s) returned %d (CD not present).\n", where,
               error);
    }
    return error;
  }
  // Has to come before AddVol, which turns down a drive of type 0 with fsErrNoVolume.
  if ((request & kVolInfoType) && info->driveType == 0) info->driveType = 1;
  if (*vol == nullptr && (request & kVolInfoCreate)) {
    // The volume is added as unregistered, so merely describing a drive writes no folder file.
    error = AddVol(drive, 1, 0, info, vol);
    if (error != fsNoErr) return error;
  }
  info->volumeID = *vol != nullptr ? (*vol)->vid : 0;
  // The registry's count is used only where the drive query left the field at 0.
  if ((request & kVolInfoFolders) && info->folderCount == 0 && *vol != nullptr) {
    info->folderCount = int32_t(FidFolderCount(*vol));
  }
  if ((request & kVolInfoRegistry) && *vol != nullptr) {
    if ((*vol)->state & kVolMounted) info->flags |= 0x2;
    if ((*vol)->state & kVolWriteProtected) info->flags |= 0x4 | 0x8;
  }
  return fsNoErr;
}

int32_t GetVolInfo(int16_t vid, uint32_t request, tEnumVolInfo* info) {
  if (info == nullptr) return fsErrBadArgs;
  // Cleared before the lookup, so the caller finds zeros rather than old data when the volume is
  // unknown.
  std::memset(info, 0, sizeof *info);
  tVolInfo* vol = FindVolByID(vid);
  if (vol == nullptr) {
    // The two IDs that stand for no volume are expected here and give no message.
    if (debugFIDS >= 1 && vid != kFidNoVolume && vid != kFidNoVolume2) {
      ZQprintf("Debug: GetVolInfo - pVol is NULL.\n");
    }
    return fsErrNoVolume;
  }
  const int32_t error = UpdateVolInfo(vol->drive, &vol, request, info);
  // Filled in after an error too, since UpdateVolInfo returns before it sets the volume ID when
  // the drive cannot be queried.
  info->drive = vol->drive;
  info->volumeID = vol->vid;
  return error;
}

int32_t GetVolInfo(int16_t vid, tEnumVolInfo* info) { return GetVolInfo(vid, kVolInfoAll, info); }

// ---- Listing ----

tEnumVolHandle* EnumVolStart(uint32_t request) {
  CheckINI();
  tEnumVolHandle* handle = new (std::nothrow) tEnumVolHandle;
  if (handle == nullptr) return nullptr;
  // The mark tells a live handle from a closed one; Valid tests it and EnumVolEnd wipes it.
  std::memcpy(handle->check, "evEV", 4);
  handle->request = request;
  // 0x8000 stands for a listing that has not begun. Later the field holds the last index tried, or
  // 257 at the end.
  handle->position = 0x8000;
  // This operation stays open until EnumVolEnd, so each handle returned must be passed there. It
  // starts after the allocation, so a null result leaves nothing to close.
  fidStartOp();
  return handle;
}

namespace {

bool Valid(const tEnumVolHandle* handle) {
  return handle != nullptr && std::memcmp(handle->check, "evEV", 4) == 0;
}

// Describes one drive: 0 with a volume or a drive of another type than 0 and 2; fsErrEOF to pass
// over the drive; other codes are failures.
int32_t DescribeDrive(tEnumVolHandle* handle, int16_t drive, tEnumVolInfo* info) {
  tVolInfo* vol = FindVolByDriveEx(drive);
  tVolInfo* before = vol;
  const int32_t error = UpdateVolInfo(drive, &vol, handle->request, info);
  if (error == fsNoErr) {
    const int32_t type = ZQGetDriveType(drive);
    if (vol != nullptr || (type != kZQDriveNone && type != kZQDriveFloppy)) {
      info->drive = drive;
      return fsNoErr;
    }
    return fsErrEOF;
  }
  if (vol != nullptr && before == nullptr) DelVolQuick(vol, 0);
  return error;
}

}  // namespace

int32_t EnumVol(tEnumVolHandle* handle, tEnumVolInfo* info) {
  if (info != nullptr) std::memset(info, 0, sizeof *info);
  if (!Valid(handle) || info == nullptr) return fsErrBadArgs;
  int32_t result = fsErrEOF;
  if (fiddata.relative) {
    // With relative folder information the system drive is the only entry; the second call finds
    // position 0 and returns fsErrEOF.
    if (handle->position == 0x8000) {
      handle->position = 0;
      result = DescribeDrive(handle, FIDSystemDrive, info);
    }
  } else {
    for (;;) {
      // The first call turns 0x8000 into index 0, the next turns 0 into 1, and so on up to 256.
      // After the end, 257 gives 258, which is over the limit, so further calls keep returning
      // fsErrEOF.
      const int32_t n = handle->position == 0x8000 ? 0 : handle->position + 1;
      if (n > 256) {
        handle->position = 257;
        break;
      }
      int16_t drive = kFidNoDrive;
      const int32_t found = ZQGetDriveN(n, &drive);
      // Stored before the drive is judged, so that a skipped drive is not tried again in the next
      // round.
      handle->position = n;
      if (found == fsErrEOF) {
        handle->position = 257;
        break;
      }
      if (found != fsNoErr || drive == kFidNoDrive) continue;
      // The drive tried before may have filled in part of the record and then been passed over.
      std::memset(info, 0, sizeof *info);
      result = DescribeDrive(handle, drive, info);
      if (result == fsNoErr) break;
      // A drive that cannot be described is skipped. Its error must not remain as the result if no
      // further drive follows.
      result = fsErrEOF;
    }
  }
  if (result != fsNoErr) info->drive = kFidNoDrive;
  return result;
}

int32_t EnumVolEnd(tEnumVolHandle* handle) {
  if (!Valid(handle)) return fsErrBadArgs;
  // Wiped before the memory is released. The result is that of closing the operation begun in
  // EnumVolStart.
  std::memset(handle->check, 0, 4);
  delete handle;
  return fidEndOp();
}
