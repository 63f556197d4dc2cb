/*
 * Resolves requests that name a stored object indirectly into a link plus an open container (OCB)
 * positioned on the item, and builds readable paths for stored objects. FindSpecial drives the
 * first job: it reads the form, picks a starting object, walks the path names, runs the filter
 * scan and then looks up an attachment, each step replacing the current OCB. The kSpecialOpened
 * flag travels with that OCB and decides who closes it. Path building goes the other way, from an
 * object up through its parent folders, putting text in front. Both jobs use the service hooks
 * held in one shared record.
 */
#include "store/lookup/lookup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/docs/attach.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/storeenv.h"
#include "store/scan/scan.h"
#include "store/userdirs/userdirs.h"
#include "store/userobj/userobj.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fork/crezfmt.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

// Results returned to callers as plain integers, with 0 for success. FindSpecial turns
// kFileMissing into kNotFound before returning, so a missing file and a missing item look the same
// to its caller.
constexpr int kNoSuchUser = 1003;
constexpr int kInvalidObjID = 1005;
constexpr int kBadFormData = 1007;
constexpr int kUnknownType = 1014;
constexpr int kNotImplemented = 1017;
constexpr int kOutsideFile = 1020;
constexpr int kNoRight = 1030;
constexpr int kNotFound = 1081;
constexpr int kFileMissing = 4105;
constexpr int kRezNotFound = 4705;

// The access word asked for when an object is opened here. It contains both bits tested by the
// path walk: 0x15F00 & 0x200 and 0x15F00 & 0x1000 are nonzero. SetAccess then works out the rights
// under the parent, and the walk tests the resulting word.
constexpr uint32_t kQueryAccess = 0x15F00;
constexpr uint32_t kAccessWalk = 0x200;
constexpr uint32_t kAccessMessages = 0x1000;

// Resource fork of a file object, and the retrieval state that streams a range of the file.
constexpr int16_t kResourceFork = kPartRF;
constexpr int32_t kRetrRezPart = 12;
constexpr int32_t kRetrRezState = 13;

// One record shared by the lookups below. Hooks may be null, so each call is preceded by a null
// test with its own fallback.
tSpecialServices gServices;

// The file layer's volume reference of a post-office volume.
int16_t FileVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }

// Writes a length-prefixed text. One byte of room goes to the length, so a 32-byte buffer keeps at
// most 31 characters and longer input is cut without an error. The room must be at least 1, or
// room - 1 wraps around.
void SetText(uint8_t* out, size_t room, const uint8_t* data, size_t length) {
  length = std::min(length, room - 1);
  out[0] = uint8_t(length);
  std::memcpy(out + 1, data, length);
}

