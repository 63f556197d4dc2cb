// The route table and the look-ups between sites, their names, directory entries and mailboxes;
// the checks that entries arriving from another site make before they are added.
#include "messaging/gateways/siteroutes.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/report/report.h"
#include "store/diag/opendiag.h"
#include "store/record/storeenv.h"

namespace {

// Hooks supplied by the server. Each pointer is tested for null before it is called, so the code
// also runs with none installed: no admin log, no cost limit and no sync request.
tSiteServices gServices;
// The routes in the order they were installed, at most one a site.
std::vector<tRouteRec> gRoutes;

bool AdminLog() { return gServices.adminLog != nullptr && gServices.adminLog() != 0; }

// Copies a length-prefixed name, cut to max characters: a 40-character name with max 23 arrives
// with length byte 23. The target needs max + 1 bytes, and bytes after the text keep their old
// content.
void CopyName(uint8_t* out, const uint8_t* name, int32_t max) {
  const uint8_t n = name[0] < max ? name[0] : uint8_t(max);
  std::memcpy(out + 1, name + 1, n);
  out[0] = n;
}

// The directory entries of a name (every kind, unlisted ones included) one by one; visit answers
// false to stop. 0 or the directory's error.
template <class Visit>
int32_t ForEachNamed(const uint8_t* name, Visit visit) {
  tODRCB cursor;
  InitODRCB(&cursor);
  tClientRec entry{};
  int32_t match = kMatchNone;
  int32_t error = FindName(name, &match, &entry, &cursor, kODStandard);
  while (error == 0 && match != kMatchNone) {
    // The same entry buffer is refilled for the next match, so a visitor that wants to keep an
    // entry must copy it. Callers that delete or update do so after the walk has ended, not inside
    // the visitor.
    if (!visit(entry)) break;
    // Only kMatchMultiple promises a further entry. Any other match is the last one and has
    // already been visited.
    if (match != kMatchMultiple) break;
    error = GetNextCR(&cursor, &match, &entry);
  }
  // Reached on every way out of the loop, be it an early stop, the last match or an error.
  ODAbort(&cursor);
  return error;
}

// Every entry of the directory in client-ID order.
template <class Visit>
int32_t ForEachEntry(Visit visit) {
  tODRCB cursor;
  InitODRCB(&cursor);
  tClientRec entry{};
  int32_t match = kMatchNone;
  int32_t error = FindCIDs(&match, &entry, &cursor, 0);
  while (error == 0 && match != kMatchNone) {
    visit(entry);
    if (match != kMatchMultiple) break;
    error = GetNextCR(&cursor, &match, &entry);
  }
  ODAbort(&cursor);
  return error;
}

// Both names are cut to 31 characters first, so two names that differ only beyond that count as
// the same.
bool SameName(const uint8_t* a, const uint8_t* b) {
  uint8_t x[32], y[32];
  CopyName(x, a, 31);
  CopyName(y, b, 31);
  return ZQCompString(x, y) == 0;
}

}  // namespace

void SetSiteServices(const tSiteServices& services) { gServices = services; }
const tSiteServices& SiteServices() { return gServices; }

// The offset is not checked here: the caller must pass one that leaves four bytes (two for the
// 16-bit forms) inside the record.
int32_t ExtS32(const uint8_t* ext, int32_t at) { return int32_t(ZQGetLE32(ext + at)); }
int16_t ExtS16(const uint8_t* ext, int32_t at) { return int16_t(ZQGetLE16(ext + at)); }
void PutExtS32(uint8_t* ext, int32_t at, int32_t value) { ZQPutLE32(ext + at, uint32_t(value)); }
// Low byte first, matching what ExtS16 reads: -2 is 0xFFFE and is stored as FE FF.
void PutExtS16(uint8_t* ext, int32_t at, int16_t value) {
  ext[at] = uint8_t(uint16_t(value) & 0xFF);
  ext[at + 1] = uint8_t(uint16_t(value) >> 8);
}

// The record is cleared before it is read, so whatever GetExtCRInfo leaves unwritten reads as 0,
// which the route code takes as "no site". A caller without interest in the aliases passes null
// and they go to a scratch buffer.
void GetSiteExt(const tClientRec& entry, uint8_t* ext, uint8_t* aliases) {
  uint8_t ignored[kMaxAliases + 1];
  std::memset(ext, 0, kRemoteExtSize);
  GetExtCRInfo(entry, ext, aliases != nullptr ? aliases : ignored);
}

// ---- The route table ----

