// Session records and the session task: every connection the server can serve is one record
// (tSessionRec, seams/server/engineseam.h) and one cooperative task (AgentTask) that owns it for
// the whole run: it waits for a call, serves it, ends it, resets the line and waits again.
//
// Threads: the task thread only. A record is changed by its own task, except that a listener
// hands a waiting network session its link (state 4) and wakes it, and shutdown requests set the
// end flag and wake it; all of that happens between task switches.
#pragma once

#include <cstdint>

#include "seams/server/engineseam.h"

// Session states.
constexpr int16_t kSessIdle = 0;
constexpr int16_t kSessGateHold = 1;
constexpr int16_t kSessConnected = 2;
constexpr int16_t kSessGateway = 3;
constexpr int16_t kSessConnHold = 4;
constexpr int16_t kSessConnCLUI = 5;

// Connection kinds (tCfgPort).
constexpr int16_t kCfgSerial = 0;
constexpr int16_t kCfgNetwork = 2;

// A line's configuration (the session file record of a serial line; the network sessions use
// only the session number and the port type).
struct tPortCfgInfo {
  uint32_t sessionID = 0;   // SESSID
  int16_t connType = 0;     // CONNTYPE: the port type
  char script[40] = {};     // SCRIPT: the modem script's name
  char port[40] = {};       // PORT (for a TAPI or ISDN line, its line name)
  int16_t hwhs = 0;         // HWHS
  int16_t numSessions = 0;  // NUMSESSES
  int16_t cd = 0;           // CD
};

// Creates one session: 0, 1018 (table full), 1072 (session number 0) or 1002.
int InitSession(const tPortCfgInfo* config, uint32_t direct, int16_t connKind,
                const char* sessionFile, int32_t unused);
// The session task.
int AgentTask(uint32_t taskID);
int ResetSession(tSessionRec* session);
void ClearSession(tSessionRec* session);
// Sets up and watches the current session's line until a call or connection arrives.
void WaitForCall();
// Closes and disposes the current session's link.
void ResetLine();
void GoIdleState(int16_t flag);
// Serves one queued task message of the current session.
void TaskRequest();
void EndSession(int replyFlag, int idleFlag);
// The login's part of EndSession: the session's objects, connect time and profile reference
// go, and (replyFlag) the logout reply is sent; the link and the session's state stay.
void EndLogin(int replyFlag);

// " L1 '\355\355' L2 '\352\352' L3 '\r\r' L4 '\r\n\r\n'" (+ the modem strings L5 to L8).
void SetLinkDetectStr(char* buffer, size_t room, int modem);
// The line configuration of a serial session: "%s %s%s" (session file text, origin part,
// link-detect part); *portType the configuration's CONNTYPE.
void MakeQVPConfigStr(const tSessionRec* session, const tPortCfgInfo* config, int16_t* portType,
                      char* text, size_t room, const char* linkDetect);
int XmitCallBack(uint32_t value);

// The adaptive agent yield: fed the server's load every 3 seconds; answers the yield in ms.
uint16_t UpdateAgentYield(double load);
uint32_t CalcAgentYield();
// Forgets the adaptive state (tests).
void ResetAgentYield();

// Counts busy sessions: a network session in every state but 0 and 2, others in every state
// but 0.
int32_t GetActiveSessions(int32_t* nonNetwork, int32_t* network);

// The first network session waiting for a call, or null.
tSessionRec* FindFreeNetSession();
// The session's port configuration (kept beside the record).
tPortCfgInfo* SessionConfig(const tSessionRec* session);

// The pass of a connected session until the request service loop exists: drives the link and
// ends the call when the link fails or closes. Replaceable (tests).
extern void (*gServiceRequestsProc)();
// What the areas above the sessions do at a call's end and for a task message, each installed by
// its area and nothing until then: the pre-login handshake's memory forms closed when a session
// goes idle (the key exchange); a logged-in session's end settled in the user's profile and its
// hold on the user released, giving the logout reply's totals (the login); a task message served
// for the current session (the task messages).
extern void (*gCloseHandshakeFormsProc)();
// What a session's end gives the logout reply besides its length: the user's total connect
// seconds and the seconds left of the day's allowance (0 without a limit).
struct tLogoutTotals {
  uint32_t totalConnect = 0;
  uint32_t remaining = 0;
};
extern tLogoutTotals (*gEndLoginProc)(tSessionRec* session, uint32_t connected);
extern void (*gServeTaskMessageProc)(const tTaskMsg& message);
// 1 logs the sessions' logins and their ends ([Debug] setting).
extern int gLoginLog;
// Frees every session record (after the kernel has ended).
void FreeSessions();
