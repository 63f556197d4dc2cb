/*
 * Keeps the table of hooks through which the store reaches work owned by other parts, and supplies
 * the built-in edits usable behind those hooks. Item edits take the container's append lock,
 * compute a record's file position from the directory header, shift the records behind it in
 * pieces, and write the header last. Attachment edits follow the same pattern on a document's
 * header and variable data. Three maps hold the actions registered per form ID. The hook table and
 * the maps are plain shared state with no locking of their own.
 */
#include "store/object/objservices.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "task/zqticks.h"
#include "postoffice/server/voltable.h"
#include "store/record/newids.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"

namespace {

tObjServices gServices;

// The map is a local static, so it is built on first use and a registration made during another
// file's static initialization still finds it ready.
std::map<uint16_t, tCloseFormAction>& CloseActions() {
  static std::map<uint16_t, tCloseFormAction> actions;
  return actions;
}
std::map<uint16_t, tSpecialFormProc>& SpecialForms() {
  static std::map<uint16_t, tSpecialFormProc> procs;
  return procs;
}
std::map<uint16_t, tCloseFormAction>& MemActions() {
  static std::map<uint16_t, tCloseFormAction> actions;
  return actions;
}

// The size is taken first and the file's last error is checked afterwards; *length is written only
// when that error is 0. A record without an open file answers kStoreEndOfData.
int FileLength(_OFR* record, int64_t* length) {
  if (record == nullptr || record->file == nullptr) return kStoreEndOfData;
  const int32_t size = record->file->Size();
  const int32_t error = record->file->LastError();
  if (error != 0) return error;
  *length = size;
  return 0;
}

// Moves `count` bytes at `from` of the open file to `to` (either direction), in pieces.
int MoveBytes(_OFR* record, int64_t from, int64_t to, int64_t count) {
  std::vector<uint8_t> piece(64 * 1024);
  const int64_t step = int64_t(piece.size());
  // Moving up must start with the last piece, or the copy would overwrite source bytes not yet
  // read. With 102400 bytes and 65536-byte pieces, offsets 36864 to 102399 go first, then 0 to
  // 36863.
  if (to > from) {
    for (int64_t end = count; end > 0;) {
      const int64_t n = end < step ? end : step;
      end -= n;
      int error = ObjRead(record, int32_t(from + end), int32_t(n), piece.data());
      if (error == 0) error = ObjWrite(record, int32_t(to + end), int32_t(n), piece.data());
      if (error != 0) return error;
    }
  } else {
    // Moving down runs front to back for the same reason. A count of 0, as when the last record is
    // removed, does no reading or writing.
    for (int64_t done = 0; done < count;) {
      const int64_t n = count - done < step ? count - done : step;
      int error = ObjRead(record, int32_t(from + done), int32_t(n), piece.data());
      if (error == 0) error = ObjWrite(record, int32_t(to + done), int32_t(n), piece.data());
      if (error != 0) return error;
      done += n;
    }
  }
  return 0;
}

// Changes only the header in memory; WriteDirHeader must follow. Adding and removing have to pass
// the same type, since it selects which of the two counters moves.
void ChangeItemCounts(_OFR* record, uint16_t type, int change) {
  tDirHeader* header = record->Dir();
  if (ObjHasProp(type, kPropFolderKind)) {
    header->SetFolderCount(uint16_t(header->FolderCount() + change));
  } else {
    header->SetDocCount(uint16_t(header->DocCount() + change));
  }
}

int WriteDirHeader(_OFR* record) {
  ZQFileWriteStep();
  return ObjWrite(record, 0, int32_t(kDirHeaderSize), record->header);
}

int WriteDocHeader(_OFR* record) {
  ZQFileWriteStep();
  return ObjWrite(record, 0, int32_t(kDocHeaderSize), record->header);
}

}  // namespace

// The whole table is replaced, so a hook left null in the new one drops the hook installed before.
// To change a single member, start from a copy of ObjServices().
void SetObjServices(const tObjServices& services) { gServices = services; }
const tObjServices& ObjServices() { return gServices; }

