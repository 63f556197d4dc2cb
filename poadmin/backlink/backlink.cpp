/*
 * Keeps, for a conference, the list of containers that hold a link item to it, and uses that list
 * to delete those items. UpdateBackLink opens the list, searches it with FindBL and changes it
 * through BackLinkMunger, which takes the exclusive lock around a single operation; inserts and
 * deletes end in Resize, which journals the shift of the tail. RemoveSubscription goes the other
 * way, from a list entry to the container and the link item in it. The in-memory header of the
 * open record carries the count, so it must change together with the file. InstallBackLinks has to
 * run before subscribing, item operations and tree deletions can reach the functions here.
 */
#include "poadmin/backlink/backlink.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "store/area/filemunger.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/storeerrors.h"
#include "store/scan/scan.h"
#include "store/treedel/treedel.h"
#include "store/userobj/userobj.h"

// Works on the raw bytes alone, so it needs no open record. *count stays 0 on every failure, and
// bytes after the last entry are accepted. With a 64-byte header and 12-byte entries, a count of 3
// needs 64 + 36 = 100 bytes; 99 bytes give 1007.
int CheckBackLinkFile(const uint8_t* bytes, size_t size, int32_t* count) {
  *count = 0;
  if (bytes == nullptr || size < size_t(kBackLinkHeaderSize)) return kStoreDamaged;
  const int32_t n = int32_t(ZQGetLE32(bytes));
  // The sign is tested first because a negative count would turn into a huge unsigned number. The
  // subtraction cannot wrap, since a size below the header was refused above.
  if (n < 0 || uint64_t(n) * kBackLinkEntrySize > size - kBackLinkHeaderSize) return kStoreDamaged;
  *count = n;
  return 0;
}

// Volume and directory ID stay those of the conference, so the list lies in the conference's own
// folder; only type and name are replaced.
tOLink BackLinkFileLink(const tOLink& conference) {
  tOLink link = conference;
  link.type = kObjBL;
  // The literal is split after the length byte because B, a and c are hex digits and would
  // otherwise be read as part of the escape.
  SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x08" "BackLink"));
  return link;
}

