/*
 * Serves two requests that turn an object id and index into an item of an open container: one
 * copies the message within that container, the other enters a conference or folder on the user's
 * desktop. Each handler copies the request into a local record, lets a helper do the store work
 * and return an error code, and replies whatever the outcome. The helpers look the item up with
 * FindObjID and then work from container->item. A successful subscription can send a second
 * record, the new desktop entry, after the reply.
 */
#include "server/requests/msgcopy.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/report/events.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/requests/changereply.h"
#include "server/requests/objcopy.h"
#include "server/session/findopen.h"
#include "server/session/serviceloop.h"
#include "store/access/diskspace.h"
#include "store/copy/copyobj.h"
#include "store/docs/attach.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "store/userobj/userobj.h"

namespace {

// The copy of a forward: a document's parts, dated now, its history restarted.
constexpr uint32_t kForwardCopyOptions = 0x2C2;
// The store open of the source message.
constexpr int32_t kSourceAccess = 3;
// Item flags bit 2, cleared on a subscription.
constexpr uint16_t kItemProtectedMark = 0x0004;
// The offset of a named subscription's conference name.
constexpr size_t kSubscribeNameAt = 4;

bool MessageLike(uint32_t type) { return ObjHasProp(type, kPropMessage); }

// Space, lookup, type and copy right are checked before the source is opened, so the early returns
// have nothing to close. *containerOut is set only once CopyObject has succeeded; until then it
// stays null and doForward answers with the object id the client sent.
int Forward(const tReqData& request, int32_t* index, tOCB** containerOut) {
  int error = 0;
  if (sgd != nullptr && NoSpace(sgd->userVolume, &error) != 0) return error;
  tOLink link;
  tOCB* container = nullptr;
  uint32_t access = 0;
  error = FindObjID(request.S16(0), index, &link, &container, &access);
  if (error == 0 && container == nullptr) error = kForwardInvalidObjID;
  if (error != 0) return error;
  tItemRec item = container->item;
  if (!MessageLike(item.ObjType())) return kForwardCannot;
  error = CheckCopyItem(container, item, access);
  if (error != 0) return error;
  tOCB* source = nullptr;
  error = ObjOpen(&link, &source, kSourceAccess, 0, 0);
  if (error != 0) return error;
  tOCB* copy = nullptr;
  // Starts as the index the client asked for; CopyObject gets its address, and KeepOrDestroy works
  // with whatever it then holds.
  int32_t madeIndex = request.S16(22);
  error = CopyObject(source, container, &copy, kForwardCopyOptions, item.IconID(), nullptr,
                     &item, &madeIndex);
  if (error == 0) {
    *containerOut = container;
    // The history entry goes on the source, not the copy, so it must be written before the source
    // is closed. Its result is dropped: the copy stands without it.
    if (sgd != nullptr)
      (void)AppendHistRec(source, kHistoryForwarded, sgd->userRec, 0, sgd->clientKind);
  }
  (void)CloseObj(source, kCloseListNone);
  // A copy can exist even though CopyObject reported an error, so it is let go on both paths: 1
  // keeps it, 0 destroys it. An error from keeping it is returned only when nothing failed
  // earlier.
  if (copy != nullptr) {
    const int kept = KeepOrDestroy(madeIndex, container, &copy, error == 0 ? 1 : 0);
    if (error == 0) error = kept;
  }
  return error;
}

// The user's desktop as this session has it open, or null.
tOCB* OpenDesktop() {
  if (sgd == nullptr) return nullptr;
  tOLink link;
  link.link.volume = sgd->userVolume;
  link.link.dirID = sgd->userDirID;
  // A length byte of 6 and the six letters; sizeof kName is 8, so the copy takes 7 bytes and
  // leaves out the C terminator.
  static const uint8_t kName[] = "\x06KRInfo";
  std::memcpy(link.link.name, kName, sizeof kName - 1);
  link.type = kObjDeskTop;
  return FindOpenFID(link, nullptr);
}

int Subscribing(const tReqData& request, tOCB** desktopOut, int32_t* newIndex) {
  int32_t index = request.S16(2);
  if (dbg >= 4) ZQprintf("Subscribe ObjID=%d Index=%d\n", int(request.S16(0)), int(index));
  tOLink link;
  tOCB* container = nullptr;
  uint32_t access = 0;
  int error = FindObjID(request.S16(0), &index, &link, &container, &access);
  if (error == 0 && container == nullptr) error = kForwardInvalidObjID;
  if (error != 0) return error;
  tItemRec item = container->item;
  error = CheckSubscribeSrc(item);
  if (error != 0) return error;
  if (request.U8(kSubscribeNameAt) != 0) {
    // A caller who is not an administrator gets the code IsAdmin left in error; an administrator
    // gets 1017.
    if (IsAdmin(&error) == 0) return error;
    // A subscription of every user under a name waits for the desktop models of all users.
    return kSubscribeNotImplemented;
  }
  if (sgd == nullptr) return kForwardInvalidObjID;
  // Changes the local copy only, so the source container's item keeps its mark: flags of 0x0007
  // are passed on as 0x0003.
  item.SetFlags(uint16_t(item.Flags() & ~kItemProtectedMark));
  tOCB* desktop = OpenDesktop();
  *desktopOut = desktop;
  // With the desktop open, the entry goes through that open object and the volume and folder are
  // passed as 0; otherwise those two say where the desktop is.
  if (desktop != nullptr)
    return Subscribe(0, 0, desktop, &item, newIndex, 1, sgd->clientID, 1, 1);
  return Subscribe(sgd->userVolume, sgd->userDirID, nullptr, &item, newIndex, 1, sgd->clientID,
                   1, 1);
}

}  // namespace

