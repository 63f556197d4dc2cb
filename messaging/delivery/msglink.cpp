#include "messaging/delivery/msglink.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/meetings.h"
#include "messaging/calendar/reminders.h"
#include "messaging/delivery/receipts.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/autofwd.h"
#include "messaging/notices/autoreply.h"
#include "messaging/notices/msgcb.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/profiles.h"
#include "messaging/unread/sysidtab.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "postoffice/server/voltable.h"
#include "store/access/access.h"
#include "store/access/confsettings.h"
#include "store/dispname/dispname.h"
#include "store/docs/additem.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/nameou.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/scan/scan.h"
#include "task/zqticks.h"

namespace {

tLinkServices gLink;

constexpr int kNoProfile = 4105;
constexpr int32_t kTaskMsgItemDeleted = 12;

// Item flags.
constexpr uint16_t kItemApproval = 0x0002;
constexpr uint16_t kItemUrgent = 0x0040;
constexpr uint16_t kItemOwnCopy = 0x0008;
constexpr uint16_t kItemFileLike = 0x0020;
constexpr uint16_t kItemFromMessage = 0x0100;
constexpr uint16_t kItemNeedsApproval = 0x2000;
constexpr uint16_t kOptReceiptWanted = 0x0002;

// Fields of the recipient's stored profile.
constexpr size_t kProfMailboxVolume = 4;
constexpr size_t kProfMailboxDirID = 6;
constexpr size_t kProfJunkRefusal = 178;
constexpr size_t kProfResponseFlags = 538;
constexpr size_t kProfPage = 556;       // 556-558: item flag 8 / internet / others
constexpr size_t kProfPageCalendar = 559;
constexpr size_t kProfCalendarVolume = 186;
constexpr size_t kProfCalendarDirID = 188;
constexpr size_t kProfForward = 560;    // 560-562: others / internet / item flag 8
constexpr size_t kProfReply = 563;      // 563-564: others / internet
constexpr size_t kProfForwardOption = 622;
constexpr size_t kProfPageOption = 623;
constexpr uint16_t kResponsePerSource = 1u << 9;
// Container kinds of a delivery's container.
constexpr uint16_t kMailboxKind = 1;
constexpr uint16_t kCalendarKindUser = 21;
constexpr uint16_t kResponseReplyOn = 1u << 14;
constexpr uint16_t kResponseForwardOn = 1u << 15;

// The conference-class bit that lifts the access and size checks.
constexpr uint16_t kNameNoChecks = 1u << 13;
// The system profile's option word (loginFlags): no receipts for conference postings.
constexpr uint16_t kSysNoConferenceReceipts = 1u << 10;

constexpr int32_t kPriorityUrgent = 1;
// How many times rules may move one delivery on to another container.
constexpr int32_t kMaxRuleMoves = 8;
constexpr int32_t kPriorityJunk = 3;

bool IsUserClass(uint16_t nameClass) {
  return nameClass == 1 || nameClass == 5 || nameClass == 4 || nameClass == 8 || nameClass == 10;
}

bool IsConferenceClass(uint16_t nameClass) {
  return nameClass == 2 || nameClass == 17 || nameClass == 18 || nameClass == 20;
}

// The state of one link, released on every way out.
struct Link {
  tUPShared* profile = nullptr;
  bool sessionProfile = false;  // lent by a logged-in session, which saves it
  bool profileChanged = false;
  bool tableChanged = false;
  int16_t userVolume = 0;       // the desktop folder that holds the profile
  int32_t userDirID = 0;
  tOCB* container = nullptr;

