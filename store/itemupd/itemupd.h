// Telling sessions about changed items: the change of one item record of a container goes to
// every other session that may show the container as task message 6 (the container's link, the
// item's index, a new-item flag and the record), or only to the user's own sessions when the
// container is the user's own; forced logoffs (task message 7); whether an item field change
// also belongs into the item's document.
//
// Threads: the task thread only, in session tasks and system tasks; nothing here yields.
#pragma once

#include <cstdint>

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

// Ends the session (task message 7 with payload 1, administrators included). 0 or 1002.
int ForceSessionOff(tSessionRec* session);

// When the open flags carry bit 8 the OCB is closed, set to null and the bit cleared.
void CheckCloseParentOCB(tOCB** ocb, int32_t* openFlags);

// Installs GlobalItemUpdate as the object service's item-change notice (without the own echo:
// the close that sends it has shown the item to its client).
void InstallItemUpdates();
