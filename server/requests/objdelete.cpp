/*
 * Deletes what a request names and answers it in one place. The part number chooses the path: the
 * listed parts and form fields belong to an object that FindOpen finds, and the store cuts them
 * directly. Any other number below 1000 means a whole item, which DeleteItem takes through the
 * delete rules, the store's delete, the counting and the notice, in that order. Each path leaves a
 * result code, and the item path may also change the reply id and index, so failures are answered
 * like successes.
 */
#include "server/requests/objdelete.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/report/report.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/changereply.h"
#include "server/requests/changeservices.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/chat/chat.h"
#include "store/docedit/docedit.h"
#include "store/docs/upload.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/lookup/lookup.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

namespace {

// Parts from here on go to DeleteDoc as fields of a document; an unlisted number below it is taken
// as an item of a container, so 999 deletes an item and 1000 a field.
constexpr uint16_t kFirstFormField = 1000;
// The rules' delete trigger.
constexpr int32_t kTriggerDelete = 3;

// Monitor and statistics events of deletes.
constexpr int32_t kEventDeleteConference = 1010;
constexpr int32_t kEventDeleteFolder = 1028;
constexpr int32_t kEventDeleteMailboxMessage = 10;
constexpr int32_t kEventDeleteMessage = 17;

bool IsContainerType(int32_t type) {
  return type == kObjDeskTop || type == kObjConf || type == kObjFolder;
}

// Compares the open file records, not the OCBs, so a second open of the mailbox that shares its
// file record still counts as the mailbox. Without a session or an open mailbox the answer is
// false.
bool InMailbox(const tOCB* container) {
  return sgd != nullptr && sgd->mailbox != nullptr && sgd->mailbox->ofr != nullptr &&
         container->ofr == sgd->mailbox->ofr;
}

// The monitor event and statistics line of a deleted item.
void CountDelete(tOCB* container, const tItemRec& item) {
  int32_t event = 0;
  // Containers are logged by name and messages by subject; item types not listed in the switch
  // leave without an event.
  const uint8_t* text = item.Name();
  switch (item.ObjType()) {
    case kObjConf: event = kEventDeleteConference; break;
    case kObjFolder: event = kEventDeleteFolder; break;
    case kObjConfItem: case kObjMessage: case kObjForm:
      event = InMailbox(container) ? kEventDeleteMailboxMessage : kEventDeleteMessage;
      text = item.Subject();
      break;
    default: return;
  }
  // The monitor gets the event before the statistics switch is looked at, so switching the
  // statistics off does not silence it.
  MonitorLog(event, text);
  // Events from 1001 on have the switch of their number less 1000.
  const int32_t eventSwitch = event >= 1000 ? event - 1000 : event;
  // The range test must come before the array is read. Event 1028 looks at switch 28, while event
  // 17 is below 1000 and looks at switch 17.
  if (eventSwitch < 0 || size_t(eventSwitch) >= sizeof Stats.events / sizeof Stats.events[0] ||
      Stats.events[eventSwitch] == 0)
    return;
  // The path is a Pascal string with its length in byte 0. At most 255 characters follow, so the
  // 256 bytes of cpath hold them and the closing zero that %s needs. A container without an open
  // file logs an empty path.
  Str255 path = {0};
  if (container->ofr != nullptr) FIDtoQVPath(container->ofr->link, path, 255, 0, 0, 0);
  char cpath[256];
  std::memcpy(cpath, path + 1, path[0]);
  cpath[path[0]] = 0;
  StatsLog(event, "%#s,%lu,%s", text, uint32_t(item.UID()), cpath);
}

// An item of a container (parts 1 and other ids below 1000).
int DeleteItem(int32_t objID, int32_t* index, int32_t* replyID) {
  tOLink link;
  tOCB* container = nullptr;
  uint32_t access = 0;
  int error = FindObjID(objID, index, &link, &container, &access);
  // An invitation is no container, so the lookup fails with "unknown type" yet still hands back
  // the object. Here that counts as declining the chat: it answers 0, and the reply keeps the id
  // the client sent.
  if (error == kLookupUnknownType && container != nullptr && container->objType == kObjInvite) {
    DeclineChatInvitation(container, sgd != nullptr ? sgd->userID : nullptr);
    return 0;
  }
  if (error != 0) return error;
  if (container == nullptr) return kDeleteInvalidObjID;
  *replyID = container->clientObjID;
  // A copy, because the read after the delete overwrites container->item, while the rules and the
  // statistics need the item as it was before.
  const tItemRec item = container->item;
  const tChangeServices& services = ChangeServices();
  if (services.applyRules != nullptr) {
    int32_t fired = 0;
    error = services.applyRules(container, item, kTriggerDelete, &fired);
    // A failure in the rules is only reported and does not stop the delete.
    if (error != 0) {
      ReportErr("Applying Delete rule", error);
    } else if (fired != 0 && services.executeRuleActions != nullptr) {
      const int outcome = services.executeRuleActions(container, item);
      // Rule actions may settle the matter: "handled" ends with success and no delete here, "goes
      // on" continues below, and any other outcome becomes the result of the request.
      if (outcome == kRuleDeleteHandled) return 0;
      if (outcome != kRuleDeleteGoesOn) return outcome;
    }
  }
  int32_t linked = 0;
  error = DeleteMoveItem(*index, container, kOpDelete, &linked, 0,
                         sgd != nullptr ? sgd->clientID : 0,
                         sgd != nullptr ? sgd->userProfile : nullptr);
  if (error != 0) return error;
  CountDelete(container, item);
  // The slot is read back into container->item before the notice goes out. If there is no open
  // file or the read fails, the notice is left out and the delete still counts as done.
  if (container->ofr != nullptr &&
      ReadItem(*container->ofr, uint32_t(*index), &container->item) == 0)
    GlobalItemUpdate(container, *index, 0, 0, 0);
  return 0;
}

}  // namespace

