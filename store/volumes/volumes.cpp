/*
 * Presents volumes and folders on disk as listings of items, keeps the approval state of volumes,
 * and reads or changes information about files. GetFolderInfo takes a snapshot of a folder into
 * the object's listing memory, and GetEItem later turns one record of it into an item; for the two
 * pseudo volumes both work from the shared VolTable instead. InstallVolumeServices hooks this pair
 * into the object services. Icons and object types come from one cached mapping resource, which is
 * locked during a lookup. Volume numbers are 1-based positions in VolTable, so number v is
 * entries[v - 1].
 */
#include "store/volumes/volumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/format/zqprintf.h"
#include "base/text/zqnumtext.h"
#include "base/text/zqreschain.h"
#include "base/text/zqresource.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/fidvolumes.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"

namespace {

constexpr uint32_t kIMAPType = 0x494D4150;  // 'IMAP'
constexpr int16_t kIMAPID = 128;
constexpr int16_t kDefaultFileIcon = 17044;
constexpr int16_t kFolderIcon = 26093;
constexpr int32_t kListingRoom = 4096;
constexpr uint16_t kItemFullUse = 0x0040;
constexpr uint16_t kItemNotApproved = 0x0002;
// Given to slots that are unused or not mounted, and to the server's volume in the user-volumes
// listing. The slot keeps its index, so the positions of the other volumes do not shift.
constexpr uint16_t kItemGone = 0x0010;
constexpr uint16_t kFlags2Hidden = 0x0010;
// Volume summary texts (string list 1250).
constexpr int16_t kVolStrings = 1250;

// Loaded by the first LoadLockIMAPTable and kept for later calls; a failed load leaves 0, so the
// next call tries again.
ZQHandle gIMAP = 0;
// Counts successful locks, so that an unmatched UnlockIMAPTable does nothing.
int32_t gIMAPLocks = 0;

uint32_t Four(const uint8_t* p) { return ZQGetBE32(p); }
bool AnyOrEqual(const uint8_t* entry, uint32_t value) {
  return std::memcmp(entry, "????", 4) == 0 || Four(entry) == value;
}

// Positive numbers are volume IDs and get converted; zero and negative ones pass through as volume
// references.
int16_t FileVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }

// Builds a length-prefixed string, cutting the text to room - 1 bytes because the first byte holds
// the length.
void SetPText(uint8_t* out, size_t room, const char* text) {
  const size_t n = std::min(std::strlen(text), room - 1);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

// The item size of a byte count: kilobytes, or minus the megabytes above 32767 kilobytes.
int16_t ItemSize(uint64_t bytes) {
  // Both divisions round up: 1500 bytes give 2, while 41943041 bytes give 40961 kilobytes, hence
  // 41 megabytes and a result of -41. Readers must test the sign to know the unit.
  const uint64_t kb = (bytes + 1023) / 1024;
  if (kb <= 32767) return int16_t(kb);
  const uint64_t mb = std::min<uint64_t>((kb + 1023) / 1024, 32767);
  return int16_t(-int32_t(mb));
}

// The native path of the folder (and leaf) as a C string; empty when unknown.
std::string NativePath(int16_t volume, int32_t dirID, const uint8_t* leaf) {
  uint8_t path[256] = {0};
  DirIDtoPath(volume, dirID, leaf, path, 255);
  const std::string program(reinterpret_cast<const char*>(path + 1), path[0]);
  char posix[1024];
  if (program.empty() || ZQNativePathToPosix(program.c_str(), posix, int32_t(sizeof posix)) != 0)
    return std::string();
  return posix;
}

// Whether the entry of the folder may be listed: anything but a symbolic link, and a link only
// when its target lies inside the volume's root folder.
bool StaysInVolume(int16_t volume, int32_t dirID, const uint8_t* name) {
  // Any doubt counts as outside: an unknown path, a failed lstat, or a link whose target cannot be
  // resolved hides the entry. lstat is needed here because stat would follow the link and never
  // report one.
  const std::string path = NativePath(volume, dirID, name);
  if (path.empty()) return false;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISLNK(info.st_mode)) return true;
  const std::string root = NativePath(volume, kRootDirID, nullptr);
  char* target = realpath(path.c_str(), nullptr);
  char* base = root.empty() ? nullptr : realpath(root.c_str(), nullptr);
  bool inside = false;
  if (target != nullptr && base != nullptr) {
    // The character after the prefix must end the path or start a new component; otherwise a
    // target in /vol10 would pass for one inside /vol1.
    const size_t n = std::strlen(base);
    inside = std::strncmp(target, base, n) == 0 && (target[n] == '/' || target[n] == 0);
  }
  std::free(target);
  std::free(base);
  return inside;
}

