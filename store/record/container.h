// Container files ("KRInfo"): the 966-byte container header, the variable-data areas after it
// and the item records, one per object shown in the container; item sizes and site IDs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/record/objtypes.h"
#include "store/record/recordbytes.h"

inline constexpr uint32_t kDirHeaderSize = 966;
inline constexpr uint32_t kItemFixedSize = 184;
inline constexpr uint32_t kItemBufferSize = 512;
inline constexpr uint32_t kMaxItemWidth = kItemBufferSize - kItemFixedSize;  // 328
inline constexpr uint32_t kRecycleEntrySize = 50;
inline constexpr uint32_t kACLRecordSize = 16;
inline constexpr char kContainerFileName[] = "KRInfo";

// Container header; fields not named are carried unchanged.
struct tDirHeader : tRecordBytes<kDirHeaderSize> {
  int16_t State() const { return S16(0); }
  void SetState(int16_t v) { SetS16(0, v); }
  uint32_t ItemsStart() const { return U32(2); }
  void SetItemsStart(uint32_t v) { SetU32(2, v); }
  float FormatStamp() const { return F32(6); }
  uint16_t ObjType() const { return U16(10); }
  uint16_t FolderCount() const { return U16(12); }
  void SetFolderCount(uint16_t v) { SetU16(12, v); }
  uint16_t DocCount() const { return U16(14); }
  void SetDocCount(uint16_t v) { SetU16(14, v); }
  uint16_t RemovedFolders() const { return U16(16); }
  uint16_t RemovedDocs() const { return U16(18); }
  uint16_t ACLCount() const { return U16(20); }
  void SetACLCount(uint16_t v) { SetU16(20, v); }
  // The container's privilege-group list (length-prefixed, 102 bytes at 574), its length cut
  // to what the field holds.
  static constexpr size_t kConfGroupsAt = 574;
  static constexpr size_t kConfGroupsSize = 102;
  void ConfGroups(uint8_t out[kConfGroupsSize]) const {
    for (size_t i = 0; i < kConfGroupsSize; ++i) out[i] = bytes[kConfGroupsAt + i];
    if (out[0] > kConfGroupsSize - 1) out[0] = uint8_t(kConfGroupsSize - 1);
  }
  // Bit n of the message-number bitmap (n 0..4095).
  bool MsgBit(uint32_t n) const { return n < 4096 && (U32(22 + n / 32 * 4) >> (n % 32)) & 1; }
  void SetMsgBit(uint32_t n, bool on);
  uint32_t ExpiryPeriod() const { return U32(534); }
  uint16_t Subtype() const { return U16(540); }
  int16_t WindowLeft() const { return S16(552); }
  int16_t WindowRight() const { return S16(556); }
  uint16_t ViewWord() const { return U16(558); }
  uint32_t Area0Size() const { return U32(566); }
  uint32_t Area2Size() const { return U32(570); }
  uint16_t FormsFlags() const { return U16(676); }
  uint32_t ItemWidth() const { return U32(678); }
  void SetItemWidth(uint32_t v) { SetU32(678, v); }
  uint32_t Area1Size() const { return U32(684); }
  uint16_t RecycleCount() const { return U16(688); }
  void SetRecycleCount(uint16_t v) { SetU16(688, v); }
  uint16_t RuleCount() const { return U16(690); }
  uint16_t SchemaColumns() const { return U16(694); }
  // Size of one stored item record: 184 + the soft-data width.
  uint32_t RecordSize() const { return kItemFixedSize + ItemWidth(); }
};
extern const tRecordField kDirHeaderFields[];
extern const size_t kDirHeaderFieldCount;

// A new container header: state 1, items at 966, the format stamp, the type and subtype, the
// view word (bit 11 and view option 2) and the reply setting "not set" (6 in bits 3-5).
void InitDirHeader(tDirHeader* header, uint16_t type, uint16_t subtype);
// 0, or 1007 when the header cannot describe a container of `fileSize` bytes (negative: not
// checked): a soft-data width above 328, items starting before 966, variable-data areas
// passing the items, or item records passing the end of the file.
int CheckDirHeader(const tDirHeader& header, int64_t fileSize);

// A conference's effective settings, merged from its class and group folders and its own header
// (kept in its open-file record).
struct tConfSettings {
  uint16_t optionWord = 0;  // header 562: bits 0-2 over the size limit, 3-5 the reply setting
  uint16_t flagWord = 0;    // header 548: message-handling bits 1, 6 and 7
  int16_t sizeLimit = 0;    // header 560: 0 none
  uint16_t setting564 = 0;  // header 564
  uint32_t expiry = 0;      // header 534: seconds
  int16_t openSetting = 0;  // header 538
};

