// Open objects: every open of a stored object by a session is an open control block (tOCB); all
// OCBs of one object share one open-file record (_OFR), a slot of the global open-file table
// OFT. The record holds the file, a copy of the object's header, the in-memory data buffer while
// the object's data are edited, and three waiting locks (exclusive, append, shared) that
// serialise the cooperative tasks working on the object.
//
// Threads: everything here runs on the task kernel's one thread; tasks switch only where they
// yield. The locks are counters and owner task IDs; waiting is always by yielding, with a time-out
// in ticks of 1/60 s measured on the kernel's clock: 3600 ticks for the exclusive and append
// locks, 600 for the shared lock. A time-out reports the holder and answers 0; callers turn that
// into 1021.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/io/objio.h"
#include "store/record/objtypes.h"

class CFile;
struct tOCB;
struct tChatHdr;  // participants of an open chat (its owner fills it)

inline constexpr int32_t kExclusiveLockTicks = 3600;
inline constexpr int32_t kSharedLockTicks = 600;
inline constexpr uint32_t kOFRHeaderRoom = 1024;
// Fork selectors of the lookup key.
inline constexpr int32_t kForkSelectData = 0;
inline constexpr int32_t kForkSelectResource = 1;
// Lock-wait states kept in the session for the open-object diagnostics.
inline constexpr int16_t kLockWaitShared = 1;
inline constexpr int16_t kLockWaitExclusive = 3;

// Open-file record: one per open object, shared by every OCB of that object. Made by NewOFR,
// freed by the last DropOFR. It is what the item readers (ReadItem, WriteItem) work on.
struct _OFR final : tStoreObject {
  int32_t refCount = 0;         // OCBs sharing the record (1 at creation)
  int32_t slot = -1;            // index in OFT; -1 once the record has been dropped
  tOLink link;                  // the object's address and type as opened
  CFile* file = nullptr;        // the open file; null for objects without a file
  int32_t forkSelector = 0;     // kForkSelectData or kForkSelectResource; part of the lookup key
  int32_t itemStale = 0;        // the item record in the parent must be rebuilt at the next flush
  int32_t dirty = 0;            // 1 contents changed, 2 only window information; flush tests bit 0
  int32_t newItem = 0;          // created with the new-sequence request
  int32_t unnamed = 0;          // the file lies under its new name until the next flush names it
                                //   (ObjCreate's kCreateNamedWhenWhole)
  tSM data;                     // the variable data while they are edited in memory
  int32_t sharedCount = 0;      // the shared lock: holders,
  uint32_t sharedOwner = 0;     //   the task that took it first,
  int32_t sharedHighest = 0;    //   the largest number of simultaneous holders
  int32_t exclCount = 0;        // the exclusive lock (recursive for its owner)
  uint32_t exclOwner = 0;
  int32_t appendCount = 0;      // never set: the append lock is taken as the exclusive lock
  uint32_t appendOwner = 0;
  int32_t busy = 0;             // the file is being opened or closed; lookups wait
  int32_t waiter = 0;           // a lookup waited for this record while it was busy
  uint16_t objType = 0;         // type of the first open that made the record
  tOCB* dataEditor = nullptr;   // the OCB that owns the data buffer
  uint32_t openTime = 0;        // seconds since 1904 when the record was made
  int32_t saveHeldBack = 0;     // a body change waits for its Style or DocEd part
  tChatHdr* presence = nullptr; // participants of an open chat (std::malloc'd; freed with std::free
                                //   at the last drop)
  ZQHandle presenceHandle = 0;  // its entries; released when the record is dropped
  uint8_t header[kOFRHeaderRoom]{};  // the object's header (as many bytes as the type uses)
  tSM acl;                      // the container's access list while an ACL object edits it
  tOCB* aclEditor = nullptr;    // the ACL object that edits it
  int32_t aclDirty = 0;         // the access list changed
  void* schema = nullptr;       // the container's loaded list schema and rules (std::malloc'd;
                                //   freed with std::free at the last drop)
  int32_t schemaSize = 0;
  tConfSettings confSettings;   // a conference's effective settings (ComputeConfSettings)
  uint8_t comment[82]{};        // a file's comment (length-prefixed, at most 81 characters)

