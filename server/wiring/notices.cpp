// The new-mail notify table and the service sessions: registrations from the UDP listener, notices
// through it, deliveries and read states told to both, and the directory service's login check;
// the monitor extension in slot 1, which takes the services' own answers; the message-waiting
// audit and the other work forms the server drives (a model applied to every member), the
// telephony requests, the services' configuration and the Internet services' names.
#include <cstring>

#include "extensions/host/dbhost.h"
#include "extensions/host/dbmonitor.h"
#include "extensions/trans/dbcti.h"
#include "extensions/trans/dbremgw.h"
#include "messaging/delivery/msglink.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/svcconfig.h"
#include "messaging/gateways/svcvoice.h"
#include "messaging/gateways/syncline.h"
#include "poadmin/models/modelform.h"
#include "postoffice/dir/odlookup.h"
#include "store/admincfg/admincfg.h"
#include "store/dispname/dispname.h"
#include "store/memform/formopen.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/userobj/userobj.h"
#include "messaging/notices/notifytable.h"
#include "server/login/login.h"
#include "server/login/loginverify.h"
#include "server/session/dispatch.h"
#include "server/session/engine.h"
#include "server/system/switches.h"
#include "seams/extensions/extensionseam.h"
#include "server/wiring/wiring.h"
#include "store/itemupd/itemupd.h"
#include "transport/datagram/dgramport.h"
#include "transport/port/portapi.h"

namespace {

tQVNetAddr AddressOf(const uint8_t* bytes) {
  tQVNetAddr address;
  static_assert(sizeof address == kNotifyAddrSize);
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

int IsInternetName(const tNameID& name) { return IsInternetNameID(name) ? 1 : 0; }

int IsVoiceUserCID(uint32_t clientID) {
  tClientRec entry{};
  int32_t match = 0;
  if (clientID == 0 || FindCID(int32_t(clientID), &match, &entry, 0) != 0 || match == 0) return 0;
  return IsVoiceUser(entry);
}

// A configuration folder of the administrator's desktop.
void LoadServiceConfig(int32_t kind, int16_t volume, int32_t dirID, int32_t mode) {
  if (dirID == 0) return;
  tOLink folder;
  folder.link.volume = volume;
  folder.link.dirID = dirID;
  folder.type = kObjFolder;
  CheckLoadServiceConfigFiles(folder, nullptr, kind, mode);
}

}  // namespace

void InstallNoticesAndServiceSessions() {
  InitServices();
  tNotifyServices notices;
  notices.send = [](const uint8_t* bytes, int16_t code, const uint8_t* record, uint32_t length) {
    tQVNetAddr address = AddressOf(bytes);
    return ServerNetReply(&address, code, record, length);
  };
  notices.sameAddress = [](const uint8_t* a, const uint8_t* b) {
    const tQVNetAddr first = AddressOf(a), second = AddressOf(b);
    return QVPCompareNetAddr(&first, &second, 1) == 0;
  };
  notices.addressText = [](const uint8_t* bytes, char* out, size_t room) {
    const tQVNetAddr address = AddressOf(bytes);
    (void)QVPNetAddrToStr(GetProtocolLCB(&address), &address, out, room);
  };
  SetNotifyServices(notices);
  gRegisterListenerProc = [](const tQVNetAddr* address, const uint8_t* name, const uint8_t* proof,
                             const char* text, uint16_t charset) {
    uint8_t bytes[kNotifyAddrSize];
    std::memcpy(bytes, address, sizeof bytes);
    (void)RegisterListener(bytes, name, proof, text, charset);
  };
  // Deliveries: the voice services and the notify table hear of the new item.
  tLinkServices links = LinkServices();
  links.notifyServices = [](int32_t event, uint32_t clientID, const tNameID*, int32_t nameClass) {
    NotifyServices(event, 0, clientID, nullptr, nameClass);
  };
  links.checkNotify = [](const tOLink& container, const uint8_t* shown, const tItemRec& item) {
    CheckNotify(container.link.volume, container.link.dirID, shown, item);
  };
  SetLinkServices(links);
  // Reads and logouts: the mailbox's unread state.
  tMailNotifyServices reads = MailNotifyServices();
  reads.setNotifyState = SetNotifyState;
  reads.notifyServices = NotifyServices;
  reads.isVoiceUser = IsVoiceUserCID;
  SetMailNotifyServices(reads);
  // The services' own transactions and the administrators' monitor forms.
  gDBMonitorEntry = DBServMonitorEntry;
  // The work forms the server drives: a model's application to every member (kind 121), the
  // message-waiting audit (2718).
  gWorkFormStepProc = [](tOCB* form) { return ApplyModelFormStep(form) || MWIAuditNext(form); };
  gWorkFormCloseProc = [](tOCB* form) {
    EndApplyModelForm(form);
    EndMWIAudit(form);
  };
  // A telephony service's call progress, queued to the session that called, goes to that
  // session's telephony transaction.
  ExtensionsSetTaskPartProc(DBPassTelephonyTaskPart);
  // The services' and gateways' remote administration (the open of object -4), and what a
  // gateway run downloads for it.
  ExtensionsSetRemGWAdminProc(DBOpenRemGWAdminHitList);
  ExtensionsSetGWPartProc(DBPassGWPart);
  // A user's call: to the callee (a client ID) or the number or name typed.
  tUserObjServices calls = UserObjServices();
  calls.ctiUpdate = [](uint32_t caller, uint32_t callee, ConstStringPtr name) {
    CTIUpdate(kCTICall, int32_t(callee), nullptr, int32_t(caller), name, 0, 0);
  };
  SetUserObjServices(calls);
  tAdminConfigServices admin = AdminConfigServices();
  admin.loadServiceConfig = LoadServiceConfig;
  SetAdminConfigServices(admin);
  tDispNameServices names = DispNameServices();
  names.isInternetName = IsInternetName;
  SetDispNameServices(names);
  links = LinkServices();
  links.isInternetName = IsInternetName;
  SetLinkServices(links);
  // Logins the directory service decides; a password goes only over a ciphered link.
  tServiceSessionServices services;
  services.linkCiphered = [](const tSessionRec* session) {
    return session->qvpLink != 0 && gLinkHasCASTProc(session);
  };
  services.serviceTrace = &SvcDbg;
  services.debugLevel = &DBDebug;
  services.openCTITrans = DBOpenCTITrans;
  services.serverReady = [] { return ServerReady != 0; };
  SetServiceSessionServices(services);
  // A saved configuration document of a service reloads that service.
  for (const uint16_t form : kServiceConfigForms)
    RegisterSpecialForm(form, [](uint16_t, const tItemRec& item) {
      UpdateIntServFile(item);
      return 0;
    });
  gDSGetAuthenticationProc = DSGetAuthentication;
}
