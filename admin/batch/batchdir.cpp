// Directory commands: ADD (any kind of entry), AN and AR (remote names and routes from another
// site), SGW (the gateway later lines belong to), DEL and DEC (delete by user ID or client ID),
// DN (delete a remote name), XS (begin a gateway synchronisation) and DELALL (delete the remote
// names or routes of a site, or only the stale or expired ones); and the argument readers of
// the commands that change the directory.
//
// A synchronisation document from another site is XS (and SGW), AN and AR lines, then DELALL ...
// +t to delete what the run did not refresh. A command that deletes acts only when all of its
// parameters were read.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/siteroutes.h"
#include "poadmin/users/users.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/stats/statsfiles.h"
#include "store/profile/userprof.h"
#include "task/zqtask.h"

namespace {

// The kinds are positions in kClassWords, counted from 0: Remote is word 8 and Route is word 10.
// DELALL compares the same numbers with the kind of a stored entry.
constexpr int32_t kKindRemote = 8;
constexpr int32_t kKindRoute = 10;
constexpr int32_t kStatsDirAdd = 1016;
constexpr int32_t kNotFound = 1081;
// Profile offsets of the texts ADD sets.
constexpr int32_t kProfAddress = 208;  // field 1205, at most 249
// Each text is a length byte followed by its characters. With at most 79 characters the text at 18
// takes 80 bytes and ends at 97, just before the next one at 98, so the limits in ReadPerson keep
// neighbours from overwriting each other.
constexpr int32_t kProfText1206 = 18;
constexpr int32_t kProfText1207 = 98;

// The order is fixed, because doAdd uses the index of the matched word directly as the entry kind.
// Inserting or moving a word changes the kind of the words after it.
constexpr char kClassWords[] =
    "* Network Conference FAX Gateway Telecom x M Remote Sys Route PG ML Alias DB";

// The log counts as off when the service was not installed.
bool AdminLog() { return BatchServices().adminLog != nullptr && BatchServices().adminLog() != 0; }

// With the log off nothing is formatted. The finished text is printed through "%s", so a percent
// sign in a name or argument is not read as a format a second time.
void Trace(const char* format, ...) {
  if (!AdminLog()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, sizeof text, format, args);
  va_end(args);
  ZQprintf("%s", text);
}

// Entry stamps and syncStart both come from this clock, which is what makes them comparable in
// DelAllCandidate.
uint32_t Now() { return ZQTaskRoughDateTime(nullptr); }

// The start of the argument text for the last activity.
void ActivityFromArgs(int16_t kind, const char* args) {
  while (*args == ' ' || *args == '\t') ++args;
  SetLastActivity(kind, args);
}

// Copies a length-prefixed string, cutting it to max characters. The target needs max + 1 bytes,
// and bytes after the copied text keep their old content.
void CopyP(uint8_t* out, const uint8_t* in, int32_t max) {
  const uint8_t n = in[0] < max ? in[0] : uint8_t(max);
  std::memcpy(out + 1, in + 1, n);
  out[0] = n;
}

// The name a reply line shows: the user ID, or the last name without one.
const uint8_t* ShownName(const tClientRec& entry) {
  // AddOD leaves the user ID empty for routes and remote names, so their replies show the last
  // name.
  return entry.userID[0] != 0 ? entry.userID : entry.lastName;
}

// A person's profile texts and group memberships.
void ReadPerson(tRemAdminCB* cb, char** cursor, tClientRec* entry, tUserProfile* profile) {
  // One buffer serves each text in turn, so a text must be copied to the profile before the next
  // is read. The arguments have no labels and are known by position alone: password, address, then
  // the two shorter texts.
  uint8_t text[256];
  RemParsePStr(cb, cursor, text, 12);
  CopyP(profile->bytes + kUPLoginPassword, text, 12);
  RemParseEscapedPStr(cb, cursor, text, 249);
  CopyP(profile->bytes + kProfAddress, text, 249);
  RemParseEscapedPStr(cb, cursor, text, 79);
  CopyP(profile->bytes + kProfText1206, text, 79);
  RemParseEscapedPStr(cb, cursor, text, 79);
  CopyP(profile->bytes + kProfText1207, text, 79);
  // The organisational units the run set.
  int32_t at = 0;
  // NextPG keeps its place in at between calls, and a negative result ends the walk. A failed
  // addition is only reported, and the remaining units are still tried.
  for (int32_t group = NextPG(cb->ouList, &at); group >= 0; group = NextPG(cb->ouList, &at)) {
    const int32_t error = AddPGtoPGList(entry->pgList, group, 255);
    if (error != 0)
      BatchPrintf(cb, "Add: Error %d adding %#s to OU %d\r", int(error), entry->userID,
                  int(group));
  }
  // The group count is optional. RemParseInt would mark an exhausted line as a parameter error, so
  // a line that ends after the texts has to leave here.
  if (!TokensRemain(*cursor)) return;
  const int32_t count = RemParseInt(cb, cursor, 0, 0, 255);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t name[256];
    RemParsePStr(cb, cursor, name, 31);
    const int32_t group = NameToPGNum(name);
    int32_t error = 0;
    // An unknown group name costs only that membership: the reply names it and the loop goes on to
    // the next name.
    if (group < 0) {
      error = kNotFound;
    } else {
      int32_t position = 0;
      // A group already in the list, from the units above or from a repeated name, is passed over
      // silently instead of being added twice.
      if (FindIndexPG(entry->pgList, group, &position) >= 0) continue;
      error = AddPGtoPGList(entry->pgList, group, 255);
    }
    if (error != 0)
      BatchPrintf(cb, "Add: Error %d adding %#s to group %#s\r", int(error), entry->userID, name);
  }
}

