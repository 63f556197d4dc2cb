/*
 * Keeps the table of open-file records that the opens of one object share, the control blocks for
 * those opens, and the counter locks by which cooperative tasks take turns on a record. A record
 * is looked up with FindOFR or made with NewOFR, which hands it back busy and exclusively held;
 * WaitUnlockExclusive then lets lookups and other tasks in, and DropOFR closes the file with the
 * last reference. InitOFT must run before the first NewOFR, which otherwise finds no slot. The
 * table and the session lists behind sgd are guarded only by tasks not yielding, so what was read
 * before a yield must be checked again after it. Memory billing, server state and link upkeep go
 * through installable hooks, with defaults while none is set.
 */
#include "store/io/openobj.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "store/io/faultclose.h"
#include "store/io/objio.h"
#include "zqfile/file/cffile.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/mem/zqtaskreport.h"
#include "base/time/zqdatetext.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/record/storeerrors.h"
#include "store/io/storereport.h"
#include "task/zqtask.h"

// Slots from NumOFR up to MaxOFR are null, so scans for open records stop at NumOFR. Free slots
// may also lie below it, which is why every scan tests for null.
_OFR** OFT = nullptr;
uint32_t MaxOFR = 0;
uint32_t NumOFR = 0;
uint32_t gWaitFindOFR = 0;

namespace {

tStoreMemoryHooks gMemory;
int (*gServerActive)() = nullptr;
void (*gLinkIdle)() = nullptr;

bool ServerActive() { return gServerActive == nullptr || gServerActive() != 0; }
void KeepLinkAlive() {
  if (gLinkIdle != nullptr) gLinkIdle();
}

// Another task holds the exclusive or append lock.
bool HeldElsewhere(const _OFR* record, uint32_t me) {
  return (record->exclCount > 0 && record->exclOwner != me) ||
         (record->appendCount > 0 && record->appendOwner != me);
}

// The lock that blocks: "exclusive" unless only the append lock holds it.
const char* BlockingLock(const _OFR* record, uint32_t me, bool capital) {
  const bool exclusive = record->exclCount > 0 && record->exclOwner != me;
  if (exclusive) return capital ? "Exclusive" : "exclusive";
  return capital ? "Append" : "append";
}

// Meaningful only while HeldElsewhere is true; otherwise it falls through to the append owner,
// whoever that is.
uint32_t BlockingOwner(const _OFR* record, uint32_t me) {
  return record->exclCount > 0 && record->exclOwner != me ? record->exclOwner
                                                         : record->appendOwner;
}

void NoteLockWait(int16_t state, const _OFR* record) {
  if (sgd == nullptr) return;
  sgd->lockWait = state;
  // Clearing resets the state alone; type, volume, folder and name keep describing the last wait,
  // so they count only while lockWait is not 0.
  if (state == 0) return;
  sgd->lockWaitType = record->link.type;
  sgd->lockWaitVolume = record->link.link.volume;
  sgd->lockWaitDirID = record->link.link.dirID;
  std::memcpy(sgd->lockWaitName, record->link.link.name, sizeof sgd->lockWaitName);
}

// Ticks passed since the timer started, on the kernel's exact clock.
class TickTimer {
 public:
  TickTimer() { Restart(); }
  void Restart() { start_ = ZQNativeTickCount(); }
  // The unsigned difference stays right when the native counter wraps between start and now.
  uint32_t Ticks() const { return ElapsedNativeToTicks(ZQNativeTickCount() - start_); }

