// The container item scan: walks the item records of an open container (or the attachment list
// of a document) from a position forward or backward and stops at the first record that meets
// one of the criteria of a flag word; the record found stays in the OCB as its current item.
// Also the delete-right test of an item and the test for items the user may undelete.
//
// Threads: the task thread only. The scan reads records one at a time; between them other tasks
// may run (the unread-table routines may yield).
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;
struct tUPShared;

// Criteria flags of ScanFileList (tested in this order for each record).
enum tScanFlag : uint32_t {
  kScanUnreadTracked = 0x1,       // live, unread-tracked, with a sequence number
  kScanNotAbove = 0x2,            // live message-like at or below the template's sequence
  kScanNextUnread = 0x4,          // next unread for the session's user
  kScanName = 0x8,                // live, same name (and subject when the template has one)
  kScanSameOrigin = 0x10,         // same origin site and kind as the first live record
  kScanLink = 0x20,               // live, same link
  kScanNoConfUnread = 0x40,       // with 0x4: conferences are not looked at
  kScanLinkedOnly = 0x80,         // with 0x20: only linked containers
  kScanNotUnsent = 0x100,         // with 0x20 / 0x10000: not unsent
  kScanContainerKind = 0x200,     // live container of the template's kind word
  kScanSizeLimit = 0x400,         // with 0x4: not larger than the template's size
  kScanSequence = 0x800,          // live, same sequence number
  kScanNotMessage = 0x1000,       // kind filter: not message-like
  kScanMessage = 0x2000,          // kind filter: message-like
  kScanLooseAttach = 0x4000,      // kind filter: item flag 0x2000
  kScanDeleted = 0x8000,          // kind filter: deleted items the user may undelete
  kScanSiteUID = 0x10000,         // live, same site ID and UID
  kScanFileDocs = 0x20000,        // kind filter: file data, texts and documents
  kScanFiltered = 0x40000,        // kind filter: every record, through the OCB's search filter
  kScanIdentity = 0x80000,        // live, item identity equal to the template's site ID and UID
  kScanNotLinked = 0x100000,      // with 0x200: not a linked container
};

// Delete rights of the access word.
inline constexpr uint32_t kAccessDeleteAny = 0x0004;
inline constexpr uint32_t kAccessDeleteOwn = 0x0100;
// The second flags word's bits that say a delete can be undone.
inline constexpr uint16_t kFlags2Undoable = 0x0002 | 0x0040;

// 1 when the record carries neither the deleted nor the removed-by-a-move flag.
bool LiveItem(const tItemRec& item);

// 0 when the CID may delete the item of the OCB's container, else 1030: a protected item never;
// one's own item (the creator's CID, none for an item flagged 0x0800) with the delete-own right,
// another's with the delete-any right.
int CheckDeleteMove(const tOCB* ocb, const tItemRec& item, uint32_t cid);

// Scans from *position (see the header comment): 0 and *position the record found (the OCB's
// current item), or -1 when none; 1014 for an object that is neither a container, a document nor
// a list of search hits; or a read error.
int ScanFileList(tOCB* ocb, int32_t forward, int32_t* position, const tItemRec& templ,
                 uint32_t flags);
// The first live item of the container named `name` (whole, overflow included), from position 0:
// 0 and the item as the OCB's current item, 1081 when there is none, or an error.
int FindByName(tOCB* ocb, const uint8_t* name);
// 1 when the OCB's current item is deleted (not removed by a move), the delete can be undone and
// the CID may delete it; else 0. The item argument is not looked at.
int IsDeleted(tOCB* ocb, const tItemRec* item, uint32_t cid);

// What the scan takes from the user's unread table beyond the retrieval's routines
// (store/retrieve/retrservices.h). Defaults: nothing to clear (0).
struct tScanServices {
  // Clears the item's unread mark in the profile's table: 0 or an error.
  int (*confClrUnRead)(tUPShared* profile, int16_t volume, int32_t dirID, uint32_t sequence,
                       uint16_t msgNumber) = nullptr;
};
void SetScanServices(const tScanServices& services);
const tScanServices& ScanServices();
