/*
 * Builds an answer to a message inside the source's own container. Reply checks space, item and
 * access, settles the reply option and opens the source; a meeting answer passes through
 * HandleReplyOptions first and may end there without a new message. MakeReply then creates the
 * object, sets its subject and thread and has Address fill in the recipients, all while the source
 * is open. doReply answers the client while it still holds the new object, and only then keeps or
 * destroys it by the result.
 */
#include "server/requests/msgreply.h"

#include <cstring>
#include <initializer_list>

#include "messaging/calendar/calops.h"
#include "messaging/calendar/meetings.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/changereply.h"
#include "server/session/findopen.h"
#include "server/session/serviceloop.h"
#include "store/access/access.h"
#include "store/access/diskspace.h"
#include "store/copy/copydoc.h"
#include "store/copy/copyobj.h"
#include "store/dispname/dispname.h"
#include "store/docs/attach.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/names/subject.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"

namespace {

// privFlags bits: addressing a reply, and copying group names into it.
constexpr uint32_t kPrivReplyAddressing = 0x10;
constexpr uint32_t kPrivGroupAddressing = 0x8;
// Item flags bit 1: a restricted item, which needs access bit 0x80.
constexpr uint16_t kItemRestricted = 0x0002;
constexpr uint32_t kAccessRestricted = 0x80;
// Calendar sub-types whose entries may be hidden.
constexpr uint16_t kCalendarSubtypes[] = {21, 22, 23, 28};
// The user's preferred reply option in the profile.
constexpr size_t kProfileReplyOption = 902;
// Document header: the notice marks, the reason word, the thread values copied.
constexpr uint32_t kDocKindAt = 60;
constexpr uint8_t kDocKindNotice = 9;
constexpr uint32_t kDocOptionsAt = 262;
constexpr uint16_t kDocOptionNotice = 0x400;
constexpr uint16_t kDocOptionNoNotices = 0x1000;
constexpr uint32_t kDocReasonAt = 386;
constexpr uint16_t kReasonReply = 14;
constexpr uint32_t kDocThreadAt[] = {248, 252};
// The reply prefix: string list 1090, entry 6.
constexpr int16_t kReplyPrefix = 6;
// The store open of the source message.
constexpr int32_t kSourceAccess = 3;
// Bytes of the thread part copied at a time.
constexpr int32_t kThreadBuffer = 512;

// No session or no privileges reads as 0, so neither addressing right is granted.
uint32_t PrivFlags() {
  return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0;
}

// Only the low byte is the kind: flags of 0x0203 give 3.
int32_t NameKind(const tNameID& name) { return name.NameFlags() & 0xFF; }

bool IsUser(const tNameID& name) { return sgd != nullptr && name.ClientID() == sgd->clientID; }

// Option 0 made concrete: the user's preference in the mailbox, or the privileges' default.
int16_t ConcreteOption(int16_t option, const tOCB* container) {
  if (option != kReplyOptionDefault || sgd == nullptr) return option;
  const bool mailbox = container->objType == kObjMailBox || container == sgd->mailbox;
  // Outside a mailbox the option stays 0. Address does not count 0 among the options that stop
  // early, so such a reply also goes to the source's other recipients.
  if (!mailbox) return option;
  int16_t preferred = 0;
  // Two bytes are read at 902, so the profile must be at least 904 bytes long. A missing profile
  // or a stored 0 falls through to the privileges' default, which may itself be 0.
  if (sgd->userProfile != nullptr && sizeof(sgd->userProfile->profile) >= kProfileReplyOption + 2)
    std::memcpy(&preferred,
                reinterpret_cast<const uint8_t*>(&sgd->userProfile->profile) + kProfileReplyOption,
                sizeof preferred);
  if (preferred == 0 && sgd->privs != nullptr) preferred = sgd->privs->replyDefault;
  return preferred;
}

// Step 7: the sender into To, the source's other recipients (by the option) into Cc.
void Address(tOCB* source, tOCB* reply, int16_t option) {
  // Without this right the reply is still made, but with no recipients.
  if ((PrivFlags() & kPrivReplyAddressing) == 0) return;
  const tDocHeader& header = *source->ofr->Doc();
  const int32_t others = header.ToCount() + header.CcCount();
  if (option != kReplyOptionNoSender) {
    tNameID sender;
    std::memset(sender.bytes, 0, sizeof sender.bytes);
    bool found = false;
    // The first name of the forward part is used only if it can be read and has a display name;
    // otherwise the ordinary sender from the header takes its place.
    if (option == kReplyOptionForwardTo)
      found = StuffNameMsg(source, kPartFwd, 0, sender.bytes, kNameRead) == 0 &&
              sender.DisplayName()[0] != 0;
    if (!found) GetClassicNameID(header, &sender);
    // Users answering their own message are left out of To only when it had no other recipients.
    // With two names in Cc, others is 2 and the user is added.
    if (!(IsUser(sender) && others == 0)) (void)CopyName(source, sender, reply, kPartTo, 0);
  }
  if (option == kReplyOptionSenderOnly || option == kReplyOptionNotice ||
      option == kReplyOptionForwardTo || option == kReplyOptionNoSender)
    return;
  // Counts the names actually placed in Cc, across both source parts, so a skipped name leaves no
  // gap: To of A, the user and B, then Cc of C, puts A, B and C at 0, 1 and 2.
  int32_t at = 0;
  for (int16_t part : {int16_t(kPartTo), int16_t(kPartCc)}) {
    const int32_t count = part == kPartTo ? header.ToCount() : header.CcCount();
    for (int32_t i = 0; i < count; ++i) {
      tNameID name;
      std::memset(name.bytes, 0, sizeof name.bytes);
      if (StuffNameMsg(source, part, i, name.bytes, kNameRead) != 0) continue;
      if (IsUser(name)) continue;
      // A group is left out without the group right, while the rest of the names are still copied.
      if (IsGroupKind(NameKind(name)) && (PrivFlags() & kPrivGroupAddressing) == 0) continue;
      if (CopyName(source, name, reply, kPartCc, at) == 0) ++at;
    }
  }
}

// Steps 5, 6 and 8: the new message, its subject, thread and history.
int MakeReply(tOCB* source, tOCB** container, int16_t option, int16_t prefix, int16_t icon,
              int32_t* index, tOCB** made) {
  static const uint8_t kNoName[1] = {0};
  *index = -1;
  int error = ItemCreate(kObjMessage, kNoName, icon, container, index, made, nullptr, 0, nullptr,
                         nullptr, 0);
  if (error != 0) return error;
  tOCB* reply = *made;
  LinkParent(*container, reply, *index);
  error = SetAccess(*container, reply, 0);
  // From here on *made is set, so an error return still leaves the caller an object; doReply
  // destroys it.
  if (error != 0) return error;
  tDocHeader* doc = reply->ofr->Doc();
  const tDocHeader& from = *source->ofr->Doc();
  if (option == kReplyOptionNotice) {
    doc->SetU8(kDocKindAt, kDocKindNotice);
    // The bit is added with OR, so option bits the new header already has are kept.
    doc->SetU16(kDocOptionsAt, uint16_t(doc->U16(kDocOptionsAt) | kDocOptionNotice));
  }
  uint8_t subject[256] = {0};
  PrefixSubject(from.Subject(), 0, subject, 0, prefix, nullptr);
  doc->SetSubject(subject);
  doc->SetU16(kDocReasonAt, kReasonReply);
  for (uint32_t at : kDocThreadAt) doc->SetU32(at, from.U32(at));
  Address(source, reply, option);
  // The thread text is an extra: the result of copying it is dropped, and the reply stands without
  // it.
  uint8_t buffer[kThreadBuffer];
  (void)CopyDoc(source, reply, kPartTh, buffer, kThreadBuffer, 0);
  // Marks the reply's file as changed, since the fields above were set directly through the Doc()
  // pointer.
  reply->ofr->dirty |= 1;
  if (sgd != nullptr)
    (void)AppendHistRec(source, kHistoryReplied, sgd->userRec, 0, sgd->clientKind);
  return 0;
}

// Can return 0 with *made still null, when a meeting answer was dealt with in full. doReply then
// sends result 0 with container id -1 and index -1.
int Reply(const tReqData& request, tOCB** container, int32_t* index, tOCB** made) {
  int error = 0;
  if (sgd != nullptr && NoSpace(sgd->userVolume, &error) != 0) return error;
  int32_t sourceIndex = request.S16(2);
  tOLink link;
  uint32_t access = 0;
  error = FindObjID(request.S16(0), &sourceIndex, &link, container, &access);
  if (error == 0 && *container == nullptr) error = kReplyInvalidObjID;
  if (error != 0) return error;
  const tItemRec item = (*container)->item;
  if (!ObjHasProp(item.ObjType(), kPropMessage)) return kReplyCannot;
  // Flags of 0x0002 with access 0x20 are refused here; access 0xA0 includes bit 0x80 and passes.
  if ((item.Flags() & kItemRestricted) != 0 && (access & kAccessRestricted) == 0)
    return kReplyAccessDenied;
  if ((*container)->ofr != nullptr && (*container)->ofr->Dir() != nullptr) {
    const uint16_t subtype = (*container)->ofr->Dir()->Subtype();
    // The filter is consulted only if the container's sub-type is one of the four; a nonzero
    // answer means the item is hidden from this user, who then may not reply to it either.
    for (uint16_t kind : kCalendarSubtypes) {
      if (kind == subtype &&
          FilteredItem(*(*container)->ofr->Dir(), access, false, sgd != nullptr ? sgd->clientID : 0,
                       item) != 0)
        return kReplyAccessDenied;
    }
  }
  const int16_t option = ConcreteOption(request.S16(4), *container);
  tOCB* source = nullptr;
  error = ObjOpen(&link, &source, kSourceAccess, 0, 0);
  if (error != 0) return error;
  // The source is now open, so failures are kept in error and run down to the CloseObj at the end
  // instead of returning at once.
  if (option == kReplyOptionNotice &&
      (source->ofr->Doc()->U16(kDocOptionsAt) & kDocOptionNoNotices) != 0)
    error = kReplyNotAddressed;
  // An answer to a meeting invitation is recorded (and may be mailed) here; only a quiet answer
  // goes on to a reply of the user's own, to the sender alone.
  int16_t prefix = kReplyPrefix;
  int32_t icon = 0;
  int16_t used = option;
  if (error == 0 && IsMeetingReplyKind(option))
    error = HandleReplyOptions(source, option, &prefix, &icon, &used);
  // An unchanged option skips this block and goes on to MakeReply. A changed one is acknowledged
  // first: if it became 2, a reply to the sender alone still follows; with another value the work
  // ends here, and the source must be closed before the early return.
  if (error == 0 && used != option) {
    AcknowledgeCalendarEvent(source, *container, sourceIndex, option);
    if (used != kReplyOptionSenderOnly) {
      (void)CloseObj(source, kCloseListNone);
      return 0;
    }
  }
  if (error == 0) error = MakeReply(source, container, used, prefix, int16_t(icon), index, made);
  (void)CloseObj(source, kCloseListNone);
  return error;
}

}  // namespace

int doReply(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  tOCB* container = nullptr;
  tOCB* made = nullptr;
  int32_t index = -1;
  int result = Reply(request, &container, &index, &made);
  // Taken from the container only if a message was made; a failure after that point still sends
  // -1.
  const int32_t objID = made != nullptr && container != nullptr ? container->clientObjID : -1;
  const int sent = SendChangeReply(code, result, result == 0 ? objID : -1, index);
  // Comes after the send and does not depend on it: a message made with result 0 is kept even if
  // the reply could not be sent.
  if (made != nullptr) (void)KeepOrDestroy(index, container, &made, result == 0 ? 1 : 0);
  return sent;
}

void InstallReply() { (void)SetRequestHandler(kReqReply, doReply); }
