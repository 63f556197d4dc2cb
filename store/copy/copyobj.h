// Copies of stored objects: a document (its parts as the copy flags choose, its attachments with
// files of their own, the forwarding chain), a container with its settings, forms data and
// access list, a file object with both forks; a stored document as a new item, stationery made
// permanent, and the keep-or-undo of a new object.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tNameID;

// Copy flags of the object copies (see fwdchain.h for the forward, chain and name flags).
inline constexpr uint32_t kCopyToCc = 0x0001;
inline constexpr uint32_t kCopyKeepType = 0x0010;
inline constexpr uint32_t kCopyOptions12 = 0x0020;
inline constexpr uint32_t kCopyOrigin = 0x0040;
inline constexpr uint32_t kCopyContents = 0x0080;
inline constexpr uint32_t kCopySubject = 0x0100;
inline constexpr uint32_t kCopyOption2 = 0x0200;
inline constexpr uint32_t kCopyFwdBcc = 0x0400;
inline constexpr uint32_t kCopyNoFlush = 0x0800;
inline constexpr uint32_t kCopyOption10 = 0x4000;
// The flags of a stored document copied as an item, and of stationery made permanent.
inline constexpr uint32_t kCopyDocumentFlags = 0x41B1;
inline constexpr uint32_t kCopyStationeryFlags = 0x0381;
inline constexpr uint32_t kCopyStationeryKeepType = 0x0391;
// The subtype of a rules folder, and the name its folder has beside the container's file.
inline constexpr uint16_t kRulesSubtype = 29;
// "Document copied into itself".
inline constexpr int kCopyIntoItself = 1030;

// Header fields of a container a copy takes over: (offset, length).
struct tCopiedField {
  uint16_t offset;
  uint16_t length;
};
extern const tCopiedField kCopiedContainerFields[];
extern const int kCopiedContainerFieldCount;

// Makes a copy of the open source: into *destination when it is given (its type kept), else a
// new object: an item of `target` (named and placed by `item` with the creation options the
// flags give; a rules folder, subtype 29, as the folder "Rules" of the target's folder with
// *index -1), or without a target a standalone object beside the source (reference count 0,
// the forwarder's name as its From). Containers take their settings and, when the copy is
// empty, their forms data and access list in one journaled change (all of them or none);
// documents their parts as the flags say, attachments with files of their own (a failed one is
// reported and passed over); file objects both forks. On success *destination is open; on
// failure a created destination is undone (KeepOrDestroy) and *destination is null. 0, 1030 (a
// document copied into its own file), 1079 (automatic-forward loop), 1002 or another error.
int CopyObject(tOCB* source, tOCB* target, tOCB** destination, uint32_t flags, int16_t iconID,
               const tNameID* forwarder, const tItemRec* item, int32_t* index);

// The open container copied as a new item of the target (CopyObject with the item's icon).
int CopyContainer(tOCB* source, tOCB* target, uint32_t flags, const tItemRec& item, tOCB** copy);

// Copies the stored document (its attachments with files of their own) as a new item of the
// target, or a new attachment of a target document at *index, with flags 0x41B1 and the item's
// icon. 0 or an error; on failure nothing is left in the target.
int CopyDocument(const tOLink& link, tOCB* target, tItemRec* item, int32_t* index);

// Copies the stationery into the target container as a permanent document (its type kept when
// the target's current item record has bit 3 of its second flags word and is not of type 3),
// with that item's icon, and closes the copy. 0 or an error.
int MakePermCopyFromStationery(tOCB* stationery, tOCB* target);

// Closes the new object (saved when keep is set, else discarded); when it is not kept, or its
// close failed, the item is removed from the parent (the item-removal service), or without a
// parent the object's file is deleted (the physical-deletion service). *object becomes null.
// The close's result.
int KeepOrDestroy(int32_t index, tOCB* parent, tOCB** object, int32_t keep);
