// What the store and the request handlers do with calendar events: a changed or deleted event
// submitted to its participants (and its reminder updated), one attendee's own field values kept
// in that attendee's item, the answer to an invitation recorded in the attendee's calendar, a
// removed participant's copy withdrawn, and the user's own calendar found and checked.
//
// Threads: the task thread, in the session's task (delivery calls nothing here).
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tUPShared;

// 1 when the container is a calendar of the kind: kind 21 needs the header's word after the kind
// to be 0 (a user's own calendar); kinds 22, 23 and 28 only their kind. 0 for a null container.
int VerifyCalendarAs(int32_t kind, tOCB* container);
// Records the calendar (null: none) as the user's own in the profile.
void StampCalendar(tUPShared* profile, const tOLink* calendar);
// The session user's calendar link from the profile: 0, or 1097 when the profile names none.
int SessionCalendarLink(tOLink* calendar);
// Opens the session user's calendar (kind 21) and finds the item with the form's site ID and
// unique ID: 0 with the open calendar (the caller closes it) and the item's index, or an error.
int FindCalendarItem(tOCB* form, int32_t* index, tOCB** calendar);
// Stores one attendee's value of a customisable field (the posted value: type 7 or 14, or a
// text) in item index of the container; the item written is copied to refresh when given.
// 0 for a field that is not customisable, or the store's error ("CustomizeCalendarEventItemRec").
int CustomizeCalendarEventItemRec(tOCB* container, int32_t index, int32_t fieldID,
                                  const tFieldBuf& value, tItemRec* refresh);
// A changed (deleting 0) or deleted event: the session user's reminder follows it when the
// event is in the user's own calendar, and the document is submitted to its recipients as an
// update or a withdrawal. Nothing for a gateway session or an item that is not an event.
int SubmitCalendarEvent(tOCB* document, const tItemRec& item, int deleting);
// The event of a deleted item (opened and linked under the container at index) withdrawn.
int DeleteCalendarEvent(const tItemRec& item, tOCB* container, int32_t index);
// The same for the event of any item of the container (opened here, linked at index).
int SubmitStoredEvent(const tItemRec& item, tOCB* container, int32_t index, int deleting);
// The delivery of an action of the event document to one name (installed by local delivery):
// 0 or the delivery's result; 1017 until installed.
extern int (*gCalendarMsgLink)(tOCB* document, const tNameID& name, const tItemRec& item,
                               int32_t action);

// Discards the document's unsaved changes: its header read again from the file, its data buffer
// closed, its change marks cleared. 0 or the read error.
int AbortDocumentChanges(tOCB* document);
// Saving one occurrence of a repeating event (option 2: this occurrence only, 3: this and the
// following ones): the edited document is copied into the container as an event of its own, the
// stored series is kept, cut the day before the edited occurrence and, for option 2, continued
// by a copy from the next occurrence after it (the series itself moves there when the edited
// occurrence was its first). 1014 for a document that cannot be split, or the store's error.
int SplitCalendarCommit(tOCB* document, tOCB* container, int32_t option);

// A name removed from the event's To or Cc part: that participant's copy is withdrawn
// (a mail list is refused with 1017; an internet name is left alone).
int DeleteParticipant(tOCB* document, int32_t part, int32_t index);
// The session user's answer to the invitation at index of the container (a reply kind 7-12):
// an accepted or tentative invitation in the mailbox moves into the user's calendar (an older
// copy there is deleted), and the attendee's busy state follows the answer.
void AcknowledgeCalendarEvent(tOCB* document, tOCB* container, int32_t index, int16_t replyKind);
