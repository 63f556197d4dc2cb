// The composition root walked slot by slot: in a child process the program's own installation
// (InstallServices, which the program entry calls) runs, then every service slot of the layers
// below the engine is asked whether it still holds its placeholder default. A slot at its default
// fails unless it is listed below as waiting for a part of the server not built yet; a listed
// slot that is installed fails too, so that the list only shrinks as those parts land. A slot
// whose default is its owner's own routine (OWN_SLOT) is served while it holds that default.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "messaging/gateways/siteroutes.h"
#include "client/gateway/gwclient.h"
#include "client/gateway/gwkeypin.h"
#include "messaging/addressing/univdir.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhitlist.h"
#include "messaging/delivery/deliver.h"
#include "messaging/delivery/receipts.h"
#include "messaging/unread/profiles.h"
#include "messaging/delivery/systask.h"
#include "messaging/delivery/msglink.h"
#include "messaging/gateways/gwinbound.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/services.h"
#include "messaging/notices/notifytable.h"
#include "messaging/rules/ruleeval.h"
#include "poadmin/audit/dirproc.h"
#include "poadmin/buttons/buttons.h"
#include "poadmin/sysprof/sysprof.h"
#include "poadmin/usercfg/usercfg.h"
#include "poadmin/users/users.h"
#include "base/console/zqconsole.h"
#include "base/text/zqstring.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/unique/unique.h"
#include "seams/extensions/extensionseam.h"
#include "seams/messaging/calendarseam.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "server/login/login.h"
#include "server/requests/objcreate.h"
#include "server/requests/objopen.h"
#include "server/session/dispatch.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "server/system/commands.h"
#include "server/system/priority.h"
#include "server/system/startup.h"
#include "server/system/systasks.h"
#include "server/wiring/wiring.h"
#include "server/base/serverseams.h"
#include "store/access/access.h"
#include "store/admincfg/admincfg.h"
#include "store/dispname/dispname.h"
#include "store/docedit/docedit.h"
#include "store/expiry/expiry.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/lookup/lookup.h"
#include "store/names/stuffname.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "postoffice/privs/privileges.h"
#include "store/pgforms/pgforms.h"
#include "store/record/storeenv.h"
#include "store/retrieve/retrservices.h"
#include "store/scan/scan.h"
#include "store/sessobj/sessobj.h"
#include "store/treedel/treedel.h"
#include "store/userobj/userobj.h"
#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "task/zqtask.h"
#include "zqfile/fid/fidmirror.h"
#include "tests/printcapture.h"
#include "tests/server/wiring/wiringwalk.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/report/sessreq.h"
#include "messaging/gateways/zelstatus.h"

// The memory forms' unasked open (store/memform/formopen.h, whose reply names meet the engine's).
int BeginUnsolMemFormOpen(tOCB* ocb);

