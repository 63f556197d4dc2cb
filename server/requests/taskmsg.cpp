/*
 * Carries out, inside a session's own task, the messages posted to it, often by turning a payload
 * into a reply on the session's link. ServeTaskMessage dispatches in two stages: console output,
 * ending and forced log-off come before the login check, and the remaining codes need a logged-in
 * session. Item messages carry a container link, which is matched against the session's open
 * objects to decide whether the client is told and in which form. The helpers work on sgd, so the
 * current session must be the one the message is for.
 */
#include "server/requests/taskmsg.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqresource.h"
#include "postoffice/server/pohelpers.h"
#include "protocol/qvprecord.h"
#include "seams/extensions/extensionseam.h"
#include "seams/messaging/messagingseam.h"
#include "server/session/findopen.h"
#include "server/login/loginprivs.h"
#include "server/session/reply.h"
#include "server/session/session.h"
#include "store/chat/chat.h"
#include "store/diag/opendiag.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "transport/link/droot.h"
#include "transport/port/portapi.h"

namespace {

constexpr tSessReq kMsgAlive = 0;
constexpr tSessReq kMsgLinkStatus = 1;
constexpr tSessReq kMsgMemory = 2;
constexpr tSessReq kMsgDumpObjects = 3;
// The same number as the message doBroadcast posts in talk.cpp; the two constants are defined
// separately and must stay equal.
constexpr tSessReq kMsgBroadcast = 4;
constexpr tSessReq kMsgEndTask = 5;
constexpr tSessReq kMsgNewItem = 6;
constexpr tSessReq kMsgForceOff = 7;
constexpr tSessReq kMsgChat = 9;
constexpr tSessReq kMsgChatInvite = 10;
constexpr tSessReq kMsgItemDeleted = 12;
constexpr tSessReq kMsgGatewayStatus = 13;
constexpr tSessReq kMsgSendReply = 14;
constexpr tSessReq kMsgRecomputePrivs = 15;
constexpr tSessReq kMsgRawSend = 16;
constexpr tSessReq kMsgFileChanged = 17;
constexpr tSessReq kMsgReminder = 18;
constexpr tSessReq kMsgGatewayLogoffWarning = 19;
constexpr tSessReq kMsgSendReply2 = 20;
constexpr tSessReq kMsgExtensionPart = 21;
constexpr int16_t kReplyOpen = 7;
constexpr int16_t kReplyBroadcast = 39;
constexpr int16_t kReplyItemDeleted = 11;
constexpr int16_t kReplyNewNotify = 54;
// The notice words of reply 54.
constexpr int16_t kNoticeMail = 1;
constexpr int16_t kNoticeCalendar = 21;
// Where the titles of the notices come from: the string list of the mailbox's name, and the
// calendar's single string.
constexpr int16_t kStrListMailbox = 1090;
constexpr int16_t kStrMailboxItem = 3;
constexpr int32_t kStrCalendar = 2741;
// Offsets of reply 54: the notice kind, the notice word, the title, the item's list entry.
constexpr size_t kNotifyTitleAt = 4;
// The title's length byte is at 4 and its text starts at 5, so 23 characters end at 27, just
// before the list entry at 28.
constexpr size_t kNotifyTitleMax = 23;
constexpr size_t kNotifyListAt = 28;
constexpr int16_t kSessStateForceable = 4;
constexpr size_t kBroadcastMax = 100;

// A session that is being warned of its logout still counts, so it goes on receiving items,
// broadcasts and replies.
bool LoggedIn(const tSessionRec* session) {
  return session->state == kSessLoggedIn || session->state == kSessLogoutWarning;
}

// The container link of a code 6 or 12 payload.
tOLink PayloadLink(const tTaskMsg& message) {
  // The type is not part of the encoded disk link: it is a separate little-endian word directly
  // after the link's kStoredSize bytes.
  tOLink link{};
  link.link = tDiskLink::Decode(message.data + kItemMsgLinkAt);
  link.type = ZQGetLE16(message.data + kItemMsgLinkAt + tDiskLink::kStoredSize);
  return link;
}

// The session's open listing of the volumes (pseudo-volume 32000 or 32001), whichever folder
// the client reached it by; null when none is open.
tOCB* FindOpenListing(int16_t listing) {
  // A listing may be in the queue or among the open objects, so both lists are searched, the queue
  // first. Only the volume is compared, and an object without an ofr cannot match.
  for (tOCB* list : {sgd->ocbQueue, sgd->openList}) {
    for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next) {
      if (ocb->ofr != nullptr && ocb->ofr->link.link.volume == listing) return ocb;
    }
  }
  return nullptr;
}

// Compares the ofr and not the object itself, so a second open object on the mailbox's ofr counts
// as the mailbox too.
bool IsSessionMailbox(const tOCB* ocb) {
  return sgd->mailbox != nullptr && ocb->ofr != nullptr && sgd->mailbox->ofr == ocb->ofr;
}