 private:
  uint32_t start_ = 0;
};

// The head passed must be that of the list the OCB is on, or that list's head would keep pointing
// at it. Clearing both links makes a second call harmless, since there are then no neighbours to
// change.
void UnlinkFrom(tOCB** head, tOCB* ocb) {
  if (ocb->prev != nullptr) ocb->prev->next = ocb->next;
  if (ocb->next != nullptr) ocb->next->prev = ocb->prev;
  if (*head == ocb) *head = ocb->next;
  ocb->next = nullptr;
  ocb->prev = nullptr;
}

// The open list and the retrieval queue use the same next and prev fields, so an OCB can be on
// only one of them at a time and must be unlinked before it is put on the other.
void LinkAtHead(tOCB** head, tOCB* ocb) {
  ocb->prev = nullptr;
  ocb->next = *head;
  if (*head != nullptr) (*head)->prev = ocb;
  *head = ocb;
}

// Compares the address only, not the type. Names are length-prefixed and the length is capped at
// 31, so a length byte of 40 compares 31 characters and matches a name of length 31 with the same
// characters. The comparison is by bytes, so case counts.
bool SameLink(const tOLink& a, const tOLink& b) {
  if (a.link.volume != b.link.volume || a.link.dirID != b.link.dirID) return false;
  const uint8_t n = std::min<uint8_t>(a.link.name[0], 31);
  return n == std::min<uint8_t>(b.link.name[0], 31) &&
         std::memcmp(a.link.name + 1, b.link.name + 1, n) == 0;
}

void LowerNumOFR() {
  while (NumOFR > 0 && OFT[NumOFR - 1] == nullptr) --NumOFR;
}

}  // namespace

// ---- The table ----

int InitOFT(int32_t ports) {
  FreeOFT();
  // A negative port count is taken as 0. 3 ports give 300 and are raised to 400; 10 ports give
  // 1000.
  const uint32_t slots = std::max<uint32_t>(400, uint32_t(std::max<int32_t>(ports, 0)) * 100u);
  // The trailing parentheses zero the array; NewOFR recognises a free slot by its null pointer.
  OFT = new (std::nothrow) _OFR*[slots]();
  if (OFT == nullptr) return kStoreNoMemory;
  MaxOFR = slots;
  NumOFR = 0;
  return 0;
}

void FreeOFT() {
  delete[] OFT;
  OFT = nullptr;
  MaxOFR = 0;
  NumOFR = 0;
}

// ---- The memory bill ----

void SetStoreMemoryHooks(const tStoreMemoryHooks& hooks) { gMemory = hooks; }
const tStoreMemoryHooks& StoreMemoryHooks() { return gMemory; }
void StoreBillMem(int32_t bytes) {
  if (gMemory.bill != nullptr) gMemory.bill(bytes);
}
void StoreCreditMem(int32_t bytes) {
  if (gMemory.credit != nullptr) gMemory.credit(bytes);
}
int StoreCheckSessionMem(int32_t bytes) {
  return gMemory.check != nullptr ? gMemory.check(bytes) : 1;
}

// ---- OCBs ----

tOCB* NewOCB() {
  if (!StoreCheckSessionMem(int32_t(sizeof(tOCB)))) return nullptr;
  tOCB* ocb = new (std::nothrow) tOCB();
  if (ocb == nullptr) return nullptr;
  // Billed only once the allocation has succeeded, so the failure paths above have nothing to
  // credit.
  StoreBillMem(int32_t(sizeof(tOCB)));
  InitOCB(ocb);
  return ocb;
}

void (*gFreeDirCursorProc)(void* cursor) = nullptr;
tGeneratedDocProcs gGeneratedDocProcs;
void (*gEndTransactionProc)(tOCB* ocb) = nullptr;

// Does not look at refCount, unlink the OCB from the session's lists or drop its parent and
// record; the caller must have done all that first, or the lists would keep a dangling pointer.
void FreeOCB(tOCB* ocb) {
  if (ocb == nullptr) return;
  if (ocb->dirCursor != nullptr && gFreeDirCursorProc != nullptr)
    gFreeDirCursorProc(ocb->dirCursor);
  ocb->dirCursor = nullptr;
  if (ocb->generated != nullptr && gGeneratedDocProcs.close != nullptr) gGeneratedDocProcs.close(ocb);
  ocb->generated = nullptr;
  if (ocb->transaction != nullptr && gEndTransactionProc != nullptr) gEndTransactionProc(ocb);
  // The tag marks a buffer that is in use; a listing that was never opened is left alone.
  if (ocb->listing.tag == kSMTag) smClose(&ocb->listing);
  FreeOCBQuery(ocb);
  delete ocb;
  StoreCreditMem(int32_t(sizeof(tOCB)));
}