// ADD, AN and AR.
int32_t AddOD(tCliCB* cli, char** cursor, int32_t kind, bool fromSync) {
  tRemAdminCB* cb = RemCB(cli);
  tClientRec entry{};
  entry.kind = uint16_t(kind);
  // Events are indexed from 1000, so 1016 looks at events[16]. Additions from a sync run pass 0
  // and are not given this event.
  const int32_t stats = !fromSync && Stats.events[kStatsDirAdd - 1000] != 0 ? kStatsDirAdd : 0;
  uint8_t aliases[256];
  // Names arrive escaped as LIST and the directory sync document write them.
  if (kind == kKindRoute) {
    RemParseEscapedPStr(cb, cursor, entry.lastName, 31);
  } else {
    // A remote name has no user ID argument, so its line begins with the first name. Reading one
    // here would shift the arguments that follow.
    if (kind != kKindRemote) RemParseEscapedPStr(cb, cursor, entry.userID, 15);
    RemParseEscapedPStr(cb, cursor, entry.firstName, 31);
    RemParseEscapedPStr(cb, cursor, entry.initials, 3);
    RemParseEscapedPStr(cb, cursor, entry.lastName, 31);
    // The aliases still have to be consumed, or the cursor would stand on them when the next
    // argument is read.
    RemParseEscapedPStr(cb, cursor, aliases, 200);  // read, never stored
  }
  // The last name was read with a limit of 31 characters, which with the terminator fills this
  // buffer exactly.
  char activity[32];
  PtoCstrcpy(activity, entry.lastName);
  SetLastActivity(1, activity);
  tUserProfile profile{};
  const bool person = IsPersonKind(kind);
  if (person) ReadPerson(cb, cursor, &entry, &profile);
  bool updated = false;
  if (kind == kKindRoute || kind == kKindRemote) {
    // AN and AR lines name no gateway. Their entries are homed at the one last set by XS or SGW,
    // so those commands have to come first in the document.
    if (fromSync) {
      entry.homeVolume = cb->gwVolume;
      entry.homeFolder = cb->gwFolder;
    }
    uint8_t ext[kRemoteExtSize] = {0};
    static const uint8_t kNoAliases[1] = {0};
    if (kind == kKindRoute) {
      PutExtS32(ext, kExtSite, RemParseLong(cb, cursor, 0, 0, 0));
      PutExtS16(ext, kRouteExtCost, int16_t(RemParseInt(cb, cursor, 0, 0, 0)));
    } else {
      // An AN line carries no site either: it takes the number given to XS. ADD reads a site name
      // instead and must resolve it.
      int32_t site = cb->gwValue;
      if (!fromSync) {
        uint8_t siteName[256];
        RemParseEscapedPStr(cb, cursor, siteName, 23);
        site = SiteNameToID(siteName);
        if (site == 0) {
          BatchPrintf(cb, "Add: Site %#s not found\r", siteName);
          GiveUpCPU();
          return 0;
        }
      }
      PutExtS32(ext, kExtSite, site);
      PutExtS32(ext, kRemoteExtNumber, RemParseLong(cb, cursor, 0, 0, 0));
    }
    // Only ADD names the gateway, as the last argument, and its mailbox becomes the home of the
    // entry.
    if (!fromSync) {
      uint8_t gateway[256];
      RemParseEscapedPStr(cb, cursor, gateway, 63);
      const int32_t error = GetGWMailBox(gateway, &entry.homeVolume, &entry.homeFolder);
      if (error != 0) {
        BatchPrintf(cb, "Add: Gateway %#s not found\r", gateway);
        GiveUpCPU();
        return error;
      }
    }
    // The duplicate handling below can already change the directory, so a malformed line has to be
    // stopped before it and not only at the later check.
    if (CliParamError(cli) != 0) return 0;
    // The fresh stamp is what marks the entry as refreshed: DELALL with +t spares entries stamped
    // at or after syncStart.
    PutExtS32(ext, kind == kKindRoute ? kRouteExtStamp : kRemoteExtStamp, int32_t(Now()));
    SetExtCRInfo(&entry, ext, kNoAliases);
    if (kind == kKindRoute) {
      // A nonzero result means the route is not to be added. The line ends with 0, as a rejected
      // route is not treated as a command error.
      if (ReplaceDuplicateRoute(&entry) != 0) {
        Trace("MS: Route reject: %#s\n", entry.lastName);
        GiveUpCPU();
        return 0;
      }
    } else {
      int32_t replaced = 0;
      if (ReplaceDuplicateRemoteName(&entry, &replaced) != 0) {
        GiveUpCPU();
        return 0;
      }
      // A replaced duplicate is already dealt with, so AddNewUser is skipped below. The error then
      // stays 0 and the reply reads Added, as for a new entry.
      updated = replaced != 0;
      if (AdminLog()) {
        uint8_t shown[256];
        FormatName(entry, shown, 23);
        ZQprintf("Batch Admin: Add remote name %#s [%ld:%ld]\n", shown,
                 long(ExtS32(ext, kExtSite)), long(ExtS32(ext, kRemoteExtNumber)));
      }
    }
  }
  // For kinds other than routes and remote names this is the first check of the parameters, and it
  // stands before AddNewUser so that a bad line adds nothing.
  if (CliParamError(cli) != 0) return 0;
  int32_t error = 0;
  if (!updated) error = AddNewUser(&entry, person ? &profile : nullptr, stats);
  if (error == 0) {
    BatchPrintf(cb, "Add: Added '%#s' %ld\r", ShownName(entry), long(entry.cid));
  } else {
    BatchPrintf(cb, "Add: Error %d adding '%#s'\r", int(error), ShownName(entry));
  }
  // Yields after each entry, so a long document of additions does not keep other tasks waiting.
  GiveUpCPU();
  return error;
}

}  // namespace