namespace {

// The number is how many slots the table has, and it equals the SLOT and OWN_SLOT lines that carry
// the table's name in WalkTables: 8 for tServerHooks, 39 for tObjServices, 21 for tRetrServices.
// Whoever adds a slot to a table or takes one away must change both the line in the walk and the
// number here, or the two no longer agree and a slot could go unasked.
WALKED(tServerHooks, 8);
WALKED(tUserRecordServices, 3);
WALKED(tPGServices, 6);
WALKED(tDispNameServices, 3);
WALKED(tTreeDelServices, 4);
WALKED(tObjServices, 39);
WALKED(tExpiryServices, 1);
WALKED(tRetrServices, 21);
WALKED(tDocEditServices, 12);
WALKED(tSpecialServices, 5);
WALKED(tNameServices, 9);
WALKED(tUserObjServices, 6);
WALKED(tItemOpsServices, 21);
WALKED(tMailNotifyServices, 3);
WALKED(tStoreServices, 5);
WALKED(tSessObjServices, 1);
WALKED(tScanServices, 1);
WALKED(tStoreMemoryHooks, 3);
WALKED(tAdminConfigServices, 9);
WALKED(tMessagingServices, 14);
WALKED(tAddressingServices, 7);
WALKED(tCalendarServices, 1);
WALKED(tUserAdminServices, 5);
WALKED(tAuditServices, 12);
WALKED(tButtonServices, 8);
WALKED(tSysProfServices, 7);
WALKED(tGWRunServices, 15);
WALKED(tDeliveryServices, 2);
WALKED(tBatchServices, 13);
WALKED(tSiteServices, 6);

// Reads the tables as they stand in the process that calls it and writes one entry per slot into
// the map, under the key "table.slot" (so "tObjServices.objToItem"). It installs nothing itself,
// which is why the same walk serves both the installed child process and the test process with an
// emptied table. Because the map is keyed by name, the order of the blocks has no effect on the
// result.
void WalkTables(tSlots& slots) {
  WalkMoreTables(slots);
  // tGWRunServices
  SLOT(tGWRunServices, GWRunServices(), openConnection);
  SLOT(tGWRunServices, GWRunServices(), clientOpen);
  SLOT(tGWRunServices, GWRunServices(), clientSetFilters);
  SLOT(tGWRunServices, GWRunServices(), clientIdle);
  SLOT(tGWRunServices, GWRunServices(), clientState);
  SLOT(tGWRunServices, GWRunServices(), clientShutDown);
  SLOT(tGWRunServices, GWRunServices(), clientClose);
  SLOT(tGWRunServices, GWRunServices(), clientPacket);
  SLOT(tGWRunServices, GWRunServices(), clientObjectList);
  SLOT(tGWRunServices, GWRunServices(), resetSession);
  SLOT(tGWRunServices, GWRunServices(), resetLine);
  SLOT(tGWRunServices, GWRunServices(), endSession);
  OWN_SLOT(tGWRunServices, GWRunServices(), wakeTask);
  OWN_SLOT(tGWRunServices, GWRunServices(), adminMail);
  SLOT(tGWRunServices, GWRunServices(), minuteTrigger);
  // tDeliveryServices
  OWN_SLOT(tDeliveryServices, DeliveryServices(), makeMsgLink);
  SLOT(tDeliveryServices, DeliveryServices(), runBatchScript);
  // tBatchServices
  SLOT(tBatchServices, BatchServices(), serverReady);
  SLOT(tBatchServices, BatchServices(), holdForBackup);
  SLOT(tBatchServices, BatchServices(), adminLog);
  SLOT(tBatchServices, BatchServices(), adminUserID);
  SLOT(tBatchServices, BatchServices(), remoteAdmin);
  SLOT(tBatchServices, BatchServices(), isDirSyncConf);
  SLOT(tBatchServices, BatchServices(), sendStatus);
  SLOT(tBatchServices, BatchServices(), holdState);
  SLOT(tBatchServices, BatchServices(), holdTicksLeft);
  SLOT(tBatchServices, BatchServices(), holdExclude);
  SLOT(tBatchServices, BatchServices(), holdServer);
  SLOT(tBatchServices, BatchServices(), releaseHold);
  SLOT(tBatchServices, BatchServices(), remoteSiteName);
  // Script sources: a rule action's script.
  slots["rule action batch script -> ProcessRuleBAScript"] = RuleSearchServices().runScript != nullptr;
  // These entries are keyed by a written description instead of "table.slot". The default of such
  // a slot is a null pointer, so a plain test against nullptr tells whether it was filled. The
  // text is what a failing test prints, and it is also the name the waiting list would have to
  // use, letter for letter.
  slots["rule condition text tests -> SearchObject"] = RuleSearchServices().searchObject != nullptr;
  slots["rule replies -> SendAutoMsgReply"] = RuleSearchServices().reply != nullptr;
  slots["rule notify -> CheckNotify"] = RuleSearchServices().notify != nullptr;
  // The rule search has an isInternetName slot of its own, apart from the one in tDispNameServices
  // walked further down. Filling one does not fill the other, so both are asked.
  slots["rule name tests -> isInternetName"] = RuleSearchServices().isInternetName != nullptr;
  slots["rule helper -> helper transaction"] = RuleSearchServices().helper != nullptr;
  // Here no slot is read: the action registered for form number 111 is looked up, and finding none
  // counts as not installed.
  slots["Get Info form close -> ChgInfoForm"] = FindMemFormAction(111) != nullptr;
  // tServerHooks
  SLOT(tServerHooks, gServerHooks, startTasks);
  SLOT(tServerHooks, gServerHooks, hasVolume);
  SLOT(tServerHooks, gServerHooks, updateObject);
  SLOT(tServerHooks, gServerHooks, postTimer);
  SLOT(tServerHooks, gServerHooks, writeSystemProfile);
  SLOT(tServerHooks, gServerHooks, report);
  SLOT(tServerHooks, gServerHooks, command);
  SLOT(tServerHooks, gServerHooks, serverMain);
  // tUserRecordServices
  SLOT(tUserRecordServices, UserRecordServices(), openUserData);
  SLOT(tUserRecordServices, UserRecordServices(), delUser);
  SLOT(tUserRecordServices, UserRecordServices(), findGateway);
  // tPGServices
  SLOT(tPGServices, PGServices(), openGroup);
  SLOT(tPGServices, PGServices(), closeGroup);
  SLOT(tPGServices, PGServices(), folderExpiry);
  SLOT(tPGServices, PGServices(), checkMakeModel);
  SLOT(tPGServices, PGServices(), deleteModel);
  SLOT(tPGServices, PGServices(), updatedCR);
  // tDispNameServices
  SLOT(tDispNameServices, DispNameServices(), isInternetName);
  SLOT(tDispNameServices, DispNameServices(), isGraphicalClient);
  SLOT(tDispNameServices, DispNameServices(), inServiceSchema);
  // tTreeDelServices
  SLOT(tTreeDelServices, TreeDelServices(), removeAllSubscriptions);
  SLOT(tTreeDelServices, TreeDelServices(), updateBackLink);
  SLOT(tTreeDelServices, TreeDelServices(), dirProc);
  OWN_SLOT(tTreeDelServices, TreeDelServices(), openForCount);
  // tObjServices
  SLOT(tObjServices, ObjServices(), privFlags);
  SLOT(tObjServices, ObjServices(), isAdmin);
  SLOT(tObjServices, ObjServices(), mailboxLink);
  SLOT(tObjServices, ObjServices(), isModelFolder);
  SLOT(tObjServices, ObjServices(), beginApplyModel);
  SLOT(tObjServices, ObjServices(), noCalendarYet);
  SLOT(tObjServices, ObjServices(), newSequenceOption);
  SLOT(tObjServices, ObjServices(), noSpace);
  SLOT(tObjServices, ObjServices(), diskSpaceUsed);
  SLOT(tObjServices, ObjServices(), containerOpened);
  SLOT(tObjServices, ObjServices(), addItem);
  SLOT(tObjServices, ObjServices(), removeItem);
  SLOT(tObjServices, ObjServices(), stuffAttach);
  SLOT(tObjServices, ObjServices(), objToItem);
  SLOT(tObjServices, ObjServices(), recycleItem);
  SLOT(tObjServices, ObjServices(), uniqueName);
  SLOT(tObjServices, ObjServices(), physDelete);
  SLOT(tObjServices, ObjServices(), replaceFormsData);
  SLOT(tObjServices, ObjServices(), appendHistory);
  SLOT(tObjServices, ObjServices(), processACL);
  SLOT(tObjServices, ObjServices(), partialFile);
  SLOT(tObjServices, ObjServices(), sendItemData);
  SLOT(tObjServices, ObjServices(), globalItemUpdate);
  SLOT(tObjServices, ObjServices(), updateAttach);
  SLOT(tObjServices, ObjServices(), sendObjectData);
  SLOT(tObjServices, ObjServices(), autoAddress);
  SLOT(tObjServices, ObjServices(), keepOrDestroy);
  SLOT(tObjServices, ObjServices(), chatClosing);
  SLOT(tObjServices, ObjServices(), nameExpansionClosing);
  SLOT(tObjServices, ObjServices(), leavePresence);
  SLOT(tObjServices, ObjServices(), memFormClosing);
  SLOT(tObjServices, ObjServices(), folderInfo);
  SLOT(tObjServices, ObjServices(), listingItem);
  SLOT(tObjServices, ObjServices(), calendarChanged);
  SLOT(tObjServices, ObjServices(), calendarSplit);
  SLOT(tObjServices, ObjServices(), calendarItem);
  SLOT(tObjServices, ObjServices(), addressItem);
  SLOT(tObjServices, ObjServices(), reminderClosed);
  SLOT(tObjServices, ObjServices(), releaseScheduler);
  // tExpiryServices
  SLOT(tExpiryServices, ExpiryServices(), eventExpiry);
  // tRetrServices
  SLOT(tRetrServices, RetrServices(), confHasUnread);
  SLOT(tRetrServices, RetrServices(), itemUnread);
  SLOT(tRetrServices, RetrServices(), activeChat);
  SLOT(tRetrServices, RetrServices(), presenceCount);
  SLOT(tRetrServices, RetrServices(), sendChatName);
  SLOT(tRetrServices, RetrServices(), gatewayOptions);
  SLOT(tRetrServices, RetrServices(), serverFolderClass);
  SLOT(tRetrServices, RetrServices(), isAddressBook);
  SLOT(tRetrServices, RetrServices(), equivalentMailService);
  SLOT(tRetrServices, RetrServices(), calendarRow);
  SLOT(tRetrServices, RetrServices(), packCalendarView);
  SLOT(tRetrServices, RetrServices(), externalEventSubject);
  SLOT(tRetrServices, RetrServices(), beginExpansion);
  SLOT(tRetrServices, RetrServices(), nextExpandedName);
  SLOT(tRetrServices, RetrServices(), unGetName);
  SLOT(tRetrServices, RetrServices(), endExpansion);
  SLOT(tRetrServices, RetrServices(), nextAddress);
  SLOT(tRetrServices, RetrServices(), whosOnTimer);
  SLOT(tRetrServices, RetrServices(), endCursor);
  SLOT(tRetrServices, RetrServices(), syncLine);
  SLOT(tRetrServices, RetrServices(), hitPath);
  // tDocEditServices
  SLOT(tDocEditServices, DocEditServices(), serverControlButton);
  SLOT(tDocEditServices, DocEditServices(), serverControlField);
  SLOT(tDocEditServices, DocEditServices(), calEventField);
  SLOT(tDocEditServices, DocEditServices(), chatField);
  SLOT(tDocEditServices, DocEditServices(), gatewayConfigField);
  SLOT(tDocEditServices, DocEditServices(), gatewayConfigValue);
  SLOT(tDocEditServices, DocEditServices(), alarmForm);
  SLOT(tDocEditServices, DocEditServices(), userInfoField);
  SLOT(tDocEditServices, DocEditServices(), calendarField);
  SLOT(tDocEditServices, DocEditServices(), customizeEventItem);
  SLOT(tDocEditServices, DocEditServices(), updateAlarmQueue);
  SLOT(tDocEditServices, DocEditServices(), makeRulesSchema);
  // tSpecialServices
  SLOT(tSpecialServices, SpecialServices(), findOpen);
  SLOT(tSpecialServices, SpecialServices(), findObjID);
  SLOT(tSpecialServices, SpecialServices(), checkBlockedDownload);
  SLOT(tSpecialServices, SpecialServices(), searchItemRights);
  SLOT(tSpecialServices, SpecialServices(), hitLocation);
  // tNameServices
  SLOT(tNameServices, NameServices(), inviteChat);
  SLOT(tNameServices, NameServices(), stuffFormName);
  SLOT(tNameServices, NameServices(), subscribe);
  SLOT(tNameServices, NameServices(), removeSubscription);
  SLOT(tNameServices, NameServices(), deleteParticipant);
  SLOT(tNameServices, NameServices(), handleUpdateUIF);
  SLOT(tNameServices, NameServices(), spitCalendarSchedules);
  SLOT(tNameServices, NameServices(), markModifiedMessage);
  SLOT(tNameServices, NameServices(), passNameToExtension);
  // tUserObjServices
  SLOT(tUserObjServices, UserObjServices(), openUser);
  SLOT(tUserObjServices, UserObjServices(), userCalendar);
  SLOT(tUserObjServices, UserObjServices(), ctiUpdate);
  SLOT(tUserObjServices, UserObjServices(), findOpen);
  SLOT(tUserObjServices, UserObjServices(), chatParticipant);
  SLOT(tUserObjServices, UserObjServices(), inviter);
  // tItemOpsServices
  SLOT(tItemOpsServices, ItemOpsServices(), deleteCalendarEvent);
  SLOT(tItemOpsServices, ItemOpsServices(), objChangedEvent);
  SLOT(tItemOpsServices, ItemOpsServices(), isAddressBook);
  SLOT(tItemOpsServices, ItemOpsServices(), clearAddrBookFID);
  SLOT(tItemOpsServices, ItemOpsServices(), purgeAddressBook);
  SLOT(tItemOpsServices, ItemOpsServices(), delAddrBook);
  SLOT(tItemOpsServices, ItemOpsServices(), deleteGateway);
  SLOT(tItemOpsServices, ItemOpsServices(), findGateway);
  SLOT(tItemOpsServices, ItemOpsServices(), gatewayAccountID);
  SLOT(tItemOpsServices, ItemOpsServices(), renameGateway);
  SLOT(tItemOpsServices, ItemOpsServices(), renameDirEntry);
  SLOT(tItemOpsServices, ItemOpsServices(), mayRenameObjects);
  // tTreeDelServices has an updateBackLink too, just as findOpen and findGateway occur in more
  // than one table. The table's name in the key keeps such entries apart; without it the later one
  // would overwrite the earlier in the map and hide an empty slot.
  SLOT(tItemOpsServices, ItemOpsServices(), updateBackLink);
  SLOT(tItemOpsServices, ItemOpsServices(), checkModelFolder);
  SLOT(tItemOpsServices, ItemOpsServices(), checkCompileRulesItem);
  SLOT(tItemOpsServices, ItemOpsServices(), confDelUnRead);
  SLOT(tItemOpsServices, ItemOpsServices(), boxHighest);
  SLOT(tItemOpsServices, ItemOpsServices(), getMaxSysID);
  SLOT(tItemOpsServices, ItemOpsServices(), updateSysID);
  SLOT(tItemOpsServices, ItemOpsServices(), markMovedNew);
  SLOT(tItemOpsServices, ItemOpsServices(), mailboxFull);
  // tMailNotifyServices
  SLOT(tMailNotifyServices, MailNotifyServices(), setNotifyState);
  SLOT(tMailNotifyServices, MailNotifyServices(), isVoiceUser);
  SLOT(tMailNotifyServices, MailNotifyServices(), notifyServices);
  // tStoreServices
  OWN_SLOT(tStoreServices, StoreServices(), siteID);
  // All five slots of this table are walked as OWN_SLOT, so the store's own routines count as
  // served and the installation need not replace them.
  OWN_SLOT(tStoreServices, StoreServices(), charset);
  OWN_SLOT(tStoreServices, StoreServices(), newUID);
  OWN_SLOT(tStoreServices, StoreServices(), placeIcon);
  OWN_SLOT(tStoreServices, StoreServices(), messageStatsEvent);
  // tSessObjServices
  SLOT(tSessObjServices, SessObjServices(), linkRate);
  // tScanServices
  SLOT(tScanServices, ScanServices(), confClrUnRead);
  // tStoreMemoryHooks
  SLOT(tStoreMemoryHooks, StoreMemoryHooks(), bill);
  SLOT(tStoreMemoryHooks, StoreMemoryHooks(), credit);
  SLOT(tStoreMemoryHooks, StoreMemoryHooks(), check);
  // tAdminConfigServices
  OWN_SLOT(tAdminConfigServices, AdminConfigServices(), openAdminDesktop);
  SLOT(tAdminConfigServices, AdminConfigServices(), syncFile);
  SLOT(tAdminConfigServices, AdminConfigServices(), gatewayFile);
  SLOT(tAdminConfigServices, AdminConfigServices(), statsFile);
  // Like openAdminDesktop at the head of this table, pgFile is served by its owner's default. The
  // table's other seven slots are walked with SLOT and fail while they hold theirs.
  OWN_SLOT(tAdminConfigServices, AdminConfigServices(), pgFile);
  SLOT(tAdminConfigServices, AdminConfigServices(), dbHelperForm);
  SLOT(tAdminConfigServices, AdminConfigServices(), loadServiceConfig);
  SLOT(tAdminConfigServices, AdminConfigServices(), makeRulesSchema);
  SLOT(tAdminConfigServices, AdminConfigServices(), compileRules);
  // tMessagingServices
  SLOT(tMessagingServices, MessagingServices(), zelLog);
  // tAddressingServices
  SLOT(tAddressingServices, AddressingServices(), extensionInstalled);
  SLOT(tAddressingServices, AddressingServices(), beginDirTrans);
  SLOT(tAddressingServices, AddressingServices(), nextDirRecord);
  SLOT(tAddressingServices, AddressingServices(), endDirTrans);
  SLOT(tAddressingServices, AddressingServices(), isServicesName);
  SLOT(tAddressingServices, AddressingServices(), expandRemoteName);
  SLOT(tAddressingServices, AddressingServices(), fastMatch);
  // The rest of tMessagingServices, whose first slot, zelLog, stands above the addressing table.
  // With these thirteen the table reaches the 14 given in its WALKED line, so count both places
  // when changing it.
  SLOT(tMessagingServices, MessagingServices(), profileLoaded);
  SLOT(tMessagingServices, MessagingServices(), submitToMTA);
  SLOT(tMessagingServices, MessagingServices(), zelStatus);
  SLOT(tMessagingServices, MessagingServices(), openAlarmForm);
  SLOT(tMessagingServices, MessagingServices(), warnGatewayLogoff);
  SLOT(tMessagingServices, MessagingServices(), searchAddrBookSubj);
  SLOT(tMessagingServices, MessagingServices(), msgWriteText);
  SLOT(tMessagingServices, MessagingServices(), sendServerNotice);
  SLOT(tMessagingServices, MessagingServices(), getValidSysID);
  SLOT(tMessagingServices, MessagingServices(), updateSysID);
  SLOT(tMessagingServices, MessagingServices(), auditCITT);
  SLOT(tMessagingServices, MessagingServices(), scanCalendar);
  SLOT(tMessagingServices, MessagingServices(), zelQuickConfigForm);
  // tCalendarServices
  SLOT(tCalendarServices, CalendarServices(), meetingActive);
  // tUserAdminServices
  SLOT(tUserAdminServices, UserAdminServices(), isAdmin);
  SLOT(tUserAdminServices, UserAdminServices(), canEditThisUser);
  SLOT(tUserAdminServices, UserAdminServices(), adminRenamed);
  SLOT(tUserAdminServices, UserAdminServices(), entryInUse);
  SLOT(tUserAdminServices, UserAdminServices(), directoryChanged);
  // tSiteServices
  SLOT(tSiteServices, SiteServices(), maxRouteCost);
  SLOT(tSiteServices, SiteServices(), setOnDemandSync);
  SLOT(tSiteServices, SiteServices(), syncExpiryDates);
  SLOT(tSiteServices, SiteServices(), killDirSyncPosts);
  SLOT(tSiteServices, SiteServices(), syncTimes);
  SLOT(tSiteServices, SiteServices(), adminLog);
  // tAuditServices
  OWN_SLOT(tAuditServices, AuditServices(), now);
  // Apart from now, which may keep its default, the audit's slots must be filled by the
  // installation. Later tests call statusText, gatewayStatus and deliverMail through this same
  // table to see what they were filled with.
  SLOT(tAuditServices, AuditServices(), sessionsAlive);
  SLOT(tAuditServices, AuditServices(), serverActive);
  SLOT(tAuditServices, AuditServices(), holdForBackup);
  SLOT(tAuditServices, AuditServices(), deliverMail);
  SLOT(tAuditServices, AuditServices(), beginAlarmQueue);
  SLOT(tAuditServices, AuditServices(), confirmAlarmEntry);
  SLOT(tAuditServices, AuditServices(), purgeAlarmQueue);
  SLOT(tAuditServices, AuditServices(), auditSysIDTable);
  SLOT(tAuditServices, AuditServices(), adminMail);
  // This slot and the next belong to two other tables, which have no WALKED line above. They are
  // not part of the audit's count of 12, and their keys carry their own tables' names.
  SLOT(tReceiptServices, ReceiptServices(), adminUserID);
  SLOT(tProfileServices, ProfileServices(), findSessionProfile);
  SLOT(tAuditServices, AuditServices(), gatewayStatus);
  SLOT(tAuditServices, AuditServices(), statusText);
  // tButtonServices
  SLOT(tButtonServices, ButtonServices(), adminOK);
  SLOT(tButtonServices, ButtonServices(), serverControlButton);
  SLOT(tButtonServices, ButtonServices(), modelLink);
  SLOT(tButtonServices, ButtonServices(), calendarItem);
  SLOT(tButtonServices, ButtonServices(), zelButton);
  SLOT(tButtonServices, ButtonServices(), userFormUserID);
  SLOT(tButtonServices, ButtonServices(), openUserData);
  SLOT(tButtonServices, ButtonServices(), gatewayButton);
  // tSysProfServices
  SLOT(tSysProfServices, SysProfServices(), caller);
  SLOT(tSysProfServices, SysProfServices(), loadAux);
  SLOT(tSysProfServices, SysProfServices(), applyAux);
  SLOT(tSysProfServices, SysProfServices(), scheduleAudit);
  SLOT(tSysProfServices, SysProfServices(), gatewayForm);
  SLOT(tSysProfServices, SysProfServices(), setPriority);
  SLOT(tSysProfServices, SysProfServices(), openToClient);
}

// Covers what lies outside the tables of WalkTables: routines handed over through a Set function,
// whose owner is asked by its ...Installed() query, and global pointers, which are compared with
// nullptr. It is called only in the child process, after InstallServices, so its entries appear
// only in the map WalkInstalledServer gives back.
void WalkRoutines(tSlots& slots) {
  slots["SetAccessSessionProc"] = AccessSessionProcInstalled();
  slots["fidSetVolumeNotify"] = fidVolumeNotifyInstalled();
  slots["SetEncryptionUpdateProc"] = EncryptionUpdateProcInstalled();
  slots["SetSpecialNameFinder"] = SpecialNameFinderInstalled();
  slots["SetPGNewCID"] = PGNewCIDInstalled();
  slots["SetSubscribeBackLink"] = SubscribeBackLinkInstalled();
  slots["SetPGFormConverter"] = PGFormConverterInstalled();
  slots["SetOpenObjServerActive"] = OpenObjServerActiveInstalled();
  slots["SetOpenObjLinkIdle"] = OpenObjLinkIdleInstalled();
  slots["SetStoreWidenItems"] = StoreWidenItemsInstalled();
  slots["SetUserCfgParentCID"] = UserCfgParentCIDInstalled();
  slots["SetApplyNewUserModels"] = ApplyNewUserModelsInstalled();
  slots["SetRemodelUser"] = RemodelUserInstalled();
  slots["EngineSetReplyProc"] = EngineReplyProcInstalled();
  slots["TransportSetProtocolTextProc"] = TransportProtocolTextProcInstalled();
  slots["TransportSetAddressTextProc"] = TransportAddressTextProcInstalled();
  slots["TransportSetPacketSizeProc"] = TransportPacketSizeProcInstalled();
  slots["ExtensionsSetStatsEventProc"] = ExtensionsStatsEventProcInstalled();
  slots["ExtensionsSetSearchObjectProc"] = ExtensionsSearchObjectProcInstalled();
  slots["ExtensionsSetTaskPartProc"] = ExtensionsTaskPartProcInstalled();
  slots["ExtensionsSetRemGWAdminProc"] = ExtensionsRemGWAdminProcInstalled();
  slots["ExtensionsSetGWPartProc"] = ExtensionsGWPartProcInstalled();
  slots["gAuditProgressProc"] = gAuditProgressProc != nullptr;
  slots["gMidnightProc"] = gMidnightProc != nullptr;
  slots["gProductTextProc"] = gProductTextProc != nullptr;
  slots["gConIdleProc"] = gConIdleProc != nullptr;
  slots["gConSetTitleProc"] = gConSetTitleProc != nullptr;
  slots["gSendEncryptionOptionsProc"] = gSendEncryptionOptionsProc != nullptr;
  slots["gSendChallengeStringProc"] = gSendChallengeStringProc != nullptr;
  slots["gServiceRequestsProc"] = gServiceRequestsProc != nullptr;
  slots["gLinkTraceProc"] = gLinkTraceProc != nullptr;
  slots["gDriveRetrievalsProc"] = gDriveRetrievalsProc != nullptr;
  slots["gGWPeerLoginProc"] = gGWPeerLoginProc != nullptr;
  slots["gGWSessionDataProc"] = gGWSessionDataProc != nullptr;
  slots["gGWAutoCreateConfProc"] = gGWAutoCreateConfProc != nullptr;
  slots["gGWKeyPinPath"] = gGWKeyPinPath != nullptr;
  // Single members of further tables are written out by hand in the same "table.member" form the
  // walked tables use, so that a failure reads alike for both kinds.
  slots["tGWScanServices.peerKey"] = GWScanServices().peerKey != nullptr;
  slots["tLinkServices.autoCreateCalendar"] = LinkServices().autoCreateCalendar != nullptr;
  slots["tLinkServices.notifyServices"] = LinkServices().notifyServices != nullptr;
  slots["tLinkServices.checkNotify"] = LinkServices().checkNotify != nullptr;
  slots["tLinkServices.offSiteConfNDNs"] = LinkServices().offSiteConfNDNs != nullptr;
  slots["gRegisterListenerProc"] = gRegisterListenerProc != nullptr;
  slots["tNotifyServices.send"] = NotifyServices().send != nullptr;
  slots["tServiceSessionServices.linkCiphered"] =
      ServiceSessionServices().linkCiphered != nullptr;
  slots["tServiceSessionServices.serverReady"] = ServiceSessionServices().serverReady != nullptr;
  slots["gCloseHandshakeFormsProc"] = gCloseHandshakeFormsProc != nullptr;
  slots["gEndLoginProc"] = gEndLoginProc != nullptr;
  slots["gServeTaskMessageProc"] = gServeTaskMessageProc != nullptr;
  slots["gServerContextDumpProc"] = gServerContextDumpProc != nullptr;
  slots["gServerMonitorThreadProc"] = gServerMonitorThreadProc != nullptr;
  slots["gStatsWorkProc"] = gStatsWorkProc != nullptr;
  slots["gCheckLoginPasswordProc"] = gCheckLoginPasswordProc != nullptr;
  slots["gFreeDirCursorProc"] = gFreeDirCursorProc != nullptr;
  slots["tFixedFolders.syncConference"] = FixedFolders().syncConference != nullptr;
  // The three procedures of a generated document are asked one by one, so a set filled only in
  // part fails with the name of the member that is missing.
  slots["tGeneratedDocProcs.open"] = gGeneratedDocProcs.open != nullptr;
  slots["tGeneratedDocProcs.part"] = gGeneratedDocProcs.part != nullptr;
  slots["tGeneratedDocProcs.close"] = gGeneratedDocProcs.close != nullptr;
  slots["gDBDebugSwitch"] = gDBDebugSwitch != nullptr;
  slots["gPollPersistentTransProc"] = gPollPersistentTransProc != nullptr;
  slots["gCheckDBHelperProc"] = gCheckDBHelperProc != nullptr;
  slots["gEndTransactionProc"] = gEndTransactionProc != nullptr;
  slots["gSessionTransactionsProc"] = gSessionTransactionsProc != nullptr;
  slots["gDBCloseObjectProc"] = gDBCloseObjectProc != nullptr;
  // The saved documents the close hands on.
  for (uint16_t form : {38, 39, 57, 65, 70, 80, 82, 84, 88, 104, 117, 118, 124, 126, 127})
    slots["special form " + std::to_string(form)] = FindSpecialForm(form) != nullptr;
  // The request handlers: every code the logged-in table has room for, and the pre-login ones.
  for (int16_t code = 1; code <= kMaxRequestCode; ++code) {
    // Codes the table has no place for are left out of the map. Were they entered, they would read
    // as not installed and fail the test although no handler can be put there. The loop includes
    // kMaxRequestCode itself.
    if (RequestHandlerSlot(code))
      slots["request " + std::to_string(code)] = RequestHandlerInstalled(code);
  }
  // The handlers for requests before login are held apart from the logged-in ones, and a code may
  // occur in both ranges. The different key prefix keeps a handler in one from standing in for a
  // missing handler in the other.
  for (int16_t code : {kReqLogin, kReqUpdate, kReqInsert, kReqAutoReg})
    slots["pre-login request " + std::to_string(code)] = PreLoginHandlerInstalled(code);
}

// Runs the program's installation in a child process (the test process keeps its own slots),
// then the step there, and answers the text the step made ("" when the child failed).
std::string InInstalledServer(const std::function<std::string()>& step) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    // The child only writes. With its copy of the read end closed, a write fails once the parent
    // is gone, where otherwise it could block on a full pipe.
    close(out[0]);
    InstallServices();
    const std::string text = step();
    size_t at = 0;
    // A write to a pipe may take fewer bytes than it was offered, so the loop goes on from where
    // the last one stopped until the whole text is out. An error leaves with code 2, which makes
    // the parent drop the partial text.
    while (at < text.size()) {
      const ssize_t wrote = write(out[1], text.data() + at, text.size() - at);
      if (wrote <= 0) _exit(2);
      at += size_t(wrote);
    }
    // _exit ends the child at once. Returning would let the copy go on through the remaining
    // tests, and a normal exit would run the exit handlers and flush output buffers inherited from
    // the parent a second time.
    _exit(0);
  }
  // The parent must give up its own write end before it reads. A pipe reports its end only when
  // every write end is closed, so with this one open the read loop below would wait forever after
  // the child is done.
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  close(out[0]);
  int status = 0;
  // The wait comes after the reading on purpose. The list of slots can be longer than a pipe
  // holds; a parent that waited first would leave the child blocked in write, and neither would go
  // on.
  waitpid(child, &status, 0);
  // A child ended by a signal has not exited in the sense of WIFEXITED, so a crash during the
  // installation or the step is treated like an error code, and text already received is thrown
  // away.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return text;
}