void SetCText(uint8_t* out, size_t room, const char* text) {
  SetText(out, room, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// A value's number (types 6, 7 and 14), else 0.
int32_t Number(uint16_t type, const uint8_t* data, uint32_t length) {
  // Short values are sign-extended through int16_t, so the bytes FF FF give -1 and not 65535. A
  // value of another type, or one too short for its type, reads as 0.
  if ((type == kFVShort || type == kFVCheckBox) && length >= 2) return int16_t(ZQGetBE16(data));
  if ((type == kFVLong || type == kFVLong113 || type == kFVLong114) && length >= 4)
    return int32_t(ZQGetBE32(data));
  return 0;
}

// A value's text (type 0: a length byte and characters; text types: the bytes).
void ValueText(uint16_t type, const uint8_t* data, uint32_t length, uint8_t* out, size_t room) {
  if (type == kFVString) {
    // An empty value has not even a length byte, so data[0] must not be read.
    if (length == 0) {
      out[0] = 0;
      return;
    }
    // The stored length byte is capped by the bytes really present: a 5-byte value whose length
    // byte says 9 yields 4 characters.
    SetText(out, room, data + 1, std::min<uint32_t>(data[0], length - 1));
  } else {
    SetText(out, room, data, length);
  }
}

// Walks the records of a form buffer; fn(fieldID, type, data, dataLength) for each.
template <class Fn>
int EachRecord(const uint8_t* form, int32_t length, Fn fn) {
  // An absent form counts as an empty one: the result is 0 and fn is not called.
  if (form == nullptr || length <= 0) return 0;
  // The whole buffer is checked before the first record is handed out, so fn does not act on part
  // of a malformed form.
  if (ValidateFormData(form, length) != 0) return kBadFormData;
  const uint8_t* record = form;
  int32_t remaining = length;
  while (record != nullptr && remaining > 0) {
    uint16_t fieldID = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    record = GetNextFormRec(record, &remaining, &fieldID, &valueLength, &value);
    // A value starts with its two-byte type, so anything shorter is skipped. The record pointer
    // has already moved on, which makes the continue safe from looping on the same record.
    if (value == nullptr || valueLength < 2) continue;
    // When fn returns false the walk ends early, and the result is still 0.
    if (!fn(fieldID, ZQGetBE16(value), value + 2, valueLength - 2)) break;
  }
  return 0;
}

// The first privilege word of the current session, or no privileges when there is no session or no
// privilege record.
uint32_t PrivMask1() {
  if (sgd == nullptr || sgd->privs == nullptr) return 0;
  return sgd->privs->privFlags;
}

// Opens the link (read-write) with the access word, its rights computed under the parent.
int OpenUnder(tOLink link, tOCB* parent, uint32_t accessWord, tOCB** ocb) {
  // The link is a by-value copy, so the caller's link stays as it was. On failure *ocb is null and
  // nothing is left open for the caller to close.
  int error = ObjOpen(&link, ocb, fsReadWrite, 0, 0);
  if (error != 0) {
    *ocb = nullptr;
    return error;
  }
  (*ocb)->access = accessWord;
  // The requested access word has to be in the OCB before this call, which computes the rights
  // under the parent. A null parent is passed for an object opened at the top.
  error = SetAccess(parent, *ocb, 0);
  if (error != 0) {
    (void)CloseObj(*ocb, kCloseListNone);
    *ocb = nullptr;
  }
  return error;
}

void CloseHere(tOCB** ocb, int32_t* openFlags) {
  // Closes only an OCB marked as opened here; one that belongs to the session keeps both its
  // pointer and its open state. Clearing the flag afterwards makes a second call harmless.
  if (*ocb != nullptr && (*openFlags & kSpecialOpened) != 0) (void)CloseObj(*ocb, kCloseListNone);
  if ((*openFlags & kSpecialOpened) != 0) *ocb = nullptr;
  *openFlags &= ~kSpecialOpened;
}

// The home page (or shared documents) folder of the named user.
int HomePage(const tOpenQuery& query, tOLink* link, int32_t* openFlags) {
  tOLink desktop;
  tPrivileges privs{};
  int error = FindNameDeskTop(query.homePage, &desktop, &privs);
  if (error != 0) return error;
  // Client kind 14 is served the home page, which needs bit 30 in the named user's privileges;
  // other clients are served the shared documents folder, which needs bit 25. Without the matching
  // bit the result is kNotFound and no folder is searched.
  const bool http = sgd != nullptr && sgd->clientKind == 14;
  int32_t kind = 0;
  if (http && (privs.privFlags & (1u << 30)) != 0) kind = kTypedHomePage;
  if (!http && (privs.privFlags & (1u << 25)) != 0) kind = kTypedMySharedDocuments;
  if (kind == 0) return kNotFound;
  error = FindTypedFolder(link, &desktop, kind, 0, nullptr, nullptr, nullptr, nullptr);
  // The two bits above come from the named user's privileges, but this one comes from the session
  // asking.
  if (error == kNotFound && (PrivMask1() & (1u << 2)) != 0) {
    // The user's resume stands in for a missing home page.
    *link = tOLink{};
    link->link = desktop.link;
    SetCText(link->link.name, sizeof link->link.name, "Resume");
    link->type = kObjDocument;
    *openFlags |= kSpecialResume;
    error = 0;
  }
  return error;
}

// The scan of a container for the template: 0 and the OCB positioned on the item.
int ScanFor(tOCB* ocb, int32_t* index, const tItemRec& templ, uint32_t match, bool backwards,
            int16_t code) {
  // With backwards set, a negative index means the end of the container: with 5 items the scan
  // starts at position 4. Other indexes are used as given.
  int32_t position = *index;
  if (backwards && position < 0) {
    int32_t count = 0;
    const int error = ItemCount(ocb->ofr, &count);
    if (error != 0) return error;
    position = count - 1;
  }
  const int error = ScanFileList(ocb, backwards ? 0 : 1, &position, templ, match);
  if (error != 0) return error;
  // A negative position after a scan without error means no item matched. An open query reports
  // that as not found, a filter query as having run past the end of the container.
  if (position < 0) return code == kSpecialOpenQuery ? kNotFound : kOutsideFile;
  *index = position;
  return 0;
}

// The type range is tested first because objType is signed and ObjHasProp is called with it as an
// unsigned number.
bool IsContainer(const tOCB* ocb) {
  return ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
         ObjHasProp(uint32_t(ocb->objType), kPropContainer);
}

// The attachment step: the linked message is opened and the attachment looked up.
int FindAttachment(const tOpenQuery& query, tOLink* link, tOCB** ocb, int32_t* index,
                   int32_t* openFlags) {
  if (link->type >= kObjTypeCount || !ObjHasProp(link->type, kPropMessage)) return kUnknownType;
  tOCB* message = nullptr;
  // The message is opened while its container is still open, since its rights are computed under
  // that container. Only then is the container closed, if it was opened here, and replaced by the
  // message.
  int error = OpenUnder(*link, *ocb, kQueryAccess, &message);
  if (error != 0) return error;
  CloseHere(ocb, openFlags);
  *ocb = message;
  *openFlags |= kSpecialOpened;
  // The index is -1 when the query gave only a name; it is raised to 0 for the lookup.
  // GetAttachFID receives the number by pointer, and its final value becomes the caller's index.
  int32_t number = std::max<int32_t>(query.attachIndex, 0);
  tAttachFound found{};
  tItemRec item;
  error = GetAttachFID(message, &number, query.attachName[0] != 0 ? query.attachName : nullptr,
                       &found, &item);
  if (error != 0) return error;
  if (found.link.type < kObjTypeCount && ObjHasProp(found.link.type, kPropFileData))
    *openFlags |= kSpecialAttachFile;
  const int16_t clientKind = sgd != nullptr ? sgd->clientKind : 0;
  // Clients of kind 10 with a build below 7910 get kNotImplemented for an attachment that is not a
  // file object.
  if (clientKind == 10 && !ObjHasProp(found.link.type, kPropFileData) &&
      (sgd == nullptr || sgd->clientBuild < 7910))
    return kNotImplemented;
  // The block check runs before *link and *index are changed, so a refused attachment does not
  // reach the caller through them.
  if (gServices.checkBlockedDownload != nullptr) {
    error = gServices.checkBlockedDownload(item);
    if (error != 0) return error;
  }
  *link = found.link;
  *index = number;
  return 0;
}

}  // namespace

void SetSpecialServices(const tSpecialServices& services) { gServices = services; }
const tSpecialServices& SpecialServices() { return gServices; }

// Fields may come in any order, unknown ones are ignored, and when a field is repeated the last
// one wins. Path records are merely counted here; WalkQVObjPath reads their names from the same
// form later.
int ReadOpenQuery(const uint8_t* form, int32_t length, tOpenQuery* query) {
  *query = tOpenQuery{};
  return EachRecord(form, length, [&](uint16_t id, uint16_t type, const uint8_t* data,
                                      uint32_t n) {
    switch (id) {
      case kQueryObjID: query->objID = int16_t(Number(type, data, n)); break;
      case kQueryIndex: query->index = int16_t(Number(type, data, n)); break;
      case kQueryValue: query->value = int16_t(Number(type, data, n)); break;
      case kQueryPath: ++query->pathElements; break;
      case kQueryRezType:
        // Taken as four raw bytes whatever the value's type code says, unlike the numeric fields
        // that go through Number.
        query->rezType = n >= 4 ? ZQGetBE32(data) : 0;
        break;
      case kQueryRezID: query->rezID = int16_t(Number(type, data, n)); break;
      case kQueryRezName: ValueText(type, data, n, query->rezName, sizeof query->rezName); break;
      case kQuery1007: query->field1007 = int16_t(Number(type, data, n)); break;
      case kQueryHomePage: ValueText(type, data, n, query->homePage, sizeof query->homePage); break;
      case kQueryAttach:
        // One field serves both ways of naming an attachment: a text value is a name, any other
        // type is read as an index. An index of 0 or more, or a name that is not empty, makes
        // FindSpecial run the attachment step.
        if (type == kFVString || type == kFVText)
          ValueText(type, data, n, query->attachName, sizeof query->attachName);
        else
          query->attachIndex = int16_t(Number(type, data, n));
        break;
      case kQueryFlags: query->queryFlags = n >= 2 ? ZQGetBE16(data) : 0; break;
      case kQueryFilterFlags: query->filterFlags = n >= 2 ? ZQGetBE16(data) : 0; break;
      case kQuery1012: query->field1012 = int16_t(Number(type, data, n)); break;
      case kQuerySysID: {
        // The scan matches a SysID against the item's sequence word.
        const uint32_t sysID = uint32_t(Number(type, data, n));
        query->templ.SetU32(136, sysID);
        query->sysID = sysID;
        break;
      }
      case kQueryFileID:
        // Eight bytes are needed: the site ID, then the UID. The flag is set when either half is
        // nonzero, so an ID of all zeros does not start an identity scan.
        if (n >= 8) {
          query->fileID = (ZQGetBE32(data) | ZQGetBE32(data + 4)) != 0;
          query->templ.SetSiteID(ZQGetBE32(data));
          query->templ.SetUID(ZQGetBE32(data + 4));
        }
        break;
      default:
        break;
    }
    return true;
  });
}

uint32_t FilterMatchFlags(uint16_t filterFlags, const uint8_t* keywords, int32_t keywordLength,
                          tItemRec* templ) {
  // Each filter bit adds its own scan flag, so several conditions can hold together: 0x60 gives
  // kScanNextUnread and kScanSameOrigin. Bit 0x08 has no effect without keyword text, which is the
  // case for open queries.
  uint32_t match = 0;
  if ((filterFlags & 0x40) != 0) match |= kScanNextUnread;
  if ((filterFlags & 0x20) != 0) match |= kScanSameOrigin;
  if ((filterFlags & 0x10) != 0) match |= kScanNoConfUnread;
  if ((filterFlags & 0x08) != 0 && keywords != nullptr) {
    // Keywords: "SZ" and a number, the largest size in kilobytes.
    for (int32_t i = 0; i + 1 < keywordLength; ++i) {
      // The letters match in either case and anywhere in the text. For "sz = 20" the inner loop
      // skips the blank, the equals sign and the next blank, then reads 20.
      if (std::toupper(keywords[i]) != 'S' || std::toupper(keywords[i + 1]) != 'Z') continue;
      int32_t at = i + 2;
      while (at < keywordLength && (keywords[at] == ' ' || keywords[at] == '=' ||
                                    keywords[at] == ':'))
        ++at;
      int64_t number = 0;
      bool digits = false;
      // Reading stops once the number reaches 0x7FFFFFFF, so a long run of digits can't overflow
      // the 64-bit total.
      while (at < keywordLength && std::isdigit(keywords[at]) && number < 0x7FFFFFFF) {
        number = number * 10 + (keywords[at++] - '0');
        digits = true;
      }
      // "SZ" without a number is no size limit; the search goes on behind it.
      if (!digits) continue;
      templ->SetSize(int16_t(std::min<int64_t>(number, 0x7FFFFFFF)));
      match |= kScanSizeLimit;
      break;
    }
  }
  return match;
}

int FindNameDeskTop(ConstStringPtr name, tOLink* link, tPrivileges* privileges) {
  tClientRec entry{};
  int32_t match = 0;
  tODRCB cursor{};
  int32_t error = FindName(name, &match, &entry, &cursor, 4160);
  // Just the first entry is wanted, so the directory search is ended here before the results are
  // judged.
  if (error == 0 && match != 0) ODAbort(&cursor);
  if (error != 0) return error;
  // Any match value other than 1 is treated as no such user.
  if (match != 1) return kNoSuchUser;
  if (entry.homeVolume == 0 || entry.homeFolder == 0) return kUnknownType;
  if (privileges != nullptr) {
    tUserProfile profile{};
    // A profile that can't be read is replaced by an empty one, and the privileges are still
    // computed from the directory entry.
    if (RWUserProf(entry.homeVolume, entry.homeFolder, 1, &profile, nullptr, kUPIONoTable,
                   nullptr) != 0)
      profile = tUserProfile{};
    ComputePrivs(privileges, &profile, entry, 0, 0, 0, nullptr, nullptr, nullptr);
  }
  *link = tOLink{};
  link->link.volume = entry.homeVolume;
  link->link.dirID = entry.homeFolder;
  SetCText(link->link.name, sizeof link->link.name, "KRInfo");
  // The entry's kind decides the type of the container: a person's is a folder, any other entry's
  // is a conference.
  link->type = IsPersonKind(CRKind(entry)) ? kObjFolder : kObjConf;
  return 0;
}

int WalkQVObjPath(const uint8_t* form, int32_t length, tOCB** ocb, int32_t* index,
                  int32_t* openFlags, int32_t keepLastOpen) {
  // The names of the path, in order: every element (the form's size bounds their number).
  std::vector<std::array<uint8_t, 32>> names;
  int error = EachRecord(form, length, [&](uint16_t id, uint16_t type, const uint8_t* data,
                                           uint32_t n) {
    // Returning true for other fields keeps the walk going, so path records may be scattered among
    // them. Names are cut to 31 characters.
    if (id != kQueryPath) return true;
    names.emplace_back();
    ValueText(type, data, n, names.back().data(), 32);
    return true;
  });
  const int32_t count = int32_t(names.size());
  if (error != 0) return error;
  tOCB* start = *ocb;
  if (count == 0) {
    // With no names the starting container stands for itself: its item gets the container's own
    // link, and index -1 says that no item was chosen.
    start->item.SetLink(start->ofr->link.link);
    *index = -1;
    return 0;
  }
  tOCB* current = start;
  // A working copy of the flags. The caller's flags and OCB are updated on success, or when a
  // failed walk has already closed the starting OCB.
  int32_t flags = *openFlags;
  for (int32_t i = 0; i < count && error == 0; ++i) {
    // The right is tested on every container before its items are searched, so a path can't reveal
    // names below a folder the session may not walk.
    if ((current->access & kAccessWalk) == 0) {
      error = kNoRight;
      break;
    }
    int32_t found = -1;
    {
      tItemRec templ;
      templ.SetName(names[size_t(i)].data());
      int32_t position = 0;
      // The search starts at the first item for each name, and a hit leaves current->item holding
      // the item found.
      error = ScanFileList(current, 1, &position, templ, kScanName);
      if (error == 0 && position < 0) error = kNotFound;
      found = position;
    }
    if (error != 0) break;
    *index = found;
    const bool last = i + 1 == count;
    // Without keepLastOpen the walk stops with the parent positioned on the last item. For Mail,
    // Old, Note it opens Mail and Old and returns Old's OCB with the index of Note; with
    // keepLastOpen it opens Note as well.
    if (last && keepLastOpen == 0) break;
    const uint16_t type = current->item.ObjType();
    // Going into a message needs its own right besides the right to walk.
    if (type < kObjTypeCount && ObjHasProp(type, kPropMessage) &&
        (current->access & kAccessMessages) == 0) {
      error = kNoRight;
      break;
    }
    tOLink link;
    MakeOLink(current->item.Link(), type, &link);
    tOCB* next = nullptr;
    // The next object is opened before the current one is closed, because its rights are computed
    // under the current one.
    error = OpenUnder(link, current, kQueryAccess, &next);
    if (error != 0) break;
    next->subtype = GetSubType(current->item);
    // OCBs opened by the walk are closed as it leaves them. The starting one is closed only when
    // the flag says it was opened for this request; otherwise it belongs to the session.
    if (current != start) (void)CloseObj(current, kCloseListNone);
    else if ((flags & kSpecialOpened) != 0) (void)CloseObj(current, kCloseListNone);
    current = next;
    flags |= kSpecialOpened;
  }
  if (error != 0 && current != start) {
    (void)CloseObj(current, kCloseListNone);
    // The starting OCB was closed when the walk left it, if it was opened by the caller here.
    if ((*openFlags & kSpecialOpened) != 0) {
      *ocb = nullptr;
      *openFlags &= ~kSpecialOpened;
    }
    return error;
  }
  if (error != 0) return error;
  *ocb = current;
  *openFlags = flags;
  return 0;
}

int FindSpecial(int32_t objectID, int32_t* index, int32_t* value, int16_t code,
                const tSpecialRequest& request, tOLink* link, tOCB** ocb, uint32_t* access,
                int32_t* openFlags, tItemRec* templOut) {
  *ocb = nullptr;
  // *ocb is already null at this point, so it stays null on every error return.
  if (code != kSpecialOpenQuery && code != kSpecialFilterQuery) return kNotImplemented;
  tOpenQuery query;
  uint32_t match = 0;
  int error = 0;
  tOCB* current = nullptr;
  bool linkSet = false;
  if (code == kSpecialOpenQuery) {
    error = ReadOpenQuery(request.form, request.formLength, &query);
    if (error != 0) return error;
    if (templOut != nullptr) *templOut = query.templ;
    *index = query.index;
    if (value != nullptr) *value = query.value;
    // An open query carries its own object ID, which replaces the argument. The argument counts
    // only for a filter query.
    objectID = query.objID;
    uint32_t accessWord = kQueryAccess;
    // Picks the starting object: a home page name goes first, then ID 0 for the desktop, then ID 1
    // for a typed folder with the query's index as the type. Other IDs must belong to an object
    // the session has open.
    if (query.homePage[0] != 0) {
      error = HomePage(query, link, openFlags);
      if (error != 0) return error == kFileMissing ? kNotFound : error;
    } else if (objectID == 0) {
      error = MakeDeskTopLink(link);
    } else if (objectID == 1) {
      uint32_t deskAccess = kQueryAccess;
      error = FindTypedFolder(link, nullptr, *index, 0, &deskAccess, nullptr, nullptr, nullptr);
      // FindTypedFolder gets the access word by pointer, so the folder is opened with whatever the
      // word holds afterwards.
      accessWord = deskAccess;
      *index = 0;
    } else {
      current = gServices.findOpen != nullptr ? gServices.findOpen(objectID) : nullptr;
      if (current == nullptr) error = kInvalidObjID;
    }
    if (error != 0) return error == kFileMissing ? kNotFound : error;
    if (current == nullptr) {
      // Reached only for a starting object given by link. An object found by findOpen is already
      // open and does not get the flag, so it is not closed here.
      error = OpenUnder(*link, nullptr, accessWord, &current);
      if (error != 0) return error == kFileMissing ? kNotFound : error;
      *openFlags |= kSpecialOpened;
    }
    // The container's "Rules" subfolder instead.
    if ((query.queryFlags & kQuerySelectMask) == kQuerySelectRules) {
      uint8_t rules[8];
      SetCText(rules, sizeof rules, "Rules");
      error = FindByName(current, rules);
      tOCB* folder = nullptr;
      if (error == 0) {
        tOLink rulesLink;
        MakeOLink(current->item.Link(), kObjFolder, &rulesLink);
        // The subfolder is opened under the current container before that one is closed. If the
        // open fails, current stays valid and the common error path deals with it.
        error = OpenUnder(rulesLink, current, accessWord, &folder);
      }
      if (error == 0) {
        CloseHere(&current, openFlags);
        current = folder;
        *openFlags |= kSpecialOpened;
      }
    }
    if (error == 0) {
      // A zero SysID counts as not given. Several conditions may be combined, and a nonzero match
      // is what sends the query through the filter step.
      if (query.sysID != 0) match |= kScanSequence;
      if (query.fileID) match |= kScanIdentity;
      if (query.rezID != 0 || query.rezType != 0 || query.rezName[0] != 0)
        *openFlags |= kSpecialResource;
      if ((query.queryFlags & kQueryFlagFilter) != 0)
        match |= FilterMatchFlags(query.filterFlags, nullptr, 0, &query.templ);
    }
    if (error == 0 && query.pathElements > 0) {
      // With a filter the last path element is the container to be scanned, so it has to be
      // opened. Without one, the parent positioned on the element is enough, and the link is taken
      // from its item.
      error = WalkQVObjPath(request.form, request.formLength, &current, index, openFlags,
                            match != 0 ? 1 : 0);
      if (error == 0 && match == 0) {
        MakeOLink(current->item.Link(), current->item.ObjType(), link);
        linkSet = true;
      }
    }
    if (error == 0 && match != 0) *index = 0;
  } else {
    // A filter query works on an object the session already has open. It sets no kSpecialOpened
    // flag itself.
    current = gServices.findOpen != nullptr ? gServices.findOpen(objectID) : nullptr;
    if (current == nullptr) return kInvalidObjID;
    query.queryFlags = request.queryFlags;
    match = FilterMatchFlags(request.filterFlags, request.keywords, request.keywordLength,
                             &query.templ);
  }
  // The filter step.
  // An object opened here that the step leaves for the container it resolves to; closed once
  // the step is done with it.
  tOCB* left = nullptr;
  if (error == 0 && match != 0 && !linkSet) {
    // Remembered before current may be exchanged for another container, because the rights hook
    // below needs the search object itself.
    tOCB* search = current != nullptr && current->objType == kObjSearch ? current : nullptr;
    // An object that can't hold items is exchanged for the container its object ID resolves to,
    // and the scan runs there.
    if (!IsContainer(current)) {
      tOCB* container = nullptr;
      uint32_t found = current->access;
      tOLink ignored;
      error = gServices.findObjID != nullptr
                  ? gServices.findObjID(objectID, index, &ignored, &container, &found)
                  : kInvalidObjID;
      if (error == 0 && (container == nullptr || !IsContainer(container))) error = kUnknownType;
      if (error == 0) {
        // The container is the session's own open object, not one opened here.
        if ((*openFlags & kSpecialOpened) != 0) left = current;
        *openFlags &= ~kSpecialOpened;
        current = container;
      }
    }
    if (error == 0) {
      // The container's rights are the default for a hit; the search hook may replace them after
      // the scan.
      if (access != nullptr) *access = current->access;
      error = ScanFor(current, index, query.templ, match,
                      (query.queryFlags & kQueryFlagBackwards) != 0, code);
    }
    if (error == 0) {
      MakeOLink(current->item.Link(), current->item.ObjType(), link);
      linkSet = true;
      // A hit of a search object carries the rights the search extension gives it.
      if (search != nullptr && access != nullptr && gServices.searchItemRights != nullptr)
        gServices.searchItemRights(search, current->item, access);
    }
  } else if (error == 0 && !linkSet) {
    *link = current->ofr->link;
    linkSet = true;
  }
  if (error == 0 && code == kSpecialOpenQuery &&
      (query.attachIndex >= 0 || query.attachName[0] != 0))
    error = FindAttachment(query, link, &current, index, openFlags);
  // Closed on success and failure alike. It lost its kSpecialOpened flag above, so CloseHere would
  // not close it.
  if (left != nullptr) (void)CloseObj(left, kCloseListNone);
  if (error == kFileMissing) error = kNotFound;
  if (error != 0) {
    CloseHere(&current, openFlags);
    return error;
  }
  // After a scan the access word has been set already, possibly by the search hook, so it is taken
  // from the OCB only when no filter ran.
  if (access != nullptr && current != nullptr && match == 0) *access = current->access;
  *ocb = current;
  return 0;
}

int FIDtoItemRec(const tOLink& container, const tOLink& object, tItemRec* item, int32_t* found) {
  *found = 0;
  tOLink link = container;
  tOCB* ocb = nullptr;
  int error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  tItemRec templ;
  // The template holds just the object's link, and the scan compares by link. Finding nothing is
  // no error: the result is 0 and *found stays 0. The item is copied out before the close because
  // it lives in the OCB.
  templ.SetLink(object.link);
  int32_t position = 0;
  error = ScanFileList(ocb, 1, &position, templ, kScanLink);
  if (error == 0 && position >= 0) {
    *item = ocb->item;
    *found = 1;
  }
  (void)CloseObj(ocb, kCloseListNone);
  return error;
}

namespace {

// A text built from its end: Prepend fails (and changes nothing) when it would not fit.
struct tBackText {
  uint8_t chars[256];
  int32_t used = 0;
  int32_t max;
  // The limit is capped at 255 because the finished text is stored behind a single length byte.
  explicit tBackText(int32_t maximum) : max(std::min<int32_t>(maximum, 255)) {}
  bool Prepend(const uint8_t* text, int32_t length) {
    if (used + length > max) return false;
    // The present text is moved up first, with memmove because the ranges may overlap. Putting "/"
    // and then "Mail" in front gives "Mail/".
    std::memmove(chars + length, chars, size_t(used));
    std::memcpy(chars, text, size_t(length));
    used += length;
    return true;
  }
  bool Prepend(const char* text) {
    return Prepend(reinterpret_cast<const uint8_t*>(text), int32_t(std::strlen(text)));
  }
  bool PrependP(const uint8_t* pascal) { return Prepend(pascal + 1, pascal[0]); }
};

// A folder's name and its parent from the folder-ID registry.
int FolderInfo(int16_t volume, int32_t dirID, uint8_t* name, int32_t* parentID) {
  // The node is used only between fidStartOp and fidEndOp, so its name and parent ID are copied
  // out before the end call. That call is made after a failed lookup too.
  fidStartOp();
  tDirInfo* node = nullptr;
  int32_t error = fidID2Dir(&node, FileVRef(volume), dirID);
  if (error == 0 && node != nullptr) {
    SetText(name, 64, reinterpret_cast<const uint8_t*>(node->name), std::strlen(node->name));
    *parentID = node->parent != nullptr ? node->parent->id : 0;
  }
  const int32_t endError = fidEndOp();
  // A lookup without error and without a node is reported as a missing file. An earlier error goes
  // before one from fidEndOp.
  if (error == 0 && node == nullptr) error = kFileMissing;
  return error != 0 ? error : endError;
}

// The client ID a folder name stands for (digits, at most one "."), else 0.
int32_t NumericName(const uint8_t* name) {
  int32_t dots = 0;
  int64_t number = 0;
  bool before = true;
  if (name[0] == 0) return 0;
  for (int i = 1; i <= name[0]; ++i) {
    if (name[i] == '.') {
      if (++dots > 1) return 0;
      before = false;
    } else if (std::isdigit(name[i])) {
      // Digits behind the dot are checked but not counted: "123.4" gives 123, while "1.2.3" and
      // "12a" give 0. A number above 0x7FFFFFFF gives 0 as well.
      if (before) number = number * 10 + (name[i] - '0');
      if (number > 0x7FFFFFFF) return 0;
    } else {
      return 0;
    }
  }
  return int32_t(number);
}

// The owner of a user folder: true when the walk ends (the owner's name was put in front).
bool OwnerName(int16_t volume, int32_t folderDir, const uint8_t* folderName, int32_t parentID, tBackText* text,
               int32_t adminForm, bool* stop) {
  *stop = false;
  tClientRec entry{};
  int32_t match = 0;
  int32_t cid = 0;
  // A folder named "_" stands for the administrator named in the system profile, and a numeric
  // name for a client ID. A failed directory lookup counts as no match.
  if (folderName[0] == 1 && folderName[1] == '_') {
    uint8_t admin[32];
    SetText(admin, sizeof admin, SysProfile.adminName + 1,
            std::min<size_t>(SysProfile.adminName[0], 31));
    if (FindUser(admin, &match, &entry, 0) != 0) match = 0;
  } else if ((cid = NumericName(folderName)) != 0) {
    if (FindCID(cid, &match, &entry, 0) != 0) match = 0;
  } else {
    // A folder without a parent ends the walk.
    if (parentID == 0 || folderName[0] == 0) *stop = true;
    return false;
  }
  if (match == 1) {
    if (adminForm != 0) {
      text->PrependP(entry.userID);
    } else {
      uint8_t name[64];
      FormatName(entry, name, 39);
      text->PrependP(name);
    }
    return true;
  }
  if (cid == 0) return false;
  // A deleted user: the deleted-users lists keep the former name. A user deleted by the user
  // administration is filed in the numbered list of its client ID (CID / 10000); the list folder
  // itself is looked at too.
  for (const int32_t list : {cid / 10000, int32_t(-1)}) {
    tOCB* ocb = nullptr;
    if (OpenDUL(volume, list, &ocb, 0) != 0) continue;
    bool hit = false;
    int32_t count = 0;
    if (ItemCount(ocb->ofr, &count) == 0) {
      for (int32_t i = 0; i < count && !hit; ++i) {
        tItemRec item;
        if (ReadItem(*ocb->ofr, uint32_t(i), &item) != 0) break;
        if (!LiveItem(item)) continue;
        // Either proof is enough: the item was created by that client ID, or it links to the same
        // folder.
        if (int32_t(item.Creator()) != cid && item.Link().dirID != folderDir) continue;
        text->PrependP(item.Name());
        // The star goes in after the name and so stands before it: with "/Mail/" already built the
        // text becomes "*Name/Mail/".
        text->Prepend("*");
        hit = true;
      }
    }
    (void)CloseObj(ocb, kCloseListNone);
    if (hit) return true;
  }
  return false;
}

bool IsPostOfficeFolder(int16_t volume, int32_t dirID, int32_t parentID, const uint8_t* name) {
  // Preset to the fixed ID and used whatever the call returns.
  int32_t po = kFidPostOffice;
  (void)GetQVPOLink(volume, &po);
  if (dirID == kFidPostOffice || dirID == po) return true;
  // The direct subfolders "U" and "C" of the post office also count as its top, so they don't
  // appear as path elements.
  if (parentID == kFidPostOffice || parentID == po) {
    return name[0] == 1 && (name[1] == 'U' || name[1] == 'C');
  }
  return false;
}

}  // namespace

void FIDtoQVPath(const tOLink& object, uint8_t* out, int32_t maxLength, int32_t documentLink,
                 int32_t nameFirst, int32_t adminForm) {
  tBackText text(maxLength);
  tOLink current = object;
  bool first = true;
  // Each round handles one level and moves up to the container. A message folder inside a user's
  // Mail folder adds nothing in round one, "Mail/" in round two, and in round three "/" and the
  // owner, giving "Owner/Mail/". The limit of 64 rounds ends the walk even if the parents form a
  // loop.
  for (int32_t guard = 0; guard < 64; ++guard) {
    if (current.link.dirID == 0xD000) break;
    uint8_t folderName[64];
    int32_t parentID = 0;
    if (FolderInfo(current.link.volume, current.link.dirID, folderName, &parentID) != 0) break;
    int32_t containerDir = current.link.dirID;
    // For a document the link's directory is already the folder that holds it, so the first round
    // stays there and does not go to the parent.
    if (!(first && documentLink != 0)) {
      // The container holding a folder is its parent folder's.
      containerDir = parentID;
    }
    if (containerDir == 0) break;
    tOLink container;
    container.link.volume = current.link.volume;
    container.link.dirID = containerDir;
    SetCText(container.link.name, sizeof container.link.name, "KRInfo");
    container.type = kObjFolder;
    if (!first && !text.Prepend("/")) break;
    tItemRec item;
    int32_t found = 0;
    const int error = FIDtoItemRec(container, current, &item, &found);
    bool named = false;
    if (error == 0 && found != 0) {
      // The object's own name is left out unless nameFirst is set, which is why a path normally
      // ends in "/".
      if (nameFirst != 0 || !first) {
        const uint16_t type = item.ObjType();
        const bool subject = type < kObjTypeCount && ObjHasProp(type, kPropMailable) &&
                             item.Subject()[0] != 0;
        // Text that no longer fits ends the walk, so a long path loses its outermost elements and
        // keeps those nearest the object.
        if (!text.PrependP(subject ? item.Subject() : item.Name())) break;
        named = true;
      }
    } else if (error == kFileMissing || error == kNotFound || !first) {
      if (error != 0 && error != kFileMissing && error != kNotFound && !text.Prepend("?")) break;
      // The folder of the current object may be a user's.
      int32_t ownerDir = current.link.dirID;
      uint8_t ownerName[64];
      int32_t ownerParent = 0;
      if (first && documentLink == 0) {
        std::memcpy(ownerName, folderName, sizeof ownerName);
        ownerParent = parentID;
      } else if (FolderInfo(current.link.volume, ownerDir, ownerName, &ownerParent) != 0) {
        break;
      }
      bool stop = false;
      if (OwnerName(current.link.volume, ownerDir, ownerName, ownerParent, &text, adminForm, &stop)) break;
      if (NumericName(ownerName) == 0 &&
          IsPostOfficeFolder(current.link.volume, ownerDir, ownerParent, ownerName))
        break;
      if (stop) break;
    } else {
      break;
    }
    // A level with no item and no owner still gets a name, the one from the folder registry.
    if (!named && !first && !text.PrependP(folderName)) break;
    current = container;
    first = false;
  }
  if (adminForm != 0 && text.used > 0) {
    uint8_t volume[64] = {0};
    VolIDtoName(current.link.volume, volume);
    uint8_t bracket[40];
    // The volume name is cut to 31 characters, so brackets and blank need at most 34 of the 40
    // bytes. For "Main" n is 4, "]" goes to index 5, the blank to index 6, and 7 bytes are put in
    // front. If they don't fit, the path stays without the volume.
    int32_t n = std::min<int32_t>(volume[0], 31);
    bracket[0] = '[';
    std::memcpy(bracket + 1, volume + 1, size_t(n));
    bracket[n + 1] = ']';
    bracket[n + 2] = ' ';
    (void)text.Prepend(bracket, n + 3);
  }
  out[0] = uint8_t(text.used);
  std::memcpy(out + 1, text.chars, size_t(text.used));
}

void MakePathName(tOCB* ocb, int32_t index, uint8_t* out) {
  out[0] = 0;
  if (ocb != nullptr && ocb->objType == kObjSearch) {
    // The titles above the searched container, each with ":", then the hit's location.
    std::string path;
    // Starts two levels up and inserts each title at the front, so the outermost comes first, as
    // in "Desk:Mail:". Levels without a name are skipped.
    for (const tOCB* up = ocb->parent != nullptr ? ocb->parent->parent : nullptr; up != nullptr;
         up = up->parent)
      if (up->name[0] != 0)
        path.insert(0, std::string(reinterpret_cast<const char*>(up->name + 1), up->name[0]) + ":");
    out[0] = uint8_t(std::min<size_t>(path.size(), 200));
    std::memcpy(out + 1, path.data(), out[0]);
    if (gServices.hitLocation != nullptr) gServices.hitLocation(ocb, index, out);
    return;
  }
  if (ocb == nullptr || ocb->ofr == nullptr) return;
  // A missing isAdmin hook counts as not being an administrator.
  const bool admin = ObjServices().isAdmin != nullptr && ObjServices().isAdmin() != 0;
  tOLink link;
  int32_t documentLink = 0;
  const uint16_t type = ocb->item.ObjType();
  if (type < kObjTypeCount && ObjHasProp(type, kPropContainer)) {
    MakeOLink(ocb->item.Link(), type, &link);
  } else if (!admin) {
    link = ocb->ofr->link;
  } else {
    // The item's link names the folder that holds it, so documentLink is set and the walk starts
    // in that folder.
    MakeOLink(ocb->item.Link(), type, &link);
    documentLink = 1;
  }
  FIDtoQVPath(link, out, 200, documentLink, 0, admin ? 1 : 0);
}

int InitRezRetrieval(tOCB* ocb, uint32_t rezType, int16_t rezID, int16_t altRezID,
                     ConstStringPtr rezName) {
  if (ocb->objType < 0 || ocb->objType >= kObjTypeCount ||
      !ObjHasProp(uint32_t(ocb->objType), kPropFileData))
    return kUnknownType;
  if (ocb->ofr == nullptr || ocb->ofr->file == nullptr) return kUnknownType;
  const tFileObjHeader& header = *reinterpret_cast<const tFileObjHeader*>(ocb->ofr->header);
  const int64_t offset = QVForkOffset(header, kResourceFork);
  if (offset < 0) return kUnknownType;
  const uint32_t length = header.RezSize();
  CRezFmt reader;
  // The reader is told where the fork begins in the file, since the resource fork is only one part
  // of a file object.
  reader.SetRezBaseOffset(int32_t(offset), int32_t(length));
  int error = reader.IByOpenFile(ocb->ofr->file);
  int32_t position = 0, size = 0;
  const bool byName = rezName != nullptr && rezName[0] != 0;
  if (error == 0)
    error = reader.GetRezFileInfo(rezType, rezID, byName ? rezName : nullptr, &position, &size);
  // The alternate ID is tried only when the first resource is missing, not after other errors, and
  // not for a search by name. An alternate ID of 0 means there is none.
  if (error == kRezNotFound && altRezID != 0 && !byName)
    error = reader.GetRezFileInfo(rezType, altRezID, nullptr, &position, &size);
  if (error != 0) return error;
  // The position found counts from the start of the fork, so the fork's offset is added. Offset
  // 512, position 300 and size 100 give a range from 812 up to 912. The OCB is changed only after
  // the search has succeeded.
  ocb->retrPos = int32_t(offset) + position;
  ocb->endPos = ocb->retrPos + size;
  ocb->curPart = kRetrRezPart;
  ocb->fileState = kRetrRezState;
  return 0;
}
