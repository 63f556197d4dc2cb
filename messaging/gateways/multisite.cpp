/*
 * Keeps the multi-site settings and sync conference links in globals and decides when the sync
 * items become new again. ProcessSyncFile fills them from the set-up folder's items: a conference
 * sets its link, the form goes through ProcessMSForm. CheckMultiSiteSync compares the two due
 * times with the clock, gives both sync items fresh IDs through SyncItem, then queues the syncing
 * gateways. Until a conference link is set, the functions that need it return early, so the folder
 * has to be processed before syncs have an effect. InstallMultiSite hooks this code into the
 * folder scan, the fixed folders and directory changes.
 */
#include "messaging/gateways/multisite.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/siteroutes.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/usermarks.h"
#include "postoffice/dir/odclient.h"
#include "poadmin/backlink/backlink.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "poadmin/users/users.h"
#include "store/admincfg/admincfg.h"
#include "store/userobj/userobj.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/newids.h"
#include "store/record/storeenv.h"
#include "task/zqticks.h"
#include "zqfile/file/zqfiletypes.h"

tMultiSiteSetup MultiSiteSetup;
// The first byte, 0x0b, is the length 11 of the text after it. The rest of the array is zero.
uint8_t DirSyncConfName[32] = "\x0b_QV_DirSync";
tDiskLink DirSyncConfLink, SiteSyncConfLink, RezSyncConfLink;
uint32_t DirSyncUID = 0, SiteSyncUID = 0;
int (*gSyncRouteAt)(int32_t index, tSyncRoute* route) = nullptr;
uint32_t (*gMultiSiteNow)() = nullptr;
void (*gLoadRoutesProc)() = nullptr;

namespace {

constexpr int32_t kDay = 86400;
constexpr uint16_t kConferenceKind = 2;
const char* const kSyncConfNames[3] = {"_QV_DirSync", "_QV_SiteSync", "QV Resource Registry"};

// Pairs a form field ID with the offset of its member in tMultiSiteSetup, so FormDataToField can
// store a value without knowing the struct. The length matters for the string field: 12 characters
// plus the length byte fill the 13 bytes of remoteAdminPassword.
#define MS_FIELD(id, kind, type, member, length) \
  {id, kind, type, int16_t(offsetof(tMultiSiteSetup, member)), length, 0}
// The kind and type of a row must agree with the member's width: Short rows go with int16_t
// members and Long rows with int32_t ones. The row of zeros ends the table, so new rows belong
// above it.
const tFieldList MultiSiteTemplate[] = {
    MS_FIELD(1005, kFKShort, kFVShort, fullSyncs, 0),
    MS_FIELD(1009, kFKShort, kFVShort, demandSyncs, 0),
    MS_FIELD(1007, kFKShort, kFVShort, field1007, 0),
    MS_FIELD(1012, kFKLong, kFVLong, fullPeriod, 0),
    MS_FIELD(1013, kFKShort, kFVShort, fullUnit, 0),
    MS_FIELD(1018, kFKLong, kFVLong, demandDelay, 0),
    MS_FIELD(1019, kFKShort, kFVShort, demandUnit, 0),
    MS_FIELD(1015, kFKLong, kFVLong, thirdPeriod, 0),
    MS_FIELD(1016, kFKShort, kFVShort, thirdUnit, 0),
    MS_FIELD(1026, kFKShort, kFVShort, offSiteConfNDNs, 0),
    MS_FIELD(1021, kFKShort, kFVShort, remoteAdmin, 0),
    MS_FIELD(1024, kFKPString, kFVString, remoteAdminPassword, 12),
    MS_FIELD(1029, kFKLong, kFVLong, routeExpiryDays, 0),
    MS_FIELD(1030, kFKLong, kFVLong, remoteExpiryDays, 0),
    MS_FIELD(1032, kFKLong, kFVLong, maxRouteCost, 0),
    {0, 0, 0, 0, 0, 0},
};
#undef MS_FIELD

uint32_t Now() { return gMultiSiteNow != nullptr ? gMultiSiteNow() : ZQTaskRoughDateTime(nullptr); }

// Registers the conference's folder with zero values when the messaging side has no valid ID for
// it, which a negative result tells. An ID that is already valid stays as it is, and without both
// service slots nothing happens.
void KeepSysID(const tDiskLink& link) {
  const tMessagingServices& services = MessagingServices();
  if (services.getValidSysID == nullptr || services.updateSysID == nullptr) return;
  if (services.getValidSysID(link.volume, link.dirID) < 0)
    (void)services.updateSysID(link.volume, link.dirID, 0, 0);
}

// A conference's link as its item in the set-up folder holds it.
void ConferenceLink(const tDiskLink& conference, tOLink* link) {
  MakeOLink(conference, kObjConf, link);
}

// A gateway counts as syncing when its sync setting is nonzero or either of the two low flag bits
// is set.
int CountSyncingGateway(tGatewayRec& record, void*) {
  if (record.config.sync != 0 || (record.config.flags & 3) != 0) AddGWQueue(record, 0);
  return 0;
}

}  // namespace

