/*
 * Changes the state that the retrieval passes work from; no object data is sent from here. The
 * handlers find the object by the client's id, move it between the session's queue and its open
 * list, and set the part, position, end and direction fields of its OCB. DriveRetrievals,
 * installed here as the pass procedure, then streams the head of the queue according to those
 * fields. An OCB is unlinked from the list it is on before it is linked to the other.
 */
#include "server/retrieval/retrctl.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/retrieval/retrstream.h"
#include "server/session/serviceloop.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/retrieval.h"

namespace {

constexpr int kInvalidObjID = 1005;
constexpr int16_t kBadStart = 1020;
constexpr int16_t kOpStop = 0;
constexpr int16_t kOpStart = 1;
constexpr int32_t kPartRezFork = 13;
constexpr uint32_t kAccessListed = 0x40;

}  // namespace

// The first source that applies decides. Attributes 0x0022 ask for last-to-first and 0x0002 alone
// for first-to-last; without bit 1 the container's view or the user's preference counts, and where
// neither applies the flag keeps its value.
void SetRetrievalDirection(int32_t objType, tOCB* ocb, uint16_t attributes) {
  if ((attributes & 0x0002) != 0) {
    ocb->descending = (attributes & 0x0020) != 0 ? 1 : 0;
    return;
  }
  if (sgd != nullptr && sgd->gatewayFlag != 0) return;
  if ((ocb->access & kAccessListed) != 0) {
    if (ocb->ofr == nullptr) return;
    const uint16_t view = ocb->ofr->Dir()->U16(558);
    const uint16_t bit = objType == kObjDeskTop ? 0x8000 : 0x0800;
    ocb->descending = (view & bit) != 0 ? 1 : 0;
  } else if (objType == kObjConf && sgd != nullptr) {
    ocb->descending = (sgd->userPrefs.listOrder & 1) != 0 ? 1 : 0;
  }
}

// Counts only entries the filter passes. If fewer than skip pass, retrPos ends at total and the
// next listing step finds nothing left to send.
int SkipListing(tOCB* ocb, int32_t skip) {
  int32_t total = 0;
  int error = ItemCount(ocb->ofr, &total);
  if (error != 0) return error;
  ocb->retrPos = 0;
  while (ocb->retrPos < total && skip-- > 0) {
    int32_t index = ocb->descending != 0 ? total - ocb->retrPos - 1 : ocb->retrPos;
    error = engine::NextPassingEntry(ocb, &index);
    if (error != 0) return error;
    if (index < 0) {
      ocb->retrPos = total;
      break;
    }
    // retrPos counts from the end the listing starts at. With 10 entries, descending, and the
    // filter settling on index 7, it becomes 10 - 7 - 1 + 1 = 3, so the next look starts at index
    // 6.
    ocb->retrPos = (ocb->descending != 0 ? total - index - 1 : index) + 1;
  }
  return 0;
}