  // The header copy seen as its record (a copy of the bytes; Set... write them back).
  tDirHeader* Dir() { return reinterpret_cast<tDirHeader*>(header); }
  tDocHeader* Doc() { return reinterpret_cast<tDocHeader*>(header); }

  // tStoreObject: the item routines' view of the record.
  uint16_t ObjType() const override { return objType; }
  const tDirHeader* DirHeader() const override;
  const tDocHeader* DocHeader() const override;
  int LockShared() override;
  void UnlockShared() override;
  int ReadAt(uint64_t offset, void* buffer, uint32_t length) override;
  int WriteAt(uint64_t offset, const void* buffer, uint32_t length) override;
  int WidenItems(uint32_t length) override;
};
static_assert(sizeof(tDirHeader) == kDirHeaderSize && sizeof(tDocHeader) <= kOFRHeaderRoom);

// Open control block: one open of an object by a session.
// The mode of an open privilege-group model folder.
inline constexpr int32_t kModelFolderMode = 4;

struct tOCB {
  tOCB* next = nullptr;          // links in the session's open list or retrieval queue
  tOCB* prev = nullptr;
  int32_t refCount = 0;          // 1 at creation; each child holds one on its parent
  int32_t clientObjID = 0;       // the number by which the client names this open
  int32_t objType = 0;
  _OFR* ofr = nullptr;           // the shared open-file record
  tOCB* parent = nullptr;        // the container or document this object was opened from
  _OFR* parentOFR = nullptr;
  int32_t itemIndex = -1;        // the object's item index in the parent (-1 none)
  int32_t curPart = 0;           // part or fork the retrieval works on
  int32_t retrStep = 0;          // retrieval step and positions
  int32_t retrPos = 0;
  int32_t retrPos2 = 0;
  uint32_t access = 0;           // the session's rights on the object
  int32_t partialUpload = 0;     // the object's upload is not complete
  int32_t hidden = 0;            // opened by the server itself
  tOCB* companion = nullptr;     // closed together with this one
  int32_t mode = 0;              // retrieval mode; kModelFolderMode a privilege-group model folder
  Str63 name = {0};              // shown in logs and statistics (length-prefixed)
  uint32_t state = 0;            // kOCB... flags below
  void* scheduler = nullptr;     // calendar scheduling state of an open calendar form
  uint16_t subtype = 0;          // the container's subtype, or the form ID of a form document
  int32_t nextInsert = 0;        // index at which the next new item of this container goes
  void* transaction = nullptr;   // an extension transaction bound to the OCB
  uint32_t dbLastTrans = 0;      // a query form: the transaction it last started (0 none)
  int32_t presenceIndex = -1;    // hint into the presence list
  int16_t participant = -1;      // participant number in a presence list
  tItemRec item;                 // the current item record
  tSM listing;                   // entries of a folder listing or a search; a directory list's
                                 //   name buffer (its 130-byte tDirListName entries, in the
                                 //   order they were listed), kept while the list is open
  tDirListName dirListName;      // the one name a directory list keeps without a name buffer
                                 //   (a single match; dirListNameKept says there is one)
  int16_t dirListNameKept = 0;
  int16_t listPart = 0;          // a directory list's address part and slot in its target (the
  int16_t listSlot = 0;          //   list's parent), the slot advancing with each name put at
  int16_t listNamesPut = 0;      //   the list's next slot, and the names put from the list
  // Retrieval to the client (curPart is the part being sent, retrPos the entry within it).
  int32_t retrSent = 0;          // items sent of a listing, or bytes reached in a chunked part
  uint32_t lowestUnread = 0;     // lowest unread sequence met in a descending listing
  int16_t descending = 0;        // the listing runs from the last item to the first
  int16_t retrieving = 0;        // set when the retrieval state is reset
  uint16_t unreadCRC = 0;        // a desktop's running CRC of its conferences' unread bits
  uint32_t retrFlags = 0;        // kRetr... flags below
  uint16_t openOptions[2] = {0, 0};  // the open request's two option words
  int16_t openRequestWord = 0;   // the open request's word echoed in runs of names
  tOCB* auxOCB = nullptr;        // a second object open during the retrieval (back links, a list)
  void* nameExpansion = nullptr; // a mail-list expansion in progress (its owner's control block)
  void* searchQuery = nullptr;   // the search filter's query while a listing is filtered: one
                                 //   std::malloc'd block, the 16-bit length of the records, then
                                 //   the records (store/scan/searchfilter.h); freed with the OCB
  uint16_t filterWord = 0;       // the listing's filter (store/scan/searchfilter.h)
  void* dirCursor = nullptr;     // the directory cursor of a directory or user listing
  void* generated = nullptr;     // the body generator of a generated document (freed with the OCB)
  uint32_t timerInterval = 0;    // a timed refresh: the interval in ticks (0: no timer)
  uint32_t timerStart = 0;       //   and the tick it was started
  void* chatState = nullptr;     // a chat's record stream in progress, an invitation's payload
                                 //   (owned and freed by the chat service when the OCB closes)
  int32_t transferred = 0;       // bytes transferred of an object sent in part
  int32_t totalSize = 0;         //   of this many
  // What the server engine keeps of a client's open (server/engine/objopen, retrstream).
  int32_t clientRef = 0;         // the client's reference, echoed in replies
  uint16_t openAttrs = 0;        // the open request's attribute word
  uint16_t scanWord = 0;         // the open request's scan word
  uint32_t engineFlags = 0;      // kEng... flags (server/retrieval/retrstream.h)
  int32_t fileState = 0;         // a file's retrieval state: 0 forks, 4 names, 27, 43 information
  int32_t endPart = 0;           // where a client-steered retrieval stops (0: the natural end)
  int32_t endPos = 0;
  int32_t unreadAtOpen = 0;      // the document was unread when opened (a read notice is due)
};