int CheckSubscribeSrc(const tItemRec& item) {
  const uint16_t type = item.ObjType();
  if (type != kObjConf && type != kObjFolder) return kSubscribeNotConference;
  const tDiskLink own = item.Link();
  if (IsMailBox(own.volume, own.dirID) != 0) return kSubscribeNotConference;
  // Also refuses the mailbox this session has open, matched on volume and folder id together. If
  // it is not open, this test is skipped.
  if (sgd != nullptr && sgd->mailbox != nullptr && sgd->mailbox->ofr != nullptr &&
      sgd->mailbox->ofr->link.link.volume == own.volume &&
      sgd->mailbox->ofr->link.link.dirID == own.dirID)
    return kSubscribeNotConference;
  return 0;
}

int doForward(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  int32_t index = request.S16(2);
  tOCB* container = nullptr;
  const int result = Forward(request, &index, &container);
  const int32_t objID = container != nullptr ? container->clientObjID : request.S16(0);
  // Sends back the index as the client gave it, not the local one, which the lookup may have
  // changed.
  return SendChangeReply(code, result, objID, request.S16(2));
}

int doSubscribe(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  tOCB* desktop = nullptr;
  int32_t newIndex = -1;
  const int result = Subscribing(request, &desktop, &newIndex);
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  int sent = SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
  // The entry follows only a reply that went out with result 0. The desktop must be open, and an
  // index still at its initial -1 means there is no entry to send. ReadItem loads the entry into
  // desktop->item before SendItemData is given the desktop.
  if (sent == 0 && result == 0 && desktop != nullptr && newIndex >= 0 &&
      desktop->ofr != nullptr &&
      ReadItem(*desktop->ofr, uint32_t(newIndex), &desktop->item) == 0) {
    if (dbg >= 5)
      ZQprintf("Sending ItemRec for Obj %d index %ld\n", int(desktop->clientObjID), newIndex);
    sent = SendItemData(desktop->clientObjID, newIndex, desktop, 0);
  }
  return sent;
}

void InstallMessageCopies() {
  (void)SetRequestHandler(kReqForward, doForward);
  (void)SetRequestHandler(kReqSubscribe, doSubscribe);
}