void FreeOCBQuery(tOCB* ocb) {
  if (ocb == nullptr || ocb->searchQuery == nullptr) return;
  // One block: the 16-bit length of the query's records, then the records.
  uint16_t length = 0;
  std::memcpy(&length, ocb->searchQuery, sizeof length);
  std::free(ocb->searchQuery);
  ocb->searchQuery = nullptr;
  // The block is the 2-byte length plus the records, so 100 bytes of records credit 102.
  StoreCreditMem(int32_t(length) + 2);
}

// Overwrites the links and owned pointers without unlinking or freeing anything, so it is for a
// fresh OCB or one that has already given everything up.
void InitOCB(tOCB* ocb) {
  *ocb = tOCB();
  ocb->refCount = 1;
  ocb->access = 0;
  ocb->itemIndex = -1;
  ocb->mode = 0;
  ocb->presenceIndex = -1;
  ocb->participant = -1;
}

void LinkOCB(tOCB* child, tOCB* parent) {
  if (child->parent != nullptr) ZQprintf("QVS: ParentOCB not NULL\n");
  child->parent = parent;
  child->parentOFR = parent != nullptr ? parent->ofr : nullptr;
  if (parent != nullptr) ++parent->refCount;
}

void LinkOpen(tOCB* ocb) {
  if (sgd == nullptr || ocb == nullptr) return;
  if (dbg > 3) ZQprintf("Linking OCB[%d] into open obj list\n", ocb->clientObjID);
  LinkAtHead(&sgd->openList, ocb);
}

void UnlinkOpen(tOCB* ocb) {
  if (sgd == nullptr || ocb == nullptr) return;
  UnlinkFrom(&sgd->openList, ocb);
}

void LinkQ(tOCB* ocb) {
  if (sgd == nullptr || ocb == nullptr) return;
  if (dbg > 3) ZQprintf("Linking OCB[%d] into OCBQ\n", ocb->clientObjID);
  // This only warns and prints a traceback; the OCB is still queued below.
  if (ocb->clientObjID == 2) {
    ZQprintf("Warning: Linking hidden mailbox at top of Queue\n");
    ZQTaskTraceback();
  }
  LinkAtHead(&sgd->ocbQueue, ocb);
}

void UnlinkQ(tOCB* ocb) {
  if (sgd == nullptr || ocb == nullptr) return;
  UnlinkFrom(&sgd->ocbQueue, ocb);
}

void CycleOCBQ() {
  if (sgd == nullptr) return;
  tOCB* head = sgd->ocbQueue;
  if (head == nullptr || head->next == nullptr) return;
  UnlinkFrom(&sgd->ocbQueue, head);
  // At least two entries were present, so the queue is not empty after the unlink. UnlinkFrom has
  // also cleared the old head's next, which makes it a proper tail: A, B, C becomes B, C, A.
  tOCB* tail = sgd->ocbQueue;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = head;
  head->prev = tail;
}

// Unlike FindClientOCB, this also finds objects that the server opened for itself.
tOCB* FindOCBbyType(int32_t objType) {
  if (sgd == nullptr) return nullptr;
  for (tOCB* o = sgd->openList; o != nullptr; o = o->next) {
    if (o->objType == objType) return o;
  }
  for (tOCB* o = sgd->ocbQueue; o != nullptr; o = o->next) {
    if (o->objType == objType) return o;
  }
  return nullptr;
}

tOCB* FindClientOCB(int32_t clientObjID) {
  if (sgd == nullptr) return nullptr;
  for (tOCB* list : {sgd->openList, sgd->ocbQueue}) {
    for (tOCB* o = list; o != nullptr; o = o->next) {
      if (o->clientObjID == clientObjID && o->hidden == 0) return o;
    }
  }
  return nullptr;
}

