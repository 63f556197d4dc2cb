/*
 * Works out when items expire and marks those whose time has come. CalcExpiryPeriod picks a period
 * from a chain of settings, ExpiryMoment adds it to the item's base time, and HasExpired and
 * ShowExpiry give the outcome as a yes or no or as a date. AuditItemExpiry judges one item per
 * call, with a tExpiryPass carrying the settings and the remaining excess from call to call.
 * Expiring sets flags in memory; nothing is written or deleted here.
 */
#include "store/expiry/expiry.h"

#include "base/format/zqprintf.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/events.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/calendarseam.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"

int32_t CurrentMailVolID = 0;
int32_t CurrentMailDirID = 0;
int16_t CurrentHomeVRef = 0;
int32_t CurrentHomeDirID = 0;

namespace {

tExpiryServices gServices;

uint32_t EventExpiry(const tItemRec& item) {
  // With no service installed the answer is 0, and ExpiryMoment then counts from the item's
  // modification time.
  return gServices.eventExpiry != nullptr ? gServices.eventExpiry(item) : 0;
}

uint32_t ModelFolderExpiry(int32_t group) {
  // Each 0 returned here means no period was found, which sends CalcExpiryPeriod on to its next
  // default.
  if (group < 0) return 0;
  tGroupPrivs record;
  if (GetGroupRec(int16_t(group), &record) != 0) return 0;
  if (record.folder == nullptr || record.folder->ofr == nullptr) return 0;
  return record.folder->ofr->Dir()->ExpiryPeriod();
}

// The moment the item expires, 64 bits wide; 0 for never. *base receives the time the period
// ran from.
uint64_t ExpiryMoment(const tItemRec& item, uint32_t period, int32_t mailbox,
                      const tDirHeader& header, uint32_t userMailExpiry, uint32_t* base) {
  if (period == 0) period = CalcExpiryPeriod(item, mailbox, header, userMailExpiry);
  if (period == kPeriodNever) return 0;
  *base = item.Modified();
  if (IsCalendarFolder(header.Subtype()) != 0) {
    const uint32_t event = EventExpiry(item);
    if (event == kEventNeverEnds) return 0;
    if (event != 0) *base = event;
  }
  const uint64_t moment = uint64_t(*base) + period;
  // Added in 64 bits: 0xFFFFFF00 plus 0x200 is 0x100000100, which no 32-bit time can reach, so it
  // means never. In 32 bits it would wrap to a very early date.
  return moment > 0xFFFFFFFFull ? 0 : moment;
}

}  // namespace

void SetExpiryServices(const tExpiryServices& services) { gServices = services; }
const tExpiryServices& ExpiryServices() { return gServices; }

uint32_t CalcExpiryPeriod(const tItemRec& /*item*/, int32_t mailbox, const tDirHeader& header,
                          uint32_t userMailExpiry) {
  uint32_t period = 0;
  if (mailbox != 0) {
    period = header.ExpiryPeriod() != 0 ? header.ExpiryPeriod() : userMailExpiry;
  } else {
    // Outside a mailbox the folder's own period is not consulted here; the group's model folder
    // decides.
    period = ModelFolderExpiry(IsCalendarFolder(header.Subtype()) != 0 ? prAllCalendars : prAllConfs);
    if (period == 0) period = SysProfile.secondExpiry;
  }
  // A period of 0 would expire every item at once.
  if (period == 0) period = SysProfile.mailboxExpiry;
  if (period == 0) period = kDefaultMailboxExpiry;
  return period;
}

int HasExpired(const tItemRec& item, uint32_t period, uint32_t now, int32_t mailbox,
               const tDirHeader& header, uint32_t userMailExpiry) {
  uint32_t base = 0;
  const uint64_t moment = ExpiryMoment(item, period, mailbox, header, userMailExpiry, &base);
  if (moment == 0) return 0;
  // A calendar item changed after its event's moment is kept by the audit.
  if (moment < item.Modified()) return 0;
  // An item whose moment equals the current time is kept; it expires one tick later.
  return moment < now ? 1 : 0;
}