  ~Link() {
    if (container != nullptr) (void)CloseObj(container, kCloseListNone);
    if (profile != nullptr && profileChanged) SaveProfile();
    UnlinkUserProfile(&profile);
  }
  int Close() {
    const int error = container != nullptr ? CloseObj(container, kCloseListNone) : 0;
    container = nullptr;
    return error;
  }
  // A private copy of the profile back into its file: the first 626 bytes, with the unread
  // table when that changed. A logged-in user's session holds the same block and saves it.
  // Written behind the delivery: the next deliveries to the user read the new profile at once,
  // and the saves of a run of deliveries are gathered into one write (the save waits a moment
  // before it writes, and while one waits for the disk the ones after it go into the next), so
  // that a run of deliveries does not cost a flush each.
  void SaveProfile() {
    profileChanged = false;
    if (sessionProfile) return;
    const int error = tableChanged
        ? SaveUserProfBehind(userVolume, userDirID, &profile->profile, profile, kUPIOAll, true)
        : SaveUserProfBehind(userVolume, userDirID, &profile->profile, nullptr, kUPIOPart12, true);
    if (error != 0) ReportErr(error, "Update Profile");
  }
};

// The name a user's mailbox is shown by: entry 3 of string list 1090 ("MailBox").
void MailboxTitle(uint8_t title[256]) {
  ZQGetIndString(title, 1090, 3);
  if (title[0] == 0) CtoPstrcpy(title, "MailBox");
}

// The automatic responses the recipient asked for, with the options the forward and the page
// pass on (whether they redirect, keeping the first sender).
struct Responses {
  int32_t reply = 0;
  int32_t forward = 0;
  int32_t page = 0;
  int32_t forwardOption = 0;
  int32_t pageOption = 0;
};

Responses ReadResponses(const tUPShared* profile, tOCB* message, const tItemRec& item,
                        const tNameID& sender) {
  Responses r;
  if (profile == nullptr) return r;
  const uint8_t* bytes = profile->profile.bytes;
  const uint16_t flags = ZQGetLE16(bytes + kProfResponseFlags);
  const bool fromMessage = (item.Flags() & kItemFromMessage) != 0;
  const bool internet = gLink.isInternetName != nullptr && gLink.isInternetName(sender) != 0;
  if (flags & kResponsePerSource) {
    r.reply = bytes[kProfReply + (internet ? 1 : 0)];
    r.forward = bytes[kProfForward + (fromMessage ? 2 : internet ? 1 : 0)];
    r.page = bytes[kProfPage + (fromMessage ? 0 : internet ? 1 : 2)];
  } else {
    r.reply = (flags & kResponseReplyOn) != 0 ? 1 : 0;
    r.forward = (flags & kResponseForwardOn) != 0 ? 1 : 0;
  }
  if (!AllowAutoReply(message, &item) || fromMessage) r.reply = 0;
  if (sender.ClientID() == 2) r.page = bytes[kProfPageCalendar];
  r.forwardOption = bytes[kProfForwardOption];
  r.pageOption = bytes[kProfPageOption];
  return r;
}

// The sender's identity for the access lists: a directory record with the sender's class and
// client ID and, for a user, its privilege groups (those the name carries while they are
// current, else the user's entry).
int SenderEntry(const tNameID& sender, tClientRec* entry) {
  std::memset(entry, 0, sizeof *entry);
  entry->kind = uint16_t(sender.NameFlags() & 0xFF);
  entry->cid = int32_t(sender.ClientID());
  if (entry->cid == 0) return 0;
  return int(GetPGListFromNameID(sender, entry->pgList));
}

// Task message 6 (new item) or 12 (item deleted) for the container's item: to everyone for a
// conference, else to the recipient's sessions.
void TellSessions(int32_t code, tOCB* container, int32_t index, const tItemRec& item,
                  uint32_t clientID, bool conference) {
  uint8_t payload[kTaskMsgDataSize] = {};
  MakeItemChangeMsg(container, index, code == kTaskMsgItemChanged ? 1 : 0, item, payload);
  if (conference) {
    (void)SendSessReq(code, payload, 0, 1);
  } else if (clientID != 0 && IsLoggedOn(clientID) != 0) {
    (void)SendSessReq(code, payload, clientID, 1);
  }
}

// Removes the recipient's item that links to the message (unsend, delete, replicate). 0,
// 2012 when there is none, or the removal's error.
int RemoveLinkedItem(Link* link, const tItemRec& templ, int32_t scan, const tNameID& sender,
                     bool conference, uint32_t recipientCID) {
  int32_t position = 0;
  const int error = ScanFileList(link->container, 1, &position, templ, scan);
  if (error != 0) return error;
  if (position < 0) return kLinkNotFound;
  const tItemRec found = link->container->item;
  int32_t linkedFlag = 0;
  const int removed = DeleteMoveItem(position, link->container, kOpDelete, &linkedFlag,
                                     kDelMovNoRightsCheck, sender.ClientID(), link->profile);
  if (removed != 0) return removed;
  if (link->profile != nullptr) link->profileChanged = link->tableChanged = true;
  TellSessions(kTaskMsgItemDeleted, link->container, position, found, recipientCID, conference);
  return 0;
}

// An event the calendar already holds from this very message: its unread mark set again, its
// fields rebuilt from the message (its type kept, a document filed as a form), written back, the
// reminder queue and the sessions told. Always quiet (2013); a failure other than a missing
// unread record is reported.
int RefreshCalendarItem(Link* link, const tOLink& box, tOCB* message, const tItemRec& existing,
                        int32_t index, uint32_t recipientCID) {
  tOCB* container = link->container;
  int error = ConfSetUnRead(link->profile, box.link.volume, box.link.dirID,
                            tUID{existing.Sequence(), int16_t(existing.MsgNumber())});
  if (error == kCITTNoRecord) error = 0;
  if (error == 0) link->profileChanged = link->tableChanged = true;
  tItemRec item;
  if (error == 0) error = ReadItem(*container->ofr, uint32_t(index), &item);
  if (error == 0) {
    const uint16_t type = item.ObjType();
    error = CalendarToItemRec(message, &item);
    item.SetObjType(type == kObjDocument ? uint16_t(kObjForm) : type);
  }
  if (error == 0) error = WriteItem(*container->ofr, uint32_t(index), &item);
  if (error == 0) {
    if (const int queued = UpdateAlarmQueue(int32_t(recipientCID), box, item, index, 1))
      ReportErr("Update alarm Q", queued);
    container->item = item;
    GlobalItemUpdate(container, index, recipientCID, 1, 1);
  }
  if (error != 0 && error != kCITTNoRecord) ReportErr(error, "MTA: SendCalendar");
  return kRefusedQuietly;
}

}  // namespace