// A negative index is refused before the cast to unsigned, which would turn it into a huge
// position. Type kObjEF has its entries supplied by the listingItem hook; without that hook,
// asking for an entry answers kStoreBadIndex.
int ReadNextItem(tOCB* ocb, int32_t index) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  if (index < 0) return kStoreBadIndex;
  if (ocb->ofr->objType == kObjEF) {
    return gServices.listingItem != nullptr ? gServices.listingItem(ocb, index, &ocb->item)
                                            : kStoreBadIndex;
  }
  return ReadNextItem(*ocb->ofr, uint32_t(index), &ocb->item);
}

int ItemCount(_OFR* record, int32_t* count) {
  if (record == nullptr) return kStoreBadRecord;
  const tDirHeader* header = record->Dir();
  *count = int32_t(header->FolderCount()) + header->DocCount();
  return 0;
}

namespace {

// Adds the item at *index under the container's append lock.
int AddItemLocked(_OFR* record, tItemRec* item, int32_t* index) {
  int32_t count = 0;
  int error = ItemCount(record, &count);
  if (error != 0) return error;
  // An index outside 0 to count turns into an append, and the caller gets the real position back
  // through *index.
  if (*index < 0 || *index > count) *index = count;
  CheckItemWidth(*record, item);
  // This copy restores the header in memory if a later step fails, so its counts do not include a
  // record that was never completed.
  const tDirHeader before = *record->Dir();
  const uint32_t size = before.RecordSize();
  // Computed in 64 bits. If records of 200 bytes began at offset 1000, index 3 would lie at 1600.
  const int64_t at = int64_t(before.ItemsStart()) + int64_t(*index) * size;
  // A record added at the end goes past the counted ones and is counted by the header write
  // that follows: a crash between the two leaves it uncounted. Records that move up to make
  // room are saved in the undo journal first.
  const bool moving = *index < count;
  if (moving) error = BeginObjChange(record, {{0, kDirHeaderSize}, {at, INT64_MAX}});
  if (error != 0) return error;
  if (moving) {
    ZQFileWriteStep();
    // With 10 records and an insert at 7, records 7, 8 and 9 move up by one record size, leaving
    // room for the new one.
    error = MoveBytes(record, at, at + size, int64_t(count - *index) * size);
  }
  if (error == 0) {
    ZQFileWriteStep();
    error = ObjWrite(record, int32_t(at), int32_t(size), item->bytes);
  }
  if (error == 0) {
    ChangeItemCounts(record, item->ObjType(), 1);
    error = WriteDirHeader(record);
  }
  if (error != 0) *record->Dir() = before;
  // A plain append began no journal, so there is none to end or undo.
  if (moving) {
    if (error == 0) {
      error = EndObjChange(record);
    } else {
      (void)UndoObjChange(record);
    }
  }
  return error;
}

// Removes the item at the index under the container's append lock.
int RemoveItemLocked(_OFR* record, int32_t index) {
  int32_t count = 0;
  int error = ItemCount(record, &count);
  if (error != 0) return error;
  if (index < 0 || index >= count) return kStoreBadIndex;
  // The record is read before it is overwritten because its type decides which counter goes down.
  tItemRec item;
  error = ReadItem(*record, uint32_t(index), &item);
  if (error != 0) return error;
  const tDirHeader before = *record->Dir();
  const uint32_t size = before.RecordSize();
  const int64_t at = int64_t(before.ItemsStart()) + int64_t(index) * size;
  // The records after it move down, the file is cut and the header counts one fewer: the undo
  // journal holds the header and everything from the removed record on until all is done.
  error = BeginObjChange(record, {{0, kDirHeaderSize}, {at, INT64_MAX}});
  if (error != 0) return error;
  ZQFileWriteStep();
  error = MoveBytes(record, at + size, at, int64_t(count - index - 1) * size);
  if (error == 0) {
    ZQFileWriteStep();
    // The file ends right after the last record moved. Removing index 7 of 10 moves two records
    // and cuts the file at the start plus 9 record sizes.
    error = ObjSetEOF(record, int32_t(at + int64_t(count - index - 1) * size));
  }
  if (error == 0) {
    ChangeItemCounts(record, item.ObjType(), -1);
    error = WriteDirHeader(record);
  }
  if (error == 0) return EndObjChange(record);
  *record->Dir() = before;
  (void)UndoObjChange(record);
  return error;
}

}  // namespace