bool PseudoVolume(int16_t volume) { return volume == kVolAllVolumes || volume == kVolUserVolumes; }

int16_t ServerVolume() { return gServerVRef > 0 ? gServerVRef : VReftoVolID(gServerVRef); }

bool InUse(const tVolRec& entry) { return entry.name[0] != 0; }
bool Mounted(const tVolRec& entry) { return (entry.state & kVolMountedFlag) != 0; }

}  // namespace

// ---- The file-mapping table ----

bool LoadLockIMAPTable(tIMAPTable* table) {
  *table = tIMAPTable{};
  // The resource is a big-endian count followed by 16-byte entries, so 50 bytes hold at most 3.
  // The table points straight into the locked memory: use its entries only until UnlockIMAPTable,
  // and call that once for every true result, not after a false one.
  if (gIMAP == 0) gIMAP = ZQGetDetachedResource(kIMAPType, kIMAPID);
  if (gIMAP == 0) return false;
  const uint32_t size = ZQGetHandleSize(gIMAP);
  const auto* bytes = static_cast<const uint8_t*>(ZQLock(gIMAP, nullptr));
  if (bytes == nullptr) return false;
  ++gIMAPLocks;
  const uint32_t count = size >= 2 ? ZQGetBE16(bytes) : 0;
  // A count that claims more entries than the resource holds is cut to what is there.
  table->count = int32_t(std::min<uint32_t>(count, size >= 2 ? (size - 2) / 16 : 0));
  table->entries = reinterpret_cast<const tIMAPEntry*>(bytes + 2);
  return true;
}

// Releases one lock but keeps the resource loaded for the next lookup.
void UnlockIMAPTable() {
  if (gIMAP == 0 || gIMAPLocks == 0) return;
  --gIMAPLocks;
  ZQUnLock(gIMAP, 0);
}

// Takes the part from the last dot, dot included, padded with spaces to four bytes: "a.c" gives
// ".c" and two spaces, "a.txt" gives ".txt". "page.html" returns 0, since five characters do not
// fit, and `out` is then left unset.
int GetSuffix(const uint8_t* name, uint8_t out[4]) {
  const int32_t length = name[0];
  int32_t dot = -1;
  for (int32_t i = length; i >= 1; --i) {
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot < 0 || length - dot + 1 > 4) return 0;
  std::memset(out, ' ', 4);
  std::memcpy(out, name + dot, size_t(length - dot + 1));
  return 1;
}

// The first match in table order wins, with ASCII letters compared regardless of case. Entries
// whose suffix starts with '?' are skipped, so they can be reached by type and creator only. The
// result points into the locked table.
const tIMAPEntry* FindSuffix(const tIMAPTable& table, const uint8_t suffix[4]) {
  for (int32_t i = 0; i < table.count; ++i) {
    const tIMAPEntry& entry = table.entries[i];
    if (entry.suffix[0] == '?') continue;
    bool same = true;
    for (int k = 0; k < 4 && same; ++k) {
      const int a = entry.suffix[k], b = suffix[k];
      same = (a >= 'a' && a <= 'z' ? a - 32 : a) == (b >= 'a' && b <= 'z' ? b - 32 : b);
    }
    if (same) return &entry;
  }
  return nullptr;
}

