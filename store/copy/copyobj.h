// Copies of stored objects: a container with its settings and access list as a new item of
// another container, a stored document as a new item, and the keep-or-undo of a new object.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;

// Copy flags of the object copies (see fwdchain.h for the name and chain flags).
inline constexpr uint32_t kCopyKeepType = 0x0010;
inline constexpr uint32_t kCopyOptions12 = 0x0020;
inline constexpr uint32_t kCopyOrigin = 0x0040;
inline constexpr uint32_t kCopyContents = 0x0080;
inline constexpr uint32_t kCopySubject = 0x0100;
inline constexpr uint32_t kCopyOption2 = 0x0200;
inline constexpr uint32_t kCopyFwdBcc = 0x0400;
inline constexpr uint32_t kCopyNoFlush = 0x0800;
inline constexpr uint32_t kCopyOption10 = 0x4000;
// The flags of a stored document copied as an item.
inline constexpr uint32_t kCopyDocumentFlags = 0x41B1;
// "Document copied into itself".
inline constexpr int kCopyIntoItself = 1030;

// Header fields of a container a copy takes over: (offset, length).
struct tCopiedField {
  uint16_t offset;
  uint16_t length;
};
extern const tCopiedField kCopiedContainerFields[];
extern const int kCopiedContainerFieldCount;

// Copies the open container `source` as a new item of `target` named and placed as `item` says
// (its name, icon, subtype with kCopyOptions12): the settings of its header, then its access
// list. On success *copy is the new container, open. On failure the new item is taken out of the
// target again and *copy is null. 0 or the first error.
int CopyContainer(tOCB* source, tOCB* target, uint32_t flags, const tItemRec& item, tOCB** copy);

// Copies the stored document as a new item of the target named as `item` says: its header and
// parts (the origin kept). A document with attachments is not copied (1017): their files are not
// shared between documents. 0 or the first error; on failure nothing is left in the target.
int CopyDocument(const tOLink& link, tOCB* target, tItemRec* item, int32_t* index);

// Closes the new object (saved when keep is set, else discarded); when it is not kept, or its
// close failed, the item is removed from the parent (the item-removal service), or without a
// parent the object's file is deleted (the physical-deletion service). *object becomes null.
// The close's result.
int KeepOrDestroy(int32_t index, tOCB* parent, tOCB** object, int32_t keep);
