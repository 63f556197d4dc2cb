/*
 * Saves changed objects and closes them. A close first decides whether this user of the shared
 * record may save, runs the actions of the object's type, and then flushes: data first, the
 * describing header after it, and last the item or attachment record in the parent. The parent,
 * the companion and the list links are released after that, because the flush and the form
 * processing read through the parent. Dirty marks on the shared record drive the whole path, and a
 * failed write puts them back so that a later flush can try again. Optional services are called
 * through a table whose entries may be null.
 */
#include "store/object/objclose.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqtaskreport.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"
#include "store/record/newids.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"
#include "store/io/storereport.h"

namespace {

constexpr int16_t kHistoryChanged = 11;
// A save of one of these calls for processing when the form is new or changed; CloseOCB gives 70
// and 127 conditions of their own.
constexpr uint16_t kFormsWithProcessing[] = {38, 39, 57, 65, 80, 82, 84, 88, 104,
                                             105, 106, 117, 118, 124, 126};

bool MessageLike(int32_t type) { return ObjHasProp(uint32_t(type), kPropMessage); }

// Gives 0 both for a record without a file and for a failed size query, so a caller cannot tell
// these from an empty file.
int64_t RecordFileSize(_OFR* record) {
  if (record->file == nullptr) return 0;
  const int32_t size = record->file->Size();
  return record->file->LastError() == 0 ? size : 0;
}

// Writes the in-memory data of a message-like object or chat; the header follows in the caller.
int WriteDataBuffer(tOCB* ocb, int64_t size, int64_t offset) {
  _OFR* r = ocb->ofr;
  tDocHeader* header = r->Doc();
  if (int64_t(r->data.length) != size) {
    // Writing the buffer would leave a file whose header describes other parts than it holds.
    ReportFile(r->link, kObjSMLength, "SM length incorrect (ObjSize=%ld, sm.Len=%ld", int32_t(size),
               r->data.length);
    return kObjSMLength;
  }
  // The end of file is set after the data so that a shorter version leaves no old tail: offset 400
  // and size 100 make the file end at 500.
  ZQFileWriteStep();
  int error = ObjWrite(r, int32_t(offset), r->data.length, smBytes(&r->data));
  if (error == 0) {
    ZQFileWriteStep();
    error = ObjSetEOF(r, int32_t(offset + size));
  }
  if (error != 0) return error;
  // The buffer's flags are added to those of the header, and none is taken away. They reach the
  // disk with the caller's header write.
  header->SetU16(310, uint16_t(header->FormsFlags() | r->data.flags));
  return 0;
}

// Reads the item afresh from the parent's record, updates it, writes it back and then tells the
// clients and listeners. *error stops the work at the step that failed; *result receives the
// answer of the rebuild service, which stops nothing.
void RebuildContainerItem(tOCB* ocb, bool changed, uint16_t pendingIcon, int* result,
                          tItemRec* itemOut, int* error) {
  _OFR* r = ocb->ofr;
  tOCB* parent = ocb->parent;
  _OFR* pr = ocb->parentOFR;
  const tObjServices& services = ObjServices();
  tItemRec item;
  *error = ReadItem(*pr, uint32_t(ocb->itemIndex), &item);
  if (*error != 0) return;
  const int16_t oldSize = item.Size();
  const int rebuilt =
      (services.objToItem != nullptr ? services.objToItem : DefaultObjToItem)(ocb, &item, parent);
  if (result != nullptr) *result = rebuilt;
  if (ObjHasProp(uint32_t(ocb->objType), kPropFileData)) {
    // Both bits are cleared and decided anew, so a finished upload loses its partial mark. A
    // partial upload gets both bits; a finished one gets kItemUnapproved alone, and just when the
    // parent's header asks for it.
    uint16_t flags = uint16_t(item.Flags() & ~(kItemUnapproved | kItemPartial));
    if ((pr->Dir()->U16(548) & 0xC0) != 0 || ocb->partialUpload != 0) flags |= kItemUnapproved;
    if (ocb->partialUpload != 0) flags |= kItemPartial;
    item.SetFlags(flags);
    item.SetKindWord(0);
    // The file's comment is what its item shows as the subject.
    if (r != nullptr && r->comment[0] != 0) item.SetSubject(r->comment);
    if (ocb->partialUpload == 0) MonitorLog(1005, item.Name());
  }
  // Only the growth of the item is billed, which is why its old size was read before the rebuild
  // changed it.
  if ((parent->state & kOCBNoDiskBill) == 0 && MessageLike(ocb->objType)) {
    BillDiskSpace(nullptr, int32_t(ItemSizeToLong(item.Size()) - ItemSizeToLong(oldSize)));
  }
  // A change of content gives the item a new number, while a flush for a stale item alone keeps
  // the old one. If NewUID fails, the item is still written, with its old number.
  if ((ocb->objType == kObjDocument || ocb->objType == kObjText) && parent->objType == kObjConf &&
      changed) {
    uint32_t sequence = 0;
    if (NewUID(&sequence) == 0) {
      item.SetU32(136, sequence);
      if (sgd != nullptr) {
        item.SetFlags(uint16_t(item.Flags() & ~kItemForeignCreator));
        item.SetU32(146, sgd->clientID);
      }
    }
  }
  // Zero means that no icon is pending, and the icon of the rebuilt item stays.
  if (pendingIcon != 0) item.SetIconID(int16_t(pendingIcon));
  ZQFileWriteStep();
  *error = WriteItem(*pr, uint32_t(ocb->itemIndex), &item);
  if (*error != 0) return;
  if (itemOut != nullptr) *itemOut = item;
  ObjFlush(pr);
  // The parent's buffer takes the new item only after the write succeeded, so it does not run
  // ahead of the stored record.
  parent->item = item;
  if (sgd != nullptr && services.sendItemData != nullptr) {
    // A parent with retrStep set is used directly; otherwise the session's own OCB for the same
    // container is looked up, and nothing is sent if there is none.
    tOCB* shown = parent->retrStep != 0 ? parent : FindSessionOCB(pr);
    if (shown != nullptr) services.sendItemData(shown->clientObjID, ocb->itemIndex, parent, r->newItem);
  }
  if ((ocb->state & kOCBHistory) != 0) {
    *error = ObjChangedEvent(ocb, parent, item);
    if (*error != 0) return;
  }
  if (!ObjHasProp(uint32_t(ocb->objType), kPropContainer) && services.globalItemUpdate != nullptr) {
    services.globalItemUpdate(parent, ocb->itemIndex);
  }
  // Cleared only now because sendItemData above is given the flag. An error from the change event
  // returns earlier and leaves it set.
  r->newItem = 0;
  NotifyFileChanged(item);
}

// The attachment record is read, changed and replaced through one service, working on a local copy
// of the index so that ocb->itemIndex stays as it is.
void RebuildAttachment(tOCB* ocb, int* error) {
  tOCB* parent = ocb->parent;
  const tObjServices& services = ObjServices();
  auto stuff = services.stuffAttach != nullptr ? services.stuffAttach : DefaultStuffAttach;
  tAttachment record;
  int32_t index = ocb->itemIndex;
  *error = stuff(parent, &index, &record, kAttRead);
  if (*error != 0) return;
  int64_t size = 0;
  int64_t offset = 0;
  (void)ObjVarSizeOf(uint16_t(ocb->objType), ocb->ofr->header, kOFRHeaderRoom,
                     uint32_t(RecordFileSize(ocb->ofr)), &size, &offset);
  if (ocb->partialUpload == 0) MonitorLog(1006, record.bytes + 24);
  // Rounds up to whole kilobytes: 1 and 1024 bytes give 1, 1025 give 2, and an empty file gives 0.
  record.SetS16(22, LongToItemSize(int32_t((size + 1023) / 1024)));
  uint16_t flags = uint16_t(record.U16(14) & ~kItemPartial);
  if (ocb->partialUpload != 0) flags |= kItemPartial;
  record.SetU16(14, flags);
  record.SetAttachFlags(uint16_t(record.AttachFlags() & 0x00FF));
  ZQFileWriteStep();
  *error = stuff(parent, &index, &record, kAttReplace);
  if (*error == 0 && sgd != nullptr && services.updateAttach != nullptr) {
    services.updateAttach(parent, index);
  }
}

// A new document written whole under its new name takes the object's name (never replacing a
// file there). An open file is not renamed: it is closed for the rename and opened again.
int NameIntoPlace(_OFR* r) {
  int error = r->file->Close(0);
  if (error == 0) {
    ZQFileWriteStep();
    error = r->file->Rename(r->link.link.name);
    // The flag falls with the rename itself, so a failed reopen does not make a later flush rename
    // again. The file is reopened even when the rename failed, and then the rename's error is the
    // one returned.
    if (error == 0) r->unnamed = 0;
    const int opened = r->file->Open(fsReadWrite, fsShareReadWrite);
    if (error == 0) error = opened;
  }
  return error;
}

bool InList(const uint16_t* list, size_t count, uint16_t id) {
  for (size_t i = 0; i < count; ++i) {
    if (list[i] == id) return true;
  }
  return false;
}

}  // namespace