void CRtoRouteRec(const tClientRec& entry, tRouteRec* out) {
  *out = tRouteRec{};
  uint8_t ext[kRemoteExtSize];
  uint8_t aliases[kMaxAliases + 1] = {0};
  GetSiteExt(entry, ext, aliases);
  CopyName(out->name, entry.lastName, 23);
  out->cost = ExtS16(ext, kRouteExtCost);
  out->siteID = ExtS32(ext, kExtSite);
  out->volume = entry.homeVolume;
  out->folder = entry.homeFolder;
  out->clientID = entry.cid;
  CopyName(out->aliases, aliases, 31);
}

// A tie replaces, so updating an entry whose cost is unchanged still refreshes its stored name and
// mailbox. With a stored cost of 5, a new cost of 5 or 3 gives 1 and a new cost of 7 gives 0.
int32_t RouteReplace(int32_t newCost, int32_t storedCost) { return storedCost >= newCost ? 1 : 0; }

void LoadRoutes() {
  ZQprintf("Routes ");
  // Emptied first so that routes whose entries are gone do not survive a reload. One entry that
  // fails is reported and the walk goes on. Since ties replace, the later of two equally cheap
  // routes to a site stays.
  gRoutes.clear();
  const int32_t error = ForEachEntry([](const tClientRec& entry) {
    if (CRKind(entry) != kSiteByRoute) return;
    const int32_t code = UpdateRouteTable(entry);
    if (code != 0) ReportErr(code, "Updating %#s in route table", entry.lastName);
  });
  if (error != 0) ReportErr(error, "Loading routes. Check User Directory.");
}

// Answers 0 not only when the route is stored but also when it is passed over: another kind of
// entry, no site number, a site new to the table that a gateway already serves, or too high a
// cost. Only failure to grow the table gives an error, 1002.
int32_t UpdateRouteTable(const tClientRec& entry) {
  if (CRKind(entry) != kSiteByRoute) return 0;
  tRouteRec route;
  CRtoRouteRec(entry, &route);
  if (route.siteID == 0) return 0;
  const char* action = "Update";
  const int32_t at = FindSite(route.siteID, nullptr);
  if (at < 0) {
    if (FindGWRSite(route.siteID, nullptr) >= 0) return 0;
    const int32_t limit = gServices.maxRouteCost != nullptr ? gServices.maxRouteCost() : 0;
    // A limit of 0 means no limit. With a limit of 10, a cost of 10 is still accepted and 11 is
    // not.
    if (limit != 0 && limit < route.cost) return 0;
    try {
      gRoutes.push_back(route);
    } catch (...) {
      return 1002;
    }
    action = "Install";
  } else if (RouteReplace(route.cost, gRoutes[size_t(at)].cost)) {
    // The route is overwritten in its slot, so the site keeps its place in the order and still has
    // a single route.
    gRoutes[size_t(at)] = route;
  }
  if (AdminLog()) ZQprintf("MS: %s route %#s\n", action, entry.lastName);
  return 0;
}

// The site comes from the entry when one is given, and the siteID argument is then ignored. If the
// table holds client ID 40 for the site, dropping entry 52 changes nothing, while an entry with
// client ID 0 matches by site alone.
void DelRouteTable(int32_t siteID, const tClientRec* entry) {
  if (entry != nullptr) {
    uint8_t ext[kRemoteExtSize];
    GetSiteExt(*entry, ext);
    siteID = ExtS32(ext, kExtSite);
  }
  const int32_t at = FindSite(siteID, nullptr);
  if (at < 0) return;
  // An entry the table does not hold (a costlier route of the site) leaves the site's route.
  if (entry != nullptr && entry->cid != 0 && gRoutes[size_t(at)].clientID != entry->cid) return;
  if (AdminLog()) ZQprintf("MS: Delete route %#s\n", gRoutes[size_t(at)].name);
  // Later routes move down by one, so an index from FindSite must not be kept across this call.
  gRoutes.erase(gRoutes.begin() + at);
}

int32_t RouteCount() { return int32_t(gRoutes.size()); }

bool RouteAt(int32_t index, tRouteRec* out) {
  if (index < 0 || size_t(index) >= gRoutes.size()) return false;
  *out = gRoutes[size_t(index)];
  return true;
}

void ClearRoutes() { gRoutes.clear(); }

// ---- Look-ups ----

int32_t FindRoute(const uint8_t* name, tRouteRec* out) {
  for (const tRouteRec& route : gRoutes) {
    if (SameName(route.name, name)) {
      if (out != nullptr) *out = route;
      return 1;
    }
  }
  return 0;
}