int doObjDelete(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  // Works on a copy because the position at byte 10 may be filled in below, and the caller's
  // record is const.
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int32_t objID = request.S16(0);
  const uint16_t part = request.U16(2);
  int32_t index = request.S16(4);
  if (dbg >= 4) ZQprintf("Delete objid %d data %d index%d\n", int(objID), int(part), int(index));
  // A 32-bit value of 0 stands for the 16-bit one, sign-extended.
  if (request.S32(10) == 0) request.SetS32(10, request.S16(8));
  int32_t replyID = objID;
  int result = 0;
  switch (part) {
    case kPartBody: case kPartForm: case kPartStyle: case kPartTh: case kPartISD:
    case kPartDocEd: {
      tOCB* ocb = FindOpen(objID, nullptr);
      // Parts have no item index, so the reply carries -1 whatever the client sent.
      index = -1;
      if (ocb == nullptr) {
        result = kDeleteInvalidObjID;
      } else if (IsContainerType(ocb->objType)) {
        result = DeleteConfData(request.bytes, ocb);
      } else {
        result = DeleteDoc(request.bytes, ocb);
      }
      break;
    }
    case kPartAtt: {
      tOCB* ocb = FindOpen(objID, nullptr);
      if (ocb == nullptr) {
        result = kDeleteInvalidObjID;
      } else {
        MarkModifiedMessage(ocb);
        result = DeleteAttach(ocb, index);
      }
      break;
    }
    case kPartDF: case kPartRF: {
      // The fork is cut to the length that starts at the index word.
      const int32_t length = request.S32(4);
      tOCB* ocb = FindOpen(objID, nullptr);
      if (ocb == nullptr) {
        result = kDeleteInvalidObjID;
      } else if (length < 0) {
        result = kDeleteBadPosition;
      } else {
        // The position comes from bytes 10 to 13, which the widening above has already filled for
        // clients that send only the 16-bit value; a length of 0 is let through, a negative one is
        // not.
        result = DeleteFileData(ocb, request.S32(10), length, int16_t(part));
      }
      break;
    }
    default:
      if (part >= kFirstFormField) {
        tOCB* ocb = FindOpen(objID, nullptr);
        result = ocb != nullptr ? DeleteDoc(request.bytes, ocb) : kDeleteInvalidObjID;
      } else {
        result = DeleteItem(objID, &index, &replyID);
      }
      break;
  }
  return SendChangeReply(kReqObjDelete, result, replyID, index);
}

void InstallObjDelete() { (void)SetRequestHandler(kReqObjDelete, doObjDelete); }
