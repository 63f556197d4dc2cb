#include "server/requests/nameval.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "messaging/addressing/namevalidate.h"
#include "messaging/addressing/univdir.h"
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

// privFlags2 bit 7 (the word at byte 30, bit 0x80): the alternate lookup of request 59.
constexpr uint32_t kPriv2AlternateLookup = 0x80;
// The name-lookup setting that turns request 30 off.
constexpr int32_t kLookupsOff = -1;
// The write right on a document: names go only into a message the session may change (a sent
// or received one is read-only).
constexpr uint32_t kAccessWrite = 0x0020;
// Reply offsets.
constexpr size_t kReplyList = 2;
constexpr size_t kReplyRef = 4;
// The name buffer of a list of several matches (its 130-byte names as they are listed).
constexpr int32_t kListBuffer = 4096;
// A list of logged-on users is listed again this long (ticks) after its last name.
constexpr uint32_t kWhosOnRefreshTicks = 1800;
// Clients of this build and older send no option bits of their own.
constexpr uint32_t kOldOptionsBuild = 3300;

void FreeUniversal(void* cursor) {
  auto* universal = static_cast<tUnivDirCB*>(cursor);
  UnivDirAbort(universal);
  delete universal;
}

int Reply(int16_t code, int result, int16_t listID, const uint8_t* reference,
          const tNVResult* found) {
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  std::memcpy(reply + kReplyList, &listID, sizeof listID);
  std::memcpy(reply + kReplyRef, reference, 2);
  FillNameReply(reply, found);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

// A document target takes names only when the session may write it.
bool Writable(const tOCB* target) {
  return !ObjHasProp(uint32_t(target->objType), kPropDocument) ||
         (target->access & kAccessWrite) != 0;
}

// The next entry of a directory list's cursor: the first match waiting, then the validation's
// further candidates.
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
  if (cursor->more == nullptr) return 0;
  return GetNextAddress(static_cast<tUnivDirCB*>(cursor->more), answer, record);
}

// SetWhosOnTimer: a list of logged-on users that has sent its last name is refreshed after a
// while, its cursor started again.
void SetWhosOnTimer(tOCB* listing) {
  auto* cursor = static_cast<tListCursor*>(listing->dirCursor);
  if (cursor == nullptr || cursor->more == nullptr) return;
  auto* universal = static_cast<tUnivDirCB*>(cursor->more);
  if (IsActiveDirList(universal->kind) == 0) return;
  SetTimedUpdate(listing, kWhosOnRefreshTicks);
  UnivDirReset(universal);
}

struct tValidation {
  tOCB* target = nullptr;
  tOCB* reused = nullptr;  // the directory list named as the target, taken off its list
  int32_t reusedWhere = 0;
  bool quiet = false;
  int32_t match = kMatchNone;
  tNVResult found;
  tUnivDirCB* cursor = nullptr;  // the validation's candidates, until a list takes them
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
  tNameValidate asked;
  asked.objID = request.S16(0);
  asked.part = int16_t(part);
  asked.index = int16_t(slot);
  asked.op = request.U8(6);
  const bool oldClient =
      sgd != nullptr && sgd->clientBuild != 0 && sgd->clientBuild <= kOldOptionsBuild;
  asked.options = oldClient ? kNVOldClientOptions : request.U8(7);
  std::memcpy(asked.tag, request.bytes + 8, 2);
  tNVQuery query;
  const bool withQuery = (asked.options & kNVQueryForm) != 0;
  if (withQuery) {
    // The length byte and that many bytes of query form, within the request.
    const int32_t length =
        std::min<int32_t>(request.U8(kNameValName), int32_t(kQVPRecordSize) - kNameValName - 1);
    DecodeNVQuery(request.bytes + kNameValName + 1, length, &query);
  } else {
    const uint8_t length = std::min<uint8_t>(request.U8(kNameValName), uint8_t(kNameValMaxName));
    asked.name[0] = length;
    std::memcpy(asked.name + 1, request.bytes + kNameValName + 1, length);
  }
  v->cursor = new (std::nothrow) tUnivDirCB();
  if (v->cursor == nullptr) return kNameValNoMemory;
  UnivDirInit(v->cursor, kUDDirectory);
  const bool direct = v->target != nullptr && !alternate && v->reused == nullptr;
  // Request 59 lists the logged-on users (of the chat, or the presence list of the conference,
  // named as the target).
  const int error = NameValidate(asked, withQuery ? &query : nullptr, alternate ? 1 : 0,
                                 v->target, direct ? 1 : 0, nullptr, v->cursor, 0, &v->found);
  if (error != 0) return error;
  v->match = v->found.match;
  return 0;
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
    cursor = NewListCursor();
    if (cursor == nullptr) return kNameValNoMemory;
    cursor->first = v->found.entry;
    cursor->firstMatch = kMatchMultiple;
    cursor->more = v->cursor;
    cursor->releaseMore = FreeUniversal;
    v->cursor = nullptr;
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
    MakeDirListName(v->found.entry, 0, &listing->dirListName);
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
  // A cursor no list took is ended here.
  if (v.cursor != nullptr) FreeUniversal(v.cursor);
  if (v.quiet) return 0;
  return Reply(code, result, list != nullptr ? int16_t(list->clientObjID) : 0, request.bytes + 8,
               result == 0 ? &v.found : nullptr);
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
  services.whosOnTimer = SetWhosOnTimer;
  SetRetrServices(services);
}

int LookupName(const uint8_t* text, int32_t* match, tClientRec* entry) {
  tNameValidate asked;
  const uint8_t length = std::min<uint8_t>(text[0], uint8_t(kNameValMaxName));
  asked.name[0] = length;
  std::memcpy(asked.name + 1, text + 1, length);
  asked.options = kNVOldClientOptions | kNVPreferExact;
  tUnivDirCB cursor;
  UnivDirInit(&cursor, kUDDirectory);
  tNVResult found;
  const int error = NameValidate(asked, nullptr, 0, nullptr, 0, nullptr, &cursor, 0, &found);
  UnivDirAbort(&cursor);
  *match = found.match;
  *entry = found.entry;
  return error;
}