// With a null name the type and creator select the entry; with a name only its suffix counts and
// both codes are ignored. When nothing matches or the table cannot be loaded, the result is a
// plain file with the default icon.
int16_t SetIconType(uint32_t fileType, uint32_t creator, uint16_t* objType, const uint8_t* name) {
  *objType = kObjFile;
  int16_t icon = kDefaultFileIcon;
  tIMAPTable table;
  if (!LoadLockIMAPTable(&table)) return icon;
  const tIMAPEntry* found = nullptr;
  if (name == nullptr) {
    for (int32_t i = 0; i < table.count && found == nullptr; ++i) {
      if (AnyOrEqual(table.entries[i].type, fileType) &&
          AnyOrEqual(table.entries[i].creator, creator))
        found = &table.entries[i];
    }
  } else {
    uint8_t suffix[4];
    if (GetSuffix(name, suffix) != 0) found = FindSuffix(table, suffix);
  }
  if (found != nullptr) {
    *objType = ZQGetBE16(found->objType);
    icon = int16_t(ZQGetBE16(found->icon));
  }
  UnlockIMAPTable();
  return icon;
}

// Derives both codes from the name's suffix. Without a match the outputs keep their values, so the
// caller must set them beforehand.
void EmulateMacInfo(const uint8_t* name, uint32_t* fileType, uint32_t* creator) {
  tIMAPTable table;
  if (!LoadLockIMAPTable(&table)) return;
  uint8_t suffix[4];
  if (GetSuffix(name, suffix) != 0) {
    if (const tIMAPEntry* entry = FindSuffix(table, suffix)) {
      *fileType = Four(entry->type);
      *creator = Four(entry->creator);
    }
  }
  UnlockIMAPTable();
}

// ---- Listings ----

int GetFolderInfo(tOCB* ocb, int16_t volume, int32_t dirID) {
  // Fills the directory header and, for a real folder, the listing that GetEItem reads by
  // position. Changes on disk after this call do not show until it runs again.
  _OFR* r = ocb->ofr;
  ocb->listing.tag = 0;
  std::memset(r->header, 0, sizeof r->header);
  tDirHeader* header = r->Dir();
  if (PseudoVolume(volume)) {
    (void)FindVolumes(&VolTable);
    uint16_t removed = 0;
    // The folder count covers all slots of the table, including empty ones, because GetEItem uses
    // the index as the slot number. The header word at 16 tells how many of them are gone.
    for (int16_t i = 0; i < VolTable.count; ++i) {
      const tVolRec& entry = VolTable.entries[i];
      if (!InUse(entry) || !Mounted(entry)) ++removed;
    }
    header->SetFolderCount(uint16_t(VolTable.count));
    header->SetU16(16, removed);
  } else {
    CFile* file = nullptr;
    int error = MakeFileRef(&file);
    if (error != 0) return error;
    error = file->IByFID(FileVRef(volume), dirID, nullptr);
    if (error == 0 && file->IsDirectory() == 0) error = fsErrNotFound;
    // Opened only once the target is known to be a directory, so the earlier failures leave no
    // listing to close.
    if (error == 0) error = smOpen(0, kListingRoom, &ocb->listing, 1);
    uint16_t folders = 0;
    uint16_t documents = 0;
    if (error == 0) {
      tFindResults found{};
      int32_t step = file->FindFirst(&found, kFindWithFinderInfo);
      while (step == 0) {
        // Entries left out here are neither stored nor counted, which keeps the two counts in step
        // with the records.
        if (StaysInVolume(volume, dirID, found.name)) {
          tEntryInfo entry{};
          entry.flags = ((found.flags & kFindFolder) != 0 ? kEntryFolder : 0) |
                        ((found.flags & kFindHidden) != 0 ? kEntryHidden : 0);
          entry.modified = found.modificationTime;
          entry.created = found.creationTime;
          entry.dataSize = found.dataSize;
          entry.rezSize = found.resourceSize;
          entry.fileType = found.fileType;
          entry.creator = found.creator;
          // One byte more than the length is copied, for the length byte itself; names are taken
          // up to 63 characters.
          std::memcpy(entry.name, found.name, size_t(std::min<uint8_t>(found.name[0], 63)) + 1);
          error = smWrite(&ocb->listing, ocb->listing.length, int32_t(sizeof entry), 0, &entry);
          if (error != 0) break;
          if ((entry.flags & kEntryFolder) != 0) {
            ++folders;
          } else {
            ++documents;
          }
        }
        step = file->FindNext(&found);
      }
      (void)file->FindClose();
      // These two codes are the normal end of a search. Another code means the listing is
      // incomplete, so it becomes the error and the listing is closed.
      if (error == 0 && step != fsErrEOF && step != fsErrNotFound) error = step;
      if (error != 0) (void)smClose(&ocb->listing);
    }
    DestroyFileRef(file);
    if (error != 0) return error;
    header->SetFolderCount(folders);
    header->SetDocCount(documents);
  }
  header->SetU16(0, kObjEF);
  return 0;
}

