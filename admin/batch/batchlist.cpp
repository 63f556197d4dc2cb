// Listing, reply and export-option commands: the directory written out as ADD lines that run
// again (LIST), an object's text saved as a file of the export folder (SAVEAS), the
// organisational units of later ADD lines (SETOU), privilege-group membership (PGADD, PGDEL), the
// administrator's user ID (GETADMIN) and what EXPORT writes (SETEXPORTOPTIONS, SETEXPORTFILTERS).
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "messaging/unread/profiles.h"
#include "poadmin/models/models.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statslog.h"
#include "store/docs/attach.h"
#include "store/io/openobj.h"
#include "store/lookup/lookup.h"
#include "store/record/container.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "task/zqtask.h"

namespace {

// Error for an entry that could not be settled on: no match as well as several matches.
constexpr int32_t kNoEntry = 1003;
constexpr int32_t kGroupNameMax = 31;
// Offsets of the profile's address texts (form fields 1206, 1207 and 1205).
constexpr size_t kProfile1206 = 18;
constexpr size_t kProfile1207 = 98;
constexpr size_t kProfile1205 = 208;



// The text of a directory kind: empty for the kinds no list names, "?" for unknown ones.
const char* UserClassToString(int32_t kind) {
  // ClientKindText decides first; the switch is reached only by kinds it has no text for.
  // ListEntry writes no line at all for a kind whose text is empty.
  if (const char* text = ClientKindText(kind); text != nullptr) return text;
  switch (kind) {
    case 0: case 3: case 6: case 7: case 9: case 14: case 15: return "";
    default: return "?";
  }
}

// A group name token (at most 31 characters) as a length-prefixed text; empty at the end.
void ReadGroupName(tRemAdminCB* cb, char** cursor, uint8_t* out) {
  char name[kGroupNameMax + 1];
  ParseStr(cb->cli, nullptr, cursor, name, "", kGroupNameMax);
  CtoPstrcpy(out, name);
}

// Whether the list holds the group.
bool ListHas(const uint8_t* list, int32_t group) {
  // Position is a byte offset that starts after the length byte and is moved on by NextPG. A -1
  // ends the search only once position has passed the list's length, so a -1 in the middle does
  // not hide the groups behind it.
  int32_t position = 1;
  for (int32_t g; (g = NextPG(list, &position)) != -1 || position <= list[0];)
    if (g == group) return true;
  return false;
}

// A profile text escaped for a script line (line breaks as backslash n and r).
std::string CopyWithEscapes(const uint8_t* text, size_t max) {
  return ScriptEscaped(reinterpret_cast<const char*>(text + 1), text[0], max);
}

// One quoted token of a length-prefixed text, escaped so that the line reads it back whole.
std::string Quoted(const uint8_t* text) { return "\"" + CopyWithEscapes(text, 510) + "\""; }

// Out stays an empty length-prefixed text when the host has set no remoteSiteName callback.
void SiteName(const tClientRec& entry, uint8_t* out) {
  out[0] = 0;
  if (BatchServices().remoteSiteName != nullptr) BatchServices().remoteSiteName(entry, out);
}

// One LIST line for the entry.
void ListEntry(tRemAdminCB* cb, const tClientRec& entry, int32_t mode, bool paths) {
  // The kind picks the form of the line first, and mode only varies it. Kinds 1 and 5 become ADD
  // network or ADD telecom lines, kind 8 an ADD remote line in every mode, and the other kinds a
  // descriptive line that is no command.
  const int32_t kind = CRKind(entry);
  std::string line;
  char number[24];
  std::snprintf(number, sizeof number, "%ld", long(entry.cid));
  uint8_t site[32] = {0};
  // Copies the length byte and at most 23 characters, then corrects the length byte. A site name
  // of 30 characters copies 24 bytes, and site[0] goes from 30 to 23.
  std::memcpy(site, SysProfile.siteName, size_t(std::min<uint8_t>(SysProfile.siteName[0], 23)) + 1);
  if (site[0] > 23) site[0] = 23;
  // Shared by two cases: kind 8 passes the name of its own remote site, while mode 3 passes this
  // system's site so that local users are written as remote ones for use elsewhere.
  const auto remoteLine = [&](const uint8_t* siteName) {
    return "ADD remote " + Quoted(entry.firstName) + " " + Quoted(entry.initials) + " " +
           Quoted(entry.lastName) + " \"\" " + Quoted(siteName) + " " + number + "\r";
  };
  if (kind == 1 || kind == 5) {
    // Only kinds 1 and 5 advance the progress count, which doList measures against the number of
    // regular and remote users.
    ++SubCommandProgress;
    const char* word = kind == 1 ? "network" : "telecom";
    const std::string start = std::string("ADD ") + word + " " + Quoted(entry.userID) + " " +
                              Quoted(entry.firstName) + " " + Quoted(entry.initials) + " " +
                              Quoted(entry.lastName);
    if (mode == 0) {
      line = start + "\r";
    } else if (mode == 1) {
      line = start;
      tUPShared* profile = nullptr;
      // An entry whose profile can't be read still gets its line, with the names alone.
      if (GetUserProf(entry.homeVolume, entry.homeFolder, entry.cid, kUPIONoTable, &profile, 0,
                      nullptr) == 0 &&
          profile != nullptr) {
        // These two empty arguments hold their places, so that the address texts after them land
        // in the right positions.
        line += " \"\" \"\"";
        const uint8_t* bytes = profile->profile.bytes;
        const uint8_t* address = bytes + kProfile1205;
        const uint8_t* second = bytes + kProfile1206;
        const uint8_t* third = bytes + kProfile1207;
        const bool groups = entry.pgList[0] != 0;
        // The arguments are positional: if one of the three texts is set, or groups follow, all
        // three are written, empty ones included. With none of them the line ends after the two
        // empty arguments.
        if (address[0] != 0 || second[0] != 0 || third[0] != 0 || groups) {
          line += " \"" + CopyWithEscapes(address, 249) + "\" " + Quoted(second) + " " +
                  Quoted(third);
        }
        if (groups) {
          // The count comes before the names on the line but is known only after the walk, so the
          // names are gathered separately first. Two groups A and B give: 2 "A" "B".
          std::string names;
          int32_t count = 0;
          int32_t position = 1;
          while (position <= entry.pgList[0]) {
            const int32_t g = NextPG(entry.pgList, &position);
            // A negative answer is skipped and not counted, so the number written always agrees
            // with the names behind it.
            if (g < 0) continue;
            uint8_t name[256] = {0};
            (void)CopyPGName(name, int16_t(g));
            names += " " + Quoted(name);
            ++count;
          }
          line += " " + std::to_string(count) + names;
        }
        // The address pointers lead into the profile's bytes, so their texts must be copied into
        // line before the profile is given back here.
        UnlinkUserProfile(&profile);
      }
      line += "\r";
    } else if (mode == 3) {
      line = remoteLine(site);
    } else {
      line = std::string("[") + UserClassToString(kind) + "]   [" + number + "]   " +
             Quoted(entry.userID) + " " + Quoted(entry.firstName) + " " + Quoted(entry.initials) +
             " " + Quoted(entry.lastName) + "\r";
    }
  } else if (kind == 8) {
    uint8_t remote[256] = {0};
    SiteName(entry, remote);
    line = remoteLine(remote);
  } else {
    const char* text = UserClassToString(kind);
    if (text[0] == '\0') return;
    // Outside the summary mode the line is made a remark. doBadCmd passes over lines that start
    // with a slash, so the listing can be run again as a script.
    if (mode != 2) line = "// ";
    line += std::string("[") + text + "]   [" + number + "]   " + Quoted(entry.lastName);
    // With +P a kind 2 entry also shows the path of its KRInfo object, built from the entry's home
    // volume and folder.
    if (paths && kind == 2) {
      tOLink home;
      home.link.volume = entry.homeVolume;
      home.link.dirID = entry.homeFolder;
      CtoPstrcpy(home.link.name, "KRInfo");
      home.type = kObjConf;
      uint8_t path[256] = {0};
      FIDtoQVPath(home, path, 255, 0, 0, 1);
      line += "   " + Quoted(path);
    }
    line += "\r";
  }
  // The line is an argument and not the format, because names from the directory may hold percent
  // signs.
  BatchPrintf(cb, "%s", line.c_str());
}

// A conference's (or calendar's) container keeps a copy of its group list.
int32_t ConferenceGroups(const tClientRec& entry) {
  // The container is found through the entry's home volume and folder and the fixed name KRInfo.
  // The caller must have brought entry.pgList up to date, since that list is what gets copied.
  tOLink link;
  link.link.volume = entry.homeVolume;
  link.link.dirID = entry.homeFolder;
  CtoPstrcpy(link.link.name, "KRInfo");
  link.type = kObjConf;
  tOCB* conference = nullptr;
  const int error = ObjOpen(&link, &conference, 3, 0, 0);
  if (error != 0) return error;
  if (tDirHeader* header = conference->ofr->Dir(); header != nullptr) {
    // At most 100 bytes of the list go into the header, with the capped length in front: a list of
    // 120 bytes is stored with length 100.
    const uint8_t n = entry.pgList[0] < 100 ? entry.pgList[0] : 100;
    header->bytes[tDirHeader::kConfGroupsAt] = n;
    std::memcpy(header->bytes + tDirHeader::kConfGroupsAt + 1, entry.pgList + 1, n);
    // The header bytes were written directly, so the record has to be marked as changed by hand
    // before it is closed.
    conference->ofr->dirty |= 1;
  }
  BatchClose(&conference);
  return 0;
}

// The entry PGADD or PGDEL names: by client ID with +C, else by user ID.
int32_t FindEntry(tRemAdminCB* cb, char** cursor, bool byCID, tClientRec* entry, char* shown) {
  // Shown is filled before the lookup result is judged, so that PGDelta can name the entry in its
  // error message too. It must have room for 32 bytes.
  int32_t match = kMatchNone;
  int32_t error = 0;
  if (byCID) {
    const int32_t cid = ParseLong(cb->cli, nullptr, cursor, 0, INT32_MIN, INT32_MAX);
    error = FindCID(cid, &match, entry, 0);
    std::snprintf(shown, 32, "%ld", long(cid));
  } else {
    char userID[32];
    ParseStr(cb->cli, nullptr, cursor, userID, "", 31);
    std::snprintf(shown, 32, "%s", userID);
    uint8_t id[32];
    CtoPstrcpy(id, userID);
    error = FindUser(id, &match, entry, kODStandard);
  }
  // A lookup that works but finds nothing, or more than one entry, is turned into an error, so a
  // change can't hit an arbitrary entry.
  if (error == 0 && match != kMatchSingle) error = kNoEntry;
  return error;
}

// PGADD and PGDEL.
int32_t PGDelta(tCliCB* cli, char* args, bool add) {
  // The changes are collected in lists of their own and stored only after all names are read. An
  // error on the way therefore leaves the directory entry unwritten.
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, add ? "PGADD" : "PGDEL");
  const char* op = add ? "Add" : "Del";
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  tClientRec entry{};
  char shown[32] = {0};
  int32_t error = FindEntry(cb, &cursor, RequestedOptions("+C", plus, minus) != 0, &entry, shown);
  const char* kindWord = "";
  if (error == 0) {
    // UpdateDirectoryEntry needs the entry as it was as well as the new one, so it is copied
    // before anything changes.
    const tClientRec old = entry;
    uint8_t kept[256];
    // Kept is the working copy for PGDEL: groups are taken out of it, and it replaces entry.pgList
    // only when the loop has ended without an error.
    std::memcpy(kept, entry.pgList, sizeof kept);
    uint8_t changes[256] = {0};
    const int32_t kind = CRKind(entry);
    for (;;) {
      uint8_t name[kGroupNameMax + 2];
      ReadGroupName(cb, &cursor, name);
      if (name[0] == 0) break;
      const int32_t group = NameToPGNum(name);
      // An unknown name is reported but does not stop the command; the names after it are still
      // handled.
      if (group < 0) {
        BatchPrintf(cb, "PG%s: No such group: %#s\r", op, name);
        continue;
      }
      uint8_t scratch[256];
      const int32_t groupKind = CopyPGName(scratch, int16_t(group));
      // A group must suit the kind of entry: group kind 11 goes with persons and kinds 12 and 2,
      // group kind 16 with kind 2, and group kind 19 with calendars. Others are passed over
      // without a message.
      const bool fits = (groupKind == 11 && (IsPerson(kind) || kind == 12 || kind == 2)) ||
                        (groupKind == 16 && kind == 2) || (groupKind == 19 && IsCalendar(kind));
      if (!fits) continue;
      const bool has = ListHas(entry.pgList, group);
      // Adding a group the entry already has, or removing one it lacks, is no error and leaves no
      // trace in changes.
      if (add ? has : !has) continue;
      if (!add) {
        // DelPGFromList wants the index of the group within the list, not its number, so the list
        // is walked until the number turns up.
        for (int32_t n = 0;; ++n) {
          const int32_t g = GetIndexPG(kept, n);
          if (g < 0) break;
          if (g == group) {
            DelPGFromList(kept, n);
            break;
          }
        }
      }
      if (BatchServices().adminLog != nullptr && BatchServices().adminLog() != 0)
        ZQprintf("PG%s: include %#s\n", op, name);
      // Changes collects the groups for both commands. PGADD merges it into the entry's list, and
      // for persons ApplyModels gets it as the groups whose models are to be applied or removed.
      error = AddPGtoPGList(changes, group, 255);
      if (error != 0) break;
    }
    if (error == 0) {
      if (add) {
        error = MergePGLists(changes, entry.pgList, 255);
      } else {
        std::memcpy(entry.pgList, kept, sizeof kept);
      }
    }
    // Persons get the models of the changed groups, and conferences or calendars get the copy in
    // their container. Both come before the directory update, and a failing container leaves the
    // directory entry as it was.
    if (error == 0 && IsPerson(kind)) {
      kindWord = "User";
      ApplyModels(entry, changes, add ? kModelApply : kModelRemove, 0);
    } else if (error == 0 && IsCalConf(kind)) {
      kindWord = "Conference";
      error = ConferenceGroups(entry);
    }
    if (error == 0) error = UpdateDirectoryEntry(old, entry, false);
  }
  if (error == 0) {
    BatchPrintf(cb, "PG%s: %s '%s' updated.\r", op, kindWord, shown);
    StatsLog(1018, "%s", shown);
  } else {
    // KindWord is still empty here when the entry was not found or a group could not be added,
    // since it is set only after those steps.
    BatchPrintf(cb, "PG%s: Error %d updating %s '%s'\r", op, int(error), kindWord, shown);
  }
  GiveUpCPU();
  return error;
}

}  // namespace

