// Plain disk folders and the post office's volumes shown as listings (object type 10): the
// entries of a folder search kept in the OCB's listing buffer, or the volume table read for the
// pseudo-volumes 32000 (every volume) and 32001 (volumes for users), each turned into an item
// record on demand so that the container retrieval serves them. Also the volume approval, the
// volume choice list of configuration forms, the file information of files, and the file-mapping
// table 'IMAP' 128 that maps name suffixes and file types to object types and icons.
//
// A folder listing never leads out of its volume: an entry that is a symbolic link is listed
// only when what it points to lies inside the volume's root folder.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "postoffice/server/voltable.h"
#include "store/record/container.h"
#include "store/record/document.h"

struct tOCB;
struct _OFR;

// A folder-listing entry (92 bytes, in the order the search found them).
struct tEntryInfo {
  uint32_t flags;        // bit 0 folder, bit 1 hidden
  uint32_t modified;
  uint32_t created;
  uint32_t dataSize;
  uint32_t rezSize;
  uint32_t fileType;
  uint32_t creator;
  uint8_t name[64];      // length byte and characters
};
static_assert(sizeof(tEntryInfo) == 92);
inline constexpr uint32_t kEntryFolder = 1;
inline constexpr uint32_t kEntryHidden = 2;

// One 16-byte entry of the file-mapping table (big-endian numbers).
struct tIMAPEntry {
  uint8_t type[4];
  uint8_t creator[4];
  uint8_t icon[2];
  uint8_t objType[2];
  uint8_t suffix[4];
};
static_assert(sizeof(tIMAPEntry) == 16);
struct tIMAPTable {
  int32_t count = 0;
  const tIMAPEntry* entries = nullptr;
};

// Volume approval: below 5 none, 5-9 limited use (post-office data), 10 and above full use.
using tVolApproval = int32_t;

// ---- The file-mapping table ----
// The table (loaded from the resource on first use) locked for the caller, who unlocks it with
// UnlockIMAPTable; false when the resource cannot be had.
bool LoadLockIMAPTable(tIMAPTable* table);
void UnlockIMAPTable();
// The suffix of the length-prefixed name: its last '.' and what follows, at most 4 characters,
// blank-padded. 1 when there is one.
int GetSuffix(const uint8_t* name, uint8_t out[4]);
// The first entry with that suffix (compared without regard to case), or null.
const tIMAPEntry* FindSuffix(const tIMAPTable& table, const uint8_t suffix[4]);
// The icon of a file of that type and creator (without a name) or of that name's suffix (with
// one); *objType 6 and icon 17044 unless the table gives others.
int16_t SetIconType(uint32_t fileType, uint32_t creator, uint16_t* objType, const uint8_t* name);
// Type and creator of the table entry of the name's suffix; unchanged when there is none.
void EmulateMacInfo(const uint8_t* name, uint32_t* fileType, uint32_t* creator);

// ---- Listings ----
// Builds the listing of the type-10 OCB: the volume table for 32000 and 32001, else the entries of
// the folder (volume, dirID) in the OCB's listing buffer. 0 or the file error.
[[nodiscard]] int GetFolderInfo(tOCB* ocb, int16_t volume, int32_t dirID);
// The listing's entry at the index as an item record. 0, or 1020 past the end.
[[nodiscard]] int GetEItem(tOCB* ocb, int32_t index, tItemRec* item);
// The summary line, icon, times and size of a volume entry.
void VolSummary(int16_t volume, tItemRec* item);

// Installs GetFolderInfo as the store's listing builder of opened type-10 objects and GetEItem as
// the reader of their entries (ReadNextItem of an OCB, which the retrieval and the opens use).
void InstallVolumeServices();

// Tells every logged-in session that the entry `index` of the volume listing (32000 or 32001)
// changed: task message 6 for the listing's pseudo-volume, which a session with that listing
// open answers with the entry as it reads now.
void GlobalVolumeUpdate(int16_t listing, int32_t index);
// The payload of that message (kTaskMsgDataSize bytes): a link of the listing's pseudo-volume
// and type 10, the entry's index, not new, a type-10 item record.
void MakeVolumeUpdateMsg(int16_t listing, int32_t index, uint8_t* payload);

// ---- Volumes ----
bool ApprovedVol(const tVolRec& entry, bool forUsers);
[[nodiscard]] int ApproveVolume(int16_t volume, tVolApproval approval);
// The volume choice list: a 16-bit length word (host order) then "name=number;" entries.
void GetVolPopupList(uint8_t* out, int32_t capacity, int16_t current, uint32_t flags);
// The volume for new users' files (its name into name when not null).
int16_t GetUserVol(uint8_t* name, int32_t unused);
int SetUserVol(int16_t volume, int32_t testOnly);
// Reports every volume that is in use, not new and not mounted.
void CheckVolumes();

// ---- File information ----
[[nodiscard]] int GetMacInfo(int16_t volume, int32_t dirID, const uint8_t* name, tMacFileInfo* info);
[[nodiscard]] int GetQVFileInfo(_OFR* record, tMacFileInfo* info);
[[nodiscard]] int SetFDInfo(_OFR* record, const tMacFileInfo& info);
