/*
 * Places users on the disk: it picks a numbered bucket folder, creates the desktop and mailbox
 * containers in it, writes the profile, and opens or makes the folders for deleted users.
 * CreateUser and OpenDUL both start from UsersFolder and descend by name through ChildFolder,
 * which asks the folder registry first and then confirms the answer on the disk. ChooseBucket sits
 * between the two steps of CreateUser and keeps its place in SysProfile.userBucket, the one value
 * that carries over from call to call. Names are passed as counted strings, with the length in
 * byte 0.
 */
#include "store/userdirs/userdirs.h"

#include <cmath>
#include <cstring>

#include "base/text/zqresource.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"
#include "task/zqticks.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"

namespace {

// 4900 is 70 squared, so the fixed size and the square root meet without a jump: 4900 and 5040
// users both give 70, and 5041 gives 71.
constexpr int64_t kFixedBucketUsers = 4900;
constexpr int32_t kFixedBucketSize = 70;
constexpr int16_t kMailBoxIcon = 23009;
constexpr uint16_t kMailBoxItemFlags = 4;

// The buffer must hold the text plus the length byte; nothing is checked or cut here, and no
// terminator is written.
void SetPName(uint8_t* out, const char* text) {
  out[0] = uint8_t(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
}

// A positive number is a post-office volume ID and needs translating; zero or a negative number is
// already a file-layer reference and passes through.
int16_t FileVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }

// The registry's ID of the named folder inside the folder: 0, 4105 when there is none.
int32_t ChildFolder(int16_t volume, int32_t dirID, const uint8_t* name, int32_t* id) {
  // The registry lookup takes a C string, so the counted name is copied and terminated; anything
  // beyond 63 bytes is cut.
  char text[64];
  const size_t length = name[0] < sizeof text ? name[0] : sizeof text - 1;
  std::memcpy(text, name + 1, length);
  text[length] = 0;
  fidStartOp();
  tDirInfo* node = nullptr;
  int32_t error = fidID2Dir(&node, FileVRef(volume), dirID);
  tDirInfo* child = nullptr;
  if (error == 0) error = fidGetChild(&child, node, text);
  // The operation is closed on the failing path too, and its own error counts only when the lookup
  // had none, so the first error is the one returned.
  const int32_t endError = fidEndOp();
  if (error == 0) error = endError;
  if (error == 0 && child == nullptr) error = fsErrNotFound;
  if (error != 0) return error;
  // The registry answers for names it has not met on the disk too: the folder must be there.
  CFile* file = nullptr;
  error = MakeFileRef(&file);
  if (error != 0) return error;
  error = file->IByFID(FileVRef(volume), child->id, nullptr);
  if (error == 0 && file->IsDirectory() == 0) error = fsErrNotFound;
  DestroyFileRef(file);
  // The ID is written only when every check passed; on an error the caller's variable keeps its
  // value.
  if (error == 0) *id = child->id;
  return error;
}

// The users folder "U" of the volume's post office.
int32_t UsersFolder(int16_t volume, int32_t* id) {
  // The post office's folder has the registry's fixed ID on every volume.
  int32_t found = 0;
  // The value in found is not read. The call matters for its error, which ends the lookup before
  // the fixed folder ID is used.
  const int32_t error = GetQVPOLink(volume, &found);
  if (error != 0) return error;
  uint8_t name[4];
  SetPName(name, kUsersFolderName);
  return ChildFolder(volume, kFidPostOffice, name, id);
}

// The folders inside the folder.
int32_t CountFolders(int16_t volume, int32_t dirID, int32_t* count) {
  *count = 0;
  CFile* file = nullptr;
  int32_t error = MakeFileRef(&file);
  if (error != 0) return error;
  error = file->IByFID(FileVRef(volume), dirID, nullptr);
  if (error == 0) {
    tFindResults entry{};
    int32_t found = file->FindFirst(&entry, kFindFoldersOnly);
    while (found == 0) {
      if ((entry.flags & kFindFolder) != 0) ++*count;
      found = file->FindNext(&entry);
    }
    (void)file->FindClose();
    // Running out of entries shows up as either of these two codes and is the normal end; any
    // other code is returned, and the count is then only partial.
    if (found != fsErrNotFound && found != fsErrEOF) error = found;
  }
  DestroyFileRef(file);
  return error;
}

// Needs room for 12 bytes, the length byte and at most 11 characters: 42 becomes 2, '4', '2'.
void DecimalName(int32_t number, uint8_t* name) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%ld", long(number));
  name[0] = uint8_t(length);
  std::memcpy(name + 1, text, size_t(length));
}