// Tells the sessions that one line of a volume listing changed. Real volumes and negative indexes
// are ignored, so callers need not check first.
void GlobalVolumeUpdate(int16_t listing, int32_t index) {
  if (!PseudoVolume(listing) || index < 0) return;
  uint8_t payload[kTaskMsgDataSize] = {};
  MakeVolumeUpdateMsg(listing, index, payload);
  (void)GlobalSessReq(kTaskMsgItemChanged, payload, 1);
}

// The payload is cleared first, then gets the listing's link with its type right behind it, the
// index, and an item that carries nothing but its type. The buffer must hold kTaskMsgDataSize
// bytes.
void MakeVolumeUpdateMsg(int16_t listing, int32_t index, uint8_t* payload) {
  std::memset(payload, 0, kTaskMsgDataSize);
  tDiskLink link;
  link.volume = listing;
  link.Encode(payload + kItemMsgLinkAt);
  ZQPutLE16(payload + kItemMsgLinkAt + tDiskLink::kStoredSize, kObjEF);
  ZQPutLE32(payload + kItemMsgIndexAt, uint32_t(index));
  tItemRec item;
  item.SetObjType(kObjEF);
  std::memcpy(payload + kItemMsgItemAt, item.bytes, kItemBufferSize);
}

// Builds the item at the index. A vanished volume still answers 0, with only the gone flag, so
// that a client can walk the whole index range; an error means a bad index, a closed listing or a
// failed read.
int GetEItem(tOCB* ocb, int32_t index, tItemRec* item) {
  item->Clear();
  _OFR* r = ocb->ofr;
  const int16_t listVolume = r->link.link.volume;
  if (PseudoVolume(listVolume)) {
    if (index < 0 || index >= VolTable.count) return kStoreBadIndex;
    const tVolRec& entry = VolTable.entries[index];
    const int16_t volume = int16_t(index + 1);
    if (!InUse(entry) || !Mounted(entry)) {
      item->SetFlags(kItemGone);
      return 0;
    }
    uint8_t description[256];
    (void)GetVolDescription(volume, description, 31);
    if (description[0] > 31) description[0] = 31;
    item->SetName(description);
    item->SetIconID(kFolderIcon);
    VolSummary(volume, item);
    uint16_t flags = item->Flags();
    const bool limited = ApprovedVol(entry, false);
    const bool full = ApprovedVol(entry, true);
    // The all-volumes listing is content with limited approval, the user-volumes listing demands
    // full use. A volume with limited approval alone is therefore marked not approved in the
    // second listing but not in the first.
    if (listVolume == kVolAllVolumes ? !limited : !full) flags |= kItemNotApproved;
    if (full) flags |= kItemFullUse;
    if (listVolume == kVolUserVolumes && volume == ServerVolume()) {
      item->SetFlags(kItemGone);
      return 0;
    }
    item->SetFlags(flags);
    item->SetObjType(kObjEF);
    tDiskLink link;
    link.volume = volume;
    link.dirID = kRootDirID;
    item->SetLink(link);
    return 0;
  }
  // A directory object has an open listing only after GetFolderInfo succeeded for a real folder.
  if (!smIsOpen(&ocb->listing)) return kStoreBadBuffer;
  const int32_t count = ocb->listing.length / int32_t(sizeof(tEntryInfo));
  if (index < 0 || index >= count) return kStoreBadIndex;
  tEntryInfo entry;
  int error = smRead(&ocb->listing, index * int32_t(sizeof entry), int32_t(sizeof entry), &entry);
  if (error != 0) return error;
  // The item and a document's link carry at most 31 characters, fewer than the 63 kept in the
  // listing.
  uint8_t name[32];
  name[0] = std::min<uint8_t>(entry.name[0], 31);
  std::memcpy(name + 1, entry.name + 1, name[0]);
  item->SetName(name);
  tDiskLink link;
  link.volume = listVolume;
  if ((entry.flags & kEntryFolder) != 0) {
    item->SetObjType(kObjEF);
    item->SetIconID(kFolderIcon);
    // GetDirID takes the parent's ID in `id` and replaces it with the entry's own. It is given the
    // longer stored name, not the shortened one. If the lookup fails the folder is still listed,
    // with directory ID 0.
    int32_t id = r->link.link.dirID;
    if (GetDirID(listVolume, &id, entry.name, 0) != 0) id = 0;
    link.dirID = id;
  } else {
    uint16_t type = kObjFile;
    int16_t icon = 0;
    // A file with a creator is mapped by its codes, one without by its suffix.
    if (entry.creator != 0) {
      icon = SetIconType(entry.fileType, entry.creator, &type, nullptr);
    } else {
      icon = SetIconType(entry.fileType, entry.creator, &type, entry.name);
      // A suffix alone does not make an archive: the item becomes a plain file but keeps the icon
      // found.
      if (type == kObjArchive) type = kObjFile;
    }
    // Command-line sessions and clients before build 1700 get archives as plain files; without a
    // session the type stays.
    if (type == kObjArchive && sgd != nullptr &&
        (sgd->cmdLineSession != 0 || sgd->clientBuild < 1700))
      type = kObjFile;
    item->SetObjType(type);
    item->SetIconID(icon);
    // A document is addressed by its parent folder and name, unlike a folder, whose link holds its
    // own directory ID and no name.
    link.dirID = r->link.link.dirID;
    std::memcpy(link.name, name, size_t(name[0]) + 1);
  }
  item->SetLink(link);
  if ((entry.flags & kEntryHidden) != 0) item->SetU16(154, uint16_t(item->Flags2() | kFlags2Hidden));
  item->SetCreated(entry.created);
  item->SetModified(entry.modified);
  item->SetSize(ItemSize(uint64_t(entry.dataSize) + entry.rezSize));
  return 0;
}