int32_t doAdd(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char* cursor = args;
  // A missing class word means Network.
  int32_t kind = 1;
  // The first word is read through a copy of the cursor. If it is no class word, the cursor has
  // not moved and AddOD reads the same word again as the user ID of a Network entry.
  char* peek = cursor;
  char word[64];
  ParseStr(cli, nullptr, &peek, word, "", 63);
  char chosen[256];
  int32_t length = 0, index = -1;
  if (word[0] != '\0' && CheckEnums(word, NumEnums(kClassWords), kClassWords, chosen, &length,
                                    &index)) {
    kind = index;
    cursor = peek;
  }
  return AddOD(cli, &cursor, kind, false);
}

int32_t doAddRemoteName(tCliCB* cli, char* args, char*) {
  if (!BatchCommandStart(RemCB(cli))) return 0;
  char* cursor = args;
  // The last argument makes AddOD take the site and gateway from the control block, where XS and
  // SGW left them.
  return AddOD(cli, &cursor, kKindRemote, true);
}

int32_t doAddRoute(tCliCB* cli, char* args, char*) {
  if (!BatchCommandStart(RemCB(cli))) return 0;
  char* cursor = args;
  // The route's own site and cost come from the line; only the home gateway comes from the control
  // block.
  return AddOD(cli, &cursor, kKindRoute, true);
}

