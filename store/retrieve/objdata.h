// Object-data replies: everything the store tells a client about the contents of an open
// object travels as reply code 8, one piece per reply (one listed item, one access-list entry,
// one back link, a file's information, the end-of-data mark, ...). The store fills the record in
// host order; the engine's reply routine (SendReply) packs it for the client, or sends the bytes
// a builder packed itself (SendPackedReply).
//
//   offset  size  field
//   0       2     client object ID (-3 session form, -4 directory line, -5 file changed)
//   2       2     data type (kDT... below; 1000 and above: one form field)
//   4       2     index of the piece (-1 none)
//   6       2     0, or the open-request word in runs of names
//   8       ...   data by data type
//
// Form payloads (data types 20, 44 and fields of 1000 and above): the word at 8 holds the bytes
// of field records from offset 10 in bits 0-14 and the last-piece mark in bit 15.
//
// Every builder answers 0 or an error and sends at most one reply. Threads: the task thread.
#pragma once

#include <cstdint>

#include "seams/server/engineseam.h"
#include "store/record/container.h"
#include "store/record/recordbytes.h"

struct tOCB;
struct _OFR;
struct tBackLink;

// The reply code of object data.
inline constexpr int16_t kReplyObjData = 8;
// The fixed (unpacked) header of a code-8 record that precedes a packed variable part.
inline constexpr int32_t kObjDataFixedSize = 8;

// Data types sent by the store.
enum tDataType : int16_t {
  kDTListEntry = 1,
  kDTEnvelope = 3,
  kDTTo = 4,
  kDTCc = 5,
  kDTAttachment = 7,
  kDTSubject = 9,
  kDTDirEntry = 10,
  kDTUserEntry = 11,
  kDTBcc = 14,
  kDTConfGroup = 19,
  kDTForm = 20,
  kDTHistory = 21,
  kDTChatName = 23,
  kDTEOF = 24,
  kDTFileInfo = 27,
  kDTACLEntry = 29,
  kDTBackLink = 30,
  kDTUserUpdate = 33,
  kDTFwd = 34,
  kDTFileInfoBlock = 43,
  kDTItemForm = 44,
  kDTDirLine = 47,
  kDTPackedName = 55,
  kDTPackedNameUpdate = 56,
};

// Client object IDs of replies that belong to no open object.
inline constexpr int16_t kObjIDSessionForm = -3;
inline constexpr int16_t kObjIDDirLine = -4;
inline constexpr int16_t kObjIDFileChanged = -5;

// The last-piece mark of a form payload's length word.
inline constexpr uint16_t kLastPiece = 0x8000;
// Form payload budgets: clients of build 5300 and below, later clients.
inline constexpr int32_t kItemFormBudgetOld = 161;
inline constexpr int32_t kItemFormBudget = 512;

struct tObjDataReply : tRecordBytes<kReplyRecordSize> {
  static constexpr size_t kData = 8;
  static constexpr size_t kPayload = 10;
  int16_t ObjID() const { return S16(0); }
  int16_t DataType() const { return S16(2); }
  int16_t Index() const { return S16(4); }
  int16_t Word6() const { return S16(6); }
  // Clears the record and writes the header.
  void SetHeader(int32_t objID, int32_t dataType, int32_t index, int32_t word6 = 0) {
    Clear();
    SetS16(0, int16_t(objID));
    SetS16(2, int16_t(dataType));
    SetS16(4, int16_t(index));
    SetS16(6, int16_t(word6));
  }
  // The form payload's length word: bytes in bits 0-14, the last-piece mark.
  void SetPayloadLength(int32_t length, bool last) {
    SetU16(8, uint16_t((length & 0x7FFF) | (last ? kLastPiece : 0)));
  }
  uint8_t* Payload() { return bytes + kPayload; }
};

// Field records appended to a form payload while each whole record fits its budget; the first
// record that does not fit, and every record after it, is left out.
class tFormPayload {
 public:
  tFormPayload(uint8_t* destination, int32_t budget) : out_(destination), budget_(budget) {}
  // A record of the field with a value of the type and data (data in stored order).
  bool Add(uint16_t fieldID, uint16_t valueType, const void* data, uint32_t length);
  bool AddString(uint16_t fieldID, const uint8_t* text, int32_t maxChars);
  bool AddShort(uint16_t fieldID, uint16_t valueType, int16_t value);
  bool AddLong(uint16_t fieldID, int32_t value);
  // Raw bytes already made of whole records (client soft data): all or nothing, and unlike Add
  // a refusal does not close the payload.
  bool AddRecords(const uint8_t* records, int32_t length);
  int32_t Used() const { return used_; }
  int32_t Room() const { return budget_ - used_; }
  bool Full() const { return full_; }