uint32_t ShowExpiry(const tItemRec& item, uint32_t period, int32_t mailbox, const tDirHeader& header,
                    uint32_t userMailExpiry) {
  uint32_t base = 0;
  // The cast loses nothing, since ExpiryMoment turns anything above 32 bits into 0.
  return uint32_t(ExpiryMoment(item, period, mailbox, header, userMailExpiry, &base));
}

int GetItemExpiry(tOCB* ocb, uint32_t* period) {
  *period = 0;
  // Each level with a record overwrites *period, so the value nearest the end of the walk wins.
  // The walk ends with 1 at a desktop or mailbox, and with 0 at a conference or when the parents
  // run out.
  for (tOCB* object = ocb; object != nullptr; object = object->parent) {
    _OFR* record = object->ofr;
    if (record != nullptr) *period = record->confSettings.expiry;
    if (object->objType == kObjDeskTop) return 1;
    if (record != nullptr && IsMailBox(record->link.link.volume, record->link.link.dirID) != 0) return 1;
    if (object->objType == kObjConf) return 0;
  }
  return 0;
}

int RecylableItem(const tItemRec& item) {
  // Both 0 means no mail folder is set; without this test a link of zeros would match it.
  if (CurrentMailVolID == 0 && CurrentMailDirID == 0) return 0;
  if (!ObjHasProp(item.ObjType(), kPropDocument)) return 0;
  const tDiskLink link = item.Link();
  if (link.volume == CurrentMailVolID && link.dirID == CurrentMailDirID) return 2;
  if (link.volume == CurrentHomeVRef && link.dirID == CurrentHomeDirID) return 2;
  return 0;
}

uint32_t ExpiryExcess(uint32_t documents, uint32_t deletedDocuments, uint32_t limit) {
  // Also keeps the unsigned subtraction below from wrapping. With 120 documents, 15 deleted and a
  // limit of 100, 105 are live and the excess is 5.
  if (limit == 0 || deletedDocuments >= documents) return 0;
  const uint32_t live = documents - deletedDocuments;
  return live > limit ? live - limit : 0;
}

int AuditItemExpiry(tItemRec* item, tDirHeader* header, tExpiryPass* pass) {
  constexpr uint16_t kDeleted = 0x0010;
  const uint32_t retention = item->U32(176);
  const uint32_t word = item->Expiry();
  if ((item->Flags() & kDeleted) != 0) {
    // The new expiry word makes this test fail next time, so an item is marked once.
    if (retention != 0 && word == kExpiryNever) {
      item->SetExpiry(kExpiryByPeriod);
      return kExpiryMarked;
    }
    return kExpiryUnchanged;
  }
  // Tested before the excess, so items that never expire are kept even above the limit and use
  // none of it up.
  if (word == kExpiryNever || !ObjHasProp(item->ObjType(), kPropMessage)) return kExpiryUnchanged;
  bool expired = true;
  if (pass->excess > 0) {
    --pass->excess;  // above the container's document limit: expired whatever its date
  } else if (word == kExpiryByPeriod) {
    expired = HasExpired(*item, pass->period, pass->auditTime, pass->mailbox, *header,
                         pass->userMailExpiry) != 0;
  } else {
    expired = word < pass->auditTime;
  }
  if (!expired) return kExpiryUnchanged;
  item->SetFlags(uint16_t(item->Flags() | kDeleted));
  item->SetU16(154, uint16_t(item->Flags2() | 0x0040));
  // With 0 here, later passes leave the deleted item unchanged in the branch above.
  item->SetU32(176, 0);
  if (ObjHasProp(item->ObjType(), kPropUnread)) header->SetMsgBit(item->MsgNumber(), false);
  if (dbg >= 4) ZQprintf("Audit: Delete expired file '%#s' [%lX]\n", item->Name(), static_cast<unsigned long>(word));
  return kExpiryExpired;
}