// Writes the object's content when dirty is set, then its record in the parent when itemStale is
// set. With neither mark it returns 0 and leaves *result and *itemOut untouched. A record without
// a file skips the first part and keeps its dirty mark.
int FlushData(tOCB* ocb, int* result, tItemRec* itemOut) {
  _OFR* r = ocb->ofr;
  if (r == nullptr || (r->dirty == 0 && r->itemStale == 0)) return 0;
  bool changed = false;
  uint16_t pendingIcon = 0;
  if (r->dirty != 0 && r->file != nullptr) {
    // The mark is cleared before the writing and put back as it was on failure. Bit 0 stands for
    // changed content; with other bits alone the object is written but does not count as changed.
    const int32_t mark = r->dirty;
    changed = (mark & 1) != 0;
    r->dirty = 0;
    const tObjServices& services = ObjServices();
    if (changed && (ocb->state & kOCBHistory) != 0 && sgd != nullptr &&
        services.appendHistory != nullptr) {
      (void)services.appendHistory(ocb, kHistoryChanged);
    }
    int64_t size = 0;
    int64_t offset = 0;
    if (ObjVarSizeOf(r->objType, r->header, kOFRHeaderRoom, uint32_t(RecordFileSize(r)), &size,
                     &offset) != 0) {
      // An offset of 0 also keeps the header from being written below.
      size = 0;
      offset = 0;
    }
    int error = 0;
    bool journaled = false;
    if (ObjHasProp(r->objType, kPropContainer)) error = SaveConfFormsData(ocb);
    if (error == 0 && (MessageLike(r->objType) || r->objType == kObjChat) && smIsOpen(&r->data)) {
      tDocHeader* header = r->Doc();
      uint32_t varSize = uint32_t(r->data.length);
      // The conversion can change the header and the length of the data, so both the length and
      // the size are taken again before WriteDataBuffer compares them.
      error = ConvertDocFormat(nullptr, header, smBytes(&r->data), &varSize);
      if (error == 0) {
        r->data.length = int32_t(varSize);
        size = DocVarSize(*header);
        // The parts are written in place and the header that describes them last: until both
        // are on the disk the old file is kept in the undo journal (a new document still under
        // its new name needs none: it is named into place once whole).
        if (int64_t(r->data.length) == size && offset != 0 && r->unnamed == 0) {
          error = WaitLockExclusive(r, 1) != 0 ? 0 : int(kStoreNoLock);
          if (error == 0) {
            error = BeginObjChange(r, {{0, INT64_MAX}});
            journaled = error == 0;
            // The lock is held on only when the journal was begun; the release further down
            // depends on journaled and would miss this case.
            if (!journaled) WaitUnlockExclusive(r);
          }
        }
      }
      if (error == 0) error = WriteDataBuffer(ocb, size, offset);
      if (error == 0) {
        // The icon is taken out for the item, and offset 312 is cleared before the header is
        // written. Setting itemStale makes the parent's record follow the new content.
        pendingIcon = header->PendingIcon();
        header->SetU16(312, 0);
        r->itemStale = 1;
      }
    }
    if (error == 0 && offset != 0) {
      if (FileDbg != 0) {
        ZQprintf("Flushing Obj %d  O=%ld Size=%ld\n", ocb->clientObjID, int32_t(offset), int32_t(size));
      }
      ZQFileWriteStep();
      error = ObjWrite(r, 0, int32_t(offset), r->header);
    }
    // The journal is ended or undone while the lock is still held, so that others who wait for the
    // lock do not meet a half-written file.
    if (journaled) {
      if (error == 0) {
        error = EndObjChange(r);
      } else {
        (void)UndoObjChange(r);  // the old file back, as the next start would find it
      }
      WaitUnlockExclusive(r);
    }
    if (error == 0 && r->unnamed != 0) error = NameIntoPlace(r);
    if (error != 0) {
      r->dirty = mark;  // nothing of it is lost: a later flush tries again
      return error;
    }
    ObjFlush(r);
  }
  // An object without a parent or an index has no record to bring up to date; its stale mark is
  // simply dropped at the end.
  if (r->itemStale != 0 && ocb->parent != nullptr && ocb->parentOFR != nullptr &&
      ocb->itemIndex >= 0) {
    r->itemStale = 0;
    int error = 0;
    if (ObjHasProp(uint32_t(ocb->parent->objType), kPropContainer) && ocb->parent->objType != kObjEF) {
      RebuildContainerItem(ocb, changed, pendingIcon, result, itemOut, &error);
    } else if (ObjHasProp(uint32_t(ocb->parent->objType), kPropDocument) &&
               ObjHasProp(uint32_t(ocb->objType), kPropFileData)) {
      RebuildAttachment(ocb, &error);
    }
    if (error != 0) return error;
  }
  r->itemStale = 0;
  return 0;
}

