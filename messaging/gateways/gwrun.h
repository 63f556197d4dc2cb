// Gateway runs: the scheduler pass gives a due gateway a free line session and wakes that
// session's task; the task opens the connection and the gateway client, steps the client on
// every idle pass until it is over, and ends the run. Failures go to the log and, for a run that
// could not be started, that ran out of disk space or that ended with an error, to the
// administrator by mail.
//
// The connection and the client are the gateway client's (a later part of messaging): until it
// is installed a run cannot open its connection and fails as a connection that cannot be
// opened. The peer's password goes only to the client: no report, trace or mail here names it.
//
// Threads: the task thread. The scheduler pass runs in a system task; the start, the idle steps
// and the end run in the session's own task. They meet only through the record's run state, the
// session's state and the task wake-up.
#pragma once

#include <cstdint>

#include "messaging/gateways/gwtable.h"
#include "seams/server/engineseam.h"

// Line classes of a session (its lineKind).
constexpr int16_t kGWLineSerial = 0;
constexpr int16_t kGWLineOther = 1;
constexpr int16_t kGWLineNetwork = 2;
constexpr int16_t kGWLineCTB = 3;
constexpr int16_t kGWLineCTBSerial = 4;
// Port types the session choice tells apart.
constexpr int16_t kGWPortLocalPipe = 15;
constexpr int16_t kGWPortISDN = 18;
// Session states of a run: held for the gateway until its task starts the run, then running it.
constexpr int16_t kSessGateHoldState = 1;
constexpr int16_t kSessGatewayState = 3;
// The state of a session once a login succeeded on it.
constexpr int16_t kSessLoggedInState = 6;
// The wake-up event of a session chosen for a run.
constexpr uint32_t kGWWakeEvent = 0x10000;
// Abort reasons of a session's run.
constexpr int32_t kGWAbortNoSpace = 1;
constexpr int32_t kGWAbortLoop = 2;
constexpr int32_t kGWAbortQueueLow = 3;
constexpr int32_t kGWAbortCancelled = 4;
// Client states: 3 the client is over.
constexpr int32_t kGWClientOver = 3;
// Results that end a run quietly (cancelled).
constexpr int kGWCancelled = 1090;
constexpr int kGWCancelled2 = 3010;
// The code of a connection that cannot be opened while no gateway client is installed.
constexpr int kGWNoClient = 1011;

// The user ID on the peer of a record made for a peer's login.
constexpr char kGWReturnPeerUserID[] = "_QV_ZEL";

// The administrator mails of the runs: string list and icon.
constexpr int16_t kGWMailConnectFailure = 1261;
constexpr int16_t kGWMailDiskFull = 1262;
constexpr int16_t kGWMailReplicationFailure = 1264;
constexpr int32_t kGWIconConnectFailure = 829;
constexpr int32_t kGWIconDiskFull = 831;
constexpr int32_t kGWIconReplicationFailure = 832;

struct tGWClient;  // the gateway client's control block (its own part)

// What a run takes from the gateway client, the home-server gateway's settings reader and the
// engine. A null slot: the client's are "not installed" (a connection cannot be opened, kGWNoClient),
// the engine's do nothing, the mail goes to the administrator through the mail agent.
struct tGWRunServices {
  // Opens the connection of the settings document on the current session's line: 0 with the
  // link and port type, or an error.
  int (*openConnection)(const uint8_t* settings, uint32_t* link, int16_t* portType) = nullptr;
  // The client: opened on the link with the record's login (user ID and password on the peer),
  // the character set and the options; stepped; its state (kGWClientOver when over, with its
  // end result); asked to end with a code; closed.
  int (*clientOpen)(uint32_t link, const tGatewayRec& record, int16_t charset, uint32_t options,
                    tGWClient** client) = nullptr;
  void (*clientSetFilters)(tGWClient* client, int32_t sizeLimit) = nullptr;
  void (*clientIdle)(tGWClient* client) = nullptr;
  int32_t (*clientState)(tGWClient* client, int* result) = nullptr;
  void (*clientShutDown)(tGWClient* client, int code) = nullptr;
  void (*clientClose)(tGWClient* client) = nullptr;
  // A reply packet the peer sent on the run's link.
  void (*clientPacket)(tGWClient* client, int16_t code, const uint8_t* reply) = nullptr;
  // Appends the client's open objects' types to a length-prefixed list (at most 25 in all).
  void (*clientObjectList)(tGWClient* client, uint8_t* list) = nullptr;
  // The engine: a session's reset, the current session's line reset and end, a task's wake-up.
  int (*resetSession)(tSessionRec* session) = nullptr;
  void (*resetLine)() = nullptr;
  void (*endSession)() = nullptr;
  void (*wakeTask)(uint32_t task, uint32_t event) = nullptr;
  // Makes the engine's next background pass (the one that runs the scheduler pass) due now.
  void (*minuteTrigger)() = nullptr;
  // The administrator mail: subject and body (already formatted) and icon.
  void (*adminMail)(const char* subject, const char* body, int32_t icon) = nullptr;
};
void SetGWRunServices(const tGWRunServices& services);
const tGWRunServices& GWRunServices();

// Logging switches: login logging (the engine's switch, which it points at) reports starts and
// ends; the client trace level above 0 reports forced idles.
extern const int* gGWLoginLog;
extern int gGWClientDebug;

// The scheduler pass: every slot below NGateways (installed as gCheckGateWaysProc).
void CheckGateWays();
// The session chosen for the record's run, or -1.
int32_t FindGatewaySession(const tGatewayRec& record);
// Whether some session runs the slot.
bool GWSessionRuns(int32_t slot);

// In the current session: starts the run of its gateway index (returnRun: a peer's gateway logged
// in on this session), one idle step of the run, the end of the run.
void GatewayPrepare(int32_t returnRun);
void IdleGateway();
void GatewayCompleted(int32_t slot);
// A peer's gateway logged in on the current session with the account's user ID and asked for the
// return run: the idle record of that account (or, for an account that is not a gateway's, a
// temporary record named after the user) becomes the session's gateway, and unless only binding
// its run starts here as a TwoWay run.
void GatewayLogin(const uint8_t* accountUserID, int32_t bindOnly);
// A reply packet received on the current session's run goes to its client, which then takes
// its idle step.
void doGatewayPacket(int16_t code, const uint8_t* reply);
// Asks the current session's client to end.
void AbortGateway(int code);
// Appends the object types open in the session's run (the session monitor's list): nothing for a
// session that runs none. `list` holds a count byte and room for 25 types.
void GWSessionObjectList(const tSessionRec* session, uint8_t* list);
// Cancels every session's run of the record.
void GWCancelNow(const tGatewayRec& record);
// Whether the current session runs a gateway.
bool GatewayRunning();
// The return run over an outgoing run's own link: the client ID of the account of the record the
// current session runs outward (the peer it called logs in to it on the same link), or 0 when the
// session runs no outgoing run; and whether such a peer is logged in on it now.
uint32_t GWOutgoingRunAccount();
bool GWPeerLoggedIn();
// The abort reason of a session's run (0 none); setting it asks the run to stop.
int32_t GWAbortReason(const tSessionRec* session);
void SetGWAbortReason(const tSessionRec* session, int32_t reason);

// Mails the administrator the report of the string list (subject item 1, body items 2 and 3
// with the code and its text).
void GWMailReport(int16_t list, int32_t icon, int code);

// Installs the table's demand paths and the default services; forgets every run's state.
void InstallGatewayRuns();
void GWRunResetForTests();
