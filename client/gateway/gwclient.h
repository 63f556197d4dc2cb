// The gateway client: the outgoing half of a gateway run. On a protocol link to a peer server it
// acts as a desktop client: it waits for the link, logs in with the gateway's account, paces its
// requests one at a time under a reply timer, hands the replies of the scan to the scanner, and
// ends in order (a logout while logged in). It only pulls; mail for the peer waits here until
// the peer's own client fetches it, in the return run its login asks for.
//
// The login never falls back to a password in the request because of what the peer says: the
// challenge method is used unless the run itself is a return run (the peer logged in here first
// and sends no challenge on this link). The password goes only into the login and is wiped from
// the control block when it is closed; no trace names it.
//
// The client is plain functions over one control block per run; the session task that owns the
// link drives it: replies through GatewayHandlePacket, time through GatewayIdle. The link stays
// the caller's.
//
// Threads: the session task that owns the link.
#pragma once

#include <cstdint>

#include "transport/link/qvp.h"

// Client states.
constexpr int32_t kGWCCreated = 0;       // with the challenge method: waiting for the challenge
constexpr int32_t kGWCDesktopOpen = 1;   // the desktop's open was sent
constexpr int32_t kGWCWaiting = 2;       // a request is outstanding
constexpr int32_t kGWCOver = 3;          // the run is over
constexpr int32_t kGWCContainer = 4;     // a container was opened; waiting for its name
constexpr int32_t kGWCMessage = 5;       // a message is being received
constexpr int32_t kGWCLoginSent = 6;
constexpr int32_t kGWCLogoutSent = 7;
constexpr int32_t kGWCHeld = 8;          // done; the logout waits for the peer's return run

// Options (the run's).
constexpr uint32_t kGWOptWholeParts = 0x400;
constexpr uint32_t kGWOptConfirmRead = 0x800;
constexpr uint32_t kGWOptMailbox = 0x1000;
constexpr uint32_t kGWOptOfflineConfs = 0x4000;
constexpr uint32_t kGWOptSiteSync = 0x8000;
constexpr uint32_t kGWOptDirSync = 0x10000;
constexpr uint32_t kGWOptKind8 = 0x20000;
constexpr uint32_t kGWOptCalendar = 0x200000;
constexpr uint32_t kGWOptReturnRun = 0x800000;

// Login methods.
constexpr int32_t kGWLoginClassic = 0;
constexpr int32_t kGWLoginMD5 = 3;

// End results.
constexpr int kGWCNoMemory = 3001;
constexpr int kGWCNoReply = 3002;
constexpr int kGWCStopped = 3003;
constexpr int kGWCLoggedOff = 3010;
constexpr int kGWCLineBusy = 4006;
constexpr int kGWCNoAnswer = 4007;
constexpr int kGWCNoDialTone = 4008;
constexpr int kGWCNoResponse = 4009;

// The reply and idle timers, in ticks (1/60 s).
constexpr uint32_t kGWReplyTicks = 3600;

// The peer's login form and session data (object ids), the challenge field and the response's.
constexpr int16_t kGWLoginFormID = -6;
constexpr int16_t kGWSessionDataID = -3;
constexpr uint16_t kGWChallengeField = 1006;
constexpr uint16_t kGWResponseField = 1002;
// The longest challenge taken.
constexpr int32_t kGWChallengeMost = 33;

struct tGCB;

// What the scan and the inbound builder do with the run (their own parts install them). Without
// a scanner the desktop's open ends the run at once, normally: there is nothing to pull.
struct tGWScanServices {
  // The builder's session of the run, from the login reply: 0 or an error the run ends with.
  int (*constructor)(tGCB* gcb, const uint8_t* loginReply) = nullptr;
  void (*destructor)(tGCB* gcb) = nullptr;
  // Session data of the peer (object -3) for the builder.
  void (*sessionData)(tGCB* gcb, const uint8_t* reply) = nullptr;
  // Scanning starts: the desktop's open is sent.
  void (*openDesktop)(tGCB* gcb) = nullptr;
  // Replies of the scan: open (with the item index), object data, close, download.
  void (*openReply)(tGCB* gcb, const uint8_t* reply, int32_t index, int32_t extra) = nullptr;
  void (*objectData)(tGCB* gcb, const uint8_t* reply) = nullptr;
  void (*closeReply)(tGCB* gcb, const uint8_t* reply) = nullptr;
  void (*downloadReply)(tGCB* gcb, const uint8_t* reply) = nullptr;
  // The messages still being received end as incomplete (the close).
  void (*endMessages)(tGCB* gcb) = nullptr;
  // The connection's progress text (length-prefixed) for the owner's status window.
  void (*progress)(const uint8_t* text) = nullptr;
  // The peer's server key in the key exchange, by its fingerprint (lower-case hexadecimal): 0
  // goes on, anything else ends the run with that error. Null: every key is refused (1109).
  int (*peerKey)(tGCB* gcb, const char* fingerprint) = nullptr;
  // Whether the peer is logged in on this link for its return run (an outgoing run's logout
  // waits until it has logged out: the logout would end the link under the peer's run).
  bool (*peerLoggedIn)(tGCB* gcb) = nullptr;
};
void SetGWScanServices(const tGWScanServices& services);
const tGWScanServices& GWScanServices();

// The trace level of the client (0-4).
extern int gGWClientTrace;
// The tick count the timers read (null: the task kernel's rough count).
extern uint32_t (*gGWClientTicks)();

// Opens a run on the link: waits (calling wait on every turn) until the link is up, then starts
// the login. User ID (at most 15 characters) and password (at most 12) are length-prefixed.
// 0 with *gcb, or an error with *gcb null.
int GatewayOpen(tLinkCB link, const uint8_t* userID, const uint8_t* password, int16_t charset,
                tGCB** gcb, void (*wait)(), uint32_t options);
// One idle step: the reply and idle timers.
void GatewayIdle(tGCB* gcb);
// One reply packet (kQVPRecordSize bytes, host order) received on the link.
void GatewayHandlePacket(tGCB* gcb, int16_t code, const uint8_t* reply, int32_t extra);
// The state; kGWCOver once the run is over, with *result its end result (0 normal).
int32_t GatewayStatus(const tGCB* gcb, int* result);
// The size limit in bytes (0 none) every later open-next request carries.
void GatewaySetFilters(tGCB* gcb, int32_t sizeLimit);
// Asks the run to end with the code: a logout while logged in, else over at once.
void GWShutDown(tGCB* gcb, int code);
// Ends what is still open (the logout unanswered) and frees the block.
void GatewayClose(tGCB* gcb);

// ---- For the scan ----
// Sends a request that expects a reply: the reply timer starts, the state becomes 2. 0.
int GWMakeServerRequest(tGCB* gcb, int16_t code, const uint8_t* request);
// "Gateway[<peer>]: <text>" to the console and the log.
void GWError(const tGCB* gcb, const char* text);
tLinkCB GWLink(const tGCB* gcb);
uint32_t GWOptions(const tGCB* gcb);
int32_t GWSizeLimit(const tGCB* gcb);
int32_t GWDesktopID(const tGCB* gcb);
void GWSetState(tGCB* gcb, int32_t state);
// Seconds added to the peer's time stamps to make them local.
int32_t GWTimeOffset(const tGCB* gcb);
int32_t GWLoginMethod(const tGCB* gcb);
// The peer's name from the login reply (length-prefixed).
const uint8_t* GWServerName(const tGCB* gcb);