// What every slot holds in the installed server.
tSlots WalkInstalledServer() {
  // The map cannot cross from one process to the other, so the child writes it as text, one line
  // per slot: "1 " or "0 " for installed or not, then the name. Both walks have to run inside the
  // step, since only the child holds the installation.
  const std::string text = InInstalledServer([] {
    tSlots slots;
    WalkTables(slots);
    WalkRoutines(slots);
    std::string lines;
    for (const auto& [name, installed] : slots) lines += (installed ? "1 " : "0 ") + name + "\n";
    return lines;
  });
  // Rebuilds the map from the lines. If the child failed, the text is empty, the loop does not run
  // and the map comes back empty.
  tSlots slots;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // For "1 request 7" followed by a line feed, at is 0 and end is 11: the name starts at 2, past
    // the flag and the space, and has 11 - 0 - 2 = 9 characters. This relies on each line ending
    // in a line feed and on no slot name containing one.
    slots[text.substr(at + 2, end - at - 2)] = text[at] == '1';
    at = end + 1;
  }
  return slots;
}

// Slots at their default waiting for a part of the server not built yet, with what they wait for:
// every part is built, so none. A slot whose default is its owner's own routine is walked as
// such (OWN_SLOT) and is not listed here.
const std::map<std::string, const char*> kWaiting;

