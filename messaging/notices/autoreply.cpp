/*
 * Writes a reply on behalf of a message's recipient and queues it. SendAutoMsgReply settles the
 * body by kind first, so an error in fetching it ends the reply before a document exists; then it
 * settles the addressee and the title. The text kinds go through a tQVMsgCB block, whose document
 * ChkMakeMsg makes and SendViaMTA queues. The copy kind does not use the block: ReplyWithCopy
 * copies the linked document, addresses the copy and submits it itself. On both paths an extended
 * address is stored at index 0 of the new document, and the addressee's number is set to 1 to
 * match.
 */
#include "messaging/notices/autoreply.h"

#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "messaging/unread/profiles.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "store/copy/copyobj.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/treedel/treedel.h"
#include "task/zqtask.h"
#include "store/names/subject.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"

namespace {

constexpr int16_t kReplyPrefix = 6;
constexpr uint8_t kExtendedTextMax = 199;
constexpr uint16_t kFieldUserReply = 1106;
constexpr uint16_t kFieldLinkedReply = 13832;
constexpr uint32_t kReplyTextMax = 1000;
constexpr int kNoSuchField = 1081;
constexpr int kNoSuchFile = 4105;
// A copied document keeps its contents, subject and options; its names are the reply's.
constexpr uint32_t kReplyCopyFlags = kCopyContents | kCopySubject;

}  // namespace

// FormGetText gives a block with a four-byte count in front of the characters. A count of 1500 is
// cut to 1000, one of 1000 is taken whole. A missing field (1081) is a success with empty text, so
// callers cannot tell it from a field that is empty.
int FieldText(tOCB* form, uint16_t field, int32_t index, std::string* text) {
  text->clear();
  tFTITextPtr counted = nullptr;
  const int error = FormGetText(form, field, index, &counted);
  if (error == kNoSuchField) return 0;
  if (error != 0) return error;
  uint32_t count = 0;
  std::memcpy(&count, counted, sizeof count);
  text->assign(reinterpret_cast<const char*>(counted + 4), count > kReplyTextMax ? kReplyTextMax
                                                                                 : count);
  // The characters are already copied into the string, so the block can go; the returns above
  // leave before there is text to release.
  ZQDisposePtr(&counted);
  return 0;
}

namespace {

// The user's stored reply text: the field of the preferences form ("UserPref") in the mailbox
// folder the user's profile names. Without the form the text is empty.
int UserReplyText(const tNameID& user, int32_t index, std::string* text) {
  text->clear();
  // The home folder is the fallback: it stays in the link when the profile cannot be read, or when
  // the profile gives volume 0 or folder 0 for the mailbox.
  tOLink link;
  link.link.volume = user.HomeVolume();
  link.link.dirID = user.HomeDirID();
  tUPShared* profile = nullptr;
  if (GetUserProf(user.HomeVolume(), user.HomeDirID(), int32_t(user.ClientID()), kUPIONoTable,
                  &profile, 0, nullptr) == 0) {
    const int16_t volume = int16_t(ZQGetLE16(profile->profile.bytes + 4));
    const int32_t dirID = int32_t(ZQGetLE32(profile->profile.bytes + 6));
    if (volume != 0 && dirID != 0) {
      link.link.volume = volume;
      link.link.dirID = dirID;
    }
    UnlinkUserProfile(&profile);
  }
  CtoPstrcpy(link.link.name, "UserPref");
  link.type = kObjFormDoc;
  tOCB* form = nullptr;
  int error = ObjOpen(&link, &form, 1, 0, 0);
  if (error == kNoSuchFile) return 0;
  if (error != 0) return error;
  error = FieldText(form, kFieldUserReply, index, text);
  (void)CloseObj(form, kCloseListNone);
  return error;
}

// The reply as a copy of the linked document, addressed to `to` (its extended name the given
// record, or the source message's) and queued. 0 or an error (nothing is left behind then).
int ReplyWithCopy(tOCB* linked, tOCB* source, const tNameID& to, const uint8_t* extendedName,
                  const tNameID& sender, const uint8_t* title, uint16_t priority) {
  if (linked == nullptr || linked->ofr == nullptr ||
      !ObjHasProp(uint32_t(linked->objType), kPropDocument))
    return 1017;
  tOCB* copy = nullptr;
  int32_t index = -1;
  int error = CopyObject(linked, nullptr, &copy, kReplyCopyFlags, int16_t(kIconReceipt), &sender,
                         nullptr, &index);
  if (error == 0) error = GetIntoSM(copy);
  tNameID address = to;
  // The number counts from one and the records from zero: 3 reads record 2 of the source. A record
  // passed in by the caller wins over the source's. The copy gets the record at index 0, so the
  // address must say 1 there, whatever number it had in the source.
  const int16_t extended = int16_t(to.U16(kNameExtNumberAt));
  if (error == 0 && (extendedName != nullptr || (extended > 0 && source != nullptr))) {
    uint8_t record[kExtNameRecordSize] = {0};
    if (extendedName != nullptr) std::memcpy(record, extendedName, sizeof record);
    else error = StuffNameMsg(source, kPartX, extended - 1, record, kNameRead);
    if (error == 0) error = StuffNameMsg(copy, kPartX, 0, record, kNameInsert);
    address.SetU16(kNameExtNumberAt, 1);
  }
  if (error == 0) error = StuffNameMsg(copy, kPartTo, 0, address.bytes, kNameInsert);
  tOLink link;
  // Runs whenever a copy exists, even after an error above, so that a half-addressed copy is still
  // closed. The link is taken before the close because both the queue and the delete below need it
  // afterwards.
  if (copy != nullptr) {
    tDocHeader* header = copy->ofr->Doc();
    if (header->Subject()[0] == 0) header->SetSubject(title);
    header->SetU16(262, uint16_t(header->DocFlags() | kOptNoAutoResponse));
    header->SetRefCount(0);
    copy->ofr->dirty |= 1;
    link = copy->ofr->link;
    const int closed = CloseObj(copy, kCloseListNone);
    // An earlier error is kept; the result of the close counts only when all went well before it.
    if (error == 0) error = closed;
  }
  if (error == 0) {
    error = SubmitToMTA(&link, kIconReceipt, ZQTaskRoughDateTime(nullptr), 0, nullptr, kMTASend,
                        0, 1, 0, 0, 0, MTAPriorityToQ(priority));
  }
  // Also reached when SubmitToMTA fails: a copy that is not queued is removed.
  if (error != 0 && copy != nullptr) (void)PhysDelete(link, 0, link.type, 0, 1, nullptr);
  return error;
}

}  // namespace

