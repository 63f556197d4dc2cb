// Object types and their properties, the address of a stored object, pseudo-volumes, part
// numbers, the item identity shown to clients and the change-notice key of a link.
#pragma once

#include <cstddef>
#include <cstdint>

// Object types (0..36).
enum tObjType : uint16_t {
  kObjDeskTop = 0,
  kObjConf = 1,
  kObjFolder = 2,
  kObjConfItem = 3,
  kObjMessage = 4,
  kObjText = 5,
  kObjFile = 6,
  kObjDirList = 7,
  kObjP = 8,
  kObjUL = 9,
  kObjEF = 10,
  kObjACL = 11,
  kObjForm = 12,
  kObjHistory = 13,
  kObjChat = 14,
  kObjInvite = 15,
  kObjSysInfo = 16,
  kObjFormDoc = 17,
  kObjBL = 18,
  kObjSearch = 19,
  kObjMemForm = 20,
  kObjUser = 21,
  kObjDocument = 22,
  kObjWorkForm = 23,
  kObjMailBox = 24,
  kObjPGF = 25,
  kObjGWF = 26,
  kObjMLF = 27,
  kObjDTF = 28,
  kObjArchive = 29,
  kObjModF = 30,
  kObjPermS = 31,
  kObjTempS = 32,
  kObjDirSync = 33,
  kObjSiteSync = 34,
  kObjQVF = 35,
  kObjRA = 36,
};
inline constexpr uint16_t kObjTypeCount = 37;

// The types whose retrieval is a listing of items: desktops, conferences, folders and plain disk
// folders.
inline constexpr bool IsListingType(int32_t type) {
  return type == kObjDeskTop || type == kObjConf || type == kObjFolder || type == kObjEF;
}

// Property bits of ObjProps.
enum tObjProp : uint32_t {
  kPropUnread = 0x01,     // items keep an unread bit in their container
  kPropContainer = 0x02,  // a folder with a container file of item records
  kPropDocument = 0x04,   // a document file with header, parts and attachments
  kPropFolderKind = 0x08, // counted and placed as a folder-kind item
  kPropFormBased = 0x10,  // an instance of a form, created with a form ID
  kPropMessage = 0x20,    // has a message identity; edited in memory
  kPropMailable = 0x40,   // created in the mailbox outside conferences
  kPropFileData = 0x80,   // its data are the forks of a file
};

extern uint32_t ObjProps[kObjTypeCount];
// Clears the property words and stores the values of every type. Called once before the server
// opens objects.
void InitObjProperties();
// True when the type is at most 36 and has every bit of `property`.
bool ObjHasProp(uint32_t type, uint32_t property);
// The diagnostic name of types 0..23 ("" above), and the batch-language name of all 37.
const char* ObjDiagName(uint32_t type);
const char* ObjBatchName(uint32_t type);

// Pseudo-volumes that never reach the file system.
inline constexpr int16_t kVolAllVolumes = 32000;
inline constexpr int16_t kVolUserVolumes = 32001;
inline constexpr int16_t kVolMemory = 32002;
// A volume's root folder.
inline constexpr int32_t kRootDirID = 0xD000;

// Part numbers of documents and file objects.
enum tDataLoc : int16_t {
  kPartTo = 4,
  kPartCc = 5,
  kPartBody = 6,
  kPartAtt = 7,
  kPartFrom = 8,
  kPartDF = 12,
  kPartRF = 13,
  kPartBcc = 14,
  kPartForm = 20,
  kPartHis = 21,
  kPartX = 28,
  kPartStyle = 32,
  kPartFwd = 34,
  kPartTh = 35,
  kPartISD = 36,
  kPartDocEd = 42,
};

// Stored object address: volume, folder ID and a length-prefixed name of at most 31 characters.
// Value-initialised, so no stray byte reaches a stored record or a change-notice key.
struct tDiskLink {
  static constexpr size_t kStoredSize = 38;
  int16_t volume = 0;
  int32_t dirID = 0;
  uint8_t name[32]{};

  // The 38 stored bytes (little-endian) and back; the name is stored exactly as held.
  void Encode(uint8_t* out) const;
  static tDiskLink Decode(const uint8_t* in);
  bool operator==(const tDiskLink&) const = default;
};

// Object link: a stored address and the object type.
struct tOLink {
  tDiskLink link;
  uint16_t type = 0;
  bool operator==(const tOLink&) const = default;
};

// Copies volume and folder, the name cut to 31 characters, and sets the type.
void MakeOLink(const tDiskLink& source, uint16_t type, tOLink* destination);
void MakeLink(const tOLink& source, tDiskLink* destination);
// Sets a link's name from a length-prefixed text, cut to 31 characters.
void SetLinkName(tDiskLink* link, const uint8_t* pascalName);

// The change-notice key: the CRC-32 of the stored volume, folder ID, name length byte and name
// characters (a length byte above 31 counts as 31).
uint32_t CalcLinkCRC(const tDiskLink& link);

// Pieces of an item record that its identity is made of.
struct tItemIdentity {
  uint16_t type;
  int16_t volume;
  int32_t dirID;
  uint32_t siteID;
  uint32_t uid;
};
// Message-like items: the site ID with bit 31 cleared, and the UID. Any other item: the volume
// (unsigned 16 bits) with bit 31 set, and the folder ID.
void EncodeMsgID(const tItemIdentity& item, uint32_t* first, uint32_t* second);

// The current session's own objects, answered by the session layer once it exists; with no
// session (a system task, or before the layer installs itself) every test answers 0.
struct tOwnLinks {
  // 1 when the pair equals the session user's mailbox, calendar or address book link.
  int (*isMailBox)(int16_t volume, int32_t dirID) = nullptr;
  int (*isMyCalendar)(int16_t volume, int32_t dirID) = nullptr;
  int (*isMyAddressBook)(int16_t volume, int32_t dirID) = nullptr;
};
void SetOwnLinks(const tOwnLinks& links);
const tOwnLinks& OwnLinks();
int IsMailBox(int16_t volume, int32_t dirID);
int IsMyCalendar(int16_t volume, int32_t dirID);
int IsMyAddressBook(int16_t volume, int32_t dirID);