// Writes the subject line, icon and size of a volume's item, replacing an icon set before. A
// number out of range is treated like an unmounted volume.
void VolSummary(int16_t volume, tItemRec* item) {
  item->SetIconID(9461);
  const tVolRec* entry =
      volume >= 1 && volume <= VolTable.count ? &VolTable.entries[volume - 1] : nullptr;
  char text[256];
  uint8_t pascal[256];
  if (entry == nullptr || !Mounted(*entry)) {
    ZQGetIndString(pascal, kVolStrings, 3);
    item->SetSubject(pascal);
    item->SetIconID(9460);
    return;
  }
  uint8_t total[32], free[32];
  // The sizes are unsigned, so they are capped before the cast; a larger one would turn negative.
  ZQNumToStringMetric(int32_t(std::min<uint32_t>(entry->size, INT32_MAX)), 1, total);
  ZQNumToStringMetric(int32_t(std::min<uint32_t>(entry->freeKB, INT32_MAX)), 1, free);
  char format[256];
  ZQGetIndString(format, kVolStrings, 2);
  const int n = ZQsnprintf(text, 41, format, total, free);
  (void)n;
  const char* status = "";
  int16_t icon = 9461;
  // The order matters: the server's volume shows as primary even if it is approved, and full use
  // is tested before limited use because the limited test accepts both.
  if (volume == ServerVolume()) {
    icon = 9464;
    status = " [primary]";
  } else if (ApprovedVol(*entry, true)) {
    icon = 9463;
    status = " [full use]";
  } else if (ApprovedVol(*entry, false)) {
    icon = 9462;
    status = " [limited use]";
  }
  // Appends only what still fits in 40 characters, so a long size text shortens the status.
  std::strncat(text, status, 40 - std::min<size_t>(std::strlen(text), 40));
  text[40] = 0;
  SetPText(pascal, 41, text);
  item->SetSubject(pascal);
  item->SetIconID(icon);
  // Stored in units of 1024, so 2097152 becomes 2048. A size above 33553408 would not fit the
  // 16-bit field and is given as 0.
  item->SetSize(entry->size <= 32767u * 1024u ? int16_t(entry->size / 1024u) : 0);
}