// The new sequence number is drawn before the lock is taken, so a failure there leaves the
// container untouched. The lock is released whatever AddItemLocked answers.
int DefaultAddItem(tOCB* parent, tItemRec* item, int32_t* index, int32_t newSequence) {
  _OFR* record = parent->ofr;
  if (newSequence != 0) {
    uint32_t sequence = 0;
    const int error = NewUID(&sequence);
    if (error != 0) return error;
    item->SetU32(136, sequence);
  }
  // Another task adding to the same container waits here: both would take the same place.
  if (WaitLockAppend(record, 1) == 0) return kStoreNoLock;
  const int error = AddItemLocked(record, item, index);
  WaitUnlockAppend(record);
  return error;
}

int DefaultRemoveItem(tOCB* parent, int32_t index) {
  _OFR* record = parent->ofr;
  if (WaitLockAppend(record, 1) == 0) return kStoreNoLock;
  const int error = RemoveItemLocked(record, index);
  WaitUnlockAppend(record);
  return error;
}

int DefaultStuffAttach(tOCB* document, int32_t* index, tAttachment* attachment, tAttOp op) {
  _OFR* record = document->ofr;
  tDocHeader* header = record->Doc();
  const int32_t count = header->AttachCount();
  const int64_t partStart = DocOffset(*header, kPartAtt, 1);
  if (partStart < 0) return kStoreDamaged;
  if (op == kAttInsert && (*index < 0 || *index > count)) *index = count;
  // Only an insert may name the place just past the last record. With 3 attachments, an insert at
  // -1 goes to index 3, while a read, replace or delete at 3 is a bad index.
  if (*index < 0 || *index > count || (op != kAttInsert && *index == count))
    return kStoreBadIndex;
  const int64_t at = partStart + int64_t(*index) * kAttachmentSize;
  switch (op) {
    case kAttRead:
      return ObjRead(record, int32_t(at), int32_t(kAttachmentSize), attachment->bytes);
    case kAttReplace:
      ZQFileWriteStep();
      return ObjWrite(record, int32_t(at), int32_t(kAttachmentSize), attachment->bytes);
    case kAttInsert:
    case kAttDelete:
      break;
  }
  // This is the end of all variable data, not just of the attachments, so whatever follows the
  // attachment records moves along with them.
  const int64_t end = int64_t(kDocHeaderSize) + DocVarSize(*header);
  int error = 0;
  if (op == kAttInsert) {
    ZQFileWriteStep();
    error = MoveBytes(record, at, at + kAttachmentSize, end - at);
    if (error == 0) {
      ZQFileWriteStep();
      error = ObjWrite(record, int32_t(at), int32_t(kAttachmentSize), attachment->bytes);
    }
    if (error == 0) header->SetU16(224, uint16_t(count + 1));
  } else {
    ZQFileWriteStep();
    error = MoveBytes(record, at + kAttachmentSize, at, end - at - kAttachmentSize);
    if (error == 0) {
      ZQFileWriteStep();
      error = ObjSetEOF(record, int32_t(end - kAttachmentSize));
    }
    if (error == 0) header->SetU16(224, uint16_t(count - 1));
  }
  if (error == 0) error = WriteDocHeader(record);
  return error;
}

// Answers 0 without touching the item when the object has no open record or its type lacks
// kPropMessage. The parent is not used.
int DefaultObjToItem(tOCB* object, tItemRec* item, tOCB* /*parent*/) {
  _OFR* record = object->ofr;
  if (record == nullptr || !ObjHasProp(object->objType, kPropMessage)) return 0;
  item->SetModified(ZQTaskRoughDateTime(nullptr));
  int64_t size = 0;
  int64_t offset = 0;
  int64_t length = 0;
  // When the length or the variable size can't be found, the item keeps the size it had and the
  // rebuild goes on.
  if (FileLength(record, &length) == 0 &&
      ObjVarSizeOf(uint16_t(object->objType), record->header, kOFRHeaderRoom, uint32_t(length),
                   &size, &offset) == 0) {
    // Bytes are rounded up to whole kilobytes: 1024 gives 1 and 1025 gives 2.
    item->SetSize(LongToItemSize(int32_t((size + offset + 1023) / 1024)));
  }
  if (ObjHasProp(object->objType, kPropDocument)) {
    const tDocHeader* header = record->Doc();
    item->SetSiteID(header->SiteID());
    item->SetUID(header->UID());
    uint8_t subject[42];
    const uint8_t* source = header->Subject();
    // The buffer holds a length byte and 41 characters, so a longer subject is cut. An empty one
    // leaves the item's subject as it was.
    subject[0] = source[0] < 41 ? source[0] : 41;
    std::memcpy(subject + 1, source + 1, subject[0]);
    if (subject[0] != 0) item->SetSubject(subject);
  }
  return 0;
}

