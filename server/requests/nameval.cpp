#include "server/requests/nameval.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/send.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/record/objtypes.h"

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
  }
  *match = found;
  return 0;
}

int Reply(int16_t code, int result, const uint8_t* reference, int32_t match,
          const tClientRec* entry) {
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  std::memset(reply + kReplyList, 0, 2);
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

int Validate(const tReqData& request, int16_t code, bool* quiet, int32_t* match,
             tClientRec* entry) {
  const bool alternate = code == kReqNameValAlt;
  const tPrivileges* privs = sgd != nullptr ? sgd->privs : nullptr;
  if (alternate && (privs == nullptr || (privs->privFlags2 & kPriv2AlternateLookup) == 0))
    return kNameValAccessDenied;
  const int32_t part = request.S16(2);
  if (part == kPartFrom && !FromNameUpdateAllowed()) return kNameValNoInsert;
  tOCB* target = nullptr;
  if (request.S16(0) != -1) {
    target = FindOpen(request.S16(0), nullptr);
    if (target == nullptr) return kNameValInvalidObjID;
    // The lists a validation leaves for the client to choose from are not kept by this server.
    if (target->objType == kObjDirList) return kNameValNotImplemented;
    if (ObjHasProp(uint32_t(target->objType), kPropDocument) &&
        (target->access & kAccessWrite) == 0)
      return kNameValNotWritable;
  }
  const int32_t slot = request.S16(4);
  if (request.U8(6) == kNameValRemove) {
    if (target == nullptr) return kNameValInvalidObjID;
    tNameID none;
    std::memset(none.bytes, 0, sizeof none.bytes);
    const int error = StuffName(target, part, slot, &none, kNameDelete, nullptr);
    *quiet = error == 0;
    return error;
  }
  if (!alternate && privs != nullptr && privs->dirListLimit == kLookupsOff)
    return kNameValAccessDenied;
  // Encoded queries need the directory services' query forms, not served here.
  const bool oldClient = sgd != nullptr && sgd->clientBuild != 0 && sgd->clientBuild < 3301;
  if (!oldClient && (request.U8(7) & kNameValQuery) != 0) return kNameValNotImplemented;
  uint8_t text[256];
  const uint8_t length = std::min<uint8_t>(request.U8(kNameValName), uint8_t(kNameValMaxName));
  text[0] = length;
  std::memcpy(text + 1, request.bytes + kNameValName + 1, length);
  int error = Lookup(text, match, entry);
  if (error != 0) return error;
  if (*match == kMatchSingle && target != nullptr && !alternate) {
    tNameID name;
    CRtoNameID(*entry, &name);
    error = StuffName(target, part, slot, &name, kNameInsert, nullptr);
  }
  return error;
}

}  // namespace

int doNameVal(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  bool quiet = false;
  int32_t match = kMatchNone;
  tClientRec entry{};
  const int result = Validate(request, code, &quiet, &match, &entry);
  if (quiet) return 0;
  return Reply(code, result, request.bytes + 8, result == 0 ? match : kMatchNone,
               result == 0 && match != kMatchNone ? &entry : nullptr);
}

void InstallNameValidation() {
  (void)SetRequestHandler(kReqNameVal, doNameVal);
  (void)SetRequestHandler(kReqNameValAlt, doNameVal);
}
