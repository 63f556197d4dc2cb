// Replying (request 25): a new message in the source message's container, its subject the
// source's with the reply prefix, addressed to the source's sender (and, by the reply option,
// to its other recipients), carrying the source's thread; the source's history records the
// reply.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqReply = 25;

// Reply options (request offset 4).
constexpr int16_t kReplyOptionDefault = 0;
constexpr int16_t kReplyOptionSenderOnly = 2;
constexpr int16_t kReplyOptionNoSender = 3;
constexpr int16_t kReplyOptionNotice = 4;
constexpr int16_t kReplyOptionForwardTo = 5;

// Results besides the store's.
constexpr int kReplyInvalidObjID = 1005;
constexpr int kReplyAccessDenied = 1030;
constexpr int kReplyCannot = 1036;
constexpr int kReplyNotAddressed = 1041;
// The history kind of a reply.
constexpr int16_t kHistoryReplied = 4;

// Request 25 (0 ObjID, 2 Index, 4 the reply option): reply 25 with the result, the new
// message's container id (-1 when none was made) and its index. Returns the send's result.
int doReply(const uint8_t* request, int16_t code);

// Installs the handler of request 25.
void InstallReply();
