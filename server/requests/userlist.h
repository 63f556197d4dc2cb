// User lists (request 41): a listing of directory entries for administrators and directory
// services (client kind 24), left as a user-list object (type 9) whose entries stream to the
// client in the idle passes: the first one with the reply, the rest (when there are more) from
// the retrieval queue, then the end mark.
//
// Kinds: 0 everyone, 1 by name, 2 by user ID (a prefix of at most 15 characters), 3 the members
// of a privilege group, 4 by name with alias entries, 5 by directory ID (the text in decimal;
// ID 1 finds nothing). The filter word's bits add directory filters; with bit 2 clear (or kind
// 3) the text names a privilege group that limits the search.
//
// Threads: the task thread, in the session's own task (works on sgd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odstore.h"

struct tOCB;

// The directory cursor a listing streams from (tOCB::dirCursor): the directory's cursor first,
// as the store's listings read it, then the first match its search gave and no listing sent
// yet (firstMatch 0: none waiting).
struct tListCursor {
  tODRCB odrcb{};
  tClientRec first{};
  int32_t firstMatch = 0;
  // A cursor of another kind the listing steps after the first match (name validation's), and
  // what ends it with the listing (null: none).
  void* more = nullptr;
  void (*releaseMore)(void* more) = nullptr;
};
static_assert(std::is_standard_layout_v<tListCursor> && offsetof(tListCursor, odrcb) == 0);
// A new cursor, or null without memory; the free routine ends its search and frees it.
tListCursor* NewListCursor();
void FreeListCursor(void* cursor);

constexpr int16_t kReqListUsers = 41;
constexpr int16_t kReqChgUser = 37;

// Request 41 (host order): 0 the client's reference (two bytes as sent), 2 the kind byte, 4 the
// filter byte, 6 the text (length-prefixed). Reply 41: 0 result, 2 the list's ObjID, 4 the
// reference.
namespace ListUsersRequest {
constexpr int kReference = 0;
constexpr int kKind = 2;
constexpr int kFilter = 4;
constexpr int kText = 6;
}  // namespace ListUsersRequest

// Results besides the directory's.
constexpr int kListUsersNotImplemented = 1017;
constexpr int kListUsersNoGroup = 1081;
constexpr int kListUsersNoMemory = 1092;

// The directory filter of a listing: the kind and filter byte, the group the text names
// (group 0: none; *group receives it). 0, or 1081 for a group the text does not name.
// REQUIRES: text has room for 256 bytes (a group's name is cleared from it).
[[nodiscard]] int UserListFilter(uint8_t kind, uint8_t filter, uint8_t* text, uint32_t* flags,
                                 int32_t* group);

// Request 41: refused with IsAdmin's code to everyone but administrators and kind 24; 1017 for
// an unknown kind. Returns the send's result.
int doListUsers(const uint8_t* request, int16_t code);
// Request 37: reply 37 with 1001 (user records are changed through the user forms).
int doChgUser(const uint8_t* request, int16_t code);

// Request 41, the user list's cursor ending with the list, and the directory cursor services
// of the retrieval.
void InstallUserLists();
