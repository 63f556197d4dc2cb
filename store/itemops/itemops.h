// Item operations of a container: deleting, undeleting and moving items out (DeleteMoveItem),
// moving an item into another container (MoveItem), moving it to another place of a folder
// (RenumberItem), renaming what an item stands for in the directory (ChangeObjName), deleting
// it there (DeleteRelatedObjects), and storing window information (UpdateWInfo).
//
// Threads: the task thread. DeleteMoveItem holds the container's exclusive lock from reading the
// record to writing the header; RenumberItem holds the container's append lock from its first
// append to its last, so another task's AddItem never takes an index between two of them.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;
struct tUPShared;

// Operations of DeleteMoveItem.
enum tDelMovOperation : int32_t {
  kOpDelete = 0,        // undoable delete
  kOpMoveOut = 1,       // removed by a move
  kOpUndelete = 2,
  kOpDeleteForGood = 3,
};
// Options of DeleteMoveItem.
inline constexpr int32_t kDelMovNoRightsCheck = 0x1;
inline constexpr int32_t kDelMovKeepBackLink = 0x2;
inline constexpr int32_t kDelMovKeepCalendar = 0x4;

// Rights of the access word used here.
inline constexpr uint32_t kAccessRenameDirEntry = 0x0020;
inline constexpr uint32_t kAccessRenameConf = 0x2000;

// Deletes, moves out or undeletes item `number` of the container (see the source for the
// steps): 0, 1030 (no open file, no right, protected, undelete not possible), 1014 (not a
// container), 1021 (lock), 1017 (an address-book form without a session), 1037 (no free message
// number), or a read or write error. *linked receives the item's linked-container flag.
int DeleteMoveItem(int32_t number, tOCB* container, int32_t operation, int32_t* linked,
                   int32_t options, uint32_t cid, tUPShared* profile);
// Moves item `number` of source into destination: the item is added to the destination first
// and then moved out of the source; when the move-out fails the added copy is moved out of the
// destination again, so the item is never left in both or in neither. 0 and *newNumber, or the
// first error. `request` is the move request's bytes (icon position words) or null.
int MoveItem(tOCB* source, int32_t number, tOCB* destination, tItemRec* item, int32_t* newNumber,
             const uint8_t* request);
// Moves item `from` of a folder before item `to` (-2: from + 2, -3: from - 1) by appending it
// and the items after `to` anew and marking their old places removed: 0 and *newNumber, 1030
// (not a folder), 1020 (out of range), 1037 (the folder would reach 32000 records), 1021.
int RenumberItem(tOCB* folder, int32_t from, int32_t to, tItemRec* item, int32_t* newNumber);

// Window information of a container or document from the client.
struct tWindowInfo {
  int16_t rect[4] = {0, 0, 0, 0};  // top, left, bottom, right
  uint16_t view = 0;               // low byte the view kind; bits 8-11 and 12-15 view options
};
void UpdateWInfo(tOCB* ocb, const tWindowInfo& info);

// The client kind of a conference item's directory entry by its subtype.
int32_t ItemToUserClass(const tItemRec& item);
// The privilege-group list of the session's user (null without a session or user record): the
// groups a directory entry made by a rename or an undelete is given.
const uint8_t* SessionPGList();
// Renames the directory entry behind the item to newName when the item stands for one (see the
// source): 0, 1033 (a conference name that is not unique), 4061 (renaming not allowed, or an
// empty or too long name), or an error. *cid (when given) the entry's CID, 0 when none.
int ChangeObjName(const tItemRec& item, const uint8_t* newName, uint32_t access, tOCB* ocb,
                  uint32_t* cid, const uint8_t* pgList);
// Whether a conference of the kind has a directory entry of its own (ordinary conferences and
// the shared calendar kinds), so its name is registered there.
bool ConfNameInDirectory(uint32_t kind);
// Gives a newly created object the directory entry its name stands for, as a rename from no
// name does but without the rights of a rename (making the object needed rights of its own):
// the errors of ChangeObjName.
int NameNewObject(const tItemRec& item, const uint8_t* name, uint32_t* cid, const uint8_t* pgList);
// Deletes what the item stands for elsewhere; failures are reported, never returned.
void DeleteRelatedObjects(tItemRec* item);
// 1 when a document of the form (65, 88, 124 privilege groups, 126 gateways) names a directory
// object that does not exist yet, else 0.
int FormIsNew(uint16_t formID, const uint8_t* name);
// A cleared item record standing for the OCB's object (access-list names).
void MakeItemRec(tOCB* ocb, tItemRec* item);
// 0, or 1018 when the mailbox (volume, folder) belongs to a user whose disk quota is used up.
int CheckMailboxFull(int16_t volume, int32_t dirID, uint32_t cid);

