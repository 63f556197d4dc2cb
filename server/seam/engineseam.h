// Seam: what the post office takes from the server engine before the engine exists.
//
// The session record and table, the current session, the task-message record, the server
// statistics snapshot's last-error fields, the exception flag and the event-log writer. The
// records hold only the fields the post office reads today; the engine grows them and fills the
// table at start-up. Until then there are no sessions (sgd null, MaxSessions 0) and the event log
// is off.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/mem/zqtypes.h"

struct tUPShared;  // messaging's shared user profile (messaging/seam/messagingseam.h)
struct tTaskMsg;

// Session states the post office tests: 6 logged in, 7 logout warning (above 5 is logged in).
constexpr int16_t kSessLoggedIn = 6;
constexpr int16_t kSessLogoutWarning = 7;

struct tSessionRec {
  int16_t sessNum = 0;             // the session number shown in report lines
  int16_t state = 0;               // 6 logged in, 7 logout warning
  int16_t cmdLineSession = 0;      // non-zero for a command-line session
  uint32_t cmdLineLink = 0;        // its command-line link handle
  uint32_t qvpLink = 0;            // the QVP link handle
  int16_t gatewaySession = 0;      // non-zero for a session that runs a gateway
  uint32_t task = 0;               // the session's task (woken after a task message is queued)
  tTaskMsg* taskMsgs = nullptr;    // head of the session's task-message queue
  uint32_t clientID = 0;           // client ID of the session's directory record
  Str31 userID = {0};              // the user ID (length-prefixed, at most 31 characters)
  tUPShared* userProfile = nullptr;  // the shared user profile, null until attached
};

// The current session, null in system tasks.
extern tSessionRec* sgd;
// The table of all sessions, MaxSessions entries; an entry may be null (a free slot).
extern tSessionRec** Sessions;
extern int32_t MaxSessions;

// Task-message request codes (tSessReq) the post office sends.
using tSessReq = int32_t;
constexpr tSessReq kSessReqDumpOpen = 3;
constexpr tSessReq kSessReqNewItem = 6;
constexpr tSessReq kSessReqForceOff = 7;
constexpr tSessReq kSessReqFileChanged = 17;

// A task message: 4 + 4 + 1241 bytes in the stored layout; in memory the link is a pointer.
constexpr uint32_t kTaskMsgDataSize = 1241;
struct tTaskMsg {
  tTaskMsg* next;                    // next message of the session's queue
  tSessReq code;                     // the request
  uint8_t data[kTaskMsgDataSize];    // tTaskMsgData
};

// The last-error fields of the server statistics snapshot (length-prefixed, at most 79
// characters each).
struct tZQServerStats {
  int16_t lastErrorCode = 0;
  unsigned char lastErrorText[80] = {0};
  unsigned char lastReportText[80] = {0};
};
extern tZQServerStats gStats;

// Non-zero while the server handles an exception.
extern int ServerException;

// ---- The event log ----
// Event-log levels (tNTLogLevel): 1 error, 2 warning, 3 information, 5 debug detail.

// Non-zero when entries are logged: the engine sets it when it runs as a service or [Parameters]
// Options allow the event log. 0 until then: every call below does nothing.
extern int gEventLogOn;
// The highest level logged ([Parameters] NTLogLevel; 3 until the engine reads it).
extern int32_t NTLogLevel;

// Appends the formatted text to the pending entry (at most 2047 characters in all, the rest is
// dropped). A null format ends the entry: when level is at most NTLogLevel it is logged as one
// event (error for level 1, warning 2, information 3; level 5 gives error when code is non-zero,
// else information) whose event id is code, and the entry is emptied either way.
void vReportPartNT(int32_t level, int32_t code, const char* format, va_list args);
void ReportPartNT(int32_t level, int32_t code, const char* format, ...);
