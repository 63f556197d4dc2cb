#include "server/requests/send.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/time/zqtime.h"
#include "extensions/trans/dbhitlist.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/events.h"
#include "protocol/qvprecord.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/requests/changereply.h"
#include "server/requests/changeservices.h"
#include "server/session/dispatch.h"
#include "server/session/engine.h"
#include "server/session/findopen.h"
#include "server/session/serviceloop.h"
#include "store/access/singlewriter.h"
#include "store/docs/upload.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "store/sessobj/sessobj.h"

namespace {

// privFlags bit 8: unsend; bit 17 (word 6 bit 1): multiple copies of a message.
constexpr uint32_t kPrivUnsend = 0x100;
constexpr uint32_t kPrivMultipleCopies = 0x2u << 16;
// Access-word bit a rules-only run needs; the mask that leaves a sent message read-only, and the
// write rights an unsent one gets back.
constexpr uint32_t kAccessRules = 0x1;
constexpr uint32_t kAccessReadOnly = 0x1DF84;
constexpr uint32_t kAccessRewrite = kOpenAccessWord & ~kAccessReadOnly;
// Item flags bit 11: the creator is not a directory entry of this post office.
constexpr uint16_t kItemForeignSender = 0x0800;
// Client kind 11 may write a From name.
constexpr int16_t kClientKindFromWriter = 11;
// Session flags bit 1: a replicating gateway.
constexpr int16_t kSessionReplicating = 0x2;
// The item's priority: bits 5-7 of its document flags.
constexpr int kPriorityShift = 5;

// Form documents a client fills in and sends.
bool IsQueryFormObject(int32_t type) {
  return type == kObjForm || type == kObjFormDoc || type == kObjMemForm || type == kObjPermS ||
         type == kObjTempS;
}

uint32_t PrivFlags() {
  return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0;
}

bool MessageLike(uint32_t type) { return ObjHasProp(type, kPropMessage); }

uint32_t Now() {
  uint32_t now = 0;
  ZQGetDateTime(&now);
  return now;
}

// The submission of step 9: repeated SubmitMTA times for a send while it succeeds.
int Submit(const tOLink& link, const tItemRec& item, int32_t action, uint32_t deliverAt) {
  const uint32_t copies =
      (PrivFlags() & kPrivMultipleCopies) != 0 && item.Size() > 0 ? uint32_t(item.Size()) : 1;
  const int32_t queue = MTAPriorityToQ((item.DocFlags() >> kPriorityShift) & 7);
  const int32_t cid = sgd != nullptr ? int32_t(sgd->clientID) : 0;
  const int32_t times = action == kMTASend && SPMemDebugVars.SubmitMTA > 1
                            ? SPMemDebugVars.SubmitMTA : 1;
  int error = 0;
  for (int32_t i = 0; i < times && error == 0; ++i)
    error = SubmitToMTA(&link, item.IconID(), Now(), 0, nullptr, action, deliverAt, copies, 0, 0,
                        cid, queue);
  return error;
}

// The checks of step 5 by mode; unsend withdraws the message from the queues.
int CheckMode(int32_t action, const tItemRec& item, const tOLink& link, tOCB* open) {
  const bool composed = (item.Flags() & kItemComposed) != 0;
  const bool sent = (item.Flags() & kItemSent) != 0;
  const uint32_t sender = (item.Flags() & kItemForeignSender) != 0 ? 0 : item.Creator();
  int ignored = 0;
  const bool own = (sgd != nullptr && sender == sgd->clientID) || IsAdmin(&ignored) != 0;
  switch (action) {
    case kMTASend:
      if (!composed || sent) return kSendAlreadySent;
      // A message goes out under its writer's name: only the writer (or an administrator)
      // sends it, not whoever can reach it in a shared container.
      return own ? 0 : kSendAccessDenied;
    case kMTAUnsend:
      if (!composed || !sent) return kSendCannotUnsend;
      if (!own) return kSendAccessDenied;
      return DeleteIntServData(link, open);
    default:
      return composed ? kSendAccessDenied : 0;
  }
}

// The open message of step 6: saved, counted; 0 or 1077, 1018, the flush's error.
int PrepareOpenMessage(tOCB* message, bool* addressed) {
  int ignored = 0;
  const int error = FlushData(message, &ignored, nullptr);
  if (error != 0) return error;
  const int32_t recipients = NRecipients(*message->ofr->Doc());
  *addressed = recipients > 0;
  if (HasPartialAttachments(message) != 0) return kSendPartialFiles;
  const int32_t limit = sgd != nullptr && sgd->privs != nullptr ? sgd->privs->maxRecipients : 0;
  if (limit > 0 && recipients > limit) return kSendTooManyRecipients;
  return 0;
}

// Step 10 for the open message: read-only after a send, writable and held again after an
// unsend (1084 when another writer holds it meanwhile).
int AfterSend(tOCB* message, int32_t action) {
  if (message == nullptr) return 0;
  if (action == kMTASend) {
    message->access &= kAccessReadOnly;
    ReleaseSingleWriter(message);
    return 0;
  }
  if (action != kMTAUnsend) return 0;
  message->access |= kAccessRewrite;
  int error = 0;
  CheckSingleWriter(message, &error);
  return error;
}

int Send(const tReqData& request, int32_t* index, tOCB** containerOut) {
  const uint16_t flags = request.U16(4);
  const uint32_t value = request.U32(6);
  const int32_t action = (flags & kSendUnsend) != 0 ? kMTAUnsend
                         : (flags & kSendMode2) != 0 ? kMTARequeue : kMTASend;
  if (action == kMTAUnsend && (PrivFlags() & kPrivUnsend) == 0) return kSendAccessDenied;
  // A query form sent starts its extension's transaction instead.
  if (tOCB* form = FindOpen(request.S16(0), nullptr);
      form != nullptr && form->ofr != nullptr && IsQueryFormObject(form->objType) &&
      IsDBQueryForm(form->ofr->Doc()->FormID()) != 0)
    return DBBeginDBTrans(form, 0, nullptr, 0, nullptr);
  tOLink link;
  tOCB* container = nullptr;
  uint32_t access = 0;
  int error = FindObjID(request.S16(0), index, &link, &container, &access);
  *containerOut = container;
  if (error != 0 && error != kSendInvalidObjID) return error;
  // Messages not yet filed in a container are not made by this server: every message the
  // client composes is an item of a container.
  if (error != 0 || container == nullptr || container->ofr == nullptr) return kSendInvalidObjID;
  tItemRec item = container->item;
  const tChangeServices& services = ChangeServices();
  tOCB* open = FindOpenFID(link, nullptr);
  if (open != nullptr && !MessageLike(uint32_t(open->objType))) open = nullptr;
  if ((flags & kSendRulesOnly) != 0) {
    if ((access & kAccessRules) == 0) return kSendAccessDenied;
    if (!MessageLike(item.ObjType())) return 0;
    error = ReadItem(*container->ofr, uint32_t(*index), &item);
    if (error != 0) return error;
    // The rules of the event the value names; their actions run as the manual event.
    tRequestRules rules;
    if (services.collectRules != nullptr)
      error = services.collectRules(int32_t(value), container, open, &item, &rules);
    if (error != 0) return error;
    container->item = item;
    if (rules.fired == 0 || services.runRules == nullptr) return 0;
    return services.runRules(kRuleEventManual, container, open, *index, &item);
  }
  if (!MessageLike(item.ObjType())) return kSendUnknownType;
  error = CheckMode(action, item, link, open);
  if (error != 0) return error;
  bool addressed = (item.Flags() & kItemAddressed) != 0;
  if (open != nullptr && open->ofr != nullptr) {
    error = PrepareOpenMessage(open, &addressed);
    if (error != 0) return error;
  }
  if (container->ofr->Dir() != nullptr && item.ObjType() != kObjMessage) {
    const uint16_t subtype = container->ofr->Dir()->Subtype();
    if (subtype == 21 || subtype == 22 || subtype == 23 || subtype == 28) return kSendUnknownType;
  }
  error = ReadItem(*container->ofr, uint32_t(*index), &item);
  if (error != 0) return error;
  if (open != nullptr) addressed = addressed || (item.Flags() & kItemAddressed) != 0;
  else addressed = (item.Flags() & kItemAddressed) != 0;
  if (!addressed && action != kMTARequeue) return kSendNotAddressed;
  tRequestRules rules;
  if (action == kMTASend && services.collectRules != nullptr) {
    error = services.collectRules(kRuleEventSend, container, open, &item, &rules);
    if (error != 0) return error;
  }
  auto runRules = [&]() {
    return rules.fired != 0 && services.runRules != nullptr
               ? services.runRules(kRuleEventSend, container, open, *index, &item)
               : 0;
  };
  // A rule that refuses the send: nothing is submitted, the other actions still run.
  if ((flags & kSendNoSubmit) == 0 && rules.refuse != 0) {
    error = runRules();
    return error != 0 ? error : kRuleRefused;
  }
  if ((flags & kSendNoSubmit) == 0) {
    uint32_t deliverAt = 0;
    if ((flags & kSendAfter) != 0) deliverAt = Now() + value;
    if ((flags & kSendAt) != 0) deliverAt = value;
    error = Submit(link, item, action, deliverAt);
    if (error != 0 || action == kMTARequeue) return error;
  }
  if (action == kMTASend) item.SetFlags(uint16_t(item.Flags() | kItemSent));
  else item.SetFlags(uint16_t(item.Flags() & ~kItemSent));
  error = WriteItem(*container->ofr, uint32_t(*index), &item);
  if (error != 0) return error;
  container->item = item;
  error = AfterSend(open, action);
  if (error != 0) return error;
  return runRules();
}

}  // namespace

bool FromNameUpdateAllowed() {
  if (sgd == nullptr) return true;
  if ((sgd->sessionFlags & kSessionReplicating) != 0) return true;
  if (sgd->clientKind == kClientKindFromWriter) return true;
  return IsXRDConnection(sgd) && sgd->userRec != nullptr && IsGatewayKind(CRKind(*sgd->userRec));
}

int doSend(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  int32_t index = request.S16(2);
  if (dbg >= 4) ZQprintf("Send ObjID=%d Index=%d\n", int(request.S16(0)), int(index));
  tOCB* container = nullptr;
  const int result = Send(request, &index, &container);
  const int32_t objID = container != nullptr ? container->clientObjID : request.S16(0);
  const int sent = SendChangeReply(code, result, objID, index);
  const bool mode2 = (request.U16(4) & (kSendUnsend | kSendMode2)) == kSendMode2;
  if (sent == 0 && result == 0 && container != nullptr && !mode2)
    return SendItemData(container->clientObjID, index, container, kSendItemDeleted);
  return sent;
}

void InstallSend() { (void)SetRequestHandler(kReqSend, doSend); }
