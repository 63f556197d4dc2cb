// Saving and closing objects: FlushData writes an object's header and in-memory data and
// rebuilds its item record in the parent container; CloseOCB is the one way an OCB ends: the
// save-or-discard decision, the actions of certain forms and object types, the release of the
// parent and the drop of the open-file record (deleting objects marked for it).
//
// Threads: the task thread. Other sessions' OCBs keep a record alive; only the last close of an
// object writes what its record holds and closes its file.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;

// tQType: the list the closing OCB is on.
inline constexpr int32_t kCloseListQueue = 0;
inline constexpr int32_t kCloseListOpen = 1;
inline constexpr int32_t kCloseListNone = 2;
// tCloseOptions.
inline constexpr int32_t kCloseSave = 0;
inline constexpr int32_t kCloseDiscard = 1;  // only when this is the record's last reference
inline constexpr int32_t kCloseSplitCommit = 2;
inline constexpr int32_t kCloseSplitCommit2 = 3;

inline constexpr int kObjNoParentRecord = 1081;
inline constexpr int kObjNotAdmin = 1029;
inline constexpr int kObjSMLength = 1007;  // the data buffer disagrees with the header

// Writes the changed header and data of the object and rebuilds its item in the parent (the
// rebuild's own result into *result, the item into *item, each when not null). 0 or the first
// write error. A data buffer whose length disagrees with the size the header records is not
// written: the flush reports "SM length incorrect" and answers 1007, the file unchanged and the
// record still dirty.
[[nodiscard]] int FlushData(tOCB* ocb, int* result, tItemRec* item);
// Writes a container's edited forms data (when its buffer is open) under the record's exclusive
// lock and releases the buffer and its single writer. 0, 1021 (lock) or the write's error.
[[nodiscard]] int SaveConfFormsData(tOCB* ocb);
// CloseOCB with the full close, option 0, extra 0.
int CloseObj(tOCB* ocb, int32_t list);
// Ends the OCB (see the source for the steps): 0 or the first error of the close (the close's
// own, the form action's, the item rebuild's). Everything is unlinked and released even when the
// save fails.
int CloseOCB(tOCB* ocb, int32_t list, int32_t full, int32_t option, int32_t extra);
// The special-form processing of a form ID after a close: 0, 1029 for a form reserved to the
// administrator, or the processing's result for the forms whose result counts.
int ProcessSpecialForms(uint16_t formID, const tItemRec& item);
// True for form IDs below 1000 and for 8000.
bool IsSystemFormDoc(uint16_t formID);
// A saved calendar event (form 161 or 163 of a message-like object) handed to the calendar
// (calendarChanged): its answer; 0 for anything else.
int ObjChangedEvent(tOCB* ocb, tOCB* parent, const tItemRec& item);
// Raises the change event of the item's object (kind 0, the 4-byte change-notice key).
void NotifyFileChanged(const tItemRec& item);
// The OCB's item in its parent; 1081 when the OCB has no parent record.
[[nodiscard]] int GetParentItemRec(tOCB* ocb, tItemRec* item);
// The end of a work form the server runs for itself, as it closes (see gWorkFormStepProc in
// store/memform/formopen.h); null: nothing to end.
extern void (*gWorkFormCloseProc)(tOCB* form);
