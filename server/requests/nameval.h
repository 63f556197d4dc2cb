// Name validation (requests 30 and 59): a typed name looked up in the directory and, when it
// names exactly one entry and the request names an open object, put into that object's name
// part at the slot (a message's To, Cc or Bcc, an access list, a chat's invitations); mode 2
// takes the name at the slot out again.
//
// The lookup is the directory's name search: the entries whose names start as typed, the one
// whose formatted name is the text itself preferred. Of several matches the client picks with
// the selection (request 34) from the directory list the validation leaves.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

struct tClientRec;

constexpr int16_t kReqNameVal = 30;
constexpr int16_t kReqNameValAlt = 59;
constexpr int16_t kReqSelect = 34;

// Request record offsets (host order): 0 target ObjID (-1 none), 2 part, 4 slot, 6 mode,
// 7 flags, 8 the client reference (two bytes as sent), 10 the name (length-prefixed).
constexpr int kNameValName = 10;
constexpr int32_t kNameValMaxName = 200;
// Mode 2 removes the name at the slot; flags bit 6 marks an encoded query.
constexpr uint8_t kNameValRemove = 2;
constexpr uint8_t kNameValQuery = 0x40;

// Results besides the store's.
constexpr int kNameValInvalidObjID = 1005;
constexpr int kNameValNotWritable = 1008;
constexpr int kNameValNoTarget = 1014;
constexpr int kNameValNotImplemented = 1017;
constexpr int kNameValTooMany = 1018;
constexpr int kNameValNoInsert = 1023;
constexpr int kNameValAccessDenied = 1030;
constexpr int kNameValNoMemory = 1092;

// A document target needs the write right (1008): a sent or received message is not changed.
// A name that one entry matches goes straight into the target named by request 30. Otherwise a
// directory list (type 7) is left for the client to choose from: with several matches (their
// rows stream from the retrieval queue after a column block, each row's name kept in the list
// in row order), with one match and no target taking it (none named, request 59, or a list
// named again), and with none on a list named again (emptied). Naming a list as the target
// reuses it, its id kept: its own target is the target. The list holds a reference on its
// target (its parent), the part and slot named, and the client reference.
// Requests 30 and 59: reply (same code) with 0 the result, 2 the list object's id (0 when none
// was made), 4 the client reference, 7 the entry's class, 8 the match (0 none, 1 one, 2
// several), 9 the entry's display name (length-prefixed). A removal that succeeds sends no
// reply. Returns the send's result.
int doNameVal(const uint8_t* request, int16_t code);

// Request 34 (0 the list's ObjID, 2 the row's index, 4 the part, 6 the slot): the row's name
// put into the list's target; part -1 the part and slot the validation named, part 0 that part
// at the list's next slot (which advances), other parts only into messages and forms (1023),
// From only where FromNameUpdateAllowed (1023). 1014 when the list has no target, 1018 when the
// list has put as many names as the session may (chat invitees for a chat, else recipients),
// 1008 for a target the session may not write. Reply 34 with the result.
int doSelect(const uint8_t* request, int16_t code);

// The directory's lookup of a typed name as the validation makes it: *match 0 none, 1 one (in
// *entry), 2 several. 0 or the directory's error.
int LookupName(const uint8_t* text, int32_t* match, tClientRec* entry);

// Installs the handlers of requests 30, 59 and 34 and the lists' directory rows.
void InstallNameValidation();
