/*
 * Shows the home-server gateway's settings as a memory form, writes an applied form back, and
 * brings the gateway's site and name in line with what its peer reports at login. The form is
 * filled from the gateway table's record and the system profile. On saving, some values go to the
 * profile and the rest to the gateway's form document in the administrator's Gateways folder,
 * which ProcessGWFile then processes. Saving and the peer's login both reach that document through
 * SetGetZELGWInfo. The form's entry points check the session's rights before a ZELAdminScope
 * replaces the global rights hooks for the folder work.
 */
#include "messaging/gateways/zelmain.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwsecret.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/zelstatus.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "store/admincfg/admincfg.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/scan/scan.h"

namespace {

// Answered alike when the gateway table has no such record, when the Gateways folder is missing
// and when the folder holds no item of the gateway's name.
constexpr int kNoZELGateway = 1081;
constexpr uint32_t kFullFolderRights = 0x25FFED;
constexpr uint32_t kFormOpenFlags = 0x15660;
constexpr uint32_t kFormSentFlag = 0x20000;
// The system profile's option to create a user's calendar when it is first needed.
constexpr uint16_t kOptCreateCalendars = 2;
constexpr uint16_t kSiteField = 1208;

// Form 89 as the client sees it.
struct tMainForm {
  uint8_t settings[256];
  uint8_t retrySettings[256];
  uint8_t userID[16];
  uint8_t password[13];
  // Not stored by itself: it is 1 on opening when queueThreshold is 1, and on saving it is folded
  // back into queueThreshold.
  int16_t runWhenQueued;
  int16_t queueThreshold;
  int16_t atStartup;
  int16_t beforeQuit;
  int16_t periodicCount;
  int32_t periodicUnit;
  int16_t sync;
  int16_t keepRead;
  int16_t pullMailbox;
  int16_t pullCalendar;
  int16_t pullOffline;
  int32_t sizeLimit;
  int16_t statusMode;
  // This value and the four after it live in the system profile, not in the gateway document, so
  // tGWFields has no counterpart for them.
  int32_t mailboxExpiry;
  int32_t defaultExpiry;
  int32_t lowDisk;
  int16_t unknownNames;
  int16_t unknownSites;
};
#define MF(id, kind, type, member, length) \
  {id, kind, type, int16_t(offsetof(tMainForm, member)), length, 0}
#define MF_SHORT(id, member) MF(id, kFKShort, kFVShort, member, 0)
#define MF_LONG(id, member) MF(id, kFKLong, kFVLong, member, 0)
// Each entry ties a form field number to a member's offset, and the same list serves filling the
// form and reading it back. A new setting needs a member, an entry here and a line in both
// OpenZELMainConfigForm and DoZELMainConfig. String lengths leave out the length byte, so 255 goes
// with a 256-byte member.
const tFieldList kMainConfigTemplate[] = {
    MF(1000, kFKPString, kFVString, settings, 255),
    MF(1004, kFKPString, kFVString, retrySettings, 255),
    MF(1010, kFKPString, kFVString, userID, 15),
    MF(1001, kFKPString, kFVString, password, 12),
    MF_SHORT(1005, runWhenQueued),  MF_SHORT(2001, queueThreshold), MF_SHORT(1002, atStartup),
    MF_SHORT(1003, beforeQuit),     MF_SHORT(1006, periodicCount),  MF_LONG(1007, periodicUnit),
    MF_SHORT(1008, sync),           MF_SHORT(1011, keepRead),       MF_SHORT(1015, pullMailbox),
    MF_SHORT(1020, pullCalendar),   MF_SHORT(1009, pullOffline),    MF_LONG(1018, sizeLimit),
    MF_SHORT(1019, statusMode),     MF_LONG(1012, mailboxExpiry),   MF_LONG(1013, defaultExpiry),
    MF_LONG(1014, lowDisk),         MF_SHORT(1017, unknownNames),   MF_SHORT(1016, unknownSites),
    {0, kFKEnd, 0, 0, 0, 0}};
#undef MF_LONG
#undef MF_SHORT
#undef MF

// The gateway document's fields the form writes back.
struct tGWFields {
  uint8_t settings[256];
  uint8_t retrySettings[256];
  uint8_t userID[16];
  int16_t queueThreshold;
  int16_t atStartup;
  int16_t beforeQuit;
  int16_t periodicCount;
  int32_t periodicUnit;
  int16_t sync;
  int16_t keepRead;
  int16_t pullMailbox;
  int16_t pullCalendar;
  int16_t pullOffline;
  int32_t sizeLimit;
  int16_t statusMode;
  // The form has no field for the retries or their delay; DoZELMainConfig derives both.
  int16_t retries;
  int32_t retryDelay;
};
#define GF(id, kind, type, member, length) \
  {id, kind, type, int16_t(offsetof(tGWFields, member)), length, 0}
#define GF_SHORT(id, member) GF(id, kFKShort, kFVShort, member, 0)
#define GF_LONG(id, member) GF(id, kFKLong, kFVLong, member, 0)
// The document numbers its fields differently from the form: the user ID is 1010 there and 1196
// here. The password is left out on purpose, as it has to pass through SealGWFormValue, which
// PutPassword sees to.
const tFieldList kZELGWConfigForm[] = {
    GF(1205, kFKPString, kFVString, settings, 255),
    GF(1206, kFKPString, kFVString, retrySettings, 255),
    GF(1196, kFKPString, kFVString, userID, 15),
    GF_SHORT(1140, queueThreshold), GF_SHORT(1201, atStartup),   GF_SHORT(1202, beforeQuit),
    GF_SHORT(1203, periodicCount),  GF_LONG(1204, periodicUnit), GF_SHORT(1200, sync),
    GF_SHORT(1199, keepRead),       GF_SHORT(1210, pullMailbox), GF_SHORT(1214, pullCalendar),
    GF_SHORT(1207, pullOffline),    GF_LONG(1211, sizeLimit),    GF_SHORT(1212, statusMode),
    GF_SHORT(1185, retries),        GF_LONG(1186, retryDelay),   {0, kFKEnd, 0, 0, 0, 0}};
#undef GF_LONG
#undef GF_SHORT
#undef GF

// OPENSSL_cleanse rather than memset, because a compiler may drop a memset of a buffer that is not
// read again.
void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

// The item of the name in the open folder: its index, or -1.
int32_t FindNamed(tOCB* folder, const uint8_t* name, int* error) {
  tItemRec templ;
  *error = SetItemDataStr(&templ, 8010, name);
  int32_t position = 0;
  if (*error == 0) *error = ScanFileList(folder, 1, &position, templ, kScanName);
  // A scan can end without an error and without a match, leaving the position negative; that
  // becomes an error here, so a caller needs to test only *error.
  if (*error == 0 && position < 0) *error = kNoZELGateway;
  return *error == 0 ? position : -1;
}

// The gateway document's stored password replaced by the one typed (sealed as every update of
// the field is).
int PutPassword(const tOLink& link, const uint8_t* password) {
  // The value is two header bytes (0 and the type), then the length-prefixed password. Its length
  // is therefore 3 + password[0]: a password of 5 characters makes 8 bytes. The buffer takes at
  // most 12 characters, the limit of the form's password field.
  uint8_t value[2 + 13] = {0};
  value[0] = 0;
  value[1] = uint8_t(kFVString);
  std::memcpy(value + 2, password, size_t(password[0]) + 1);
  uint8_t sealed[kGWSealedLength] = {0};
  int32_t sealedLength = 0;
  bool isSealed = false;
  int error = SealGWFormValue(kGWPasswordField, value, int32_t(3 + password[0]), sealed,
                              &sealedLength, &isSealed);
  tOLink target = link;
  tOCB* document = nullptr;
  if (error == 0) error = ObjOpen(&target, &document, fsReadWrite, 0, 0);
  if (error == 0) {
    error = isSealed ? PutFormRec(document, kGWPasswordField, 0, sealed, sealedLength)
                     : PutFormRec(document, kGWPasswordField, 0, value, int32_t(3 + password[0]));
    if (error == 0) document->ofr->dirty |= 1;
    // The document is closed even when the write failed, and a close error counts only if nothing
    // failed earlier.
    const int closed = CloseObj(document, kCloseListNone);
    if (error == 0) error = closed;
  }
  // Reached on success and failure alike, since there is no early return above; keep it so, or the
  // typed password stays behind on the stack.
  Wipe(value, sizeof value);
  Wipe(sealed, sizeof sealed);
  return error;
}

uint32_t (*gScopePrivs)() = nullptr;

}  // namespace