// Makes the folder named by the number in the folder: 0 (or 4106 when it exists) and its ID.
int32_t MakeNumberedFolder(int16_t volume, int32_t parent, int32_t number, int32_t* id) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = parent;
  DecimalName(number, link.link.name);
  link.type = kObjFolder;
  const int32_t error = fCreate(1, &link);
  if (error == 0 || error == fsErrExists) {
    // The name is written afresh so that the lookup does not depend on what fCreate left in the
    // link.
    DecimalName(number, link.link.name);
    // The ID is filled in for an existing folder as well, although 4106 is still returned;
    // ChooseBucket accepts that code in one place and skips the folder in the other.
    const int32_t found = ChildFolder(volume, parent, link.link.name, id);
    if (found != 0) return found;
  }
  return error;
}

// The bucket folder a new user goes into (see CreateUser).
int32_t ChooseBucket(int16_t volume, int32_t users, int32_t* bucketDirID) {
  const int32_t size =
      UserBucketSize(int64_t(SysProfile.remoteUsers) + int64_t(SysProfile.regularUsers));
  int32_t number = SysProfile.userBucket < 0 ? 0 : SysProfile.userBucket;
  for (;;) {
    // The number is kept in a 16-bit field, and the step past an existing folder below can carry
    // it to 32768, which stops here.
    if (number > INT16_MAX) return kStoreTableFull;
    uint8_t name[16];
    DecimalName(number, name);
    int32_t id = 0;
    int32_t error = ChildFolder(volume, users, name, &id);
    if (error == fsErrNotFound) {
      error = MakeNumberedFolder(volume, users, number, &id);
      if (error != 0 && error != fsErrExists) return error;
    } else if (error != 0) {
      return error;
    } else {
      int32_t count = 0;
      error = CountFolders(volume, id, &count);
      if (error != 0) return error;
      if (count >= size) {
        // Full: the next number is made at once; one that exists already is passed over.
        if (number >= INT16_MAX) return kStoreTableFull;
        // With bucket 3 full, folder 4 is tried. If it is new it is used; if it already exists the
        // number moves to 5 and the loop examines that one, so 4 is never counted.
        ++number;
        error = MakeNumberedFolder(volume, users, number, &id);
        if (error == fsErrExists) {
          ++number;
          continue;
        }
        if (error != 0) return error;
      }
    }
    SysProfile.userBucket = int16_t(number);
    *bucketDirID = id;
    return 0;
  }
}

}  // namespace

int32_t UserBucketSize(int64_t users) {
  if (users <= kFixedBucketUsers) return kFixedBucketSize;
  // The floating-point root can be off by one for large sums, so the two loops move it to the
  // exact floor.
  int64_t root = int64_t(std::sqrt(double(users)));
  while (root * root > users) --root;
  while ((root + 1) * (root + 1) <= users) ++root;
  return int32_t(root);
}

