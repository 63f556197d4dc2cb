// A document's attachment records (474 bytes each, the Att part) and history records (74 bytes
// each, the His part, the last part of the file), edited in the document's data buffer.
//
// StuffAttach keeps the header's attachment counters: the count, the attachments carried by the
// editor data (attachment flag 1), the total attachment size (item-size form, never below 0) and
// the attachments that are the client's own documents (item flag 0x0100). AppendHistRec keeps
// the history count; a document whose data are not in memory gets the record at the end of its
// file without a header change, and the next load counts it (GetIntoSM).
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/document.h"

struct tOCB;
struct tClientRec;
struct tNameID;

inline constexpr int kAttPartialFile = 1066;  // the attachment's upload is not complete
inline constexpr uint32_t kAttachSoftRoom = kAttachmentSize - kAttachSoftAt;  // 268
// The creator 'QVvs' of the client's own documents, as its four stored bytes read.
inline constexpr uint32_t kOwnDocCreator = 0x73765651;

// Inserts, replaces, deletes or reads attachment record *number of the document. A negative
// number is 0; an insert at or past the count appends (*number receives where). Reads take the
// record from wherever the parts are; changes load the parts into memory (GetIntoSM) and mark
// the record changed. 0, 1014 (not a document), 1020 (number outside the part), or the error of
// loading or of the buffer.
[[nodiscard]] int StuffAttach(tOCB* document, int32_t* number, tAttachment* record, tAttOp op);

// A new attachment record for a file object in the document's folder: type 35, the file's dates
// (now for a date it lacks), its size, name, type and creator, a new unique file name, flag 2
// of `flags` as attachment flag 1, and a non-empty display name as soft field 8010. 0, or 1018
// when the display name does not fit the soft data.
[[nodiscard]] int MakeAttachRec(tAttachment* record, const tMacFileInfo& info, tOCB* document,
                                uint16_t flags, const uint8_t* displayName);

// The record as an item: its first 184 bytes and, when its soft-data lengths are valid, the
// soft data; otherwise the item's soft-data lengths are 0.
void AttachRecToItem(const tAttachment& record, tItemRec* item);

// What GetAttachFID finds of an attachment.
struct tAttachFound {
  tOLink link;              // the attachment's file, with its object type
  uint8_t displayName[64];  // field 8010 (at most 63 characters), else the record's name
  uint32_t created = 0;
  uint32_t modified = 0;
  int32_t editorData = 0;   // attachment flag 1
  int32_t partial = 0;      // the record is marked partial
  uint32_t fileType = 0;
  uint32_t creator = 0;
};
// Finds attachment *number, or with a name the first record from *number on (wrapping round)
// whose display name equals it without regard to case; *number receives where it was found.
// 0, 1020 (number outside the part), 1081 (no such name), 1066 (partial; found->partial set),
// or a read error. item, when not null, receives the record as an item.
[[nodiscard]] int GetAttachFID(tOCB* document, int32_t* number, const uint8_t* name,
                               tAttachFound* found, tItemRec* item);

// Appends a history record: the action, the time (0: now), the user's display name (23
// characters) and client ID (user null: empty), the client kind's low 5 bits, and the
// blind-copy bit when the user is one of the document's blind-copy recipients. 0, 1020 when the
// document holds 65535 history records, 1014 for an object without parts, or a write error.
[[nodiscard]] int AppendHistRec(tOCB* document, int16_t action, const tClientRec* user,
                                uint32_t time, int16_t clientKind);
// Appends a history record as it is: 0, 1020 when the document holds 65535 records, 1014 for an
// object without parts, or a write error.
[[nodiscard]] int AppendHistBytes(tOCB* document, const tHistory& history);

// 1 when the client ID is one of the document's blind-copy recipients (a calendar conference
// when it is the folder holding the document; mail lists are passed over), else 0.
int CheckBCCList(tOCB* document, uint32_t clientID);
// 1 when the name is a calendar conference (kinds 17, 18, 20) whose folder holds the document.
int IsParentConf(tOCB* document, const tNameID& name);
