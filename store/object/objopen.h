// Opening and creating objects: ObjOpen shares or makes the object's open-file record, gives the
// session a fresh OCB and reads the object's header by its type; ObjCreate makes the file, the
// item record (or attachment record) in the parent and the first header; ItemCreate adds the
// rules of a client's create request (where, who, billing, auto-addressing, statistics).
//
// Threads: the task thread. A record ObjOpen makes is busy and held exclusively by the opening
// task until its header has been read, so another task looking it up waits and then shares it.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct _OFR;
struct tUPShared;

// Result codes of opening and creating.
inline constexpr int kObjAlreadyOpen = 1702;   // the session's existing OCB is returned
inline constexpr int kObjDeleted = 1048;       // the container's header marks it deleted
inline constexpr int kObjNoParent = 1015;      // no current object to create in
inline constexpr int kObjMemoryOnly = 1017;    // not on the memory volume
inline constexpr int kObjDepthLimit = 1018;    // the parent folder is too deep
inline constexpr int kObjAccessDenied = 1030;  // rights or privileges refuse it
inline constexpr int kObjConflict = 1021;      // opened as another kind of object

// The deepest a parent folder may lie below its volume's root for a create.
inline constexpr int32_t kMaxCreateDepth = 40;

// Open options.
inline constexpr int32_t kOpenReturnExisting = 1;  // answer the session's visible OCB with 1702
inline constexpr int32_t kOpenDeleted = 2;         // open a container marked deleted
inline constexpr int32_t kOpenNewName = 4;         // open the file at its new name (NewFileName)
// ObjCreate flags.
inline constexpr int32_t kCreateNewSequence = 2;
inline constexpr int32_t kCreateRecycled = 4;
inline constexpr int32_t kCreateCopyParent = 8;
// A document made without a parent lies under its new name (NewFileName) until its first flush,
// which writes it whole there and names it into place: no crash leaves a part-written document
// under its own name, and that flush keeps no undo journal. A create that is never flushed
// leaves nothing under the object's name (its new file is deleted when the object closes).
inline constexpr int32_t kCreateNamedWhenWhole = 16;
// ItemCreate flags.
inline constexpr int32_t kItemCreateKeepAsked = 0x1;
inline constexpr int32_t kItemCreateNewMark = 0x2;
inline constexpr int32_t kItemCreateExact = 0x4;
inline constexpr int32_t kItemCreateTemplate = 0x8;
inline constexpr int32_t kItemCreateTemplatePos = 0x10;
inline constexpr int32_t kItemCreateAutoAddress = 0x20;
inline constexpr int32_t kItemCreateProtected = 0x40;
inline constexpr int32_t kItemCreateNewSequence = 0x80;
inline constexpr int32_t kItemCreateCopyParent = 0x100;

// Trace of object files (console "FileDbg") is objio.h's FileDbg.

// Opens the object for the session: 0 and a new OCB (access word 0x1DF64, one reference on the
// record), 1702 and the session's existing visible OCB (option 1), or an error and no OCB. A
// Document whose file is shorter than a header opens as Text: the link's type changes to 5.
// 1021 when a file object is asked for as another type (or the reverse), 1048 for a deleted
// container (unless option 2), 1007 for a damaged header, 1092 without memory, 1018 when the
// open-file table is full, or the file layer's error.
[[nodiscard]] int ObjOpen(tOLink* link, tOCB** ocb, int32_t access, int32_t noHeader,
                          int32_t options);
// ObjOpen; when the object does not exist (4105), ObjCreate with no parent, flags 0 and the kind.
[[nodiscard]] int ObjOpenOrCreate(tOLink* link, tOCB** ocb, int32_t access, uint32_t kind,
                                  int32_t options);

// The name a new object's file is written under before it is named into place: the object's
// name (at most 31 characters of it) and ".$NW".
void NewFileName(const tDiskLink& link, Str63 name);

// Makes a folder (an empty name: a uniquely named one, its name returned into the link) or a
// file on disk; a folder's ID goes into the link's directory ID. 0 or the first error.
[[nodiscard]] int fCreate(int32_t folder, tOLink* link);

// Creates the object: its file, its item record in a container parent (the index returned) or
// its attachment record in a document parent (inserted at the index), and its first header;
// the new object is open on success (*ocb) and the link updated (a container's new folder and
// "KRInfo"). On any failure after the parent step everything the create added is taken back:
// the item or attachment record, the file and a container's folder.
[[nodiscard]] int ObjCreate(tOLink* link, tOCB* parent, tOCB** ocb, int32_t* index,
                            int32_t flags, uint32_t kind);

// Gives an in-memory document a file in the folder: a unique name, the file created and opened
// read-write, the record's link replaced. The header is written by the next flush. 0, 1014 for
// a type that is not a document, 1002 or the file layer's error.
[[nodiscard]] int ObjMakePermanent(_OFR* record, int16_t volume, int32_t dirID, uint16_t type,
                                   uint32_t kind, tOLink* newLink);

// A client's create request (see the source for the rules); the parent may change to the
// session's mailbox (mailbox redirection). 0 or an error: 1015 (no parent), 1030 (rights or
// privileges), 1014 (the parent cannot hold it), 1018 (depth limit), 1042/1093 (space).
[[nodiscard]] int ItemCreate(uint16_t type, const uint8_t* name, int16_t iconID, tOCB** parent,
                             int32_t* index, tOCB** newOCB, int32_t* autoAddress, uint32_t kind,
                             const void* windowInfo, const tItemRec* templateItem, int32_t flags);

// 1 and the session's OCB of its own mailbox when the session has it open, else 0.
int GetMailBoxOCB(tOCB** ocb);
// The container's auto-address (when its access word has bit 0x0800 and wanted is set): the
// container's directory client ID and, for a kind of 0, its open setting.
void GetAutoAddress(tOCB* container, int32_t wanted, int32_t* clientID, uint32_t* kind);
// Adds the change (kilobytes) to the disk space the user has used; null: the current session's.
void BillDiskSpace(tUPShared* profile, int32_t changeKB);
// A new client ID in decimal (length-prefixed). 0 or NewCID's error.
int NewCIDName(uint8_t* text);

// The session's OCB open on the record that is not hidden (FindOpenFID); null when none.
tOCB* FindSessionOCB(_OFR* record);
