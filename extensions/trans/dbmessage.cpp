/*
 * Turns the parts an extension answers for a mail transaction into one message. DBGetMessageParts
 * pulls them one at a time: names go through Resolve, the subject waits in a local buffer, and the
 * first body piece starts the message block with what has been gathered by then. Further body
 * pieces are appended, and the one marked last sends the message. Paths that give up go through
 * Failed, so the transaction is ended and the caller gets 0 on success and failure alike.
 */
#include "extensions/trans/dbmessage.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "extensions/host/dbcallbacks.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbtrans.h"
#include "messaging/notices/msgcb.h"
#include "seams/server/engineseam.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"

namespace {

constexpr uint8_t kSubjectMost = 81;
constexpr uint8_t kExtendedTextMost = 199;

// A part's bytes as a length-prefixed text (at most 255 characters).
void PartText(const uint8_t* piece, int32_t length, uint8_t* text) {
  // A negative length gives an empty text and 300 gives 255, the most the length byte can hold;
  // the target needs one byte more than the clamped length.
  const int32_t n = std::clamp<int32_t>(length, 0, 255);
  text[0] = uint8_t(n);
  if (n > 0) std::memcpy(text + 1, piece, size_t(n));
}

// Resolves a name the extension gives: 0 with the identity and its extended-name record (an
// address outside the directory), else the resolution's error.
int Resolve(const uint8_t* piece, int32_t length, tNameID* name, uint8_t* record228) {
  uint8_t text[256];
  PartText(piece, length, text);
  uint8_t extended[kDBExtendedNameSize];
  const int rc = DBNameToNameID(text, name, extended);
  if (rc != 0) return rc;
  // Cleared first, so a zero length byte tells the caller there is no extended name.
  std::memset(record228, 0, kDBExtendedNameSize);
  if (extended[0] != 0) {
    record228[0] = std::min(extended[0], kExtendedTextMost);
    std::memcpy(record228 + 1, extended + 1, record228[0]);
    name->SetU16(kNameExtNumberAt, 1);
  }
  return 0;
}

// Without a session, a System sender named like the extension.
void SystemSender(const uint8_t* extensionName, tNameID* sender) {
  char name[40];
  const size_t n = std::min<size_t>(extensionName[0], sizeof name - 1);
  std::memcpy(name, extensionName + 1, n);
  name[n] = 0;
  MakeNameID(name, kNameClassSystem, sender);
}

// Destroys the block only when InitMsgCB has run on it, and answers 0 so callers can return its
// result directly.
int Failed(tDBExtension* ext, uint32_t transID, tQVMsgCB* block, bool started) {
  ZQprintf("DB: Message failed\n");
  if (started) DestroyMsg(block);
  EndTrans(ext, transID);
  return 0;
}

}  // namespace

int DBGetMessageParts(tDBExtension* ext, uint32_t transID) {
  tNameID recipient;
  recipient.Clear();
  uint8_t extended[kDBExtendedNameSize] = {0};
  bool addressed = false;
  uint8_t subject[kSubjectMost + 1] = {0};
  // The session's user sends it; the name the extension gives for the sender is only checked.
  tNameID sender;
  sender.Clear();
  if (sgd != nullptr && sgd->userRec != nullptr) CRtoNameID(*sgd->userRec, &sender);
  else SystemSender(ext->name, &sender);
  tQVMsgCB block;
  bool started = false;
  for (int32_t parts = 0; parts < kDBMailMostParts; ++parts) {
    uint8_t piece[kDBMailPartRoom];
    int16_t partID = kDBPartNone, last = 0;
    int32_t length = 0, index = 0;
    bool bad = false;
    const int rc = DBNextPartCall(ext, transID, piece, kDBMailPartRoom, &partID, &length, &last,
                                  &index, &bad);
    if (rc != 0 || bad) return Failed(ext, transID, &block, started);
    switch (partID) {
      case kDBPartMailTo:
        // A later recipient part replaces the earlier result: if it does not resolve, the next
        // body part fails the message.
        addressed = Resolve(piece, length, &recipient, extended) == 0;
        break;
      case kDBPartMailFrom: {
        tNameID named;
        uint8_t ignored[kDBExtendedNameSize];
        if (Resolve(piece, length, &named, ignored) != 0 || named.ClientID() != sender.ClientID())
          ZQprintf("DB: Message sender of '%#s' is not the session's user; the user sends it\n",
                   ext->name);
        break;
      }
      case kDBPartMailSubject:
        // Clipped before the copy because the buffer holds 81 characters and the length byte, less
        // than PartText's own limit of 255.
        PartText(piece, std::min<int32_t>(length, kSubjectMost), subject);
        break;
      case kDBPartMailBody:
        if (!addressed) return Failed(ext, transID, &block, started);
        // The block is set up once, so the extension has to send recipient and subject ahead of
        // the first body piece.
        if (!started) {
          // A recipient without a home folder of its own gets the message in the sender's.
          if (recipient.HomeVolume() == 0 && recipient.HomeDirID() == 0) {
            recipient.SetU16(44, uint16_t(sender.HomeVolume()));
            recipient.SetU32(46, uint32_t(sender.HomeDirID()));
          }
          InitMsgCB(&block, recipient, extended[0] != 0 ? extended : nullptr, nullptr, sender,
                    subject, 0, 0, kDefaultItemIcon);
          started = true;
        }
        if (length > 0 && MsgWriteText(&block, reinterpret_cast<const char*>(piece), length) != 0)
          return Failed(ext, transID, &block, started);
        // Tested even when the piece is empty, so an extension can finish with a zero-length last
        // piece.
        if (last != 0) {
          if (ChkMakeMsg(&block) == 0) return Failed(ext, transID, &block, started);
          SendViaMTA(&block);
          EndTrans(ext, transID);
          return 0;
        }
        break;
      default:
        return Failed(ext, transID, &block, started);
    }
  }
  // Reached when the part limit runs out before a last body piece came; a message begun by then is
  // dropped.
  return Failed(ext, transID, &block, started);
}