int32_t doSetGatewayFID(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "SGW");
  char* cursor = args;
  const int32_t volume = RemParseLong(cb, &cursor, 0, 0, 0);
  const int32_t folder = RemParseLong(cb, &cursor, 0, 0, 0);
  // Both numbers are read before either is stored, so a bad line leaves the earlier gateway in
  // force as a whole.
  if (CliParamError(cli) != 0) return 0;
  cb->gwVolume = int16_t(volume);
  cb->gwFolder = folder;
  return 0;
}

int32_t doDel(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  ActivityFromArgs(2, args);
  char* cursor = args;
  uint8_t userID[256];
  RemParsePStr(cb, &cursor, userID, 15);
  // DelUser is called with client ID 0 here, so the user ID is all that picks the entry; an empty
  // one is turned into a parameter error.
  if (userID[0] == 0) CliSetParamError(cli, kCliParamBad);
  if (CliParamError(cli) != 0) return 0;
  const int32_t error = DelUser(0, userID);
  if (error == 0) {
    BatchPrintf(cb, "Del: Deleted '%#s'\r", userID);
  } else {
    BatchPrintf(cb, "Del: Error %d deleting '%#s'\r", int(error), userID);
  }
  return error;
}

int32_t doDelCID(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  ActivityFromArgs(2, args);
  char* cursor = args;
  // The range starts at 1 because 0 is what doDel passes when it deletes by user ID. A missing
  // argument yields the default 1 but also sets the parameter error, and the next check keeps
  // entry 1 from being deleted.
  const int32_t cid = RemParseLong(cb, &cursor, 1, 1, 2147483647);
  if (CliParamError(cli) != 0) return 0;
  static const uint8_t kNoUserID[1] = {0};
  const int32_t error = DelUser(cid, kNoUserID);
  if (error == 0) {
    BatchPrintf(cb, "Del: Deleted %lu\r", static_cast<unsigned long>(cid));
  } else {
    BatchPrintf(cb, "Del: Error %d deleting %lu\r", int(error), static_cast<unsigned long>(cid));
  }
  return error;
}

int32_t doDelRemName(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  ActivityFromArgs(2, args);
  char* cursor = args;
  uint8_t name[256];
  RemParsePStr(cb, &cursor, name, 200);
  if (name[0] == 0) CliSetParamError(cli, kCliParamBad);
  int32_t site = 0, number = 0;
  // Site and number are optional and stay 0 when left out. The test is needed because RemParseLong
  // treats an absent argument as an error.
  if (TokensRemain(cursor)) site = RemParseLong(cb, &cursor, 0, 0, 0);
  if (TokensRemain(cursor)) number = RemParseLong(cb, &cursor, 0, 0, 2147483647);
  if (CliParamError(cli) != 0) return 0;
  const int32_t error = DelRemoteName(name, number, site);
  if (error == 0) {
    BatchPrintf(cb, "DN: Deleted '%#s'\r", name);
  } else if (error == kNotFound) {
    BatchPrintf(cb, "DN: '%#s' not found\r", name);
  } else {
    BatchPrintf(cb, "DN: '%#s' Error %d\r", name, int(error));
  }
  return error;
}

int32_t doTransStart(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "XS (Gateway Sync)");
  Report("Batch Admin: Begin GW Sync");
  // The start is set back by 5 to leave a margin. If the clock reads 1000, syncStart is 995: an
  // entry stamped 997 or 1003 counts as refreshed, one stamped 994 as stale.
  cb->syncStart = Now() - 5;
  char* cursor = args;
  cb->gwValue = RemParseLong(cb, &cursor, 0, 0, 0);
  if (cb->dirSync) {
    // In a directory sync the gateway follows from the site number. Finding no route is only
    // logged, and the run goes on.
    if (SiteIDtoGW(cb->gwValue, &cb->gwVolume, &cb->gwFolder) == 0)
      ZQprintf("XS: Site %ld, No Route\n", long(cb->gwValue));
    if (BatchServices().sendStatus != nullptr) BatchServices().sendStatus(kBatchStatusGatewaySync);
  }
  if (TokensRemain(cursor)) {
    uint8_t gateway[256];
    RemParsePStr(cb, &cursor, gateway, 23);
    int16_t volume = 0;
    int32_t folder = 0;
    // The lookup fills local variables, so an unknown gateway name leaves the one found above or
    // set earlier. A known name overrides it.
    if (GetGWMailBox(gateway, &volume, &folder) == 0) {
      cb->gwVolume = volume;
      cb->gwFolder = folder;
    }
  }
  if (AdminLog()) {
    const tGatewayRec* gateway = FindGWRFID(cb->gwVolume, cb->gwFolder);
    if (gateway != nullptr)
      ZQprintf("XS: Site %ld, Route via GW %#s\n", long(cb->gwValue), gateway->name);
  }
  return 0;
}