// Reply 54: notice kind 1, the notice word, the title (length-prefixed) and the item's list
// entry at offset 28, laid out as a listing entry's.
void SendNewNotify(int16_t notice, const char* title, const tItemRec& item) {
  uint8_t reply[kReplyRecordSize] = {};
  ZQPutLE16(reply, 1);
  ZQPutLE16(reply + 2, uint16_t(notice));
  const size_t length = std::min(std::strlen(title), kNotifyTitleMax);
  reply[kNotifyTitleAt] = uint8_t(length);
  std::memcpy(reply + kNotifyTitleAt + 1, title, length);
  tListInfo info;
  ItemToListInfo(item, &info, false, false);
  tObjDataReply entry;
  PutListEntry(info, &entry);
  constexpr size_t kEntryAt = 8, kEntrySize = 70;
  // The entry is first built as a listing reply; its 70 bytes from offset 8 then land at 28 to 97
  // of the notice.
  std::memcpy(reply + kNotifyListAt, entry.bytes + kEntryAt, kEntrySize);
  (void)SendReply(sgd->qvpLink, kReplyNewNotify, reply);
}

tItemRec PayloadItem(const tTaskMsg& message) {
  tItemRec item;
  std::memcpy(item.bytes, message.data + kItemMsgItemAt, sizeof item.bytes);
  return item;
}

// The session's link status line.
void ShowQVPStatus(const tSessionRec* session) {
  if (session->qvpLink == 0) return;
  tQVPStatus status;
  uint32_t flags = 0;
  if (QVPStatus(tLinkCB(session->qvpLink), &flags, &status) != 0) return;
  ZQprintf("Sess %u: State=%d MemUsed=%ld PktSize=%d", unsigned(session->sessNum),
           int(status.state), long(session->memBilled),
           int(QVPPacketSize(tLinkCB(session->qvpLink))));
  if (status.remoteAddr[0] != 0) ZQprintf(" Remote=%s", status.remoteAddr);
  if (status.text[0] != 0) ZQprintf(" LastResult=%#s", status.text);
  ZQprintf("\n");
}

void DumpSessionObjects(const tSessionRec* session) {
  if (session->openList != nullptr) {
    ZQprintf("Open OCBs [%d]:\n", int(session->sessNum));
    DumpOCBs(session->openList, session);
  }
  if (session->ocbQueue != nullptr) {
    ZQprintf("Open OCB [%d] Queue:\n", int(session->sessNum));
    DumpOCBs(session->ocbQueue, session);
  }
}

// Code 15: the privileges again; a failure ends the session after an open reply carrying it.
void RecomputePrivileges() {
  const int error = ComputeSessionPrivs(0);
  if (error == 0) return;
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t result = int16_t(error);
  std::memcpy(reply, &result, sizeof result);
  (void)SendReply(sgd->qvpLink, kReplyOpen, reply);
  EndSession(1, 0);
}

}  // namespace

void NewMsgArrival(const tTaskMsg& message) {
  const tOLink link = PayloadLink(message);
  const bool listing =
      link.link.volume == kVolAllVolumes || link.link.volume == kVolUserVolumes;
  tOCB* ocb = listing ? FindOpenListing(link.link.volume) : FindOpenFID(link, nullptr);
  if (ocb == nullptr) {
    // A new event of the user's own calendar, which the client does not show.
    if (IsMyCalendar(link.link.volume, link.link.dirID) != 0) {
      char title[kNotifyTitleMax + 1] = {};
      ZQGetSingleString(title, kStrCalendar, sizeof title);
      SendNewNotify(kNoticeCalendar, title, PayloadItem(message));
    }
    return;
  }
  // The session's mailbox gets no list entry here: it gets a notice if the payload marks the item
  // as new and the link is a mailbox, and otherwise nothing.
  if (IsSessionMailbox(ocb)) {
    if (ZQGetLE32(message.data + kItemMsgNewAt) != 0 &&
        IsMailBox(link.link.volume, link.link.dirID) != 0) {
      char title[256] = {};
      ZQGetIndString(title, kStrListMailbox, kStrMailboxItem);
      SendNewNotify(kNoticeMail, title, PayloadItem(message));
    }
    return;
  }
  if (ocb->ofr == nullptr) return;
  const int32_t index = int32_t(ZQGetLE32(message.data + kItemMsgIndexAt));
  // The item is read from the container by its index, not taken from the payload. If it cannot be
  // read or sent, nextInsert stays as it was.
  if (ReadNextItem(ocb, index) != 0) return;
  if (SendItemData(ocb->clientObjID, index, ocb, kSendItemDeleted) != 0) return;
  // Moves on only when the item sent is the one at nextInsert: with nextInsert 12, item 12 makes
  // it 13, while item 15 leaves it at 12.
  if (index == ocb->nextInsert) ocb->nextInsert = index + 1;
}