// Starts from the current services and replaces two entries, so that routines installed by others
// survive.
void InstallVolumeServices() {
  tObjServices services = ObjServices();
  services.folderInfo = GetFolderInfo;
  services.listingItem = GetEItem;
  SetObjServices(services);
}

// ---- Volumes ----

bool ApprovedVol(const tVolRec& entry, bool forUsers) {
  // An unmounted volume is never approved, whatever its bits say. For users only full approval
  // counts; otherwise either bit will do.
  if (!InUse(entry) || !Mounted(entry)) return false;
  if (forUsers) return (entry.state & kVolApprovedFull) != 0;
  return (entry.state & (kVolApprovedFull | kVolApprovedLimited)) != 0;
}

// Levels below 5 withdraw approval, 5 to 9 give limited use, and 10 or more give limited and full
// use. Going from 10 to 5 thus clears the full bit and keeps the limited one. A number outside the
// table changes nothing and returns 0.
int ApproveVolume(int16_t volume, tVolApproval approval) {
  // 1.
  if (volume < 1 || volume > VolTable.count) return 0;
  // The server's own volume accepts no level but 10, so it cannot be downgraded.
  if (volume == ServerVolume() && approval != 10) return 1030;
  tVolRec& entry = VolTable.entries[volume - 1];
  // Approval cannot be withdrawn while the volume is marked with a failed mirror.
  if (approval < 5 && (entry.poFlags & kVolMirrorFailed) != 0) return 1030;
  // 2.
  if (approval >= 5) {
    const int32_t error = MakePermanentID(entry.vref, approval >= 10 ? 1 : 0);
    if (error != 0) return error;
    entry.poFlags |= kVolPostOffice;
  }
  // 3.
  entry.state = approval >= 5 ? uint16_t(entry.state | kVolApprovedLimited)
                              : uint16_t(entry.state & ~kVolApprovedLimited);
  // 4.
  if (approval >= 10) {
    tOLink users;
    users.link.volume = volume;
    users.link.dirID = kFidPostOffice;
    SetPText(users.link.name, 32, "U");
    users.type = kObjFolder;
    // An existing "U" folder is fine, which makes it possible to approve a volume again.
    int error = fCreate(1, &users);
    if (error != 0 && error != fsErrExists) return error;
    tOLink conf;
    conf.link.volume = volume;
    conf.link.dirID = kFidPostOffice;
    SetPText(conf.link.name, 32, "C");
    conf.type = kObjFolder;
    tOLink probe = conf;
    SetPText(probe.link.name, 32, "C");
    // Looks for "C" first and creates it only when the lookup fails. ObjCreate hands back an open
    // object, which must be closed here.
    int32_t confDir = kFidPostOffice;
    if (GetDirID(volume, &confDir, probe.link.name, 0) != 0) {
      tOCB* made = nullptr;
      int32_t index = -1;
      error = ObjCreate(&conf, nullptr, &made, &index, 0, 0);
      if (error != 0) return error;
      error = CloseObj(made, kCloseListNone);
      if (error != 0) return error;
    }
  }
  // 5.
  entry.state = approval >= 10 ? uint16_t(entry.state | kVolApprovedFull)
                               : uint16_t(entry.state & ~kVolApprovedFull);
  VolChanged(volume);
  return 0;
}