// Retrieval flags (tOCB::retrFlags).
enum tRetrFlag : uint32_t {
  kRetrDesktopOrder = 0x0001,  // documents go in the desktop order
  kRetrTitlePending = 0x0002,  // the next pass sends the title (field 8000) first
  kRetrNamePending = 0x0004,   // ... and the name (field 8010)
  kRetrNoSubject = 0x0008,     // no subject rest is sent
  kRetrPartial = 0x0010,       // the object is being transferred in part
  kRetrForFileInfo = 0x0020,      // a container opened for its file information
  kRetrColumnsPending = 0x0040,   // a directory list sends its column block before its rows
};
// Open-option bits (tOCB::openOptions).
inline constexpr uint16_t kOpenOptGateway = 0x0080;      // word 0 bit 7: a gateway retrieval
inline constexpr uint16_t kOpenOptShowDeleted0 = 0x0010; // word 0 bit 4 and
inline constexpr uint16_t kOpenOptShowDeleted1 = 0x0004; //   word 1 bit 2: show deleted items

// OCB state flags.
enum tOCBState : uint32_t {
  kOCBHistory = 0x0008,       // record history and change events on flush
  kOCBLogStats = 0x0010,      // log a statistics line at close
  kOCBDeleteLast = 0x2000,    // delete the object when the last reference closes
  kOCBNoDiskBill = 0x8000,    // disk space is not billed for items of this container
  kOCBRulesPending = 0x20000, // a rules folder being copied: its rules compile once it is whole
  kOCBNameFollows = 0x40000,  // the item's name follows the object's name
};
// Access word of an OCB from open until the rights are computed.
inline constexpr uint32_t kOpenAccessWord = 0x1DF64;