// ---- Open-file records ----

int NewOFR(_OFR** record, const tOLink& link, int32_t forkSelector) {
  *record = nullptr;
  uint32_t slot = 0;
  while (slot < MaxOFR && OFT[slot] != nullptr) ++slot;
  if (slot >= MaxOFR) return kStoreTableFull;
  // The limit is asked before the allocation and the bill made after it, so a refused record
  // leaves both the table and the bill unchanged.
  if (!StoreCheckSessionMem(int32_t(sizeof(_OFR)))) return kStoreSessionMemory;
  _OFR* r = new (std::nothrow) _OFR();
  if (r == nullptr) return kStoreSessionMemory;
  StoreBillMem(int32_t(sizeof(_OFR)));
  r->refCount = 1;
  r->slot = int32_t(slot);
  // Busy makes FindOFR wait, and the exclusive count keeps other tasks off the locks, while the
  // caller opens the file and fills the record. A single WaitUnlockExclusive ends both.
  r->busy = 1;
  r->exclCount = 1;
  r->exclOwner = ZQTaskGetID();
  r->link = link;
  r->objType = link.type;
  r->forkSelector = forkSelector;
  r->openTime = ZQTaskRoughDateTime(nullptr);
  OFT[slot] = r;
  if (NumOFR < slot + 1) NumOFR = slot + 1;
  *record = r;
  return 0;
}

// The reference count is not raised here; a caller that keeps the record must add its own
// reference before it yields, or another task's DropOFR could free it.
int FindOFR(const tOLink& link, _OFR** record, int32_t forkSelector) {
  for (;;) {
    bool waited = false;
    for (uint32_t i = 0; i < NumOFR; ++i) {
      _OFR* r = OFT[i];
      if (r == nullptr || r->forkSelector != forkSelector || !SameLink(r->link, link)) continue;
      if (r->busy != 0) {
        ++gWaitFindOFR;
        r->waiter = 1;
        // During the yield the record may be dropped and its slot reused, so r is not touched
        // again and the scan restarts from slot 0.
        GiveUpCPU();
        waited = true;
        break;
      }
      if (dbg > 3) ZQprintf("Found OFR at OFT[%u]\n", i);
      *record = r;
      return 1;
    }
    if (!waited) return 0;
  }
}

int DropOFR(_OFR** record, int32_t billed, tOCB* ocb) {
  _OFR* r = record != nullptr ? *record : nullptr;
  // Checks that the table still points back at this record, which keeps a stale slot number from
  // clearing another record's entry.
  if (r == nullptr || r->slot < 0 || uint32_t(r->slot) >= NumOFR || OFT[r->slot] != r) {
    return kStoreBadRecord;
  }
  // Done before the count is tested, so the editor's buffer goes even when other OCBs keep the
  // record alive.
  if (ocb != nullptr && r->dataEditor == ocb) {
    r->dataEditor = nullptr;
    if (r->data.tag == kSMTag) smClose(&r->data);
  }
  // The record stays for the other holders and *record is left set; a billed reference still
  // credits the whole record size.
  if (r->refCount > 1) {
    --r->refCount;
    if (billed) StoreCreditMem(int32_t(sizeof(_OFR)));
    return 0;
  }
  // Taken without waiting for other holders; the WaitUnlockExclusive below gives this count back
  // once the file is closed.
  ++r->exclCount;
  r->exclOwner = ZQTaskGetID();
  if (r->file != nullptr) {
    // Busy keeps lookups waiting while the file is flushed and closed, so none of them picks up a
    // record that is about to go. Flush and close errors are reported but do not stop the drop,
    // which still answers 0.
    r->busy = 1;
    if (const int error = ObjFlushGathered(r, nullptr)) ReportFile(r->link, error, "DropOFR: Write");
    const int32_t error = r->file->Close(1);
    if (error != 0) ReportFile(r->link, error, "DropOFR: Close");
    // A new document never flushed whole: nothing of it reaches the object's name.
    if (r->unnamed != 0) (void)r->file->Delete();
    ++Statistics.closes;
    CRoot::DisposeObject(r->file);
    r->file = nullptr;
    r->busy = 0;
    r->waiter = 0;
  }
  WaitUnlockExclusive(r);
  OFT[r->slot] = nullptr;
  if (r->data.tag == kSMTag) smClose(&r->data);
  // The type is checked against kObjTypeCount before it indexes ObjProps.
  if (r->objType < kObjTypeCount && (ObjProps[r->objType] & kPropContainer) != 0) {
    std::free(r->schema);
    r->schema = nullptr;
    r->schemaSize = 0;
  }
  // The presence header (std::malloc'd by its owner) and its entries go with the record.
  std::free(r->presence);
  r->presence = nullptr;
  ZQDispose(&r->presenceHandle);
  // The access-list buffer goes with the record whoever edited it last, so that it is never
  // left unreleased.
  if (r->acl.tag == kSMTag) smClose(&r->acl);
  r->slot = -1;
  delete r;
  if (billed) StoreCreditMem(int32_t(sizeof(_OFR)));
  *record = nullptr;
  // With slots 0 to 2 in use NumOFR is 3; dropping slot 1 leaves it at 3, and dropping slot 2
  // afterwards lowers it to 1.
  LowerNumOFR();
  return 0;
}