// Writes a 16-bit length and then "name=number;" pieces. A capacity below 2 leaves the buffer
// untouched, since not even the length fits.
void GetVolPopupList(uint8_t* out, int32_t capacity, int16_t current, uint32_t flags) {
  if (capacity < 2) return;
  char* text = reinterpret_cast<char*>(out + 2);
  const int32_t room = capacity - 2;
  int32_t length = 0;
  auto add = [&](const char* piece) {
    const int32_t n = int32_t(std::strlen(piece));
    // A piece goes in whole or not at all, so the list never ends in half an entry.
    if (length + n > room) return false;
    std::memcpy(text + length, piece, size_t(n));
    length += n;
    return true;
  };
  for (int16_t i = 0; i < VolTable.count; ++i) {
    const tVolRec& entry = VolTable.entries[i];
    const int16_t volume = int16_t(i + 1);
    if (!InUse(entry) || !Mounted(entry)) continue;
    const bool isCurrent = volume == current;
    bool filter = true;
    // Bit 0x10 turns the approval filter on, and 0x20 relaxes it from full to limited use. The
    // current volume passes either way, but bit 0x01 below still drops it if it is the server's.
    if ((flags & 0x10) != 0)
      filter = (flags & 0x20) != 0 ? ApprovedVol(entry, false) : ApprovedVol(entry, true);
    if (!(isCurrent || filter)) continue;
    if ((flags & 0x01) != 0 && volume == ServerVolume()) continue;
    uint8_t description[256];
    const bool readable = GetVolDescription(volume, description, 39) == 0;
    const bool locked = (entry.state & kVolLocked) != 0;
    const bool mirrored = (entry.poFlags & kVolMirrorFailed) != 0;
    // Bit 0x80 hides locked volumes except the current one, 0x08 lets in those whose description
    // cannot be read, and 0x40 those with a failed mirror.
    const bool listed = (readable && (isCurrent || (flags & 0x80) == 0 || !locked)) ||
                        (!readable && (flags & 0x08) != 0) || ((flags & 0x40) != 0 && mirrored);
    if (!listed) continue;
    char piece[64];
    // Bit 0x02 puts the volume reference after the equals sign instead of the volume number.
    const int number = (flags & 0x02) != 0 ? entry.vref : volume;
    std::snprintf(piece, 52, "%.*s=%d;", int(std::min<uint8_t>(description[0], 39)),
                  reinterpret_cast<const char*>(description + 1), number);
    if (!add(piece)) break;
  }
  if ((flags & 0x04) != 0) (void)add(" -=0;");
  // The length leaves out the last semicolon: "Data=2;Old=3;" has 13 characters and is recorded as
  // 12. An empty list gives 0.
  const uint16_t word = uint16_t(length > 0 ? length - 1 : 0);
  std::memcpy(out, &word, 2);
}

// The configured volume is checked on each call, so one that was unmounted or lost full approval
// gives way to the server's volume without changing the profile.
int16_t GetUserVol(uint8_t* name, int32_t) {
  int16_t volume = ServerVolume();
  const int16_t wanted = int16_t(SysProfile.newUserVolume);
  if (wanted >= 1 && wanted <= VolTable.count && ApprovedVol(VolTable.entries[wanted - 1], true))
    volume = wanted;
  if (name != nullptr) {
    VolIDtoName(volume, name);
    if (name[0] > 31) name[0] = 31;
  }
  return volume;
}