TEST(Wiring, EverySlotIsInstalledOrWaitsForAPartNotBuiltYet) {
  const tSlots slots = WalkInstalledServer();
  // Guards the loop below against passing with nothing to check: a failed child gives an empty
  // map, and a loop over it would find no fault. The bound is a floor, not the exact count, so
  // adding slots does not disturb it.
  ASSERT_GT(slots.size(), 250u);
  for (const auto& [name, installed] : slots) {
    // With the waiting list empty, this is false for each slot, so a slot left at its default
    // fails the first expectation. The second takes effect once a name is listed again.
    const bool waiting = kWaiting.count(name) != 0;
    EXPECT_TRUE(installed || waiting) << name << " is left at its default";
    EXPECT_FALSE(installed && waiting) << name << " is installed: take it off the waiting list";
  }
  // Checks the list the other way round: a name on it that no walk produces, say after a slot was
  // renamed or misspelt, would otherwise stay there unnoticed and excuse nothing.
  for (const auto& [name, reason] : kWaiting)
    EXPECT_EQ(slots.count(name), 1u) << name << " (" << reason << ") is not a slot";
}

// The walk sees what an installation changes: a slot the composition root fills reads as
// installed, the same slot emptied again reads as at its default.
TEST(Wiring, TheWalkSeesAnInstalledAndAnEmptiedSlot) {
  const tSlots slots = WalkInstalledServer();
  // Asks for the key before its value is read. With a changed key the at() calls below would
  // throw, which says less than a count of 0.
  ASSERT_EQ(slots.count("tObjServices.objToItem"), 1u);
  EXPECT_TRUE(slots.at("tObjServices.objToItem"));
  EXPECT_TRUE(slots.at("request 7"));
  EXPECT_TRUE(slots.at("SetAccessSessionProc") || kWaiting.count("SetAccessSessionProc") != 0);
  tSlots here;
  // Puts an empty table into the test process itself, where no InstallServices has run, and walks
  // it directly without a child. Only objToItem is asked about afterwards, because this table
  // alone was set to a known state; the other entries of this second map mean nothing here.
  SetObjServices(tObjServices{});
  WalkTables(here);
  EXPECT_FALSE(here.at("tObjServices.objToItem"));
}

