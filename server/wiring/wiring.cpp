#include "server/wiring/wiring.h"

#include <algorithm>
#include <cstring>

#include "base/console/zqconsole.h"
#include "messaging/delivery/deliver.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwrun.h"
#include "poadmin/audit/dirproc.h"
#include "poadmin/backlink/backlink.h"
#include "poadmin/buttons/buttons.h"
#include "poadmin/models/models.h"
#include "poadmin/permforms/pgconvert.h"
#include "poadmin/sysprof/sysprof.h"
#include "poadmin/users/users.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "server/login/accesssession.h"
#include "server/system/control.h"
#include "server/session/engine.h"
#include "server/requests/filexfer.h"
#include "server/login/keyexchange.h"
#include "server/login/login.h"
#include "server/login/loginprivs.h"
#include "server/login/logout.h"
#include "server/requests/objcopy.h"
#include "server/requests/objcreate.h"
#include "server/requests/objdelete.h"
#include "server/requests/objinfo.h"
#include "server/requests/objmove.h"
#include "server/requests/objopen.h"
#include "server/requests/objupdate.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "server/system/startup.h"
#include "server/requests/taskmsg.h"
#include "server/base/serverseams.h"
#include "store/access/access.h"
#include "store/access/accessinstall.h"
#include "store/chat/chat.h"
#include "store/docedit/docedit.h"
#include "store/docs/docinstall.h"
#include "store/io/qvmem.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/names/stuffname.h"
#include "store/object/objservices.h"
#include "store/pgforms/pgforms.h"
#include "store/retrieve/driveretr.h"
#include "store/retrieve/objdata.h"
#include "store/schema/schema.h"
#include "store/volumes/volumes.h"
#include "transport/port/portapi.h"

namespace {

constexpr uint32_t kTicksPerSecond = 60;

}  // namespace

// The memory forms' refresh timer (store/memform/formopen.h, whose reply names meet the
// engine's).
void SetTimedUpdate(tOCB* ocb, uint32_t ticks);

namespace {

// ---- Adapters: the engine's and the administration's routines in the slots' shapes ----

// Requests 64 and 65 and the new-user create: the user-information form opened to the client
// under the request's client reference, and the deleting of users.
int OpenUserForm(int32_t dirID, ConstStringPtr name, int32_t closeOp, const tClientRec* client,
                 const uint8_t*, int16_t clientRef, uint32_t filter) {
  // The prepared record gives a new user's class; the form fills the copy with what it shows.
  tClientRec entry{};
  if (client != nullptr) entry = *client;
  return OpenUserData(dirID, name, closeOp, &entry, nullptr, clientRef, nullptr, 0, filter);
}

int DeleteUser(int32_t dirID, ConstStringPtr name) { return DelUser(dirID, name); }

// A field of a user-information form stored by the client: its checks and the privileges view.
int UserFormFieldEdited(tOCB* form, const uint8_t* update) {
  return UserInfoFieldUpdate(form, uint16_t(ZQGetLE16(update + 2)));
}

// A To name edited into a user-information form: the privileges view the groups give.
void UserFormNameEdited(tOCB* form, const tNameID&) { (void)HandleUpdateUIF(form, 1, 0); }

// The administrator renamed: the administrator's user ID kept in memory follows.
void AdminRenamed(ConstStringPtr userID) {
  std::memcpy(AdminUserID, userID, std::min<size_t>(size_t(userID[0]) + 1, sizeof AdminUserID));
  if (AdminUserID[0] > 15) AdminUserID[0] = 15;
}

// ---- The table ----

// The user-record administration: the engine's administrator tests and the administrator's
// user ID kept in memory, the requests' services, the forms' close actions and the models.
void InstallUserAdministration() {
  tUserAdminServices services;
  services.isAdmin = IsAdmin;                        // engine: the administrator test
  services.canEditThisUser = CanEditThisUser;        // engine
  services.adminRenamed = AdminRenamed;              // engine: AdminUserID
  SetUserAdminServices(services);
  InstallUserAdmin();                                // users: the configuration form's parent
  InstallUserForms();                                // users: the user-information forms
  SetApplyNewUserModels(ApplyNewUserModels);         // models -> users
  SetRemodelUser(RemodelChangedUser);                // models -> users
  tUserRecordServices records;
  records.openUserData = OpenUserForm;               // users -> requests 64, 65
  records.delUser = DeleteUser;                      // users -> request 65
  SetUserRecordServices(records);
  tDocEditServices edits = DocEditServices();
  edits.userInfoField = UserFormFieldEdited;         // users -> part edits
  SetDocEditServices(edits);
  tNameServices names = NameServices();
  names.handleUpdateUIF = UserFormNameEdited;        // users -> names
  SetNameServices(names);
  tObjServices objects = ObjServices();
  objects.memFormClosing = ForgetUserForm;           // users -> the close of memory forms
  SetObjServices(objects);
}

// The store audit's stop conditions: the session tasks (the listeners' included) are alive and
// the server is not stopping.
void InstallAuditServices() {
  tAuditServices services;
  services.sessionsAlive = [] { return ActiveSessions > 0; };
  services.serverActive = [] { return ServerActive != 0; };
  SetAuditServices(services);
}

// The system profile form: who asks, and the engine's values outside the record.
void InstallSystemProfileForm() {
  tSysProfServices services;
  services.caller = SysProfCaller;
  services.loadAux = SysProfLoadAux;
  services.applyAux = SysProfApplyAux;
  SetSysProfServices(services);
  InstallSysProfForm();
}

}  // namespace