namespace {

// Comes from the header held with the open record, not from a new read of the file.
int32_t Count(const _OFR* record) { return int32_t(ZQGetLE32(record->header)); }

// 0 when the header's count fits the file, else 1007.
int CheckCount(_OFR* record, int32_t count) {
  if (count < 0) return kStoreDamaged;
  // The sum is done in 64 bits, so a large damaged count cannot overflow and appear to fit.
  const int64_t size = record->file->Size();
  if (int64_t(kBackLinkHeaderSize) + int64_t(count) * kBackLinkEntrySize > size)
    return kStoreDamaged;
  return 0;
}

// Writes the in-memory header as it stands; the caller changes record->header first.
int WriteHeader(_OFR* record) {
  ZQFileWriteStep();
  return ObjWrite(record, 0, kBackLinkHeaderSize, record->header);
}

// Opens (delta 12) or closes (delta -12) the entry's room at `at` and writes the entry and the
// header, inside a journal of the header and everything from `at` on.
int Resize(_OFR* record, int32_t at, const uint8_t* entry, int32_t count, int32_t delta) {
  // Kept so that a failure can put the in-memory header back as well; otherwise the record would
  // go on with a count the file does not have.
  uint8_t before[kBackLinkHeaderSize];
  std::memcpy(before, record->header, sizeof before);
  // Shifting the tail rewrites everything from `at` to the end, hence the open-ended second range.
  // An insert at index 1 of 3 entries has `at` = 76 and moves bytes 76 to 99 up to 88 to 111.
  int error = BeginObjChange(record, {{0, kBackLinkHeaderSize}, {at, INT64_MAX}});
  if (error != 0) return error;
  // The room is opened before the entry is written; in the other order the write would destroy the
  // entry that stood at `at`.
  error = MungeFileTail(record, at, delta);
  if (error == 0 && entry != nullptr) {
    ZQFileWriteStep();
    error = ObjWrite(record, at, kBackLinkEntrySize, entry);
  }
  if (error == 0) {
    std::memset(record->header + 4, 0, kBackLinkHeaderSize - 4);
    // `count` is the number before the change, and only the sign of delta decides the step, so one
    // call adds or drops exactly one entry.
    ZQPutLE32(record->header, uint32_t(count + (delta > 0 ? 1 : -1)));
    error = WriteHeader(record);
  }
  if (error != 0) {
    std::memcpy(record->header, before, sizeof before);
    (void)UndoObjChange(record);
    return error;
  }
  return EndObjChange(record);
}

// Does the work of BackLinkMunger and relies on the lock its caller holds. The count is checked
// against the file before an offset is derived from it.
int Munge(_OFR* record, int32_t* index, tBackLink* entry, tMungeOp op) {
  if (op < kMungeInsert || op > kMungeRead) return kStoreBadOperation;
  const int32_t count = Count(record);
  int error = CheckCount(record, count);
  if (error != 0) return error;
  // This applies to every operation: a delete with index -1 would remove entry 0. Callers that use
  // -1 for "unknown" must sort that out before they call.
  if (*index < 0) *index = 0;
  if (*index >= count) {
    if (op != kMungeInsert) return kStoreBadIndex;
    *index = count;
  }
  // Index 2 gives 64 + 2 * 12 = 88.
  const int32_t at = kBackLinkHeaderSize + *index * kBackLinkEntrySize;
  uint8_t bytes[kBackLinkEntrySize];
  switch (op) {
    case kMungeRead:
      error = ObjRead(record, at, kBackLinkEntrySize, bytes);
      if (error == 0) *entry = DecodeBackLink(bytes);
      return error;
    // The number of entries stays the same, so neither the header nor the tail has to be
    // rewritten.
    case kMungeOverwrite:
      EncodeBackLink(*entry, bytes);
      ZQFileWriteStep();
      return ObjWrite(record, at, kBackLinkEntrySize, bytes);
    case kMungeInsert:
      EncodeBackLink(*entry, bytes);
      return Resize(record, at, bytes, count, kBackLinkEntrySize);
    case kMungeDelete:
      return Resize(record, at, nullptr, count, -kBackLinkEntrySize);
  }
  return kStoreBadOperation;
}

// With a key the place is ignored, so the first of several containers of the same key is the one
// found; without a key only volume and directory ID count.
bool Matches(const tBackLink& entry, const tBackLink& wanted, int32_t key) {
  return key != 0 ? entry.key == key
                  : entry.dirID == wanted.dirID && entry.volume == wanted.volume;
}

// Fills in just the half of the entry that was not searched for; the caller's search values stay
// untouched.
void CopyOut(const tBackLink& entry, tBackLink* wanted, int32_t key) {
  if (key != 0) {
    wanted->dirID = entry.dirID;
    wanted->volume = entry.volume;
  } else {
    wanted->key = entry.key;
  }
}

// An entry stores no name: the fixed name "KRInfo" and the folder type complete the link to the
// container. EntryOf is the reverse and drops the name again.
tOLink ContainerOf(const tBackLink& entry) {
  tOLink link;
  link.link.volume = entry.volume;
  link.link.dirID = entry.dirID;
  SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x06" "KRInfo"));
  link.type = kObjFolder;
  return link;
}

tBackLink EntryOf(const tOLink& container) {
  tBackLink entry;
  entry.dirID = container.link.dirID;
  entry.volume = container.link.volume;
  return entry;
}

}  // namespace

int BackLinkMunger(_OFR* record, int32_t* index, tBackLink* entry, tMungeOp op) {
  if (record == nullptr || record->file == nullptr) return kStoreBadRecord;
  if (WaitLockExclusive(record, 1) == 0) return kStoreNoLock;
  // The lock covers the whole operation, so the count read from the header and the write based on
  // it belong together. Munge reports failures by its return value, so the unlock below is reached
  // on errors too.
  const int error = Munge(record, index, entry, op);
  WaitUnlockExclusive(record);
  return error;
}

// Takes no lock itself. *index is set to the count before the search, so after a miss it holds the
// position at which an append would go.
int FindBL(_OFR* record, tBackLink* entry, int32_t* index, int32_t key) {
  if (record == nullptr || record->file == nullptr) return kStoreBadRecord;
  const int32_t count = Count(record);
  *index = count < 0 ? 0 : count;
  if (count <= 0) return kStoreBadIndex;
  // One block when the file holds every entry and the block can be had; else one by one.
  std::unique_ptr<uint8_t[]> block;
  if (CheckCount(record, count) == 0) {
    block.reset(new (std::nothrow) uint8_t[size_t(count) * kBackLinkEntrySize]);
    if (block && ObjRead(record, kBackLinkHeaderSize, count * kBackLinkEntrySize, block.get()) != 0)
      block.reset();
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t one[kBackLinkEntrySize];
    const uint8_t* bytes = one;
    if (block) {
      bytes = block.get() + size_t(i) * kBackLinkEntrySize;
    } else {
      const int error =
          ObjRead(record, kBackLinkHeaderSize + i * kBackLinkEntrySize, kBackLinkEntrySize, one);
      // With a count larger than the file holds, entries ahead of the file's end are still
      // compared and can be found; the first read that fails ends the search with its error
      // instead of 1020.
      if (error != 0) return error;
    }
    const tBackLink found = DecodeBackLink(bytes);
    if (Matches(found, *entry, key)) {
      CopyOut(found, entry, key);
      *index = i;
      return 0;
    }
  }
  return kStoreBadIndex;
}

