// What the store and the administration ask of messaging and the engine beside the rest of the
// table: the administrator's notices with their attachments, mail delivered while the audit
// walks, the home-server gateway's status during audits and synchronisation runs, the list
// columns of the service folders, the mailbox quota of a new message's addressee, new items
// addressed to their container, directory entries still in use, the system profile form sent
// unasked, and model folders marked when an item is added to them.
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "base/text/zqstring.h"
#include "messaging/addressing/addrbook.h"
#include "messaging/calendar/calevent.h"
#include "messaging/delivery/autoaddress.h"
#include "messaging/delivery/deliver.h"
#include "messaging/delivery/namecb.h"
#include "messaging/delivery/receipts.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/zelstatus.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "messaging/unread/profiles.h"
#include "poadmin/audit/dirproc.h"
#include "poadmin/models/models.h"
#include "poadmin/sysprof/sysprof.h"
#include "poadmin/users/users.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "seams/messaging/messagingseam.h"
#include "server/wiring/wiring.h"
#include "store/dispname/dispname.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/formtemplates.h"

// The memory forms' unasked open (store/memform/formopen.h, whose reply names meet the engine's).
int BeginUnsolMemFormOpen(tOCB* ocb);

namespace {

constexpr int kNoDocument = 1017;

// A notice to the administrator: its text, then its one attachment, delivered at once.
int SendAdminNotice(const tServerNotice& notice) {
  tNameID admin;
  if (const int error = GetAdminNameID(&admin); error != 0) return error;
  tNameID from;
  MakeSystemNameID(notice.senderStringID, &from);
  from.SetNameFlags(uint16_t((from.NameFlags() & 0xFF00) | uint16_t(notice.senderNameClass)));
  uint8_t subject[82];
  CtoPstrncpy(subject, notice.subject != nullptr ? notice.subject : "", 81);
  tQVMsgCB block;
  InitMsgCB(&block, admin, nullptr, nullptr, from, subject, 0, 0, notice.kindCode);
  if (ChkMakeMsg(&block) == 0) return kNoDocument;
  int error = notice.bodyLength > 0 ? MsgWriteText(&block, notice.body, notice.bodyLength) : 0;
  if (error == 0 && notice.attachmentName != nullptr) {
    const std::string bytes(reinterpret_cast<const char*>(notice.attachment),
                            size_t(notice.attachmentLength > 0 ? notice.attachmentLength : 0));
    error = AttachBytes(block.message, notice.attachmentName, bytes, nullptr);
  }
  if (error != 0) {
    DestroyMsg(&block);
    return error;
  }
  SendNDN(&block);
  return 0;
}

// The list columns of the calendars, the voice greetings and the address books.
int InServiceSchema(uint16_t kind, uint16_t fieldID, int16_t attribute) {
  switch (kind) {
    case 21: case 22: case 23: case 28:
      return InTemplateSchema(kCalendarItemTemplate, fieldID, attribute);
    case 20:
      return InTemplateSchema(VOICEGREETINGITEMTEMPLATE, fieldID, attribute);
    case 7:
      return InAddressBookSchema(fieldID, attribute);
    default:
      return 0;
  }
}

// The mailbox's user has used up the disk quota (a profile that cannot be read counts as not).
int MailboxFull(int16_t volume, int32_t dirID, uint32_t cid) {
  tUPShared* profile = nullptr;
  if (GetUserProf(volume, dirID, int32_t(cid), kUPIONoTable, &profile, 0, nullptr) != 0) return 0;
  // A new message takes at least a kilobyte.
  const int full = WithinQuotaEstimate(1, profile, 1) == 0 ? 1 : 0;
  UnlinkUserProfile(&profile);
  return full;
}

// What the entry stands for still exists: the gateway of its name, the mail list's document,
// the privilege group of its name.
int32_t EntryInUse(const tClientRec& entry) {
  const int32_t kind = CRKind(entry);
  if (IsGatewayKind(kind)) return (FindGateway(entry.lastName) & 0x8000) == 0 ? 1 : 0;
  if (IsGroupKind(kind)) return NameToPGNum(entry.lastName) >= 0 ? 1 : 0;
  if (!IsMailListKind(kind)) return 0;
  tNameID name;
  CRtoNameID(entry, &name);
  tOLink link;
  MakeMailListLink(name, &link);
  tOCB* list = nullptr;
  if (ObjOpen(&link, &list, fsRead, 0, 0) != 0) return 0;
  (void)CloseObj(list, kCloseListNone);
  return 1;
}

// The home-server gateway's status text (the audit's and the synchronisation run's codes).
void SendGatewayStatus(int32_t status) { SendZELStatusText(int16_t(status), nullptr, nullptr); }

// The store's own adding of items, kept beneath the model-folder mark.
int (*gStoreAddItem)(tOCB* parent, tItemRec* item, int32_t* index, int32_t newSequence) = nullptr;

int AddItemMarkingModels(tOCB* parent, tItemRec* item, int32_t* index, int32_t newSequence) {
  const int error = gStoreAddItem(parent, item, index, newSequence);
  if (error == 0) CheckModelFolder(parent);
  return error;
}

}  // namespace

void InstallMessagingChecks() {
  tMessagingServices messaging = MessagingServices();
  messaging.sendServerNotice = SendAdminNotice;  // delivery -> the audit's repair notices
  MessagingSetServices(messaging);
  tAuditServices audit = AuditServices();
  audit.deliverMail = DeliverMail;  // the mail agent -> the audit walk, between containers
  audit.gatewayStatus = SendGatewayStatus;
  SetAuditServices(audit);
  tBatchServices batch = BatchServices();
  batch.sendStatus = SendGatewayStatus;
  SetBatchServices(batch);
  tDispNameServices names = DispNameServices();
  names.inServiceSchema = InServiceSchema;  // calendars, greetings, address books -> columns
  SetDispNameServices(names);
  tItemOpsServices items = ItemOpsServices();
  items.mailboxFull = MailboxFull;  // profiles -> a new message's first addressee
  SetItemOpsServices(items);
  tObjServices objects = ObjServices();
  objects.autoAddress = [](tOCB* object, tOCB* container, int32_t clientID, int32_t part) {
    return AutoAddress(clientID, object, part, container);  // delivery -> item creation
  };
  if (objects.addItem != nullptr && objects.addItem != AddItemMarkingModels) {
    gStoreAddItem = objects.addItem;
    objects.addItem = AddItemMarkingModels;  // models -> new items of a model folder
  }
  SetObjServices(objects);
  tUserAdminServices users = UserAdminServices();
  users.entryInUse = EntryInUse;  // gateways, mail lists, groups -> deleting users
  SetUserAdminServices(users);
  tSysProfServices profile = SysProfServices();
  profile.openToClient = BeginUnsolMemFormOpen;  // memory forms -> the system profile form
  SetSysProfServices(profile);
}
