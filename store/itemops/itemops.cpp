/*
 * Changes the items of containers: deleting, undeleting, moving, renumbering and renaming them,
 * with the follow-ups in the directory, the disk-space account and the message numbers.
 * DeleteMoveItem is the centre: it marks a record under the container's exclusive lock and writes
 * it with the header under an undo journal, and MoveItem uses it to take the item out of the
 * source after adding it to the destination. Records are marked and not erased, so item numbers
 * stay valid. The in-memory header is changed before it is written, so failing paths must put the
 * saved copy back. Work that belongs to other modules goes through the callbacks in gOps.
 */
#include "store/itemops/itemops.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/docs/additem.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemcr.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/retrieval.h"
#include "store/scan/scan.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

// Callbacks supplied through SetItemOpsServices. Each is tested for null before its call; an unset
// one usually skips its step, but renameDirEntry, delAddrBook and deleteGateway then give
// kStoreBadOperation.
tItemOpsServices gOps;

constexpr int kNoRight = 1030;
constexpr int kNoSession = 1017;
constexpr int kNotUnique = 1033;
constexpr int kRenameRefused = 4061;
constexpr uint16_t kRemovedFoldersAt = 16;
constexpr uint16_t kRemovedDocsAt = 18;
constexpr int16_t kStateDeleted = -1;
constexpr uint32_t kDocWindowRectAt = 234;
constexpr uint32_t kDocViewWordAt = 242;

bool FolderKind(const tItemRec& item) { return ObjHasProp(item.ObjType(), kPropFolderKind); }
bool Tracked(const tItemRec& item) { return HasUnread(item) && !FolderKind(item); }

// Answers 0 for anything but a form document, because the kind word of a conference means
// something else and could equal a form number by chance.
uint16_t FormOf(const tItemRec& item) {
  return item.ObjType() == kObjFormDoc ? uint16_t(item.KindWord()) : 0;
}

tOLink ItemLink(const tItemRec& item) {
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  return link;
}

// The removed count of the header for the item: +1 or -1.
void CountRemoved(tDirHeader* header, const tItemRec& item, int change) {
  const uint16_t at = FolderKind(item) ? kRemovedFoldersAt : kRemovedDocsAt;
  const int32_t value = int32_t(header->U16(at)) + change;
  // The count is computed in 32 bits and held at 0, so an undelete against a count already at 0
  // does not wrap to 65535.
  header->SetU16(at, uint16_t(value < 0 ? 0 : value));
}

// Counts every slot, removed and deleted ones included, so it is both the limit for valid item
// numbers and the index where the next record is appended.
int32_t Count(_OFR* r) { return int32_t(r->Dir()->FolderCount()) + r->Dir()->DocCount(); }

// Writes the record and then the header, under an undo journal of both: a crash leaves the
// container as it was or as it is after both writes.
int WriteRecordAndHeader(_OFR* r, int32_t number, tItemRec* item) {
  const tDirHeader& header = *r->Dir();
  // Records have a fixed width: with items starting at 1000 and records of 200 bytes, number 3
  // lies at 1600. The sum is made in 64 bits so that a large container cannot overflow it.
  const int64_t at = int64_t(header.ItemsStart()) + int64_t(number) * header.RecordSize();
  // Both ranges must be in the journal before the first write, or a crash between the two writes
  // would leave a marked record that the header's counts do not reflect.
  int error = BeginObjChange(r, {{0, kDirHeaderSize}, {at, header.RecordSize()}});
  if (error != 0) return error;
  ZQFileWriteStep();
  error = WriteItem(*r, uint32_t(number), item);
  if (error == 0) {
    ZQFileWriteStep();
    error = ObjWrite(r, 0, int32_t(kDirHeaderSize), r->header);
  }
  if (error != 0) {
    (void)UndoObjChange(r);
    // The caller restores its header in memory, as DeleteMoveItem and AppendAndMark do from the
    // copies they took.
    return error;
  }
  return EndObjChange(r);
}

// The user's own box the container is (1 mailbox, 21 calendar), else 0.
int OwnBox(_OFR* r) { return IsSelvoBox(r->link.link.volume, r->link.link.dirID); }

// The sequence number of the nearest live unread-tracked item before `number`, else 0.
int PreviousSequence(tOCB* container, int32_t number, uint32_t* sequence) {
  *sequence = 0;
  // Item 0 has nothing before it and gives sequence 0 without a scan. A scan that finds an item
  // leaves it in container->item, overwriting what was there, so callers have to save that field.
  int32_t position = number - 1;
  if (position < 0) return 0;
  tItemRec templ;
  const int error = ScanFileList(container, 0, &position, templ, kScanUnreadTracked);
  if (error == 0 && position >= 0) *sequence = container->item.Sequence();
  return error;
}