// The hooks sit in one global table, not in the session, so ZELOwnerOrAdmin also answers true
// while a scope lives. A caller's own rights must be checked before the scope is made.
ZELAdminScope::ZELAdminScope() {
  tObjServices objects = ObjServices();
  isAdmin_ = objects.isAdmin;
  privFlags_ = objects.privFlags;
  gScopePrivs = privFlags_;
  objects.isAdmin = [] { return 1; };
  objects.privFlags = [] {
    return (gScopePrivs != nullptr ? gScopePrivs() : 0u) | kPrivCreateAddressed | kPrivCreate;
  };
  SetObjServices(objects);
}

// Reads the table afresh and puts back just the two hooks, so any other service set in the
// meantime keeps its entry.
ZELAdminScope::~ZELAdminScope() {
  tObjServices objects = ObjServices();
  objects.isAdmin = isAdmin_;
  objects.privFlags = privFlags_;
  SetObjServices(objects);
}

bool ZELOwnerOrAdmin() {
  const tSessionRec* session = sgd;
  // Without a session there is no user to refuse: the call comes from the server itself.
  if (session == nullptr) return true;
  // An owner number of 0 means that no owner is registered, and must not match a session whose
  // client ID is 0.
  if (SysProfile.ownerCID != 0 && int32_t(session->clientID) == SysProfile.ownerCID &&
      session->noProfile == 0)
    return true;
  const tObjServices& objects = ObjServices();
  return objects.isAdmin != nullptr && objects.isAdmin() != 0;
}

