// The messaging services the server takes at start-up.
#include <cstring>

#include "messaging/calendar/calevent.h"
#include "messaging/calendar/calinstall.h"
#include "messaging/calendar/calops.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/calendar/reminders.h"
#include "messaging/delivery/deliver.h"
#include "messaging/delivery/msglink.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "messaging/rules/itemsearch.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/usermarks.h"
#include "messaging/unread/sysidtab.h"
#include "postoffice/privs/privileges.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/expiry/expiry.h"
#include "store/itemops/itemops.h"
#include "store/profile/userprof.h"
#include "store/retrieve/retrservices.h"
#include "store/scan/scan.h"

namespace {

// The submitting session's limit of recipients per message; -1 from a system task or without a
// limit.
int32_t SessionRecipientLimit() {
  // A task without a session or without loaded privileges has no limit to read, so both pointers
  // are tested before the field is.
  if (sgd == nullptr || sgd->privs == nullptr) return -1;
  const int32_t limit = sgd->privs->maxRecipients;
  // A stored limit of 0 or below also becomes -1, so 0 means no limit here, not that no recipient
  // is allowed; 50 stays 50.
  return limit > 0 ? limit : -1;
}

// A stored document queued by the store (a chat's transcript).
int SubmitStored(int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type, int16_t icon,
                 uint32_t time, int32_t queue) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  // The name is length-prefixed and cut to 31 bytes. The cut length goes into the prefix as well,
  // so that it matches what is copied: a 40-byte name is stored with prefix 31 and its first 31
  // bytes.
  const uint8_t n = name[0] > 31 ? 31 : name[0];
  link.link.name[0] = n;
  std::memcpy(link.link.name + 1, name + 1, n);
  link.type = type;
  return SubmitToMTA(&link, icon, time, 0, nullptr, kMTASend, 0, 1, 0, 0, 0, queue);
}

}  // namespace

void InstallMessaging() {
  InstallCalendarArithmetic();
  InstallCalendar();
  // The store's filtered listings search items here.
  InstallItemSearch();
  // A removed participant's copy of an event is withdrawn by a local link.
  gCalendarMsgLink = [](tOCB* document, const tNameID& name, const tItemRec& item,
                        int32_t action) {
    // The link takes a writable template while the caller's item is const, hence the copy.
    tItemRec templ = item;
    int32_t linked = 0;
    tNameID sender;
    std::memset(sender.bytes, 0, sizeof sender.bytes);
    GetClassicNameID(*document->ofr->Doc(), &sender);
    // Options 0 ask for no receipt and give priority 0, which is neither urgent nor junk. The last
    // 0 marks the message as not generated here, so even a sender of the System class goes through
    // the container's access list.
    return LocalMsgLink(document, sender, name, 0, &templ, uint16_t(document->objType), action,
                        &linked, 0);
  };
  // Each service table is copied, changed and set back whole, here and below, so that entries
  // installed earlier by others survive.
  tExpiryServices expiry = ExpiryServices();
  expiry.eventExpiry = GetEventExpiry;
  SetExpiryServices(expiry);
  tMTAServices mta = MTAServices();
  mta.deliver = DeliverMsg;
  mta.sessionRecipientLimit = SessionRecipientLimit;
  SetMTAServices(mta);
  tMessagingServices seam = MessagingServices();
  seam.submitToMTA = SubmitStored;
  seam.msgWriteText = MsgWriteText;
  seam.getValidSysID = SysIDTabValid;
  // The cast keeps the bits of the signed value: -1 arrives as 0xFFFFFFFF.
  seam.updateSysID = [](int16_t volume, int32_t dirID, int32_t value, int32_t add) {
    return SysIDTabUpdate(volume, dirID, uint32_t(value), add);
  };
  seam.auditCITT = AuditCITTTable;
  // The profile is read without a null test, so the caller must hold one.
  seam.profileLoaded = [](const tUPShared* profile) { return profile->loaded != 0; };
  MessagingSetServices(seam);
  // The users' unread marks: listings, opens, reads and deletes.
  tRetrServices retrieval = RetrServices();
  retrieval.confHasUnread = [](tUPShared* profile, int16_t volume, int32_t dirID) {
    return ConfHasUnread(profile, volume, dirID);
  };
  // The message number is narrowed to 16 signed bits, as the delivery link does when it builds a
  // tUID, so both name the same item: 40000 becomes -25536 in each.
  retrieval.itemUnread = [](tUPShared* profile, int16_t volume, int32_t dirID, uint32_t sequence,
                            uint16_t msgNumber) {
    return ConfUnRead(profile, volume, dirID, tUID{sequence, int16_t(msgNumber)}, 0, 0);
  };
  SetRetrServices(retrieval);
  tScanServices scan = ScanServices();
  scan.confClrUnRead = [](tUPShared* profile, int16_t volume, int32_t dirID, uint32_t sequence,
                          uint16_t msgNumber) {
    return ConfClrUnRead(profile, volume, dirID, tUID{sequence, int16_t(msgNumber)}, nullptr);
  };
  SetScanServices(scan);
  tItemOpsServices items = ItemOpsServices();
  // This service returns nothing, so a failure to drop the unread mark does not reach the delete.
  items.confDelUnRead = [](tUPShared* profile, int16_t volume, int32_t dirID, uint32_t sequence,
                           uint16_t msgNumber) {
    (void)ConfDelUnRead(profile, volume, dirID, tUID{sequence, int16_t(msgNumber)});
  };
  items.getMaxSysID = GetMaxSysID;
  items.updateSysID = [](int16_t volume, int32_t dirID, uint32_t id, int32_t raise) {
    return SysIDTabUpdate(volume, dirID, id, raise);
  };
  SetItemOpsServices(items);
}