// ---- The open-file table ----
extern _OFR** OFT;
extern uint32_t MaxOFR;
extern uint32_t NumOFR;
// Lookups that waited for a busy record.
extern uint32_t gWaitFindOFR;

// Makes the table for the configured ports: 100 slots per port, at least 400. Answers 0 or 1002.
// A table already made is freed first (its records must have been dropped).
[[nodiscard]] int InitOFT(int32_t ports);
// Frees the table (not the records).
void FreeOFT();

// ---- What the store takes from the session's memory bill ----
// The session-billed memory routines install these; until then nothing is billed and every
// request is admitted.
struct tStoreMemoryHooks {
  void (*bill)(int32_t bytes) = nullptr;
  void (*credit)(int32_t bytes) = nullptr;
  // 1 when the current session may have `bytes` more, else 0.
  int (*check)(int32_t bytes) = nullptr;
};
void SetStoreMemoryHooks(const tStoreMemoryHooks& hooks);
const tStoreMemoryHooks& StoreMemoryHooks();
void StoreBillMem(int32_t bytes);
void StoreCreditMem(int32_t bytes);
int StoreCheckSessionMem(int32_t bytes);

// ---- OCBs ----
// A new OCB (InitOCB'd, billed to the session) or null without memory. FreeOCB releases one
// (crediting the bill); null does nothing.
tOCB* NewOCB();
void FreeOCB(tOCB* ocb);
// Frees a listing's directory cursor (tOCB::dirCursor) when FreeOCB frees an OCB that still
// holds one; installed by the owner of the cursors (the server's user lists). Null: none is
// ever left (the cursor is forgotten).
extern void (*gFreeDirCursorProc)(void* cursor);
// Generated documents (the synchronisation documents, types 33 and 34): opening gives the object
// its header and names, each body block is made as the reader asks for it (room bytes at most
// into out; its length and whether it is the last), and FreeOCB ends the generator. Installed by
// messaging; null: the objects open empty and have no body.
struct tGeneratedDocProcs {
  int (*open)(tOCB* object) = nullptr;
  int (*part)(tOCB* object, int32_t room, uint8_t* out, int32_t* length, int32_t* last) = nullptr;
  void (*close)(tOCB* object) = nullptr;
};
extern tGeneratedDocProcs gGeneratedDocProcs;
// Ends the extension transaction an OCB holds (tOCB::transaction) when FreeOCB frees it;
// installed by the extension host. Null: none is ended.
extern void (*gEndTransactionProc)(tOCB* ocb);
// Releases the OCB's search query (crediting the bill); nothing when it has none.
void FreeOCBQuery(tOCB* ocb);
// Zero-fills the OCB: reference count 1, access word 0, item index -1, mode 0, presence index and
// participant number -1.
void InitOCB(tOCB* ocb);
// Makes parent the child's parent, copies the parent's record pointer and adds one reference to
// the parent. A child that already has a parent is reported and relinked.
void LinkOCB(tOCB* child, tOCB* parent);
// Insert at the head of / remove from the current session's open list and retrieval queue; no
// session: nothing.
void LinkOpen(tOCB* ocb);
void UnlinkOpen(tOCB* ocb);
void LinkQ(tOCB* ocb);
void UnlinkQ(tOCB* ocb);
// Moves the head of the session's retrieval queue to its tail.
void CycleOCBQ();
// The first OCB of the type in the current session's open list, else in its retrieval queue,
// else null.
tOCB* FindOCBbyType(int32_t objType);
// The current session's OCB the client names by the number (its open list first, then its
// retrieval queue; objects the server opened for itself are not the client's), else null.
tOCB* FindClientOCB(int32_t clientObjID);