// Variable-data areas (offsets relative to 966).
enum tKRInfoDataType : int16_t {
  kVarForms = 0,
  kVarForms1 = 1,
  kVarFormsRoom = 2,
  kVarACL = 3,
  kVarRecycle = 4,
  kVarFree = 99,
};
// -1 with the report "Bad data type" for another kind.
int64_t VarDataOffset(const tDirHeader& header, int16_t kind);
// 0 for another kind.
int64_t VarDataSize(const tDirHeader& header, int16_t kind);

// Item record, in memory always 512 bytes: 184 fixed bytes and the soft data.
struct tItemRec : tRecordBytes<kItemBufferSize> {
  uint16_t ObjType() const { return U16(0); }
  void SetObjType(uint16_t v) { SetU16(0, v); }
  uint32_t Created() const { return U32(2); }
  void SetCreated(uint32_t v) { SetU32(2, v); }
  uint32_t Modified() const { return U32(6); }
  void SetModified(uint32_t v) { SetU32(6, v); }
  uint32_t Expiry() const { return U32(10); }
  void SetExpiry(uint32_t v) { SetU32(10, v); }
  uint16_t Flags() const { return U16(14); }
  void SetFlags(uint16_t v) { SetU16(14, v); }
  // The icon position is stored as the point is ordered: vertical first, then horizontal.
  int16_t IconV() const { return S16(16); }
  int16_t IconH() const { return S16(18); }
  void SetIconPos(int16_t h, int16_t v) {
    SetS16(16, v);
    SetS16(18, h);
  }
  int16_t IconID() const { return S16(20); }
  void SetIconID(int16_t v) { SetS16(20, v); }
  int16_t Size() const { return S16(22); }
  void SetSize(int16_t v) { SetS16(22, v); }
  const uint8_t* Name() const { return bytes + 24; }
  void SetName(const uint8_t* text) { SetPString(24, 32, text); }
  const uint8_t* Subject() const { return bytes + 56; }
  void SetSubject(const uint8_t* text) { SetPString(56, 42, text); }
  tDiskLink Link() const { return tDiskLink::Decode(bytes + 98); }
  void SetLink(const tDiskLink& link) { link.Encode(bytes + 98); }
  uint32_t Sequence() const { return U32(136); }
  void SetSequence(uint32_t v) { SetU32(136, v); }
  uint16_t MsgNumber() const { return U16(140); }
  uint32_t KindWord() const { return U32(142); }
  void SetKindWord(uint32_t v) { SetU32(142, v); }
  uint32_t Creator() const { return U32(146); }
  uint32_t OriginSiteID() const { return U32(150); }
  void SetOriginSiteID(uint32_t v) { SetU32(150, v); }
  uint16_t Flags2() const { return U16(154); }
  uint16_t DocFlags() const { return U16(158); }
  uint32_t SiteID() const { return U32(160); }
  void SetSiteID(uint32_t v) { SetU32(160, v); }
  uint32_t UID() const { return U32(164); }
  void SetUID(uint32_t v) { SetU32(164, v); }
  uint32_t ClientLength() const { return U32(168); }
  void SetClientLength(uint32_t v) { SetU32(168, v); }
  uint32_t ServerLength() const { return U32(172); }
  void SetServerLength(uint32_t v) { SetU32(172, v); }
  uint16_t ExtFlags() const { return U16(180); }
  uint8_t* SoftData() { return bytes + kItemFixedSize; }
  const uint8_t* SoftData() const { return bytes + kItemFixedSize; }
};
extern const tRecordField kItemRecFields[];
extern const size_t kItemRecFieldCount;

// Item flags (offset 14).
enum tItemFlag : uint16_t {
  kItemRemoved = 0x0001,
  kItemUnapproved = 0x0002,
  kItemProtected = 0x0004,
  kItemUnsent = 0x0008,
  kItemDeleted = 0x0010,
  kItemHighPriority = 0x0040,
  kItemUnread = 0x0080,
  kItemClientDoc = 0x0100,
  kItemForm69 = 0x0200,
  kItemPartial = 0x0400,
  kItemForeignCreator = 0x0800,
  kItemLinked = 0x1000,
  kItemLooseAttach = 0x2000,
  kItemAddressed = 0x4000,
};

