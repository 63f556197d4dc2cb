/*
 * Carries out one delivery record on one stored message: DeliverMsg opens it, builds an item
 * template, walks the recipient names and has MakeMsgLink link the item for each one that passes
 * the filters. Failures are gathered in NDNMsgCB, and SendNDN delivers that notice at the end
 * through the same template and link steps. NDNMsgCB and the duplicate tables are file-level state
 * restarted by each pass, so one pass must finish before the next begins.
 */
#include "messaging/delivery/deliver.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "messaging/delivery/msglink.h"
#include "messaging/delivery/namecb.h"
#include "messaging/delivery/receipts.h"
#include "poadmin/audit/dirproc.h"
#include "seams/messaging/messagingseam.h"
#include "postoffice/report/report.h"
#include "store/dispname/dispname.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/names/stuffname.h"
#include "store/names/subject.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/scan/scan.h"
#include "store/docs/additem.h"
#include "store/treedel/treedel.h"
#include "task/zqtask.h"

tQVMsgCB NDNMsgCB;

namespace {

constexpr int32_t kDupEntries = 2000;
constexpr uint16_t kItemOutgoing = 0x0008;
constexpr uint16_t kItemSentFlag = 0x0020;
constexpr uint16_t kItemFromOtherSite = 0x0800;
constexpr uint16_t kFlags2SenderCopy = 0x0081;
constexpr uint32_t kItemValueAt = 10;
constexpr uint32_t kItemSenderAt = 146;
constexpr int kUnsupported = 1017;

tDeliveryServices gServices;
tDupRec gDupTable[kDupEntries];
tOLink gDupListTable[kDupEntries];
constexpr char kClassWords[] =
    "A Person Conference FAX Gateway Person D M RemoteName S Route P MailList MailAlias DB Process";

// Picks the n-th blank-separated word, counting from 0: 0 gives "A", 2 gives "Conference", and a
// number past the last word gives an empty string. The result sits in one static buffer that the
// next call overwrites.
const char* ClassWord(int32_t n) {
  static char word[32];
  const char* p = kClassWords;
  for (int32_t i = 0; i < n && *p != 0; ++i) {
    while (*p != 0 && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  size_t length = 0;
  while (p[length] != 0 && p[length] != ' ' && length + 1 < sizeof word) ++length;
  std::memcpy(word, p, length);
  word[length] = 0;
  return word;
}

// Clears the link count before either path, so a caller can read it whatever comes back. A set
// hook takes over completely; generated is passed on only to LocalMsgLink.
int MakeMsgLink(tOCB* message, const tNameID& sender, const tNameID& recipient, uint16_t options,
                tItemRec* item, uint16_t type, int32_t action, int32_t* linked,
                int32_t generated = 0) {
  *linked = 0;
  if (gServices.makeMsgLink != nullptr) {
    return gServices.makeMsgLink(message, sender, recipient, options, item, type, action, linked);
  }
  return LocalMsgLink(message, sender, recipient, options, item, type, action, linked, generated);
}

void RecordLine(const tMTARec& record) {
  char line[kMTALineSize];
  MTARecordLine(line, record, 0, "Begin", 0);
  ZQprintf("MTA delivery: %s", line);
}

// The item every link of the message gets (step 6 of the pass).
void BuildTemplate(tOCB* message, const tMTARec& record, const tNameID& sender, tItemRec* item) {
  *item = tItemRec{};
  (void)ObjToItem(message, item, nullptr);
  item->SetIconPos(20, 20);
  item->SetIconID(int16_t(record.icon != 0 ? record.icon : kDefaultItemIcon));
  item->SetLink(record.link.link);
  item->SetU32(kItemValueAt, record.itemValue);
  const uint32_t site = message->ofr->Doc()->OriginSiteID();
  // The sender-copy flag is tested first, so such a record skips the origin-site test. Otherwise a
  // nonzero site other than this store's puts the record's origin ID where the sender's client ID
  // would go; site 0 counts as local.
  if (record.flags & kMTASenderCopy) {
    item->SetU32(kItemSenderAt, sender.ClientID());
    item->SetU16(154, uint16_t(item->Flags2() | kFlags2SenderCopy));
  } else if (site != 0 && site != StoreSiteID()) {
    item->SetFlags(uint16_t(item->Flags() | kItemFromOtherSite));
    item->SetU32(kItemSenderAt, uint32_t(record.originID));
  } else {
    item->SetU32(kItemSenderAt, sender.ClientID());
  }
}

// The message's sender: its From name, or its second name when the From name is a conference.
void MessageSender(tOCB* message, tNameID* sender) {
  const tDocHeader* header = message->ofr->Doc();
  GetClassicNameID(*header, sender);
  if ((sender->NameFlags() & 0xFF) == kNameClassConference) {
    *sender = tNameID{};
    std::memcpy(sender->bytes, header->Second(), kClassicNameSize);
  }
}

void PrepareNotice(tOCB* message, const tNameID& sender, bool unsending) {
  const tDocHeader* header = message->ofr->Doc();
  uint8_t subject[256] = {0};
  PrefixSubject(header->Subject(), header->Charset(), subject, StoreCharset(),
                unsending ? 16 : 12, nullptr);
  // Lowering the length byte is enough to cut a length-prefixed string: a 120-byte subject keeps
  // its first 81 bytes.
  if (subject[0] > 81) subject[0] = 81;
  tNameID system;
  MakeSystemNameID(kSystemSenderString, &system);
  InitMsgCB(&NDNMsgCB, sender, nullptr, message, system, subject, 0, 0,
            unsending ? kIconUnsendNDN : kIconNDN);
  if (header->DocFlags() & kOptNoNDN) NDNMsgCB.suppressed = 1;
}

}  // namespace

void SetDeliveryServices(const tDeliveryServices& services) { gServices = services; }
const tDeliveryServices& DeliveryServices() { return gServices; }

int32_t MessageRecipients(tOCB* message) {
  if (message == nullptr || message->ofr == nullptr) return 0;
  return NRecipients(*message->ofr->Doc());
}

// Leaves the log line open; DeliverMsg and SendNDN finish it with the outcome, such as [dup] or
// [deliver].
void MTANameLog(tOCB* object, const tNameID& name) {
  uint8_t shown[256] = {0};
  MakeExtName(object, name, shown, 80, 0);
  ZQprintf("MTA: name '%#s' %s ", shown, ClassWord(name.NameFlags() & 0xFF));
}

// Returns 1 for a special name even when there is no script runner or GetIntoSM fails, so the
// caller counts it as handled and makes no link for it.
int DoSpecialAddress(const uint8_t* name, tOCB* message) {
  if (!FindSpecialName(name)) return 0;
  if (gServices.runBatchScript != nullptr) {
    if (GetIntoSM(message) == 0) gServices.runBatchScript(message, message->ofr->Doc()->Subject());
  } else {
    Report("MTA: Batch administration not available - message to %#s not run", name);
  }
  return 1;
}

void DeliverMsg(const tMTARec& record) {
  if (MTALog) RecordLine(record);
  // An audit record's link points at a gateway container, not a message, so it is dealt with
  // before anything is opened as one.
  if (record.action == kMTAAudit) {
    Report("Service audit started - Gateway %#s [%d,%ld]", record.name,
           int(record.link.link.volume), long(record.link.link.dirID));
    (void)AuditSingleContainer(record.submitterCID, record.link.link.volume,
                               record.link.link.dirID, 0);
    Report("Service audit ended - Gateway %#s", record.name);
    if (MTALog) ZQprintf("MTA delivery done.\n");
    return;
  }
  gDupListTable[0] = tOLink{};
  ++MTADeliveries;
  NDNMsgCB = tQVMsgCB{};
  NDNMsgCB.suppressed = 1;
  // Delete counts as unsending too: both pick the unsend subject and icon for the notice and
  // bypass the special addresses.
  const bool unsending = record.action == kMTAUnsend || record.action == kMTADelete;
  tOLink link = record.link;
  tOCB* message = nullptr;
  int error = ObjOpen(&link, &message, 3, 0, 0);
  if (error != 0) {
    ReportFile(record.link, error, "MTA: Message not delivered.");
    return;
  }
  if (!ObjHasProp(uint32_t(message->objType), kPropDocument)) {
    // Files of their own come with the gateways that send them.
    ReportFile(record.link, kUnsupported, "MTA: Message not delivered.");
    (void)CloseObj(message, kCloseListNone);
    return;
  }
  tNameID sender;
  MessageSender(message, &sender);
  PrepareNotice(message, sender, unsending);
  if (MTALog) {
    ZQprintf("MTA: Begin %s of item (%u,%lu,%#s) '%#s'\n", MTAActionToStr(record.action),
             unsigned(uint16_t(record.link.link.volume)),
             static_cast<unsigned long>(record.link.link.dirID), record.link.link.name,
             message->ofr->Doc()->Subject());
  }
  tItemRec item;
  BuildTemplate(message, record, sender, &item);
  if (!AllowNDN(message, nullptr)) NDNMsgCB.suppressed = 1;
  const uint16_t options = message->ofr->Doc()->DocFlags();
  int32_t links = 0;
  int32_t recipients = 0;
  int32_t dupCount = 0;
  tMTNameCB cursor;
  InitNameCB(&cursor, message, 1, 0, &NDNMsgCB);
  int result = 0;
  for (;;) {
    tNameID name;
    int16_t end = 0;
    // An error ends the walk but keeps the links already made.
    result = GetNextName(&cursor, &name, &end, record.action, 0, gDupListTable, kDupEntries);
    if (result != 0) {
      AddNDN(&NDNMsgCB, kNDNBadRecipientList, result);
      break;
    }
    if (end) break;
    tOCB* list = nullptr;
    GetMLOCB(cursor, &list);
    if (MTALog) MTANameLog(list, name);
    if (name.NameFlags() & kNameInfoOnly) {
      if (MTALog) ZQprintf("[info]\n");
      continue;
    }
    // Drops the sender when reached by expanding a list, while a sender named on the message
    // itself (depth 0) passes this test. Client ID 0 never matches.
    if (cursor.depth > 0 && name.ClientID() == sender.ClientID() && name.ClientID() != 0) {
      bool skip = true;
      // For class 4 an equal client ID is not enough: the external names must match as well. The
      // comparison includes the length byte, so names of different length differ at once.
      if ((name.NameFlags() & 0xFF) == 4) {
        uint8_t a[256] = {0};
        uint8_t b[256] = {0};
        MakeExtName(list, name, a, 200, 0);
        MakeExtName(message, sender, b, 200, 0);
        skip = std::memcmp(a, b, size_t(a[0]) + 1) == 0;
      }
      if (skip) {
        if (MTALog) ZQprintf("[suppress]\n");
        continue;
      }
    }
    if (!unsending && DoSpecialAddress(name.DisplayName(), message)) {
      if (MTALog) ZQprintf("[special]\n");
      ++MTALinksAdded;
      continue;
    }
    int16_t dup = 0;
    // dup is 0 for a name to link, 1 for a repeat and 2 for one too many. Repeats count towards
    // the limit: with a limit of 2 and the names A, A, B, the second A raises recipients to 2 and
    // B is refused. A limit of -1 means none, and actions other than send ignore it.
    if (record.action == kMTASend && record.recipientLimit != -1 &&
        recipients >= record.recipientLimit) {
      dup = 2;
    } else {
      dup = CheckDup(gDupTable, kDupEntries, name, &dupCount);
    }
    ++recipients;
    if (dup == 1) {
      if (MTALog) ZQprintf("[dup]\n");
      continue;
    }
    if (dup == 2) {
      if (MTALog) ZQprintf("[max]\n");
      AddNDNName(&NDNMsgCB, name, list, nullptr, kTooManyRecipients, record.action);
      continue;
    }
    if (MTALog) ZQprintf("[%s]\n", MTAActionToStr(record.action));
    // Requeue and delete work for a single recipient, the one whose client ID is the record's
    // submitter; the other names are passed over without a notice entry.
    if ((record.action == kMTARequeue || record.action == kMTADelete) &&
        name.ClientID() != uint32_t(record.submitterCID)) {
      continue;
    }
    int32_t linked = 0;
    const int code = MakeMsgLink(message, sender, name, options, &item, record.link.type,
                                 record.action, &linked);
    if (code == 0) {
      links += linked;
      continue;
    }
    // On a requeue this code ends the walk. For other actions it is passed over like a quiet
    // refusal, with no notice entry.
    if (code == kRequeueDone && record.action == kMTARequeue) break;
    if (MTALog) ZQprintf("\tNDN [%d]\n", code);
    if (code != kRefusedQuietly && code != kRequeueDone) {
      AddNDNName(&NDNMsgCB, name, list, nullptr, code, record.action);
    }
  }
  CloseNameCB(&cursor);
  // The copy comes last because it changes the flags of the template that the recipients' links
  // shared. A failed link here is not put in the notice.
  if (result == 0 && (record.flags & kMTASenderCopy)) {
    item.SetFlags(uint16_t(item.Flags() | kItemOutgoing | kItemSentFlag));
    int32_t linked = 0;
    if (MakeMsgLink(message, sender, sender, options, &item, record.link.type, record.action,
                    &linked) == 0) {
      links += linked;
    }
  }
  if (result != 0) ReportFile(record.link, result, "MTA: Message not delivered.");
  if (MTALog) ZQprintf("MTA: Message has %d links\n", int(links));
  // The stored reference count decides, not links, which covers this pass only: a requeue can add
  // nothing to a message that is still held elsewhere. The count is read while the message is
  // open, and the message is closed before it is deleted.
  if (message->ofr->Doc()->RefCount() == 0) {
    (void)CloseObj(message, kCloseListNone);
    if (PhysDelete(record.link, 0, record.link.type, 0, 1, nullptr) != 0) {
      ReportFile(record.link, 0, "MTA: Physdelete");
    }
  } else {
    (void)CloseObj(message, kCloseListNone);
  }
  // Taken before SendNDN, which clears created once the notice is delivered.
  const bool some = NDNMsgCB.created != 0;
  SendNDN(&NDNMsgCB);
  if (MTALog) {
    ZQprintf(some ? "MTA: Message delivered to some recipients.\n" : "MTA: Message delivered.\n");
  }
}

// Links the notice straight to its recipient instead of running it through DeliverMsg, so a notice
// that fails is destroyed and does not cause another notice.
void SendNDN(tQVMsgCB* block) {
  if (block->suppressed || !block->created || block->message == nullptr) return;
  if (MTALog) {
    ZQprintf("MTA: Begin fast send of message '%#s'\n", block->subject);
    MTANameLog(block->message, block->recipient);
  }
  int error = FlushMsgBody(block);
  tItemRec item;
  tMTARec record;
  record.link = block->link;
  record.icon = block->icon;
  record.itemValue = 1;
  tNameID sender;
  // A failed flush skips the link and falls into the same error handling as a failed link.
  if (error == 0) {
    MessageSender(block->message, &sender);
    BuildTemplate(block->message, record, sender, &item);
    int32_t linked = 0;
    error = MakeMsgLink(block->message, sender, block->recipient, 0, &item, kObjMessage,
                        kMTASend, &linked, 1);
  }
  if (error == 0) {
    (void)CloseObj(block->message, kCloseListNone);
    // Makes a second call with this block return at the first test.
    block->message = nullptr;
    block->created = 0;
    if (MTALog) ZQprintf("[deliver]\n");
    return;
  }
  if (error == kRefusedQuietly) {
    if (MTALog) ZQprintf("[refused]\n");
  } else {
    if (MTALog) ZQprintf("[fail]\n");
    ReportErr(error, "Unable to deliver msg '%#s'", block->subject);
    Report("  from '%#s' to '%#s'", block->sender.DisplayName(), block->recipient.DisplayName());
  }
  DestroyMsg(block);
}
