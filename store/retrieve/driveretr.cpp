/*
 * Sends the objects that clients have asked for in small steps, so that one long retrieval does
 * not hold the thread until it is finished. DriveRetrievals takes the OCB at the head of the
 * session's queue and RetrieveStep runs the builder of its current part once. The OCB carries all
 * progress between calls: curPart names the part, retrPos the place within it. When a builder
 * reports done, NextPart picks the following part by object type. After the last one EndRtrv sends
 * the end mark and moves the OCB from the queue to the open list.
 */
#include "store/retrieve/driveretr.h"

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "postoffice/report/events.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"

// The parts' senders that live beside the builders.
int SendItemSoftData(tOCB* ocb, int32_t* done);
int SendBodyChunk(tOCB* ocb, int32_t* done);

namespace {

// Caches the setting: -1 means not read yet, 0 off, 1 on. ForgetDesktopTinkle puts -1 back, so the
// next DesktopTinkle call reads the profile again.
int32_t gDesktopTinkle = -1;
void (*gDesktopRefresh)(tOCB*, int32_t) = nullptr;
constexpr int32_t kDesktopRefreshSeconds = 3600;

bool DesktopTinkle() {
  if (gDesktopTinkle < 0)
    gDesktopTinkle = int32_t(ZQGetPrivateProfileInt("QVSetup", "DesktopTinkle", 1)) != 0 ? 1 : 0;
  return gDesktopTinkle != 0;
}

bool IsDocument(int32_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjForm: case kObjFormDoc: case kObjDocument:
    case kObjPermS: case kObjTempS: case kObjDirSync: case kObjSiteSync: case kObjChat:
      return true;
    default:
      return false;
  }
}

// A form span that cannot be found counts as size 0, so callers treat a failed lookup like an
// object without a form.
int32_t FormSize(tOCB* ocb) {
  int32_t start = 0;
  int32_t length = 0;
  return FormSpan(ocb, &start, &length) == 0 ? length : 0;
}

bool OnePerPass() {
  return sgd != nullptr &&
         (sgd->cmdLineSession != 0 || sgd->gatewaySession != 0 || sgd->gatewayFlag != 0);
}

// The document part after `part` in the OCB's order; kRetrTransferred after the last.
int32_t NextDocPart(tOCB* ocb, int32_t part) {
  // The order depends on the OCB's flag alone, not on GatewayRetrieval, which is asked separately
  // for kPartTh below. In the gateway order the form goes first and the attachments follow the
  // body.
  const bool gateway = (ocb->retrFlags & kRetrDesktopOrder) == 0;
  static const int32_t kDesktop[] = {kRetrEnvelope, kRetrSubject, kRetrItemSoftData, kPartTo,
                                     kPartCc, kPartBcc, kPartFwd, kPartAtt, kPartForm, kRetrBody,
                                     kRetrTransferred};
  static const int32_t kGateway[] = {kPartForm, kRetrEnvelope, kRetrSubject, kRetrItemSoftData,
                                     kPartTo, kPartCc, kPartBcc, kPartFwd, kPartTh, kRetrBody,
                                     kPartAtt, kRetrTransferred};
  const int32_t* order = gateway ? kGateway : kDesktop;
  const int32_t count = gateway ? int32_t(std::size(kGateway)) : int32_t(std::size(kDesktop));
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (order[i] != part) continue;
    int32_t next = order[i + 1];
    const tDocHeader* doc = ocb->ofr->Doc();
    // Parts that a document without them, or a client that does not take them, skips.
    while (true) {
      // An empty branch means skip this part and look at the next. For example, after kRetrSubject
      // with an ISDSize of 0, the soft data is passed over and kPartTo is returned.
      if (next == kRetrItemSoftData &&
          (doc->ISDSize() == 0 || sgd == nullptr || (sgd->loginOptions & kLoginNewerClient) == 0)) {
      } else if (next == kPartTh && (!GatewayRetrieval(ocb) || doc->ThSize() == 0)) {
      } else if (next == kPartForm && gateway && FormSize(ocb) == 0) {
      } else {
        return next;
      }
      // This cannot run off the table: both orders end in kRetrTransferred, which no skip
      // condition matches.
      ++i;
      next = order[i + 1];
    }
  }
  return kRetrTransferred;
}

