#include "server/wiring/wiring.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "base/console/zqconsole.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "client/gateway/gwinstall.h"
#include "client/gateway/gwkeypin.h"
#include "client/gateway/zelconfig.h"
#include "extensions/host/dbhost.h"
#include "messaging/gateways/zelstatus.h"
#include "messaging/gateways/zelautocreate.h"
#include "messaging/gateways/zelmain.h"
#include "server/login/zelsetup.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/calendar/scheduler.h"
#include "messaging/delivery/deliver.h"
#include "messaging/delivery/msglink.h"
#include "messaging/delivery/receipts.h"
#include "messaging/rules/dlblock.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/profiles.h"
#include "messaging/unread/sysidtab.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/siteroutes.h"
#include "poadmin/audit/dirproc.h"
#include "poadmin/audit/storeaudit.h"
#include "poadmin/backlink/backlink.h"
#include "poadmin/buttons/buttons.h"
#include "poadmin/models/models.h"
#include "poadmin/permforms/direntry.h"
#include "poadmin/permforms/pgconvert.h"
#include "poadmin/permforms/permforms.h"
#include "poadmin/sysprof/sysprof.h"
#include "poadmin/users/users.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/voltable.h"
#include "store/admincfg/admincfg.h"
#include "zqfile/fid/cfidfile.h"
#include "server/login/accesssession.h"
#include "server/login/autoreg.h"
#include "server/system/commands.h"
#include "server/system/control.h"
#include "server/system/controlform.h"
#include "server/session/dispatch.h"
#include "server/session/engine.h"
#include "server/session/findopen.h"
#include "server/requests/changeservices.h"
#include "store/lookup/lookup.h"
#include "server/requests/filexfer.h"
#include "server/requests/itemexpiry.h"
#include "server/login/keyexchange.h"
#include "server/login/login.h"
#include "server/login/loginprivs.h"
#include "server/login/loginprofile.h"
#include "server/login/logout.h"
#include "server/login/passwords.h"
#include "server/requests/msgcopy.h"
#include "server/requests/msgreply.h"
#include "server/requests/nameval.h"
#include "server/requests/userlist.h"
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
#include "server/system/priority.h"
#include "server/system/startup.h"
#include "server/requests/send.h"
#include "server/requests/talk.h"
#include "server/requests/taskmsg.h"
#include "server/base/serverseams.h"
#include "server/session/hold.h"
#include "server/system/switches.h"
#include "server/system/crashcontext.h"
#include "server/system/dropout.h"
#include "server/system/maintenance.h"
#include "server/system/status.h"
#include "server/system/systasks.h"
#include "store/access/access.h"
#include "store/audit/itemaudit.h"
#include "store/copy/copyobj.h"
#include "store/access/accessinstall.h"
#include "store/chat/chat.h"
#include "store/docedit/docedit.h"
#include "store/dispname/dispname.h"
#include "store/docs/docinstall.h"
#include "store/getinfo/getinfo.h"
#include "store/io/qvmem.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/names/stuffname.h"
#include "store/object/objservices.h"
#include "store/pgforms/pgforms.h"
#include "store/profile/userprof.h"
#include "store/record/objtypes.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "messaging/gateways/multisite.h"
#include "messaging/gateways/syncdoc.h"
#include "messaging/gateways/syncline.h"
#include "store/retrieve/retrservices.h"
#include "store/object/objopen.h"
#include "store/schema/schema.h"
#include "store/sessobj/sessobj.h"
#include "store/treedel/treedel.h"
#include "store/userobj/userobj.h"
#include "store/volumes/volumes.h"
#include "task/zqtask.h"
#include "task/zqthread.h"
#include "transport/port/portapi.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/fid/mirrorfile.h"