// On success the caller owns the open folder and closes it; on failure *folder is null. Any error
// of the name search is turned into 1081.
int OpenZELGatewaysFolder(tOCB** folder) {
  *folder = nullptr;
  tOCB* desktop = nullptr;
  int32_t cid = 0;
  int error = OpenAdminDesktop(&desktop, &cid);
  if (error != 0) return error;
  static const uint8_t kName[] = "\x08" "Gateways";
  error = FindByName(desktop, kName);
  if (error == 0) {
    tOLink link;
    MakeOLink(desktop->item.Link(), kObjFolder, &link);
    error = ObjOpen(&link, folder, fsReadWrite, 0, 0);
    // Set after the open, so that the later scan, rename and item write work with full rights
    // whatever the open granted.
    if (error == 0) (*folder)->access = kFullFolderRights;
  } else {
    ZQprintf("Typed folder missing\n");
    error = kNoZELGateway;
  }
  (void)CloseObj(desktop, kCloseListNone);
  return error;
}

// With formOut the filled form is handed to the caller, who then owns it; without it the form is
// sent to the session's client unasked. *formOut is set only on success.
int OpenZELMainConfigForm(tOCB** formOut) {
  if (formOut != nullptr) *formOut = nullptr;
  if (!ZELOwnerOrAdmin()) return kZELNotOwner;
  const tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr) return kNoZELGateway;
  tOCB* form = nullptr;
  int error = CreateMemoryForm(kZELMainForm, &form);
  if (error != 0) return error;
  const tGWConfig& c = gateway->config;
  tMainForm shown{};
  pstrncpy(shown.settings, c.firstSettings, 255);
  pstrncpy(shown.retrySettings, c.retrySettings, 255);
  pstrncpy(shown.userID, c.peerUserID, 15);
  // The password stays on the server.
  shown.runWhenQueued = int16_t(c.queueThreshold == 1 ? 1 : 0);
  shown.queueThreshold = c.queueThreshold;
  shown.atStartup = c.replicateAtStartup;
  shown.beforeQuit = c.replicateBeforeQuit;
  shown.periodicCount = c.periodicCount;
  shown.periodicUnit = c.periodicUnit;
  shown.sync = c.sync;
  // Bit 7 of the inbound options: 0x80 gives 1, 0x7F gives 0.
  shown.keepRead = int16_t((c.inboundOptions >> 7) & 1);
  shown.pullMailbox = c.pullMailbox;
  shown.pullCalendar = c.pullCalendar;
  shown.pullOffline = c.pullOfflineConfs;
  shown.sizeLimit = c.sizeLimit;
  shown.statusMode = c.statusWindowMode;
  shown.mailboxExpiry = int32_t(SysProfile.mailboxExpiry);
  shown.defaultExpiry = int32_t(SysProfile.secondExpiry);
  shown.lowDisk = SysProfile.minFreeSpace;
  shown.unknownNames = SysProfile.zelSetting1;
  shown.unknownSites = SysProfile.zelSetting2;
  error = PutFormStruct(form, &shown, kMainConfigTemplate, 0);
  if (error == 0) {
    form->access = kFormOpenFlags | kFormSentFlag;
    if (formOut != nullptr) {
      *formOut = form;
      return 0;
    }
    error = BeginUnsolMemFormOpen(form);
  }
  // Covers a failed fill as well as a failed send; the form has not been handed out in either
  // case.
  if (error != 0) (void)CloseObj(form, kCloseListNone);
  return error;
}