void NextPart(tOCB* ocb) {
  // The position belongs to the part just ended, and the next builder must start from zero.
  ocb->retrPos = 0;
  ocb->retrSent = 0;
  const int32_t type = ocb->objType;
  const int32_t part = ocb->curPart;
  if (IsListingType(type)) {
    if (part == kRetrPresence) ocb->curPart = FormSize(ocb) > 0 ? int32_t(kPartForm) : kRetrListing;
    else if (part == kPartForm) ocb->curPart = kRetrListing;
    else ocb->curPart = kRetrNone;
  } else if (type == kObjChat && part == kRetrPresence) {
    // Chat is also a document type, so it must be caught before the IsDocument test. kRetrPresence
    // is in neither document order, and NextDocPart would answer kRetrTransferred for it, losing
    // the whole content.
    ocb->curPart = kRetrEnvelope;
  } else if (IsDocument(type)) {
    ocb->curPart = NextDocPart(ocb, part);
  } else if (type == kObjACL) {
    if (part == kPartForm) ocb->curPart = kRetrConfGroups;
    else if (part == kRetrConfGroups) ocb->curPart = kRetrACLEntries;
    else if (part == kRetrACLEntries) ocb->curPart = kRetrBackLinks;
    else ocb->curPart = kRetrNone;
  } else {
    ocb->curPart = kRetrNone;
  }
}

// One pass over a container's listing: up to MaxItemBurst items.
int ListingPass(tOCB* ocb, int32_t* done) {
  *done = 0;
  int32_t count = 0;
  // The count is read afresh on each pass. An empty container is done at once, with no item sent.
  int error = ItemCount(ocb->ofr, &count);
  if (error != 0) return error;
  const int32_t burst = OnePerPass() ? 1 : MaxItemBurst;
  for (int32_t sent = 0; sent < burst; ++sent) {
    if (ocb->retrPos >= count) break;
    // retrPos counts items from the start of the listing in either direction. With 5 items in
    // descending order, positions 0, 1 and 4 read indexes 4, 3 and 0.
    const int32_t index = ocb->descending != 0 ? count - 1 - ocb->retrPos : ocb->retrPos;
    error = ReadItem(*ocb->ofr, uint32_t(index), &ocb->item);
    if (error != 0) return error;
    ++ocb->retrPos;
    ++ocb->retrSent;
    error = SendItemData(ocb->clientObjID, index, ocb, kSendItemListing);
    if (error != 0) return error;
  }
  if (ocb->retrPos >= count) {
    *done = 1;
    // The refresh hook runs only once the desktop's last item is out. Command line and gateway
    // sessions get it only if they logged in as a newer client.
    if (ocb->objType == kObjDeskTop && gDesktopRefresh != nullptr && DesktopTinkle() &&
        (sgd == nullptr || (sgd->cmdLineSession == 0 && sgd->gatewaySession == 0) ||
         (sgd->loginOptions & kLoginNewerClient) != 0))
      gDesktopRefresh(ocb, kDesktopRefreshSeconds);
  }
  return 0;
}

// The builder of the OCB's current part; *done when the part has ended.
int CallBuilder(tOCB* ocb, int32_t* done) {
  *done = 0;
  const tRetrServices& services = RetrServices();
  switch (ocb->curPart) {
    case kRetrListing:
      return ListingPass(ocb, done);
    case kRetrPresence:
      *done = 1;
      // The builders without a done argument send their part in a single call, so done is set
      // before them. SendChatName receives the pointer and may change the answer.
      if (ocb->objType == kObjChat) return SendChatName(ocb, done);
      return SendPresenceInfo(ocb);
    case kPartForm:
      return SendFormRec(ocb, done, FormSize(ocb));
    case kRetrEnvelope:
      *done = 1;
      return SendEnv(ocb);
    case kRetrSubject:
      *done = 1;
      return SendSubject(ocb);
    case kRetrItemSoftData:
      return SendItemSoftData(ocb, done);
    case kPartTo: case kPartCc: case kPartBcc: case kPartFwd:
      return SendNames(ocb, int16_t(ocb->curPart), &ocb->retrPos, done);
    case kPartAtt:
      return SendAttach(ocb, &ocb->retrPos, done, 0);
    case kPartTh:
      *done = 1;
      return 0;  // the thread data of gateway retrievals comes with the gateways
    case kRetrBody:
      return SendBodyChunk(ocb, done);
    case kRetrTransferred:
      *done = 1;
      // The hook is optional and its result is dropped, so a failure there does not turn a sent
      // document into a failed retrieval.
      if (services.msgTransferred != nullptr) (void)services.msgTransferred(ocb);
      return 0;
    case kPartHis:
      return SendHistRec(ocb, done, (ocb->openOptions[0] & 0x80) != 0);
    case kRetrConfGroups:
      return SendACLConfGroup(ocb, &ocb->retrPos, done);
    case kRetrACLEntries:
      return SendACLRec(ocb, &ocb->retrPos, done);
    case kRetrBackLinks:
      return SendBackLinkRec(ocb, &ocb->retrPos, done);
    case kRetrFileInfo: {
      *done = 1;
      return SendFileInfo(ocb, 0);
    }
    case kRetrDirList:
      return SendDirName(ocb, done);
    case kRetrUserList:
      return SendUser(ocb, nullptr, done, 0);
    default:
      *done = 1;
      return 0;
  }
}

}  // namespace