// Reads year/month/day and then hour:minute:second. Fields missing from the text stay 0, and a
// date that can't be converted gives 0, the same value a filter bound has when it is not given.
uint32_t RemStringToZQTime(const char* text) {
  ZQDateTimeRec date{};
  short fields[6] = {0, 0, 0, 0, 0, 0};
  (void)std::sscanf(text, "%hd/%hd/%hd  %hd:%hd:%hd", &fields[0], &fields[1], &fields[2],
                    &fields[3], &fields[4], &fields[5]);
  date.year = fields[0];
  date.month = fields[1];
  date.day = fields[2];
  date.hour = fields[3];
  date.minute = fields[4];
  date.second = fields[5];
  uint32_t seconds = 0;
  if (ZQDateToSeconds(&date, &seconds) == 0) return 0;
  return seconds;
}

// LIST pattern [count group...] [options]
int32_t doList(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(12, args);
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  const int32_t options = RemParseOptions(&cursor, &plus, &minus, 1);
  // The starting bits are kept whatever the options are; each option only adds to them.
  uint32_t filter = 5;
  int32_t mode = 0;  // plain, profile, summary, remote
  if (options == 0) {
    // Without any option the list covers the same kinds as +U.
    filter |= 0x1040;
  } else {
    static const struct {
      const char* option;
      uint32_t bits;
    } kKinds[] = {{"+U", 0x1040}, {"+R", 0x200},   {"+C", 0x8},    {"+M", 0x80},
                  {"+G", 0x42010}, {"+O", 0x30420}, {"+Z", 0x736FC}};
    // Options add up: +U with +R gives 0x1040 | 0x200 = 0x1240 on top of the starting 5. The value
    // of +Z already holds the bits of all the other rows.
    for (const auto& k : kKinds)
      if (RequestedOptions(k.option, plus, minus)) filter |= k.bits;
    // The modes exclude each other and the last test wins: +A goes before +L, and +L before +X.
    // Unlike the other two, +A also adds the bits of +U and +R.
    if (RequestedOptions("+X", plus, minus)) mode = 1;
    if (RequestedOptions("+L", plus, minus)) mode = 2;
    if (RequestedOptions("+A", plus, minus)) {
      mode = 3;
      filter |= 0x1240;
    }
  }
  const bool paths = RequestedOptions("+P", plus, minus) != 0;
  SubCommandProgress = 0;
  SubCommandComplete = int32_t(SysProfile.regularUsers + SysProfile.remoteUsers);
  char pattern[256];
  ParseStr(cli, nullptr, &cursor, pattern, "", 255);
  tODRCB search{};
  InitODRCB(&search);
  int32_t error = 0;
  if (TokensRemain(cursor)) {
    // The number of groups stands before their names, the same order in which the profile mode of
    // ListEntry writes them.
    const int32_t count = ParseInt(cli, nullptr, &cursor, 0, 0, 255);
    for (int32_t i = 0; i < count && error == 0; ++i) {
      uint8_t name[kGroupNameMax + 2];
      ReadGroupName(cb, &cursor, name);
      const int32_t group = NameToPGNum(name);
      // A group named twice is added once. An unknown name is error 1081 and ends the command
      // before any entry is listed, unlike in PGADD, where it is only reported.
      if (group >= 0 && ListHas(search.templ.pgList, group)) continue;
      error = group < 0 ? 1081 : AddPGtoPGList(search.templ.pgList, group, 255);
      if (error != 0) {
        BatchPrintf(cb, "List: Error %d including group %#s\r", int(error), name);
        BatchPrintf(cb, "** Error listing directory: %d\r", int(error));
      }
    }
    // Set whenever arguments follow the pattern, so that the group list in the search template
    // counts for the search.
    filter |= 0x800;
  }
  if (error != 0) {
    SubCommandComplete = 0;
    return error;
  }
  uint8_t text[256];
  CtoPstrcpy(text, pattern);
  int32_t match = kMatchNone;
  tClientRec entry{};
  // FindName delivers the first entry and GetNextCR the following ones from the same search block.
  // The loop ends on an error or when there is no further match.
  error = FindName(text, &match, &entry, &search, filter);
  while (error == 0 && match != kMatchNone) {
    if (BatchServices().holdForBackup != nullptr) BatchServices().holdForBackup(" BA-List");
    char last[32];
    // Names are length-prefixed without a closing zero, so the length is given as the precision.
    // The buffer cuts the result at 31 characters.
    std::snprintf(last, sizeof last, "%.*s", int(entry.lastName[0]), entry.lastName + 1);
    SetLastActivity(12, last);
    ListEntry(cb, entry, mode, paths);
    // Yields after each entry, so that a long listing does not hold up the other tasks.
    GiveUpCPU();
    error = GetNextCR(&search, &match, &entry);
  }
  // Runs after a complete listing as well as after a failed one, so the search is closed on both
  // ways out of the loop.
  ODAbort(&search);
  if (error != 0) BatchPrintf(cb, "** Error listing directory: %d\r", int(error));
  SubCommandComplete = 0;
  return error;
}