// The audit's status texts are kept in the server statistics, cut at 31 characters; the main
// task's tasks are the engine's.
TEST(Wiring, TheAuditsStatusTextIsKeptInTheStatisticsAndTheEngineMakesTheTasks) {
  // The statistics hold the text with its length in the first byte. The second status has 34
  // characters and is kept as the first 31, ending in "thirty-". The empty third one must bring
  // the length back to 0; if the old text stayed, it would show between the last two bars.
  const std::string text = InInstalledServer([] {
    std::string out;
    for (const char* status : {"[Purging priv groups]", "a user name longer than thirty-one", ""}) {
      AuditServices().statusText(status);
      out += std::string(reinterpret_cast<const char*>(gStats.auditStatus + 1),
                         gStats.auditStatus[0]) + "|";
    }
    // The hook is compared by address with the engine's routine. That shows who was installed
    // without starting any task.
    return out + (gServerHooks.startTasks == StartEngineTasks ? "engine" : "other");
  });
  EXPECT_EQ("[Purging priv groups]|a user name longer than thirty-||engine", text);
}

// Trees deleted by the running server go through the audit's folder callback, the same that
// checks containers, with the delete option.
TEST(Wiring, TreeDeletesGoThroughTheAuditsFolderCallback) {
  // The comparison has to be made in the child, as the slot is filled only there; the word it
  // returns carries the result. An empty answer from a failed child matches neither word and fails
  // as well.
  const std::string text = InInstalledServer(
      [] { return std::string(TreeDelServices().dirProc == DirProc ? "audit" : "other"); });
  EXPECT_EQ("audit", text);
}