// The object store's own services in place of the defaults it starts with, each installer
// filling the slots named beside it.
void InstallStoreServices() {
  InstallItemWidening();         // schema -> the store's item widening
  InstallItemRecords();          // item records -> objects: objToItem
  InstallSessionMemoryBilling(); // session memory -> open objects: bill, credit, check
  InstallDocumentServices();     // documents -> objects: addItem, stuffAttach, history, partial
  InstallPGStoreServices();      // group folders -> privilege groups; new CIDs
  InstallAccessServices();       // access -> objects: noSpace, recycleItem, containerOpened
  InstallItemOps();              // item operations -> objects: removeItem
  InstallItemUpdates();          // item notices -> objects: globalItemUpdate
  InstallContainerFormsSaving(); // part edits -> objects: replaceFormsData
  InstallChatServices();         // chats -> objects, retrieval, user objects
  InstallVolumeServices();       // volumes -> objects: folderInfo, listingItem
  InstallBackLinks();            // back links -> subscriptions, item operations, tree deletes
  InstallModels();               // models -> privilege groups: checkMakeModel
  InstallPGFormConversion();     // permission forms -> old group forms
  InstallSystemProfileForm();    // engine -> the system profile form
}

void InstallServices() {
  // The library, the kernel and the console: the server's main routine, idle pass, commands,
  // reporter and crash dump; the program's shell runs ServerMain.
  ServerInstallServices();
  gServerHooks.serverMain = ServerMain;
  // The object store and the post-office administration.
  InstallStoreServices();
  InstallUserAdministration();
  InstallAuditServices();
  InstallAdminForms(AdminOK);    // form buttons: the engine's administrator test
  // The engine: replies, packet sizes, object data, and the request handlers.
  InstallReplyPath();                             // engine -> every reply of the store
  TransportSetPacketSizeProc(&QVPPacketSize);     // transports -> the size of object data
  InstallObjectDataSend();                        // retrieval -> objects: sendObjectData
  InstallKeyExchange();                           // pre-login 9, the encryption form
  InstallLogin();                                 // pre-login 4; the end of a login
  InstallTaskMessages();                          // sessions -> their task messages
  (void)SetRequestHandler(kReqLogout, doLogout);  // 5
  InstallObjOpen();                               // 7, 18, 52, 55, 61, 63, 66, 68; lookups
  InstallObjCreate();                             // 8, 10, 12, 13, 64, 65; privileges
  InstallObjUpdate();                             // 9
  InstallObjDelete();                             // 11
  InstallObjMove();                               // 15, 17
  InstallObjCopy();                               // 16
  InstallObjInfo();                               // 19, 20, 57
  InstallFileTransfers();                         // 21, 22, 27
  SetAccessSessionProc(DescribeAccessSession);    // login -> access lists and the disk quota
  InstallServerControl();                         // 46, 53
  gServiceRequestsProc = &ServiceRequests;        // the session task's pass
  // Messaging: the mail agent's delivery and the seam's submission and message text (the
  // delivery task and its journal start with the server, in PremiumServerMem).
  InstallMessaging();
  // The gateways: the table, the start-up walk's configuration documents, the store's look-ups,
  // the scheduler pass every minute; a run's session reset, line reset and end are the engine's.
  InstallGateways();
  tGWRunServices runs = GWRunServices();
  runs.resetSession = ResetSession;
  runs.resetLine = ResetLine;
  runs.endSession = [] { EndSession(0, 1); };
  SetGWRunServices(runs);
  gGWLoginLog = &gLoginLog;
  tUserRecordServices records = UserRecordServices();
  records.findGateway = [](ConstStringPtr name) {
    const int32_t slot = FindGateway(name);
    return (slot & 0x8000) != 0 ? -1 : int(slot);
  };
  SetUserRecordServices(records);
  // The post office's waits and reports: the console pumped while a wait lasts, its title, the
  // product line reported after midnight; open objects wait only while the server is active.
  gConIdleProc = ZQConIdle;
  gConSetTitleProc = ZQConUpdateTitle;
  gProductTextProc = [] { return GetProductText(nullptr); };
  SetOpenObjServerActive([] { return ServerActive; });
  // A completed desktop listing schedules its refresh on the memory forms' timer.
  SetDesktopRefreshProc([](tOCB* desktop, int32_t seconds) {
    SetTimedUpdate(desktop, uint32_t(std::max<int32_t>(seconds, 0)) * kTicksPerSecond);
  });
}
