/*
 * Serves three requests about one item of a container: showing its information, changing it and
 * opening its history. Each begins with FindRequestTarget, which turns the record into a
 * container, an index and a link, and the container is used only once that lookup has returned 0.
 * Errors are answered with the request's own code, while success may be answered differently: by
 * the information form, or by an open reply for the history. A history joins the session's open
 * objects only after its reply has been sent.
 */
#include "server/requests/objinfo.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/changereply.h"
#include "server/session/findopen.h"
#include "server/requests/itemexpiry.h"
#include "server/session/reply.h"
#include "server/retrieval/retrstream.h"
#include "server/session/serviceloop.h"
#include "store/access/access.h"
#include "store/getinfo/getinfo.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/lookup/lookup.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/retrieval.h"

namespace {

constexpr int kInfoUnknownType = 1014;
// Gateway sessions get the fixed record too.
constexpr int16_t kClientKindGateway = 4;
// The fixed record: the two item values at 6 and 10, the path at 34.
constexpr size_t kPathAt = 34;
// The store open of a history's document.
constexpr int32_t kHistoryAccess = 3;
// The open reply: type 2, object id 4, reference 6, access 30, character set 34.
constexpr int16_t kReplyOpen = 7;

// Keeps the low 16 bits, so -1 is stored as 0xFFFF. Copying bytes allows offsets that are not
// aligned.
void Put16(uint8_t* at, int32_t value) {
  const int16_t word = int16_t(value);
  std::memcpy(at, &word, sizeof word);
}
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

int Reply(int16_t code, const uint8_t* record) {
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, record);
}

bool IsContainer(int32_t type) { return ObjHasProp(uint32_t(type), kPropContainer); }

}  // namespace

int doGetObjInfo(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tRequestTarget target;
  int error = FindRequestTarget(requestBytes, &target);
  const int32_t objID = target.objID;
  int32_t& index = target.index;
  tOCB* const container = target.container;
  if (error != 0) return SendChangeReply(kReqGetObjInfo, error, objID, index);
  // Build 2199 gets the fixed record and build 2200 the form, unless the session is a gateway;
  // with no session there is no build to test, so the fixed record is used.
  const bool fixed = sgd == nullptr || sgd->clientBuild < kInfoFormBuild ||
                     sgd->clientKind == kClientKindGateway;
  if (!fixed) {
    // The form goes to the client unasked: its open reply and its data answer the request.
    error = OpenGetInfoForm(container, index, nullptr);
    if (error == 0) return 0;
    return SendChangeReply(kReqGetObjInfo, error, objID, index);
  }
  const tItemRec& item = container->item;
  // Starts zeroed, so the result word at 0 already reads as success and needs no store.
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply + 2, objID);
  Put16(reply + 4, index);
  Put32(reply + 6, item.U32(2));
  const uint32_t expiry = ItemExpiryShown(container, item);
  Put32(reply + 10, expiry);
  uint8_t path[201] = {0};
  MakePathName(container, index, path);
  // Copies the length byte along with the text: a path of 5 characters fills bytes 34 to 39.
  std::memcpy(reply + kPathAt, path, size_t(path[0]) + 1);
  if (dbg >= 5)
    ZQprintf("Item %#s is at %d,%d\nPath=%#s\n", item.Name(), int(item.IconH()),
             int(item.IconV()), path);
  return Reply(kReqGetObjInfo, reply);
}

int doPutObjInfo(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tRequestTarget target;
  int error = FindRequestTarget(requestBytes, &target);
  const int32_t objID = target.objID;
  int32_t& index = target.index;
  tOCB* const container = target.container;
  // The type is tested only after a successful lookup, since container cannot be relied on
  // otherwise. Only objects with the container property hold items to change.
  if (error == 0 && !IsContainer(container->objType)) error = kInfoUnknownType;
  if (error == 0)
    error = ChangeItem(index, target.request.bytes, container, kChangePutObjInfo, 1, nullptr,
                       nullptr, -1, nullptr, 0, nullptr);
  // Success and failure share this record, which carries the result alone, without the object id
  // or index.
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, error);
  return Reply(kReqPutObjInfo, reply);
}

int doOpenHistory(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tRequestTarget target;
  int error = FindRequestTarget(requestBytes, &target);
  const int32_t objID = target.objID;
  int32_t& index = target.index;
  tOCB* const container = target.container;
  const int16_t clientRef = target.request.S16(4);
  // The right to see the history is checked against the link and access from the lookup, before
  // anything is opened, so a refusal leaves nothing to close.
  if (error == 0) error = engine::CheckOpenHistory(int32_t(target.link.type), target.access);
  tOCB* history = nullptr;
  if (error == 0) {
    error = ObjOpen(&target.link, &history, kHistoryAccess, 0, 0);
    // A failed open must not leave a pointer behind, or the clean-up at the end would close it.
    if (error != 0) history = nullptr;
  }
  if (error == 0) {
    // The store opened the object under its own type. It is turned into a history first, so that
    // the access, the retrieval set-up and the reply all work on a history.
    history->objType = kObjHistory;
    (void)SetAccess(container, history, 0);
    InitOCBRetrieval(history, 1);
    history->clientRef = clientRef;
    // The id comes from the session's counter and is used up even if the reply cannot be sent.
    history->clientObjID = sgd->nextServerObjID++;
    uint8_t reply[kReplyRecordSize] = {};
    reply[2] = uint8_t(kObjHistory);
    Put16(reply + 4, history->clientObjID);
    Put16(reply + 6, clientRef);
    Put32(reply + 30, history->access);
    Put16(reply + 34, SysProfile.postOfficeCharset);
    const int sent = Reply(kReplyOpen, reply);
    // The client never learned the id, so the object is closed at once; it is in no list yet,
    // hence kCloseListNone.
    if (sent != 0) {
      (void)CloseObj(history, kCloseListNone);
      return sent;
    }
    // From here on the object belongs to the session's list, and the open is counted only now that
    // it has succeeded.
    LinkQ(history);
    ++UsageOf(sgd).opens;
    return 0;
  }
  if (history != nullptr) (void)CloseObj(history, kCloseListNone);
  // Failures answer with code 57 and the ids of the request, not with the open reply.
  return SendChangeReply(kReqOpenHistory, error, objID, index);
}

void InstallObjInfo() {
  (void)SetRequestHandler(kReqGetObjInfo, doGetObjInfo);
  (void)SetRequestHandler(kReqPutObjInfo, doPutObjInfo);
  (void)SetRequestHandler(kReqOpenHistory, doOpenHistory);
}
