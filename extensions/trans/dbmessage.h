// Mail results: a transaction whose status says it answers with a message hands the server the
// message's recipient, subject and body as parts; the server makes the message and sends it
// through the mail transfer agent.
//
// The message is always from the session's user (the one whose form started the transaction):
// the sender an extension names is never taken as the message's sender.
//
// Threads: the task thread, in the session's task.
#pragma once

#include <cstdint>

struct tDBExtension;

// Part ids of a mail result.
inline constexpr int16_t kDBPartMailTo = 4;
inline constexpr int16_t kDBPartMailFrom = 8;
inline constexpr int16_t kDBPartMailSubject = 9;
inline constexpr int16_t kDBPartMailBody = 6;
// The room of each part, and the most parts one message takes (an extension that never ends
// its message is stopped there).
inline constexpr int32_t kDBMailPartRoom = 1023;
inline constexpr int32_t kDBMailMostParts = 1024;

// Reads the parts of the mail result and sends the message: part 4 the recipient's name and
// part 8 the sender's (each the part's bytes as text, resolved as a recipient), part 9 the
// subject (at most 81 characters), part 6 the body's pieces, the one with the last flag sending
// the message. Any other part, a failing call, a body before a resolved recipient or more than
// kDBMailMostParts parts: "DB: Message failed" and nothing is sent. The transaction is ended
// either way; the result is always 0.
int DBGetMessageParts(tDBExtension* ext, uint32_t transID);
