// Multi-site directory synchronisation: the settings of the MultiSite Setup form, the three sync
// conferences of the administrator's "Multi-Site Setup" folder ("_QV_DirSync", "_QV_SiteSync",
// "QV Resource Registry") with their sync items, and the schedule that makes those items new
// again so that the gateways of other sites download fresh documents: full syncs at midnight plus
// whole periods, and demand syncs a delay after a directory change.
//
// Threads: the task thread; the settings, the times and the links are plain globals.
#pragma once

#include <cstdint>

#include "store/record/objtypes.h"

struct tItemRec;
struct tClientRec;

struct tMultiSiteSetup {
  int16_t fullSyncs = 0;          // 1005
  int16_t demandSyncs = 0;        // 1009
  int16_t field1007 = 0;          // 1007
  int32_t fullPeriod = 1;         // 1012, seconds once the form is read
  int16_t fullUnit = 2;           // 1013
  int32_t demandDelay = 10;       // 1018, seconds once the form is read
  int16_t demandUnit = 0;         // 1019
  int32_t thirdPeriod = 1;        // 1015
  int16_t thirdUnit = 1;          // 1016
  int16_t offSiteConfNDNs = 0;    // 1026
  int16_t remoteAdmin = 0;        // 1021
  uint8_t remoteAdminPassword[13] = {0};  // 1024, never logged
  int32_t routeExpiryDays = 0;    // 1029
  int32_t remoteExpiryDays = 1000;  // 1030
  int32_t maxRouteCost = 0;       // 1032
  uint32_t nextDemandSync = 0;    // seconds since 1904; 0 none
};
extern tMultiSiteSetup MultiSiteSetup;

constexpr uint16_t kMultiSiteForm = 104;

// The sync conferences' name and folders, and the unique IDs of their sync items.
extern uint8_t DirSyncConfName[32];
extern tDiskLink DirSyncConfLink, SiteSyncConfLink, RezSyncConfLink;
extern uint32_t DirSyncUID, SiteSyncUID;

// A route of the route table as the site document lists it.
struct tSyncRoute {
  uint8_t name[32] = {0};
  int32_t site = 0;
  int32_t cost = 0;
  int16_t volume = 0;
  int32_t folder = 0;
  uint8_t aliases[32] = {0};
};
// The route table's record at the index: 1 with it, 0 past the end. The route table installs its
// reader in gSyncRouteAt; without one there are no routes.
int SyncRouteAt(int32_t index, tSyncRoute* route);
extern int (*gSyncRouteAt)(int32_t index, tSyncRoute* route);

// The clock of the schedule (seconds since 1904); tests put their own. Null: the task clock.
extern uint32_t (*gMultiSiteNow)();
// The next full sync (seconds since 1904, 0 none), kept in the system profile.
uint32_t NextFullSync();

// Count and unit (0 minutes, 1 hours, 2 days, other: seconds) as seconds.
int32_t ComputePeriod(int32_t count, int16_t unit);
// Sets the next full sync: today's midnight plus whole periods up to now; 0 when full syncs are off.
void ScheduleMultSiteSync();
// Start-up: the routes loaded (through gLoadRoutesProc), the first full sync scheduled when none
// is stored, no demand sync pending.
void InitMultiSite();
extern void (*gLoadRoutesProc)();
// Once a minute: a due full sync, then a due demand sync, make the sync items new and force the
// synchronising gateways.
void CheckMultiSiteSync();
// A directory change: arms one demand sync a delay from now when demand syncs are on.
void SetOnDemandSync();
void MakeSyncItemsUnread();
// mode 0 stamps this site on the item, 1 gives it a new unique ID (new for every reader), 2 only
// reads; the item's unique ID into uid when given.
void UpdateSyncItem(const tDiskLink& conference, int32_t mode, uint16_t type, uint32_t* uid);
// A gateway account (its folder and client ID) and the directory (which 1) or site (2) sync
// conference: with subscribe, the conference put on (on) or taken off the account's desktop;
// with reset (and on), the conference's sync item unread again for the account.
void SubscribeSyncConf(int32_t which, int16_t volume, int32_t folder, uint32_t clientID,
                       int32_t subscribe, int32_t on, int32_t reset);
// One unqueued item counted for every gateway that synchronises sites or directories.
void GWForceFullSync();

// An item of the "Multi-Site Setup" folder at start-up, and the setup form (reschedule: the form
// was just saved).
int ProcessSyncFile(const tItemRec& item, int32_t flag, int32_t skip);
void ProcessMSForm(const tItemRec& item, int32_t flag, int32_t skip, int32_t reschedule);

// Remote administration allowed, with its password copied out (length-prefixed).
int RemoteAdminSetting(uint8_t* password);
int IsDirSyncConf(const uint8_t* name);
// The same; when it is, and the conference is known here, *entry is made the conference's
// directory entry (a conference at home in the conference's folder) for delivering into it.
int IsDirSyncConf(const uint8_t* name, tClientRec* entry);
// Whether the length-prefixed name is the text, letter case aside (ASCII).
bool SameSyncName(const uint8_t* name, const char* text);
int OffSiteConfNDNs();
// The expiry cut-offs of routes and remote names (0: nothing expires).
void GetSyncExpiryDates(uint32_t* routeCutOff, uint32_t* remoteCutOff);
// Deletes the site's posts from the directory sync conference made before the cut-off (seconds
// since 1904): posted items of another site's origin whose site ID is the site's, or that carry
// none and are named like the site.
void KillDirSyncPosts(int32_t siteID, uint32_t cutOff);

// The link of the directory (kind 3), site (4) or resource (14) sync conference (object type 1):
// 0, or 1081 while the set-up folder has not named it.
int GetSyncConfLink(int32_t kind, tOLink* link);

// Installs the set-up in the server's slots.
void InstallMultiSite();