// Step 11 of DeleteMoveItem: the highest message numbers of a conference. An item without a
// sequence number (0) was never the highest one recorded: removing it leaves the record alone
// (a recorded 0 means none, and the backward scan for an earlier number walked the whole
// container at every move of such an item).
void FixHighest(tOCB* container, const tItemRec& item, int32_t number, tUPShared* profile) {
  _OFR* r = container->ofr;
  const int16_t volume = r->link.link.volume;
  const int32_t dirID = r->link.link.dirID;
  // PreviousSequence overwrites container->item, which the owner of the OCB still relies on, so it
  // is put back on both ways out below.
  const tItemRec saved = container->item;
  if (profile != nullptr) {
    if (Tracked(item) && UserProfileLoaded(profile) && gOps.confDelUnRead != nullptr)
      gOps.confDelUnRead(profile, volume, dirID, item.Sequence(), item.MsgNumber());
    // With a profile the record is kept per user and only for the user's own box; without one it
    // is the conference's number behind updateSysID. In boxHighest the third argument 0 asks for
    // the number and 1 sets it.
    const int box = OwnBox(r);
    if (box != 0 && gOps.boxHighest != nullptr && item.Sequence() != 0 &&
        item.Sequence() == gOps.boxHighest(profile, box, 0, 0)) {
      uint32_t highest = 0;
      int error = 0;
      // The header already counts this item as removed, so equal counts mean that no document is
      // left; the scan is then skipped and 0 is recorded.
      if (r->Dir()->DocCount() != r->Dir()->RemovedDocs())
        error = PreviousSequence(container, number, &highest);
      if (error != 0) {
        ReportFile(r->link, error, "Back Updating user SysID");
      } else {
        gOps.boxHighest(profile, box, 1, highest);
      }
    }
    container->item = saved;
    return;
  }
  if (gOps.updateSysID == nullptr) return;
  // An emptied conference is reset to 0 at once. Otherwise only the removal of the highest item
  // matters: if 40 is recorded and item 40 goes, the nearest earlier tracked item, say 37, becomes
  // the highest; removing 25 changes nothing.
  if (r->Dir()->DocCount() == r->Dir()->RemovedDocs()) {
    const int error = gOps.updateSysID(volume, dirID, 0, 0);
    if (error != 0) ReportFile(r->link, error, "Updating SysID");
  } else if (gOps.getMaxSysID != nullptr && item.Sequence() != 0 &&
             item.Sequence() == gOps.getMaxSysID(volume, dirID)) {
    uint32_t highest = 0;
    int error = PreviousSequence(container, number, &highest);
    if (error == 0) error = gOps.updateSysID(volume, dirID, highest, 0);
    if (error != 0) ReportFile(r->link, error, "Back Updating SysID");
  }
  container->item = saved;
}

// Undeleting a container puts its header state back.
int ReopenContainer(const tItemRec& item) {
  tOLink link = ItemLink(item);
  tOCB* ocb = nullptr;
  int error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  // State 1 replaces the deleted state that DeleteRelatedObjects wrote into the header.
  ocb->ofr->Dir()->SetState(1);
  ZQFileWriteStep();
  error = ObjWrite(ocb->ofr, 0, int32_t(kDirHeaderSize), ocb->ofr->header);
  const int closed = CloseObj(ocb, kCloseListNone);
  return error != 0 ? error : closed;
}

}  // namespace

// The pointer leads into the session's own user record: it is borrowed, not a copy, and null
// without a session or its user record.
const uint8_t* SessionPGList() {
  return sgd != nullptr && sgd->userRec != nullptr ? sgd->userRec->pgList : nullptr;
}

void SetItemOpsServices(const tItemOpsServices& services) { gOps = services; }
const tItemOpsServices& ItemOpsServices() { return gOps; }

