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

#include "zqfile/file/zqfiletypes.h"
#include "base/mem/zqtypes.h"
#include "task/zqstats.h"

struct tUPShared;  // messaging's shared user profile (seams/messaging/messagingseam.h)
struct tOCB;       // the store's open objects (store/io/openobj.h)
struct tTaskMsg;
struct tClientRec;   // the directory's client records (postoffice/dir/odclient.h)
struct tPrivileges;  // the computed privileges (postoffice/privs/privileges.h)

// The user preferences a session keeps from login to its end (the "UserPref" document read
// through its template; the defaults are those of a user without the document).
struct tUserPrefs {
  int16_t listOrder = 1;       // field 1100: conferences list in descending order
  int16_t hideRead = 0;        // field 1101: read items are left out of listings
  int16_t hidePresence = 0;    // field 1102
  int16_t option1103 = 1;      // field 1103
  uint16_t derived = 0;        // bit 7: bit 0 of field 1103
  int16_t option1151 = 1;      // field 1151
  int32_t timeZone = 0;        // field 8030
  int16_t clientSetting = 0;   // field 1276
  int32_t option1152 = 32400;  // field 1152
  int32_t option1153 = 28800;  // field 1153
  int16_t option1160 = 0;      // field 1160
  int16_t option1163 = 0;      // field 1163
};

// The client's own session data (fields 10000-10009, 1008 and 1007), kept for the client.
struct tClientSessData {
  int16_t words[10] = {0};
  uint8_t text[81] = {0};      // field 1008, length-prefixed
  int32_t value = 0;           // field 1007
};

// Session states the post office tests: 6 logged in, 7 logout warning (above 5 is logged in).
constexpr int16_t kSessLoggedIn = 6;
constexpr int16_t kSessLogoutWarning = 7;

