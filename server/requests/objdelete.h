// Deletes (request 11): a part of an open object (a document's part, a container's forms data,
// a range of a file object's fork, a form field, an attachment), or an item of a container with
// its delete rules, its statistics and the notice to the sessions that show the container.
// Counts and positions are checked against the record before they are used (1007, 1020).
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqObjDelete = 11;

// Results besides the store's.
constexpr int kDeleteInvalidObjID = 1005;
constexpr int kDeleteBadPosition = 1020;

// The handler: the request record (host order) and its code. Sends reply 11 (result, the
// container's id for an item or the object's for a part, the item index) and returns the send's
// result.
int doObjDelete(const uint8_t* request, int16_t code);

// Installs the handler of request 11.
void InstallObjDelete();
