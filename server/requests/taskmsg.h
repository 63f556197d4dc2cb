// Task messages served by a session: what other tasks ask of it (its link status, objects or
// memory printed on the console, a broadcast, a new or deleted item in a container it has open,
// a forced log-off, a reply or a raw record to send, its privileges recomputed, a changed file,
// a due reminder, the edition gateway's status, a gateway logoff warning, a part of a service
// call for its extension). The session serves them one at a time at its safe points
// (server/session/session.h).
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include "seams/server/engineseam.h"

// Acts on the message for the current session (sgd); messages whose condition fails are
// dropped. The caller frees the message.
void ServeTaskMessage(const tTaskMsg& message);
// Code 6: the new item's listing entry to the client when the session has its container open;
// new mail in the session's mailbox, or a new event of the user's calendar that is not open, is
// told as a new-item notice (reply 54: "MailBox" notice 1, or the calendar's title notice 21).
void NewMsgArrival(const tTaskMsg& message);
// Code 12: reply 11 for the item when the session has its container open (not the mailbox).
void MsgDeleteReq(const tTaskMsg& message);
// Lets the sessions serve their task messages here (gServeTaskMessageProc of session.h).
void InstallTaskMessages();