// Runs the four operations through one path: check the request, settle what the item stands for
// elsewhere, compute new flags, write record and header, then do the follow-ups. The record stays
// in its slot whatever the operation. Up to the write an error ends the call; the flags of the
// item are changed only in the local copy until then.
int DeleteMoveItem(int32_t number, tOCB* container, int32_t operation, int32_t* linked,
                   int32_t options, uint32_t cid, tUPShared* profile) {
  _OFR* r = container != nullptr ? container->ofr : nullptr;
  if (r == nullptr || r->file == nullptr) return kNoRight;
  if (!ObjHasProp(r->objType, kPropContainer)) return kStoreBadType;
  if (operation < kOpDelete || operation > kOpDeleteForGood) return kStoreBadOperation;
  // 1. The container's exclusive lock, held to the header write.
  if (WaitLockExclusive(r, 1) == 0) return kStoreNoLock;
  bool locked = true;
  // There is no automatic release, so each return before the write has to call this first. The
  // flag makes a second call harmless.
  auto unlock = [&] {
    if (locked) WaitUnlockExclusive(r);
    locked = false;
  };
  // 2. The record.
  if (number < 0 || number >= Count(r)) {
    unlock();
    return kStoreBadIndex;
  }
  tItemRec item;
  int error = ReadItem(*r, uint32_t(number), &item);
  if (error != 0) {
    unlock();
    return error;
  }
  const bool isLinked = (item.Flags() & kItemLinked) != 0;
  if (linked != nullptr) *linked = isLinked ? 1 : 0;
  // 4. The right to delete.
  if ((options & kDelMovNoRightsCheck) == 0 && CheckDeleteMove(container, item, cid) != 0) {
    unlock();
    return kNoRight;
  }
  // A moved item lives on in another container, so its directory entry, calendar event and related
  // objects must not be touched; only the two deletes do that.
  const bool deleting = operation == kOpDelete || operation == kOpDeleteForGood;
  const uint16_t type = item.ObjType();
  const uint16_t form = FormOf(item);
  // 5. What the item stands for elsewhere.
  if (deleting) {
    // A linked conference is just a pointer to a container that others still use, so deleting the
    // link leaves the container and its entry alone.
    bool related = ((type == kObjConf || type == kObjFolder) && !isLinked) ||
                   (type == kObjFormDoc &&
                    (form == 65 || form == 88 || form == 118 || form == 124 || form == 126));
    if (type == kObjFormDoc && (form == 105 || form == 106)) {
      // Deleting forms 105 and 106 needs a logged-in session. The test comes before any related
      // object is deleted, so a refusal leaves everything as it was.
      if (sgd == nullptr) {
        unlock();
        return kNoSession;
      }
      related = true;
    }
    if ((options & kDelMovKeepCalendar) == 0 && r->Dir()->Subtype() == 21 &&
        gOps.deleteCalendarEvent != nullptr)
      (void)gOps.deleteCalendarEvent(item, container, number);
    if (related) DeleteRelatedObjects(&item);
    if (r->objType == kObjDeskTop && gOps.isAddressBook != nullptr && gOps.isAddressBook(item) &&
        gOps.clearAddrBookFID != nullptr)
      gOps.clearAddrBookFID();
  }
  // 6. The operation.
  tDirHeader* header = r->Dir();
  // Undelete and the counters below change the header in place; this copy undoes them if a later
  // step or the write fails.
  const tDirHeader before = *header;
  uint16_t flags = item.Flags();
  uint16_t flags2 = item.Flags2();
  int32_t billKB = 0;
  const int32_t size = int32_t(ItemSizeToLong(item.Size()));
  switch (operation) {
    // A linked item loses the undoable bit, so the undelete case will refuse it. The size is
    // credited back to the user: an item of size 12 gives -12 here and +12 when it is undeleted.
    case kOpDelete:
      flags |= kItemDeleted;
      flags2 = isLinked ? uint16_t(flags2 & ~kFlags2Undoable) : uint16_t(flags2 | 0x0040);
      billKB = -size;
      break;
    case kOpMoveOut:
      // billKB stays 0 for a move, since the item still takes up the same space in its new
      // container.
      flags |= kItemRemoved;
      break;
    case kOpUndelete:
      // Undelete needs all three: the item was not moved away, it is deleted now, and that delete
      // can be undone. After a delete for good the last condition fails.
      if ((flags & kItemRemoved) != 0 || (flags & kItemDeleted) == 0 ||
          (flags2 & kFlags2Undoable) == 0) {
        unlock();
        return kNoRight;
      }
      flags = uint16_t(flags & ~kItemDeleted);
      flags2 = uint16_t(flags2 & ~kFlags2Undoable);
      billKB = size;
      break;
    case kOpDeleteForGood:
      flags |= kItemDeleted;
      flags2 = uint16_t(flags2 & ~kFlags2Undoable);
      billKB = -size;
      break;
  }
  item.SetFlags(flags);
  item.SetU16(154, flags2);
  if (operation == kOpUndelete) {
    if (Tracked(item)) {
      // The delete cleared the item's message bit, so its old number may belong to another item by
      // now. A free one is looked for, and a negative answer means that the container has none
      // left.
      const int32_t bit = FindIDBit(header->bytes + 22);
      if (bit < 0) {
        *header = before;
        unlock();
        return kContainerFull;
      }
      item.SetU16(140, uint16_t(bit));
    }
    if (ObjHasProp(type, kPropContainer)) {
      error = ReopenContainer(item);
      if (error != 0) {
        *header = before;
        unlock();
        return error;
      }
    }
    // Puts back the directory entries the delete removed.
    tItemRec unnamed = item;
    const uint8_t empty[1] = {0};
    // The copy gets an empty old name, because with the stored name ChangeObjName would find old
    // and new equal and stop without making the directory entry. The real name is taken from the
    // untouched item.
    unnamed.SetName(empty);
    uint8_t name[256];
    GetItemDataStr(item, 8010, name, 63);
    error = ChangeObjName(unnamed, name, container->access, container, nullptr, SessionPGList());
    if (error != 0) {
      *header = before;
      unlock();
      return error;
    }
    if (r->Dir()->Subtype() == 21 && gOps.objChangedEvent != nullptr) {
      const int changed = gOps.objChangedEvent(item, container);
      if (changed != 0) ReportFile(ItemLink(item), changed, "Undelete");
    }
  }
  // 7. The record and the header.
  CountRemoved(header, item, operation == kOpUndelete ? -1 : 1);
  // Frees the message number for a later item, both on a delete and on a move out. Undelete is
  // left out because it has just taken a number.
  if (operation != kOpUndelete && Tracked(item)) header->SetMsgBit(item.MsgNumber(), false);
  error = WriteRecordAndHeader(r, number, &item);
  if (error != 0) *header = before;
  unlock();
  // From here the change is on disk and the lock is released, so failures of the follow-ups are
  // reported or dropped and the answer stays 0.
  if (error != 0) return error;
  // 8. The user's disk space.
  if ((container->state & kOCBNoDiskBill) == 0 && ObjHasProp(type, kPropMessage) &&
      profile != nullptr && billKB != 0)
    BillDiskSpace(profile, billKB);
  // 9. A linked conference's back link.
  if (deleting && type == kObjConf && isLinked && (options & kDelMovKeepBackLink) == 0 &&
      gOps.updateBackLink != nullptr)
    (void)gOps.updateBackLink(item, container, nullptr, cid);
  // 10. Model folders, rules, the change notice.
  if (gOps.checkModelFolder != nullptr) gOps.checkModelFolder(container);
  if (gOps.checkCompileRulesItem != nullptr) gOps.checkCompileRulesItem(container);
  NotifyFileChanged(item);
  // 11. Highest message numbers.
  if (r->objType == kObjConf && operation != kOpUndelete)
    FixHighest(container, item, number, profile);
  return 0;
}