// SAVEAS descriptor name [+N] [+A]: the object's body (and with +A its attachments) as files of
// the export folder. No command start.
int32_t doSaveAs(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  tOCB* object = nullptr;
  int32_t error = OpenObjDesc(cb, &cursor, &object, kDescLinked | kDescNoDirectory, nullptr);
  char name[201];
  // The name is read even if the descriptor failed, and it is checked before the object's data is
  // loaded. The first error is the one that stays.
  ParseStr(cli, nullptr, &cursor, name, "", 200);
  if (error == 0 && !ExportFileNameAllowed(name)) error = kBatchRefused;
  if (error == 0) error = GetIntoSM(object);
  const tDocHeader* header = error == 0 ? object->ofr->Doc() : nullptr;
  // Only objects with a document header have a body to save; others end with kDescWrongKind.
  if (error == 0 && header == nullptr) error = kDescWrongKind;
  std::string body;
  if (error == 0) {
    const int64_t at = DocOffset(*header, kPartBody, 0);
    const int64_t size = header->BodySize();
    const uint8_t* bytes = smBytes(&object->ofr->data);
    // The body must lie wholly within the loaded data. An offset of 200 and a size of 100 in data
    // of 280 bytes end at 300 and give error 1007 instead of a read past the end.
    if (bytes == nullptr || at < 0 || at + size > int64_t(object->ofr->data.length)) {
      error = 1007;
    } else {
      const char* text = reinterpret_cast<const char*>(bytes + at);
      // Without +N the body is written byte for byte, carriage returns included.
      if (!RequestedOptions("+N", plus, minus)) {
        body.assign(text, size_t(size));
      } else {
        // Every carriage-return-ended line becomes a line of the file with this system's own
        // line end; nothing after the first line end of a piece is lost.
        body.reserve(size_t(size));
        for (int64_t i = 0; i < size; ++i) body += text[i] == '\r' ? '\n' : text[i];
      }
    }
  }
  std::string last = name;
  if (error == 0) error = WriteExportFile(name, body.data(), int32_t(body.size()));
  if (error == 0 && RequestedOptions("+A", plus, minus)) {
    const int32_t count = int32_t(header->AttachCount());
    for (int32_t i = 0; i < count && error == 0; ++i) {
      // GetAttachFID takes the number by address, so it gets a copy and the loop counter stays out
      // of its reach.
      int32_t number = i;
      tAttachFound found;
      // An attachment that can't be found or read is left out without an error, and the others are
      // still saved.
      if (GetAttachFID(object, &number, nullptr, &found, nullptr) != 0) continue;
      char leaf[64];
      std::snprintf(leaf, sizeof leaf, "%.*s", int(found.displayName[0]), found.displayName + 1);
      // A name that would leave the export folder is skipped, as an unreadable attachment is.
      if (!ExportFileNameAllowed(leaf)) continue;
      std::string data;
      if (ReadFileObjectData(found.link, &data) != 0) continue;
      last = leaf;
      if (error == 0) error = WriteExportFile(leaf, data.data(), int32_t(data.size()));
    }
  }
  // Header points into the object, so the object stays open until the attachments are done.
  BatchClose(&object);
  if (error != 0) {
    BatchPrintf(cb, "SaveAs ERROR: %d", int(error));
    if (ExportFileNameAllowed(last.c_str())) (void)DeleteExportFile(last.c_str());
  }
  return error;
}

