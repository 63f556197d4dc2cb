/*
 * Carries out one message from another task on behalf of the current session. ServeTaskMessage
 * first handles the codes that are valid in any login state, then drops the rest unless the
 * session is logged in. Item messages go on to NewMsgArrival and MsgDeleteReq, which find the open
 * container from the payload's link and tell the client about the change.
 */
#include "server/engine/taskmsg.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "server/engine/findopen.h"
#include "server/engine/loginprivs.h"
#include "server/engine/reply.h"
#include "server/engine/session.h"
#include "store/chat/chat.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"

namespace {

constexpr tSessReq kMsgAlive = 0;
constexpr tSessReq kMsgMemory = 2;
constexpr tSessReq kMsgBroadcast = 4;
constexpr tSessReq kMsgEndTask = 5;
constexpr tSessReq kMsgNewItem = 6;
constexpr tSessReq kMsgForceOff = 7;
constexpr tSessReq kMsgChat = 9;
constexpr tSessReq kMsgChatInvite = 10;
constexpr tSessReq kMsgItemDeleted = 12;
constexpr tSessReq kMsgSendReply = 14;
constexpr tSessReq kMsgSendReply2 = 20;
constexpr int16_t kReplyBroadcast = 39;
constexpr int16_t kReplyItemDeleted = 11;
constexpr int16_t kSessStateForceable = 4;
constexpr size_t kBroadcastMax = 100;

// A session that has been warned of its log-out still counts as logged in, so it keeps receiving
// messages.
bool LoggedIn(const tSessionRec* session) {
  return session->state == kSessLoggedIn || session->state == kSessLogoutWarning;
}

// The container link of a code 6 or 12 payload.
tOLink PayloadLink(const tTaskMsg& message) {
  tOLink link{};
  link.link = tDiskLink::Decode(message.data + kItemMsgLinkAt);
  link.type = ZQGetLE16(message.data + kItemMsgLinkAt + tDiskLink::kStoredSize);
  return link;
}

// Compares the underlying ofr, so a second tOCB on the same mailbox is recognised too. The caller
// must make sure sgd is set.
bool IsSessionMailbox(const tOCB* ocb) {
  return sgd->mailbox != nullptr && ocb->ofr != nullptr && sgd->mailbox->ofr == ocb->ofr;
}

}  // namespace

void NewMsgArrival(const tTaskMsg& message) {
  tOCB* ocb = FindOpenFID(PayloadLink(message), nullptr);
  if (ocb == nullptr || ocb->ofr == nullptr) return;
  // The server's own open of the mailbox is not the client's view of it.
  if (ocb->hidden != 0) return;
  const int32_t index = int32_t(ZQGetLE32(message.data + kItemMsgIndexAt));
  // The entry is read into the tOCB's own item, from which it is then sent.
  if (ReadNextItem(*ocb->ofr, uint32_t(index), &ocb->item) != 0) return;
  if (SendItemData(ocb->clientObjID, index, ocb, kSendItemDeleted) != 0) return;
  // Moves on only after a successful send of the item expected next: with nextInsert at 7, index 7
  // makes it 8, while index 5 leaves it alone.
  if (index == ocb->nextInsert) ocb->nextInsert = index + 1;
}

void MsgDeleteReq(const tTaskMsg& message) {
  tOCB* ocb = FindOpenFID(PayloadLink(message), nullptr);
  if (ocb == nullptr || IsSessionMailbox(ocb)) return;
  uint8_t reply[kReplyRecordSize] = {};
  // The reply has room for 16 bits each, so the object number and the index are narrowed before
  // they are copied in.
  const int16_t id = int16_t(ocb->clientObjID);
  const int16_t index = int16_t(ZQGetLE32(message.data + kItemMsgIndexAt));
  std::memcpy(reply + 2, &id, sizeof id);
  std::memcpy(reply + 4, &index, sizeof index);
  (void)SendReply(sgd->qvpLink, kReplyItemDeleted, reply);
}

void ServeTaskMessage(const tTaskMsg& message) {
  tSessionRec* session = sgd;
  if (session == nullptr) return;
  switch (message.code) {
    case kMsgAlive:
      ZQprintf("Session %d is alive\n", int(session->sessNum));
      return;
    case kMsgMemory:
      if (session->memBilled != 0)
        ZQprintf("Session %d memory used = %ld\n", int(session->sessNum), long(session->memBilled));
      return;
    case kMsgEndTask:
      session->endFlag = 1;
      return;
    case kMsgForceOff: {
      if (session->state < kSessStateForceable) return;
      int32_t force = 0;
      std::memcpy(&force, message.data, sizeof force);
      if (LoggedIn(session) && force == 0) {
        int error = 0;
        // A logged-in administrator is spared unless the message carries a nonzero force value.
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
      // The first byte is the length; a claimed 130 is cut to 100, and the shortened length is
      // what the client receives.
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
    case kMsgSendReply:
    case kMsgSendReply2: {
      // The payload starts with a two-byte reply code and the record follows. The copy is limited
      // by both the record and the payload, and what is not filled stays zero.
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
