// Name validation (requests 30 and 59): a typed name looked up in the directory and, when it
// names exactly one entry and the request names an open object, put into that object's name
// part at the slot (a message's To, Cc or Bcc, an access list, a chat's invitations); mode 2
// takes the name at the slot out again.
//
// The lookup is the directory's name search: the entries whose names start as typed, the one
// whose formatted name is the text itself preferred.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqNameVal = 30;
constexpr int16_t kReqNameValAlt = 59;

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
constexpr int kNameValNotImplemented = 1017;
constexpr int kNameValNoInsert = 1023;
constexpr int kNameValAccessDenied = 1030;

// A document target needs the write right (1008): a sent or received message is not changed.
// Requests 30 and 59: reply (same code) with 0 the result, 2 the list object's id (0), 4 the
// client reference, 7 the entry's class, 8 the match (0 none, 1 one, 2 several), 9 the entry's
// display name (length-prefixed). A removal that succeeds sends no reply. Returns the send's
// result.
int doNameVal(const uint8_t* request, int16_t code);

// Installs the handlers of requests 30 and 59.
void InstallNameValidation();