// Hands the container's in-memory forms data to the service that stores it, under the exclusive
// lock, and closes the buffer. With no buffer open there is nothing to do and the result is 0. The
// editor is reset because it edited the buffer that is now gone.
int SaveConfFormsData(tOCB* ocb) {
  _OFR* r = ocb->ofr;
  if (!smIsOpen(&r->data)) return 0;
  if (WaitLockExclusive(r, 1) == 0) return kStoreNoLock;
  const tObjServices& services = ObjServices();
  ZQFileWriteStep();
  const int error = services.replaceFormsData != nullptr
                        ? services.replaceFormsData(r, smBytes(&r->data), r->data.length, r->data.flags)
                        : int(kStoreBadType);
  smClose(&r->data);
  r->dataEditor = nullptr;
  WaitUnlockExclusive(r);
  return error;
}

// Called on the full close of a kObjWorkForm object when set, before the save and before anything
// is released.
void (*gWorkFormCloseProc)(tOCB* form) = nullptr;

int CloseObj(tOCB* ocb, int32_t list) { return CloseOCB(ocb, list, 1, kCloseSave, 0); }

// A nonzero full runs the whole close: actions, save, unlinking and release of the parent. With 0
// just one reference is given up, which is how an object lets go of its parent. In both cases the
// OCB is freed when its last reference goes. A null ocb is logged and answered with 0.
int CloseOCB(tOCB* ocb, int32_t list, int32_t full, int32_t option, int32_t extra) {
  if (ocb == nullptr) {
    ReportLog("CloseObj: OCB is NULL");
    ZQTaskTraceback();
    return 0;
  }
  _OFR* r = ocb->ofr;
  // Bytes an upload gathered reach the file before anything of the close reads or writes it.
  if (r != nullptr) {
    if (const int held = ObjFlushGathered(r, nullptr)) ReportFile(r->link, held, "Upload failure");
  }
  if (FileDbg != 0) {
    ZQprintf("Closing obj %d", ocb->clientObjID);
    if (r != nullptr) {
      ZQprintf(" (%d,%ld,%#s)", int(r->link.link.volume), r->link.link.dirID, r->link.link.name);
    }
    if (sgd != nullptr) {
      ZQprintf(" Sess %u\n", unsigned(sgd->sessNum));
    } else {
      ZQprintf("\n");
    }
  }
  int error = 0;
  int actionResult = 0;
  int rebuildResult = 0;
  bool special = false;
  uint16_t specialForm = 0;
  tItemRec specialItem;
  tOLink deleteLink;
  bool applyModel = false;
  tOLink modelLink;
  if (full != 0) {
    // Saving one occurrence of a repeating calendar event splits the series first.
    if ((option == kCloseSplitCommit || option == kCloseSplitCommit2) && r != nullptr &&
        MessageLike(ocb->objType) && ObjServices().calendarSplit != nullptr) {
      const uint16_t formID = r->Doc()->FormID();
      if (formID == 161 || formID == 163)
        actionResult = ObjServices().calendarSplit(ocb, ocb->parent, option);
    }
    // The save decision.
    bool saving = true;
    bool changed = false;
    if (r != nullptr) {
      // Permissions have an editor and a dirty mark of their own, so closing them does not depend
      // on who edits the data.
      const bool acl = ocb->objType == kObjACL;
      const tOCB* editor = acl ? r->aclEditor : r->dataEditor;
      const int32_t dirtyMark = acl ? r->aclDirty : r->dirty;
      changed = (dirtyMark & 1) != 0;
      saving = dirtyMark != 0 || r->itemStale != 0;
      // While someone is editing, a close by another user does not save, and the marks stay for
      // the editor's own close. The editor's save can be held back too.
      if (editor != nullptr && (editor != ocb || r->saveHeldBack != 0)) saving = false;
      // Discarding drops the marks only when nobody else shares the record; with 2 references the
      // save goes on as decided above.
      if (option == kCloseDiscard && saving && r->objType != kObjQVF && ocb->objType != kObjACL &&
          r->refCount == 1) {
        r->dirty = 0;
        r->itemStale = 0;
        saving = false;
      }
    }
    // Actions by type.
    switch (ocb->objType) {
      case kObjFolder:
        // A model folder's model goes to the members once the folder is closed.
        if (ocb->mode == kModelFolderMode && r != nullptr) {
          applyModel = true;
          modelLink = r->link;
        }
        break;
      case kObjMessage:
      case kObjForm:
      case kObjFormDoc:
      case kObjDocument: {
        // A retrieval closed in the middle of a mail list's names leaves its list open.
        if (ocb->nameExpansion != nullptr && ObjServices().nameExpansionClosing != nullptr)
          ObjServices().nameExpansionClosing(ocb);
        if (r == nullptr) break;
        const uint16_t formID = r->Doc()->FormID();
        const bool isNew = r->newItem != 0;
        // Form 38 is processed when new or changed, form 70 on any save, even one for a stale item
        // alone, and form 127 only when its content changed.
        if (InList(kFormsWithProcessing, std::size(kFormsWithProcessing), formID)) {
          special = saving && (isNew || changed);
        } else if (formID == 70) {
          special = saving;
        } else if (formID == 127) {
          special = saving && changed;
        }
        // The action runs even when nothing is saved and is told so by its arguments. It comes
        // before the flush, which therefore writes what the action changed in the record.
        if (tCloseFormAction action = FindCloseFormAction(formID)) {
          actionResult = action(ocb, saving ? 1 : 0, changed ? 1 : 0, extra);
        }
        if (special) specialForm = formID;
        break;
      }
      case kObjACL:
        if (r != nullptr && r->aclEditor == ocb) {
          // Permissions are stored here as part of the container's header. Saving is then switched
          // off so that the general flush below does not run for them.
          if (saving) {
            if (ObjServices().processACL != nullptr) actionResult = ObjServices().processACL(ocb);
            ZQFileWriteStep();
            const int written = ObjWrite(r, 0, int32_t(kDirHeaderSize), r->header);
            if (written != 0) ReportFile(r->link, written, "Saving permissions");
          }
          r->aclDirty = 0;
          r->aclEditor = nullptr;
          saving = false;
        }
        break;
      case kObjMemForm:
        if (r != nullptr) {
          const uint16_t formID = r->Doc()->FormID();
          // Only a form the server made is applied by its close action: those carry the memory
          // forms' name; a memory copy of a document opened as stationery has none, whatever
          // form ID the document carries.
          const bool serverForm = r->link.link.name[0] != 0;
          // The reminder form's OK: its snooze is stamped.
          if (formID == 66 && option == kCloseDiscard && serverForm &&
              ObjServices().reminderClosed != nullptr)
            ObjServices().reminderClosed(ocb);
          if (saving && changed && serverForm) {
            if (tCloseFormAction action = FindMemFormAction(formID)) {
              actionResult = action(ocb, 1, 1, extra);
            }
          }
          if (ObjServices().memFormClosing != nullptr) ObjServices().memFormClosing(ocb);
          // A memory form is never written itself.
          r->dirty = 0;
          r->itemStale = 0;
          saving = false;
        }
        break;
      case kObjChat:
        if (r != nullptr && ObjServices().chatClosing != nullptr) ObjServices().chatClosing(ocb);
        break;
      case kObjInvite:
        if (ObjServices().chatClosing != nullptr) ObjServices().chatClosing(ocb);
        break;
      case kObjWorkForm:
        // This case ends before the unlinking and the reference count, so the OCB stays open and
        // on its list.
        if (r != nullptr && r->Doc()->FormID() == 121 && list == kCloseListQueue && extra == 0)
          return 0;
        if (gWorkFormCloseProc != nullptr) gWorkFormCloseProc(ocb);
        break;
      default:
        break;
    }
    // The save.
    if (r != nullptr && saving) {
      // A failed save is reported, but the close still goes on to release everything; the error is
      // returned at the end and the form's processing is dropped.
      const int flushed = FlushData(ocb, &rebuildResult, &specialItem);
      if (flushed != 0) {
        ReportFile(r->link, flushed, "Saving file");
        error = flushed;
        special = false;
      }
    }
    // An upload that did not complete leaves its item or attachment record partial, with the
    // fork to resume.
    if (r != nullptr && ocb->partialUpload != 0 && ObjServices().partialFile != nullptr)
      ObjServices().partialFile(ocb);
    // The processing reads the document through its item in its container: a document opened
    // by its link alone (the server's own edits of a configuration document) has none and is
    // not processed again.
    if (special && ocb->parentOFR != nullptr) {
      (void)GetParentItemRec(ocb, &specialItem);
    } else {
      special = false;
    }
    ocb->retrStep = 0;
    if (list == kCloseListQueue) UnlinkQ(ocb);
    if (list == kCloseListOpen) UnlinkOpen(ocb);
    if ((list == kCloseListQueue || list == kCloseListOpen) && ocb->objType == kObjConf &&
        r != nullptr && r->presence != nullptr && ObjServices().leavePresence != nullptr)
      ObjServices().leavePresence(ocb);
    // Gives up one reference to the parent without saving it. What needs the parent has to come
    // before this point, as the item read for the special forms does.
    if (ocb->parent != nullptr) {
      (void)CloseOCB(ocb->parent, kCloseListNone, 0, kCloseDiscard, extra);
      ocb->parent = nullptr;
      ocb->parentOFR = nullptr;
    }
    if (ocb->companion != nullptr) {
      tOCB* companion = ocb->companion;
      // Taken off the OCB first, so nothing that runs during the companion's own close can reach
      // it from here.
      ocb->companion = nullptr;
      (void)CloseObj(companion, kCloseListNone);
    }
    if (ocb->scheduler != nullptr && ObjServices().releaseScheduler != nullptr)
      ObjServices().releaseScheduler(ocb);
    ocb->scheduler = nullptr;
    MonitorLog(1022, ocb->name);
  }
  if (--ocb->refCount <= 0) {
    if (r != nullptr) {
      // Copied because DropOFR may end the record. It gets the address of r, and a null r
      // afterwards is the sign that the record is gone; only then may the file be deleted, as
      // other users could still have it open.
      deleteLink = r->link;
      if ((ocb->objType == kObjEF || ocb->objType == kObjSearch) && smIsOpen(&ocb->listing))
        smClose(&ocb->listing);
      const int dropped = DropOFR(&r, 1, ocb);
      if (dropped != 0) {
        ReportFile(deleteLink, dropped, "Dropping OFR");
      } else if ((ocb->state & kOCBDeleteLast) != 0 && r == nullptr &&
                 deleteLink.link.volume != kVolMemory) {
        const tObjServices& services = ObjServices();
        (void)(services.physDelete != nullptr ? services.physDelete : DefaultPhysDelete)(deleteLink);
      }
    }
    FreeOCB(ocb);
  }
  // The OCB may be freed by now, so these steps work from the copies of the form ID, item and link
  // made earlier. For the result an error comes first, then the answer of the type's action, then
  // that of the item rebuild.
  if (error == 0 && special) error = ProcessSpecialForms(specialForm, specialItem);
  if (error == 0 && applyModel && ObjServices().beginApplyModel != nullptr)
    ObjServices().beginApplyModel(modelLink);
  if (error != 0) return error;
  if (actionResult != 0) return actionResult;
  return rebuildResult;
}