// Whether DELALL deletes the entry; *expired set for one past the expiry cut-off.
static bool DelAllCandidate(tRemAdminCB* cb, const tClientRec& entry, bool remote, int32_t number,
                     bool stale, uint32_t routeCutOff, uint32_t remoteCutOff, bool* expired) {
  uint8_t ext[kRemoteExtSize];
  GetSiteExt(entry, ext);
  *expired = false;
  if (remote) {
    const uint32_t stamp = uint32_t(ExtS32(ext, kRemoteExtStamp));
    // Expiry is tested first and ignores both the site and +t. A cut-off of 0 turns it off, and an
    // entry with stamp 0 does not expire. With cut-off 5000, stamp 4999 is expired and 5000 is
    // not.
    if (remoteCutOff != 0 && stamp != 0 && stamp < remoteCutOff) {
      *expired = true;
      return true;
    }
    // Number 0 stands for any site. An unstamped entry is not taken as stale.
    const bool site = number == 0 || ExtS32(ext, kExtSite) == number;
    return site && (!stale || (stamp != 0 && stamp < cb->syncStart));
  }
  const uint32_t stamp = uint32_t(ExtS32(ext, kRouteExtStamp));
  if (routeCutOff != 0 && stamp != 0 && stamp < routeCutOff) {
    *expired = true;
    return true;
  }
  if (!stale) {
    if (number == 0) return true;
    // Without +t, a route is chosen by the peer site of the gateway it is homed at, not by the
    // site the route leads to. A route whose gateway is not in the table is left alone.
    const tGatewayRec* gateway = FindGWRFID(entry.homeVolume, entry.homeFolder);
    return gateway != nullptr && gateway->peerSite == number;
  }
  // With +t, the number is not consulted: the route must belong to the gateway set by XS or SGW,
  // so a run does not delete routes held through other gateways.
  return entry.homeVolume == cb->gwVolume && entry.homeFolder == cb->gwFolder && stamp != 0 &&
         stamp < cb->syncStart;
}

