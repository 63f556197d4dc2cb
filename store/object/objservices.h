// What opening, creating, saving and closing objects take from the parts of the object service
// and the post office that come later: rights and privileges, item and attachment edits, the
// rebuilding of an item from its object, unique names, deletion, client replies, form actions.
//
// Each member answers a default until its owner installs its own (SetObjServices); the defaults
// are the least that keeps the store sound:
//   - rights and privileges: none (privileges 0, not the administrator), so a session creates
//     nothing until the privileges computation is installed; work without a session (system
//     tasks) is not limited by them;
//   - item and attachment edits: plain edits of the container's or document's file that add a
//     record at the end, remove one, or insert/remove an attachment record; items are added and
//     removed under the container's append lock, and a record that moves others is written
//     under an undo journal (store/objjournal.h);
//   - the item rebuild: modification time, size and the document's identity and subject;
//   - unique names: the type's letter and a new UID in hexadecimal;
//   - deletion: the object's file (and a container's folder);
//   - replies to clients, change events, histories, mail and statistics extras: nothing;
//   - anything else the store cannot do by itself: an error (never a success that did nothing).
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"

struct tOCB;
struct _OFR;
struct tUPShared;

// Privilege bits of a session (privFlags) the creation tests.
inline constexpr uint32_t kPrivCreateAddressed = 1u << 3;
inline constexpr uint32_t kPrivCreate = 1u << 4;
inline constexpr uint32_t kPrivCalendar = 1u << 28;
// Access-word bits the creation tests.
inline constexpr uint32_t kAccessCreateItems = 0x0008;
inline constexpr uint32_t kAccessAutoAddress = 0x0800;
inline constexpr uint32_t kAccessCreateConf = 0x2000;

// Attachment-record edits of a document (StuffAttach): insert, replace, delete, read.
enum tAttOp : int32_t { kAttInsert = 0, kAttReplace = 1, kAttDelete = 2, kAttRead = 3 };

struct tObjServices {
  // ---- Rights and privileges ----
  // The current session's privilege flags. Default 0.
  uint32_t (*privFlags)() = nullptr;
  // 1 when the current session is the administrator. Default 0.
  int (*isAdmin)() = nullptr;
  // The link of the current session's mailbox container ("KRInfo", type 1): 1 and the link, or
  // 0 when the session has none. Default 0.
  int (*mailboxLink)(tOLink* link) = nullptr;
  // 1 when the container is the model folder of a privilege group. Default 0.
  int (*isModelFolder)(const tOLink& link) = nullptr;
  // A model folder (an OCB of mode 4) was closed: its group's model is applied to every member.
  // Default: nothing.
  void (*beginApplyModel)(const tOLink& model) = nullptr;
  // 1 when the session's profile names no calendar yet. Default 0.
  int (*noCalendarYet)() = nullptr;
  // 1 when the session's profile has option bit 0x100 (create messages with new sequence
  // numbers). Default 0.
  int (*newSequenceOption)() = nullptr;
  // 0, or 1042 / 1093 when the container's volume or owner has no room. Default 0.
  int (*noSpace)(tOCB* parent) = nullptr;
  // Where the profile keeps the disk space (kilobytes) its user has used: a signed 32-bit
  // little-endian number, to bill; null: not billed. Default null.
  uint8_t* (*diskSpaceUsed)(tUPShared* profile) = nullptr;
  // The container's settings at open (after its header was read); 0 or an error. Default 0.
  int (*containerOpened)(_OFR* record) = nullptr;

