// Session requests: how one task asks another session to act.
//
// Sessions run as separate tasks and never touch each other's state. A request is a task message
// queued on the receiving session and a wake of its task (event bit 0x10000); the session's own
// task acts on it and frees it. Task thread only; nothing here yields except FindSessionUP.
#pragma once

#include <cstdint>

#include "postoffice/report/events.h"
#include "seams/server/engineseam.h"

// The event bit that wakes a session's task after a message is queued.
constexpr uint32_t kSessReqWakeBits = 0x10000;

// A new zeroed task message (null when memory runs out). DisposeTaskMsg frees one (null ignored).
tTaskMsg* GetTaskMsg();
void DisposeTaskMsg(tTaskMsg* message);
// Appends the message at the end of the session's queue.
void SendTaskMsg(tSessionRec* session, tTaskMsg* message);
// Takes the first message of the session's queue (null when empty); the caller frees it.
tTaskMsg* TakeTaskMsg(tSessionRec* session);

// Queues a message with the code and a copy of the 1241 data bytes (zeros for null data) on the
// session and wakes its task. Answers 0, or 1002 when memory runs out (nothing is queued).
int SendSingleSessReq(tSessionRec* session, tSessReq code, const void* data);
// The same for every session of the table Sessions, skipping sessions that are not logged in
// (state below 6) when loggedInOnly is set, and logged-in sessions of another client id when
// clientID is non-zero. At the first failure to get memory it stops, reports "Session request
// %d not queued for session %d (%d)" and answers 1002 (the sessions after it were not told);
// else 0.
int SendSessReq(tSessReq code, const void* data, uint32_t clientID, int loggedInOnly);
// SendSessReq without a client id.
int GlobalSessReq(tSessReq code, const void* data, int loggedInOnly);

// The session on which the user is logged in with the user profile loaded, else null. While the
// user's login is half done it waits, 10 ticks at a time, up to 600 ticks (10 seconds), then
// prints "FindSessionUP: >10s (slow disk?)" and answers null. The super-hot task yields without
// spending the budget and counts a clash. A registration that names a session of another client
// id is reported ("FindSessionUP: Wrong session found") and answers null.
tSessionRec* FindSessionUP(uint32_t clientID);
extern uint32_t gFindSessUPClash;

// Sends request 17 (kind, key length and key bytes) to every session registered for kind and
// key, in registration order; the notifier's own session is not left out.
void esNotifyEvent(tQVSEvent kind, const void* key, int32_t keyLength);

// ---- Seam: the task kernel calls of this module, replaceable by tests ----
struct tSessReqKernel {
  void (*wake)(uint32_t task, uint32_t bits);  // ZQTaskWake
  void (*wait)(uint32_t ticks);                // ZQTaskYield(ticks, 0)
  bool (*isSuperHot)();                        // ZQTaskIsSuperHot(0)
  void (*yield)();                             // GiveUpCPU
};
// Installs the calls; a member left null keeps the kernel's own.
void SessReqSetKernel(const tSessReqKernel& kernel);