// The length byte is compared before any character, so the loop stays inside both strings. Two
// empty strings are equal here, which callers with a possibly empty name must exclude themselves.
bool SameSyncName(const uint8_t* name, const char* text) {
  const size_t n = std::strlen(text);
  if (name == nullptr || name[0] != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = char(name[i + 1]), b = text[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

int SyncRouteAt(int32_t index, tSyncRoute* route) {
  return gSyncRouteAt != nullptr ? gSyncRouteAt(index, route) : 0;
}

uint32_t NextFullSync() { return uint32_t(SysProfile.nextDirSync); }

// The factor turns 10 of unit 0 into 600 and 2 of unit 2 into 172800. The product is a signed
// 32-bit number, so a count in days has to stay below 24856.
int32_t ComputePeriod(int32_t count, int16_t unit) {
  switch (unit) {
    case 0: return count * 60;
    case 1: return count * 3600;
    case 2: return count * kDay;
    default: return count;
  }
}

// Steps from today's midnight in whole periods until the time is no longer past. With now at 10:00
// and a period of 21600 seconds, the steps are 6:00 and then 12:00, which is kept.
void ScheduleMultSiteSync() {
  const uint32_t now = Now();
  uint32_t next = 0;
  if (MultiSiteSetup.fullSyncs != 0) {
    next = now - now % kDay;
    // A period of zero would never bring next up to now, so the loop runs for positive periods
    // only.
    if (MultiSiteSetup.fullPeriod > 0) {
      while (next < now) next += uint32_t(MultiSiteSetup.fullPeriod);
    }
  }
  SysProfile.nextDirSync = int32_t(next);
}

// A stored time survives a restart, so a full sync that came due while the server was down is run
// by the first CheckMultiSiteSync. With full syncs off the stored time stays 0.
void InitMultiSite() {
  if (gLoadRoutesProc != nullptr) gLoadRoutesProc();
  if (SysProfile.nextDirSync == 0) ScheduleMultSiteSync();
  MultiSiteSetup.nextDemandSync = 0;
}

void GWForceFullSync() { (void)ForEachGW(CountSyncingGateway, nullptr); }

// In both branches the items are renewed before the gateways are forced, so a gateway that starts
// at once finds the new items. A due time equal to now is not yet due; it has to be past.
void CheckMultiSiteSync() {
  const uint32_t now = Now();
  if (NextFullSync() != 0 && NextFullSync() < now) {
    MakeSyncItemsUnread();
    GWForceFullSync();
    // Moves the due time to now or later. Without this step the same full sync would run again at
    // the next check.
    ScheduleMultSiteSync();
  }
  if (MultiSiteSetup.nextDemandSync != 0 && MultiSiteSetup.nextDemandSync < now) {
    // Cleared so that the next directory change can arm a new demand sync; SetOnDemandSync does
    // nothing while a time is set.
    MultiSiteSetup.nextDemandSync = 0;
    MakeSyncItemsUnread();
    GWForceFullSync();
  }
}

// Changes made while a sync is pending join it and do not push it back. With a delay of 600
// seconds, a change at 1000 sets 1600, and another at 1200 leaves it at 1600.
void SetOnDemandSync() {
  if (MultiSiteSetup.demandSyncs == 0 || MultiSiteSetup.nextDemandSync != 0) return;
  MultiSiteSetup.nextDemandSync = Now() + uint32_t(MultiSiteSetup.demandDelay);
  CheckMultiSiteSync();
}

void MakeSyncItemsUnread() {
  UpdateSyncItem(DirSyncConfLink, 1, kObjDirSync, &DirSyncUID);
  UpdateSyncItem(SiteSyncConfLink, 1, kObjSiteSync, &SiteSyncUID);
}

namespace {

// The conference's sync item (the first live item of the type), changed as the mode says and
// copied out: true when found.
bool SyncItem(const tDiskLink& conference, int32_t mode, uint16_t type, tItemRec* out) {
  tOLink link;
  ConferenceLink(conference, &link);
  tOCB* container = nullptr;
  int error = ObjOpen(&link, &container, fsReadWrite, 0, 0);
  if (error != 0) {
    ReportErr("Sync item update", error);
    return false;
  }
  int32_t count = 0;
  error = ItemCount(container->ofr, &count);
  bool found = false;
  for (int32_t i = 0; error == 0 && i < count && !found; ++i) {
    tItemRec item;
    error = ReadItem(*container->ofr, uint32_t(i), &item);
    if (error != 0) break;
    // A deleted item keeps its place in the container, so it has to be skipped here to reach the
    // live one.
    if ((item.Flags() & kItemDeleted) != 0 || item.ObjType() != type) continue;
    found = true;
    bool changed = false;
    // The item is written back only if its site ID differs, so a restart with an unchanged site
    // costs no write.
    if (mode == 0 && item.SiteID() != StoreSiteID()) {
      item.SetSiteID(StoreSiteID());
      changed = true;
    } else if (mode == 1) {
      uint32_t fresh = 0;
      error = NewUID(&fresh);
      if (error == 0) {
        // Readers' unread marks key on the item's sequence: a new one above every reader's
        // mark is what makes the item new for them.
        item.SetSequence(fresh);
        item.SetUID(fresh);
        changed = true;
        if (MessagingServices().updateSysID != nullptr)
          (void)MessagingServices().updateSysID(conference.volume, conference.dirID,
                                                int32_t(fresh), 0);
      }
    }
    if (error == 0 && changed) error = WriteItem(*container->ofr, uint32_t(i), &item);
    // Copied after the write, so a caller does not get an ID that failed to reach the container.
    if (error == 0) *out = item;
  }
  (void)CloseObj(container, kCloseListNone);
  if (error != 0) {
    ReportErr("Sync item update", error);
  } else if (!found) {
    // A missing item has no error code, so it gets its own report; the result is false as for an
    // error.
    Report("Missing %s sync file", type == kObjDirSync ? "dir" : "site");
  }
  return error == 0 && found;
}

}  // namespace

// An all-zero link means the conference has not been found yet and is passed over without a
// report. If the item can't be read or changed, uid keeps its earlier value.
void UpdateSyncItem(const tDiskLink& conference, int32_t mode, uint16_t type, uint32_t* uid) {
  if (conference.volume == 0 && conference.dirID == 0) return;
  tItemRec item;
  if (SyncItem(conference, mode, type, &item) && uid != nullptr) *uid = item.UID();
}

// Any value of which other than 1 selects the site conference. Subscribing and resetting are
// separate steps: with subscribe zero, the reset alone is done, whatever on says.
void SubscribeSyncConf(int32_t which, int16_t volume, int32_t folder, uint32_t clientID,
                       int32_t subscribe, int32_t on, int32_t reset) {
  const tDiskLink& conference = which == 1 ? DirSyncConfLink : SiteSyncConfLink;
  if (conference.volume == 0 && conference.dirID == 0) return;
  if (subscribe != 0) {
    tItemRec entry;
    entry.SetObjType(kObjConf);
    entry.SetLink(conference);
    uint8_t name[32] = {0};
    CtoPstrncpy(name, kSyncConfNames[which == 1 ? 0 : 1], 31);
    entry.SetName(name);
    // Taking the conference off ends the call, so a reset asked for at the same time is not
    // carried out.
    if (on == 0) {
      tOLink link, desktop;
      ConferenceLink(conference, &link);
      desktop.link.volume = volume;
      desktop.link.dirID = folder;
      CtoPstrncpy(desktop.link.name, "KRInfo", 31);
      desktop.type = kObjDeskTop;
      (void)RemoveSubscription(link, -1, 0, 1, &desktop);
      return;
    }
    int32_t index = -1;
    const int error = Subscribe(volume, folder, nullptr, &entry, &index, 1, clientID, 0, 0);
    // A failed subscription is reported but does not stop the reset below.
    if (error != 0) ReportErr("Subscribe sync", error);
  }
  if (reset == 0) return;
  // The peer takes the sync item again.
  tItemRec item;
  if (!SyncItem(conference, 2, which == 1 ? kObjDirSync : kObjSiteSync, &item)) return;
  tUID uid;
  // The mark is addressed by the item's sequence, the number that unread marks key on, and not by
  // its UID.
  uid.uid = item.Sequence();
  uid.msgID = int16_t(item.MsgNumber());
  const int error = ManipUsersConfFlags(kURSetUnread, volume, folder, int32_t(clientID),
                                        conference.volume, conference.dirID, uid);
  // 1081: the account has never read the conference, so the item is unread for it already.
  if (error != 0 && error != kCITTNoRecord) ReportErr("Manual sync", error);
}

// Reads the form part of the document into memory, stores its fields through MultiSiteTemplate and
// then turns counts and units into seconds. A document with another form ID is closed and leaves
// the settings untouched.
void ProcessMSForm(const tItemRec& item, int32_t flag, int32_t skip, int32_t reschedule) {
  (void)flag;
  if (skip != 0) return;
  tOLink link;
  MakeOLink(item.Link(), item.ObjType(), &link);
  tOCB* document = nullptr;
  int error = ObjOpen(&link, &document, fsRead, 0, 0);
  if (error != 0) {
    ReportErr("Loading MultiSite Setup", error);
    return;
  }
  if (document->ofr->Doc()->FormID() != kMultiSiteForm) {
    (void)CloseObj(document, kCloseListNone);
    return;
  }
  // The three counts go back to raw defaults because an earlier load left them in seconds. If a
  // form lacked the delay, an old value of 600 with unit 0 would otherwise be multiplied again, to
  // 36000. The units and other settings keep their values when the form lacks them.
  MultiSiteSetup.fullPeriod = 1;
  MultiSiteSetup.demandDelay = 10;
  MultiSiteSetup.thirdPeriod = 1;
  _OFR* record = document->ofr;
  const int64_t size = DocPartLength(*record->Doc(), kPartForm);
  std::vector<uint8_t> data(size_t(size > 0 ? size : 0));
  if (size > 0) error = ReadDoc(record, document->objType, kPartForm, 0, int32_t(size), data.data());
  if (error == 0) {
    error = WalkFormFields(data.data(), int32_t(data.size()), [&](const tFormField& f) {
      (void)FormDataToField(&MultiSiteSetup, MultiSiteTemplate, f.buffer, f.fieldID, f.index,
                            f.valueLength);
    });
  }
  (void)CloseObj(document, kCloseListNone);
  std::memset(data.data(), 0, data.size());
  if (error != 0) {
    ReportErr("Loading MultiSite Setup", error);
    return;
  }
  // Converted only after the whole form is read, since a count and its unit are separate fields
  // and each conversion needs both.
  MultiSiteSetup.fullPeriod = ComputePeriod(MultiSiteSetup.fullPeriod, MultiSiteSetup.fullUnit);
  MultiSiteSetup.demandDelay = ComputePeriod(MultiSiteSetup.demandDelay, MultiSiteSetup.demandUnit);
  MultiSiteSetup.thirdPeriod = ComputePeriod(MultiSiteSetup.thirdPeriod, MultiSiteSetup.thirdUnit);
  // At start-up ProcessSyncFile passes 0 here, which leaves the stored time alone; InitMultiSite
  // sets one if there is none.
  if (reschedule != 0) ScheduleMultSiteSync();
  // Turning demand syncs off also drops one that is already armed.
  if (MultiSiteSetup.demandSyncs == 0) MultiSiteSetup.nextDemandSync = 0;
}

// Conferences are recognised by name alone, and one with a different name is left alone. The
// result is 0 in all cases, so a failure shows up only in the reports.
int ProcessSyncFile(const tItemRec& item, int32_t flag, int32_t skip) {
  if (skip != 0) return 0;
  if (item.ObjType() == kObjConf) {
    const uint8_t* name = item.Name();
    const tDiskLink link = item.Link();
    if (SameSyncName(name, kSyncConfNames[0])) {
      DirSyncConfLink = link;
      // Mode 0 puts this site's ID on the directory item, while the site item below is just read
      // for its UID.
      UpdateSyncItem(link, 0, kObjDirSync, &DirSyncUID);
    } else if (SameSyncName(name, kSyncConfNames[1])) {
      SiteSyncConfLink = link;
      UpdateSyncItem(link, 2, kObjSiteSync, &SiteSyncUID);
    } else if (SameSyncName(name, kSyncConfNames[2])) {
      RezSyncConfLink = link;
    } else {
      return 0;
    }
    KeepSysID(link);
  } else if (item.ObjType() == kObjFormDoc) {
    ProcessMSForm(item, flag, skip, 0);
  }
  return 0;
}

// The buffer must hold the length byte and up to 12 characters. It is left untouched when remote
// administration is off.
int RemoteAdminSetting(uint8_t* password) {
  if (MultiSiteSetup.remoteAdmin == 0) return 0;
  if (password != nullptr)
    std::memcpy(password, MultiSiteSetup.remoteAdminPassword,
                size_t(MultiSiteSetup.remoteAdminPassword[0]) + 1);
  return 1;
}

int IsDirSyncConf(const uint8_t* name) {
  char text[32] = {0};
  std::memcpy(text, DirSyncConfName + 1, DirSyncConfName[0]);
  return SameSyncName(name, text) ? 1 : 0;
}

// Returns 1 on a name match even while the conference's link is unknown. The entry is then blank,
// with home volume and folder 0, so a caller has to look at it before delivering.
int IsDirSyncConf(const uint8_t* name, tClientRec* entry) {
  if (IsDirSyncConf(name) == 0) return 0;
  *entry = tClientRec{};
  if (DirSyncConfLink.volume == 0 && DirSyncConfLink.dirID == 0) return 1;
  entry->kind = kConferenceKind;
  std::memcpy(entry->lastName, DirSyncConfName, size_t(DirSyncConfName[0]) + 1);
  entry->homeVolume = DirSyncConfLink.volume;
  entry->homeFolder = DirSyncConfLink.dirID;
  return 1;
}

int OffSiteConfNDNs() { return MultiSiteSetup.offSiteConfNDNs; }

// A cut-off is now less the days in seconds: 1000 days take off 86400000. A setting of 0 gives
// cut-off 0, which no creation time lies before.
void GetSyncExpiryDates(uint32_t* routeCutOff, uint32_t* remoteCutOff) {
  const uint32_t now = Now();
  *routeCutOff = MultiSiteSetup.routeExpiryDays != 0
                     ? now - uint32_t(MultiSiteSetup.routeExpiryDays) * uint32_t(kDay) : 0;
  *remoteCutOff = MultiSiteSetup.remoteExpiryDays != 0
                      ? now - uint32_t(MultiSiteSetup.remoteExpiryDays) * uint32_t(kDay) : 0;
}

namespace {

// A post of the site: a posted item from elsewhere made before the cut-off, of the site by its
// site ID or, without one, by its name.
bool OldPostOfSite(const tItemRec& item, int32_t siteID, const uint8_t* siteName,
                   uint32_t cutOff) {
  const uint16_t flags = item.Flags();
  if ((flags & (kItemDeleted | kItemRemoved)) != 0 || (flags & kItemForeignCreator) == 0) return false;
  if (item.ObjType() != kObjConfItem || item.Created() >= cutOff) return false;
  // A site ID on the item decides alone; the name is compared only for items without one.
  if (item.SiteID() != 0) return int32_t(item.SiteID()) == siteID;
  // SameSyncName takes two empty strings as equal, so without this test an unknown site would
  // match posts with an empty name.
  if (siteName[0] == 0) return false;
  char text[32] = {0};
  std::memcpy(text, siteName + 1, siteName[0]);
  return SameSyncName(item.Name(), text);
}

}  // namespace

// Walks the conference once and deletes what OldPostOfSite accepts. The first read or delete that
// fails ends the walk and is reported; posts deleted before it stay deleted.
void KillDirSyncPosts(int32_t siteID, uint32_t cutOff) {
  if (DirSyncConfLink.volume == 0 && DirSyncConfLink.dirID == 0) return;
  uint8_t siteName[32] = {0};
  (void)SiteIDtoName(siteID, siteName);  // unknown: empty, matching no name
  tOLink link;
  ConferenceLink(DirSyncConfLink, &link);
  tOCB* container = nullptr;
  int error = ObjOpen(&link, &container, fsReadWrite, 0, 0);
  if (error != 0) {
    ReportErr("MS: Delete sync posts", error);
    return;
  }
  int32_t count = 0;
  error = ItemCount(container->ofr, &count);
  // A delete keeps the item's record in its place, so the numbers of the others stay.
  for (int32_t i = 0; error == 0 && i < count; ++i) {
    tItemRec item;
    error = ReadItem(*container->ofr, uint32_t(i), &item);
    if (error != 0 || !OldPostOfSite(item, siteID, siteName, cutOff)) continue;
    if (SiteServices().adminLog != nullptr && SiteServices().adminLog() != 0)
      ZQprintf("MS: Delete old '%#s' names\n", item.Name());
    int32_t linked = 0;
    error = DeleteMoveItem(i, container, kOpDelete, &linked, kDelMovNoRightsCheck, 0, nullptr);
  }
  (void)CloseObj(container, kCloseListNone);
  if (error != 0) ReportErr("MS: Delete sync posts", error);
}

namespace {
// Fits ProcessSyncFile to the slot's signature: the third argument becomes skip, and the second is
// not used.
int SyncFileHandler(const tItemRec& item, int32_t value, int32_t flag10) {
  (void)value;
  return ProcessSyncFile(item, 0, flag10);
}
}  // namespace

int GetSyncConfLink(int32_t kind, tOLink* link) {
  const tDiskLink* conference = kind == 3 ? &DirSyncConfLink
                                : kind == 4 ? &SiteSyncConfLink
                                : kind == 14 ? &RezSyncConfLink : nullptr;
  if (conference == nullptr || (conference->volume == 0 && conference->dirID == 0)) return 1081;
  ConferenceLink(*conference, link);
  return 0;
}

// Each group of slots is fetched, changed in one place and set again, so that slots filled by
// others are kept.
void InstallMultiSite() {
  tAdminConfigServices admin = AdminConfigServices();
  admin.syncFile = SyncFileHandler;
  SetAdminConfigServices(admin);
  tFixedFolders fixed = FixedFolders();
  fixed.syncConference = GetSyncConfLink;
  SetFixedFolders(fixed);
  tUserAdminServices users = UserAdminServices();
  // The entry and the number are ignored: a call to this slot arms the demand sync whatever
  // changed.
  users.directoryChanged = [](const tClientRec&, int32_t) { SetOnDemandSync(); };
  SetUserAdminServices(users);
}