// A session's directory-service answer while it is awaited.
constexpr int32_t kDSAuthPending = -1;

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
  // The store's open objects of the session: the open list and the retrieval queue.
  tOCB* openList = nullptr;
  tOCB* ocbQueue = nullptr;
  // The open-file record lock the session waits for (1 shared, 3 exclusive, 0 none) and on which
  // object (volume, folder ID, name), for the open-object diagnostics.
  int16_t lockWait = 0;
  uint16_t lockWaitType = 0;       // the waited-for object's type
  int16_t lockWaitVolume = 0;
  int32_t lockWaitDirID = 0;
  Str31 lockWaitName = {0};
  // What the statistics lines tell of the connection.
  int16_t clientKind = 0;          // 1 Mac ... 26 CIFS (postoffice/stats/statslog.h)
  int16_t lineKind = 0;            // 0 serial, 2 LAN, 3 CTB, 4 CTB serial
  int16_t portType = 0;            // the line's port type
  int16_t rateIndex = 0;           // index of the link's rate
  int16_t secondary = 0;           // the secondary flag the monitor tests
  Str255 lineName = {0};           // a serial line's name (length-prefixed)
  int16_t lineResets = 0;          // attempts to reset the line (serial lines)
  char address[81] = {0};          // the session's own address text (internet and voice kinds)
  // Bytes of files the session has uploaded (object store uploads).
  uint32_t uploadedBytes = 0;
  // The session's memory bill (object store): bytes billed and the limit they must stay below.
  int32_t memBilled = 0;
  int32_t memLimit = 0;
  // Activity and the day's time allowance (times in seconds since 1904, ticks of 1/60 s).
  uint32_t allowanceEnd = 0xFFFFFFFF;  // when the day's allowance ends (none: the last second)
  uint32_t lastActivityTick = 0;
  uint32_t lastActivityDate = 0;
  uint32_t nextActivityCheck = 0;      // when the engine next looks at the allowance
  // ---- What the engine keeps of a call (server/session) ----
  int32_t sessionIndex = 0;        // position in Sessions
  uint32_t direct = 0;             // 1 for a line without modem (the network sessions)
  uint32_t endFlag = 0;            // end the task after the current call
  int32_t wakeFlag = 0;            // reset an idle line
  int32_t lineFailures = 0;        // consecutive failed line set-ups
  int16_t listenerPort = 0;        // the TCP port (or pipe ID, UDP port) the call came in on
  int32_t processFunction = 0;     // the call came in on the command-line port
  int32_t encryptionStep = 0;      // pre-login handshake step
  int32_t activity = 6;            // what the session does (6 idle)
  int32_t gatewayIndex = -1;       // the gateway being served; -1 none
  int32_t gatewayFlag = 0;         // an outgoing gateway connection
  int32_t remoteGateway = 0;       // a peer gateway is logged in
  int32_t guest = 0;
  int32_t noProfile = 0;
  uint32_t lastUserActivity = 0;   // seconds since 1904 of the last user request
  uint32_t keepAliveDue = 0;
  uint32_t loginTime = 0;
  uint32_t idleTick = 0;           // millisecond tick of the last idle check
  uint32_t requestTick = 0;        // tick (1/60 s) a request arrived; 0 once answered
  int32_t idlePass = 0;            // the pass served no user request (no activity stamp)
  int32_t receiveAgain = 0;        // read another packet in this pass
  int32_t connectInfoShown = 0;    // the command-line connect information was shown
  int32_t passwordChecked = 0;     // the login password check has run
  uint32_t idleCallStart = 0;      // millisecond tick the current call's idle checks began
  int32_t quietPass = 0;           // the last pass found nothing to do (no request, nothing to
                                   // stream, no task message): the task may wait for the client
  const char* sessionFile = nullptr;  // a serial line's session file text
  uint32_t configSessionID = 0;    // the line configuration's SESSID
  // What the client told at login and what the engine made of it.
  uint32_t clientBuild = 0;        // the client program's build number
  uint16_t loginOptions = 0;       // bit 14 directory change lines, bit 15 newer client
  int16_t packedNames = 0;         // the capability of build 6150 and later: packed names
  uint16_t charset = 10000;        // the session's character set
  int16_t dirFields[5] = {0};      // directory-list field numbers the client asked for
  // ---- What login sets (server/engine/login) ----
  int16_t clientVersion = 0;       // the client's protocol version (10-13)
  uint16_t clientCharset = 0;      // the client's character set (0: the post office's)
  int16_t sessionFlags = 0;        // bit 0 service session, bit 1 replicating gateway
  int32_t loginRestricted = 0;     // an auto-login: never administrator rights
  int32_t longListEntries = 0;     // listings go out as form records (data type 44)
  int32_t cycleQueue = 0;          // the retrieval queue is served round robin
  uint16_t prefFlags = 0;          // the preference flag word the login reply carries
  int32_t loginField = 0;          // a remote gateway's number from its user ID
  int32_t nextServerObjID = 0;     // the next object id the server hands out
  int32_t currentObjID = 0;        // the client object id of the current request
  int16_t userVolume = 0;          // the user's folder ("KRInfo" in it): volume and folder ID
  int32_t userDirID = 0;
  tOCB* mailbox = nullptr;         // the user's mailbox, open from login to logout
  int16_t ouGroup = -1;            // the organisational-unit group chosen at login
  uint32_t privOptions = 0;        // the option word of the privileges computation
  uint8_t viewList[256] = {0};     // directory-view groups (privilege-group list)
  uint8_t adminList[256] = {0};    // administered groups
  // The session's copy of its user's directory record and its computed privileges, owned by the
  // engine (null until login).
  tClientRec* userRec = nullptr;
  tPrivileges* privs = nullptr;
  tUserPrefs userPrefs;
  tClientSessData clientSessData;
  int16_t chatDisabled = 0;        // the user turned chat invitations off
  int16_t timedOCBs = 0;           // some OCB of the session has a refresh timer
  // A login checked by the directory service: the answer (-1 while it is awaited) and the token
  // the request carried, so that an answer for an earlier login of this slot is not taken.
  int32_t dsAuthResult = 0;
  uint32_t dsAuthToken = 0;
  // Set when such a check has ended: the connection's time for its login starts again, so that a
  // client refused after the wait reads the refusal before the connection is hung up.
  int16_t dsAuthEnded = 0;
  void* addrBook = nullptr;        // the session's loaded address book (messaging's table)
};

// Login option bits of tSessionRec::loginOptions.
constexpr uint16_t kLoginWantsDirLines = 0x4000;
constexpr uint16_t kLoginNewerClient = 0x8000;
// The login's claim to be a peer's gateway (kept even where the account may not be one).
constexpr uint16_t kLoginGatewayClaim = 0x0040;
// The client kind of a single-user server replicating with its home server.
constexpr int16_t kClientKindHomeReplica = 8;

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
constexpr tSessReq kSessReqSendReply = 14;
constexpr tSessReq kSessReqFileChanged = 17;