// The shown names ask the installed server whether a session's client is a graphical one: the
// desktop clients' kinds are, the others (command line 2, HTTP 14, directory 17, voice 11) not;
// without a session the link's rate is unknown (0).
TEST(Wiring, GraphicalClientsAndTheLinkRate) {
  const std::string text = InInstalledServer([] {
    std::string kinds;
    for (int16_t kind = 0; kind <= 26; ++kind) {
      // The session is handed to the routine as an argument, and sgd, the current session, is not
      // set in this step. So linkRate after the loop is asked without a session, which is the case
      // that answers 0.
      tSessionRec session;
      session.clientKind = kind;
      if (DispNameServices().isGraphicalClient(session) != 0) kinds += std::to_string(kind) + " ";
    }
    return kinds + "rate " + std::to_string(SessObjServices().linkRate());
  });
  EXPECT_EQ("1 3 4 5 7 20 rate 0", text);
}

// Saving and deleting bill the user's disk space in the profile (a signed 32-bit little-endian
// count of kilobytes at byte 14): a credit never takes it below 0. Renaming directory objects
// follows the session's privilege (bit 13 of the second word), none without a session.
TEST(Wiring, DiskSpaceBillingAndTheRenamePrivilege) {
  const std::string text = InInstalledServer([] {
    tUPShared shared;
    // The bytes are in little-endian order: 0x10 + 0x27 * 256 = 16 + 9984 = 10000.
    const uint8_t start[4] = {0x10, 0x27, 0, 0};  // 10000 KB
    std::memcpy(shared.profile.bytes + 14, start, 4);
    std::string out;
    // The changes add up on one count, each starting from the result before it: 10000 + 250 =
    // 10250, - 10000 = 250, - 5 = 245, + 7 = 252. Changing one number in the list therefore shifts
    // every expected value after it.
    for (const int32_t change : {250, -10000, -5, 7}) {
      BillDiskSpace(&shared, change);
      const uint8_t* at = shared.profile.bytes + 14;
      // Puts the count together byte by byte, so the test reads the stored order and not that of
      // the machine. The bytes are widened to unsigned first because shifting the top byte into
      // the sign of an int would not be well defined.
      out += std::to_string(int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 |
                                    uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24)) +
             " ";
    }
    // Four questions give "0010": no session, a session with no privilege at all, one with bit 13
    // alone, and one with every bit except 13. The last shows that the answer comes from that bit
    // and not from the word being non-zero. The session points to the privileges, so changing them
    // after sgd is set is enough.
    const auto may = ItemOpsServices().mayRenameObjects;
    out += std::to_string(may());
    tPrivileges privileges{};
    tSessionRec session;
    session.privs = &privileges;
    sgd = &session;
    out += std::to_string(may());
    privileges.privFlags2 = 1u << 13;
    out += std::to_string(may());
    privileges.privFlags2 = ~(1u << 13);
    out += std::to_string(may());
    // The session is a local of this step, so sgd must not go on pointing to it once the step
    // returns.
    sgd = nullptr;
    return out;
  });
  EXPECT_EQ("10250 250 245 252 0010", text);
}