// SETOU [group...]: the organisational units later ADD lines join.
int32_t doSetOU(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "SetOU");
  // Each SETOU starts a new list, so the command without names clears the units set before.
  cb->ouList[0] = 0;
  char* cursor = args;
  for (;;) {
    uint8_t name[kGroupNameMax + 2];
    ReadGroupName(cb, &cursor, name);
    if (name[0] == 0) break;
    const int32_t group = NameToPGNum(name);
    if (group < 0) {
      BatchPrintf(cb, "SetOU: No such group: %#s\r", name);
      // An unknown group is reported and passed over; the valid ones beside it still take effect.
      continue;
    }
    // A group named twice goes into the list only once.
    if (ListHas(cb->ouList, group)) continue;
    if (BatchServices().adminLog != nullptr && BatchServices().adminLog() != 0)
      ZQprintf("SetOU: include %#s\n", name);
    const int32_t error = AddPGtoPGList(cb->ouList, group, 255);
    if (error != 0) return error;
  }
  return 0;
}

int32_t doPGAdd(tCliCB* cli, char* args, char*) { return PGDelta(cli, args, true); }
int32_t doPGDel(tCliCB* cli, char* args, char*) { return PGDelta(cli, args, false); }

// GETADMIN: the administrator's user ID.
int32_t doGetAdmin(tCliCB* cli, char*, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "GETADMIN");
  const uint8_t* admin =
      BatchServices().adminUserID != nullptr ? BatchServices().adminUserID() : nullptr;
  BatchPrintf(cb, "%#s\r", admin != nullptr ? admin : reinterpret_cast<const uint8_t*>(""));
  return 0;
}