void ForgetDesktopTinkle() { gDesktopTinkle = -1; }

void SetDesktopRefreshProc(void (*proc)(tOCB*, int32_t)) { gDesktopRefresh = proc; }
bool DesktopRefreshProcInstalled() { return gDesktopRefresh != nullptr; }

// The cleanup runs even when SendEOF fails; its error is returned only after the OCB has left the
// queue.
int EndRtrv(tOCB* ocb) {
  const int error = SendEOF(ocb);
  ocb->curPart = kRetrNone;
  ocb->retrieving = 0;
  FreeOCBQuery(ocb);
  if (IsListingType(ocb->objType) && ocb->ofr != nullptr) {
    int32_t count = 0;
    // After a listing, nextInsert is set to the current item count. If the count cannot be read,
    // the old value stays.
    if (ItemCount(ocb->ofr, &count) == 0) ocb->nextInsert = count;
  }
  UnlinkQ(ocb);
  LinkOpen(ocb);
  return error;
}

int RetrieveStep(tOCB* ocb, int32_t* ended) {
  *ended = 0;
  // While either flag is set, a step sends only the title or name and leaves the current part
  // untouched.
  if ((ocb->retrFlags & (kRetrTitlePending | kRetrNamePending)) != 0) {
    SendTitleName(ocb);
    return 0;
  }
  if (ocb->objType > kObjQVF) {
    ZQprintf("DriveRet: Unknown ObjType\n");
    *ended = 1;
    return EndRtrv(ocb);
  }
  // Kept because NextPart and EndRtrv overwrite curPart, while the message and the tests below
  // need the part that was just run.
  const int32_t part = ocb->curPart;
  int32_t done = 0;
  const int error = CallBuilder(ocb, &done);
  if (error != 0) {
    if (dbg > 4)
      ZQprintf("Error sending data item Obj%d[%d,%d]\n", int(ocb->clientObjID), int(part),
               int(ocb->retrPos));
    *ended = 1;
    (void)EndRtrv(ocb);
    // The builder's error is the one reported; that of EndRtrv is dropped.
    return error;
  }
  if (done == 0) return 0;
  // A container opened for its file information goes on with its listing, or leaves quietly.
  if (part == kRetrFileInfo) {
    const int16_t kind = sgd != nullptr ? sgd->clientKind : 0;
    // These client kinds go straight on to the listing, kind 14 by way of the presence part first.
    // Kind 13 starts at kRetrListing, while kind 11 falls through to the tests below.
    if (kind == 10 || (kind >= 12 && kind <= 19) || kind == 26) {
      ocb->curPart = kind == 14 ? kRetrPresence : kRetrListing;
      ocb->retrPos = 0;
      ocb->retrSent = 0;
      return 0;
    }
    if (GatewayRetrieval(ocb)) {
      *ended = 1;
      // Leaves without EndRtrv, so no end mark is sent to the gateway.
      ocb->curPart = kRetrNone;
      UnlinkQ(ocb);
      LinkOpen(ocb);
      return 0;
    }
    // The flag is cleared before the retrieval is set up again, so the new round is no longer
    // marked as one for file information.
    ocb->retrFlags &= ~kRetrForFileInfo;
    InitOCBRetrieval(ocb, 0);
    return 0;
  }
  NextPart(ocb);
  // The second test is needed for documents: NextDocPart answers kRetrTransferred again after
  // kRetrTransferred, so curPart alone would never show the end.
  if (ocb->curPart == kRetrNone || part == kRetrTransferred) {
    *ended = 1;
    return EndRtrv(ocb);
  }
  return 0;
}

// Does one step per call and returns 0 when there is nothing to send. The ended flag is not needed
// here, since a finished OCB has already been unlinked and the next call finds another head.
int DriveRetrievals() {
  if (sgd == nullptr || sgd->ocbQueue == nullptr) return 0;
  int32_t ended = 0;
  return RetrieveStep(sgd->ocbQueue, &ended);
}
