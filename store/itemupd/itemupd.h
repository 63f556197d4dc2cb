// Telling sessions about changed items: the change of one item record of a container goes to
// every other session that may show the container as task message 6 (the container's link, the
// item's index, a new-item flag and the record), or only to the user's own sessions when the
// container is the user's own; forced logoffs (task message 7); whether an item field change
// also belongs into the item's document.
//
// Threads: the task thread only, in session tasks and system tasks; nothing here yields.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

struct tOCB;
struct tItemRec;
struct tSessionRec;

// Task-message codes.
inline constexpr int32_t kTaskMsgItemChanged = 6;
inline constexpr int32_t kTaskMsgForceOff = 7;
// Payload of task message 6: the container's link (38 stored bytes and the 16-bit type), the
// item index, the new-item flag (1 just added, 0 changed) and the 512-byte item record.
inline constexpr uint32_t kItemMsgLinkAt = 0;
inline constexpr uint32_t kItemMsgIndexAt = 40;
inline constexpr uint32_t kItemMsgNewAt = 44;
inline constexpr uint32_t kItemMsgItemAt = 48;
// Fills the payload (at least kItemMsgItemAt + 512 bytes).
void MakeItemChangeMsg(tOCB* container, int32_t index, int32_t newItem, const tItemRec& item,
                       uint8_t* payload);

// Tells the sessions of the change of the container's item at `index` (the record in the OCB's
// item buffer). With a session: a container this OCB holds alone, or an own container whose
// profile only this session holds, only echoes the record to the own client (unless noOwnEcho);
// another own container goes to the user's sessions only. Without a session: clientID with the
// own-container flag limits it to that user's sessions (none when the user is not logged on); a
// container held by one OCB needs no broadcast; otherwise every logged-in session hears of it.
void GlobalItemUpdate(tOCB* container, int32_t index, uint32_t clientID, int32_t ownContainer,
                      int32_t noOwnEcho);

// Non-zero when a change of the field must also be written into the item's document: never
// field 8044; only documents with parts; not the name (8010) of forms 65, 88, 105, 106, 118 and
// 124; otherwise the write right of the item's rights.
int ItemObjWriteable(tOCB* container, const tItemRec& item, uint16_t fieldID);

// After an open or download of the container's item at `index` (buffered in the OCB's item):
// clears the user's unread mark (a conference's in the user's unread table, a folder item's
// flag 0x0080; a gateway session other than build 1658 clears nothing but counts the item as
// read). 1 when the item counts as read now, is of a mailable type and is not unsent, so that a
// read notice is due; else 0. A failure to clear is reported ("Clearing UnRead flag") and gives 0.
int CheckUnRead(tOCB* container, int32_t index);

// Request kinds of ChangeItem: a field update (code 9) and the put-object-info request (20),
// which sets the item's expiry word from the request's 32-bit value at 6.
inline constexpr int32_t kChangeFieldUpdate = 9;
inline constexpr int32_t kChangePutObjInfo = 20;
// A field update request (host order, kReplyRecordSize bytes) as ChangeItem reads it:
//   fields 1 and 2: the item's list entry from 6 (6 type, 7 sub-type, 8 modification time,
//     12 item flags, 14 and 16 the icon position (vertical, horizontal), 18 icon ID, 22 name of
//     at most 23 characters, 46 subject of at most 29);
//   9, 8010: a length-prefixed text at 12 (as UpdateDoc reads it);
//   15, 16: the value word at 6;
//   8020, 8056 and list-schema fields: the form-field layout (8 value length, 10 the value).
inline constexpr int32_t kListEntryAt = 6;

// Applies one field change of a client to the container's item at `index` and writes it back
// (or, for a field the item's document also holds, through UpdateListDoc into the document). The
// approval field (16) needs the approve right (access 0x80); any other field the item's creator
// (an item from another site has none here) or the write right (0x20); without a session only the
// approval test applies. newName/newSubject (or null) replace what the request says; viewFlag -1
// leaves the view placement alone; templ (or null) is the caller's item whose expiry word (for
// message-like types) and client bits of the second flags word are taken; softLength bytes of
// soft-field data (a 16-bit field ID in host order, then the value) replace that field of the
// item's soft forms data.
// Success tells the sessions that show the container; a failure shows the stored record again to
// the user's own sessions. 0, 1030, 1017 (a field outside the item and its list schema) or an
// error of the read, the rename, the document or the write.
int ChangeItem(int32_t index, const uint8_t* request, tOCB* container, int32_t requestKind,
               uint16_t fieldID, const uint8_t* newName, const uint8_t* newSubject,
               int32_t viewFlag, const tItemRec* templ, int32_t softLength,
               const uint8_t* softData);

// Carries the update request into the document of the container's item at `index`: opens it
// under the container, converts a text value (subject, text form fields) from the post office's
// character set to the document's, applies it with UpdateDoc and closes it. 0 or an error.
int UpdateListDoc(tOCB* container, int32_t index, const tItemRec& item, const uint8_t* request);

// What the new-mail notice takes from the notify and voice services built later. Defaults: no
// notify table, nobody is a voice user.
struct tMailNotifyServices {
  // Sets the entries of the new-mail notify table that watch the mailbox (volume, folder):
  // change 2 one session less (forced), else none; with send a notice that nothing is unread.
  void (*setNotifyState)(int16_t volume, int32_t dirID, int32_t change, int32_t send) = nullptr;
  int (*isVoiceUser)(uint32_t clientID) = nullptr;
  // Tells the voice services (code 11) of the user's state (noUnread: nothing is unread), with
  // the user's privilege-group list and class.
  void (*notifyServices)(int32_t code, int32_t noUnread, uint32_t clientID, ConstStringPtr pgList,
                         int32_t userClass) = nullptr;
};
void SetMailNotifyServices(const tMailNotifyServices& services);
const tMailNotifyServices& MailNotifyServices();
// After the session user's mailbox changed its unread state: unless forced, nothing happens while
// something is still unread there; otherwise the user's new-mail notice is set (and the voice
// services told). Nothing for a container that is not the user's mailbox.
void CheckMailBoxNotifyState(int16_t volume, int32_t dirID, int32_t force);

// Whom ForceUserOff ends: clientObjID 0 every session (administrators stay); negative the users
// whose user ID is `name`; positive the client's open server-information object (the session in
// slot `index`) or directory list (the entry at `index`).
struct tForceOffTarget {
  int16_t clientObjID = 0;
  int16_t index = 0;
  uint8_t name[32] = {0};  // length-prefixed user ID
};
// 0; 1005 (no such open object); 1017 (an object of another type); 1051 when no logged-in
// session matched.
int ForceUserOff(const tForceOffTarget& target);

// Ends the session (task message 7 with payload 1, administrators included). 0 or 1002.
int ForceSessionOff(tSessionRec* session);

// When the open flags carry bit 8 the OCB is closed, set to null and the bit cleared.
void CheckCloseParentOCB(tOCB** ocb, int32_t* openFlags);

// Installs GlobalItemUpdate as the object service's item-change notice (without the own echo:
// the close that sends it has shown the item to its client).
void InstallItemUpdates();
