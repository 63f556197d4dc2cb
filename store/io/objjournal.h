// Undo journals of object files. A change of a container or document file that takes more than
// one write (moving item records and then rewriting the header, writing a document's parts and
// then its header) first saves what it will overwrite in a journal beside the object, named as
// the object's file with ".$UN" added, and once the change is complete leaves no journal with
// anything in it. The first open of the object after a crash finds the journal and puts the saved
// bytes back, so the object is read as it was before the change or as it is after it, never a
// mixture.
//
// An empty journal is no journal: it holds nothing to undo. A container's journal is emptied in
// place (truncated to nothing in one step) and kept, so that the container's next change writes
// over it instead of making a file; any other object's journal is deleted. A kept journal goes
// with its object (DeleteObjJournal).
//
// Journal file (little-endian), written whole in one write before the change begins:
//   0   8  "QVSUNDO1"
//   8   4  size of the object's file before the change
//   12  4  number of saved ranges N
//   16     N ranges: 4 offset, 4 length L, then the L bytes the file held there
//   end-4  4  CRC-32 of all bytes before it
// A journal that is cut short or fails its check belongs to a change that never began: it is
// emptied or deleted and the file left as it is. Putting the bytes back can itself be cut short:
// the journal stays until it is done, and the next open does it again.
//
// Whether a journal lies beside an object is asked of the disk once per folder: each folder is
// searched for journals at the first question about it, and afterwards this process answers
// "none" from what it found and what it made and deleted since (it is the only writer of its
// post office while it runs). A start (the folder registry loaded afresh) forgets it all, so a
// journal a killed process left is found by the next start's search.
//
// Threads: the task thread only; the caller holds the record's exclusive lock for the change.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "store/record/objtypes.h"

struct _OFR;

// A range of the file a change will overwrite; a length that passes the file's end is cut
// there (the file's old size is kept, and bytes past a shortened end come back from it).
struct tSavedRange {
  int64_t offset = 0;
  int64_t length = 0;
};

// A change that belongs with a change of another container (an item moved from it): at recovery
// the change counts as complete, and only its journal is deleted, when the other container holds
// no journal of its own, counts record `index`, and that record is marked removed by a move
// (item flag 0x0001) and carries `identity` at kJournalIdentityAt (the item's link). Such a
// journal begins "QVSUNDO2" and holds after its fixed part: 2 volume, 4 directory ID, 32 name
// (length byte and at most 31 characters) of the other container, 4 index, the identity bytes.
inline constexpr uint32_t kJournalIdentityAt = 98;
inline constexpr uint32_t kJournalIdentitySize = 38;
struct tJournalUnless {
  tOLink other;
  uint32_t index = 0;
  uint8_t identity[kJournalIdentitySize]{};
};
// BeginObjChange with such a condition (null: none).
[[nodiscard]] int BeginObjChangeUnless(_OFR* record, std::initializer_list<tSavedRange> ranges,
                                       const tJournalUnless* unless);
// Writes the journal of the record's object. 0, or the error (nothing changed; a journal left
// by an earlier failed undo answers 1007 and stays).
[[nodiscard]] int BeginObjChange(_OFR* record, std::initializer_list<tSavedRange> ranges);
// The change is complete: empties (a container's) or deletes the journal. 0 or the error.
[[nodiscard]] int EndObjChange(_OFR* record);
// The change failed part-way: puts the saved bytes back through the record's file and empties
// or deletes the journal. 0 or the first error (the journal then stays for the next open).
int UndoObjChange(_OFR* record);
// Before the object's file is opened: puts back the bytes of a change that a crash interrupted,
// and empties or deletes its journal. 0 when there was none or it was undone; else the error.
[[nodiscard]] int RecoverObjChange(const tOLink& link);
// False when the object is known to have no journal (RecoverObjChange would find nothing to
// undo); true when it may have one. The first question about a folder searches it (other tasks
// may run meanwhile).
bool ObjChangeMayNeedUndo(const tOLink& link);
// Deletes a journal left or kept beside the object (its file is being deleted). Errors are
// ignored.
void DeleteObjJournal(const tOLink& link);
// Forgets what this process found of journals on the disk: for a caller that put journals, or
// files in their place, beside objects itself (tests, fuzz targets), as the next start would.
void ForgetKnownObjJournals();

// How often this process searched a folder for journals, and asked the disk for one journal.
struct tObjJournalLooks {
  uint64_t searches = 0;
  uint64_t asks = 0;
};
tObjJournalLooks ObjJournalLooksForTests();
// Test seam: called when a folder's search has read the folder, before what it found is kept
// (where another task may run while the search waits for the disk).
extern void (*gObjJournalSearchedHook)();
