#include "server/requests/nameval.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/format/zqprintf.h"
#include "messaging/delivery/namecb.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/send.h"
#include "server/requests/userlist.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/memform/formopen.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/names/stuffname.h"
#include "store/record/objtypes.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"

namespace {

// privFlags2 bit 23 (word 30 bit 7): the alternate lookup of request 59.
constexpr uint32_t kPriv2AlternateLookup = 0x80u << 16;
// The name-lookup setting that turns request 30 off.
constexpr int32_t kLookupsOff = -1;
// The write right on a document: names go only into a message the session may change (a sent
// or received one is read-only).
constexpr uint32_t kAccessWrite = 0x0020;
// Entries a search reads at most while it looks for the one named exactly.
constexpr int32_t kExactScan = 1000;
// Reply offsets.
constexpr size_t kReplyList = 2;
constexpr size_t kReplyRef = 4;
constexpr size_t kReplyClass = 7;
constexpr size_t kReplyMatch = 8;
constexpr size_t kReplyName = 9;
constexpr size_t kShownMax = 39;
// The name buffer of a list of several matches (its 130-byte names as they are listed).
constexpr int32_t kListBuffer = 4096;

bool SameText(const uint8_t* a, const uint8_t* b) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

// The entry is named by the text: its formatted name, its last name or its user ID.
bool NamedExactly(const tClientRec& entry, const uint8_t* text) {
  uint8_t shown[256];
  FormatName(entry, shown, int32_t(kShownMax));
  return SameText(shown, text) || SameText(entry.lastName, text) ||
         SameText(entry.userID, text);
}

// The directory search: *match 0 none, 1 one (in *entry), 2 several. Of several, the one entry
// named exactly by the text counts as the one match.
int Lookup(const uint8_t* text, int32_t* match, tClientRec* entry) {
  tODRCB cursor{};
  int32_t found = 0;
  int error = int(FindName(text, &found, entry, &cursor, kODStandard));
  if (error != 0) return error;
  if (found == kMatchMultiple) {
    tClientRec candidate = *entry;
    tClientRec exact{};
    int32_t exactCount = 0;
    for (int32_t seen = 0; found != kMatchNone && seen < kExactScan && exactCount < 2; ++seen) {
      if (NamedExactly(candidate, text)) {
        exact = candidate;
        ++exactCount;
      }
      if (GetNextCR(&cursor, &found, &candidate) != 0) break;
    }
    if (exactCount == 1) {
      *entry = exact;
      found = kMatchSingle;
    } else {
      found = kMatchMultiple;
    }
  }
  ODAbort(&cursor);
  if (found == kMatchNone) {
    // A user ID typed in full.
    error = int(FindUser(text, &found, entry, kODStandard));
    if (error != 0) return error;
    // The batch administration's addresses.
    if (found == kMatchNone && FindSpecialName(text, entry)) found = kMatchSingle;
  }
  *match = found;
  return 0;
}

int Reply(int16_t code, int result, int16_t listID, const uint8_t* reference, int32_t match,
          const tClientRec* entry) {
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  std::memcpy(reply + kReplyList, &listID, sizeof listID);
  std::memcpy(reply + kReplyRef, reference, 2);
  reply[kReplyMatch] = uint8_t(match & 0xF);
  if (entry != nullptr) {
    reply[kReplyClass] = uint8_t(CRKind(*entry));
    uint8_t shown[256];
    FormatName(*entry, shown, int32_t(kShownMax));
    const uint8_t length = std::min<uint8_t>(shown[0], uint8_t(kShownMax));
    reply[kReplyName] = length;
    std::memcpy(reply + kReplyName + 1, shown + 1, length);
  }
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

// A document target takes names only when the session may write it.
bool Writable(const tOCB* target) {
  return !ObjHasProp(uint32_t(target->objType), kPropDocument) ||
         (target->access & kAccessWrite) != 0;
}

// The list of several matches: a new cursor searching again from the first match, which the
// list's first row lists. 0, 1092 or the directory's error.
int StartListCursor(const uint8_t* text, tListCursor** out) {
  tListCursor* cursor = NewListCursor();
  if (cursor == nullptr) return kNameValNoMemory;
  int32_t found = kMatchNone;
  const int error =
      int(FindName(text, &found, &cursor->first, &cursor->odrcb, kODStandard));
  if (error != 0) {
    FreeListCursor(cursor);
    return error;
  }
  cursor->firstMatch = found;
  *out = cursor;
  return 0;
}

// The next entry of a directory list's cursor: the first match waiting, then the search's.
int NextAddress(tOCB* listing, int32_t* answer, tClientRec* record) {
  *answer = kMatchNone;
  auto* cursor = static_cast<tListCursor*>(listing->dirCursor);
  if (cursor == nullptr) return 0;
  if (cursor->firstMatch != kMatchNone) {
    *answer = cursor->firstMatch;
    *record = cursor->first;
    cursor->firstMatch = kMatchNone;
    return 0;
  }
  return int(GetNextCR(&cursor->odrcb, answer, record));
}

struct tValidation {
  tOCB* target = nullptr;
  tOCB* reused = nullptr;  // the directory list named as the target, taken off its list
  int32_t reusedWhere = 0;
  bool quiet = false;
  int32_t match = kMatchNone;
  tClientRec entry{};
  uint8_t text[256] = {0};
};

// Empties a directory list named again as the target and takes it off its list.
void TakeBack(tOCB* list, int32_t where) {
  if (list->dirCursor != nullptr) {
    FreeListCursor(list->dirCursor);
    list->dirCursor = nullptr;
  }
  if (smIsOpen(&list->listing)) (void)smClose(&list->listing);
  list->dirListNameKept = 0;
  if (where == 1) UnlinkQ(list);
  else UnlinkOpen(list);
}

int Validate(const tReqData& request, int16_t code, tValidation* v) {
  const bool alternate = code == kReqNameValAlt;
  const tPrivileges* privs = sgd != nullptr ? sgd->privs : nullptr;
  if (alternate && (privs == nullptr || (privs->privFlags2 & kPriv2AlternateLookup) == 0))
    return kNameValAccessDenied;
  const int32_t part = request.S16(2);
  if (part == kPartFrom && !FromNameUpdateAllowed()) return kNameValNoInsert;
  if (request.S16(0) != -1) {
    int32_t where = 0;
    v->target = FindOpen(request.S16(0), &where);
    if (v->target == nullptr) return kNameValInvalidObjID;
    if (v->target->objType == kObjDirList) {
      v->reused = v->target;
      v->reusedWhere = where;
      v->target = v->reused->parent;
      TakeBack(v->reused, where);
    }
    if (v->target != nullptr && !Writable(v->target)) return kNameValNotWritable;
  }
  const int32_t slot = request.S16(4);
  if (request.U8(6) == kNameValRemove) {
    if (v->target == nullptr) return kNameValInvalidObjID;
    tNameID none;
    std::memset(none.bytes, 0, sizeof none.bytes);
    const int error = StuffName(v->target, part, slot, &none, kNameDelete, nullptr);
    v->quiet = error == 0;
    return error;
  }
  if (!alternate && privs != nullptr && privs->dirListLimit == kLookupsOff)
    return kNameValAccessDenied;
  // Encoded queries need the directory services' query forms, not served here.
  const bool oldClient = sgd != nullptr && sgd->clientBuild != 0 && sgd->clientBuild < 3301;
  if (!oldClient && (request.U8(7) & kNameValQuery) != 0) return kNameValNotImplemented;
  const uint8_t length = std::min<uint8_t>(request.U8(kNameValName), uint8_t(kNameValMaxName));
  v->text[0] = length;
  std::memcpy(v->text + 1, request.bytes + kNameValName + 1, length);
  int error = Lookup(v->text, &v->match, &v->entry);
  if (error != 0) return error;
  if (v->match == kMatchSingle && v->target != nullptr && !alternate && v->reused == nullptr) {
    tNameID name;
    CRtoNameID(v->entry, &name);
    error = StuffName(v->target, part, slot, &name, kNameInsert, nullptr);
  }
  return error;
}

// Step 6 and 7: the list the client chooses from (several matches; one without a target taking
// it at once; none on a list named again, which is emptied). 0 with *list (null: none needed),
// or 1092 or the directory's error.
int MakeList(const tReqData& request, int16_t code, tValidation* v, tOCB** list) {
  *list = nullptr;
  const bool direct = v->target != nullptr && code == kReqNameVal && v->reused == nullptr;
  const bool needed = v->match == kMatchMultiple ||
                      (v->match == kMatchSingle && !direct) ||
                      (v->match == kMatchNone && v->reused != nullptr);
  if (!needed) return 0;
  tListCursor* cursor = nullptr;
  if (v->match == kMatchMultiple) {
    const int error = StartListCursor(v->text, &cursor);
    if (error != 0) return error;
  }
  tOCB* listing = v->reused;
  if (listing == nullptr) {
    listing = NewOCB();
    if (listing == nullptr) {
      if (cursor != nullptr) FreeListCursor(cursor);
      return kNameValNoMemory;
    }
    listing->objType = kObjDirList;
    if (v->target != nullptr) LinkOCB(listing, v->target);
  }
  std::memcpy(&listing->clientRef, request.bytes + 8, 2);
  listing->listPart = request.S16(2);
  listing->listSlot = request.S16(4);
  if (cursor != nullptr) {
    const int error = smOpen(0, kListBuffer, &listing->listing, 1);
    if (error != 0) {
      FreeListCursor(cursor);
      if (listing != v->reused) (void)CloseOCB(listing, kCloseListNone, 1, kCloseDiscard, 0);
      return error;
    }
    listing->dirCursor = cursor;
  } else if (v->match == kMatchSingle) {
    MakeDirListName(v->entry, 0, &listing->dirListName);
    listing->dirListNameKept = 1;
  }
  const int32_t number = listing->clientObjID;
  InitOCBRetrieval(listing, 1);
  // The list starts at position 1: its column block goes before the rows.
  listing->retrPos = 1;
  listing->retrFlags |= kRetrColumnsPending;
  listing->clientObjID = listing == v->reused ? number : sgd->nextServerObjID++;
  LinkQ(listing);
  v->reused = nullptr;
  *list = listing;
  return 0;
}

int Select(const tReqData& request) {
  const int32_t listID = request.S16(0);
  const int32_t index = request.S16(2);
  int32_t part = request.S16(4);
  int32_t slot = request.S16(6);
  if (dbg >= 4) ZQprintf("Select item %d.%d\n", int(listID), int(index));
  tDirListName listed;
  tOCB* list = nullptr;
  int error = GetNameIDFromDirList(listID, index, &listed, &list);
  if (error != 0) return error;
  tOCB* target = list->parent;
  if (target == nullptr) return kNameValNoTarget;
  const tPrivileges* privs = sgd != nullptr ? sgd->privs : nullptr;
  const int32_t limit = privs == nullptr                ? 0
                        : target->objType == kObjChat ? privs->maxChatInvitees
                                                      : privs->maxRecipients;
  if (list->listNamesPut >= limit) return kNameValTooMany;
  if (part == -1) {
    part = list->listPart;
    slot = list->listSlot;
  } else if (part == 0) {
    part = list->listPart;
    slot = list->listSlot++;
  } else if (target->objType != kObjMessage && target->objType != kObjForm) {
    return kNameValNoInsert;
  }
  if (part == kPartFrom && !FromNameUpdateAllowed()) return kNameValNoInsert;
  if (!Writable(target)) return kNameValNotWritable;
  tNameID name;
  std::memcpy(name.bytes, listed.bytes, sizeof name.bytes);
  error = StuffName(target, part, slot, &name, kNameInsert, nullptr);
  if (error == 0) ++list->listNamesPut;
  return error;
}

}  // namespace

int doNameVal(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  tValidation v;
  int result = Validate(request, code, &v);
  tOCB* list = nullptr;
  if (result == 0 && !v.quiet) result = MakeList(request, code, &v, &list);
  // A list named again and not used stays open as it was left (emptied).
  if (v.reused != nullptr) LinkOpen(v.reused);
  if (v.quiet) return 0;
  const bool matched = result == 0 && v.match != kMatchNone;
  return Reply(code, result, list != nullptr ? int16_t(list->clientObjID) : 0, request.bytes + 8,
               result == 0 ? v.match : kMatchNone, matched ? &v.entry : nullptr);
}

int doSelect(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int result = Select(request);
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

void InstallNameValidation() {
  (void)SetRequestHandler(kReqNameVal, doNameVal);
  (void)SetRequestHandler(kReqNameValAlt, doNameVal);
  (void)SetRequestHandler(kReqSelect, doSelect);
  tRetrServices services = RetrServices();
  services.nextAddress = NextAddress;
  SetRetrServices(services);
}

int LookupName(const uint8_t* text, int32_t* match, tClientRec* entry) {
  return Lookup(text, match, entry);
}