int SendAutoMsgReply(tOCB* message, const tNameID& recipient, const tNameID* replyTo,
                     const uint8_t* extended, int32_t kind, const char* text,
                     int32_t fieldIndex, tOCB* linked, const uint8_t* subject) {
  // No open message, or an object without the message property, is no error: the result is 0 and
  // no reply is made.
  if (message == nullptr || message->ofr == nullptr) return 0;
  if (!ObjHasProp(uint32_t(message->objType), kPropMessage)) return 0;
  std::string body;
  int error = 0;
  switch (kind) {
    case kAutoReplyText:
      if (text != nullptr) body = text;
      break;
    case kAutoReplyUserText:
      error = UserReplyText(recipient, fieldIndex, &body);
      break;
    case kAutoReplyField:
      error = linked != nullptr && linked->ofr != nullptr
                  ? FieldText(linked, kFieldLinkedReply, fieldIndex, &body)
                  : 1017;
      break;
    case kAutoReplyCopy:
      break;
    default:
      error = 1019;
      break;
  }
  if (error != 0) {
    ReportErr(error, "AutoReply:");
    return error;
  }
  const tDocHeader* header = message->ofr->Doc();
  tNameID to;
  uint8_t title[256] = {0};
  uint8_t record228[kExtNameRecordSize] = {0};
  const uint8_t* extendedName = nullptr;
  tOCB* source = message;
  if (replyTo != nullptr) {
    to = *replyTo;
    if (subject != nullptr) std::memcpy(title, subject, size_t(subject[0]) + 1);
    // With a given reply-to name the delivered message no longer supplies address records; an
    // extended address can then come only from the extended text.
    source = nullptr;
    if (extended != nullptr) {
      // A text of 230 bytes is cut to 199. The rest of the record stays zero from its
      // initialization.
      const uint8_t n = extended[0] > kExtendedTextMax ? kExtendedTextMax : extended[0];
      record228[0] = n;
      std::memcpy(record228 + 1, extended + 1, n);
      extendedName = record228;
      to.SetU16(kNameExtNumberAt, 1);
    }
  } else {
    GetClassicNameID(*header, &to);
    PrefixSubject(header->Subject(), header->Charset(), title, StoreCharset(), kReplyPrefix,
                  subject);
  }
  // The block's subject field has room for a length byte and 81 characters. The cut is made here
  // so that the copy path, which does not use the block, keeps the same limit.
  if (title[0] > 81) title[0] = 81;
  tNameID sender = recipient;
  sender.SetNameFlags(uint16_t(sender.NameFlags() | kNameUserReply));
  if (kind == kAutoReplyCopy) {
    // The copy keeps the priority of the message answered: options 0x0460 shifted right by 5 give
    // 35, and the low three bits of that are 3.
    error = ReplyWithCopy(linked, source, to, extendedName, sender, title,
                          uint16_t((header->DocFlags() >> kOptPriorityShift) & 7));
    if (error != 0) ReportErr(error, "AutoReply:");
    return error;
  }
  tQVMsgCB block;
  InitMsgCB(&block, to, extendedName, source, sender, title, 0, 0, kIconReceipt);
  // ChkMakeMsg comes first in the condition, so an empty body still makes a document and the reply
  // goes out without text.
  if (ChkMakeMsg(&block) && !body.empty()) {
    (void)MsgWriteText(&block, body.data(), int32_t(body.size()));
  }
  // A field's text is in the character set of the object that holds it.
  if (kind == kAutoReplyField && block.created &&
      ObjHasProp(uint32_t(linked->objType), kPropDocument))
    block.message->ofr->Doc()->SetCharset(linked->ofr->Doc()->Charset());
  if (!block.created) {
    ReportErr(1017, "AutoReply:");
    return 1017;
  }
  // SendViaMTA gives no result: a failure to save or queue is reported there, and the return value
  // here is still 0.
  SendViaMTA(&block);
  return 0;
}
