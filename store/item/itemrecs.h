// Item records from objects: the summary a container keeps of a document (its name line, subject,
// size, flags and identity, and the soft data its schema copies), rebuilt whenever the document
// is saved or delivered; the name identity that carries a sender or recipient; the ownership
// tests of item changes.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/recordbytes.h"

struct tOCB;
struct tClientRec;

// Name identity: 122 bytes, stored whole as the name record of current documents; classic
// documents store its first 58 bytes.
struct tNameID : tRecordBytes<kNameRecordSize> {
  const uint8_t* DisplayName() const { return bytes; }    // length byte and at most 39
  uint32_t ClientID() const { return U32(40); }
  int16_t HomeVolume() const { return S16(44); }
  int32_t HomeDirID() const { return S32(46); }
  uint16_t NameFlags() const { return U16(50); }
  void SetNameFlags(uint16_t v) { SetU16(50, v); }
  const uint8_t* Extension() const { return bytes + kClassicNameSize; }
};
// The word of a name record holding its extended-name number (1 + the position of its extended
// record; 0: no extended address) or, in a group list, its group number.
inline constexpr uint32_t kNameExtNumberAt = 52;
// Name flags.
inline constexpr uint16_t kNameHasPGList = 1u << 9;
inline constexpr uint16_t kNameOption10 = 1u << 14;
// The longest privilege-group list an identity carries, and where its CRC sits.
inline constexpr uint32_t kNamePGListMax = 51;
inline constexpr uint32_t kNamePGListCRCAt = 110;
// Where a classic document keeps its From name's extension (64 bytes).
inline constexpr uint32_t kDocFromExtensionAt = 322;

// The identity of a directory entry: display name, client ID, home folder, kind and flag bit 10,
// the privilege-group list with its CRC when it fits.
void CRtoNameID(const tClientRec& entry, tNameID* out);
// The document's From name: its classic part with the extension kept beside it; without an
// extension the list bit is cleared.
void GetClassicNameID(const tDocHeader& header, tNameID* out);

// The item's summary rebuilt from the object (see the source for the steps). 0 or an error.
int ObjToItem(tOCB* object, tItemRec* item, tOCB* parent);
// The item's subject (field 9) from the document's, translated to the post office's character
// set; a subject longer than the item's 41 characters continues in its soft data.
void TranslateItemSubj(tItemRec* item, const tDocHeader& header);
// 1 when the item alone shows everything of the document's header.
int CompleteHeader(const tItemRec& item, tOCB* ocb);
// Fields 8022 and 8021 of the document's form into the item's client soft data.
int DocumentToItemRec(tOCB* ocb, tItemRec* item, tOCB* parent);
// A voice greeting (form 71) in a voice-greetings folder (subtype 20): its list fields (the
// greeting's kinds, numbers, dates and its two texts in the post office's character set) into
// the item's client soft data; nothing in any other container.
inline constexpr uint16_t kVoiceGreetingForm = 71;
inline constexpr uint16_t kVoiceGreetingsFolder = 20;
int VoiceGreetingToItemRec(tOCB* ocb, tItemRec* item, tOCB* parent);
int FormAcessAllowed(tOCB* ocb);
int ProtectedAccessAllowed(tOCB* ocb);
// 13200 for 13200-13298, 13800 for 13800-13898, else 0.
int32_t SpecialFieldDataRange(int32_t fieldID);

// Sets a text field of the item: 8010 (the name, 31 characters in the record) and 9 (the
// subject, 41) continue in the server soft data when longer; other fields are records of value
// type 0 there. 0, 1009 (damaged soft-data lengths) or 1018 (no room).
int SetItemDataStr(tItemRec* item, uint16_t fieldID, const uint8_t* text);
// The text of a field of the item into destination (length-prefixed, at most `maximum`
// characters): 9 the subject and 8010 the name, each with its overflow; another field the text of
// its first record (empty when there is none or its value is not text). The soft data are read
// from softData when given (attachment records keep theirs apart), else from the item; damaged
// soft-data lengths give the fixed part only. Answers destination.
uint8_t* GetItemDataStr(const tItemRec& item, uint16_t fieldID, uint8_t* destination,
                        int32_t maximum, const uint8_t* softData = nullptr);
// Replaces or adds the record (field ID, index) in the item's client or server soft data.
int MungeItemRec(tItemRec* item, int32_t clientPart, uint16_t fieldID, int32_t index,
                 const uint8_t* value, int32_t length);
// The number of To, Cc and Bcc names of the document.
int32_t NRecipients(const tDocHeader& header);

// Installs ObjToItem as the store's item rebuild (tObjServices::objToItem).
void InstallItemRecords();
