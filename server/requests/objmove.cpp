/*
 * Moves an item to another container, renumbers it within its own, or links a conference or folder
 * into a second container. Both handlers resolve the source first and then the destination, which
 * is either an object the client has open (index -1) or an item that FindQVDirTarget may open for
 * the time of the request. They change a copy of the item record, check it, let the store do the
 * work and reply. Only after the reply is the new item sent to the client, and a destination
 * opened for the request is closed last.
 */
#include "server/requests/objmove.h"

#include <cstring>

#include "poadmin/models/models.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/changereply.h"
#include "server/requests/changeservices.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/itemops/foldermove.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "store/scan/scan.h"
#include "store/userobj/userobj.h"

namespace {

// privFlags bit 9: updating and moving objects (unread items out of conferences).
constexpr uint32_t kPrivUnreadControl = 1u << 9;
// Needed on the destination to move or link into it, and on the source to renumber its items.
constexpr uint32_t kAccessCreate = 0x0008;
// Item flags of a move.
constexpr uint16_t kItemRecordOnly = 0x1000;  // the record moves, not what it stands for
// Taken off the item's copy before each move, so the record arrives without it.
constexpr uint16_t kItemMoveCleared = 0x0080;
// Request 15's flags: renumber within the source.
constexpr uint16_t kMoveRenumber = 0x0002;
// The mail-list form that never moves.
constexpr uint16_t kFormMailList = 118;
// File-layer "busy" during a folder move.
constexpr int kFileBusy = 4117;

// Without a session or its privileges this is 0, so the stricter rule for unread items applies.
uint32_t PrivFlags() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }

bool IsContainerItem(uint16_t type) { return ObjHasProp(type, kPropContainer); }

// The checks of step 3 in order.
int CheckMoveDestination(tOCB* source, const tItemRec& item, tOCB* destination,
                         uint32_t destAccess) {
  // Runs only after the destination was found. The order decides which error the client sees: a
  // missing create right is reported before a destination without an open file, and the later
  // tests rely on that file.
  if ((destAccess & kAccessCreate) == 0) return kMoveAccessDenied;
  if (destination->ofr == nullptr) return kMoveInvalidObjID;
  const tDiskLink own = item.Link();
  const tDiskLink& target = destination->ofr->link.link;
  // A container cannot go into itself: the item's link and the destination's folder are the same
  // when volume and directory id both match.
  if (IsContainerItem(item.ObjType()) && own.volume == target.volume &&
      own.dirID == target.dirID)
    return kMoveAccessDenied;
  const auto searchLike = [](int32_t type) { return type == kObjSearch || type == kObjEF; };
  if (searchLike(source->objType) || searchLike(destination->objType) ||
      searchLike(item.ObjType()))
    return kMoveAccessDenied;
  if (GetFormDocFormID(item) == kFormMailList) return kMoveAccessDenied;
  // Nothing moves out of a model folder. Going in is stricter for real moves only: an item flagged
  // as record-only may enter.
  if (source->ofr != nullptr && IsModelFolder(source->ofr->link) != 0) return kMoveAccessDenied;
  if ((item.Flags() & kItemRecordOnly) == 0 && IsModelFolder(destination->ofr->link) != 0)
    return kMoveAccessDenied;
  // Without the privilege, an item of a type that can be unread may not leave a conference for a
  // folder until it is read. Other pairs of containers skip this test, as does an engine without
  // the confUnRead service.
  if ((PrivFlags() & kPrivUnreadControl) == 0 && source->objType == kObjConf &&
      destination->objType == kObjFolder && ObjHasProp(item.ObjType(), kPropUnread)) {
    const tChangeServices& services = ChangeServices();
    if (services.confUnRead != nullptr && services.confUnRead(source, item) != 0)
      return kMoveMustRead;
  }
  return 0;
}

// Tells whether the folder on disk moves along with its record. A container flagged as record-only
// does not count and is moved like a plain item.
bool MovesItsFolder(const tItemRec& item) {
  return IsContainerItem(item.ObjType()) && (item.Flags() & kItemRecordOnly) == 0;
}

}  // namespace