// Answers an index, so 0 is a hit and -1 a miss, unlike FindRoute, which answers 1 or 0. A null
// out asks only for the position.
int32_t FindSite(int32_t siteID, tRouteRec* out) {
  for (size_t i = 0; i < gRoutes.size(); ++i) {
    if (gRoutes[i].siteID == siteID) {
      if (out != nullptr) *out = gRoutes[i];
      return int32_t(i);
    }
  }
  return -1;
}

// A gateway of the name wins over a route of the same name. A null, empty or unknown name gives 0.
int32_t SiteNameToID(const uint8_t* name) {
  if (name == nullptr || name[0] == 0) return 0;
  if (const tGatewayRec* gateway = FindGWR(name); gateway != nullptr) return gateway->peerSite;
  tRouteRec route;
  return FindRoute(name, &route) ? route.siteID : 0;
}

// The name buffer needs 32 bytes, because a gateway name may have 31 characters although a route
// name stops at 23. An unknown site gives 0 and an empty name.
int32_t SiteIDtoName(int32_t siteID, uint8_t* name) {
  tGatewayRec gateway;
  if (FindGWRSite(siteID, &gateway) >= 0) {
    CopyName(name, gateway.name, 31);
    return kSiteByGateway;
  }
  tRouteRec route;
  if (siteID != 0 && FindSite(siteID, &route) >= 0) {
    CopyName(name, route.name, 23);
    return kSiteByRoute;
  }
  name[0] = 0;
  return 0;
}

// Uses the same order as SiteIDtoName, gateway before route, so both describe the same way to a
// site. On 0 the volume and folder are left untouched.
int32_t SiteIDtoGW(int32_t siteID, int16_t* volume, int32_t* folder) {
  tGatewayRec gateway;
  if (FindGWRSite(siteID, &gateway) >= 0) {
    *volume = gateway.account.HomeVolume();
    *folder = gateway.account.HomeDirID();
    return kSiteByGateway;
  }
  tRouteRec route;
  if (siteID != 0 && FindSite(siteID, &route) >= 0) {
    *volume = int16_t(route.volume);
    *folder = route.folder;
    return kSiteByRoute;
  }
  return 0;
}

// The entry is put together from the gateway or route tables, not read from the directory: only
// name, kind, mailbox and client ID are filled and the rest is zero. On a miss the whole entry is
// zero.
int32_t FindSiteCR(const uint8_t* name, tClientRec* out) {
  std::memset(out, 0, sizeof *out);
  if (name == nullptr || name[0] == 0) return 0;
  if (const tGatewayRec* gateway = FindGWR(name); gateway != nullptr) {
    CopyName(out->lastName, gateway->name, 31);
    out->kind = kSiteByGateway;
    out->homeVolume = gateway->account.HomeVolume();
    out->homeFolder = gateway->account.HomeDirID();
    out->cid = int32_t(gateway->account.ClientID());
    return 1;
  }
  tRouteRec route;
  if (!FindRoute(name, &route)) return 0;
  CopyName(out->lastName, route.name, 31);
  out->kind = kSiteByRoute;
  out->homeVolume = int16_t(route.volume);
  out->homeFolder = route.folder;
  out->cid = route.clientID;
  return 1;
}

// Looks at gateways only; a name known just as a route gives 1082, as do a null and an empty name.
int32_t GetGWMailBox(const uint8_t* name, int16_t* volume, int32_t* folder) {
  const tGatewayRec* gateway = name != nullptr && name[0] != 0 ? FindGWR(name) : nullptr;
  if (gateway == nullptr) return 1082;
  *volume = gateway->account.HomeVolume();
  *folder = gateway->account.HomeDirID();
  return 0;
}

// Splits a remote user into two parts. Mode 1 puts the user's name in text and the site in the
// name record; any other mode puts the site in text and the user's name in the record.
int32_t ExpandRemoteName(int32_t mode, const tClientRec& entry, uint8_t* text, tNameID* name,
                         uint8_t* aliases) {
  uint8_t ext[kRemoteExtSize];
  uint8_t own[kMaxAliases + 1] = {0};
  uint8_t* kept = aliases != nullptr ? aliases : own;
  GetSiteExt(entry, ext, kept);
  const bool aliasAddress = (ExtS16(ext, kRemoteExtFlags) & 2) != 0;
  uint8_t site[32] = {0};
  const int32_t kind = SiteIDtoName(ExtS32(ext, kExtSite), site);
  // Has to come before the changes below, which overwrite parts of the record it fills.
  CRtoNameID(entry, name);
  if (kind != 0) {
    // The low byte becomes the kind of way to the site, and bits 8 and 12 to 15 are cleared. Flags
    // of 0xF308 with kind k end as 0x0200 + k.
    uint16_t flags = uint16_t((name->NameFlags() & ~0xFFu) | uint16_t(kind));
    flags = uint16_t(flags & ~((1u << 8) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15)));
    name->SetNameFlags(flags);
    name->SetU16(52, 0);
  }
  uint8_t formatted[256] = {0};
  // The flag alone is not enough: without an alias the formatted name is used, so the address does
  // not end up blank.
  if (aliasAddress && kept[0] != 0) {
    CopyName(formatted, kept, 200);
  } else {
    FormatName(entry, formatted, 200);
  }
  if (mode == 1) {
    CopyName(text, formatted, 200);
    // For an unknown site the record keeps the name CRtoNameID gave it instead of being blanked.
    if (kind != 0) {
      CopyName(name->bytes, site, 39);
    }
  } else {
    CopyName(text, site, 23);
    CopyName(name->bytes, formatted, 39);
  }
  return 0;
}