// ---- Locks ----

int WaitLockExclusive(_OFR* record, int32_t wait) {
  if (record == nullptr) return 0;
  NoteLockWait(kLockWaitExclusive, record);
  const uint32_t me = ZQTaskGetID();
  const tDiskLink& l = record->link.link;
  int taken = 0;
  if (HeldElsewhere(record, me)) {
    if (wait == 0) {
      NoteLockWait(0, record);
      return 0;
    }
    TickTimer timer;
    while (HeldElsewhere(record, me)) {
      GiveUpCPU();
      // Tested again after the yield, so a lock released during the last yield is taken rather
      // than reported as a time-out.
      if (HeldElsewhere(record, me) && timer.Ticks() > uint32_t(kExclusiveLockTicks)) {
        Report("Error: Timeout waiting for %s lock to be released [%04hX,%08lX,%#s].",
               BlockingLock(record, me, false), uint16_t(l.volume), long(l.dirID), l.name);
        Report("(%s lock is owned by '%s'.)", BlockingLock(record, me, false),
               ZQTaskGetUserText(BlockingOwner(record, me)));
        NoteLockWait(0, record);
        return 0;
      }
    }
  }
  if (record->sharedCount > 0 && wait == 0) {
    NoteLockWait(0, record);
    return 0;
  }
  // Claimed before the shared holders are gone: from here WaitLockShared turns other tasks away,
  // so the shared count can drain instead of being refilled by newcomers.
  ++record->exclCount;
  record->exclOwner = me;
  TickTimer timer;
  taken = 1;
  while (record->sharedCount > 0) {
    GiveUpCPU();
    if (record->sharedCount > 0 && timer.Ticks() > uint32_t(kExclusiveLockTicks)) {
      // Takes back only this call's claim. A task that already held the lock goes from 2 to 1 and
      // stays the owner; otherwise the lock becomes free.
      if (--record->exclCount <= 0) {
        record->exclCount = 0;
        record->exclOwner = 0;
      }
      Report("Error: Timeout waiting for shared lock to be released [%04hX,%08lX,%#s].",
             uint16_t(l.volume), long(l.dirID), l.name);
      Report("Shared lock is owned by '%s' (count is %u).",
             ZQTaskGetUserText(record->sharedOwner), unsigned(record->sharedCount));
      taken = 0;
      break;
    }
  }
  NoteLockWait(0, record);
  return taken;
}

int WaitLockAppend(_OFR* record, int32_t wait) { return WaitLockExclusive(record, wait); }