// Item sizes: v >= 0 is v kilobytes, v < 0 is -v * 1024 kilobytes.
int16_t LongToItemSize(int32_t kilobytes);
int64_t ItemSizeToLong(int16_t size);
int16_t DeltaItemSize(int16_t size, int32_t change);

// 1 when the client length, the server length and their sum are each at most `limit`.
int ValidItemData(const tItemRec& item, uint32_t limit);
// Whether an item record may carry the type: 0..35 (type 36 and above make the record damaged,
// for the readers and the audit alike).
inline constexpr uint16_t kLastItemType = 35;
inline bool ValidItemType(uint32_t type) { return type <= kLastItemType; }
// Site ID 1 (this post office) becomes the post office's site ID, and with it an origin site
// ID of 1.
void FixIntroItemSiteIDs(tItemRec* item);
void EncodeMsgID(const tItemRec& item, uint32_t* first, uint32_t* second);

// What the item routines need of an open object: the object type, the shared copy of its
// header, its shared lock and positioned reads and writes. The open-file record provides it;
// tests and tools provide their own.
class tStoreObject {
 public:
  virtual ~tStoreObject() = default;
  virtual uint16_t ObjType() const = 0;
  // The header copy of a container, or null.
  virtual const tDirHeader* DirHeader() const { return nullptr; }
  // The header copy of a document, or null.
  virtual const struct tDocHeader* DocHeader() const { return nullptr; }
  // 0, or 1021 when the shared lock was not obtained.
  virtual int LockShared() = 0;
  virtual void UnlockShared() = 0;
  // 0, or the read or write error. A read that ends early answers the end-of-data error.
  virtual int ReadAt(uint64_t offset, void* buffer, uint32_t length) = 0;
  virtual int WriteAt(uint64_t offset, const void* buffer, uint32_t length) = 0;
  // Widens a container's soft data to hold `length` bytes: 0 or an error.
  virtual int WidenItems(uint32_t length) = 0;
};

int ReadItem(tStoreObject& container, uint32_t index, tItemRec* item);
// Records first .. first + count - 1 (at most kMaxItemRun) as ReadItem reads each, in one read
// under one shared lock: 0, or the error (the end of data when any of them is missing).
inline constexpr uint32_t kMaxItemRun = 256;
int ReadItems(tStoreObject& container, uint32_t first, uint32_t count, tItemRec* items);
int WriteItem(tStoreObject& container, uint32_t index, tItemRec* item);
// Makes sure the container can hold the item's soft data; when widening fails the item's soft
// data are dropped (both lengths 0) with a report.
void CheckItemWidth(tStoreObject& container, tItemRec* item);
// Entry `index` of a container (its item record, checked) or of a document (its attachment
// record as an item); 1020 past the last attachment, 1014 for another type.
int ReadNextItem(tStoreObject& object, uint32_t index, tItemRec* item);

// The item record of a new object (see the source for the settings of each type): 0, or 1014
// for a type that is never an item. `parent` gives the icon grid; statsEvent receives the
// statistics event to count (0 none).
int NewItemRec(uint16_t type, const uint8_t* name, const uint8_t* subject, const tDirHeader* parent,
               tItemRec* item, int32_t* statsEvent, uint32_t kind, uint32_t now);
// Puts the item's icon on the next cell of the container's grid.
void PlaceInView(bool folderKind, const tDirHeader& parent, tItemRec* item);

// 1 when the item is hidden from the session: only in a calendar (subtype 21, 22, 23 or 28),
// when the access word lacks the calendar-details right (0x200), or when the item is private
// (bits 2-4 of its document flags), the calendar is not the session user's own and the item's
// creator is not the session's user.
int FilteredItem(const tDirHeader& container, uint32_t accessWord, bool myCalendar,
                 uint32_t sessionUserID, const tItemRec& item);

// Short list record of an item, for change notices and list replies.
struct tListInfo {
  uint8_t objType = 0;       // low byte of the item's type
  uint8_t listClass = 0;     // the listing class, the caller's
  uint32_t modified = 0;
  uint16_t flags = 0;
  int16_t iconH = 0;
  int16_t iconV = 0;
  int16_t iconID = 0;        // filled only on request
  int16_t size = 0;
  uint8_t name[24]{};        // length byte and at most 23 characters
  uint8_t subject[30]{};     // length byte and at most 29 characters
};
// Fills the list record from the item; the texts are cut without splitting a character of the
// post office character set, and left empty with omitTexts. The listing class is left as it is.
void ItemToListInfo(const tItemRec& item, tListInfo* info, bool omitTexts, bool withIcon);