namespace {

constexpr uint32_t kTicksPerSecond = 60;
constexpr int kNoSuchSession = 1051;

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

// ---- The close path: what saving and closing an object tells the client and names on disk ----

// The closed object's item record (the parent's current item) to the client, marked new when
// the record was new.
void SendClosedItem(int32_t clientObjID, int32_t index, tOCB* parent, int32_t newItem) {
  (void)SendItemData(clientObjID, index, parent, newItem != 0 ? kSendItemNewBit : 0);
}

// A changed attachment record of the document to the client; a chat's other participants hear
// of it as operation 102. Sending an attachment goes through the document's current item, which
// the close still holds, so it is kept.
void UpdateAttach(tOCB* document, int32_t index) {
  const tItemRec item = document->item;
  int32_t number = index;
  int32_t done = 0;
  (void)SendAttach(document, &number, &done, 0);
  document->item = item;
  if (document->objType != kObjChat) return;
  uint8_t request[kReplyRecordSize] = {};
  ZQPutLE16(request, uint16_t(document->clientObjID));
  ZQPutLE16(request + 2, uint16_t(kChatAttachment));
  ZQPutLE16(request + 4, uint16_t(index));
  (void)SendChatOp(document, kChatAttachment, request);
}

// Deletes the object quietly, as one reference and not as a tree.
int PhysDeleteQuietly(const tOLink& link) { return PhysDelete(link, 0, link.type, 0, 1, nullptr); }

// The file name of a new object: a new client ID for a message of a mail-list form (the
// document's name is its identity), else the date-time name of its type. A name that a file of
// the folder already holds (a restart within the second) is passed over for the next one; once
// the 256 names of a second are all taken (more than 256 new objects of the type in the folder
// within one second), the names of the seconds after it are tried.
int NewObjectName(uint16_t type, uint32_t kind, int16_t volume, int32_t dirID,
                  uint8_t name[32]) {
  if (ObjHasProp(type, kPropMessage) && MailListFormID(kind) != 0) return NewCIDName(name);
  return FolderFreeName(type, int32_t(kind), volume, dirID, name);
}

// ---- The profile tests of item creation and moves ----

int NoCalendarYet() {
  return sgd != nullptr && sgd->userProfile != nullptr ? ProfileNoCalendar(*sgd->userProfile) : 0;
}
int NewSequenceOption() {
  return sgd != nullptr && sgd->userProfile != nullptr ? ProfileOption100(*sgd->userProfile) : 0;
}
int MarkMovedNew(tUPShared* profile) { return profile != nullptr ? ProfileOption100(*profile) : 0; }

// ---- Names, chats and models ----

// Invites the user the name identifies to the chat: the user is found among the logged-in
// sessions by client ID (an invitation reaches only those; none: 1051).
int InviteNamedUser(tOCB* chat, const tNameID& name) {
  tClientRec invitee;
  if (sgd == nullptr || FastCID(int32_t(name.ClientID()), &invitee) == 0) return kNoSuchSession;
  return InviteChat(sgd->clientID, sgd->userID, invitee.userID, chat);
}

// A field of a chat: its transcript and moderation flags follow; the field is stored as well.
int ChatFieldEdited(tOCB* chat, const uint8_t* update, int* handled) {
  *handled = 0;
  ChatFlagFieldUpdate(chat, update);
  return 0;
}

// The session user may rename directory objects.
int MayRenameObjects() {
  return sgd != nullptr && sgd->privs != nullptr && (sgd->privs->privFlags2 & kPriv2Rename) != 0
             ? 1
             : 0;
}

// Where the profile keeps the disk space its user has used.
uint8_t* DiskSpaceUsed(tUPShared* profile) {
  return profile != nullptr ? profile->profile.bytes + UserProf::kKBytesUsed : nullptr;
}

// A changed group entry pushed to the logged-in sessions.
void PushGroupEntry(const tClientRec& entry, int32_t kind) { (void)UpdatedCR(entry, 0, kind); }

// ---- Subscriptions named in an access list, the user-record detour ----

// The item that stands for the access list's conference: the item at the list's position in the
// container it was opened from (its protected mark cleared), else one made from the list itself.
tItemRec ConferenceItem(tOCB* acl) {
  tItemRec item;
  if (acl->parent != nullptr && acl->parent->ofr != nullptr && acl->itemIndex >= 0 &&
      ReadItem(*acl->parent->ofr, uint32_t(acl->itemIndex), &item) == 0) {
    item.SetFlags(uint16_t(item.Flags() & ~kItemProtected));
    return item;
  }
  MakeItemRec(acl, &item);
  return item;
}

// A user named into the subscriptions: the conference goes onto the user's desktop, at the next
// free place, and the user's sessions hear of it. The conference's back link to that desktop is
// appended to its list (the client's position is not kept: the list follows its back links).
int SubscribeNamedUser(tOCB* acl, const tNameID& name, int32_t /*position*/) {
  tItemRec item = ConferenceItem(acl);
  int32_t index = -1;
  return Subscribe(name.HomeVolume(), name.HomeDirID(), nullptr, &item, &index, 1,
                   name.ClientID(), 1, 1);
}

// The subscription at the position taken out: the link item on that desktop and its back link.
int RemoveListedSubscription(tOCB* acl, int32_t position) {
  if (acl->ofr == nullptr) return 1015;
  return RemoveSubscription(acl->ofr->link, position, 0, 0, nullptr);
}

// Another user's resume asked for by someone who edits users: that user's record form instead.
int OpenUserRecord(const tClientRec& target, int16_t clientRef) {
  return OpenUser(kCloseOpOpenUser, target.cid, target.userID, clientRef, 0);
}

// A name put into a form field that holds names (lists above 1000): the field's record at the
// position gets the text (a string value), a new element for an insert; a delete takes the
// record out.
int StuffFormFieldName(tOCB* ocb, int32_t list, int32_t position, const uint8_t* text,
                       int32_t op) {
  if (op != kNameInsert && op != kNameReplace && op != kNameDelete) return 1017;
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  int error = LoadFormsData(ocb, &base, &length, nullptr, &data);
  if (error != 0) return error;
  uint8_t value[2 + 256];
  ZQPutBE16(value, kFVString);
  std::memcpy(value + 2, text, size_t(text[0]) + 1);
  const int32_t size = op == kNameDelete ? 0 : 3 + text[0];
  const int32_t mode = op == kNameInsert ? kRecWriteAt : op == kNameReplace ? kRecReplace
                                                                            : kRecDelete;
  error = smWriteRec(data, base, &length, uint16_t(list), position, size,
                     op == kNameInsert ? kRecPosInsertElement : 0, mode,
                     op == kNameDelete ? nullptr : value);
  if (error != 0) return error;
  SetFormsDataLength(ocb, length);
  ocb->ofr->dirty |= 1;
  return 0;
}

// ---- What the session's link and client tell the store ----

// The session link's measured transfer rate in bytes per second, 0 when unknown.
int32_t SessionLinkRate() {
  if (sgd == nullptr || sgd->qvpLink == 0) return 0;
  uint32_t state = 0;
  tQVPStatus status;
  if (QVPStatus(sgd->qvpLink, &state, &status) != 0) return 0;
  return std::max<int32_t>(status.throughput, 0);
}

// The connection text of the current session's link (report lines): the protocol its client
// kind speaks, else the port type; a line that is no network line and reports a modem speed
// adds " @" and that speed. A link that is not the current session's has none.
void LinkProtocolText(uint32_t link, char* out) {
  out[0] = 0;
  const tSessionRec* session = sgd;
  if (link == 0 || session == nullptr ||
      (link != session->qvpLink && link != session->cmdLineLink))
    return;
  const char* name = nullptr;
  switch (session->clientKind) {
    case 14: name = "HTTP"; break;
    case 15: name = "POP3"; break;
    case 16: name = "IMAP"; break;
    case 18: name = "LDAP"; break;
    case 19: name = "FTP"; break;
    case 20: name = "JAVA"; break;
    case 26: name = "CIFS"; break;
    default: name = PortTypeToString(session); break;
  }
  uint32_t state = 0;
  tQVPStatus status;
  if (session->direct == 0 && session->portType != 16 && session->portType != 18 &&
      QVPStatus(link, &state, &status) == 0 && status.speed <= 8) {
    ZQsnprintf(out, kProtocolTextSize - 1, "%s @%s", name,
               enums(status.speed, "300 1200 2400 4800 9600 19200 38400 14400 57600"));
  } else {
    ZQsnprintf(out, kProtocolTextSize - 1, "%s", name);
  }
}

// The peer's address of a link from its status (statistics lines); "" without one.
void LinkAddressText(uint32_t link, char* out) {
  out[0] = 0;
  uint32_t state = 0;
  tQVPStatus status;
  if (link == 0 || QVPStatus(link, &state, &status) != 0) return;
  ZQsnprintf(out, kClientAddressSize - 1, "%s", status.remoteAddr);
}

void InstallSessionLinkAndClient() {
  tSessObjServices objects;
  objects.linkRate = SessionLinkRate;             // transports -> the archive form's estimate
  SetSessObjServices(objects);
  tDispNameServices names = DispNameServices();
  names.isGraphicalClient = [](const tSessionRec& session) {  // login -> shown names
    return GraphicalClient(session.clientKind) ? 1 : 0;
  };
  SetDispNameServices(names);
  TransportSetProtocolTextProc(LinkProtocolText);  // sessions -> report lines
  TransportSetAddressTextProc(LinkAddressText);    // transports -> statistics lines
}

// The session user's unread marks of conferences, as the change requests see them: a message
// moved out unread, a conference or one of its items marked read or unread.
tUPShared* SessionProfile() { return sgd != nullptr ? sgd->userProfile : nullptr; }

tUID ItemUID(const tItemRec& item) { return tUID{item.Sequence(), int16_t(item.MsgNumber())}; }

void InstallUnreadMarks() {
  tChangeServices services = ChangeServices();
  services.confUnRead = [](tOCB* conference, const tItemRec& item) {
    if (conference == nullptr || conference->ofr == nullptr) return 0;
    const tDiskLink& home = conference->ofr->link.link;
    return ConfUnRead(SessionProfile(), home.volume, home.dirID, ItemUID(item), 0, 0) == 1 ? 1
                                                                                         : 0;
  };
  services.confClrAll = [](const tItemRec& conference, uint32_t mark) {
    const tDiskLink home = conference.Link();
    return ConfClrAll(SessionProfile(), home.volume, home.dirID, mark);
  };
  services.confClrUnRead = [](tOCB* conference, const tItemRec& item, int32_t) {
    if (conference == nullptr || conference->ofr == nullptr) return 0;
    const tDiskLink& home = conference->ofr->link.link;
    return ConfClrUnRead(SessionProfile(), home.volume, home.dirID, ItemUID(item), nullptr);
  };
  services.confSetUnRead = [](tOCB* conference, const tItemRec& item) {
    if (conference == nullptr || conference->ofr == nullptr) return 0;
    const tDiskLink& home = conference->ofr->link.link;
    return ConfSetUnRead(SessionProfile(), home.volume, home.dirID, ItemUID(item));
  };
  services.currentSysID = [](const tItemRec& conference) {
    const tDiskLink home = conference.Link();
    return GetMaxSysID(home.volume, home.dirID);
  };
  SetChangeServices(services);
}

// The privilege groups' download block lists: the file transfers (a file's type and creator and
// its name) and the attachments opened by name (their name alone), against the All Users group
// and the groups of the session user's directory entry.
const uint8_t* SessionGroups() {
  return sgd != nullptr && sgd->userRec != nullptr ? sgd->userRec->pgList : nullptr;
}

void InstallDownloadBlocks() {
  tChangeServices changes = ChangeServices();
  changes.checkBlockedDownload = [](const uint8_t* typeCreator, const uint8_t* name) {
    uint32_t type = 0, creator = 0;
    std::memcpy(&type, typeCreator, 4);
    std::memcpy(&creator, typeCreator + 4, 4);
    return CheckBlockedDownload(name, type, creator, SessionGroups()) != 0 ? kAttachmentBlocked : 0;
  };
  SetChangeServices(changes);
  tSpecialServices special = SpecialServices();
  special.checkBlockedDownload = [](const tItemRec& item) {
    return CheckBlockedDownload(item.Name(), 0, 0, SessionGroups()) != 0 ? kAttachmentBlocked : 0;
  };
  SetSpecialServices(special);
}

// The fields the scheduler of an event form takes while the form is still being sent.
void InstallSchedulerPicker() {
  tChangeServices changes = ChangeServices();
  changes.schedulerPickerField = [](tOCB* form, const uint8_t* request) {
    return form->ofr != nullptr && ObjHasProp(uint32_t(form->objType), kPropDocument) &&
                   form->ofr->Doc()->FormID() == 161
               ? IsCalSchedulerPickerEvent(ZQGetLE16(request + 2))
               : 0;
  };
  SetChangeServices(changes);
}

// Subscriptions edited through access lists, the resume's detour to the user-record form, and
// the tree deletion through the audit's folder callback.
void InstallSubscriptionsAndUserRecords() {
  tNameServices names = NameServices();
  names.subscribe = SubscribeNamedUser;                // user objects, back links -> list 30
  names.removeSubscription = RemoveListedSubscription; // back links -> list 30
  names.stuffFormName = StuffFormFieldName;            // part edits -> names in form fields
  SetNameServices(names);
  tUserObjServices users = UserObjServices();
  users.openUser = OpenUserRecord;                     // requests 64, 65 -> user objects
  SetUserObjServices(users);
  tTreeDelServices trees = TreeDelServices();
  trees.dirProc = DirProc;                             // the audit -> tree deletion
  SetTreeDelServices(trees);
}

// ---- The table ----

// The user-record administration: the engine's administrator tests and the administrator's
// user ID kept in memory, the requests' services, the forms' close actions and the models.
void InstallUserAdministration() {
  tUserAdminServices services;
  services.isAdmin = IsAdmin;                        // engine: the administrator test
  services.canEditThisUser = CanEditThisUser;        // engine
  services.adminRenamed = AdminRenamed;              // engine: AdminUserID
  services.directoryChanged = SiteEntryChanged;     // routes follow their entries
  SetUserAdminServices(services);
  tSiteServices sites = SiteServices();
  sites.adminLog = [] { return RemAdminLog != 0 ? 1 : 0; };  // the batch trace switch
  SetSiteServices(sites);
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
  services.holdForBackup = HoldTaskForBackup;  // the audit parks for a snapshot hold too
  // Messaging: the SysID table's audit; the administrator's notices of the audit, from their
  // string lists.
  services.auditSysIDTable = AuditSysIDTable;
  // The reminder queue: re-sorted and unmarked at the start, each person's entry confirmed,
  // the entries of users that are gone dropped at the end.
  services.beginAlarmQueue = BeginAuditAlarmQueue;
  services.confirmAlarmEntry = ConfirmUserAlarmEntry;
  services.purgeAlarmQueue = PurgeAlarmQueue;
  services.adminMail = [](int32_t list, const char* a, const char* b, const char* c) {
    (void)AdminMail(int16_t(list), nullptr, nullptr, 0, nullptr, a, b, c);
  };
  // The audit's status text is kept in the server statistics.
  services.statusText = [](const char* text) {
    const size_t length = strnlen(text, sizeof gStats.auditStatus - 1);
    gStats.auditStatus[0] = uint8_t(length);
    std::memcpy(gStats.auditStatus + 1, text, length);
  };
  SetAuditServices(services);
}

// The system profile form: who asks, and the engine's values outside the record.
void InstallSystemProfileForm() {
  tSysProfServices services;
  services.caller = SysProfCaller;
  services.loadAux = SysProfLoadAux;
  services.applyAux = SysProfApplyAux;
  services.scheduleAudit = ScheduleNextAudit;  // new audit hours: the window computed again
  // The profile's server priority, as the console's menu sets it (nice 10 is low, 5 medium,
  // 0 high).
  services.setPriority = [](int niceValue) {
    SetServerPriorityClass(int16_t(niceValue >= 10 ? 2 : niceValue > 0 ? 1 : 0));
    return 0;
  };
  SetSysProfServices(services);
  InstallSysProfForm();
}

// The close path: the client told of a saved item and of a changed attachment, a new object
// kept or undone, objects deleted quietly and new objects named.
void InstallClosePath() {
  tObjServices objects = ObjServices();
  objects.sendItemData = SendClosedItem;     // retrieval -> the close: the saved item
  objects.updateAttach = UpdateAttach;       // retrieval, chats -> the close: attachments
  objects.keepOrDestroy = KeepOrDestroy;     // copies -> item creation
  objects.physDelete = PhysDeleteQuietly;    // tree deletion -> creation undone, last close
  objects.uniqueName = NewObjectName;        // profiles -> creation: the file names
  objects.noCalendarYet = NoCalendarYet;     // profiles -> creation: a calendar on the desktop
  objects.newSequenceOption = NewSequenceOption;  // profiles -> creation in the mailbox
  objects.diskSpaceUsed = DiskSpaceUsed;     // profiles -> saving and deleting: disk billing
  objects.processACL = ProcessACL;           // permission forms -> the close of access lists
  SetObjServices(objects);
  RegisterGetInfoForms();                    // Get Info forms -> their close applies them
  tItemOpsServices items = ItemOpsServices();
  items.boxHighest = ProfileBoxHighest;      // profiles -> the boxes' highest sequence
  items.markMovedNew = MarkMovedNew;         // profiles -> moves into the mailbox
  SetItemOpsServices(items);
}

// Names stuffed into chats and messages, a chat's fields, group entries pushed to the sessions,
// model folders marked at open.
void InstallNamesAndModels() {
  tNameServices names = NameServices();
  names.inviteChat = InviteNamedUser;                 // chats -> names: lists 23, 57
  names.markModifiedMessage = MarkModifiedMessage;    // part edits -> names
  SetNameServices(names);
  tDocEditServices edits = DocEditServices();
  edits.chatField = ChatFieldEdited;                  // chats -> part edits
  SetDocEditServices(edits);
  tPGServices groups = PGServices();
  groups.updatedCR = PushGroupEntry;                  // directory names -> privilege groups
  SetPGServices(groups);
  tItemOpsServices items = ItemOpsServices();
  items.checkModelFolder = CheckModelFolder;          // models -> item operations
  items.mayRenameObjects = MayRenameObjects;          // privileges -> renames of conferences
  items.renameDirEntry = RenameDirEntry;              // directory entries -> renames
  SetItemOpsServices(items);
  InstallTreeCopyNames();                             // privilege groups -> substitutions
  tUserObjServices users = UserObjServices();
  users.findOpen = [](int32_t clientObjID) {          // engine -> user objects: the session's
    return FindOpen(clientObjID, nullptr);            // open list and retrieval queue
  };
  SetUserObjServices(users);
  tGetInfoServices info = GetInfoServices();
  info.showExpiry = ItemExpiryShown;                  // engine -> the Get Info form's expiry
  info.siteIDtoName = [](uint32_t siteID, uint8_t* name) {  // routes -> a creator's site
    (void)SiteIDtoName(int32_t(siteID), name);
  };
  SetGetInfoServices(info);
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
  InstallModels();               // models -> privilege groups, item creation: model folders
  InstallPGFormConversion();     // permission forms -> old group forms
  InstallSystemProfileForm();    // engine -> the system profile form
  InstallClosePath();            // saving and closing: client replies, names, deletion
  InstallNamesAndModels();       // names in chats and messages, group entries, model folders
  InstallSubscriptionsAndUserRecords();  // access-list subscriptions, user records, tree deletes
  InstallSessionLinkAndClient();  // the link's rate, graphical clients
}

// Batch administration: mail to its addresses runs as a script; the commands yield to the
// engine, wait for a snapshot hold, log by the console switch and know the administrator.
void InstallBatchAdministration() {
  tDeliveryServices delivery;
  delivery.runBatchScript = ProcessRemCommands;
  SetDeliveryServices(delivery);
  tBatchServices batch;
  batch.serverReady = [] { return ServerReady; };
  batch.holdForBackup = [](const char* text) {
    if (HotBackup.state != kHoldNone) HoldTaskForBackup(text);
  };
  batch.adminLog = [] { return RemAdminLog != 0 ? 1 : 0; };
  batch.adminUserID = []() -> const uint8_t* { return AdminUserID; };
  // HOLD and RELEASE: the snapshot hold of the engine; the holding run's task is not waited for.
  batch.holdState = [] { return HotBackup.state; };
  batch.holdTicksLeft = [] {
    return HotBackup.autoRelease - int32_t(gSysClock.ticks() - HotBackup.timerStart);
  };
  batch.holdExclude = [] { ++HotBackup.excluded[1]; };
  batch.holdServer = HoldServerTasks;
  batch.releaseHold = ReleaseHeldTasks;
  // LIST of a remote name: its site's name from the routes and gateways.
  batch.remoteSiteName = [](const tClientRec& entry, uint8_t* out) {
    uint8_t ext[kRemoteExtSize];
    GetSiteExt(entry, ext);
    (void)SiteIDtoName(ExtS32(ext, kExtSite), out);
  };
  batch.remoteAdmin = RemoteAdminSetting;  // the multi-site set-up's remote administration
  batch.isDirSyncConf = IsDirSyncConf;      // scripts sent to the directory sync conference
  SetBatchServices(batch);
}

// Multi-site synchronisation: the set-up folder at start-up, the documents generated while a
// peer reads them, and the directory lines live to service sessions.
void InstallSynchronisation() {
  InstallMultiSite();
  // A directory change keeps the route table current, then arms a demand synchronisation.
  tUserAdminServices users = UserAdminServices();
  users.directoryChanged = SiteEntryChanged;
  SetUserAdminServices(users);
  tSiteServices sites = SiteServices();
  sites.maxRouteCost = [] { return MultiSiteSetup.maxRouteCost; };
  sites.setOnDemandSync = SetOnDemandSync;
  sites.syncExpiryDates = GetSyncExpiryDates;
  sites.killDirSyncPosts = KillDirSyncPosts;  // DELALL Remote: the site's old posts go too
  sites.syncTimes = [](uint32_t* full, uint32_t* demand) {
    *full = NextFullSync();
    *demand = MultiSiteSetup.nextDemandSync;
  };
  SetSiteServices(sites);
  // Refused postings from other sites to conferences here are answered as the set-up says.
  tLinkServices links = LinkServices();
  links.offSiteConfNDNs = OffSiteConfNDNs;
  SetLinkServices(links);
  // The documents' route lines and the start-up's load read the route table.
  gLoadRoutesProc = LoadRoutes;
  gSyncRouteAt = [](int32_t index, tSyncRoute* route) -> int {
    tRouteRec record;
    if (!RouteAt(index, &record)) return 0;
    *route = tSyncRoute{};
    std::memcpy(route->name, record.name, sizeof record.name);
    route->site = record.siteID;
    route->cost = record.cost;
    route->volume = int16_t(record.volume);
    route->folder = record.folder;
    std::memcpy(route->aliases, record.aliases, sizeof route->aliases);
    return 1;
  };
  gSyncRouteSiteName = [](int32_t site, uint8_t* name) -> int {
    tRouteRec route;
    if (site == 0 || FindSite(site, &route) < 0) return 0;
    name[0] = 0;
    pstrcatn(name, route.name, 23);
    return kSiteByRoute;
  };
  InstallSyncDocuments();
  tRetrServices retrieval = RetrServices();
  retrieval.syncLine = [](int32_t operation, int16_t sessionKind, const tClientRec& record,
                          uint8_t* text, int32_t argument) -> int32_t {
    std::string line;
    const int32_t rule = argument != 0 ? argument : kAutoAliasNone;
    if (CRtoSyncLine(operation, sessionKind, record, &line, 0, rule) == 0) return 0;
    const size_t length = std::min<size_t>(line.size(), size_t(kSyncLineMax));
    std::memcpy(text, line.data(), length);
    return int32_t(length);
  };
  SetRetrServices(retrieval);
}

void InstallServices() {
  // The library, the kernel and the console: the server's main routine, idle pass, commands,
  // reporter and crash dump; the program's shell runs ServerMain.
  ServerInstallServices();
  gServerHooks.serverMain = ServerMain;
  gServerHooks.startTasks = StartEngineTasks;    // the main task's system tasks and sessions
  gServerHooks.command = HandleZQCommand;         // the console's commands and the command socket
  gServerHooks.writeSystemProfile = SaveConsoleFont;  // the console's chosen font, kept
  // A file operation's wait at low priority ends the console's friendly pump wait.
  gServerHooks.postTimer = [](void*) { ZQConPostWakeUp(); };
  // The kernel's, the file layer's and the library's reports go into the report log once tasks
  // run (a worker's line is queued for the task thread); the start-up before that, which reads
  // the key file, keeps them on the console as the library prints them, so that no report made
  // at start waits on the log.
  gServerHooks.report = [](int errorCode, const char* line) {
    if (ZQIsMainThread() && ZQTaskIsMainline())
      ZQprintf("%s\n", line);
    else
      QVSReportStr(kReportByCode, errorCode, 0, line);
  };
  gServerContextDumpProc = DumpServerContext;      // a crash report names the running session
  // A fault of the dropout monitor writes the server context to the debugger output.
  gServerMonitorThreadProc = IsCurrentThreadMonitor;
  // A volume's new mirror state: the sessions' volume listings show its entry again.
  gServerHooks.hasVolume = [](uint16_t vref) { return VReftoVolID(int16_t(vref)) > 0; };
  gServerHooks.updateObject = [](uint16_t vref, int32_t listing) {
    GlobalVolumeUpdate(int16_t(listing), VReftoVolID(int16_t(vref)) - 1);
  };
  fidSetVolumeNotify([](int16_t vref, int32_t state, int32_t resyncState) {
    MirrorChangeCallback(uint16_t(vref), state, resyncState);
  });
  // The object store and the post-office administration.
  InstallStoreServices();
  InstallUserAdministration();
  InstallAuditServices();
  InstallAdminFormProcessing();  // configuration documents -> statistics, groups, gateways
  // The extension host's "DB: " trace lines follow the console's switch.
  gDBDebugSwitch = &DBDebug;
  InstallAdminForms(AdminOK);    // form buttons: the engine's administrator test
  // The engine: replies, packet sizes, object data, and the request handlers.
  InstallReplyPath();                             // engine -> every reply of the store
  TransportSetPacketSizeProc(&QVPPacketSize);     // transports -> the size of object data
  InstallObjectDataSend();                        // retrieval -> objects: sendObjectData
  InstallKeyExchange();                           // pre-login 9, the encryption form
  InstallLogin();                                 // pre-login 4; the end of a login
  InstallPasswords();                             // 33, form 53, the check after login
  InstallAutoRegistration();                      // pre-login 50
  InstallZELSetup();                              // form 90: the owner's first login
  InstallTaskMessages();                          // sessions -> their task messages
  (void)SetRequestHandler(kReqLogout, doLogout);  // 5
  InstallObjOpen();                               // 7, 18, 52, 55, 61, 63, 66, 68; lookups
  InstallObjCreate();                             // 8, 10, 12, 13, 64, 65; privileges
  (void)SetPreLoginHandler(kReqInsert, doPreLoginObjInsert);  // 10 before login
  InstallObjUpdate();                             // 9
  InstallObjDelete();                             // 11
  InstallObjMove();                               // 15, 17
  InstallObjCopy();                               // 16
  InstallObjInfo();                               // 19, 20, 57
  InstallFileTransfers();                         // 21, 22, 27
  InstallMessageCopies();                         // 24, 29
  InstallReply();                                 // 25
  InstallSend();                                  // 26
  InstallNameValidation();                        // 30, 59
  InstallAddressing();                            // address books, name hooks of validation
  InstallUserLists();                             // 41; the user lists' directory cursors
  SetAccessSessionProc(DescribeAccessSession);    // login -> access lists and the disk quota
  InstallServerControl();                         // 46, 47, 53
  InstallServerControlForm();                     // form 58: its filling, fields and buttons
  InstallTalk();                                  // 39, 58
  gServiceRequestsProc = &ServiceRequests;        // the session task's pass
  InstallExtensionTransactions();  // extensions -> logins, statistics, helpers (after the retrievals)
  gLinkTraceProc = SetQVPDebugging;               // a dispatcher's new link -> the console's traces
  // Messaging: the mail agent's delivery and the seam's submission and message text. The
  // delivery task and its journal start with the server (PremiumServerMem), once the server
  // folder that holds the journal is known and the task kernel runs.
  InstallMessaging();
  InstallUnreadMarks();  // messaging's unread marks -> moves and field updates of conferences
  InstallDownloadBlocks();  // group block lists -> file transfers and attachments (1107)
  InstallSchedulerPicker();  // the event form's scheduler -> field updates while it is sent
  InstallContainerRules();  // rules -> deliveries, deletes, rule documents and rules folders
  InstallNoticesAndServiceSessions();  // notify table, service sessions -> deliveries, logins
  // The system tasks: the engine's steps in the delivery task, the hold's and the audits'
  // wake-ups, and the statistics summary written at midnight.
  InstallSysWorkSteps();
  gHoldFlushProc = [] {  // the hold's flush: the open files, then the critical files
    FlushAllDirtyFiles();
    WriteCriticalFiles();
  };
  gMidnightProc = [] {
    static const uint8_t kStatsText[] = "\x09" "Stats.txt";
    const int32_t dir = ServerDir.stats != 0 ? ServerDir.stats : ServerDir.root;
    if (const int32_t error = MakeStatsFile(ServerVol, dir, kStatsText); error != 0)
      ReportErr("Writing statistics file", error);
  };
  tReceiptServices receipts;
  receipts.adminUserID = [](uint8_t out[16]) {   // engine: AdminUserID -> administrator notices
    std::memcpy(out, AdminUserID, sizeof AdminUserID);
  };
  SetReceiptServices(receipts);
  tProfileServices profiles;
  profiles.findSessionProfile = FindLinkUserProfile;  // engine: the logged-in session's profile
  SetProfileServices(profiles);
  // The gateways: the table, the start-up walk's configuration documents, the store's look-ups,
  // the scheduler pass every minute; a run's session reset, line reset and end are the engine's.
  InstallGateways();
  InstallGatewayClient();                 // the gateway client: a run's login, requests, end
  gGWKeyPinPath = [] {                     // the peers' pinned server keys: "GWKeys" here
    std::string path;
    if (!FIDFileHostPath(VolIDtoVRef(ServerVol), ServerDir.root,
                         reinterpret_cast<const uint8_t*>("\x06" "GWKeys"), &path))
      path.clear();
    return path;
  };
  InstallBatchAdministration();           // scripts by mail, the batch folder's start-up run
  InstallSynchronisation();               // sync conferences, documents and directory lines
  tGWRunServices runs = GWRunServices();
  runs.resetSession = ResetSession;
  runs.resetLine = ResetLine;
  runs.endSession = [] { EndSession(0, 1); };
  runs.minuteTrigger = MinuteTrigger;
  runs.openConnection = ZELOpenConnection;  // the settings document's link to the peer
  SetGWRunServices(runs);
  // The home-server gateway: the owner's status and log windows, the quit after a final run.
  InstallZELStatus();
  InstallZELMainForm();                           // form 89: the owner's settings and buttons
  InstallZELAutoCreate();  // conferences of inbound mail, users' calendars on first use
  gZELQuitProc = PoliteShutdownNow;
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
  // The statistics' audit progress: the running audit's, none (-1) between audits.
  gAuditProgressProc = [] { return gInAudit != 0 ? GetAuditProgress() : int32_t(-1); };
  SetOpenObjServerActive([] { return ServerActive; });
  // Waits and long copies keep the current session's link served.
  SetOpenObjLinkIdle([] {
    if (sgd != nullptr && sgd->qvpLink != 0) (void)QVPIdle(sgd->qvpLink);
  });
  InstallMessagingChecks();  // notices, audits' deliveries, quotas, auto-addressing, models
}