// Accepts only a mounted volume with full approval, else returns -1. A nonzero testOnly makes the
// check without storing the choice.
int SetUserVol(int16_t volume, int32_t testOnly) {
  if (volume < 1 || volume > VolTable.count || !ApprovedVol(VolTable.entries[volume - 1], true))
    return -1;
  if (testOnly == 0) SysProfile.newUserVolume = volume;
  return 0;
}

void CheckVolumes() {
  for (int16_t i = 0; i < VolTable.count; ++i) {
    const tVolRec& entry = VolTable.entries[i];
    // Entries marked new are passed over, as are empty slots, so the warning concerns volumes
    // already known.
    if (!InUse(entry) || (entry.state & kVolNew) != 0 || Mounted(entry)) continue;
    uint8_t description[256];
    (void)GetVolDescription(int16_t(i + 1), description, 39);
    Report("Warning: Volume '%#s' is not mounted.", description);
  }
}

// ---- File information ----

int GetMacInfo(int16_t volume, int32_t dirID, const uint8_t* name, tMacFileInfo* info) {
  // `name` must not be null, as its length byte is read below. `info` is filled only on success.
  CFile* file = nullptr;
  int error = MakeFileRef(&file);
  if (error != 0) return error;
  error = file->IByFID(FileVRef(volume), dirID, name);
  tGenericFileInfo generic{};
  if (error == 0) error = file->GetFileInfo(&generic, kFindWithFinderInfo);
  DestroyFileRef(file);
  if (error != 0) return error;
  uint32_t type = generic.fileType;
  uint32_t creator = generic.creator;
  // A file without a stored type gets its codes from the name's suffix; they stay as read if the
  // suffix is unknown.
  if (type == 0) EmulateMacInfo(name, &type, &creator);
  info->type = type;
  info->creator = creator;
  info->finderFlags = generic.finderFlags;
  std::memcpy(info->name, name, size_t(std::min<uint8_t>(name[0], 31)) + 1);
  if (info->name[0] > 31) info->name[0] = 31;
  info->dataSize = generic.dataSize;
  info->rezSize = generic.resourceSize;
  info->created = generic.creationTime;
  info->modified = generic.modificationTime;
  return 0;
}

// An object of type kObjQVF keeps the information in its own header, so the disk is not asked; for
// others the record's link names the file.
int GetQVFileInfo(_OFR* record, tMacFileInfo* info) {
  if (record->objType == kObjQVF) {
    GetMacFileInfo(*reinterpret_cast<const tFileObjHeader*>(record->header), info);
    return 0;
  }
  return GetMacInfo(record->link.link.volume, record->link.link.dirID, record->link.link.name, info);
}

// Follows the same split as GetQVFileInfo. A time of 0 means "leave as it is", while type and
// creator are always replaced.
int SetFDInfo(_OFR* record, const tMacFileInfo& info) {
  if (record->objType == kObjQVF) {
    auto* header = reinterpret_cast<tFileObjHeader*>(record->header);
    tMacFileInfo stored;
    GetMacFileInfo(*header, &stored);
    stored.type = info.type;
    stored.creator = info.creator;
    if (info.created != 0) stored.created = info.created;
    if (info.modified != 0) stored.modified = info.modified;
    stored.finderFlags = info.finderFlags;
    SetMacFileInfo(header, stored);
    // The header was changed in memory only; the dirty bit records that.
    record->dirty |= 1;
    return 0;
  }
  CFile* file = nullptr;
  int error = MakeFileRef(&file);
  if (error != 0) return error;
  error = file->IByFID(FileVRef(record->link.link.volume), record->link.link.dirID,
                       record->link.link.name);
  tGenericFileInfo generic{};
  // Reads the current information first, so that fields not replaced below are handed back as they
  // were.
  if (error == 0) error = file->GetFileInfo(&generic, 0);
  if (error == 0) {
    generic.fileType = info.type;
    generic.creator = info.creator;
    if (info.created != 0) generic.creationTime = info.created;
    if (info.modified != 0) generic.modificationTime = info.modified;
    error = file->SetFileInfo(&generic);
  }
  DestroyFileRef(file);
  return error;
}