// Finds the container by its link and replies with the client's object id at offset 2 and the
// item's index at 4; bytes 0 and 1 stay zero.
void MsgDeleteReq(const tTaskMsg& message) {
  tOCB* ocb = FindOpenFID(PayloadLink(message), nullptr);
  if (ocb == nullptr || IsSessionMailbox(ocb)) return;
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t id = int16_t(ocb->clientObjID);
  const int16_t index = int16_t(ZQGetLE32(message.data + kItemMsgIndexAt));
  std::memcpy(reply + 2, &id, sizeof id);
  std::memcpy(reply + 4, &index, sizeof index);
  (void)SendReply(sgd->qvpLink, kReplyItemDeleted, reply);
}

void ServeTaskMessage(const tTaskMsg& message) {
  tSessionRec* session = sgd;
  if (session == nullptr) return;
  // These codes are handled before the login check, so a session that is not logged in can still
  // be examined or told to end. Other codes go on to the second switch.
  switch (message.code) {
    case kMsgAlive:
      ZQprintf("Session %d is alive\n", int(session->sessNum));
      return;
    case kMsgLinkStatus:
      ShowQVPStatus(session);
      return;
    case kMsgMemory:
      if (session->memBilled != 0)
        ZQprintf("Session %d memory used = %ld\n", int(session->sessNum), long(session->memBilled));
      if (session->qvpLink != 0)
        ZQprintf("Session %d Adaptive Packet size: %d\n", int(session->sessNum),
                 int(QVPPacketSize(tLinkCB(session->qvpLink))));
      return;
    case kMsgDumpObjects:
      DumpSessionObjects(session);
      return;
    case kMsgEndTask:
      session->endFlag = 1;
      return;
    case kMsgForceOff: {
      if (session->state < kSessStateForceable) return;
      int32_t force = 0;
      std::memcpy(&force, message.data, sizeof force);
      // With force 0 a logged-in administrator keeps the session. A nonzero force skips that test,
      // and a session of state 4 or more that is not logged in is ended whatever the word says.
      if (LoggedIn(session) && force == 0) {
        int error = 0;
        if (IsAdmin(&error) != 0) return;
      }
      EndSession(1, 0);
      return;
    }
    default:
      break;
  }
  if (!LoggedIn(session)) return;
  switch (message.code) {
    case kMsgBroadcast: {
      uint8_t reply[kReplyRecordSize] = {};
      // The length is cut again here, so the copy stays within 100 characters whatever prefix the
      // poster stored.
      const size_t length = std::min<size_t>(message.data[0], kBroadcastMax);
      reply[0] = uint8_t(length);
      std::memcpy(reply + 1, message.data + 1, length);
      (void)SendReply(session->qvpLink, kReplyBroadcast, reply);
      return;
    }
    case kMsgNewItem:
      NewMsgArrival(message);
      return;
    case kMsgItemDeleted:
      MsgDeleteReq(message);
      return;
    case kMsgChat:
      ChatRequest(message);
      return;
    case kMsgChatInvite:
      (void)SendChatInvitation(message);
      return;
    case kMsgGatewayStatus:
      HandleZELStatusTaskMsg(message.data);
      return;
    case kMsgRecomputePrivs:
      RecomputePrivileges();
      return;
    case kMsgRawSend: {
      // The payload is the packet code in its first two bytes, then the record. The copy takes the
      // smaller of the record size and the rest of the payload; whatever it does not fill stays
      // zero.
      int16_t code = 0;
      std::memcpy(&code, message.data, sizeof code);
      uint8_t record[kQVPRecordSize] = {};
      std::memcpy(record, message.data + 2, std::min<size_t>(kQVPRecordSize, kTaskMsgDataSize - 2));
      (void)QVPSend(tLinkCB(session->qvpLink), code, record, 0);
      return;
    }
    case kMsgFileChanged: {
      const int32_t notify = int32_t(ZQGetLE32(message.data));
      const int32_t value = int32_t(ZQGetLE32(message.data + 4));
      // A nonzero first word drops the message; otherwise the word at 4 and the bytes from 8 are
      // passed on.
      if (notify == 0) (void)SendFileChanged(message.data + 8, value);
      return;
    }
    case kMsgReminder:
      (void)OpenAlarmForm(message.data + kItemMsgItemAt);
      return;
    case kMsgGatewayLogoffWarning:
      if ((session->sessionFlags & 3) != 0) (void)WarnGatewayLogoff(4);
      return;
    case kMsgExtensionPart:
      DBPassTaskPartToExtension(message.data, kTaskMsgDataSize);
      return;
    case kMsgSendReply:
    case kMsgSendReply2: {
      // Laid out like the raw send above, but sized as a reply record and sent through SendReply.
      // Both message codes are served alike.
      int16_t code = 0;
      std::memcpy(&code, message.data, sizeof code);
      uint8_t reply[kReplyRecordSize] = {};
      std::memcpy(reply, message.data + 2,
                  std::min<size_t>(kReplyRecordSize, kTaskMsgDataSize - 2));
      (void)SendReply(session->qvpLink, code, reply);
      return;
    }
    default:
      return;
  }
}

// Sessions reach this dispatcher through the pointer, so it must be set before they have messages
// to serve.
void InstallTaskMessages() { gServeTaskMessageProc = &ServeTaskMessage; }