// ---- Open-file records ----
// A new record for the link and fork selector in the lowest free slot, born busy and held
// exclusively by the calling task. Answers 0, 1018 (table full) or 1092 (the session's memory
// limit); *record is null on failure.
[[nodiscard]] int NewOFR(_OFR** record, const tOLink& link, int32_t forkSelector);
// 1 and the record when one is open for the same volume, folder ID, name (exact) and selector;
// else 0. A busy record is waited for (yielding) and the scan starts again.
int FindOFR(const tOLink& link, _OFR** record, int32_t forkSelector);
// Drops one reference (the OCB, when given and the record's data editor, loses its buffer); the
// last one closes the file and frees the record and its slot, and *record becomes null. Answers
// 0, or 1019 for a record that is not in the table.
[[nodiscard]] int DropOFR(_OFR** record, int32_t billed, tOCB* ocb);

// ---- Locks ----
// 1 when the lock was taken, 0 when not (wait 0 and the lock is held elsewhere, or the time-out
// passed; a time-out reports the holder).
int WaitLockExclusive(_OFR* record, int32_t wait);
int WaitLockAppend(_OFR* record, int32_t wait);
int WaitLockShared(_OFR* record, int32_t wait);
// Releasing a lock that is not held is reported and otherwise ignored.
void WaitUnlockExclusive(_OFR* record);
void WaitUnlockAppend(_OFR* record);
void WaitUnlockShared(_OFR* record);

// Closes every file still open in the table at shutdown (busy records are skipped); unless
// quiet, each is reported with "File left open".
void CloseAllOpenFiles(int32_t quiet);

// Waits while the server is active, keeping the session's link alive.
void WaitSecs(int32_t seconds);
void WaitTicks(int32_t ticks);

// ---- Forks and field records of open objects ----
// Opens fork 12 (data) or 13 (resource) of a plain file as its own open-file record (shared with
// an existing one of the same link and fork). 0 or an error; *record is null on failure.
[[nodiscard]] int OpenFork(int16_t fork, _OFR** record, const tOLink& link, int32_t access);
// Makes the OCB address the other fork: a plain file changes records (a missing fork keeps the
// old record and answers 0), a file object changes its header's current fork when keep is set.
// The OCB's current part becomes the fork and its retrieval positions 0. 0 or an error.
[[nodiscard]] int SwitchToFork(int16_t fork, tOCB* ocb, int32_t keep);
// Reads the field-record header at `offset` of the open document's Form part: 4 bytes, 12 when
// they begin with 0. 0, 1007 (the header passes the part) or the read error.
[[nodiscard]] int ReadURecHeader(tOCB* ocb, int32_t offset, tURecHeader* header,
                                 int32_t* headerLength);

// Loads the object's variable data (a document's parts) into its record's data buffer unless
// they are there already, with 4096 bytes of room to grow, billed to the session when the OCB
// holds the record's single-writer slot. History records appended to a document's file while
// its data were not in memory (whole 74-byte records past the parts) are counted into the
// header copy and loaded with the rest. A memory object gets an empty buffer. 0, 1008 (the OCB
// may not change data: access bit 0x20), 1007 (no header for the type), a buffer error or the
// read error (the buffer is closed again).
[[nodiscard]] int GetIntoSM(tOCB* ocb);

// Where the open object's variable data begin and how long they are, from its header copy (and
// its file's size for a text object): 0, 1008 for a type without variable data, 1007 when the
// record has no header for its type.
[[nodiscard]] int ObjVarSize(_OFR* record, int64_t* size, int64_t* offset);
// The name count of the open document's To, Cc, Bcc or Fwd part; 0 for any other part or a
// record that is not a document.
int32_t GetNNames(_OFR* record, int16_t part);

// ---- Seams ----
// Whether the server is active (WaitSecs, WaitTicks) and keeping the session's link alive while
// waiting; null: active, nothing to keep alive.
void SetOpenObjServerActive(int (*active)());
// True once a routine is installed (the default answers otherwise).
bool OpenObjServerActiveInstalled();
void SetOpenObjLinkIdle(void (*idle)());
// True once a routine is installed (the default answers otherwise).
bool OpenObjLinkIdleInstalled();
// Drives the current session's link once (long copies call it between pieces); nothing when
// no routine is installed.
void OpenObjLinkIdle();