  // ---- Item and attachment edits ----
  // Adds the item (its link set) to the container at *index (-1 or past the end: at the end),
  // with a new sequence number when newSequence is set; *index receives where it went.
  int (*addItem)(tOCB* parent, tItemRec* item, int32_t* index, int32_t newSequence) = nullptr;
  // Removes the item at the index again (DeleteMoveItem with operation 3).
  int (*removeItem)(tOCB* parent, int32_t index) = nullptr;
  // Reads, writes, inserts (at the index; -1 or past the end: at the end, *index receiving where)
  // or removes an attachment record of the document.
  int (*stuffAttach)(tOCB* document, int32_t* index, tAttachment* record, tAttOp op) = nullptr;
  // Rebuilds the item from its object.
  int (*objToItem)(tOCB* object, tItemRec* item, tOCB* parent) = nullptr;
  // Takes a recycled message file of the container into *link; an error when there is none.
  // Default: none (an error).
  int (*recycleItem)(tOCB* parent, tOLink* link) = nullptr;
  // A unique file name for an object of the type and kind in the folder.
  int (*uniqueName)(uint16_t type, uint32_t kind, int16_t volume, int32_t dirID,
                    uint8_t name[32]) = nullptr;
  // Deletes the object without reference counts, quietly.
  int (*physDelete)(const tOLink& link) = nullptr;
  // Replaces the container's variable-data area 2 by the bytes (the forms data being saved).
  // Default: 1014, nothing written.
  int (*replaceFormsData)(_OFR* record, const uint8_t* bytes, int32_t length,
                          uint32_t flags) = nullptr;
  // Appends a history record with the action to the document. Default nothing.
  int (*appendHistory)(tOCB* document, int16_t action) = nullptr;
  // Stores the edited form of a container's access list (object type 11) into the container's
  // header before the close writes that header; 0 or an error. Default: nothing stored.
  int (*processACL)(tOCB* acl) = nullptr;
  // Marks the item or attachment record of an object whose upload is not complete as partial,
  // with the fork being uploaded (PartialFile); called by the close. Default nothing (the item
  // rebuild of the close still sets the partial flags).
  void (*partialFile)(tOCB* object) = nullptr;

  // ---- Telling clients and sessions ----
  // Sends the item to the client (SendItemData). Default nothing.
  void (*sendItemData)(int32_t clientObjID, int32_t index, tOCB* parent, int32_t newItem) = nullptr;
  // Tells the other sessions showing the container (GlobalItemUpdate). Default nothing.
  void (*globalItemUpdate)(tOCB* parent, int32_t index) = nullptr;
  // Tells the client of a changed attachment record. Default nothing.
  void (*updateAttach)(tOCB* document, int32_t index) = nullptr;
  // Sends an object-data reply to the current session: the client's number of the object, the
  // part code, the index, whether this is the last piece, and the data. Default: nothing, 0.
  int (*sendObjectData)(int32_t objectID, int32_t partCode, int32_t index, int32_t lastPiece,
                        const uint8_t* data, int32_t length) = nullptr;
  // Auto-addresses the new object (AutoAddress) with the mode. Default nothing.
  int (*autoAddress)(tOCB* object, tOCB* container, int32_t clientID, int32_t mode) = nullptr;
  // Decides whether a new object stays open (KeepOrDestroy): 0 or an error; *object may become
  // null. Default: kept on success, closed on failure.
  int (*keepOrDestroy)(int32_t index, tOCB* parent, tOCB** object, int32_t success) = nullptr;
  // A chat's or an Invite's OCB closes (the chat service: in a session, while the transcript is
  // not yet mailed, the participant leaves and the last one mails the transcript; what the OCB
  // kept is freed). Null: nothing.
  void (*chatClosing)(tOCB* chat) = nullptr;
  // A document's OCB closes while its retrieval still expands a mail list among its names: the
  // list and its walk are closed. Null: nothing.
  void (*nameExpansionClosing)(tOCB* document) = nullptr;
  // A conference's OCB leaves the session's lists: its entry leaves the presence list of the
  // conference when it has one. Null: nothing.
  void (*leavePresence)(tOCB* conference) = nullptr;
  // A memory form's OCB closes, after its close action ran: what its owner kept of the form is
  // forgotten. Null: nothing.
  void (*memFormClosing)(tOCB* form) = nullptr;
  // Builds the listing of a plain folder or of the volumes (type 10) when it is opened: 0 or the
  // error. Null: an empty listing.
  int (*folderInfo)(tOCB* ocb, int16_t volume, int32_t dirID) = nullptr;
  // The entry at the index of such a listing as an item record: 0, 1020 past its end, or an
  // error. Null: 1020 (the listing is empty).
  int (*listingItem)(tOCB* ocb, int32_t index, tItemRec* item) = nullptr;
  // A saved calendar event (a message-like document of form 161 or 163 whose change is to be
  // told): its reminder and its participants follow. Null: 0, nothing is told.
  int (*calendarChanged)(tOCB* document, tOCB* parent, const tItemRec& item) = nullptr;
  // The item of an event document placed in a calendar (forms 161 and 163): its soft data
  // rebuilt from the event's fields. 0 or the form reader's error. Null: the item as built.
  int (*calendarItem)(tOCB* document, tItemRec* item) = nullptr;
  // The item of a document in a folder: a contact in an address book carries its fields in the
  // item. 0 or the form reader's error. Null: the item as built.
  int (*addressItem)(tOCB* document, tItemRec* item, tOCB* folder) = nullptr;
  // A calendar event closes with close option 2 or 3 (one occurrence of a repeating event
  // saved): the series is split; its answer is the close's. Null: nothing, 0.
  int (*calendarSplit)(tOCB* document, tOCB* parent, int32_t option) = nullptr;
  // The reminder form (66) closes with OK (close option 1). Null: nothing.
  void (*reminderClosed)(tOCB* form) = nullptr;
  // An open object whose scheduling block is set closes (an event form being scheduled): the
  // block is freed. Null: the block is forgotten.
  void (*releaseScheduler)(tOCB* form) = nullptr;
};
void SetObjServices(const tObjServices& services);
const tObjServices& ObjServices();