// Adds the item to the destination first and marks it moved in the source second, so a failure
// between them leaves a surplus copy to undo and not a lost item. *item is changed on the way: the
// unread flag is cleared, the icon gets a new place, and the soft data may be rebuilt.
int MoveItem(tOCB* source, int32_t number, tOCB* destination, tItemRec* item, int32_t* newNumber,
             const uint8_t* request) {
  const uint32_t cid = sgd != nullptr ? sgd->clientID : 0;
  tUPShared* profile = sgd != nullptr ? sgd->userProfile : nullptr;
  // 1. The right to take it out of the source.
  if (CheckDeleteMove(source, *item, cid) != 0) return kNoRight;
  _OFR* to = destination != nullptr ? destination->ofr : nullptr;
  if (to == nullptr || !ObjHasProp(to->objType, kPropContainer)) return kStoreBadType;
  // 2. Flags and the icon's place.
  item->SetFlags(uint16_t(item->Flags() & ~kItemUnread));
  // The request holds big-endian words. Zero at offset 8 means that the caller chose the icon's
  // place, with the vertical position at 10 and the horizontal one at 12.
  if (request != nullptr && ZQGetBE16(request + 8) == 0) {
    item->SetIconPos(int16_t(ZQGetBE16(request + 12)), int16_t(ZQGetBE16(request + 10)));
  } else {
    const tDirHeader& header = *to->Dir();
    // Only live folders take up icon places: with 5 folders of which 2 are removed, the new icon
    // goes to place 3.
    const int32_t live = int32_t(header.FolderCount()) - header.RemovedFolders();
    int16_t h = 0;
    int16_t v = 0;
    StorePlaceIcon(live, &h, &v, int16_t(header.WindowRight() - header.WindowLeft()));
    item->SetIconPos(h, v);
  }
  // 3. Soft data for a calendar.
  _OFR* from = source->ofr;
  // A message document going from a subtype 1 container to a calendar is rebuilt only when it
  // carries no soft data at all and the destination has room for some. If the object cannot be
  // opened, the item moves as it is.
  if (from != nullptr && from->Dir()->Subtype() == 1 && to->Dir()->Subtype() == 21 &&
      ObjHasProp(item->ObjType(), kPropMessage) && item->ObjType() != kObjMessage &&
      item->ClientLength() + item->ServerLength() == 0 && to->Dir()->ItemWidth() > 0) {
    if (dbg >= 5) {
      uint8_t name[64];
      GetItemDataStr(*item, 8010, name, 63);
      ZQprintf("move: regenerate fat item data for %#s %#s\n", name, item->Subject());
    }
    tOLink link = ItemLink(*item);
    tOCB* object = nullptr;
    if (ObjOpen(&link, &object, fsRead, 0, 0) == 0) {
      (void)ObjToItem(object, item, destination);
      (void)CloseObj(object, kCloseListNone);
    }
  }
  // 4. Into the destination.
  const bool mailbox = OwnBox(to) == 1;
  // An item arriving in a conference counts as new, except in the user's own mailbox, where the
  // markMovedNew callback decides.
  const int32_t markNew = (to->objType == kObjConf && !mailbox) ||
                                  (gOps.markMovedNew != nullptr && gOps.markMovedNew(profile))
                              ? 1
                              : 0;
  // The add and the move-out are one change: the destination's part is written under an undo
  // journal that a crash undoes unless the source's record was marked moved, and that a failed
  // move-out undoes at once. So the item is in exactly one of the two, also after a crash. The
  // destination's lock is held from the add to the end of the move-out.
  const bool sameFile = from == to;
  if (!sameFile && WaitLockExclusive(to, 1) == 0) return kStoreNoLock;
  int error = 0;
  if (!sameFile) {
    tJournalUnless unless;
    unless.other = from->link;
    unless.index = uint32_t(number);
    tItemRec stored;
    // An item number only names a slot. The identity bytes, read from the record as stored, tie
    // the journal to this very item when recovery looks at the source.
    error = number >= 0 && number < Count(from) ? ReadItem(*from, uint32_t(number), &stored)
                                                 : int(kStoreBadIndex);
    if (error == 0) {
      std::memcpy(unless.identity, stored.bytes + kJournalIdentityAt, kJournalIdentitySize);
      const tDirHeader& header = *to->Dir();
      // AddItem touches the header and whatever lies from the first free slot onward, so those two
      // ranges are journalled; the end is open because the length of the append is not known yet.
      const int64_t end = int64_t(header.ItemsStart()) + int64_t(Count(to)) * header.RecordSize();
      error = BeginObjChangeUnless(to, {{0, kDirHeaderSize}, {end, INT64_MAX}}, &unless);
    }
    if (error != 0) {
      WaitUnlockExclusive(to);
      return error;
    }
  }
  const tDirHeader before = *to->Dir();
  error = AddItem(destination, newNumber, item, markNew);
  // 5. Out of the source; on failure the added copy is taken out of the destination again.
  bool added = error == 0;
  // Options 0 make the rights check run again, now under the source's lock. A refusal here is
  // treated like any other failure and the add is undone.
  if (error == 0) error = DeleteMoveItem(number, source, kOpMoveOut, nullptr, 0, cid, profile);
  if (!sameFile) {
    if (error != 0) {
      *to->Dir() = before;
      const int undone = UndoObjChange(to);
      if (undone != 0) ReportFile(to->link, undone, "MoveItem");
    } else {
      (void)EndObjChange(to);  // left behind, the next open finds the move complete
    }
    WaitUnlockExclusive(to);
  } else if (error != 0 && added) {
    // The undo skips the rights check, because a user who may add to this container need not be
    // allowed to delete from it.
    const int undone = DeleteMoveItem(*newNumber, destination, kOpMoveOut, nullptr,
                                      kDelMovNoRightsCheck, cid, nullptr);
    if (undone != 0) ReportFile(to->link, undone, "MoveItem");
  }
  if (error != 0) return error;
  // 6.
  if (dbg >= 5 && from != nullptr) {
    const tDirHeader& h = *from->Dir();
    ZQprintf("Src counters:  Lists %d [%d], Docs %d [%d]\n", int(h.FolderCount()),
             int(h.RemovedFolders()), int(h.DocCount()), int(h.RemovedDocs()));
  }
  // 7. A linked conference's back link.
  if (item->ObjType() == kObjConf && (item->Flags() & kItemLinked) != 0 &&
      gOps.updateBackLink != nullptr)
    (void)gOps.updateBackLink(*item, source, destination, cid);
  // 8.
  if (gOps.checkCompileRulesItem != nullptr) gOps.checkCompileRulesItem(destination);
  if (to->Dir()->Subtype() == 7 && gOps.purgeAddressBook != nullptr) gOps.purgeAddressBook();
  // 9. Highest numbers of the destination.
  if (to->objType == kObjConf && Tracked(*item) && item->Sequence() != 0) {
    const int box = OwnBox(to);
    // The user's own box keeps its highest number in the profile. Another conference has it
    // updated through updateSysID, and only when its header names a directory entry at offset 542.
    if (box != 0) {
      if (gOps.boxHighest != nullptr && profile != nullptr)
        gOps.boxHighest(profile, box, 1, item->Sequence());
    } else if (to->Dir()->U32(542) != 0 && gOps.updateSysID != nullptr) {
      (void)gOps.updateSysID(to->link.link.volume, to->link.link.dirID, item->Sequence(), 1);
    }
  }
  return 0;
}