// A task that holds the exclusive lock passes straight through, since HeldElsewhere looks only at
// other owners. The wait is limited to 600 ticks, or 10 seconds.
int WaitLockShared(_OFR* record, int32_t wait) {
  if (record == nullptr) return 0;
  NoteLockWait(kLockWaitShared, record);
  const uint32_t me = ZQTaskGetID();
  const tDiskLink& l = record->link.link;
  if (HeldElsewhere(record, me)) {
    if (wait == 0) {
      NoteLockWait(0, record);
      return 0;
    }
    TickTimer timer;
    while (HeldElsewhere(record, me)) {
      ZQTaskYield(1, 0);
      if (HeldElsewhere(record, me) && timer.Ticks() > uint32_t(kSharedLockTicks)) {
        Report("Error: Timeout waiting for shared lock [%04hX,%08lX,%#s].", uint16_t(l.volume),
               long(l.dirID), l.name);
        Report("%s lock is owned by '%s'.", BlockingLock(record, me, true),
               ZQTaskGetUserText(BlockingOwner(record, me)));
        NoteLockWait(0, record);
        return 0;
      }
    }
  }
  // The first holder restarts the high-water mark, so sharedHighest covers one unbroken run of
  // sharing: three overlapping holders leave 3 until the count has fallen to 0 and a new first
  // holder sets 1.
  if (++record->sharedCount == 1) {
    record->sharedOwner = me;
    record->sharedHighest = 1;
  } else if (record->sharedHighest < record->sharedCount) {
    record->sharedHighest = record->sharedCount;
  }
  NoteLockWait(0, record);
  return 1;
}

void WaitUnlockExclusive(_OFR* record) {
  if (record == nullptr) return;
  // Cleared before the count is checked, and at nested releases too, so lookups can find the
  // record as soon as any exclusive hold is released.
  record->busy = 0;
  record->waiter = 0;
  if (record->exclCount <= 0) {
    Report("WaitUnlockExclusive: Invalid unlock attempt.");
    return;
  }
  if (--record->exclCount == 0) record->exclOwner = 0;
}

void WaitUnlockAppend(_OFR* record) { WaitUnlockExclusive(record); }

void WaitUnlockShared(_OFR* record) {
  if (record == nullptr) return;
  if (record->sharedCount <= 0) {
    Report("WaitUnlockShared: Invalid unlock attempt.");
    return;
  }
  --record->sharedCount;
  // Only the first holder is remembered. Once it leaves, the owner is 0 while others may still
  // hold the lock, so sharedCount is what says whether it is held.
  if (record->sharedOwner == ZQTaskGetID()) record->sharedOwner = 0;
}

void CloseAllOpenFiles(int32_t quiet) { CloseAllOpenFilesAfterFault(quiet, 0); }

// Closes files but keeps the records, with their counts and slots, in the table. A faultedTask of
// 0 means that no task faulted and no record is passed over for its locks.
void CloseAllOpenFilesAfterFault(int32_t quiet, uint32_t faultedTask) {
  for (uint32_t i = 0; i < NumOFR; ++i) {
    _OFR* r = OFT[i];
    if (r == nullptr || r->busy != 0 || r->file == nullptr) continue;
    // What a faulted task held locked may be half changed: it is left unwritten.
    if (faultedTask != 0 && ((r->exclCount > 0 && r->exclOwner == faultedTask) ||
                             (r->sharedCount > 0 && r->sharedOwner == faultedTask))) {
      continue;
    }
    (void)ObjFlushGathered(r, nullptr);
    r->file->Close(1);
    if (!quiet) {
      ReportFile(r->link, 0, "File left open");
      Str255 d;
      Str255 t;
      ZQDateString(r->openTime, kZQShortDate, d);
      ZQTimeString(r->openTime, 1, t);
      Report("  refs=%d w=%d obj=%d t=%#s %#s", r->refCount, r->dirty, int(r->objType), d, t);
    }
    CRoot::DisposeObject(r->file);
    // A later DropOFR finds no file and skips its own flush and close.
    r->file = nullptr;
  }
}

