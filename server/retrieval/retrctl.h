// Retrieval control: the client stops an object's retrieval or restarts it at a part and
// position (request 66, a listing may skip entries first), and moves an object to the front of
// its list (request 18). SetRetrievalDirection decides whether a container's listing runs from
// its first or its last entry; the open handler uses it too.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

struct tOCB;

constexpr int16_t kReqObjPrio = 18;
constexpr int16_t kReqObjRetrieval = 66;

// Request 66: the reply 66 with the result, always. A restart at a part the object does not
// stream (1017), at its history without the history right (1030), or at a negative or
// out-of-range start (1020) changes nothing.
int doObjRetrieval(const uint8_t* request, int16_t code);
// Request 18: no reply on success, 18 with 1005 for an unknown object.
int doObjPrio(const uint8_t* request, int16_t code);
// Sets the object's reverse-listing flag from the direction attributes (bits 1 and 5), the
// container's view flags or the session's list-order preference.
void SetRetrievalDirection(int32_t objType, tOCB* ocb, uint16_t attributes);
// Starts the object's listing at the given position after passing `skip` entries that its
// filter lets through: 0 or the filter's error.
int SkipListing(tOCB* ocb, int32_t skip);
// Installs the handlers of requests 18 and 66.
void InstallRetrievalControl();
