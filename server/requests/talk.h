// Talking to other sessions: an administrator's broadcast text to every logged-in session
// (request 39), and the operations on an open chat (request 58).
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqBroadcast = 39;
constexpr int16_t kReqChat = 58;

// The longest broadcast text.
constexpr int32_t kBroadcastTextMax = 100;

// Request 39 (a length-prefixed text from offset 0): from an administrator the text (cut to 100
// characters) goes to every logged-in session as a broadcast; from anyone else nothing. No reply.
int doBroadcast(const uint8_t* request, int16_t code);
// Request 58 (0 ObjID, 2 the chat operation, from 4 its argument): the operation on the open
// chat; no reply on success, else an error reply for 58: 1005 (no such object), 1014 (not a
// chat) or the chat's refusal.
int doChat(const uint8_t* request, int16_t code);

// Installs the handlers of requests 39 and 58.
void InstallTalk();