void SetLinkServices(const tLinkServices& services) { gLink = services; }
const tLinkServices& LinkServices() { return gLink; }

int ApplyHardRule(int32_t setting, int32_t priority) {
  return setting == 1 || (setting == 2 && priority == kPriorityUrgent) ? 1 : 0;
}

namespace {

int LinkOnce(tOCB* message, const tNameID& sender, const tNameID& recipient, uint16_t options,
             tItemRec* templ, uint16_t type, int32_t action, int32_t* linked,
             int32_t generated, bool mailboxOnly, bool* toCalendar) {
  *linked = 0;
  *toCalendar = false;
  const uint16_t nameClass = recipient.NameFlags() & 0xFF;
  if (nameClass == 15) return kLinkNotFound;
  const bool user = IsUserClass(nameClass);
  bool conference = IsConferenceClass(nameClass);
  if (!user && !conference) return 2003;
  if (recipient.HomeVolume() == 0 || recipient.HomeDirID() == 0) return 2003;
  const int32_t priority = (options >> kOptPriorityShift) & 7;
  Link link;
  tOLink box;
  box.link.volume = recipient.HomeVolume();
  box.link.dirID = recipient.HomeDirID();
  CtoPstrcpy(box.link.name, "KRInfo");
  box.type = kObjConf;
  tItemRec item = *templ;
  Responses responses;
  if (user) {
    // The owner's profile names the mailbox; a home folder without a profile is its own mailbox.
    int error = GetUserProf(recipient.HomeVolume(), recipient.HomeDirID(),
                            int32_t(recipient.ClientID()), kUPIOAll, &link.profile, 1, nullptr);
    if (error == kNoProfile) error = 0;
    if (error != 0) return error;
    link.userVolume = recipient.HomeVolume();
    link.userDirID = recipient.HomeDirID();
    if (link.profile != nullptr) {
      link.sessionProfile = link.profile->refCount > 1;
      const uint8_t* bytes = link.profile->profile.bytes;
      // A calendar event goes to the user's calendar when the profile names one (made first
      // when the post office creates them).
      const bool event = !mailboxOnly && IsCalendarForm(message->ofr->Doc()->FormID()) != 0;
      if (event &&
          (ZQGetLE16(bytes + kProfCalendarVolume) == 0 || ZQGetLE32(bytes + kProfCalendarDirID) == 0) &&
          gLink.autoCreateCalendar != nullptr &&
          gLink.autoCreateCalendar(recipient.HomeVolume(), recipient.HomeDirID(),
                                       link.profile) == 1)
        link.profileChanged = true;
      const int16_t calendarVolume = int16_t(ZQGetLE16(bytes + kProfCalendarVolume));
      const int32_t calendarDirID = int32_t(ZQGetLE32(bytes + kProfCalendarDirID));
      if (event && calendarVolume != 0 && calendarDirID != 0) {
        *toCalendar = true;
        if (action == kMTASend) action = kMTAUpdate;
        box.link.volume = calendarVolume;
        box.link.dirID = calendarDirID;
        // A calendar delivery reads no reply or forward setting, only its own page setting.
        responses.page = bytes[kProfPageCalendar];
        responses.pageOption = bytes[kProfPageOption];
      } else {
        const int16_t volume = int16_t(ZQGetLE16(bytes + kProfMailboxVolume));
        const int32_t dirID = int32_t(ZQGetLE32(bytes + kProfMailboxDirID));
        if (volume != 0 && dirID != 0) {
          box.link.volume = volume;
          box.link.dirID = dirID;
        }
        if (priority == kPriorityJunk && ZQGetLE16(bytes + kProfJunkRefusal) == 1)
          return kRefusedQuietly;
        responses = ReadResponses(link.profile, message, item, sender);
      }
    }
  }
  const bool calendar = *toCalendar;
  const bool receipt =
      nameClass != 4 && nameClass != 8 && nameClass != 10 && (options & kOptReceiptWanted) != 0;
  // Texts, documents and files are replicated (an earlier copy replaced); chats keep theirs.
  switch (type) {
    case kObjText: case kObjDocument: case kObjQVF:
      if (action == kMTAUnsend) return 0;
      if (action == kMTASend) action = kMTAReplicate;
      [[fallthrough]];
    case kObjChat:
      item.SetFlags(uint16_t(item.Flags() | kItemFileLike));
      item.SetU16(154, uint16_t((item.Flags2() & 0x0FFF) | 0x2000));
      item.SetObjType(type);
      break;
    case kObjForm:
      item.SetObjType(type);
      break;
    default:
      break;
  }
  if (item.ObjType() == 0) item.SetObjType(type);
  // A rule may redirect the delivery into a folder of the user (no checks, no notices) or into
  // a conference (with the rules' owner as the sender): the steps from here run again there.
  tNameID accessSender = sender;
  bool intoFolder = false;
  bool checks = user || (recipient.NameFlags() & kNameNoChecks) == 0;
  tDeliveryRuleActions rules;
  bool pending = false;
  tOCB* container = nullptr;
  tConfSettings settings;
  uint32_t rights = 0;
  for (int32_t hop = 0;; ++hop) {
    tClientRec entry;
    if (int error = SenderEntry(accessSender, &entry)) return error;
    if (int error = ObjOpen(&box, &link.container, 3, 0, 0)) return error;
    container = link.container;
    // The container's kind by the recipient, whatever its header says: a user's mailbox (1) or
    // calendar (21), a calendar conference's calendar kind, 0 for a conference.
    container->subtype = uint16_t(hop > 0 ? (intoFolder ? kMailboxKind : 0)
                                  : user ? (calendar ? kCalendarKindUser : kMailboxKind)
                                  : nameClass == 2 ? 0 : UserClassToCalendarType(nameClass));
    // Only a message this server made itself passes as the System's: a class that arrives with
    // the message (a gateway, a client's record) never lifts an access list.
    const bool system = (accessSender.NameFlags() & 0xFF) == kNameClassSystem && generated != 0;
    rights = container->access;
    if (checks) {
      ComputeConfSettings(*container->ofr->Dir(), &settings, container->subtype);
      if (!system && action != kMTARequeue) {
        if (int error = CheckACL(container, &entry, &rights)) {
          ReportFile(box, error, "MTA/ACL");
          return error;
        }
        const uint32_t add =
            item.ObjType() == kObjDocument &&
                    (action == kMTASend || action == kMTASS || action == kMTAReplicate)
                ? kRightC
                : kRightS;
        if ((rights & add) == 0) {
          // An update or withdrawal the sender may not put into the calendar goes to the mailbox.
          if (calendar && (action == kMTAUpdate || action == kMTAUnsend) &&
              (nameClass == 1 || nameClass == 5)) {
            (void)link.Close();
            return LinkOnce(message, sender, recipient, options, templ, type, action, linked,
                            generated, true, toCalendar);
          }
          return kLinkNoSendAccess;
        }
      }
    }
    if (calendar) {
      // In a calendar the item carries the event's fields; a document is filed as a form.
      if (int error = CalendarToItemRec(message, &item)) return error;
      if (item.ObjType() == 0 || item.ObjType() == kObjDocument) item.SetObjType(kObjForm);
    }
    // The item is dated now and placed at the next free place of the container's icon grid.
    item.SetFlags(uint16_t(item.Flags() & ~kItemApproval));
    const uint32_t now = ZQTaskRoughDateTime(nullptr);
    item.SetCreated(now);
    item.SetModified(now);
    PlaceInView(false, *container->ofr->Dir(), &item);
    rules = tDeliveryRuleActions{};
    pending = false;
    switch (action) {
      case kMTASend:
        pending = gLink.applyRules != nullptr &&
                  gLink.applyRules(container, message, item, recipient, &rules) != 0;
        break;
      case kMTAUnsend:
      case kMTADelete:
        return RemoveLinkedItem(&link, item, kScanLink, sender, conference, recipient.ClientID());
      case kMTAReplicate: {
        const int error =
            RemoveLinkedItem(&link, item, kScanName, sender, conference, recipient.ClientID());
        if (error != 0 && error != kLinkNotFound) return error;
        break;
      }
      case kMTAUpdate:
        if (calendar) {
          // An invitation that runs into a busy time tells the organiser once.
          tItemRec existing;
          int32_t existingIndex = -1;
          int conflict = 0;
          if (const int error = CheckInsertCalendar(container, recipient, message, item, &existing,
                                                    &existingIndex, &conflict))
            return error;
          // The recipient already holds this very message: it is refreshed in place and shown
          // unread again rather than delivered twice.
          if (existingIndex >= 0 && existing.Link() == item.Link() && !conference &&
              container->objType == kObjConf && link.profile != nullptr)
            return RefreshCalendarItem(&link, box, message, existing, existingIndex,
                                       recipient.ClientID());
          // The recipient's earlier copy of the event gives way to this one.
          const int error =
              RemoveLinkedItem(&link, item, kScanSiteUID, sender, conference, recipient.ClientID());
          if (error != 0 && error != kLinkNotFound) return error;
        }
        break;
      case kMTARequeue: {
        int32_t position = 0;
        if (ScanFileList(container, 1, &position, item, kScanLink) == 0 && position >= 0 &&
            container->objType == kObjConf && link.profile != nullptr) {
          const tItemRec found = container->item;
          const int error = ConfSetUnRead(link.profile, box.link.volume, box.link.dirID,
                                          tUID{found.Sequence(), int16_t(found.MsgNumber())});
          if (error == 0) {
            link.profileChanged = link.tableChanged = true;
            GlobalItemUpdate(container, position, recipient.ClientID(), 1, 1);
          } else if (error != kCITTNoRecord) {
            ReportErr(error, "MTA: Requeue message failed");
          }
        }
        return kRequeueDone;
      }
      default:
        break;
    }
    if (!pending || rules.move == 0 || rules.reject != 0 || rules.discard != 0) break;
    // Rules that move a delivery from container to container end somewhere: after a few moves
    // the message stays where the last one put it.
    if (hop >= kMaxRuleMoves) {
      Report("MTA: rule moves of '%#s' end in '%#s'", message->ofr->Doc()->Subject(),
             container->name);
      break;
    }
    (void)link.Close();
    box = rules.moveTo;
    intoFolder = box.type != kObjConf;
    checks = !intoFolder;
    if (!intoFolder) {
      conference = true;
      accessSender = rules.owner;
    }
  }
  int32_t unread = 1;
  if (pending) {
    if (rules.markRead) unread = 0;
    if (rules.reject) return kLinkRuleRejected;
    if (rules.discard) return kRefusedQuietly;
  }
  // The quota: beyond twice the quota the message is refused; beyond the quota itself the
  // automatic responses are dropped.
  const int64_t sizeKB = ItemSizeToLong(item.Size());
  const uint32_t size = sizeKB > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(sizeKB);
  if (!WithinQuotaEstimate(size, link.profile, 2)) {
    const uint32_t used = ZQGetLE32(link.profile->profile.bytes + kUPUsedKB);
    Report("Message (%luK) from %#s to %#s", size, sender.DisplayName(),
           recipient.DisplayName());
    Report("  discarded due to excessive disk quota violation (%luK).", used + size);
    return kLinkOverQuota;
  }
  const bool withinQuota = WithinQuotaEstimate(size, link.profile, 1) != 0;
  bool approval = false;
  if (checks && (rights & kRightC) == 0 && settings.sizeLimit > 0 &&
      sizeKB > settings.sizeLimit) {
    switch (settings.optionWord & 7) {
      case 0:
        return kLinkTooLarge;
      case 1:
        Report("MTA: Message '%#s' rejected by '%#s' (Size > %dK)",
               message->ofr->Doc()->Subject(), recipient.DisplayName(),
               int(settings.sizeLimit));
        [[fallthrough]];
      case 3:
        if (receipt) SendReceipt(message, kReceiptRejected, nullptr, recipient.DisplayName());
        return kRefusedQuietly;
      case 2:
        approval = true;
        break;
      default:
        break;
    }
  }
  if (checks && (rights & kRightAt) == 0 &&
      (approval || (settings.flagWord & 0x80) != 0 ||
       ((settings.flagWord & 0x40) != 0 && (item.Flags() & kItemNeedsApproval) != 0))) {
    item.SetFlags(uint16_t(item.Flags() | kItemApproval));
  }
  // A recipient that holds the message already (a record given back after a crash) is done. A
  // message that nothing references yet is in no container: no need to look.
  _OFR* record = message->ofr;
  tDocHeader* header = record->Doc();
  int32_t position = 0;
  if (header->RefCount() > 0 && ScanFileList(container, 1, &position, item, kScanLink) == 0 &&
      position >= 0)
    return 0;
  // The reference goes on the message before the item exists: a crash between the two leaves
  // a message that is never deleted (the store audit finds it), never one deleted too early.
  header->SetRefCount(int16_t(header->RefCount() + 1));
  int error = ObjWrite(record, 0, int32_t(kDocHeaderSize), record->header);
  int32_t number = 0;
  if (error == 0) error = AddItem(container, &number, &item, 1);
  if (error != 0) {
    header->SetRefCount(int16_t(header->RefCount() - 1));
    (void)ObjWrite(record, 0, int32_t(kDocHeaderSize), record->header);
    return error;
  }
  *linked = 1;
  const tDiskLink& at = container->ofr->link.link;
  const tUID uid{item.Sequence(), int16_t(item.MsgNumber())};
  if (unread == 0 && link.profile != nullptr && container->objType == kObjConf) {
    if (ConfClrUnRead(link.profile, at.volume, at.dirID, uid, nullptr) == 0)
      link.profileChanged = link.tableChanged = true;
  }
  const bool ownCopy = (item.Flags() & kItemOwnCopy) != 0;
  if (!ownCopy) {
    int32_t event = kLinkEventMail;
    bool receiptNow = receipt;
    if (intoFolder) {
      // A folder of the user: no counters, no notices.
    } else if (conference) {
      if (container->objType == kObjConf && uid.uid != 0)
        (void)SysIDTabUpdate(at.volume, at.dirID, uid.uid, 1);
      event = kLinkEventConference;
      if ((SysProfile.loginFlags & kSysNoConferenceReceipts) != 0) receiptNow = false;
    } else if (link.profile != nullptr) {
      if (uid.uid != 0)
        ProfileBoxHighest(link.profile, calendar ? kProfileBoxCalendar : kProfileBoxMailbox, 1,
                          uid.uid);
      const uint32_t used = ZQGetLE32(link.profile->profile.bytes + kUPUsedKB);
      ZQPutLE32(link.profile->profile.bytes + kUPUsedKB,
                used + size < used ? 0xFFFFFFFFu : used + size);
      link.profileChanged = true;
    }
    if (receiptNow) SendReceipt(message, kReceiptDelivered, nullptr, recipient.DisplayName());
    // The automatic responses: the first one the quota drops ends them.
    const char* names[] = {"Auto-reply", "Auto-forward", "Auto-page"};
    const int32_t settingOf[] = {responses.reply, responses.forward, responses.page};
    for (int i = 0; i < 3; ++i) {
      if (!ApplyHardRule(settingOf[i], priority)) continue;
      if (!withinQuota) {
        Report("%s for %#s to message from %#s discarded due to disk quota limit.", names[i],
               recipient.DisplayName(), sender.DisplayName());
        break;
      }
      if (i == 0) {
        (void)SendAutoMsgReply(message, recipient, nullptr, nullptr, kAutoReplyUserText, nullptr,
                               0, nullptr, nullptr);
      } else {
        const int32_t page = i == 2 ? 1 : 0;
        const int32_t option = page != 0 ? responses.pageOption : responses.forwardOption;
        if (gLink.autoForward != nullptr)
          (void)gLink.autoForward(message, recipient, item.IconID(), page, option, &item);
        else
          (void)SendAutoForward(message, recipient, nullptr, nullptr, item.IconID(), page, option,
                                &item);
      }
    }
    if (intoFolder) {
      VolChanged(at.volume);
      return link.Close();
    }
    MonitorLog(event, nullptr);
    if (Stats.events[event] != 0) {
      StatsLog(event, "%#s,%#s,%#s,%lu", recipient.DisplayName(), sender.DisplayName(),
               message->ofr->Doc()->Subject(), static_cast<unsigned long>(sizeKB));
    }
    // The sessions that have the container open hear of the new item; the recipient hears of
    // a calendar's in any case.
    if (container->ofr->refCount > 1 || calendar)
      TellSessions(kTaskMsgItemChanged, container, number, item, recipient.ClientID(),
                   conference);
    if (calendar) {
      if (const int error = UpdateAlarmQueue(int32_t(recipient.ClientID()), box, item, number, 1))
        ReportErr("Update alarm Q", error);
    }
    // Then the services, the notify table and the gateway counters.
    if (gLink.notifyServices != nullptr) {
      gLink.notifyServices(kLinkServiceNewItem, recipient.ClientID(),
                           (recipient.NameFlags() & kNameHasPGList) != 0 ? &recipient : nullptr,
                           nameClass);
    }
    if (gLink.checkNotify != nullptr) {
      uint8_t title[256];
      if (!conference) MailboxTitle(title);
      gLink.checkNotify(container->ofr->link, conference ? recipient.DisplayName() : title, item);
    }
    if (gLink.gwCounterCheck != nullptr) {
      gLink.gwCounterCheck(recipient.HomeVolume(), recipient.HomeDirID(),
                           (item.Flags() & kItemUrgent) != 0 ? 1 : 0);
    }
  }
  VolChanged(at.volume);
  return link.Close();
}

}  // namespace