int doObjMove(const uint8_t* requestBytes, int16_t code) {
  tRequestTarget target;
  int result = FindRequestTarget(requestBytes, &target);
  const tReqData& request = target.request;
  const int32_t sourceID = target.objID;
  int32_t& sourceIndex = target.index;
  tOCB* const source = target.container;
  const int32_t destID = request.S16(4);
  int32_t destIndex = request.S16(6);
  const uint16_t flags = request.U16(18);
  if (result != 0) return SendChangeReply(code, result, sourceID, sourceIndex);
  // A copy, so clearing flags below does not touch the record held by the source.
  tItemRec item = source->item;
  // Renumbering stays inside the source: the destination id is ignored, the destination index is
  // the wanted position, and the reply repeats the old index.
  if ((flags & kMoveRenumber) != 0) {
    int32_t newIndex = 0;
    result = (source->access & kAccessCreate) == 0
                 ? kMoveAccessDenied
                 : RenumberItem(source, sourceIndex, destIndex, &item, &newIndex);
    return SendChangeReply(code, result, sourceID, sourceIndex);
  }
  tOCB* destination = nullptr;
  tOLink destLink;
  uint32_t destAccess = 0;
  int32_t openedHere = 0;
  // Must be noted before the lookup, which receives destIndex by address and may change it.
  const bool namedOpen = destIndex == -1;
  result = FindQVDirTarget(destID, &destIndex, &destination, &destLink, &destAccess, &openedHere);
  // An open object carries its own access, which replaces the value the lookup returned.
  if (result == 0 && namedOpen) destAccess = destination->access;
  if (result == 0) result = CheckMoveDestination(source, item, destination, destAccess);
  int32_t newIndex = -1;
  if (result == 0) {
    item.SetFlags(uint16_t(item.Flags() & ~kItemMoveCleared));
    if (MovesItsFolder(item)) {
      // A folder takes its contents along, so it must pass the delete check at the source first.
      // It must also stay on its volume; a move to another one is refused before anything is
      // changed.
      result = CheckDeleteMove(source, item, sgd != nullptr ? sgd->clientID : 0);
      if (result == 0 && item.Link().volume != destination->ofr->link.link.volume)
        result = kMoveAcrossVolumes;
    }
  }
  if (result == 0) {
    if (MovesItsFolder(item)) {
      result = MoveFolderItem(source, sourceIndex, destination, &item, &newIndex, request.bytes);
      // The file layer's 4117 is turned into the move's own "busy" result, which is what the
      // client is told.
      if (result == kFileBusy) result = kMoveBusy;
    } else {
      result = MoveItem(source, sourceIndex, destination, &item, &newIndex, request.bytes);
    }
  }
  // The destination's listing counts the moved item as listed: it is sent below (or told by the
  // notice), not listed again when the listing is checked for changes.
  if (result == 0) destination->nextInsert = newIndex + 1;
  // The reply goes out before the item's data, so the client hears the result first; if the reply
  // fails, the data is not sent.
  int sent = SendChangeReply(code, result, sourceID, sourceIndex);
  if (result == 0 && destination->ofr != nullptr &&
      ReadItem(*destination->ofr, uint32_t(newIndex), &destination->item) == 0) {
    if (namedOpen) {
      // The client shows this destination, so it gets the new item directly.
      if (sent == 0) sent = SendItemData(destination->clientObjID, newIndex, destination, 0);
    } else if (openedHere != 0 && destination->ofr->refCount > 1) {
      uint8_t payload[kTaskMsgDataSize] = {};
      MakeItemChangeMsg(destination, newIndex, 1, destination->item, payload);
      (void)GlobalSessReq(kSessReqNewItem, payload, 1);
    }
  }
  // Runs after failures too, so a destination opened for the request is not left open; one the
  // client had open stays open.
  if (openedHere != 0 && destination != nullptr) (void)CloseObj(destination, kCloseListNone);
  return sent;
}

int doObjLink(const uint8_t* requestBytes, int16_t code) {
  tRequestTarget target;
  int result = FindRequestTarget(requestBytes, &target);
  const tReqData& request = target.request;
  const int32_t sourceID = target.objID;
  int32_t& sourceIndex = target.index;
  tOCB* const source = target.container;
  const int32_t destID = request.S16(4);
  int32_t destIndex = request.S16(6);
  const int16_t positionKind = request.S16(8);
  const int32_t position = request.S32(10);
  if (result != 0) return SendChangeReply(code, result, sourceID, sourceIndex);
  tItemRec item = source->item;
  tOCB* destination = nullptr;
  tOLink destLink;
  uint32_t destAccess = 0;
  int32_t openedHere = 0;
  // As in doObjMove, read before the lookup can change the index.
  const bool namedOpen = destIndex == -1;
  result = FindQVDirTarget(destID, &destIndex, &destination, &destLink, &destAccess, &openedHere);
  if (result == 0 && namedOpen) destAccess = destination->access;
  // Searches hold no links of their own, so both search types are refused along with a missing
  // create right.
  if (result == 0 && ((destAccess & kAccessCreate) == 0 || destination->objType == kObjSearch ||
                      destination->objType == kObjEF))
    result = kMoveAccessDenied;
  if (result == 0) {
    // Only a conference or folder other than the user's mailbox can be linked.
    const tDiskLink own = item.Link();
    // The session's mailbox is recognised by volume and directory id, since the item is a link and
    // not an open object. IsMailBox then tests the folder without needing a session.
    const bool mailbox = sgd != nullptr && sgd->mailbox != nullptr &&
                         sgd->mailbox->ofr != nullptr &&
                         sgd->mailbox->ofr->link.link.volume == own.volume &&
                         sgd->mailbox->ofr->link.link.dirID == own.dirID;
    if (!IsContainerItem(item.ObjType()) || item.ObjType() == kObjDeskTop || mailbox ||
        IsMailBox(own.volume, own.dirID) != 0)
      result = kMoveNotAConference;
  }
  int32_t newIndex = -1;
  if (result == 0) {
    // Position kind 0 carries icon coordinates, packed into one value: 0x00140032 gives 50 from
    // the low half and 20 from the high half. For other kinds the icon position is left as it was.
    if (positionKind == 0)
      item.SetIconPos(int16_t(position & 0xFFFF), int16_t(uint32_t(position) >> 16));
    // The link does not inherit the protection of the original; only the copy changes.
    item.SetFlags(uint16_t(item.Flags() & ~kItemProtected));
    result = Subscribe(0, 0, destination, &item, &newIndex, positionKind != 0 ? 1 : 0,
                       sgd != nullptr ? sgd->clientID : 0, openedHere, 1);
    if (result == 0) CheckModelFolder(destination);
  }
  int sent = SendChangeReply(code, result, sourceID, sourceIndex);
  // Data is sent only for a destination the client has open, and only when the link was given an
  // index.
  if (result == 0 && sent == 0 && namedOpen && newIndex >= 0 && destination->ofr != nullptr &&
      ReadItem(*destination->ofr, uint32_t(newIndex), &destination->item) == 0)
    sent = SendItemData(destination->clientObjID, newIndex, destination, 0);
  if (openedHere != 0 && destination != nullptr) (void)CloseObj(destination, kCloseListNone);
  return sent;
}

void InstallObjMove() {
  (void)SetRequestHandler(kReqObjMove, doObjMove);
  (void)SetRequestHandler(kReqObjLink, doObjLink);
}