namespace {

// Appends the record read from `at` at the end and marks it removed at its old place.
// REQUIRES: the folder's append lock.
int AppendAndMark(tOCB* folder, int32_t at, tItemRec* item, int32_t* appended) {
  _OFR* r = folder->ofr;
  int error = ReadItem(*r, uint32_t(at), item);
  if (error != 0) return error;
  tItemRec copy = *item;
  // The record keeps its sequence and message numbers: it is the same item in a new place.
  const tDirHeader before = *r->Dir();
  // Taken before the counts grow, so it is the index of the new copy.
  const int32_t end = Count(r);
  const uint32_t size = before.RecordSize();
  const int64_t offset = int64_t(before.ItemsStart()) + int64_t(end) * size;
  ZQFileWriteStep();
  // The copy lands past the last counted slot, where item numbers do not reach until the header is
  // written. A failure up to that point leaves the folder as it was. Only the used part of the
  // record is written, which can be shorter than the slot.
  error = ObjWrite(r, int32_t(offset), int32_t(kItemFixedSize + copy.ClientLength() +
                                               copy.ServerLength()),
                   copy.bytes);
  if (error != 0) return error;
  tDirHeader* header = r->Dir();
  if (FolderKind(copy)) {
    header->SetFolderCount(uint16_t(header->FolderCount() + 1));
  } else {
    header->SetDocCount(uint16_t(header->DocCount() + 1));
  }
  tItemRec old = copy;
  old.SetFlags(uint16_t(old.Flags() | kItemRemoved));
  // The total and the removed count rise together, so the number of live items is unchanged: 10
  // documents with 2 removed become 11 with 3, and 8 stay live either way.
  CountRemoved(header, old, 1);
  error = WriteRecordAndHeader(r, at, &old);
  if (error != 0) {
    *header = before;
    return error;
  }
  *appended = end;
  return 0;
}

}  // namespace