// Looks up the form's row, checks the administrator right if the row asks for it, and runs the
// processing. Form 65 needs the right and returns its result; form 118 needs none and its result
// is dropped, giving 0. A form without a row also gives 0.
int ProcessSpecialForms(uint16_t formID, const tItemRec& item) {
  struct Row {
    uint16_t formID;
    bool admin;
    bool answer;  // the processing's result is the answer
  };
  static constexpr Row kRows[] = {
      {38, true, false},  {39, true, false},   {70, true, false},  {80, true, false},
      {82, true, false},  {84, true, false},   {57, true, false},  {65, true, true},
      {88, true, true},   {124, true, true},   {104, true, false}, {117, true, false},
      {118, false, false}, {126, true, true},  {127, false, false},
  };
  for (const Row& row : kRows) {
    if (row.formID != formID) continue;
    const tObjServices& services = ObjServices();
    // A missing isAdmin service counts as no right, so the processing is refused rather than run.
    if (row.admin && (services.isAdmin == nullptr || services.isAdmin() == 0)) return kObjNotAdmin;
    tSpecialFormProc proc = FindSpecialForm(formID);
    const int result = proc != nullptr ? proc(formID, item) : 0;
    return row.answer ? result : 0;
  }
  return 0;
}

// 999 and 8000 are system forms, 1000 and 7999 are not.
bool IsSystemFormDoc(uint16_t formID) { return formID < 1000 || formID == 8000; }