void WaitSecs(int32_t seconds) {
  const uint32_t start = ZQTaskRoughNativeTickCount(1);
  while (ServerActive()) {
    ZQTaskYield(6, 0);
    // The clock counts milliseconds, so 2 seconds end once more than 2000 have passed. The test
    // comes after the yield, so even 0 or a negative value yields once while the server is active.
    if (ZQTaskRoughNativeTickCount(1) - start > uint32_t(std::max(seconds, 0)) * 1000u) break;
    KeepLinkAlive();
  }
}

void WaitTicks(int32_t ticks) {
  TickTimer timer;
  const uint32_t n = uint32_t(std::max(ticks, 0));
  while (ServerActive()) {
    const uint32_t passed = timer.Ticks();
    // Tested before any yield, so 0 or a negative count returns at once, and n - passed below
    // cannot go under zero.
    if (passed >= n) break;
    // Sleeps in steps of 3 ticks and gives up the processor briefly near the end, to avoid
    // overshooting: for 10 ticks it sleeps at 0 passed, but at 8 passed only 2 remain and it uses
    // GiveUpCPU.
    if (n - passed < 3) {
      GiveUpCPU();
    } else {
      ZQTaskYield(3, 0);
    }
    const uint32_t tracking = ZQTaskBeginTracking();
    KeepLinkAlive();
    ZQTaskEndTracking(tracking, "WaitTicks: QVPIdle");
  }
}

void SetOpenObjServerActive(int (*active)()) { gServerActive = active; }
bool OpenObjServerActiveInstalled() { return gServerActive != nullptr; }
void SetOpenObjLinkIdle(void (*idle)()) { gLinkIdle = idle; }
bool OpenObjLinkIdleInstalled() { return gLinkIdle != nullptr; }
void OpenObjLinkIdle() { KeepLinkAlive(); }

// ---- The item routines' view of a record ----

const tDirHeader* _OFR::DirHeader() const {
  return objType < kObjTypeCount && (ObjProps[objType] & kPropContainer) != 0
             ? reinterpret_cast<const tDirHeader*>(header)
             : nullptr;
}

const tDocHeader* _OFR::DocHeader() const {
  return objType < kObjTypeCount && (ObjProps[objType] & kPropDocument) != 0
             ? reinterpret_cast<const tDocHeader*>(header)
             : nullptr;
}

// Turns the lock's 1 for taken into the 0 for success that the item routines expect. It may yield,
// so header values read before the call can be out of date after it.
int _OFR::LockShared() { return WaitLockShared(this, 1) ? 0 : kStoreNoLock; }
void _OFR::UnlockShared() { WaitUnlockShared(this); }

int _OFR::ReadAt(uint64_t offset, void* buffer, uint32_t length) {
  // ObjRead and smRead take signed 32-bit values; larger ones would turn negative in the casts
  // below.
  if (offset > uint64_t(INT32_MAX) || length > uint32_t(INT32_MAX)) return kStoreEndOfData;
  // While a document's parts are edited in memory they, not the file, are its current bytes.
  if (data.tag == kSMTag && ObjHasProp(objType, kPropDocument) && offset >= kDocHeaderSize) {
    // The buffer holds only what follows the header, so file offset kDocHeaderSize is buffer
    // offset 0. Reads that start inside the header go to the file instead.
    const int error = smRead(&data, int32_t(offset - kDocHeaderSize), int32_t(length), buffer);
    return error == 0 ? 0 : int(kStoreEndOfData);
  }
  return ObjRead(this, int32_t(offset), int32_t(length), buffer);
}

int _OFR::WriteAt(uint64_t offset, const void* buffer, uint32_t length) {
  if (offset > uint64_t(INT32_MAX) || length > uint32_t(INT32_MAX)) return kStoreDamaged;
  return ObjWrite(this, int32_t(offset), int32_t(length), buffer);
}

int _OFR::WidenItems(uint32_t length) { return StoreWidenItems(this, length); }