// Reorders without shifting records: the moved item and then every live item from `to` onward are
// appended again, and their old slots are marked removed. With items 0-4, from 3 and to 1, item 3
// goes to slot 5, 1 to 6, 2 to 7 and 4 to 8, so the live order reads 0, 3, 1, 2, 4.
int RenumberItem(tOCB* folder, int32_t from, int32_t to, tItemRec* item, int32_t* newNumber) {
  _OFR* r = folder != nullptr ? folder->ofr : nullptr;
  if (r == nullptr || folder->objType != kObjFolder) return kNoRight;
  if (from < 0) return kStoreBadIndex;
  // `to` names the item to stand in front of. -2 moves one place down and -3 one place up: from
  // item 4 they give 6, in front of what follows item 5, and 3. From item 0, -3 gives -1, which
  // the range check below refuses.
  if (to == -2) {
    to = from + 2;
  } else if (to == -3) {
    to = from - 1;
  } else if (to < 0) {
    return kStoreBadIndex;
  }
  // In front of itself or of its next neighbour is where the item already stands. Nothing is
  // written and *newNumber is not set.
  if (to == from || to == from + 1) return 0;
  // The append lock from the first append to the last: another task's AddItem would otherwise
  // take the index between two of them.
  if (WaitLockAppend(r, 1) == 0) return kStoreNoLock;
  const int32_t n = Count(r);
  int error = 0;
  if (2 * n - from >= kMaxContainerItems) {
    error = kContainerFull;
  } else if (from >= n || to > n || to < 0) {
    error = kStoreBadIndex;
  }
  if (error == 0) error = AppendAndMark(folder, from, item, newNumber);
  // n is the count from before the first append, so the loop does not run on into the copies it
  // makes.
  for (int32_t i = to; error == 0 && i < n; ++i) {
    if (i == from) continue;
    tItemRec other;
    error = ReadItem(*r, uint32_t(i), &other);
    // Removed and deleted items keep their old slots, since only the order of live items counts.
    // After a read error the loop condition ends the loop.
    if (error != 0 || (other.Flags() & (kItemRemoved | kItemDeleted)) != 0) continue;
    int32_t appended = 0;
    error = AppendAndMark(folder, i, &other, &appended);
  }
  if (error == 0) {
    // The file ends after the last record; the OCB's next new item goes after them.
    const int64_t end = int64_t(r->Dir()->ItemsStart()) + int64_t(Count(r)) * r->Dir()->RecordSize();
    // The last append may have filled only part of its slot, so the file is set to end on a full
    // record.
    ZQFileWriteStep();
    error = ObjSetEOF(r, int32_t(end));
    if (error == 0) folder->nextInsert = Count(r);
  }
  WaitUnlockAppend(r);
  if (error == 0 && gOps.checkCompileRulesItem != nullptr) gOps.checkCompileRulesItem(folder);
  return error;
}

// Changes only the header in memory and marks the object dirty; nothing is written here.
// Containers and documents keep the rectangle and the view word at different offsets.
void UpdateWInfo(tOCB* ocb, const tWindowInfo& info) {
  _OFR* r = ocb != nullptr ? ocb->ofr : nullptr;
  if (r == nullptr) return;
  const uint32_t type = uint32_t(ocb->objType);
  if (type <= kObjFolder) {
    tDirHeader* header = r->Dir();
    for (int i = 0; i < 4; ++i) header->SetS16(uint32_t(550 + 2 * i), info.rect[i]);
    // The low byte is replaced every time, but each upper group only when the new value has
    // something in it. Stored 0x1234 with new 0x2056 becomes 0x1256, then 0x2256; the group 0x0F00
    // keeps its 2 because the new word has none of the bits 0x0700.
    uint16_t view = uint16_t((header->ViewWord() & 0xFF00) | (info.view & 0x00FF));
    if ((info.view & 0x7000) != 0) view = uint16_t((view & ~0xF000) | (info.view & 0xF000));
    if ((info.view & 0x0700) != 0) view = uint16_t((view & ~0x0F00) | (info.view & 0x0F00));
    header->SetU16(558, view);
    // A mark that is already set is kept, so a pending change of another kind is not overwritten
    // by this one.
    if (r->dirty == 0) r->dirty = 2;
  } else if (type == kObjConfItem || type == kObjMessage || type == kObjForm ||
             type == kObjFormDoc || type == kObjDocument || type == kObjPermS ||
             type == kObjTempS) {
    tDocHeader* header = r->Doc();
    for (int i = 0; i < 4; ++i) header->SetS16(uint32_t(kDocWindowRectAt + 2 * i), info.rect[i]);
    if ((info.view & 0xFF) != 0)
      header->SetU16(kDocViewWordAt, uint16_t((header->U16(kDocViewWordAt) & 0xFF00) | (info.view & 0xFF)));
    if (r->dirty == 0) r->dirty = 2;
  }
}