// Besides the characters the header names, a null pointer, a name over 31 bytes and the DEL
// character are refused. Bytes from 128 up pass.
bool ValidUserFolderName(const uint8_t* name) {
  if (name == nullptr || name[0] == 0 || name[0] > 31) return false;
  const uint8_t length = name[0];
  if ((length == 1 && name[1] == '.') || (length == 2 && name[1] == '.' && name[2] == '.'))
    return false;
  for (uint8_t i = 1; i <= length; ++i) {
    const uint8_t c = name[i];
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// The volume and bucket outputs are set once the desktop exists, so they may be filled even when a
// later step fails. Such a failure closes the desktop but does not remove the folders already
// made.
int CreateUser(int16_t volume, const uint8_t* userName, int16_t* volumeOut, int32_t* bucketDirID,
               tUserProfile* profile, tOCB** desktop) {
  *desktop = nullptr;
  // The name becomes a folder name inside the bucket: nothing may lead it elsewhere.
  if (!ValidUserFolderName(userName)) return kUserDirBadName;
  // 1.
  int32_t users = 0;
  int32_t error = UsersFolder(volume, &users);
  if (error != 0) return error;
  // 2.
  int32_t bucket = 0;
  error = ChooseBucket(volume, users, &bucket);
  if (error != 0) return error;
  // 3.
  tOLink deskLink;
  deskLink.link.volume = volume;
  deskLink.link.dirID = bucket;
  std::memcpy(deskLink.link.name, userName, size_t(userName[0]) + 1);
  deskLink.type = kObjDeskTop;
  tOCB* desk = nullptr;
  int32_t index = -1;
  error = ObjCreate(&deskLink, nullptr, &desk, &index, 0, 0);
  if (error != 0) return error;
  *volumeOut = volume;
  *bucketDirID = bucket;
  // ObjCreate has replaced the bucket's ID in the link with the new desktop's own folder, which
  // becomes the parent of the mailbox and the place of the profile.
  const int32_t deskDirID = deskLink.link.dirID;
  // 4. The mailbox, listed in the desktop as a conference.
  int32_t statsEvent = 0;
  uint8_t title[256];
  ZQGetIndString(title, 1090, 3);
  if (title[0] > 31) title[0] = 31;
  (void)NewItemRec(kObjConf, title, nullptr, desk->ofr->Dir(), &desk->item, &statsEvent, 0,
                   ZQTaskRoughDateTime(nullptr));
  // ObjCreate is given the open desktop but no separate item, so desk->item has to be complete
  // before the mailbox is created.
  desk->item.SetName(title);
  desk->item.SetFlags(kMailBoxItemFlags);
  desk->item.SetIconID(kMailBoxIcon);
  tOLink boxLink;
  boxLink.link.volume = volume;
  boxLink.link.dirID = deskDirID;
  SetPName(boxLink.link.name, kMailBoxFolderName);
  boxLink.type = kObjConf;
  tOCB* box = nullptr;
  error = ObjCreate(&boxLink, desk, &box, &index, 0, 0);
  if (error == 0) {
    const int16_t boxVolume = volume;
    const int32_t boxDirID = boxLink.link.dirID;
    // Offset 6 is not aligned for a 4-byte value, so the fields are copied as bytes. They must be
    // in place before the profile is written.
    std::memcpy(profile->bytes + 4, &boxVolume, 2);
    std::memcpy(profile->bytes + 6, &boxDirID, 4);
    uint16_t flags = 0;
    std::memcpy(&flags, profile->bytes + kUPFlags, 2);
    flags = uint16_t(flags | kUPFlagMailbox);
    std::memcpy(profile->bytes + kUPFlags, &flags, 2);
    error = CloseObj(box, kCloseListNone);
  }
  // 5.
  if (error == 0) error = RWUserProf(volume, deskDirID, 0, profile, nullptr, kUPIONoTable, nullptr);
  // 6.
  if (error != 0) {
    (void)CloseObj(desk, kCloseListNone);
    return error;
  }
  *desktop = desk;
  return 0;
}

int OpenDUL(int16_t volume, int32_t number, tOCB** ocb, int32_t create) {
  *ocb = nullptr;
  // 1.
  int32_t users = 0;
  int32_t error = UsersFolder(volume, &users);
  if (error != 0) return error == fsErrNotFound ? kStoreNotFound : error;
  uint8_t name[16];
  SetPName(name, kDULFolderName);
  int32_t dul = 0;
  error = ChildFolder(volume, users, name, &dul);
  const bool dulMissing = error == fsErrNotFound;
  if (error != 0 && !dulMissing) return error;
  // 2.
  int32_t folder = dul;
  // For number -1 the target stays DUL.Dir itself. When DUL.Dir is missing, error still holds the
  // not-found code, so the open below is skipped.
  if (!dulMissing && number >= 0) {
    DecimalName(number, name);
    error = ChildFolder(volume, dul, name, &folder);
  }
  tOLink link;
  link.link.volume = volume;
  link.type = kObjFolder;
  if (error == 0) {
    link.link.dirID = folder;
    SetPName(link.link.name, kContainerFileName);
    error = ObjOpen(&link, ocb, fsReadWrite, 0, 0);
    if (error == 0) return 0;
  }
  // 3.
  if ((error != fsErrNotFound && error != kStoreNotFound) || create != 1) {
    return error == fsErrNotFound ? kStoreNotFound : error;
  }
  tOCB* made = nullptr;
  int32_t index = -1;
  // DUL.Dir is made when it is missing, or when it is itself the target and could not be opened. A
  // numbered request then goes on to make its sub-folder inside it.
  if (dulMissing || number < 0) {
    link.link.dirID = users;
    SetPName(link.link.name, kDULFolderName);
    error = ObjCreate(&link, nullptr, &made, &index, 0, 0);
    if (error != 0) return error;
    if (number < 0) {
      *ocb = made;
      return 0;
    }
    dul = link.link.dirID;
    (void)CloseObj(made, kCloseListNone);
    made = nullptr;
  }
  link.link.dirID = dul;
  DecimalName(number, link.link.name);
  error = ObjCreate(&link, nullptr, &made, &index, 0, 0);
  if (error != 0) return error;
  *ocb = made;
  return 0;
}