 private:
  uint8_t* out_;
  int32_t budget_;
  int32_t used_ = 0;
  bool full_ = false;
};

// Options of SendItemData.
enum tSendItemOption : int32_t {
  kSendItemNewBit = 0x01,       // set bit 15 of the listing flags
  kSendItemNoticeKey = 0x02,    // add the change-notice key (field 49)
  kSendItemListing = 0x04,      // from a listing pass: read items may be hidden (field 1101)
  kSendItemNoComputed = 0x08,   // no unread and protected flags
  kSendItemDeleted = 0x10,      // send an item flagged deleted
  kSendItemRemoved = 0x20,      // send an item flagged removed by a move
};

// The listing class and type of the list entry of the OCB's current item.
inline constexpr uint8_t kListClassAddressBook = 7;
inline constexpr int16_t kFilteredIconID = 23034;

// Sends the OCB's current item record (ocb->item) as data type 1, or 44 to a session with form
// listings, index at offset 4. Answers 0 also when the item is not shown (deleted, removed by a
// move, read and hidden by the user's preference, a hidden calendar event), or the reply's error.
[[nodiscard]] int SendItemData(int32_t clientObjID, int32_t index, tOCB* ocb, int32_t options);
// 1 when the listed object is a conference, the current item takes part in unread tracking and
// the user's unread table says it is read; else 0. Sets bits 7 (unread) and 2 (protected) of the
// entry's flags, and for a mailbox conference the entry's type 24.
int GetComputedFlags(tOCB* ocb, tListInfo* entry);
// The 16 bytes of field 2 of data type 44, from a list entry.
void PackListEntryField(const tListInfo& entry, uint8_t out[16]);
// Writes the list entry at offsets 8-77 of the reply (data type 1 layout).
void PutListEntry(const tListInfo& entry, tObjDataReply* reply);

// Sends the file information of a file OCB in its parent: data type 43 with the file's own
// information block when withInfo, else 27. 0 (nothing sent without a parent or position) or
// an error.
[[nodiscard]] int SendFileInfo(tOCB* file, int32_t withInfo);
// Data type 44, object ID -5, index 0, one field 49 of the key (at most 4 bytes taken).
[[nodiscard]] int SendFileChanged(const uint8_t* key, int32_t length);

// One entry per call; at the end of the list *done is 1 and nothing is sent; otherwise the entry
// is sent, *entry advances and *done is 0. A shared lock that is not free answers 0 with
// nothing sent and nothing advanced.
[[nodiscard]] int SendACLConfGroup(tOCB* ocb, int32_t* entry, int32_t* done);
// Entries naming a user that no longer exists, or a group that no longer exists, are flagged
// removed in the container file the first time they are listed (and sent as removed). A negative
// *entry is 1020.
[[nodiscard]] int SendACLRec(tOCB* ocb, int32_t* entry, int32_t* done);
// The back links of an access-list object's container: each entry's subscriber (the key) by its
// directory name, "???" when the directory no longer has it.
[[nodiscard]] int SendBackLinkRec(tOCB* ocb, int32_t* entry, int32_t* done);
// Entry `index` of an open "BackLink" file, read under its shared lock (with wait set the lock
// is waited for, else it must be free). 0; 1020 for an index outside the list; 1021 when the
// lock was not had; or the read error.
[[nodiscard]] int ReadBackLink(_OFR* record, int32_t index, tBackLink* entry, int32_t wait);
// The end-of-data reply: the header alone, index 0.
[[nodiscard]] int SendEOF(tOCB* ocb);

// Sends an object-data reply on the current session's link (nothing without a session).
[[nodiscard]] int SendObjData(const tObjDataReply& reply);
[[nodiscard]] int SendPackedObjData(const tObjDataReply& reply, int32_t length);
// Makes SendObjData the sender behind the object service's object-data replies
// (tObjServices::sendObjectData): each is one form-data reply whose data are cut to the room of
// a reply record.
void InstallObjectDataSend();