// What the item operations take from the parts of the server built later. Each answers a
// default until its owner installs its own (SetItemOpsServices): nothing to do and 0, except
// where noted.
struct tItemOpsServices {
  // Calendar events of a calendar container.
  int (*deleteCalendarEvent)(const tItemRec& item, tOCB* container, int32_t number) = nullptr;
  int (*objChangedEvent)(const tItemRec& item, tOCB* container) = nullptr;
  // The session's address book in its desktop.
  int (*isAddressBook)(const tItemRec& item) = nullptr;      // default 0
  void (*clearAddrBookFID)() = nullptr;
  void (*purgeAddressBook)() = nullptr;
  // Directory objects behind forms: address books, gateways, mail lists. Defaults: 1017.
  int (*delAddrBook)(const tItemRec& item) = nullptr;
  int (*deleteGateway)(const uint8_t* name) = nullptr;
  int (*findGateway)(const uint8_t* name) = nullptr;          // default -1 (none)
  // The account user ID (at most 15 characters) of the gateway of the name, into userID when
  // not null: 1 when the gateway has one, else 0 (the default).
  int (*gatewayAccountID)(const uint8_t* name, uint8_t* userID) = nullptr;
  // The gateway of the old name takes the new one: 0 (also for an unknown old name), or 1080
  // when another gateway has it. Default 1017.
  int (*renameGateway)(const uint8_t* oldName, const uint8_t* newName) = nullptr;
  // The directory follow-up of a rename (the entry's lookup, uniqueness, new or changed entry):
  // the item, its old and new names, the search and uniqueness flags, the privilege-group list
  // for a new entry; 0 and *cid, or an error. Default 1017.
  int (*renameDirEntry)(const tItemRec& item, const uint8_t* oldName, const uint8_t* newName,
                        uint32_t searchFlags, uint32_t uniqueFlags, const uint8_t* pgList,
                        uint32_t* cid) = nullptr;
  // The session user's permission to rename directory objects (privFlags2 bit 13). Default 0.
  int (*mayRenameObjects)() = nullptr;
  // Back links of linked conferences (from: the container losing it, to: gaining it or null).
  int (*updateBackLink)(const tItemRec& item, tOCB* from, tOCB* to, uint32_t cid) = nullptr;
  // Model folders and rules of a container after a change.
  void (*checkModelFolder)(tOCB* container) = nullptr;
  void (*checkCompileRulesItem)(tOCB* container) = nullptr;
  // The user's unread table and highest message numbers.
  void (*confDelUnRead)(tUPShared* profile, int16_t volume, int32_t dirID,
                        uint32_t sequence, uint16_t msgNumber) = nullptr;
  // The highest sequence number recorded in the profile for one of the user's boxes (kind 1
  // mailbox, 21 calendar): get (set 0) or set (set 1). Default: 0, nothing kept.
  uint32_t (*boxHighest)(tUPShared* profile, int32_t kind, int32_t set, uint32_t value) = nullptr;
  // A conference's highest message ID: get (default 0) and update (raise: only upward).
  uint32_t (*getMaxSysID)(int16_t volume, int32_t dirID) = nullptr;
  int (*updateSysID)(int16_t volume, int32_t dirID, uint32_t id, int32_t raise) = nullptr;
  // Whether the profile's option word has bit 8 (moved items are marked new). Default 0.
  int (*markMovedNew)(tUPShared* profile) = nullptr;
  // The quota estimate of the mailbox's user: 1 used up. Default 0.
  int (*mailboxFull)(int16_t volume, int32_t dirID, uint32_t cid) = nullptr;
};
void SetItemOpsServices(const tItemOpsServices& services);
const tItemOpsServices& ItemOpsServices();

// Makes DeleteMoveItem the store's item removal (tObjServices::removeItem: operation 3).
void InstallItemOps();
