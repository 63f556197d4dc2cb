// Sites and routes: the post offices of one organisation are sites, each known by a 32-bit site
// ID (0 none). A site is reached through a gateway of the gateway table (its record names the
// site and the mailbox where its mail waits) or through a route, a directory entry of kind 10
// naming a site, a cost and the mailbox of the gateway that carries the site's mail. Users of
// other sites are remote names (kind 8): entries carrying their site ID and their client ID
// there.
//
// The route table holds one record per routed site, built from the directory at start-up and kept
// current as route entries are added, changed and deleted. The look-ups between site IDs, site
// names, directory entries and mailboxes ask the gateway table first.
//
// Extension bytes (little-endian, as the directory keeps them):
//   route (kind 10, 12 bytes):  0 site ID (32), 4 cost (16), 6 freshness stamp (32), 10 zero (16)
//   remote (kind 8, 14 bytes):  0 site ID (32), 4 client ID at the site (32), 8 freshness stamp
//                               (32), 12 flags (16; bit 1: the aliases hold the user's address)
//
// Threads: the server's cooperative tasks; nothing here yields while the table is scanned.
#pragma once

#include <cstdint>
#include <string>

#include "postoffice/dir/odclient.h"
#include "store/item/itemrecs.h"

struct tRouteRec {
  uint8_t name[24] = {0};     // the route entry's last name, at most 23 characters
  int32_t cost = 0;
  int32_t siteID = 0;
  int32_t volume = 0;         // the mailbox of the gateway carrying the site's mail
  int32_t folder = 0;
  int32_t clientID = 0;
  uint8_t aliases[32] = {0};  // the entry's aliases, at most 31 characters (the route's domain)
};

// Extension-byte offsets.
constexpr int32_t kRouteExtSize = 12;
constexpr int32_t kRemoteExtSize = 14;
constexpr int32_t kExtSite = 0;
constexpr int32_t kRouteExtCost = 4;
constexpr int32_t kRouteExtStamp = 6;
constexpr int32_t kRemoteExtNumber = 4;
constexpr int32_t kRemoteExtStamp = 8;
constexpr int32_t kRemoteExtFlags = 12;

// The kinds a site lookup answers.
constexpr int32_t kSiteByGateway = 4;
constexpr int32_t kSiteByRoute = 10;

// What the multi-site settings lend; each default answers as if synchronisation were off.
struct tSiteServices {
  // The highest route cost installed (0: no limit). Default 0.
  int32_t (*maxRouteCost)() = nullptr;
  // A directory change arms a demand synchronisation. Default nothing.
  void (*setOnDemandSync)() = nullptr;
  // The cut-offs (seconds since 1904, 0 none) before which routes and remote names expire.
  // Default 0 and 0.
  void (*syncExpiryDates)(uint32_t* routes, uint32_t* remoteNames) = nullptr;
  // Removes the site's synchronisation posts older than the time. Default nothing.
  void (*killDirSyncPosts)(int32_t siteID, uint32_t before) = nullptr;
  // The next full and demand synchronisation times (0 none) for the console listing.
  void (*syncTimes)(uint32_t* full, uint32_t* demand) = nullptr;
  // 1 when the batch-administration trace is on. Default 0.
  int (*adminLog)() = nullptr;
};
void SetSiteServices(const tSiteServices& services);
const tSiteServices& SiteServices();

// The extension bytes of an entry (the aliases into aliases when given, 201 bytes).
void GetSiteExt(const tClientRec& entry, uint8_t* ext, uint8_t* aliases = nullptr);
int32_t ExtS32(const uint8_t* ext, int32_t at);
int16_t ExtS16(const uint8_t* ext, int32_t at);
void PutExtS32(uint8_t* ext, int32_t at, int32_t value);
void PutExtS16(uint8_t* ext, int32_t at, int16_t value);

// ---- The route table ----
void CRtoRouteRec(const tClientRec& entry, tRouteRec* out);
// 1 when the stored route may be replaced: its cost is at least the new one's.
int32_t RouteReplace(int32_t newCost, int32_t storedCost);
// Rebuilds the table from the directory (gateway entries refresh their gateway's domains).
void LoadRoutes();
// Installs or updates the route of a kind-10 entry: 0 or 1002.
int32_t UpdateRouteTable(const tClientRec& entry);
// Removes the route of the site; given an entry, the route of the entry's site when the table
// holds that entry.
void DelRouteTable(int32_t siteID, const tClientRec* entry);
// The table's records in order (for listings and the site synchronisation).
int32_t RouteCount();
bool RouteAt(int32_t index, tRouteRec* out);
void ClearRoutes();

// ---- Look-ups ----
int32_t FindRoute(const uint8_t* name, tRouteRec* out);
int32_t FindSite(int32_t siteID, tRouteRec* out);
int32_t SiteNameToID(const uint8_t* name);
int32_t SiteIDtoName(int32_t siteID, uint8_t* name);
int32_t SiteIDtoGW(int32_t siteID, int16_t* volume, int32_t* folder);
int32_t FindSiteCR(const uint8_t* name, tClientRec* out);
// The mailbox of the named gateway: 0, or 1082 when there is no such gateway.
int32_t GetGWMailBox(const uint8_t* name, int16_t* volume, int32_t* folder);
// Mode 1 (name resolution): text is the user's address (the aliases when flag bit 1 says so,
// else the formatted name) and the identity's name the site's; mode 0 (listings): text is the
// site's name and the identity's name the user's. A remote user of a known site is addressed to
// the site's gateway or route (name class 4 or 10); of an unknown site, as a local name.
int32_t ExpandRemoteName(int32_t mode, const tClientRec& entry, uint8_t* text, tNameID* name,
                         uint8_t* aliases);

// ---- Entries arriving from other sites ----
// 1 when other is a remote name of the same site and client ID there as entry.
int32_t cmpRemoteName(const tClientRec& entry, const tClientRec& other);
// Before a remote name is added: 1 refuses it (this site's own); 0 goes on, *replaced set when
// an entry of the same site and client ID took its place (its client ID kept).
int32_t ReplaceDuplicateRemoteName(tClientRec* entry, int32_t* replaced);
// Deletes the first remote name of the name whose IDs match (0 matches any): 0, 1081 or the
// directory's error.
int32_t DelRemoteName(const uint8_t* name, int32_t remoteID, int32_t siteID);
int32_t MatchRoute(const tClientRec& entry, int32_t siteID);
// Deletes the route entry of the name and site: 0 with its client ID, 1081, or an error.
int32_t DelRoute(const uint8_t* name, int32_t siteID, int32_t* clientID);
// Before a route is added: 1 rejects it, 0 goes on (a stored route of the site replaced, the
// new entry taking its client ID).
int32_t ReplaceDuplicateRoute(tClientRec* entry);

// The directory changed (1 added, 2 deleted, 3 changed): routes follow their entries and a
// demand synchronisation is armed.
void SiteEntryChanged(const tClientRec& entry, int32_t operation);

// The console listing of the routes and the synchronisation times.
std::string ShowRoutesText();
void ShowRoutes();