int32_t ItemToUserClass(const tItemRec& item) {
  switch (item.KindWord()) {
    case 21:
    case 28:
      return 17;
    case 22:
      return 18;
    case 23:
      return 20;
    default:
      return 2;
  }
}

namespace {

// The directory follow-up of naming the item newName after oldName. sessionRights: a
// conference's entry also needs the session user's right to rename objects.
int RenameInDirectory(const tItemRec& item, const uint8_t* oldName, const uint8_t* newName,
                      uint32_t access, bool sessionRights, uint32_t* cid, const uint8_t* pgList) {
  // Cleared first, because several returns below give 0 without touching the directory; a caller
  // sees from *cid whether an entry was involved.
  if (cid != nullptr) *cid = 0;
  // 2. What the item stands for, and whether it may be renamed.
  uint32_t searchFlags = 0;
  uint32_t uniqueFlags = 0;
  bool allowed = false;
  const uint16_t type = item.ObjType();
  if (type == kObjConf) {
    if ((item.Flags() & kItemLinked) != 0) return 0;
    // A contacts conference's entry lives in the session's address book, kept by its owner.
    if (item.KindWord() == 7) return 0;
    allowed = (access & kAccessRenameConf) != 0 &&
              (!sessionRights || sgd == nullptr ||
               (gOps.mayRenameObjects != nullptr && gOps.mayRenameObjects()));
    // For a conference a missing right gives 0 and leaves the directory as it is. For the form
    // documents below it leads to kRenameRefused.
    if (!allowed) return 0;
    const uint32_t kind = item.KindWord();
    searchFlags = kind == 21 || kind == 22 || kind == 23 || kind == 28 ? 0x30000 : 0x8;
    uniqueFlags = 1;
  } else if (type == kObjFormDoc) {
    switch (FormOf(item)) {
      case 65:
      case 88:
      case 124:
        searchFlags = 0x42010;
        uniqueFlags = 0x11;
        break;
      case 118:
        searchFlags = 0x80;
        uniqueFlags = 1;
        break;
      case 126:
        // Only a gateway with an account has an entry to rename.
        if (gOps.gatewayAccountID == nullptr || gOps.gatewayAccountID(oldName, nullptr) == 0)
          return 0;
        searchFlags = 0x420;
        uniqueFlags = 0x11;
        break;
      case 105:
      case 106:
        return 0;
      default:
        return 0;
    }
    // The right is only noted here. The names are compared before it is used, so an unchanged name
    // gives 0 even to a user who may not rename.
    allowed = (access & kAccessRenameDirEntry) != 0;
  } else {
    return 0;
  }
  // 3.
  if (ZQApproxCompString(newName, oldName) == 0) return 0;
  // 4.
  if (!allowed || newName[0] == 0 || newName[0] > 31) return kRenameRefused;
  // 5-8. The directory entry.
  if (gOps.renameDirEntry == nullptr) return kStoreBadOperation;
  uint32_t entry = 0;
  int error = gOps.renameDirEntry(item, oldName, newName, searchFlags, uniqueFlags, pgList, &entry);
  // Only for a conference is the directory's 1080 turned into this module's not-unique error; for
  // other items it goes back unchanged.
  if (error == 1080 && type == kObjConf) error = kNotUnique;
  if (error != 0) return error;
  // 9.
  NotifyFileChanged(item);
  if (cid != nullptr) *cid = entry;
  return 0;
}

}  // namespace

// The old name is read from the item, so this has to be called before the new name is put into the
// record; otherwise both are equal and the directory keeps the old one.
int ChangeObjName(const tItemRec& item, const uint8_t* newName, uint32_t access, tOCB* /*ocb*/,
                  uint32_t* cid, const uint8_t* pgList) {
  // 1.
  uint8_t oldName[256];
  GetItemDataStr(item, 8010, oldName, 63);
  return RenameInDirectory(item, oldName, newName, access, true, cid, pgList);
}

bool ConfNameInDirectory(uint32_t kind) { return kind == 0 || kind == 22 || kind == 23 || kind == 28; }

int NameNewObject(const tItemRec& item, const uint8_t* name, uint32_t* cid,
                  const uint8_t* pgList) {
  // An old name no entry can have: the lookup under it finds none, and a new entry is made.
  static const uint8_t kNoName[8] = {7, 255, 254, 253, 252, 251, 250, 249};
  // Both access bits are passed and the session's right is not asked for, because giving a new
  // object its first name is no rename that a user could lack the right to.
  return RenameInDirectory(item, kNoName, name, kAccessRenameConf | kAccessRenameDirEntry, false, cid,
                           pgList);
}

