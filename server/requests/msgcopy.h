// Forwarding (request 24): a message copied beside itself in its container as a new message to
// address, its history recording the forward. Subscribing (request 29): a conference put onto
// the user's desktop.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

struct tItemRec;

constexpr int16_t kReqForward = 24;
constexpr int16_t kReqSubscribe = 29;

// Results besides the store's.
constexpr int kForwardInvalidObjID = 1005;
constexpr int kForwardCannot = 1040;
constexpr int kSubscribeNotImplemented = 1017;
constexpr int kSubscribeNotConference = 1032;
// The history kind of a forward.
constexpr int16_t kHistoryForwarded = 5;

// Request 24 (0 ObjID, 2 Index, 22 the index for the copy): reply 24 with the result, the
// copy's container id and the source index. Returns the send's result.
int doForward(const uint8_t* request, int16_t code);
// Request 29 (0 ObjID, 2 Index, 4 a length-prefixed conference name, empty for the user's own
// subscription): reply 29 with the result; the new desktop entry follows to the user's open
// desktop. A named subscription (for every user) needs an administrator and is not served yet
// (1017). Returns the send's result.
int doSubscribe(const uint8_t* request, int16_t code);
// 0 for a container item (conference or folder) that is not a mailbox, else 1032.
int CheckSubscribeSrc(const tItemRec& item);

// Installs the handlers of requests 24 and 29.
void InstallMessageCopies();
