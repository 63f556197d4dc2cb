// Sending (request 26): a message the user composed is handed to the mail transfer agent (or
// withdrawn from it, or handed again in submission mode 2), its sent bit and listing entry
// updated; the same request runs a container's rules alone. Who may edit a message's From name.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqSend = 26;

// Flags of request 26 (offset 4).
constexpr uint16_t kSendUnsend = 0x0001;
constexpr uint16_t kSendAfter = 0x0002;     // deliver the value (offset 6) in seconds from now
constexpr uint16_t kSendAt = 0x0004;        // deliver at the value (seconds since 1904)
constexpr uint16_t kSendMode2 = 0x0008;
constexpr uint16_t kSendNoSubmit = 0x0010;  // update the sent bit and listing only
constexpr uint16_t kSendRulesOnly = 0x0020; // run the container's rules with the value as trigger

// Item flags a send reads and sets.
constexpr uint16_t kItemComposed = 0x0008;
constexpr uint16_t kItemSent = 0x0020;

// Results besides the store's.
constexpr int kSendInvalidObjID = 1005;
constexpr int kSendUnknownType = 1014;
constexpr int kSendTooManyRecipients = 1018;
constexpr int kSendAlreadySent = 1026;
constexpr int kSendAccessDenied = 1030;
constexpr int kSendNotAddressed = 1041;
constexpr int kSendPartialFiles = 1077;
constexpr int kSendCannotUnsend = 1078;
constexpr int kSendInUse = 1084;

// Request 26 (0 ObjID, 2 Index, 4 flags, 6 a 32-bit value): reply 26 with the result, the
// container's object id (the message's without one) and the index; on success (not mode 2) the
// item's listing entry follows. A send or unsend is the message's writer's (or an
// administrator's): anyone else gets 1030. Returns the send's result.
int doSend(const uint8_t* request, int16_t code);

// May the current session edit a message's From name: true without a session, for a
// replicating gateway (session flags bit 1), for client kind 11, and for a gateway account that
// came in on the second TCP port (anyone can reach that port: the port alone grants nothing).
bool FromNameUpdateAllowed();

// Installs the handler of request 26.
void InstallSend();
