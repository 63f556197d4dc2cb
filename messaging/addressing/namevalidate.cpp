/*
 * Resolves a typed name to a directory entry and turns the entry into a name record and reply
 * fields. NameValidate handles a removal first, then takes its candidates from one source: the
 * special names, the logged-on lists, or the directory after a gateway address or site part has
 * been split off. NameFilter is used on the directory path alone and may clear the site mark in
 * the result, so it runs before that mark is read again. The result is completed first, then the
 * object is changed, and the reply is written last, so a failure leaves the reply untouched. The
 * caller owns the cursor, which is ended here on a look-up or insertion error.
 */
#include "messaging/addressing/namevalidate.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/text/zqstring.h"
#include "messaging/addressing/univdir.h"
#include "messaging/calendar/calevent.h"
#include "messaging/delivery/namecb.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "seams/messaging/calendarseam.h"
#include "seams/server/engineseam.h"
#include "store/dispname/dispname.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/names/stuffname.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/retrieval.h"

namespace {

// One hook for all sessions. It is asked only after the directory has found nothing, so it cannot
// override a directory entry.
tNameHook gNameHook = nullptr;

// The default filter without a session: regular users, remote names and remote users.
constexpr uint32_t kNoSessionFilter = 0x1240;
// privFlags bits read: 3 and 4 (name validation of conferences and people), 7 (administrator:
// access lists' part 30), 13 (unlisted entries), 28 (calendars).
constexpr uint32_t kPrivConfs = 1u << 3;
constexpr uint32_t kPrivPeople = 1u << 4;
constexpr uint32_t kPrivAdministrator = 1u << 7;
constexpr uint32_t kPrivUnlisted = 1u << 13;
constexpr uint32_t kPrivCalendars = 1u << 28;
// The display name's most characters, and the name part the home-server hook takes.
constexpr int32_t kShownMost = 39;
constexpr int32_t kZELNameMost = 23;
constexpr uint8_t kLayoutExtended = 0x80;
constexpr uint16_t kInfoExtraFollows = 0x100;
constexpr uint16_t kInfoOUAppended = 0x8000;
constexpr uint16_t kFlagAliasShown = 0x10;
// Directory-service sessions (finger 17, the directory protocol 18) of this build on see the
// organisational unit after a name.
constexpr int16_t kClientFinger = 17;
constexpr int16_t kClientDirectory = 18;
constexpr int16_t kClientWeb = 14;
constexpr uint32_t kOUNamesBuild = 7048;
constexpr uint16_t kCRChatMatch = 0x0400;
constexpr uint16_t kFlagChatMatch = 0x20;
// Reply offsets.
constexpr size_t kReplyLayout = 6;
constexpr size_t kReplyClass = 7;
constexpr size_t kReplyNameFlags = 8;
constexpr size_t kReplyShortName = 9;
constexpr size_t kReplyInfo = 10;
constexpr size_t kReplyLongName = 24;
// Where an access list's identity of a group keeps the group's number.
constexpr size_t kNameGroupAt = 52;
constexpr int32_t kRemoteUserKind = 8;

// Each row ties a form field ID to its place in tNVQuery, the text row also carries the
// 200-character limit, and the zero row ends the list. A field moved in the struct is followed
// through offsetof.
const tFieldList NVQueryTemplate[] = {
    {1001, kFKLong, kFVLong, int16_t(offsetof(tNVQuery, clientID)), 0, 0},
    {1002, kFKShort, kFVShort, int16_t(offsetof(tNVQuery, value1002)), 0, 0},
    {1003, kFKShort, kFVShort, int16_t(offsetof(tNVQuery, value1003)), 0, 0},
    {1000, kFKPString, kFVString, int16_t(offsetof(tNVQuery, name)), int16_t(kNVNameMost), 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// Copied as bytes because the reply is a plain byte buffer that promises no alignment; the value
// stays in host order.
void PutWord(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
void PutLong(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Without a session or its privilege record no bit is set, so tests for a privilege fail.
uint32_t PrivFlags() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }

// A message with its form document open is judged by that document's form ID, anything else by its
// subtype, so callers can compare both with the same form numbers.
uint16_t FormOf(const tOCB* object) {
  if (object->ofr != nullptr && ObjHasProp(uint32_t(object->objType), kPropMessage))
    return object->ofr->Doc()->FormID();
  return object->subtype;
}

bool SameText(const uint8_t* a, const uint8_t* b) { return ZQApproxCompString(a, b) == 0; }

// The monitor event and, when the statistics take it, the event's line with the text.
constexpr int32_t kEventWhosOnline = 25;
constexpr int32_t kEventDirectory = 26;
void CountEvent(int32_t event, const uint8_t* text) {
  MonitorLog(event, nullptr);
  // The index is checked before the table is read; the cast makes a negative event number too
  // large to pass.
  if (size_t(event) < sizeof Stats.events / sizeof Stats.events[0] && Stats.events[event] != 0)
    StatsLog(event, "%#s", text);
}

// Cuts the text to the limit and writes the shortened length byte: 250 characters with a limit of
// 200 become 200. The target needs one byte more than the limit, the limit must not exceed 255,
// and the ranges must not overlap.
void CopyText(uint8_t* to, const uint8_t* from, int32_t most) {
  const uint8_t length = uint8_t(std::min<int32_t>(from[0], most));
  to[0] = length;
  std::memcpy(to + 1, from + 1, length);
}

// Desktop (graphical) and web sessions see an Internet address alone.
bool AddressShownAlone() {
  if (sgd == nullptr) return false;
  const tDispNameServices& names = DispNameServices();
  return sgd->clientKind == kClientWeb ||
         (names.isGraphicalClient != nullptr && names.isGraphicalClient(*sgd) != 0);
}

// Of several candidates the one whose formatted name is the text: 1 with it in *entry (the
// cursor ended), else 0 with the cursor as it was started again.
int TakeExact(const uint8_t* text, int32_t clientID, uint32_t filter, const uint8_t* groups,
              tUnivDirCB* cursor, tClientRec* entry, int* error) {
  // The walk runs on a copy, so the caller's first candidate is replaced only by a real hit. That
  // first candidate is compared before another is fetched.
  tClientRec candidate = *entry;
  int32_t found = kMatchMultiple;
  while (found != kMatchNone) {
    uint8_t shown[256];
    FormatName(candidate, shown, kNVNameMost);
    if (SameText(shown, text)) {
      *entry = candidate;
      // The match is now single, so the remaining candidates are given up and the cursor yields
      // nothing more.
      UnivDirAbort(cursor);
      return 1;
    }
    *error = GetNextAddress(cursor, &found, &candidate);
    if (*error != 0) return 0;
  }
  // None: the candidates again from the first, for the list.
  UnivDirAbort(cursor);
  int32_t match = kMatchNone;
  *error = FindAddress(text, clientID, &match, entry, cursor, filter, groups);
  return 0;
}

}  // namespace

void SetValidateNameHook(tNameHook hook) { gNameHook = hook; }

void DecodeNVQuery(const uint8_t* buffer, int32_t length, tNVQuery* query) {
  *query = tNVQuery{};
  // The query was reset just before, so an empty or invalid buffer leaves client ID 0 and an empty
  // name rather than half-read fields.
  if (buffer == nullptr || length <= 0 || ValidateFormData(buffer, length) != 0) return;
  FormBufToStruct(buffer, length, query, NVQueryTemplate);
  if (query->name[0] > kNVNameMost) query->name[0] = uint8_t(kNVNameMost);
}

// The base filter comes from the object, then a site part may replace it, then privileges and
// option bits trim it. Without a session, object or explicit filter the base is 0x1240 | 0x88 |
// 0x30000 = 0x312C8, and bit 4 makes 0x312CC. Options 0 cut that to 0x4 and the result is 0x805;
// options 14 cut nothing and give 0x31ACD.
uint32_t NameFilter(tOCB* object, int32_t part, uint8_t options, uint32_t explicitFilter,
                    int32_t* outsideKind) {
  const bool session = sgd != nullptr;
  const uint32_t standard = session ? sgd->privOptions : kNoSessionFilter;
  const uint32_t privs = PrivFlags();
  uint32_t filter = 0;
  bool exact = false;  // the object's filter is taken as it is
  if (object == nullptr) {
    // An explicit filter replaces the standard one only when no object is given. It also escapes
    // the privilege cuts below, but not the option bits.
    filter = explicitFilter != 0 ? explicitFilter : standard | 0x88 | 0x10000 | 0x20000;
  } else if (object->objType == kObjACL) {
    *outsideKind = 0;
    // An access list drops 0x200 from the session's standard filter and gains 0x20, which part 30
    // keeps for administrators only.
    filter = (standard | 0x20) & ~0x200u;
    if (part == 30 && (privs & kPrivAdministrator) == 0) filter &= ~0x20u;
    if (part == 19) {
      // For part 19 the choice depends on the folder that holds the list, so a missing parent
      // counts as no calendar folder.
      const tOCB* folder = object->parent;
      filter |= folder != nullptr && IsCalendarFolder(folder->subtype) != 0 ? 0x40010 : 0x2010;
    }
    if (part == 29) filter |= 0x411;
  } else if (object->objType == kObjFormDoc && (FormOf(object) == 124 || FormOf(object) == 126)) {
    *outsideKind = 0;
    filter = 0x42011;
    // Returned before the privilege and option steps, so neither can widen or narrow it for these
    // two forms.
    exact = true;
  } else if (object->objType == kObjSearch) {
    filter = standard;
  } else if (object->objType == kObjMemForm) {
    *outsideKind = 0;
    filter = 0x11;
    if (part == 5) filter |= 0x42000;
    if (FormOf(object) == 94) filter |= 0x2000;
  } else if (IsCalendarForm(FormOf(object)) != 0) {
    // Part 5 of a calendar form starts from 0x20000 alone, without the session's standard bits;
    // the other parts add to the standard filter.
    filter = part == 5 ? 0x20000 : standard | 0x80 | 0x10000;
  } else {
    filter = standard | 0x88;
  }
  // A site part that the object accepts replaces whatever was chosen above, an explicit filter
  // included. The branches that clear *outsideKind keep their own filter.
  if (*outsideKind != 0) filter = 0x420;
  if (exact) return filter;
  if (session) {
    if ((privs & kPrivUnlisted) != 0) filter |= 4;
    // Bits are removed here, not added: without the people privilege a site filter of 0x420 loses
    // both its bits, as 0x16E0 covers them.
    if (explicitFilter == 0) {
      if ((privs & kPrivConfs) == 0) filter &= ~0x8u;
      if ((privs & kPrivPeople) == 0) filter &= ~0x16E0u;
      if ((privs & kPrivCalendars) == 0) filter &= ~0x30000u;
    }
  } else {
    filter |= 4;
  }
  // The keep options work by absence: a request that sets none loses conferences, people and
  // gateways. This applies to explicit filters too.
  if ((options & kNVKeepConfs) == 0) filter &= ~0x30008u;
  if ((options & kNVKeepPeople) == 0) filter &= ~0x10E0u;
  if ((options & kNVKeepGateways) == 0) filter &= ~0x600u;
  if ((options & kNVAliases) != 0) filter |= 0x4000;
  // These two bits go in after all the cuts, so a request whose other bits were stripped still
  // gets them.
  return filter | 1 | 0x800;
}

// Writes from offset 6 on and leaves the bytes before it alone. A null result or one without a
// match gives client ID 0, an empty name and match 0. The extended layout needs room for 24 bytes,
// the length byte, up to 200 characters and the packed fields.
void FillNameReply(uint8_t* reply, const tNVResult* found) {
  const bool matched = found != nullptr && found->match != kMatchNone;
  const tClientRec* entry = matched ? &found->entry : nullptr;
  const int32_t match = matched ? found->match : kMatchNone;
  const uint16_t nameFlags = matched ? found->nameFlags : 0;
  const uint8_t* address = matched ? found->address : nullptr;
  const uint8_t* shownName = matched ? found->shown : nullptr;
  const int32_t ouGroup = matched ? found->ouGroup : -1;
  // Without a session the extended layout is used.
  const bool extended = sgd == nullptr || sgd->packedNames != 0;
  const int32_t kind = entry != nullptr ? CRKind(*entry) : 0;
  uint8_t shown[256] = {0};
  uint16_t classFlags = 0;
  if (entry != nullptr) {
    if (shownName != nullptr && shownName[0] != 0) CopyText(shown, shownName, kShownMost);
    else FormatName(*entry, shown, kShownMost);
    if (ouGroup >= 0) {
      char number[16];
      const int n = std::snprintf(number, sizeof number, ",%d", int(ouGroup));
      // The number is added and the flag set together. "Ann Lee" (7) with group 12 becomes "Ann
      // Lee,12" (10).
      if (n > 0 && shown[0] + n <= kNVNameMost) {
        std::memcpy(shown + 1 + shown[0], number, size_t(n));
        shown[0] = uint8_t(shown[0] + n);
        classFlags = kInfoOUAppended;
      }
    }
    // internetName is set only when the gateway match took the whole text, so a site address goes
    // through the next branch even for web and desktop sessions.
    if (address != nullptr && address[0] != 0 && found->internetName && AddressShownAlone()) {
      CopyText(shown, address, kNVNameMost);
    } else if (address != nullptr && address[0] != 0) {
      // The buffers swap roles: the name moves to named, the address takes its place in shown,
      // FormatExtendedName joins both in named, and the joined text is cut to 200 on its way back.
      uint8_t named[256];
      CopyText(named, shown, kShownMost);
      CopyText(shown, address, kNVNameMost);
      FormatExtendedName(shown, named, 1);
      CopyText(shown, named, kNVNameMost);
    }
  }
  tDirNameAttrs info;
  info.flags = uint16_t(kind & 0xFF);
  info.classWord = extended ? kLayoutExtended : 0;
  // The match fills the low four bits under the flags: an alias shown (0x10) with several
  // candidates (2) gives 0x12.
  info.attributes = uint16_t((nameFlags & ~0xFu) | uint16_t(match & 0xF));
  info.clientID = entry != nullptr ? uint32_t(entry->cid) : 0;
  // Has to come before the reply bytes below are taken from info, because it is handed the record
  // to fill in.
  if (entry != nullptr) SetDirAttrs(&info, kind);
  reply[kReplyLayout] = uint8_t(info.classWord & 0xFF);
  reply[kReplyClass] = uint8_t(info.classWord >> 8);
  reply[kReplyNameFlags] = uint8_t(info.attributes & 0xFF);
  // The short layout has no place for the client ID, the 16-bit flags or the packed fields, so it
  // ends after the name.
  if (!extended) {
    reply[kReplyShortName] = shown[0];
    std::memcpy(reply + kReplyShortName + 1, shown + 1, shown[0]);
    return;
  }
  reply[kReplyShortName] = 0;
  uint8_t fields[400];
  uint16_t extra = 0;
  if (entry != nullptr) {
    // Group -1 stands for none and is passed on when the entry has no extension to choose from.
    const int32_t group = (entry->flags & kCRHasExtension) != 0 ? ChooseOUPG(entry->pgList, 0) : -1;
    extra = uint16_t(PackDirNameFields(entry, group, fields));
  }
  // The extra-data flag is set even when no entry was found; the length at offset 20 is then 0,
  // and a reader must go by that length.
  PutWord(reply + kReplyInfo, uint16_t(info.flags | kInfoExtraFollows | classFlags));
  PutWord(reply + kReplyInfo + 2, info.classWord);
  PutWord(reply + kReplyInfo + 4, info.attributes);
  PutLong(reply + kReplyInfo + 6, info.clientID);
  PutWord(reply + kReplyInfo + 10, extra);
  PutWord(reply + kReplyInfo + 12, 0);
  reply[kReplyLongName] = shown[0];
  std::memcpy(reply + kReplyLongName + 1, shown + 1, shown[0]);
  // The packed fields start right behind the name, so their offset moves with it: a name of 10
  // characters puts them at 24 + 1 + 10 = 35.
  std::memcpy(reply + kReplyLongName + 1 + shown[0], fields, extra);
}

int NameValidate(const tNameValidate& request, const tNVQuery* query, int32_t listLogged,
                 tOCB* object, int32_t putIntoObject, uint8_t* reply, tUnivDirCB* cursor,
                 uint32_t explicitFilter, tNVResult* result) {
  *result = tNVResult{};
  // 2. Removal.
  if (request.op == kNVRemove) {
    // A removal needs an object to remove from. It does no look-up and touches neither the reply
    // nor the cursor.
    if (object == nullptr) return 1005;
    tNameID none;
    std::memset(none.bytes, 0, sizeof none.bytes);
    return StuffName(object, request.part, request.index, &none, kNameDelete, nullptr);
  }
  // 3. The text.
  uint8_t text[256];
  // A query takes the place of the request's name completely, even when its own name is empty. The
  // copy is what gets altered below, not the request.
  CopyText(text, query != nullptr ? query->name : request.name, kNVNameMost);
  MungeMultiByteSpaces(text, uint16_t(SysProfile.postOfficeCharset));
  const int32_t clientID = query != nullptr ? query->clientID : 0;
  int error = 0;
  int32_t match = kMatchNone;
  tClientRec entry{};
  uint16_t nameFlags = 0;
  uint8_t lookup[256];
  // Starts as the whole text and may be narrowed to a gateway's or a site's name; the text itself
  // is kept for the tests and the statistics.
  CopyText(lookup, text, kNVNameMost);
  bool special = false;
  // 4. Special names.
  if (listLogged == 0 && text[0] != 0 && FindSpecialName(text, &entry) != 0) {
    match = kMatchSingle;
    special = true;
  } else if (listLogged != 0) {
    // 5. Logged-on users.
    if (object != nullptr && object->objType == kObjChat) {
      error = FindLogged(cursor, kUDChatLogged, 0, &match, &entry);
    } else if (object != nullptr && object->objType == kObjConf &&
               (request.options & kNVPresence) != 0) {
      error = FindPresence(cursor, object, &match, &entry);
    } else {
      error = FindLogged(cursor, kUDLogged, 0, &match, &entry);
    }
    if (error == 0 && match != kMatchNone && (entry.flags & kCRChatMatch) != 0)
      nameFlags |= kFlagChatMatch;
    // Counted whether or not the listing found someone or failed.
    CountEvent(kEventWhosOnline, text);
  } else {
    // 6. An address a gateway takes whole, or a site part after the last comma (not in an
    // external directory's query).
    const tAddressingServices& services = AddressingServices();
    bool fastMatched = false;
    // A text for an installed external directory is left whole, since a comma in it belongs to
    // that directory's query.
    if (IsExternalDir(text) == 0 && services.fastMatch != nullptr) {
      uint8_t service[256] = {0};
      const tClientRec* user = sgd != nullptr ? sgd->userRec : nullptr;
      if (services.fastMatch(text, result->address, service, user) != 0) {
        // The search now looks for the service that takes the address, while the address itself
        // waits in the result.
        CopyText(lookup, service, kNVNameMost);
        fastMatched = true;
        result->internetName = true;
      }
    }
    if (!fastMatched && IsExternalDir(text) == 0) {
      uint8_t first[256];
      uint8_t second[256];
      const int32_t comma = SplitAddressComponents(text, first, second, kNVNameMost);
      if (comma > 0) {
        // This site's own name is just dropped and the part before it is searched. For another
        // site the roles turn round: in "Sales, Other Site" the site is searched, "Sales" becomes
        // the address, and the comma's position 6 is kept as the mark.
        if (SameText(second, SysProfile.siteName)) {
          CopyText(lookup, first, kNVNameMost);
        } else {
          CopyText(lookup, second, kNVNameMost);
          CopyText(result->address, first, kNVNameMost);
          result->outsideKind = comma;
        }
      }
    }
    // 7, 8.
    // The service is looked up by its whole name.
    const uint32_t filter =
        NameFilter(object, request.part, request.options, explicitFilter, &result->outsideKind) |
        (fastMatched ? kODExactWords : 0);
    // Only a free look-up counts as a directory event, not one made to address an object or one
    // with an explicit filter.
    if (object == nullptr && explicitFilter == 0) CountEvent(kEventDirectory, lookup);
    static const uint8_t kNoGroups[1] = {0};
    const uint8_t* groups = sgd != nullptr ? sgd->viewList : kNoGroups;
    error = FindAddress(lookup, clientID, &match, &entry, cursor, filter, groups);
    // Only worth doing with several candidates. An error from the walk lands in error, which skips
    // the steps below and ends the cursor.
    if (error == 0 && match == kMatchMultiple && (request.options & kNVPreferExact) != 0) {
      if (TakeExact(lookup, clientID, filter, groups, cursor, &entry, &error) != 0)
        match = kMatchSingle;
    }
    // 9. The home-server gateway's names.
    if (error == 0 && match == kMatchNone && gNameHook != nullptr) {
      // The hook answers through its pointers and its return value is ignored. It gets a copy of
      // the name cut to 23 characters, so the looked-up text stays as it was.
      int32_t hadAddress = result->address[0] != 0 ? 1 : 0;
      uint8_t name[256];
      CopyText(name, lookup, kZELNameMost);
      (void)gNameHook(&hadAddress, result->address, name, &match, &entry);
    }
    // The text before the comma is kept only if the entry found for the site is of kind 4 or 10;
    // with another kind it cannot serve as an address there. A gateway address has no comma mark
    // and is not affected.
    if (error == 0 && match != kMatchNone && result->outsideKind != 0) {
      const int32_t kind = CRKind(entry);
      if (kind != 4 && kind != 10) result->address[0] = 0;
    }
  }
  if (error != 0) {
    UnivDirAbort(cursor);
    return error;
  }
  result->match = match;
  // 10. The results.
  if (match != kMatchNone) {
    // With several candidates this is the first one, so the entry and name record are filled then
    // too; only the insertion below insists on a single match.
    result->entry = entry;
    const tAddressingServices& services = AddressingServices();
    if (CRKind(entry) == kRemoteUserKind && services.expandRemoteName != nullptr) {
      // A remote user of another site: addressed through its site with its address.
      uint8_t address[256] = {0};
      services.expandRemoteName(entry, address, &result->nameID);
      CopyText(result->address, address, kNVNameMost);
    } else {
      CRtoNameID(entry, &result->nameID);
    }
    // Written before the group test further down, which finds a nonzero number here and then adds
    // no organisational unit.
    if (object != nullptr && object->objType == kObjACL && IsGroup(CRKind(entry)))
      result->nameID.SetU16(kNameGroupAt, uint16_t(GetIndexPG(entry.pgList, 0)));
    // Comes after the address has been set, because an alias may replace it.
    if (SubstituteDirNameAlias(entry, result->shown, result->address) != 0)
      nameFlags |= kFlagAliasShown;
    if (sgd != nullptr && (sgd->clientKind == kClientFinger || sgd->clientKind == kClientDirectory) &&
        sgd->clientBuild >= kOUNamesBuild && result->nameID.U16(kNameGroupAt) == 0)
      result->ouGroup = ChooseOUPG(entry.pgList, 1);
    // With several candidates the object stays unchanged, as the user still has to choose.
    if (putIntoObject != 0 && match == kMatchSingle && object != nullptr) {
      error = StuffName(object, request.part, request.index, &result->nameID, kNameInsert,
                        result->address[0] != 0 ? result->address : nullptr);
      if (error != 0) {
        UnivDirAbort(cursor);
        return error;
      }
    }
  }
  (void)special;
  result->nameFlags = nameFlags;
  if (reply != nullptr) FillNameReply(reply, result);
  return 0;
}