// One routine for three jobs: `remove` deletes the container's entry, `replacement` points it at
// another container, and otherwise it is added or its key renewed. `append` skips the search and
// so permits a second entry for the same container.
int UpdateBackLink(const tOLink& conference, const tOLink& container, const tOLink* replacement,
                   int32_t key, int32_t remove, int32_t insertIndex, int32_t append,
                   int32_t unique) {
  tOLink link = BackLinkFileLink(conference);
  tOCB* ocb = nullptr;
  // A removal does not create a list: without one, the open error is returned. The other jobs
  // create it, as a first subscription needs.
  int error = remove != 0 ? ObjOpen(&link, &ocb, fsReadWrite, 0, 0)
                          : ObjOpenOrCreate(&link, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  _OFR* record = ocb->ofr;
  tBackLink entry = EntryOf(container);
  int32_t index = 0;
  bool found = false;
  if (append != 0) {
    index = Count(record);
  } else {
    // Key 0 makes the search go by the container's place, and the stored key is copied into
    // `entry`. An overwrite with key 0 therefore keeps the key that was there.
    error = FindBL(record, &entry, &index, 0);
    found = error == 0;
    // A miss is an expected answer here: it leads to an insert, or to a removal that has nothing
    // to do and succeeds.
    if (error == kStoreBadIndex) error = 0;
    if (error == 0 && found && unique != 0) error = kBackLinkPresent;
  }
  if (error == 0 && remove != 0) {
    if (found) error = BackLinkMunger(record, &index, &entry, kMungeDelete);
  } else if (error == 0) {
    if (key != 0) entry.key = key;
    // A moved link item: its entry names the container it went to.
    if (replacement != nullptr) {
      entry.dirID = replacement->link.dirID;
      entry.volume = replacement->link.volume;
    }
    // A move overwrites the entry where it stands, so the count and the order of the list do not
    // change.
    if (found) {
      error = BackLinkMunger(record, &index, &entry, kMungeOverwrite);
    } else {
      // A negative insertIndex means the end of the list; one past the count is brought back to
      // the count by Munge.
      if (insertIndex < 0 || append != 0) index = Count(record);
      else index = insertIndex;
      error = BackLinkMunger(record, &index, &entry, kMungeInsert);
    }
  }
  const int closed = CloseObj(ocb, kCloseListNone);
  // The first error wins; the result of closing counts only when the work itself succeeded.
  return error != 0 ? error : closed;
}

// Finds the container first, then deletes the link item in it. When the container turns out to
// hold no such item, the list entry alone is removed.
int RemoveSubscription(const tOLink& conference, int32_t index, int32_t key, int32_t mode,
                       const tOLink* container) {
  tOLink where;
  bool known = false;
  if (mode == 0) {
    tOLink link = BackLinkFileLink(conference);
    tOCB* ocb = nullptr;
    if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) == 0) {
      tBackLink entry;
      int32_t at = index;
      // A miss leaves the count in `at`, so it is set back to -1. With a negative index and key 0
      // nothing is searched, and the caller's container has to serve.
      if (index < 0 && key != 0 && FindBL(ocb->ofr, &entry, &at, key) != 0) at = -1;
      // The test for a negative index must come before the call: BackLinkMunger would turn -1 into
      // 0 and the subscription of the first entry would be removed instead.
      if (at >= 0 && BackLinkMunger(ocb->ofr, &at, &entry, kMungeRead) == 0) {
        where = ContainerOf(entry);
        known = true;
      }
      (void)CloseObj(ocb, kCloseListNone);
    }
  }
  if (!known) {
    if (container == nullptr) return kStoreNotFound;
    where = *container;
  }
  tOLink opened = where;
  tOCB* box = nullptr;
  int error = ObjOpen(&opened, &box, fsReadWrite, 0, 0);
  if (error != 0) {
    // Just mode 0 drops the entry of a container that does not open; the other modes leave the
    // list alone. The open error is returned in either case.
    if (mode == 0) {
      ReportFile(where, error, "Dead back link");
      (void)UpdateBackLink(conference, where, nullptr, 0, 1, -1, 0, 0);
    }
    return error;
  }
  tItemRec templ;
  // The template carries the conference's link, so the scan looks for the item that points at it.
  // A position still negative after a scan without error means no match.
  templ.SetLink(conference.link);
  int32_t position = 0;
  error = ScanFileList(box, 1, &position, templ, kScanLink);
  if (error == 0 && position < 0) {
    // No link item: the entry is stale.
    (void)CloseObj(box, kCloseListNone);
    return UpdateBackLink(conference, where, nullptr, 0, 1, -1, 0, 0);
  }
  if (error == 0) {
    int32_t linked = 0;
    const uint32_t cid = sgd != nullptr ? sgd->clientID : 0;
    tUPShared* profile = sgd != nullptr ? sgd->userProfile : nullptr;
    // Mode 2 comes from RemoveAllSubscriptions, which is walking the list at that moment, so the
    // deletion is told to keep the back link.
    const int32_t options =
        mode == 2 ? kDelMovNoRightsCheck | kDelMovKeepBackLink : kDelMovNoRightsCheck;
    error = DeleteMoveItem(position, box, kOpDeleteForGood, &linked, options, cid, profile);
    // A deletion that unlinked nothing is only reported; the caller still gets 0.
    if (error == 0 && linked == 0 && mode == 0)
      ReportFile(where, 0, "Back link was not subscribed");
  }
  const int closed = CloseObj(box, kCloseListNone);
  return error != 0 ? error : closed;
}