// ---- Entries arriving from other sites ----

int32_t cmpRemoteName(const tClientRec& entry, const tClientRec& other) {
  if (CRKind(other) != 8) return 0;
  uint8_t a[kRemoteExtSize], b[kRemoteExtSize];
  GetSiteExt(entry, a);
  GetSiteExt(other, b);
  return ExtS32(a, kExtSite) == ExtS32(b, kExtSite) &&
                 ExtS32(a, kRemoteExtNumber) == ExtS32(b, kRemoteExtNumber)
             ? 1
             : 0;
}

// Answers 1 to refuse the entry, else 0. With 0, *replaced tells whether the stored duplicate was
// already updated; it stays 0 when there was none or when the update failed, which is reported.
int32_t ReplaceDuplicateRemoteName(tClientRec* entry, int32_t* replaced) {
  *replaced = 0;
  uint8_t ext[kRemoteExtSize];
  uint8_t aliases[kMaxAliases + 1] = {0};
  GetSiteExt(*entry, ext, aliases);
  const int32_t site = ExtS32(ext, kExtSite);
  // An entry naming this very site is one of our own coming back, and adding it would list a local
  // user a second time as remote.
  if (site != 0 && uint32_t(site) == StoreSiteID()) return 1;
  tClientRec old{};
  bool found = false;
  const int32_t error = ForEachNamed(entry->lastName, [&](const tClientRec& candidate) {
    if (!cmpRemoteName(*entry, candidate)) return true;
    old = candidate;
    found = true;
    return false;
  });
  if (error != 0) ReportErr(error, "Remote name check");
  if (!found) return 0;
  // The update keeps the stored client ID, so whatever refers to the user by that number still
  // finds the entry.
  entry->cid = old.cid;
  // An arriving entry without aliases does not wipe the stored ones: its own extension data is
  // combined with the old aliases.
  if (aliases[0] == 0) {
    uint8_t oldExt[kRemoteExtSize];
    uint8_t oldAliases[kMaxAliases + 1] = {0};
    GetSiteExt(old, oldExt, oldAliases);
    SetExtCRInfo(entry, ext, oldAliases);
  }
  const int32_t updated = UpdateDirectoryEntry(old, *entry, false);
  if (updated != 0) {
    ReportErr(updated, "Remote name check");
    return 0;
  }
  *replaced = 1;
  return 0;
}

// A remoteID or siteID of 0 matches any value, so 0 and 7 take the first remote user of that name
// at site 7. One entry at most is deleted; 1081 means none matched.
int32_t DelRemoteName(const uint8_t* name, int32_t remoteID, int32_t siteID) {
  tClientRec target{};
  bool found = false;
  int32_t error = ForEachNamed(name, [&](const tClientRec& entry) {
    if (CRKind(entry) != 8) return true;
    uint8_t ext[kRemoteExtSize];
    GetSiteExt(entry, ext);
    if (remoteID != 0 && ExtS32(ext, kRemoteExtNumber) != remoteID) return true;
    if (siteID != 0 && ExtS32(ext, kExtSite) != siteID) return true;
    target = entry;
    found = true;
    return false;
  });
  if (error != 0) return error;
  if (!found) return 1081;
  error = DelDirectoryEntry(target);
  if (error == 0 && gServices.setOnDemandSync != nullptr) gServices.setOnDemandSync();
  return error;
}

int32_t MatchRoute(const tClientRec& entry, int32_t siteID) {
  if (CRKind(entry) != kSiteByRoute) return 0;
  uint8_t ext[kRemoteExtSize];
  GetSiteExt(entry, ext);
  return ExtS32(ext, kExtSite) == siteID ? 1 : 0;
}