// The connection text report lines append for the current session's link: the protocol of the
// client kind, else the port type with the listening port; another link has none.
TEST(Wiring, ConnectionTextsOfTheSessionsLink) {
  const std::string text = InInstalledServer([] {
    const struct {
      int16_t kind, portType, port;
      // The session's link is 7 in all six cases. Kinds 14 and 26 give HTTP and CIFS although
      // their port type is 9, so the client kind goes before the port type. Kind 1 falls through
      // to the port type: 9 with port 9510 becomes "TCP-9510", 15 becomes "Local". The last case
      // repeats the TCP one but asks for link 8, which is not the session's, and gets an empty
      // text.
      uint32_t link;
    } cases[] = {{14, 9, 80, 7}, {26, 9, 0, 7}, {1, 9, 9510, 7}, {3, 19, 0, 7}, {1, 15, 0, 7},
                 {1, 9, 9510, 8}};
    std::string texts;
    for (const auto& c : cases) {
      tSessionRec session;
      session.clientKind = c.kind;
      session.portType = c.portType;
      session.listenerPort = c.port;
      session.direct = 1;
      session.qvpLink = 7;
      sgd = &session;
      // The buffer is not cleared beforehand, and neither is the one for the address, so both
      // routines have to write an ended string in every case, also for a link they do not know.
      // The address text is expected empty throughout, hence nothing between the bar and the
      // semicolon.
      char out[kProtocolTextSize];
      QVPGetProtocolText(c.link, out);
      char address[kClientAddressSize];
      QVPGetAddressText(c.link, address);
      // Each pass has its own session, which ends with the pass; sgd is cleared before that
      // happens.
      sgd = nullptr;
      texts += std::string(out) + "|" + address + ";";
    }
    return texts;
  });
  EXPECT_EQ("HTTP|;CIFS|;TCP-9510|;UDP|;Local|;|;", text);
}

// A report of the kernel or the file layer made in a task goes into the server's report log:
// the line is printed stamped with its date and time. Made before the kernel runs (the start-up,
// which reads the key file) it is printed bare, as the library prints it without the server.
TEST(Wiring, KernelReportsReachTheReportLogOnceTasksRun) {
  const std::string printed = InInstalledServer([] {
    // Printed lines are gathered in gPrinted through the print hook. It is emptied first, so that
    // the result holds only what this step prints.
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
    ZQTaskReport(0, 0, "kernel line %d", 6);
    const int ran = ZQTaskMain(
        1u << 20, nullptr, 0,
        [](void*) {
          const uint32_t task = ZQTaskCreate(
              65536, [](uint32_t) {
                ZQTaskReport(0, 0, "kernel line %d", 7);
                return 0;
              },
              nullptr, 0);
          ZQTaskStartTasking();
          GiveUpCPU();
          ZQTaskStopTasking();
          // A task that could not be created has the number 0. The answer 1 then leads to "no task
          // ran" as the text, so the test fails with that reason printed and not just with a
          // missing line.
          return task != 0 ? 0 : 1;
        },
        nullptr);
    gPrintfHook = nullptr;
    return ran == 0 ? printcapture::gPrinted : std::string("no task ran");
  });
  EXPECT_NE(printed.find("kernel line 6\n"), std::string::npos) << printed;
  // The date and time stand in brackets before a stamped line, so "] " directly before the text
  // tells a stamped line from a bare one without depending on the clock.
  EXPECT_EQ(printed.find("] kernel line 6"), std::string::npos) << printed;
  EXPECT_NE(printed.find("] kernel line 7"), std::string::npos) << printed;
}