namespace {

// Group entries by name: privilege, conference and calendar groups, unlisted ones, whole words.
constexpr uint32_t kGroupSearch = 0xC2010;
constexpr int32_t kUpdatedDeleted = 2;

// Removes the entry the lookup finds and tells the sessions it is gone.
template <typename Lookup>
int DeleteEntry(Lookup lookup) {
  // The lookup fills a local copy, which is why the entry can still be announced after it is gone
  // from the directory. Nothing is announced when the lookup or the delete fails.
  tClientRec entry{};
  int error = lookup(&entry);
  if (error == 0) error = int(DelDirectoryEntry(entry));
  if (error == 0) (void)UpdatedCR(entry, 0, kUpdatedDeleted);
  return error;
}

}  // namespace

// Deletes what exists beside the item: a container's directory entry, a privilege group, a list
// entry, an address book or a gateway. It answers nothing; the error is reported and
// DeleteMoveItem goes on to mark the item. *item may be changed, and DeleteMoveItem writes that
// change with the record.
void DeleteRelatedObjects(tItemRec* item) {
  uint8_t name[256];
  GetItemDataStr(*item, 8010, name, 63);
  tOLink link = ItemLink(*item);
  const uint16_t type = item->ObjType();
  const uint16_t form = FormOf(*item);
  int error = 0;
  if (type == kObjConf || type == kObjFolder) {
    tOCB* ocb = nullptr;
    error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
    if (error == 0) {
      tDirHeader* header = ocb->ofr->Dir();
      header->SetState(kStateDeleted);
      const uint32_t entry = header->U32(542);
      if (entry != 0) {
        error = DeleteCR(int32_t(entry), nullptr);
        header->SetU32(542, 0);
      }
      ZQFileWriteStep();
      // The header with its deleted state is written even when DeleteCR failed, and the container
      // is closed in either case; the first error is the one reported.
      const int written = ObjWrite(ocb->ofr, 0, int32_t(kDirHeaderSize), ocb->ofr->header);
      if (error == 0) error = written;
      const int closed = CloseObj(ocb, kCloseListNone);
      if (error == 0) error = closed;
    }
  } else if (form == 65 || form == 88 || form == 124) {
    // The group's number is found by name, so it has to be read before DeletePrivGroup removes the
    // group.
    item->SetOriginSiteID(uint32_t(NameToPGNum(name)));
    DeletePrivGroup(name, 0);
    error = DeleteEntry([&](tClientRec* entry) { return FindNamedCR(name, kGroupSearch, entry); });
  } else if (form == 118) {
    error = DeleteEntry([&](tClientRec* entry) { return FindItemCR(*item, entry); });
  } else if (form == 105 || form == 106) {
    error = gOps.delAddrBook != nullptr ? gOps.delAddrBook(*item) : kStoreBadOperation;
  } else if (form == 126) {
    error = gOps.deleteGateway != nullptr ? gOps.deleteGateway(name) : kStoreBadOperation;
  }
  if (error != 0) Report("Could not delete associated objects for item: '%#s' [%d]", name, error);
}

// Answers 1 when the name has no privilege group or gateway yet. Without a findGateway callback a
// gateway counts as new, and forms of other kinds give 0.
int FormIsNew(uint16_t formID, const uint8_t* name) {
  if (formID == 65 || formID == 88 || formID == 124) return NameToPGNum(name) < 0 ? 1 : 0;
  if (formID == 126) return (gOps.findGateway != nullptr ? gOps.findGateway(name) : -1) < 0 ? 1 : 0;
  return 0;
}

void MakeItemRec(tOCB* ocb, tItemRec* item) {
  // Clearing everything also sets the soft-data lengths to 0, which SetItemDataStr depends on when
  // a long name continues there. Without an open object the caller gets this zeroed record.
  std::memset(item->bytes, 0, sizeof item->bytes);
  if (ocb == nullptr || ocb->ofr == nullptr) return;
  item->SetLink(ocb->ofr->link.link);
  item->SetObjType(uint16_t(ocb->ofr->link.type));
  (void)SetItemDataStr(item, 8010, ocb->name);
  item->SetIconID(ocb->objType == kObjConf ? -8 : 26093);
}

// Only the answer 1 counts as full; any other answer, or no callback, lets the delivery go on with
// 0.
int CheckMailboxFull(int16_t volume, int32_t dirID, uint32_t cid) {
  return gOps.mailboxFull != nullptr && gOps.mailboxFull(volume, dirID, cid) == 1 ? 1018 : 0;
}

namespace {

// Removal on behalf of the store itself: no rights check, and with a null profile no disk space is
// credited. Back links and calendar events stay, but DeleteRelatedObjects still runs, as for any
// delete.
int RemoveForGood(tOCB* parent, int32_t index) {
  return DeleteMoveItem(index, parent, kOpDeleteForGood, nullptr,
                        kDelMovNoRightsCheck | kDelMovKeepBackLink | kDelMovKeepCalendar, 0,
                        nullptr);
}

}  // namespace

void InstallItemOps() {
  // Starts from the services already installed, so replacing removeItem leaves the other entries
  // in place.
  tObjServices services = ObjServices();
  services.removeItem = RemoveForGood;
  SetObjServices(services);
}
