// What the retrieval of objects to clients takes from the parts of the server not built yet:
// the user's unread table, chats, gateways, special folders, a document's calendar rows,
// mail-list expansion and directory cursors.
//
// Each member answers a default until its owner installs its own (SetRetrServices); the defaults
// keep a retrieval sound and say nothing the parts would not say of an ordinary object:
//   - unread tracking: nothing is unread; no chat is active;
//   - gateways: no gateway (1048), so a gateway retrieval is never granted by them;
//   - special folders: none; no address book;
//   - events: no schedule rows, no calendar view, the document's own subject;
//   - mail lists: never expanded (the list's own name is sent);
//   - directory cursors: no cursor, so a listing sends nothing.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tUPShared;
struct tClientRec;
struct tNameID;

struct tRetrServices {
  // ---- The user's unread table ----
  // 1 when the conference (volume, folder) holds messages unread for the profile's user.
  int (*confHasUnread)(tUPShared* profile, int16_t volume, int32_t dirID) = nullptr;
  // 1 when the item of the container is unread for the profile's user.
  int (*itemUnread)(tUPShared* profile, int16_t volume, int32_t dirID, uint32_t sequence,
                    uint16_t msgNumber) = nullptr;
  // 1 when the chat is active (someone takes part in it).
  int (*activeChat)(const tOLink& chat) = nullptr;
  // The participants of the presence list of the OCB's open-file record (0 without one).
  int32_t (*presenceCount)(const tOCB* ocb) = nullptr;
  // Sends the next participant of the chat's presence list (data type 23) and advances the OCB's
  // position; *done set when no participant is left. 0 or the send error.
  int (*sendChatName)(tOCB* chat, int32_t* done) = nullptr;

  // ---- Gateways and folders of the server ----
  // The gateway's option word: 0, or 1048 for an index outside the gateway table.
  int (*gatewayOptions)(int16_t index, uint16_t* options) = nullptr;
  // The listing class of one of the server's own folders (6 gateways, 9 privilege groups, 10
  // mail lists), else 0.
  int (*serverFolderClass)(int16_t volume, int32_t dirID) = nullptr;
  // 1 when the item of a desktop is an address book.
  int (*isAddressBook)(const tItemRec& item) = nullptr;
  // 1 when both folders are mail folders of gateways of one mail service.
  int (*equivalentMailService)(int16_t volume1, int32_t dirID1, int16_t volume2,
                               int32_t dirID2) = nullptr;

  // ---- Documents ----
  // One row of an event form's schedule (name part 8 the viewer's own, 4 To, 5 Cc), the row
  // counter advanced; *done when the part has no rows left. 0 or the send's error. Null: no
  // rows, every part done at once.
  int (*calendarRow)(tOCB* form, int32_t* rowCounter, int32_t namePart, int32_t* done) = nullptr;
  // The calendar view of an event item (its times, repeats, busy state and to-do flag as field
  // records, at most `maximum` bytes into out, their count added to *length); *taskFlag the
  // to-do flag. Answers the end of the bytes. Null: nothing is written and the flag is 0.
  uint8_t* (*packCalendarView)(uint8_t* out, const tItemRec& item, int32_t* length,
                               int32_t maximum, int16_t* taskFlag) = nullptr;
  // The subject an event document shows outside a calendar (length-prefixed, at most 81
  // characters, into text): text, or null when there is none. Null: the document's subject.
  uint8_t* (*externalEventSubject)(tOCB* document, uint8_t* text) = nullptr;

  // ---- Mail lists ----
  // Starts the expansion of the mail list named by the identity (opened as the OCB's auxiliary
  // object): 0 and the expansion in the OCB, or an error (then the list's own name is sent).
  int (*beginExpansion)(tOCB* document, const tNameID& list, uint16_t nameFlags) = nullptr;
  // The next name of the expansion: 1, the name and the list it was read from (whose extended
  // names it numbers), 0 at its end.
  int (*nextExpandedName)(tOCB* document, tNameID* name, tOCB** list) = nullptr;
  // Gives the last name back (it did not fit the run).
  void (*unGetName)(tOCB* document) = nullptr;
  // Ends the expansion and closes the list.
  void (*endExpansion)(tOCB* document) = nullptr;

  // ---- Directory listings ----
  // The next entry of the OCB's directory cursor: 0 with the answer (0 the list ended, 1 or 2 a
  // name, other values an entry without a name) and the record, or an error.
  int (*nextAddress)(tOCB* listing, int32_t* answer, tClientRec* record) = nullptr;
  // Ends the OCB's directory cursor.
  void (*endCursor)(tOCB* listing) = nullptr;
  // A directory list has sent its last name: a list of logged-on users is listed again after a
  // while (nothing for other lists).
  void (*whosOnTimer)(tOCB* listing) = nullptr;
  // The directory line of a changed record for a session kind (CRtoSyncLine): the length of
  // the line written to text (at most 1000 bytes), 0 for none.
  int32_t (*syncLine)(int32_t operation, int16_t sessionKind, const tClientRec& record,
                      uint8_t* text, int32_t argument) = nullptr;
  // ---- Hit lists ----
  // The path records of hit `index` of a hit list, written at out (room bytes): the bytes
  // written (0 for none).
  int32_t (*hitPath)(tOCB* hitList, int32_t index, uint8_t* out, int32_t room) = nullptr;
};
void SetRetrServices(const tRetrServices& services);
const tRetrServices& RetrServices();