// The console's font command keeps the chosen font in the system profile (written with the
// settings), and the start-up's console update applies a stored one. At low priority a file
// operation's wait wakes the console's friendly pump (a wake-up posted), at other priorities not.
TEST(Wiring, TheConsoleFontIsKeptAndAFileWaitAtLowPriorityWakesTheConsole) {
  const std::string text = InInstalledServer([] {
    // A stub that accepts every class, so the priority changes further down succeed without
    // altering how the test's process is scheduled.
    gSetProcessClass = [](int) { return true; };
    std::string out;
    uint8_t face[32];
    CtoPstrcpy(face, "Courier New");
    (void)ZQCommand(70, 12, face);
    out += std::string(reinterpret_cast<const char*>(SysProfile.consoleFont) + 1,
                       SysProfile.consoleFont[0]) +
           " " + std::to_string(SysProfile.consoleFontSize) + ";";
    // The font is wiped from the settings between the two halves. The second "Courier New 12" can
    // then only have come out of the stored profile, by way of QVUpdateConsole.
    gServerSettings.consoleFont[0] = 0;
    gServerSettings.consoleFontSize = 0;
    QVUpdateConsole();
    out += std::string(reinterpret_cast<const char*>(gServerSettings.consoleFont) + 1,
                       gServerSettings.consoleFont[0]) +
           " " + std::to_string(gServerSettings.consoleFontSize) + ";";
    // Priority 2 is the low one here, so only the first pass adds a wake-up and the text is "100".
    for (int16_t priority : {2, 1, 0}) {
      SetServerPriorityClass(priority);
      // Nothing takes the posted wake-ups away in this loop, so the one from the first pass is
      // still pending in the later ones. The difference before and after the call counts just the
      // new ones.
      const int32_t before = ZQConWakeUpsPending();
      FileIOCallBack(0);
      out += std::to_string(ZQConWakeUpsPending() - before);
    }
    return out;
  });
  EXPECT_EQ("Courier New 12;Courier New 12;100", text);
}

// The system profile form's server priority is the console's: low puts the process into the
// idle class, medium and high into the normal one.
TEST(Wiring, TheProfilesServerPriorityIsTheConsoles) {
  const std::string text = InInstalledServer([] {
    // Static, so that the stub can add to it without capturing anything; a lambda without captures
    // can be stored as a plain function.
    static std::string classes;
    gSetProcessClass = [](int processClass) {
      classes += std::to_string(processClass);
      return true;
    };
    // Each value calls the stub once: 2 gives class 0, 1 and 0 give class 1, and the final 2 gives
    // 0 again, together "0110". The repeated 2 shows that the process also returns to the idle
    // class after it has been in the normal one.
    for (uint16_t priority : {2, 1, 0, 2}) (void)SetServerPriority(priority);
    return classes;
  });
  EXPECT_EQ("0110", text);
}

// The list columns of the service folders: the calendars' (kinds 21, 22, 23, 28) are the
// calendar items' fields, the voice greetings' (20) the greetings', the address books' (7) the
// contacts' (1007, 1048, 1051, 1052, 1065-1068, 1014, 1006, 8021, 1027, 1031, 1016, 1045, 1005);
// an attribute other than the list column is not answered there (1017); other kinds have none.
// The audit lets the mail agent's pass deliver, and the system profile form goes to the client
// as memory forms go unasked.
TEST(Wiring, TheServiceFoldersColumnsAndTheRoutinesOfTheAuditAndTheProfileForm) {
  const std::string text = InInstalledServer([] {
    const struct {
      uint16_t kind, field;
      int16_t attribute;
    } cases[] = {{21, 1001, 2}, {28, 1002, 2}, {22, 8200, 2}, {20, 8200, 2}, {20, 1005, 2},
                 {7, 1007, 2},  {7, 1005, 2},  {7, 1068, 2},  {7, 1001, 2},  {7, 1007, 1},
                 {5, 1007, 2}};
    std::string out;
    for (const auto& c : cases)
      out += std::to_string(DispNameServices().inServiceSchema(c.kind, c.field, c.attribute)) + " ";
    // Both slots are compared by address, so neither a delivery pass nor the opening of a form is
    // started.
    out += AuditServices().deliverMail == &DeliverMail ? "mta " : "other ";
    out += SysProfServices().openToClient == &BeginUnsolMemFormOpen ? "unasked" : "other";
    return out;
  });
  EXPECT_EQ("1 1 0 1 0 1 1 1 0 1017 0 mta unasked", text);
}

// The home-server gateway's status goes to the owner's logged-in session as a status message:
// 5 when the audit starts and 0 when it ends, 4 when a synchronisation run's XS starts the
// gateway's synchronisation and 0 at the run's end.
TEST(Wiring, TheAuditsAndTheSynchronisationRunsStatusReachTheOwnersSession) {
  const std::string text = InInstalledServer([] {
    tClientRec owner{};
    owner.kind = 1;
    tSessionRec session;
    session.state = kSessLoggedIn;
    session.userRec = &owner;
    // A session table of one entry is set up by hand, with a logged-in session that has a user
    // record. Through it the status routines find somebody to send to without a real client.
    tSessionRec* table[1] = {&session};
    Sessions = table;
    MaxSessions = 1;
    AuditServices().gatewayStatus(5);
    AuditServices().gatewayStatus(0);
    BatchServices().sendStatus(kBatchStatusGatewaySync);
    BatchServices().sendStatus(kBatchStatusIdle);
    std::string codes;
    // Takes the waiting messages off the session until none is left, in the order they were
    // queued. The four calls must thus show as 5, 0, 4, 0, each under message code 13; a status
    // sent twice or not at all would change the text.
    while (tTaskMsg* message = TakeTaskMsg(&session)) {
      int16_t code = -1;
      // The status is the first 16 bits of the message's data. It is copied out because the data
      // need not be aligned for a 16-bit read, and before the message is disposed of, after which
      // the data may no longer be used.
      std::memcpy(&code, message->data, sizeof code);
      codes += std::to_string(message->code) + ":" + std::to_string(code) + " ";
      DisposeTaskMsg(message);
    }
    // The table and the session in it are locals of this step, so the globals are reset before
    // they go.
    Sessions = nullptr;
    MaxSessions = 0;
    return codes;
  });
  EXPECT_EQ("13:5 13:0 13:4 13:0 ", text);
}

}  // namespace
