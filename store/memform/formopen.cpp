/*
 * Starts the retrieval of objects the server opens, and restarts it for open ones whose timer ran
 * out. The short openers take form number and length from the header and pass them to
 * BeginFormOpen, which readies the OCB, queues it and then sends the reply. SetTimedUpdate arms a
 * timer in the OCB; TimedOCBs walks the open list of sgd, the current session, and moves expired
 * OCBs back to the queue, asking DesktopFlagsSame first about a desktop.
 */
#include "store/memform/formopen.h"

#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/object/objservices.h"
#include "task/zqticks.h"

namespace {

int FormLength(const tOCB* ocb) {
  if (ocb->ofr == nullptr) return 0;
  const tDocHeader* header = ocb->ofr->Doc();
  return int32_t(header->BodySize() + header->FormSize() + header->StyleSize());
}

int16_t FormNumber(const tOCB* ocb) {
  // An id above 32767 turns negative here but keeps its bits: 40000 becomes -25536, and
  // BeginFormOpen writes it out as 40000 again.
  return ocb->ofr != nullptr ? int16_t(ocb->ofr->Doc()->FormID()) : 0;
}

}  // namespace

bool (*gWorkFormStepProc)(tOCB* form) = nullptr;

int CreateWorkForm(int32_t kind, tOCB** ocb) {
  *ocb = NewOCB();
  if (*ocb == nullptr) return kStoreSessionMemory;
  (*ocb)->objType = kObjWorkForm;
  (*ocb)->subtype = uint16_t(kind);
  return 0;
}

int BeginFormOpen(tOCB* ocb, int16_t objType, int16_t replyCode, int16_t formNumber,
                  int32_t formLength, int16_t requestNumber) {
  InitOCBRetrieval(ocb, 1);
  if (sgd != nullptr) ocb->clientObjID = sgd->nextServerObjID++;
  // The OCB is queued before the reply goes out, so a caller that gets a send error holds an OCB
  // that is already linked.
  LinkQ(ocb);
  uint8_t reply[kReplyRecordSize] = {};
  reply[2] = uint8_t(objType);
  ZQPutLE16(reply + 4, uint16_t(ocb->clientObjID));
  ZQPutLE16(reply + 6, uint16_t(requestNumber));
  ZQPutLE16(reply + 10, uint16_t(formNumber));
  ZQPutLE32(reply + 12, uint32_t(formLength));
  ZQPutLE32(reply + 30, ocb->access);
  uint16_t charset = ocb->ofr != nullptr ? ocb->ofr->Doc()->Charset() : 0;
  if (charset == 0) charset = StoreCharset();
  ZQPutLE16(reply + 34, charset);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, replyCode, reply);
}

int BeginMemoryFormOpen(tOCB* ocb, int16_t requestNumber) {
  return BeginFormOpen(ocb, kObjForm, kReplyOpen, FormNumber(ocb), FormLength(ocb), requestNumber);
}

int BeginUnsolMemFormOpen(tOCB* ocb) {
  return BeginFormOpen(ocb, kObjForm, kReplyUnsolicitedOpen, FormNumber(ocb), FormLength(ocb), 0);
}

int BeginUnsolMemDocOpen(tOCB* ocb) {
  return BeginFormOpen(ocb, kObjDocument, kReplyUnsolicitedOpen, FormNumber(ocb), FormLength(ocb),
                       0);
}

void SetTimedUpdate(tOCB* ocb, uint32_t ticks) {
  // An interval of 0 means no timer: TimedOCBs passes over such an OCB.
  ocb->timerInterval = ticks;
  ocb->timerStart = ZQTaskRoughTickCount(0);
  if (sgd != nullptr) sgd->timedOCBs = 1;
}

bool DesktopFlagsSame(tOCB* desktop) {
  if (desktop->ofr == nullptr) return false;
  int32_t count = 0;
  if (ItemCount(desktop->ofr, &count) != 0) return false;
  const uint16_t before = desktop->unreadCRC;
  const tItemRec saved = desktop->item;
  // The value is built up again from 0 in the OCB itself while GetComputedFlags runs over the
  // items, and the new value stays there. The item field serves as the read buffer, so its old
  // content is saved and put back.
  desktop->unreadCRC = 0;
  bool readable = true;
  for (int32_t i = 0; i < count && readable; ++i) {
    if (ReadItem(*desktop->ofr, uint32_t(i), &desktop->item) != 0) {
      readable = false;
      break;
    }
    tListInfo entry;
    ItemToListInfo(desktop->item, &entry, true, false);
    (void)GetComputedFlags(desktop, &entry);
  }
  desktop->item = saved;
  return readable && desktop->unreadCRC == before;
}

void TimedOCBs(uint32_t now) {
  if (sgd == nullptr) return;
  int16_t any = 0;
  tOCB* ocb = sgd->openList;
  while (ocb != nullptr) {
    // Read first, because UnlinkOpen and LinkQ below take the OCB out of this list.
    tOCB* next = ocb->next;
    if (ocb->timerInterval != 0) {
      // Set even if this timer is switched off below, so the pass that ends the last timer leaves
      // the session flag at 1 and the next pass clears it.
      any = 1;
      // The signed difference survives the wrap of the tick counter: start 0xFFFFFFF0 plus
      // interval 0x20 is due at 0x10, so now = 0x08 gives -8 (wait) and 0x10 gives 0 (due).
      if (int32_t(now - (ocb->timerStart + ocb->timerInterval)) >= 0) {
        bool refresh = true;
        if (ocb->objType == kObjDeskTop) {
          if (DesktopFlagsSame(ocb)) {
            ocb->timerStart = now;
            refresh = false;
          }
        } else if (ocb->objType == kObjDirList) {
          // The names are listed again: the buffer stays open for them, empty.
          if (smIsOpen(&ocb->listing) && ocb->listing.length > 0)
            (void)smWrite(&ocb->listing, 0, 0, ocb->listing.length, nullptr);
          ocb->retrSent = 0;
        }
        if (refresh) {
          UnlinkOpen(ocb);
          const int32_t number = ocb->clientObjID;
          InitOCBRetrieval(ocb, 1);
          ocb->clientObjID = number;
          ocb->timerInterval = 0;
          LinkQ(ocb);
        }
      }
    }
    ocb = next;
  }
  sgd->timedOCBs = any;
}

int ReadDirListName(const tOCB* list, int32_t entry, tDirListName* out) {
  if (list->objType != kObjDirList) return kStoreBadType;
  if (!smIsOpen(&list->listing)) {
    // A list of one name keeps it in itself.
    if (entry != 0 || list->dirListNameKept == 0) return kStoreBadIndex;
    *out = list->dirListName;
    return 0;
  }
  // Widened to 64 bits so that a large entry cannot overflow before it is compared with the
  // buffer's length.
  const int64_t at = int64_t(entry) * kDirListNameSize;
  if (entry < 0 || at + kDirListNameSize > list->listing.length) return kStoreBadIndex;
  return smRead(&list->listing, int32_t(at), int32_t(kDirListNameSize), out->bytes);
}

int GetNameIDFromDirList(int32_t listNumber, int32_t entry, tDirListName* out, tOCB** list) {
  if (list != nullptr) *list = nullptr;
  tOCB* ocb = FindClientOCB(listNumber);
  if (ocb == nullptr) return kStoreInvalidObjID;
  const int error = ReadDirListName(ocb, entry, out);
  if (error == 0 && list != nullptr) *list = ocb;
  return error;
}