// Deletes the first directory route of the name that leads to the site. *clientID is written only
// on success, so the caller must not read it after an error.
int32_t DelRoute(const uint8_t* name, int32_t siteID, int32_t* clientID) {
  tClientRec target{};
  bool found = false;
  int32_t error = ForEachNamed(name, [&](const tClientRec& entry) {
    if (!MatchRoute(entry, siteID)) return true;
    target = entry;
    found = true;
    return false;
  });
  if (error == 0 && !found) error = 1081;
  if (error == 0) error = DelDirectoryEntry(target);
  if (error == 0) {
    *clientID = target.cid;
    if (gServices.setOnDemandSync != nullptr) gServices.setOnDemandSync();
    if (AdminLog()) ZQprintf("MS: Updating route %#s\n", name);
  } else {
    ReportErr(error, "DelRoute %#s", name);
  }
  return error;
}

// Answers 1 to refuse the arriving route and 0 to let it be added. On 0, a route already held for
// the site has been taken out of the table.
int32_t ReplaceDuplicateRoute(tClientRec* entry) {
  tRouteRec route;
  CRtoRouteRec(*entry, &route);
  if (route.siteID == 0 || FindGWRSite(route.siteID, nullptr) >= 0) return 1;
  if ((FindGateway(entry->lastName) & 0x8000) == 0) return 1;
  const int32_t limit = gServices.maxRouteCost != nullptr ? gServices.maxRouteCost() : 0;
  if (limit != 0 && route.cost > limit) return 1;
  tRouteRec stored;
  if (FindSite(route.siteID, &stored) < 0) return 0;
  const bool sameName = stored.name[0] == route.name[0] &&
                        std::memcmp(stored.name + 1, route.name + 1, route.name[0]) == 0;
  // The stored route is kept only if it has the same name, another mailbox and a lower cost.
  // Stored cost 2 against an arriving 5 from another mailbox is refused; at equal cost, or under a
  // different name, the arriving route takes over.
  if (sameName && (stored.volume != route.volume || stored.folder != route.folder) &&
      stored.cost < route.cost)
    return 1;
  DelRouteTable(route.siteID, nullptr);
  int32_t old = 0;
  // The stored route is a copy, so its name is still valid after the table entry has gone. The new
  // entry inherits the old client ID; if the directory delete fails it keeps its own.
  if (DelRoute(stored.name, stored.siteID, &old) == 0) entry->cid = old;
  return 0;
}

void SiteEntryChanged(const tClientRec& entry, int32_t operation) {
  if (CRKind(entry) == kSiteByRoute) {
    // Operation 2 is a removal; the 0 is a placeholder, as the site is read from the entry. Any
    // other operation installs or refreshes the route.
    if (operation == 2) {
      DelRouteTable(0, &entry);
    } else {
      const int32_t error = UpdateRouteTable(entry);
      if (error != 0) ReportErr(error, "Updating %#s in route table", entry.lastName);
    }
  }
  // Requested for every kind of entry, not just routes.
  if (gServices.setOnDemandSync != nullptr) gServices.setOnDemandSync();
}

std::string ShowRoutesText() {
  std::string text;
  char line[256];
  ZQsnprintf(line, sizeof line, "%lu routes\n", static_cast<unsigned long>(gRoutes.size()));
  text += line;
  for (const tRouteRec& route : gRoutes) {
    // The gateway is found by the mailbox the route points to, and its name goes in the brackets.
    // They stay empty when no gateway has that mailbox.
    const tGatewayRec* gateway = FindGWRFID(int16_t(route.volume), route.folder);
    static const uint8_t kNone[1] = {0};
    ZQsnprintf(line, sizeof line, "%#-23s %-10lu %-3u [%#s]\n", route.name,
               static_cast<unsigned long>(uint32_t(route.siteID)), unsigned(route.cost),
               gateway != nullptr ? gateway->name : kNone);
    text += line;
  }
  uint32_t full = 0, demand = 0;
  if (gServices.syncTimes != nullptr) gServices.syncTimes(&full, &demand);
  char when[64];
  // Both times share one buffer, so each text must be printed before the next call. A time of 0,
  // also the value without a syncTimes hook, shows as "Never".
  const auto timeText = [&](uint32_t seconds) -> const char* {
    if (seconds == 0) return "Never";
    return SecsToStr(when, seconds);
  };
  ZQsnprintf(line, sizeof line, "Next full sync at: %s.\n", timeText(full));
  text += line;
  ZQsnprintf(line, sizeof line, "Next demand sync at: %s.\n", timeText(demand));
  text += line;
  return text;
}

// Printed through "%s" so that a percent sign in a site name is not taken as a format.
void ShowRoutes() { ZQprintf("%s", ShowRoutesText().c_str()); }
