/*
 * Answers user-list requests by starting a directory search and leaving behind an object through
 * which its matches reach the client. ListUsers checks the caller, turns kind, filter and text
 * into directory flags, starts the search and builds the listing; doListUsers then sends the
 * reply, the first match and, if no more are to come, the end mark. With several matches the
 * listing owns the search cursor and waits in the retrieval queue; otherwise the cursor is freed
 * at once.
 */
#include "server/requests/userlist.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/objtypes.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"

namespace {

constexpr int16_t kDirectoryServicesKind = 24;
constexpr int kVersionMismatch = 1001;
constexpr uint32_t kFilterStart = 4;
constexpr uint32_t kFilterGroup = 0x800;
constexpr uint8_t kUserIDKeyMax = 15;

void EndCursor(tOCB* listing) {
  if (listing->dirCursor == nullptr) return;
  FreeListCursor(listing->dirCursor);
  listing->dirCursor = nullptr;
}

// Takes the directory cursor inside a tListCursor, which has the same address because odrcb is its
// first member. A tODRCB from elsewhere must not be passed.
void FreeCursor(tODRCB* cursor) { FreeListCursor(cursor); }

int Reply(int16_t code, int result, int16_t listID, const uint8_t* reference) {
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = int16_t(result);
  std::memcpy(reply, &word, sizeof word);
  std::memcpy(reply + 2, &listID, sizeof listID);
  std::memcpy(reply + 4, reference, 2);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

// Starts the search: 0 with the first match (kMatchNone when none), or the directory's error.
int StartSearch(uint8_t kind, const uint8_t* text, uint32_t flags, tODRCB* cursor,
                int32_t* match, tClientRec* first) {
  switch (kind) {
    case 0:
    case 1:
    case 3:
    case 4: return int(FindName(text, match, first, cursor, flags));
    case 2: {
      // The key is cleared, then holds at most 15 characters after its length byte, so a
      // 20-character text searches for its first 15.
      const uint8_t n = text[0] < kUserIDKeyMax ? text[0] : kUserIDKeyMax;
      std::memset(cursor->templ.userID, 0, sizeof cursor->templ.userID);
      cursor->templ.userID[0] = n;
      std::memcpy(cursor->templ.userID + 1, text + 1, n);
      return int(FindUsers(match, first, cursor, flags));
    }
    case 5: {
      char digits[16] = {};
      const uint8_t n = text[0] < 15 ? text[0] : 15;
      std::memcpy(digits, text + 1, n);
      // Conversion stops at the first character that is no digit: "12ab" searches for 12, and "ab"
      // gives 0, which finds nothing.
      const long id = std::strtol(digits, nullptr, 10);
      // Directory ID 1 is the directory's own first record: it lists nothing.
      if (id == 1 || id <= 0 || id > 0x7FFFFFFF) {
        *match = kMatchNone;
        // No match counts as success, so the client still gets a list, empty and closed by the end
        // mark.
        return 0;
      }
      cursor->templ.cid = int32_t(id);
      return int(FindCIDs(match, first, cursor, flags));
    }
    default: return kListUsersNotImplemented;
  }
}

int ListUsers(const uint8_t* request, tOCB** listOut, tClientRec* first, int32_t* match) {
  using namespace ListUsersRequest;
  int error = 0;
  const tSessionRec* session = sgd;
  if (IsAdmin(&error) == 0 && session->clientKind != kDirectoryServicesKind) return error;
  const uint8_t kind = request[kKind];
  if (kind > 5) return kListUsersNotImplemented;
  uint8_t text[256] = {};
  std::memcpy(text, request + kText, size_t(request[kText]) + 1);
  MungeMultiByteSpaces(text, SysProfile.postOfficeCharset);
  uint32_t flags = 0;
  int32_t group = -1;
  // Comes after the spaces are converted, since it may look the text up as a group name. It then
  // empties the text, so StartSearch does not search for that name.
  error = UserListFilter(kind, request[kFilter], text, &flags, &group);
  if (error != 0) return error;
  tListCursor* list = NewListCursor();
  if (list == nullptr) return kListUsersNoMemory;
  tODRCB* cursor = &list->odrcb;
  // The mark for no group is -1, so group number 0 limits the search as well.
  if (group >= 0) {
    cursor->templ.pgList[0] = 0;
    (void)AddPGtoPGList(cursor->templ.pgList, group, 255);
  }
  error = StartSearch(kind, text, flags, cursor, match, first);
  if (error != 0) {
    FreeCursor(cursor);
    return error;
  }
  tOCB* listing = NewOCB();
  if (listing == nullptr) {
    FreeCursor(cursor);
    return kListUsersNoMemory;
  }
  listing->objType = kObjUL;
  std::memcpy(&listing->clientRef, request + kReference, 2);
  InitOCBRetrieval(listing, 1);
  listing->clientObjID = sgd->nextServerObjID++;
  if (*match == kMatchMultiple) {
    // The rest streams from the retrieval queue, the cursor with the list.
    listing->dirCursor = list;
    LinkQ(listing);
  } else {
    FreeCursor(cursor);
    LinkOpen(listing);
  }
  *listOut = listing;
  return 0;
}

}  // namespace

tListCursor* NewListCursor() { return new (std::nothrow) tListCursor(); }

void FreeListCursor(void* cursor) {
  auto* list = static_cast<tListCursor*>(cursor);
  // The search is ended while its cursor still exists, before the delete below.
  ODAbort(&list->odrcb);
  if (list->more != nullptr && list->releaseMore != nullptr) list->releaseMore(list->more);
  delete list;
}

int UserListFilter(uint8_t kind, uint8_t filter, uint8_t* text, uint32_t* flags,
                   int32_t* group) {
  uint32_t result = kFilterStart;
  *group = -1;
  // Kind 1 with filter 0 and a group's name gives flags 0x804, the group's number and an empty
  // text; with filter 4 the text stays and the flags are 4. Kind 3 takes this path whatever bit 2
  // says, and kind 0 never does.
  if ((kind != 0 && (filter & 0x04) == 0) || kind == 3) {
    const int32_t number = NameToPGNum(text);
    if (number < 0) return kListUsersNoGroup;
    *group = number;
    text[0] = 0;
    filter = uint8_t(filter & ~0x04);
    result |= kFilterGroup;
  }
  if ((filter & 0x08) != 0) result |= 0x40;
  if ((filter & 0x10) != 0) result |= 0x1000;
  if ((filter & 0x40) != 0) result |= 8;
  if ((filter & 0x20) != 0) result |= 0x420;
  if ((filter & 0x02) != 0) result |= 0x200;
  if ((filter & 0x80) != 0) result |= 0x72090;
  if (kind == 0) {
    text[0] = 0;
    result |= kODStandard;
  } else if (kind == 4) {
    result |= 0xC000;
  }
  *flags = result;
  return 0;
}

int doListUsers(const uint8_t* request, int16_t code) {
  tOCB* list = nullptr;
  tClientRec first{};
  int32_t match = kMatchNone;
  const int result = ListUsers(request, &list, &first, &match);
  // The reply goes first, so the client has the list's id before its entries arrive; a failed
  // request sends id 0 and stops there.
  const int sent = Reply(code, result, list != nullptr ? int16_t(list->clientObjID) : 0,
                         request + ListUsersRequest::kReference);
  if (result != 0 || sent != 0) return sent;
  int32_t done = 0;
  int error = 0;
  if (match != kMatchNone) error = SendUser(list, &first, &done, 0);
  // With several matches the end mark is left to the retrieval queue, which still has the rest to
  // send.
  if (error == 0 && match != kMatchMultiple) error = SendEOF(list);
  return error;
}

int doChgUser(const uint8_t* /*request*/, int16_t code) {
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t word = kVersionMismatch;
  std::memcpy(reply, &word, sizeof word);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

void InstallUserLists() {
  (void)SetRequestHandler(kReqListUsers, doListUsers);
  gFreeDirCursorProc = FreeListCursor;
  // The current services are copied and only endCursor is replaced, so the others stay as they
  // were set.
  tRetrServices services = RetrServices();
  services.endCursor = EndCursor;
  SetRetrServices(services);
}
