/*
 * Forwards or redirects a message automatically by copying it, making the target the copy's only
 * To, Cc or Bcc recipient, and submitting the copy to the transfer agent. One running error links
 * the steps: after a failure the remaining edits are skipped, but an open copy is still closed and
 * then deleted. A forwarding loop found by CopyObject ends the work early with a notice to the
 * forwarder.
 */
#include "messaging/notices/autofwd.h"

#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "store/copy/copyobj.h"
#include "store/copy/fwdchain.h"
#include "store/io/openobj.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/record/document.h"
#include "store/treedel/treedel.h"
#include "task/zqtask.h"

namespace {

constexpr uint32_t kForwardCopy = 0x314F | 0x80;
constexpr uint32_t kRedirectCopy = 0x4E;
constexpr int kNotBuilt = 1014;
// Options the copy takes from the forwarded message: no notices, no automatic responses, the
// priority and bits 2-4.
constexpr uint16_t kKeptOptions = kOptNoNDN | kOptNoAutoResponse | (7u << 5) | (7u << 2);

// Empties a name part of the copy.
int ClearPart(tOCB* copy, int32_t part) {
  // Removes entry 0 until the part is empty. A failed delete has to end the loop, as the count
  // would never reach zero.
  while (DocNameCount(*copy->ofr->Doc(), int16_t(part)) > 0) {
    uint8_t record[kNameRecordSize] = {0};
    const int error = StuffNameMsg(copy, part, 0, record, kNameDelete);
    if (error != 0) return error;
  }
  return 0;
}

// Tells the forwarder once that the loop was stopped: a notice naming the target.
void LoopNotice(tOCB* message, const tNameID& forwarder, const tNameID& target) {
  tQVMsgCB notice;
  tNameID system;
  MakeSystemNameID(kSystemSenderString, &system);
  InitMsgCB(&notice, forwarder, nullptr, message, system, message->ofr->Doc()->Subject(), 0, 0,
            kIconNDN);
  AddNDNName(&notice, target, message, nullptr, kAutoForwardLoopCode, kMTASend);
  SendViaMTA(&notice);
}

}  // namespace

int SendAutoForward(tOCB* message, const tNameID& recipient, const tNameID* target,
                    const uint8_t* extended, int32_t icon, int32_t page, int32_t redirect,
                    const tItemRec*) {
  if (page || target == nullptr) {
    ReportErr(kNotBuilt, "AutoForward: (%#s)", recipient.DisplayName());
    return kNotBuilt;
  }
  const tDocHeader* source = message->ofr->Doc();
  tNameID forwarder = recipient;
  // The flag is set on a local copy of the name, which goes to CopyObject and later into the
  // forward chain.
  forwarder.SetNameFlags(uint16_t(forwarder.NameFlags() | kNameAutoForwarded));
  tOCB* copy = nullptr;
  int32_t index = -1;
  int error = CopyObject(message, nullptr, &copy, redirect ? kRedirectCopy : kForwardCopy,
                         int16_t(icon), &forwarder, nullptr, &index);
  if (error == kAutoForwardLoop) {
    LoopNotice(message, recipient, *target);
    return kAutoForwardLoopCode;
  }
  if (error == 0) error = GetIntoSM(copy);
  for (const int32_t part : {kPartTo, kPartCc, kPartBcc}) {
    if (error == 0) error = ClearPart(copy, part);
  }
  tNameID to = *target;
  if (error == 0 && extended != nullptr && int16_t(to.U16(kNameExtNumberAt)) > 0) {
    uint8_t record[kExtNameRecordSize] = {0};
    // Cut to 199 characters after the length byte.
    const uint8_t n = extended[0] > 199 ? 199 : extended[0];
    record[0] = n;
    std::memcpy(record + 1, extended + 1, n);
    error = StuffNameMsg(copy, kPartX, 0, record, kNameInsert);
    // Points the target at the extended record just inserted at the front of its part.
    to.SetU16(kNameExtNumberAt, 1);
  }
  if (error == 0) error = StuffNameMsg(copy, kPartTo, 0, to.bytes, kNameInsert);
  if (error == 0 && !redirect) {
    // The forwarder joins the chain as an automatic forwarder: the mark a later forward of the
    // same copy by the same user finds.
    const int32_t count = DocNameCount(*copy->ofr->Doc(), kPartFwd);
    // The count serves as the index, so the name goes after the existing chain entries.
    error = StuffNameMsg(copy, kPartFwd, count, forwarder.bytes, kNameInsert);
  }
  tOLink link;
  // Runs after an error too, because the open copy must be closed either way.
  if (copy != nullptr) {
    tDocHeader* header = copy->ofr->Doc();
    // Bits in the mask come from the source, the others from the copy: a source with priority 5
    // gives 5 whatever the copy had.
    header->SetU16(262, uint16_t((header->DocFlags() & ~kKeptOptions) |
                                 (source->DocFlags() & kKeptOptions)));
    header->SetRefCount(0);
    copy->ofr->dirty |= 1;
    // Saved before the close, since submission and deletion need the link afterwards.
    link = copy->ofr->link;
    const int closed = CloseObj(copy, kCloseListNone);
    if (error == 0) error = closed;
  }
  if (error == 0) {
    error = SubmitToMTA(&link, icon, ZQTaskRoughDateTime(nullptr), 0, nullptr, kMTASend, 0, 1, 0,
                        0, 0, MTAPriorityToQ((source->DocFlags() >> kOptPriorityShift) & 7));
  }
  if (error != 0) {
    ReportErr(error, "AutoForward: (%#s)", recipient.DisplayName());
    // The copy was never queued, so nothing would deliver it; it is removed by its link, and the
    // pointer is only tested for null.
    if (copy != nullptr) (void)PhysDelete(link, 0, kObjMessage, 0, 1, nullptr);
  }
  return error;
}
