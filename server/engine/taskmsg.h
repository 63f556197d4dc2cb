// Task messages served by a logged-in session: what other tasks ask of it (a broadcast, a new
// or deleted item in a container it has open, a forced log-off, a reply to send). The session
// serves them one at a time at its safe points (server/engine/session.h).
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include "seams/server/engineseam.h"

// Acts on the message for the current session (sgd); messages whose condition fails are
// dropped. The caller frees the message.
void ServeTaskMessage(const tTaskMsg& message);
// Code 6: the new item's listing entry to the client when the session has its container open.
void NewMsgArrival(const tTaskMsg& message);
// Code 12: reply 11 for the item when the session has its container open (not the mailbox).
void MsgDeleteReq(const tTaskMsg& message);