int DefaultUniqueName(uint16_t type, uint32_t /*kind*/, int16_t /*volume*/, int32_t /*dirID*/,
                      uint8_t name[32]) {
  uint32_t id = 0;
  const int error = NewUID(&id);
  if (error != 0) return error;
  // A UID is never handed out twice, so the name is new in every folder.
  char text[16];
  // The name is one letter and eight hexadecimal digits, stored behind a length byte of 9: UID
  // 0x1A2B of a type without kPropContainer becomes M00001A2B.
  const int n = std::snprintf(text, sizeof text, "%c%08X", ObjHasProp(type, kPropContainer) ? 'F' : 'M', id);
  name[0] = uint8_t(n);
  std::memcpy(name + 1, text, size_t(n));
  return 0;
}

int DefaultPhysDelete(const tOLink& link) {
  CFile* file = nullptr;
  int error = MakeFileRef(&file);
  if (error != 0) return error;
  // A positive volume is converted from a volume ID to a reference; zero or a negative value is
  // passed on as it is.
  const int16_t vref = link.link.volume > 0 ? VolIDtoVRef(link.link.volume) : link.link.volume;
  // A journal a crash left beside the object goes with it.
  DeleteObjJournal(link);
  if (ObjHasProp(link.type, kPropContainer)) {
    // The container's file, then its folder.
    error = file->IByFID(vref, link.link.dirID, link.link.name);
    if (error == 0) error = file->Delete();
    // Error 4105 from the file step does not stop the removal of the folder, whose own result then
    // becomes the answer.
    if (error == 0 || error == 4105) {
      error = file->IByFID(vref, link.link.dirID, nullptr);
      if (error == 0) error = file->DeleteDir();
    }
  } else {
    error = file->IByFID(vref, link.link.dirID, link.link.name);
    if (error == 0) error = file->Delete();
  }
  DestroyFileRef(file);
  return error;
}

// Registering a form ID again replaces its action, and null erases the entry. The maps therefore
// hold no null actions, and a null from a find function means nothing is registered.
void RegisterCloseFormAction(uint16_t formID, tCloseFormAction action) {
  if (action == nullptr) {
    CloseActions().erase(formID);
  } else {
    CloseActions()[formID] = action;
  }
}

void RegisterMemFormAction(uint16_t formID, tCloseFormAction action) {
  if (action == nullptr) {
    MemActions().erase(formID);
  } else {
    MemActions()[formID] = action;
  }
}

tCloseFormAction FindCloseFormAction(uint16_t formID) {
  auto it = CloseActions().find(formID);
  return it == CloseActions().end() ? nullptr : it->second;
}

tCloseFormAction FindMemFormAction(uint16_t formID) {
  auto it = MemActions().find(formID);
  return it == MemActions().end() ? nullptr : it->second;
}

void RegisterSpecialForm(uint16_t formID, tSpecialFormProc proc) {
  if (proc == nullptr) {
    SpecialForms().erase(formID);
  } else {
    SpecialForms()[formID] = proc;
  }
}

tSpecialFormProc FindSpecialForm(uint16_t formID) {
  auto it = SpecialForms().find(formID);
  return it == SpecialForms().end() ? nullptr : it->second;
}

// Empties all three maps at once, so every form action needed afterwards must be registered again.
void ClearFormActions() {
  CloseActions().clear();
  MemActions().clear();
  SpecialForms().clear();
}