int doObjRetrieval(const uint8_t* bytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, bytes, kQVPRecordSize);
  const int16_t objID = request.S16(0);
  const int16_t operation = request.S16(2);
  const int32_t start = request.S32(4);
  const int16_t part = request.S16(8);
  const int32_t endValue = request.S32(10);
  const int16_t endPart = request.S16(14);
  const uint16_t scan = request.U16(16);
  const uint16_t direction = request.U16(18);
  if (dbg >= 4)
    ZQprintf("ObjRetrieve obj %d op=%d [%d,%ld-%d,%ld] \n", int(objID), int(operation), int(part),
             long(start), int(endPart), long(endValue));
  int32_t where = 0;
  tOCB* ocb = FindOpen(objID, &where);
  if (ocb == nullptr) return SendErrorReply(code, kInvalidObjID);
  int result = 0;
  if (operation == kOpStop) {
    // Unlike EndRtrv, a stop sends no end mark and leaves curPart as it is.
    if (where == kFoundInQueue) {
      UnlinkQ(ocb);
      LinkOpen(ocb);
      ocb->openAttrs &= uint16_t(~kRetrFiltered);
    }
  } else if (operation == kOpStart) {
    // The client names where the retrieval starts again: a part the object streams and a start
    // inside it, checked before anything of the object changes.
    if (part != 0) {
      if (const int refused = engine::CheckRestart(ocb, part, start))
        return SendErrorReply(code, int16_t(refused));
    } else if (start < 0 && IsListingType(ocb->objType)) {
      // The entries a listing passes over first.
      return SendErrorReply(code, kBadStart);
    }
    const int32_t clientID = ocb->clientObjID;
    const bool fromOpenList = where == kFoundInOpenList;
    // An object already queued is not set up afresh: without a part in the request it goes on with
    // its current one.
    if (fromOpenList) {
      UnlinkOpen(ocb);
      InitOCBRetrieval(ocb, 1);
      // Documents stream from their form data on (the engine's order).
      if (ocb->curPart == kRetrEnvelope && ocb->objType != kObjText) ocb->curPart = kPartForm;
    }
    const bool file = ocb->objType == kObjFile || ocb->objType == kObjQVF;
    if (file && sgd != nullptr && (sgd->sessionFlags & 3) != 0) ocb->curPart = kPartRezFork;
    // Comes after the defaults above so that the client's part wins. A fileState of 0 makes
    // FileStep go straight to the fork's bytes, without file information first.
    if (part != 0) {
      ocb->curPart = part;
      ocb->retrPos = start;
      ocb->retrSent = 0;
      if (file) ocb->fileState = 0;
    }
    if (file && (ocb->curPart == 12 || ocb->curPart == kPartRezFork))
      result = SwitchToFork(int16_t(ocb->curPart), ocb, 1);
    // DriveRetrievals ends the retrieval in endPart once retrSent reaches endPos, or after one
    // pass there if endPos is 0; an endPart of 0 sets no limit.
    ocb->endPart = endPart;
    ocb->endPos = endValue;
    // The object stays reachable by its id whatever happens below: it is queued.
    if (fromOpenList) LinkQ(ocb);
    ocb->scanWord = scan;
    ocb->clientObjID = clientID;
    if (result == 0 && IsListingType(ocb->objType) && ocb->ofr != nullptr) {
      // The direction must be settled before skipping, since it decides which end the skipped
      // entries are counted from.
      SetRetrievalDirection(ocb->objType, ocb, direction);
      if (ocb->curPart == kRetrListing) {
        ocb->retrSent = 0;
        result = SkipListing(ocb, start);
      }
    }
    if (result == 0) {
      // kRetrFiltered makes ListingStep apply the filter; a leftover kRetrStopAfterPass would end
      // the retrieval after one pass.
      ocb->openAttrs = uint16_t((ocb->openAttrs | kRetrFiltered) & ~kRetrStopAfterPass);
      // A search's retrieval start goes to its extension, which this server does not run.
    }
  }
  return SendErrorReply(code, int16_t(result));
}

int doObjPrio(const uint8_t* bytes, int16_t code) {
  int16_t objID = 0;
  std::memcpy(&objID, bytes, sizeof objID);
  if (dbg >= 4) ZQprintf("Set ObjID %d to top priority\n", int(objID));
  int32_t where = 0;
  tOCB* ocb = FindOpen(objID, &where);
  if (ocb == nullptr) return SendErrorReply(code, kInvalidObjID);
  if (where == kFoundInQueue) {
    UnlinkQ(ocb);
    LinkQ(ocb);
  } else {
    UnlinkOpen(ocb);
    LinkOpen(ocb);
    // Needs the object on the open list, because it unlinks it from there and queues it again when
    // entries were added since its last listing.
    engine::CheckListChanged(ocb, 0);
  }
  if (sgd != nullptr) sgd->currentObjID = objID;
  return 0;
}

void InstallRetrievalControl() {
  gDriveRetrievalsProc = &engine::DriveRetrievals;
  (void)SetRequestHandler(kReqObjRetrieval, doObjRetrieval);
  (void)SetRequestHandler(kReqObjPrio, doObjPrio);
}