// A missing list means no subscriptions and goes unreported. A container that fails is reported
// and the walk goes on; a list that cannot be read ends it.
void RemoveAllSubscriptions(const tOLink& conference) {
  tOLink link = BackLinkFileLink(conference);
  tOCB* ocb = nullptr;
  int error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
  if (error != 0) {
    if (error != fsErrNotFound) ReportFile(link, error, "Removing subscriptions");
    return;
  }
  // From the last entry to the first: removing a stale entry moves only the entries after it,
  // which have been dealt with already.
  for (int32_t i = Count(ocb->ofr) - 1; i >= 0; --i) {
    tBackLink entry;
    // BackLinkMunger may change the index it is given, so it gets a copy and the loop counter
    // stays intact.
    int32_t at = i;
    error = BackLinkMunger(ocb->ofr, &at, &entry, kMungeRead);
    if (error == kStoreBadIndex) continue;
    if (error != 0) {
      ReportFile(link, error, "Removing subscriptions");
      break;
    }
    const tOLink container = ContainerOf(entry);
    // Index -1 and key 0 are unused in mode 2, as the container read from the entry is handed over
    // directly.
    const int removed = RemoveSubscription(conference, -1, 0, 2, &container);
    if (removed != 0) ReportFile(container, removed, "Removing subscription");
  }
  (void)CloseObj(ocb, kCloseListNone);
}

namespace {

// Takes the link stored in the item and gives it the conference type, as UpdateBackLink expects.
tOLink ConferenceOf(const tItemRec& item) {
  tOLink link;
  MakeOLink(item.Link(), kObjConf, &link);
  return link;
}

// The unique flag makes a second subscription of the same container answer 1702; a new entry goes
// to the end with the client ID as its key.
int SubscribeHook(const tItemRec& item, const tOLink& desktop, uint32_t cid) {
  return UpdateBackLink(ConferenceOf(item), desktop, nullptr, int32_t(cid), 0, -1, 0, 1);
}

// Without a target container the item is being deleted and its entry goes; with one, the entry for
// `from` is rewritten to name `to`.
int ItemHook(const tItemRec& item, tOCB* from, tOCB* to, uint32_t cid) {
  if (from == nullptr || from->ofr == nullptr) return kStoreBadRecord;
  if (to == nullptr)
    return UpdateBackLink(ConferenceOf(item), from->ofr->link, nullptr, 0, 1, -1, 0, 0);
  if (to->ofr == nullptr) return kStoreBadRecord;
  return UpdateBackLink(ConferenceOf(item), from->ofr->link, &to->ofr->link, int32_t(cid), 0, -1,
                        0, 0);
}

// A container that goes with a tree deletion leaves the back links of the conferences linked
// into it.
int TreeDeleteHook(const tOLink& conference, const tOLink& container) {
  return UpdateBackLink(conference, container, nullptr, 0, 1, -1, 0, 0);
}

// A conference deleted for good takes every subscription to it along.
int ConferenceDeleteHook(const tOLink& conference) {
  // Failures end up in the reports alone: the hook answers 0 in any case.
  RemoveAllSubscriptions(conference);
  return 0;
}

}  // namespace

// Both service tables are read, changed and written back, so the services others have installed
// before stay in place.
void InstallBackLinks() {
  SetSubscribeBackLink(SubscribeHook);
  tItemOpsServices services = ItemOpsServices();
  services.updateBackLink = ItemHook;
  SetItemOpsServices(services);
  tTreeDelServices treeDel = TreeDelServices();
  treeDel.updateBackLink = TreeDeleteHook;
  treeDel.removeAllSubscriptions = ConferenceDeleteHook;
  SetTreeDelServices(treeDel);
}