int32_t doDelAll(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  Trace("Batch Admin: DELALL %s\n", args);
  ActivityFromArgs(3, args);
  // Both cut-offs stay 0 without the service, which switches expiry off.
  uint32_t routeCutOff = 0, remoteCutOff = 0;
  const tSiteServices& sites = SiteServices();
  if (sites.syncExpiryDates != nullptr) sites.syncExpiryDates(&routeCutOff, &remoteCutOff);
  char* cursor = args;
  const bool remote = RemParseEnum(cb, &cursor, 1, "Remote Route") == 0;
  const int32_t number = RemParseLong(cb, &cursor, 0, 0, 0);
  bool stale = false;
  // Left out, the flag means not stale: DELALL Remote 0 then selects all remote names, refreshed
  // or not.
  if (TokensRemain(cursor)) stale = RemParseEnum(cb, &cursor, 0, "-t +t") == 1;
  if (CliParamError(cli) != 0) return 0;
  const int32_t wanted = remote ? kKindRemote : kKindRoute;
  if (remote && sites.killDirSyncPosts != nullptr) sites.killDirSyncPosts(number, cb->syncStart);
  tODRCB odrcb;
  InitODRCB(&odrcb);
  tClientRec entry{};
  int32_t match = kMatchNone;
  // The walk goes over directory entries of any kind, and the loop picks out the wanted one by
  // kind.
  int32_t error = FindCIDs(&match, &entry, &odrcb, 0);
  int32_t previous = 0;
  while (error == 0 && match != kMatchNone) {
    bool expired = false;
    const bool candidate =
        CRKind(entry) == wanted &&
        DelAllCandidate(cb, entry, remote, number, stale, routeCutOff, remoteCutOff, &expired);
    if (candidate) {
      Trace("Batch Admin: Delete %#s %#s%s\n", entry.firstName, entry.lastName,
            expired ? " (Expired)" : "");
      if (!remote) {
        DelRouteTable(0, &entry);
        if (sites.setOnDemandSync != nullptr) sites.setOnDemandSync();
      }
    }
    // The retrieval steps past the entry before it is deleted.
    tClientRec next{};
    int32_t nextMatch = kMatchNone;
    // Only kMatchMultiple says that more entries follow. Otherwise nextMatch stays kMatchNone and
    // the loop ends after this entry.
    if (match == kMatchMultiple) error = GetNextCR(&odrcb, &nextMatch, &next);
    if (error != 0) break;
    // If the entry just deleted comes up again, the deletion did not take effect. It is reported
    // and stepped over, since trying again could repeat without end.
    if (candidate && entry.cid == previous) {
      uint8_t shown[32];
      CopyP(shown, entry.lastName, 23);
      Report("Batch Admin: Could not delete: %#s", shown);
    } else if (candidate) {
      char activity[32];
      PtoCstrcpy(activity, entry.lastName);
      SetLastActivity(3, activity);
      // No directory page is held across the change.
      ODAbort(&odrcb);
      const int32_t deleted = DelDirectoryEntry(entry);
      if (deleted != 0) ReportErr(deleted, "Batch Admin: DELALL %#s", entry.lastName);
      previous = entry.cid;
      // ODAbort ended the retrieval, so a new one is started and moved to the saved next entry.
      // The first entry it finds is not used. If this fails, error ends the loop.
      if (nextMatch != kMatchNone) {
        InitODRCB(&odrcb);
        tClientRec first{};
        int32_t firstMatch = kMatchNone;
        error = FindCIDs(&firstMatch, &first, &odrcb, 0);
        if (error == 0) error = RestartFind(&odrcb, next);
      }
    }
    entry = next;
    match = nextMatch;
    GiveUpCPU();
  }
  ODAbort(&odrcb);
  Trace("Batch Admin: DELALL done\n");
  if (error != 0) {
    ReportErr(error, "Batch Admin: DELALL");
    return error;
  }
  return 0;
}

int32_t TokensRemain(const char* text) {
  // Only a local copy of the pointer moves, so callers can test for an optional argument without
  // consuming anything. A line of nothing but white space counts as empty.
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
         *text == '\r')
    ++text;
  return *text != '\0' ? 1 : 0;
}

int32_t RemParseLong(tRemAdminCB* cb, char** cursor, int32_t def, int32_t min, int32_t max) {
  // An absent argument is an error even though a default is returned, so callers must check
  // CliParamError before acting on the value. Optional arguments are guarded with TokensRemain.
  if (!TokensRemain(*cursor)) {
    CliSetParamError(cb->cli, kCliParamBad);
    return def;
  }
  return ParseLong(cb->cli, nullptr, cursor, def, min, max);
}

int32_t RemParseInt(tRemAdminCB* cb, char** cursor, int32_t def, int32_t min, int32_t max) {
  const int32_t value = RemParseLong(cb, cursor, def, min, max);
  // The value is cut to 16 bits with its sign, so 40000 would come back as -25536. Callers that
  // need larger numbers use RemParseLong.
  return int32_t(int16_t(value));
}

void RemParseEscapedPStr(tRemAdminCB* cb, char** cursor, uint8_t* out, int32_t max,
                         tOCB* object) {
  // The raw text is read at full length because an escape takes two characters there and one in
  // the result. The limit max applies to the result, and out needs max + 1 bytes.
  uint8_t read[256];
  RemParsePStr(cb, cursor, read, 255, object);
  // Backslash n, r and t stand for line breaks and a tab, a backslash before anything else for
  // that character: what the generated scripts (LIST, GET, the sync documents) escape reads
  // back as it was.
  size_t n = 0;
  for (int i = 1; i <= read[0] && n < size_t(max); ++i) {
    char c = char(read[i]);
    // A backslash that ends the text has nothing to escape and is kept as it is. Otherwise the
    // pair gives one character: a, backslash, n, b has length 4 when read and 3 when stored.
    if (c == '\\' && i < read[0]) {
      c = char(read[++i]);
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    out[++n] = uint8_t(c);
  }
  out[0] = uint8_t(n);
}