// SETEXPORTOPTIONS text: the base name of EXPORT's stream attachments.
int32_t doSetExportOptions(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "SetExportOptions");
  char* cursor = args;
  // At most 20 characters are taken, and each call replaces the base name set before.
  ParseStr(cli, nullptr, &cursor, cb->attachBase, "", 20);
  return 0;
}

// SETEXPORTFILTERS {Modified [from [to]] | Thread first second}... [+D]
int32_t doSetExportFilters(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "SetExportFilters");
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  const bool dates = RequestedOptions("+D", plus, minus) != 0;
  // Reads one bound from the shared cursor: with +D as a date text through RemStringToZQTime,
  // otherwise as a plain number. It is parsed as a signed long and then kept as unsigned.
  const auto bound = [&]() -> uint32_t {
    if (dates) {
      char text[256];
      ParseStr(cli, nullptr, &cursor, text, "", 255);
      return RemStringToZQTime(text);
    }
    return uint32_t(ParseLong(cli, nullptr, &cursor, 0, INT32_MIN, INT32_MAX));
  };
  // The filters may be combined in one line. Each pass reads a keyword and then its own arguments,
  // and a filter that is not named keeps its earlier setting.
  while (TokensRemain(cursor)) {
    char word[32];
    const int32_t which = RemParseComboEnum(cb, &cursor, "Modified Thread", word, 31);
    if (which == 0) {
      // Both bounds are cleared first, so Modified alone removes an earlier date filter, and a
      // single bound leaves modifiedTo at 0.
      cb->modifiedFrom = 0;
      cb->modifiedTo = 0;
      if (TokensRemain(cursor)) cb->modifiedFrom = bound();
      // Modified takes up to two following tokens as bounds, whatever they are. Another filter can
      // follow it in the same line only when both bounds are given.
      if (TokensRemain(cursor)) cb->modifiedTo = bound();
    } else if (which == 1) {
      // Both numbers are read without a test for remaining tokens; a missing one gets the default
      // 0.
      cb->threadFirst = ParseLong(cli, nullptr, &cursor, 0, INT32_MIN, INT32_MAX);
      cb->threadSecond = ParseLong(cli, nullptr, &cursor, 0, INT32_MIN, INT32_MAX);
    } else {
      // An unknown keyword ends the command, but the filters read before it in the line stay set.
      return kBatchRefused;
    }
  }
  return 0;
}
