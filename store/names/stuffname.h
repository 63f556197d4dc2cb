// Putting a name into, or taking it out of, a numbered list of an open object: the name parts of
// a document (To, Cc, Bcc, Fwd, extended names, From), a form field that holds names, the
// privilege groups, access entries and subscriptions of a conference's access list, and the
// people invited to a chat. StuffName dispatches by object and list.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"

struct tOCB;
struct tNameID;

// Name operations.
enum tnvOp : int32_t { kNameInsert = 0, kNameReplace = 1, kNameDelete = 2, kNameRead = 3 };
// A name keeps its extended-name number (1 + the position of its extended record) or, in a
// group list, its group number at kNameExtNumberAt (store/item/itemrecs.h).
inline constexpr uint32_t kExtNameRecordSize = 228;
inline constexpr uint32_t kExtAddressMax = 200;

// The operation on the object's list at the position (see the source): 0, 1015 (no object),
// 1017 (operation not supported for the list), 1018 (the addressee's mailbox is over quota),
// 1023 (list not supported), 1030 (no right; deleting a name that does not exist), or an error.
// `extra` is the extended address (length-prefixed) of a document name, or null.
int StuffName(tOCB* ocb, int32_t list, int32_t position, tNameID* name, int32_t op,
              const uint8_t* extra);
int StuffExtNameMsg(tOCB* ocb, int32_t list, int32_t position, tNameID* name, int32_t op,
                    const uint8_t* extended);
// The record is a name record (122 bytes) or, for list 28, an extended-name record (228).
int StuffNameMsg(tOCB* ocb, int32_t list, int32_t position, uint8_t* record, int32_t op);
int StuffNameACL(tOCB* ocb, int32_t list, int32_t position, tNameID* name, int32_t op);

// What the name lists take from the parts of the server built later. Defaults: 1017 (not
// supported) for the edits, nothing for the notices.
struct tNameServices {
  // Chat invitation of the named user (lists 23 and 57 of a chat).
  int (*inviteChat)(tOCB* chat, const tNameID& name) = nullptr;
  // A name in a form field (lists above 1000): the forms data's record (field = list, index =
  // position) written with the text (empty for a delete).
  int (*stuffFormName)(tOCB* ocb, int32_t list, int32_t position, const uint8_t* text,
                       int32_t op) = nullptr;
  // Subscriptions of a container (list 30).
  int (*subscribe)(tOCB* acl, const tNameID& name, int32_t position) = nullptr;
  int (*removeSubscription)(tOCB* acl, int32_t position) = nullptr;
  // Calendar participants, user-information forms and schedules. Default nothing.
  void (*deleteParticipant)(tOCB* document, int32_t list, int32_t position) = nullptr;
  void (*handleUpdateUIF)(tOCB* document, const tNameID& name) = nullptr;
  void (*spitCalendarSchedules)(tOCB* document) = nullptr;
  // The message changed (field-update rules). Default nothing.
  void (*markModifiedMessage)(tOCB* document) = nullptr;
  // An extension transaction bound to the OCB gets the operation. Default nothing.
  void (*passNameToExtension)(tOCB* ocb, int32_t list, int32_t position, const tNameID& name,
                              int32_t op, const uint8_t* extra) = nullptr;
};
void SetNameServices(const tNameServices& services);
const tNameServices& NameServices();
