// The request service loop: one pass of a connected session's task reads at most a few packets
// from its link, hands each request to its handler by session state and request code, and when
// nothing waits does the idle work of the state: the pre-login time-outs before login, the
// retrievals, keep-alives, warnings and time-outs after it. Before login only the call's first
// connect exchange, the update that completes the key exchange and a login request give the
// caller its pre-login time again; every request after login is activity. Link errors that
// mean the connection is gone end the session here.
//
// Threads: the task thread only, in the session's own task; every handler may yield, so sgd and
// the session fields are read again after each call.
#pragma once

#include <cstdint>

#include "seams/server/engineseam.h"

struct tConnReq;

// Extra packets one pass may read after the first (the administrator may change it in the system
// profile form). The blocks of an upload the pass holds for one write (64 of 1 KB) come on top.
inline int MaxReceiveBoost = 5;

// Request codes the loop itself knows.
constexpr int16_t kReqLogin = 4;
constexpr int16_t kReqLogout = 5;
constexpr int16_t kReqUpdate = 9;
constexpr int16_t kReqInsert = 10;
constexpr int16_t kReqWarnLogoff = 38;
constexpr int16_t kReqSanity = 48;
constexpr int16_t kReqNoReply = 49;
constexpr int16_t kReqAutoReg = 50;
constexpr int16_t kReqConnect = 51;
constexpr int16_t kMaxRequestCode = 68;

// A request handler: the request record (host order, kQVPRecordSize bytes) and its code; it
// sends its own replies and answers 0 or the error the loop examines (link errors end the
// session, others are reported).
using tRequestHandler = int (*)(const uint8_t* request, int16_t code);

// Installs the handler of a logged-in request code (null removes it). Only the codes the
// dispatch table gives a handler take one (5, 7 to 13, 15 to 22, 24 to 27, 29, 30, 33, 34, 39,
// 41, 46, 47, 52, 53, 55, 57 to 59, 61, 63 to 66, 68): false for the others. A code whose
// handler is not installed is answered with the error reply 1011.
bool SetRequestHandler(int16_t code, tRequestHandler handler);
// The usage statistics the session counts in: its line kind's (remote, network, command line).
struct tUsageStats& UsageOf(const tSessionRec* session);
// The same for the requests served before login: 4 (login), 9 (the client's key half), 10
// (insert) and 50 (auto-registration); until installed they are answered with 1011.
bool SetPreLoginHandler(int16_t code, tRequestHandler handler);
// Whether the logged-in table gives the code a handler, whether one is installed there, and
// whether a pre-login handler is installed for the code.
bool RequestHandlerSlot(int16_t code);
bool RequestHandlerInstalled(int16_t code);
bool PreLoginHandlerInstalled(int16_t code);

// The pre-login handshake's sends: the encryption offer and the login challenge (fallback set
// in step 4). Until installed the offer fails (step 4) and no challenge is sent.
extern int (*gSendEncryptionOptionsProc)();
extern int (*gSendChallengeStringProc)(int fallback);
// The retrieval pass of a logged-in session: one step of its retrieval queue, 0 or the error of
// a failed send. Installed by the retrieval; until then there is nothing to retrieve (0).
extern int (*gDriveRetrievalsProc)();
// The password check once after login (a few seconds after it, in the idle pass), installed by
// the password rules; until then nothing is checked.
extern void (*gCheckLoginPasswordProc)();

// While a person registers after a failed login (the session's no-profile flag) a request other
// than the logout reaches its handler only when this test, installed by the registration,
// accepts it; others answer 1010 ("Not logged in"). Until installed only the logout is served.
extern bool (*gRegisteringRequestProc)(int16_t code, const uint8_t* request);

// One pass of the session task (installed as the session's pass at start).
void ServiceRequests();
// Idle work of a pre-login pass / the idle checks of a logged-in pass.
void IdleConnect();
void IdleSession();
// Feeds the session's extension helper transactions; sets the idle-pass flag when none sent
// anything.
void IdleHelpers();
// The link found a command-line terminal.
void CLUIDropDown();
// Answers the connect request (51) and applies the agreed configuration to the link.
int ConfigureQVP(const tConnReq* request);
// Answers request 48 with result 0.
int doSanity();
// 1 with *code 1049 when the current session is inside the logoff-warning lead before its time
// limit, else 0.
int NoTime(int* code);
// Whether a result means the connection is gone: 1027, 1061, 1044, 1012 and 1600-1699.
bool IsFatalLinkError(int result);

// Port-status debugging: "Login timeout" is reported when a login never came.
extern int gPortStatusDebug;

// The notice a command-line caller gets when command-line logins are off.
extern const char* const kCLUINotAvailable;