int DoZELMainConfig(tOCB* form, int32_t saving, int32_t changed, int32_t /*extra*/) {
  if (saving == 0 || changed == 0) return 0;
  if (!ZELOwnerOrAdmin()) return kZELNotOwner;
  tMainForm f{};
  int error = ReadOpenForm(form, &f, kMainConfigTemplate);
  if (error != 0) {
    // The form may already have been read in part, password included.
    Wipe(&f, sizeof f);
    return error;
  }
  SysProfile.mailboxExpiry = uint32_t(f.mailboxExpiry);
  SysProfile.secondExpiry = uint32_t(f.defaultExpiry);
  SysProfile.minFreeSpace = f.lowDisk;
  SysProfile.zelSetting1 = f.unknownNames;
  SysProfile.zelSetting2 = f.unknownSites;
  // The owner stays who registered: an administrator applying the form does not take it over.
  const int written = int(RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0));
  // A failed profile write is reported but does not stop the save or change the result; the
  // gateway document is still updated.
  if (written != 0) ReportErr("Writing system profile", written);
  // The check box decides only between 0 and 1: threshold 1 with the box cleared becomes 0, and 0
  // with the box set becomes 1. A larger threshold, say 5, stays 5 whatever the box says.
  if (f.queueThreshold == 0 || f.queueThreshold == 1)
    f.queueThreshold = int16_t(f.runWhenQueued != 0 ? 1 : 0);
  SendZELStatusText(kZELStatusIdle, nullptr, nullptr);
  const ZELAdminScope scope;
  tGWFields g{};
  pstrncpy(g.settings, f.settings, 255);
  pstrncpy(g.retrySettings, f.retrySettings, 255);
  pstrncpy(g.userID, f.userID, 15);
  g.queueThreshold = f.queueThreshold;
  g.atStartup = f.atStartup;
  g.beforeQuit = f.beforeQuit;
  g.periodicCount = f.periodicCount;
  g.periodicUnit = f.periodicUnit;
  g.sync = f.sync;
  g.keepRead = f.keepRead;
  g.pullMailbox = f.pullMailbox;
  g.pullCalendar = f.pullCalendar;
  g.pullOffline = f.pullOffline;
  g.sizeLimit = f.sizeLimit;
  g.statusMode = f.statusMode;
  // An alternate settings document gets one retry, at once.
  g.retries = int16_t(f.retrySettings[0] != 0 ? 1 : 0);
  g.retryDelay = 0;
  const tGatewayRec* gateway = GetZELGatewayRec();
  tItemRec item;
  // Site 0 and no name change nothing, so this call just fetches the document's item. The option's
  // present state is passed in because the callee always sets or clears it.
  error = SetGetZELGWInfo(0, nullptr, &item,
                          (SysProfile.serverOptions & kOptCreateCalendars) != 0 ? 1 : 0);
  tOLink link;
  if (error == 0) {
    MakeOLink(item.Link(), kObjFormDoc, &link);
    error = UpdateFormData(link, &g, kZELGWConfigForm);
  }
  // An empty password keeps the stored one (the form never shows it).
  if (error == 0 && f.password[0] != 0) error = PutPassword(link, f.password);
  // Runs last, once the fields and the password are both in the document.
  if (error == 0) error = ProcessGWFile(item, 0, 0);
  if (error != 0) ReportErr(error, "ZEL: Main configuration %#s",
                            gateway != nullptr ? gateway->name : reinterpret_cast<const uint8_t*>(""));
  Wipe(&f, sizeof f);
  return error;
}

