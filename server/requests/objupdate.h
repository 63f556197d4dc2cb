// Field updates (request 9): one field of an open object, or of one item of an open container,
// changed by the store service the field id and the object's type choose: an item's name,
// subject, list entry or approval, its unread state, its restore after a delete, a container's
// window information and forms data, a document's parts and form fields, an access-list entry's
// rights, a file object's data, the session's own data (object id -3). Every count and position
// the request gives is checked against the 1056-byte record before it is used: a count past the
// record is damaged data (1007), a negative file position 1020.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqObjUpdate = 9;

// Results of the update besides the store's.
constexpr int kUpdateInvalidObjID = 1005;
constexpr int kUpdateDamaged = 1007;
constexpr int kUpdateNotWritable = 1008;
constexpr int kUpdateNotImplemented = 1017;
constexpr int kUpdateBadPosition = 1020;
constexpr int kUpdateAccessDenied = 1030;
constexpr int kUpdateStillOpening = 1067;

// The handler: the request record (host order) and its code. Sends reply 9 (result, object id,
// item index; none after a chat took the update) and returns the send's result.
int doObjUpdate(const uint8_t* request, int16_t code);

// Installs the handler of request 9.
void InstallObjUpdate();
