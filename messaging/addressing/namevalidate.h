// Name validation: what a user typed as a name ('Sales', 'Sales North', 'Sales, Other Site',
// 'crm:north') turned into directory entries and, for one entry, into the name record put into
// the object being addressed (a message's recipients, an access list, a chat's invitations).
//
// The search's directory filter follows from the object being addressed, the session's
// privileges and the request's option bits (NameFilter); the candidates come through the
// universal directory cursor (univdir.h), the address book first when the filter admits mail
// lists. The reply record's name fields are filled in one of two layouts:
//
//   offset size  short layout                  extended layout (byte 6 bit 7 set)
//   6      1     layout flags 0                layout flags 0x80
//   7      1     the entry's class             the entry's class
//   8      1     name flags                    name flags
//   9      1+n   the display name              0
//   10     14    -                             name information: 10 class word (class, 0x100
//                                              extra data follow, 0x8000 a group number
//                                              appended), 12 layout flags | class << 8, 14 name
//                                              flags (16-bit), 16 client ID (32-bit), 20 extra
//                                              data length (16-bit), 22 zero
//   24     1+n+m -                             the display name, then the entry's packed
//                                              directory fields
// Name flags: bits 0-3 the match (0 none, 1 one, 2 several), 0x10 an alias was substituted,
// 0x20 the chat signature matched, 0x40 the user's session hides its presence, 0x80 the user is
// logged on and visible. Words are in host order here; the protocol layer packs the record.
//
// Threads: the task thread of the session (or the system task) that validates.
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"
#include "store/item/itemrecs.h"

struct tOCB;
struct tUnivDirCB;

// The request record of name validation (requests 30 and 59), as the handler reads it.
struct tNameValidate {
  int16_t objID = -1;     // the open object being addressed; -1 none
  int16_t part = 0;       // its name part or list
  int16_t index = 0;
  uint8_t op = 0;         // 2 removes the name at the index
  uint8_t options = 0;
  uint8_t tag[2] = {0, 0};
  uint8_t name[256] = {0};  // at most 200 characters
};
// Option bits.
constexpr uint8_t kNVPreferExact = 0x01;
constexpr uint8_t kNVKeepConfs = 0x02;
constexpr uint8_t kNVKeepPeople = 0x04;
constexpr uint8_t kNVKeepGateways = 0x08;
constexpr uint8_t kNVAliases = 0x20;
constexpr uint8_t kNVQueryForm = 0x40;
constexpr uint8_t kNVPresence = 0x80;
// The option bits of clients of build 3300 and older.
constexpr uint8_t kNVOldClientOptions = 14;
constexpr uint8_t kNVRemove = 2;
constexpr int32_t kNVNameMost = 200;

// The query form a request may carry in place of the name (option bit 6).
struct tNVQuery {
  int32_t clientID = 0;     // field 1001
  int16_t value1002 = 0;
  int16_t value1003 = 0;
  uint8_t name[256] = {0};  // field 1000, at most 200 characters
};
// Unpacks the form records of the buffer (fields it does not know are skipped).
void DecodeNVQuery(const uint8_t* buffer, int32_t length, tNVQuery* query);

// The directory filter of a validation (see the source for the table): the object being
// addressed (null: none), its part, the request's option bits and an explicit filter (0: none).
// *outsideKind is cleared where the object takes no outside addresses.
uint32_t NameFilter(tOCB* object, int32_t part, uint8_t options, uint32_t explicitFilter,
                    int32_t* outsideKind);

// What a validation gives besides the reply.
struct tNVResult {
  int32_t match = 0;
  tClientRec entry{};
  int32_t outsideKind = 0;   // the position of the comma of a site part; 0 none
  tNameID nameID;            // the name record of a single match
  uint8_t address[256] = {0};  // the extended address text (at most 200)
  uint16_t nameFlags = 0;      // the reply's name flags above the match (0x10, 0x20)
  uint8_t shown[40] = {0};     // an alias shown in place of the formatted name; empty: none
  int32_t ouGroup = -1;        // the organisational-unit group appended to the name; -1: none
  bool internetName = false;   // the address is an Internet address the match's service takes
};

// Validates the request's name (or the query's) and fills the reply's name fields from offset 6
// (reply null: none). listLogged lists the logged-on users in place of the directory; with
// putIntoObject a single match goes into the object's part at the index. The cursor holds
// further candidates when the match is 2 and is ended on an error. 0, or the look-up's or the
// object's error (the reply's name fields then untouched).
[[nodiscard]] int NameValidate(const tNameValidate& request, const tNVQuery* query,
                               int32_t listLogged, tOCB* object, int32_t putIntoObject,
                               uint8_t* reply, tUnivDirCB* cursor, uint32_t explicitFilter,
                               tNVResult* result);

// Fills the reply's name fields from a validation's result (null or no match: none) in the
// layout the current session takes: the entry's formatted name, or the alias shown in its place;
// the organisational-unit group after a comma (0x8000 in the class word); the extended text
// appended, except that desktop and web sessions see an Internet address as the name itself.
void FillNameReply(uint8_t* reply, const tNVResult* found);

// What the home-server gateway adds: a name the directory did not find may still be one of its
// (see messaging/gateways/zelnames.h). Null: none.
using tNameHook = int (*)(int32_t* hadAddress, uint8_t* address, uint8_t* name, int32_t* match,
                          tClientRec* entry);
void SetValidateNameHook(tNameHook hook);
