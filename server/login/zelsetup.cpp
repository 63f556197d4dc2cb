#include "server/login/zelsetup.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <map>

#include "client/gateway/zelconfig.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/report.h"
#include "base/text/zqstring.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "server/login/autoreg.h"
#include "poadmin/users/users.h"
#include "postoffice/privs/privileges.h"
#include "server/session/engine.h"
#include "server/session/findopen.h"
#include "server/session/serviceloop.h"
#include "store/forms/formproc.h"
#include "store/admincfg/admincfg.h"
#include "store/object/objopen.h"
#include "store/record/objtypes.h"
#include "store/scan/scan.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/zelmain.h"
#include "base/format/zqprintf.h"
#include "store/io/openobj.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"

namespace {

constexpr int kUserIDMost = 15;
constexpr int kPasswordMost = 12;
// The password field's display attribute: typed (mode 0), to be confirmed (mode 1).
constexpr int32_t kAttrTyped = 2048;
constexpr int32_t kAttrConfirm = 128;
constexpr uint32_t kFormOpenFlags = 0x15660;
constexpr tSessReq kMsgForceOff = 7;
constexpr uint32_t kOwnerWork = 1u | 1u << 3 | 1u << 4 | 1u << 6 | 1u << 8 | 1u << 12 | 1u << 14 |
                                1u << 15 | 1u << 17 | 1u << 19 | 1u << 20 | 1u << 23 | 1u << 24;

struct tQuickShown {
  uint8_t settings[256];
  uint8_t userID[kUserIDMost + 1];
  uint8_t password[kPasswordMost + 1];
  int32_t attribute;
  int16_t mode;
  int16_t mode2;
};
const tFieldList kQuickShownFields[] = {
    {1000, kFKPString, kFVString, int16_t(offsetof(tQuickShown, settings)), 255, 0},
    {1001, kFKPString, kFVString, int16_t(offsetof(tQuickShown, userID)), kUserIDMost, 0},
    {1002, kFKPString, kFVString, int16_t(offsetof(tQuickShown, password)), kPasswordMost, 0},
    {1002, kFKLong, kFVLong114, int16_t(offsetof(tQuickShown, attribute)), 0, 0},
    {1012, kFKShort, kFVShort, int16_t(offsetof(tQuickShown, mode)), 0, 0},
    {1013, kFKShort, kFVShort, int16_t(offsetof(tQuickShown, mode2)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};
// What is read back: the texts and the mode (the attribute row is the client's).
const tFieldList kQuickReadFields[] = {
    {1000, kFKPString, kFVString, int16_t(offsetof(tQuickShown, settings)), 255, 0},
    {1001, kFKPString, kFVString, int16_t(offsetof(tQuickShown, userID)), kUserIDMost, 0},
    {1002, kFKPString, kFVString, int16_t(offsetof(tQuickShown, password)), kPasswordMost, 0},
    {1012, kFKShort, kFVShort, int16_t(offsetof(tQuickShown, mode)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};

void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

void SetText(uint8_t* at, const uint8_t* text, int most) {
  static const uint8_t kEmpty[1] = {0};
  pstrncpy(at, text != nullptr ? text : kEmpty, most);
}

// The password typed in the first showing, kept for the session's confirmation.
struct tKept {
  uint8_t password[kPasswordMost + 1] = {0};
};
std::map<const tSessionRec*, tKept> gKept;

void Forget(const tSessionRec* session) {
  const auto it = gKept.find(session);
  if (it == gKept.end()) return;
  Wipe(it->second.password, sizeof it->second.password);
  gKept.erase(it);
}

// Once the post office has its owner nobody else is set up or registered, whatever the
// registration bits say.
int QuickConfigForm(const uint8_t* userID, const uint8_t* password, int32_t mode) {
  if (SysProfile.ownerCID != 0) return kAutoRegNotAllowed;
  return OpenZELQuickConfigFormHere(userID, password, mode);
}

bool QuickFormRequestAllowed(int16_t code, const uint8_t* request);
bool (*gPreviousRegistering)(int16_t, const uint8_t*) = nullptr;

bool QuickFormRequestAllowed(int16_t code, const uint8_t* request) {
  if (gPreviousRegistering != nullptr && gPreviousRegistering(code, request)) return true;
  constexpr int16_t kReqUpdate = 9, kReqInsert = 10, kReqClose = 12;
  if (code != kReqUpdate && code != kReqInsert && code != kReqClose) return false;
  int16_t objID = 0;
  std::memcpy(&objID, request, sizeof objID);
  return MemFormID(FindOpen(objID, nullptr)) == uint16_t(kZELQuickForm);
}

// Registers the owner: a regular user with the user ID and password, the post office's owner
// from now on; registration is offered no more.
int RegisterOwner(const uint8_t* userID, const uint8_t* password) {
  tClientRec entry{};
  tUserProfile profile{};
  SetText(entry.userID, userID, kUserIDMost);
  CtoPstrncpy(entry.lastName, kZELOwnerLastName, 31);
  SetText(profile.bytes + kUPLoginPassword, password, kPasswordMost);
  // The owner is the home server's account: a user ID taken here already is refused, never
  // changed.
  tClientRec existing{};
  int32_t match = 0;
  int error = FindUser(entry.userID, &match, &existing, 0) == 0 && match != 0 ? kAutoRegTaken : 0;
  // A regular user with the post office's default privileges (a cleared profile holding the
  // password), not a self-registered stranger's.
  entry.kind = 1;
  // Before any privilege group exists the owner's own privileges are what a user works with in
  // the own mailbox: the desktop login, creating, replying, uploading, sending, downloading and
  // opening, updating documents and changing the own password.
  tPrivileges own{};
  ProfilePrivs(profile, &own);
  own.privFlags |= kOwnerWork;
  SetProfilePrivs(&profile, own);
  if (error == 0) error = int(AddNewUser(&entry, &profile, 0));
  if (error == 0) {
    Report("ZEL: Registered %#s", entry.userID);
    SysProfile.ownerCID = entry.cid;
    SysProfile.loginFlags = uint16_t(SysProfile.loginFlags & ~kAutoRegRegular);
    SysProfile.zelSetting1 = 1;  // unknown names via the home server
    SysProfile.zelSetting2 = 0;  // unknown sites not
  }
  Wipe(&profile, sizeof profile);
  return error;
}

// The home-server gateway's document as the set-up writes it.
struct tGatewayDoc {
  int16_t connKind = 6;            // a settings document of the desktop client
  uint8_t userID[kUserIDMost + 1] = {0};
  uint8_t password[kPasswordMost + 1] = {0};
  uint8_t account[16] = {0};       // the local account whose mailbox holds mail for the home server
  uint8_t settings[256] = {0};
  int16_t keepRead = 1;            // taken-in items stay on the home server, marked read
  int16_t sync = 2;                // site and directory
  int16_t queued = 1;              // a run as soon as one message waits
  int16_t periodicCount = 1;       // every hour
  int32_t periodicUnit = 3600;
  int16_t pullOffline = 1, pullMailbox = 1, pullCalendar = 1;
  int32_t sizeLimit = 0;
};
#define GWDOC(id, kind, type, member, length) \
  {id, kind, type, int16_t(offsetof(tGatewayDoc, member)), length, 0}
const tFieldList kSimpleGWConfigForm[] = {
    GWDOC(1101, kFKShort, kFVShort, connKind, 0),
    GWDOC(1196, kFKPString, kFVString, userID, kUserIDMost),
    GWDOC(1103, kFKPString, kFVString, password, kPasswordMost),
    GWDOC(1102, kFKPString, kFVString, account, 15),
    GWDOC(1205, kFKPString, kFVString, settings, 255),
    GWDOC(1199, kFKShort, kFVShort, keepRead, 0),
    GWDOC(1200, kFKShort, kFVShort, sync, 0),
    GWDOC(1140, kFKShort, kFVShort, queued, 0),
    GWDOC(1203, kFKShort, kFVShort, periodicCount, 0),
    GWDOC(1204, kFKLong, kFVLong, periodicUnit, 0),
    GWDOC(1207, kFKShort, kFVShort, pullOffline, 0),
    GWDOC(1210, kFKShort, kFVShort, pullMailbox, 0),
    GWDOC(1214, kFKShort, kFVShort, pullCalendar, 0),
    GWDOC(1211, kFKLong, kFVLong, sizeLimit, 0),
    {0, kFKEnd, 0, 0, 0, 0}};
#undef GWDOC

constexpr char kGatewayName[] = "_QV_ZELGate";
constexpr char kGatewayAccount[] = "_QV_ZEL";
constexpr int16_t kGatewayIcon = 23001;
constexpr uint16_t kGatewayForm = 126;

// Writes the home-server gateway's document into the administrator's Gateways folder, loads it
// into the gateway table and forces its first run.
int ConfigureGateway(const uint8_t* settings, const uint8_t* userID, const uint8_t* password) {
  // The set-up writes into the administrator's folder on the administrator's behalf.
  const ZELAdminScope scope;
  tOCB* folder = nullptr;
  int error = OpenZELGatewaysFolder(&folder);
  if (error != 0) return error;
  uint8_t name[32];
  CtoPstrncpy(name, kGatewayName, 23);
  tOCB* parent = folder;
  tOCB* document = nullptr;
  int32_t index = -1;
  error = ItemCreate(kObjFormDoc, name, kGatewayIcon, &parent, &index, &document, nullptr,
                     kGatewayForm, nullptr, nullptr, 0);
  tItemRec item{};
  if (error == 0) {
    tGatewayDoc doc;
    SetText(doc.userID, userID, kUserIDMost);
    SetText(doc.password, password, kPasswordMost);
    CtoPstrncpy(doc.account, kGatewayAccount, 15);
    SetText(doc.settings, settings, 255);
    error = PutFormStruct(document, &doc, kSimpleGWConfigForm, 0);
    if (error == 0) document->ofr->dirty |= 1;
    Wipe(&doc, sizeof doc);
    const int closed = CloseObj(document, kCloseListNone);
    if (error == 0) error = closed;
    item = folder->item;
  }
  if (error == 0) error = ProcessGWFile(item, 1, 0);
  if (error == 0) {
    (void)ForceGateway(name, 0);
    ZQprintf("ZEL Config: Gateway configured.\n");
  }
  (void)CloseObj(folder, kCloseListNone);
  return error;
}

}  // namespace

int ZELSetAdminPassword(const uint8_t* oldPassword, const uint8_t* newPassword) {
  // Only the owner's own authenticated session moves the administrator's password.
  if (sgd == nullptr || SysProfile.ownerCID == 0 || int32_t(sgd->clientID) != SysProfile.ownerCID ||
      sgd->noProfile != 0)
    return kAutoRegNotAllowed;
  tClientRec admin{};
  int32_t match = 0;
  int error = FindUser(AdminUserID, &match, &admin, 0);
  if (error == 0 && (match != 1 || ZQCompString(admin.userID, AdminUserID) != 0)) error = 1003;
  tUserProfile profile{};
  if (error == 0)
    error = RWUserProf(admin.homeVolume, admin.homeFolder, 1, &profile, nullptr, kUPIONoTable, nullptr);
  // The administrator's password follows the owner's while it is the owner's old one (or none
  // at all on a fresh post office); one set on its own is kept. Never its user ID by default.
  uint8_t* stored = profile.bytes + kUPLoginPassword;
  static const uint8_t kEmpty[1] = {0};
  const uint8_t* old = oldPassword != nullptr ? oldPassword : kEmpty;
  if (error == 0 && ZQCompString(stored, old) == 0) {
    std::memset(stored, 0, kPasswordMost + 1);
    SetText(stored, newPassword, kPasswordMost);
    error = RWUserProf(admin.homeVolume, admin.homeFolder, 0, &profile, nullptr, kUPIONoTable,
                       nullptr);
  }
  if (error != 0) ReportErr("Save admin PW", error);
  Wipe(&profile, sizeof profile);
  return error;
}

int OpenZELQuickConfigFormHere(const uint8_t* userID, const uint8_t* password, int32_t mode) {
  (void)password;  // never shown: the confirmation keeps the field empty
  tOCB* form = nullptr;
  int error = CreateMemoryForm(kZELQuickForm, &form);
  if (error != 0) return error;
  tQuickShown shown{};
  SetText(shown.userID, userID, kUserIDMost);
  shown.attribute = mode == 0 ? kAttrTyped : kAttrConfirm;
  shown.mode = int16_t(mode);
  shown.mode2 = int16_t(mode);
  error = PutFormStruct(form, &shown, kQuickShownFields, 0);
  Wipe(&shown, sizeof shown);
  if (error == 0) {
    form->access = kFormOpenFlags;
    error = BeginUnsolMemFormOpen(form);
  }
  if (error != 0) (void)CloseObj(form, kCloseListNone);
  return error;
}

int DoZELConfig(tOCB* form, int32_t saving, int32_t /*changed*/, int32_t /*extra*/) {
  // Only a registering session sets the post office up.
  if (saving == 0 || sgd == nullptr || sgd->noProfile == 0) return 0;
  tSessionRec* session = sgd;
  tQuickShown fields{};
  int error = ReadOpenForm(form, &fields, kQuickReadFields);
  if (error == 0 && fields.mode == 0) {
    if (fields.password[0] != 0) SetText(gKept[session].password, fields.password, kPasswordMost);
    error = OpenZELQuickConfigFormHere(fields.userID, nullptr, 1);
    if (error != 0) ReportErr(error, "Register ZEL: %#s", fields.userID);
    Wipe(&fields, sizeof fields);
    return error;
  }
  uint8_t userID[kUserIDMost + 1] = {0};
  uint8_t password[kPasswordMost + 1] = {0};
  int settingsError = 0;
  if (error == 0) {
    int16_t portType = 0;
    settingsError = ZELOpenQVPCfg(fields.settings, &portType, nullptr, userID, password);
    // What the person typed goes before the document's.
    if (fields.userID[0] != 0) SetText(userID, fields.userID, kUserIDMost);
    if (fields.password[0] != 0) {
      SetText(password, fields.password, kPasswordMost);
    } else if (gKept.count(session) != 0 && gKept[session].password[0] != 0) {
      SetText(password, gKept[session].password, kPasswordMost);
    }
    error = userID[0] == 0 || password[0] == 0 ? kAutoRegNoLastName : 0;
  }
  Forget(session);
  if (error == 0 && SysProfile.ownerCID != 0) error = kAutoRegNotAllowed;
  if (error == 0) error = RegisterOwner(userID, password);
  if (error == 0 && settingsError != 0) {
    // The owner is registered all the same; the administrator is told what is missing.
    ReportErr(settingsError, "ZEL: Settings document %#s", fields.settings);
    GWMailReport(kZELMailSetupIncomplete, 0, settingsError);
  }
  if (error == 0) {
    // The owner stays registered when the gateway cannot be configured; the run waits.
    if (const int gateway = ConfigureGateway(fields.settings, userID, password)) {
      ReportErr(gateway, "Register ZEL: %#s", userID);
      GWMailReport(kZELMailSetupFailed, 0, gateway);
    }
  }
  if (error == 0) {
    error = CompleteAutoLogin(userID, password);
    session = sgd;
    if (error == 0) error = DoAutoConfirm(form, 1, 0, 0);
    // A post office without an administrator's password gets the owner's.
    if (error == 0) (void)ZELSetAdminPassword(nullptr, password);
  }
  if (error != 0) {
    ReportErr(error, "Register ZEL: %#s", userID);
    // A post office that has its owner already was not being set up: nothing to tell.
    if (error != kAutoRegNotAllowed) GWMailReport(kZELMailSetupFailed, 0, error);
    if (session->noProfile != 0) {
      uint8_t force[kTaskMsgDataSize] = {};
      const int32_t forced = 1;
      std::memcpy(force, &forced, sizeof forced);
      (void)SendSingleSessReq(session, kMsgForceOff, force);
    }
  }
  Wipe(&fields, sizeof fields);
  Wipe(password, sizeof password);
  return error;
}

void InstallZELSetup() {
  tMessagingServices services = MessagingServices();
  services.zelQuickConfigForm = QuickConfigForm;
  MessagingSetServices(services);
  RegisterMemFormAction(uint16_t(kZELQuickForm), DoZELConfig);
  if (gRegisteringRequestProc != QuickFormRequestAllowed) {
    gPreviousRegistering = gRegisteringRequestProc;
    gRegisteringRequestProc = QuickFormRequestAllowed;
  }
}