// ---- The defaults, usable by the parts that install their own ----
int DefaultAddItem(tOCB* parent, tItemRec* item, int32_t* index, int32_t newSequence);
int DefaultRemoveItem(tOCB* parent, int32_t index);
int DefaultStuffAttach(tOCB* document, int32_t* index, tAttachment* record, tAttOp op);
int DefaultObjToItem(tOCB* object, tItemRec* item, tOCB* parent);
int DefaultUniqueName(uint16_t type, uint32_t kind, int16_t volume, int32_t dirID, uint8_t name[32]);
int DefaultPhysDelete(const tOLink& link);

// The number of item records of a container as its header counts them.
int ItemCount(_OFR* record, int32_t* count);
// Entry `index` of the open object into its item buffer: an item record of a container, an
// attachment of a document (as an item), or an entry of a plain-folder or volume listing (type
// 10, through listingItem). 0, 1020 past the end, 1014 for a type without entries, or an error.
[[nodiscard]] int ReadNextItem(tOCB* ocb, int32_t index);

// ---- Form actions at close ----
// A form action run when a form document (types 4, 12, 17, 22) or memory form (type 20) of the
// form ID closes: the closing OCB, whether the close saves, whether the object changed, and the
// close's extra value. Its result is the close's action result.
using tCloseFormAction = int (*)(tOCB* ocb, int32_t saving, int32_t changed, int32_t extra);
// The special-form processing after a close: the form ID and the item. Its result becomes the
// close's answer.
using tSpecialFormProc = int (*)(uint16_t formID, const tItemRec& item);
// Registers (null: removes) the action of a form ID; there is one per form ID and kind.
void RegisterCloseFormAction(uint16_t formID, tCloseFormAction action);
void RegisterMemFormAction(uint16_t formID, tCloseFormAction action);
void RegisterSpecialForm(uint16_t formID, tSpecialFormProc proc);
tSpecialFormProc FindSpecialForm(uint16_t formID);
tCloseFormAction FindCloseFormAction(uint16_t formID);
tCloseFormAction FindMemFormAction(uint16_t formID);
void ClearFormActions();