// Only forms 161 and 163 are passed on to the calendar service. A nonzero answer ends
// RebuildContainerItem early, before its global update and its file notice.
int ObjChangedEvent(tOCB* ocb, tOCB* parent, const tItemRec& item) {
  const tObjServices& services = ObjServices();
  if (services.calendarChanged == nullptr || ocb->ofr == nullptr || !MessageLike(ocb->objType))
    return 0;
  const uint16_t formID = ocb->ofr->Doc()->FormID();
  if (formID != 161 && formID != 163) return 0;
  return services.calendarChanged(ocb, parent, item);
}

// Listeners are keyed by the CRC of the item's link, stored low byte first so that the four key
// bytes are the same on any machine.
void NotifyFileChanged(const tItemRec& item) {
  uint8_t key[4];
  ZQPutLE32(key, CalcLinkCRC(item.Link()));
  esNotifyEvent(kEventFileChanged, key, 4);
}

// Reads the stored record rather than the parent's item buffer. It has to be called before the
// close clears parentOFR; after that it answers kObjNoParentRecord.
int GetParentItemRec(tOCB* ocb, tItemRec* item) {
  if (ocb->parentOFR == nullptr) return kObjNoParentRecord;
  return ReadItem(*ocb->parentOFR, uint32_t(ocb->itemIndex), item);
}