int LocalMsgLink(tOCB* message, const tNameID& sender, const tNameID& recipient, uint16_t options,
                 tItemRec* templ, uint16_t type, int32_t action, int32_t* linked,
                 int32_t generated) {
  bool toCalendar = false;
  int result = LinkOnce(message, sender, recipient, options, templ, type, action, linked,
                        generated, false, &toCalendar);
  if (toCalendar) {
    // A calendar's refusals: no send access has its own text, a withdrawal that finds nothing
    // is quiet.
    if (result == kLinkNoSendAccess) result = kLinkNoCalendarAccess;
    if (result == kLinkNotFound) result = kRefusedQuietly;
  }
  if (result == 0 || result == kRefusedQuietly || result == kRequeueDone) return result;
  // An off-site sender (an extended name: internet or another site) hears nothing of a
  // conference's refusal unless the post office wants such notices.
  const bool offSite = sender.S16(52) > 0 ||
                       (gLink.isInternetName != nullptr && gLink.isInternetName(sender) != 0);
  if ((recipient.NameFlags() & 0xFF) == 2 && offSite &&
      (gLink.offSiteConfNDNs == nullptr || gLink.offSiteConfNDNs() == 0)) {
    ZQprintf("NDN on mail from '%#s' to Conference '%#s' suppressed [%d]\n",
             sender.DisplayName(), recipient.DisplayName(), result);
    return kRefusedQuietly;
  }
  return result;
}