// A task message: 4 + 4 + 1241 bytes in the stored layout; in memory the link is a pointer.
constexpr uint32_t kTaskMsgDataSize = 1241;
struct tTaskMsg {
  tTaskMsg* next;                    // next message of the session's queue
  tSessReq code;                     // the request
  uint8_t data[kTaskMsgDataSize];    // tTaskMsgData
};

// The server statistics snapshot: the engine copies the kernel's and the file layer's figures,
// its rates and session counts into it at every statistics pass; the report routine writes the
// last-error fields and the statistics files the monitor fields. The statistic counters read it
// in field order (postoffice/stats/statcounters.h).
struct tZQServerStats {
  // The last error (length-prefixed, at most 79 characters each).
  int16_t lastErrorCode = 0;
  unsigned char lastErrorText[80] = {0};
  unsigned char lastReportText[80] = {0};
  // Monitor fields: the current activity kind and name, the last event code and name
  // (length-prefixed), the connection text of the last login (NUL-terminated), and the logins.
  int16_t activityKind = 0;
  Str31 activityName = {0};
  int16_t lastEventCode = 0;
  unsigned char lastEventName[80] = {0};
  char connectionText[80] = {0};
  uint32_t logins = 0;
  // The figures the engine copies in.
  tZQTaskStats taskStats{};
  tZQFileStats fileStats{};
  double rates[5] = {0};         // per-interval rates; the first is a count
  double ioCounts[2] = {0};      // platform file calls: all, of asynchronous objects
  uint32_t busyNetSessions = 0;  // busy network sessions
  uint32_t busyOtherSessions = 0;
  uint32_t serverPriority = 0;
  uint32_t sessionCounts[2] = {0};
  uint32_t lastCount = 0;
  // The store audit's status text (length-prefixed, at most 31 characters): its phase or the
  // entry it audits, empty between audits.
  Str31 auditStatus = {0};
};
extern tZQServerStats gStats;

// ---- Figures of the engine read by the statistic counters ----
extern uint32_t gBuildNumber;     // the program's build number (shown in the product text)
extern uint32_t UserMemLimit;     // the memory budget of one session (bytes)
// Non-zero while the server is low on memory: no session is granted more (CheckSessionMem).
extern int32_t MemoryProtect;
extern int32_t gServerMonitors;   // attached server monitors
// Progress of the running store audit in percent, or -1 when no audit runs (the default until
// the store installs its own).
extern int32_t (*gAuditProgressProc)();
// The engine's part of the statistics task's midnight step (the "Stats.txt" summary), and the
// product text reported after it; null (nothing, no report) until the engine installs them.
extern void (*gMidnightProc)();
extern const char* (*gProductTextProc)();

// ---- The console ----
// Pumps the console once (keys, menus, redraw); null (nothing) until the engine installs it.
extern void (*gConIdleProc)();
// Sets the console window's title; null (nothing) until the engine installs it.
extern void (*gConSetTitleProc)(const char* title);
// Non-zero once the server is asked to stop (a polite shutdown or a quit at the console): loops
// that run before tasking, such as the hot-standby wait, leave when it is set. Set from a signal
// handler too.
extern volatile int gServerStopRequested;

// ---- Replies to the client ----
// The engine's reply routine: sends the reply record (kReplyRecordSize bytes, host order) of the
// code on the link. packedLength below 0: the engine packs the record for the client
// (SendReply); 0 or more: the record's variable part is already packed and exactly that many
// bytes go out (SendPackedReply). Answers 0 or the send error.
constexpr int32_t kReplyRecordSize = 1056;
using tSendReplyProc = int (*)(uint32_t link, int16_t code, const uint8_t* record,
                               int32_t packedLength);
// Until the engine installs its routine nothing is sent and the answer is 0; with a null link
// nothing is sent either.
int SendReply(uint32_t link, int16_t code, const uint8_t* record);
int SendPackedReply(uint32_t link, int16_t code, int32_t length, const uint8_t* record);
// Installs the routine; null restores the default.
void EngineSetReplyProc(tSendReplyProc proc);
// True once a routine is installed (the default answers otherwise).
bool EngineReplyProcInstalled();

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
