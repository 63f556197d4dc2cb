#include "messaging/notices/autoreply.h"

#include <cstring>

#include "messaging/notices/msgcb.h"
#include "postoffice/report/report.h"
#include "store/io/openobj.h"
#include "store/names/stuffname.h"
#include "store/names/subject.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"

namespace {

constexpr int kNotKept = 1014;
constexpr int16_t kReplyPrefix = 6;
constexpr uint8_t kExtendedTextMax = 199;

}  // namespace

int SendAutoMsgReply(tOCB* message, const tNameID& recipient, const tNameID* replyTo,
                     const uint8_t* extended, int32_t kind, const char* text, int32_t,
                     tOCB*, const uint8_t* subject) {
  if (message == nullptr || message->ofr == nullptr) return 0;
  if (!ObjHasProp(uint32_t(message->objType), kPropMessage)) return 0;
  if (kind != kAutoReplyText) {
    ReportErr(kNotKept, "AutoReply:");
    return kNotKept;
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
    source = nullptr;
    if (extended != nullptr) {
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
  if (title[0] > 81) title[0] = 81;
  tNameID sender = recipient;
  sender.SetNameFlags(uint16_t(sender.NameFlags() | kNameUserReply));
  tQVMsgCB block;
  InitMsgCB(&block, to, extendedName, source, sender, title, 0, 0, kIconReceipt);
  if (ChkMakeMsg(&block) && text != nullptr) {
    (void)MsgWriteText(&block, text, int32_t(std::strlen(text)));
  }
  if (!block.created) {
    ReportErr(1017, "AutoReply:");
    return 1017;
  }
  SendViaMTA(&block);
  return 0;
}