int ZELMainButton(tOCB* /*form*/, int32_t button) {
  if (!ZELOwnerOrAdmin()) return kZELNotOwner;
  switch (button) {
    case 1:
      return ZELForceGateway();
    case 2:
      return ZELCancelGateway();
    case 3:
      return GetZELGatewayRec() == nullptr ? kNoZELGateway : OpenZELLogWindow();
    default:
      return 1017;
  }
}

// Finds the gateway's item and, where they differ, sets its site and name. A site of 0 or a null
// or empty name leaves that part alone; item may be null and is filled only on success.
int SetGetZELGWInfo(int32_t siteID, const uint8_t* name, tItemRec* item, int32_t calendarFlag) {
  tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr) return kNoZELGateway;
  // Changes the profile in memory only, and does so even when the function returns early below.
  // With options 5, a nonzero flag gives 7 and a zero flag gives 5 again.
  SysProfile.serverOptions = uint16_t(calendarFlag != 0
                                          ? SysProfile.serverOptions | kOptCreateCalendars
                                          : SysProfile.serverOptions & ~kOptCreateCalendars);
  const bool newSite = siteID != 0 && siteID != gateway->config.configuredPeerSite;
  uint8_t newName[32] = {0};
  // Cut to 23 characters before the comparison, so a longer peer name that was already applied in
  // its cut form does not cause a rename at every login.
  if (name != nullptr) pstrncpy(newName, name, 23);
  const bool rename = name != nullptr && newName[0] != 0 && ZQCompString(newName, gateway->name) != 0;
  if (!newSite && !rename && item == nullptr) return 0;
  uint8_t oldName[32];
  // The item is looked up under its present name; the copy means the table record is not needed
  // once the document is being processed.
  pstrncpy(oldName, gateway->name, 31);
  const ZELAdminScope scope;
  tOCB* folder = nullptr;
  int error = OpenZELGatewaysFolder(&folder);
  if (error != 0) return error;
  const int32_t index = FindNamed(folder, oldName, &error);
  tItemRec found;
  // The scan leaves the item it matched in the open folder.
  if (error == 0) found = folder->item;
  if (error == 0 && newSite) {
    ZQprintf("Set ZEL HostID to %ld\n", long(siteID));
    tOLink link;
    MakeOLink(found.Link(), kObjFormDoc, &link);
    const int32_t site = siteID;
    // The list describes a bare int32_t: the single field is at offset 0, so the address of site
    // serves as the structure.
    static const tFieldList kSite[] = {{kSiteField, kFKLong, kFVLong, 0, 0, 0},
                                       {0, kFKEnd, 0, 0, 0, 0}};
    error = UpdateFormData(link, &site, kSite);
    if (error == 0) error = ProcessGWFile(found, 0, 0);
  }
  if (error == 0 && rename) {
    ZQprintf("Set ZEL GW Name to %#s\n", newName);
    error = ChangeObjName(found, newName, kFullFolderRights, folder, nullptr, nullptr);
    // Read again after the rename, so that writing the item back does not restore a record from
    // before it.
    if (error == 0) error = ReadItem(*folder->ofr, uint32_t(index), &found);
    if (error == 0) {
      found.SetName(newName);
      error = WriteItem(*folder->ofr, uint32_t(index), &found);
    }
  }
  if (error == 0 && item != nullptr) *item = found;
  (void)CloseObj(folder, kCloseListNone);
  return error;
}

// A login that brings nothing new ends early in SetGetZELGWInfo, without opening the folder,
// because no item is asked for. An error is only reported, so the login goes on.
void ZELSetHostGWInfo(int32_t siteID, const uint8_t* name, int32_t calendarFlag) {
  const int error = SetGetZELGWInfo(siteID, name, nullptr, calendarFlag);
  if (error != 0) ReportErr("ZEL: Could not rename ZEL gateway", error);
}
