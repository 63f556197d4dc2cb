#include "server/session/serviceloop.h"

#include <cstring>

#include "base/format/zqconout.h"
#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwservice.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statslog.h"
#include "protocol/qvprecord.h"
#include "server/session/engine.h"
#include "server/session/reply.h"
#include "server/session/session.h"
#include "store/docs/upload.h"
#include "store/io/objio.h"
#include "store/memform/formopen.h"
#include "store/profile/userprof.h"
#include "task/zqtask.h"
#include "task/zqticks.h"
#include "transport/link/connreq.h"
#include "transport/link/connreqcfg.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"
#include "transport/link/qvpconst.h"
#include "transport/tcp/wsock.h"

int (*gSendEncryptionOptionsProc)() = nullptr;
int (*gSendChallengeStringProc)(int) = nullptr;
int (*gDriveRetrievalsProc)() = nullptr;
void (*gCheckLoginPasswordProc)() = nullptr;
bool (*gRegisteringRequestProc)(int16_t, const uint8_t*) = nullptr;
int gPortStatusDebug = 0;
const char* const kCLUINotAvailable =
    "\r\nThe command line interface is not available on this server.\r\n";

namespace {

// Link results of QVPReceive that the loop handles itself.
constexpr int kLinkCLUIDetected = 1502;
constexpr int kLinkDropped = 1504;
// Results of the dispatch.
constexpr int kNotLoggedIn = 1010;
constexpr int kNoHandler = 1011;
constexpr int kAlreadyLoggedIn = 1013;
constexpr int kModemDropped = 1061;
constexpr int kDailyLimit = 1049;

constexpr int16_t kSessLoggedInFirst = kSessLoggedIn;

// Monitor events of an ended session.
constexpr int32_t kEventModemDropped = 38;
constexpr int32_t kEventLinkFailed = 39;
// Statistics line of a failed link.
constexpr int32_t kStatsLinkFailed = 39;

// Pre-login and logged-in handlers, by request code.
tRequestHandler gHandlers[kMaxRequestCode + 1] = {};
tRequestHandler gPreLoginHandlers[kMaxRequestCode + 1] = {};

// Codes the logged-in table gives a handler.
bool HasHandlerSlot(int16_t code) {
  static constexpr int16_t kCodes[] = {5,  7,  8,  9,  10, 11, 12, 13, 15, 16, 17, 18, 19, 20,
                                       21, 22, 24, 25, 26, 27, 29, 30, 33, 34, 39, 41, 46, 47,
                                       52, 53, 55, 57, 58, 59, 61, 63, 64, 65, 66, 68};
  for (int16_t c : kCodes)
    if (c == code) return true;
  return false;
}

uint32_t Now() { return ZQTaskRoughDateTime(nullptr); }

// Seconds since the session's last user activity; 0 when the clock went back.
uint32_t IdleSeconds(const tSessionRec* session) {
  const uint32_t now = Now();
  return now > session->lastUserActivity ? now - session->lastUserActivity : 0;
}

void StampUserActivity() {
  UserActivity();
  sgd->lastUserActivity = Now();
  sgd->keepAliveDue = sgd->lastUserActivity + 15;
}

// Reply 38: result 0, the kind byte (0 idle, 1 time limit) and the lead in seconds.
int SendWarnLogoff(uint8_t kind) {
  uint8_t reply[kReplyRecordSize] = {};
  reply[2] = kind;
  const int16_t lead = SysProfile.logoffWarningLead;
  memcpy(reply + 4, &lead, sizeof lead);
  return SendReply(sgd->qvpLink, kReqWarnLogoff, reply);
}

// The encryption handshake's next send before login.
void AdvanceHandshake() {
  tSessionRec* session = sgd;
  switch (session->encryptionStep) {
    case 1: {
      const int error =
          gSendEncryptionOptionsProc != nullptr ? gSendEncryptionOptionsProc() : kNoHandler;
      sgd->encryptionStep = error == 0 ? 2 : 4;
      break;
    }
    case 3:
    case 4:
      if (gSendChallengeStringProc != nullptr)
        (void)gSendChallengeStringProc(session->encryptionStep == 4 ? 1 : 0);
      sgd->encryptionStep = 5;
      break;
    default: break;
  }
}

int RunHandler(tRequestHandler handler, const uint8_t* request, int16_t code) {
  if (handler == nullptr) return SendErrorReply(code, kNoHandler);
  return handler(request, code);
}

int PreLoginDispatch(int16_t code, const uint8_t* request) {
  sgd->idlePass = 1;
  AdvanceHandshake();
  int result = 0;
  switch (code) {
    case 0: IdleConnect(); break;
    case kReqLogin:
      // (A login on an outgoing gateway run's link keeps the link as the run configured it.)
      if (sgd->gatewaySession == 0 && sgd->gatewayFlag == 0 && sgd->encryptionStep == 0)
        (void)SetQVP1Cfg(sgd->qvpLink);
      result = RunHandler(gPreLoginHandlers[kReqLogin], request, code);
      sgd->idlePass = 0;
      break;
    case kReqLogout: GoIdleState(0); break;
    case kReqUpdate: {
      // Updates of the handshake's forms are not activity: only the one that completes the key
      // exchange gives the caller the pre-login time again, once.
      const int32_t step = sgd->encryptionStep;
      result = RunHandler(gPreLoginHandlers[kReqUpdate], request, code);
      if (step == 2 && sgd->encryptionStep == 4) sgd->idlePass = 0;
      break;
    }
    case kReqInsert: result = RunHandler(gPreLoginHandlers[kReqInsert], request, code); break;
    case kReqAutoReg:
      (void)RunHandler(gPreLoginHandlers[kReqAutoReg], request, code);
      break;
    case kReqConnect: {
      tConnReq connect;
      memcpy(&connect, request, sizeof connect);
      // The call's first connect exchange starts its handshake (and its time); another one
      // is answered but starts nothing again.
      const bool first = sgd->encryptionStep == 0;
      result = ConfigureQVP(&connect);
      if (first) {
        sgd->encryptionStep = (connect.flags & kConnFlagNewKeyExchange) != 0 ? 1 : 3;
        sgd->idlePass = 0;
      }
      QVPTwoWay(sgd->qvpLink, 1);
      QVPSetClientVersion(sgd->qvpLink, 2400);
      break;
    }
    default: result = kNotLoggedIn; break;
  }
  return result;
}

// The upload blocks of 1 KB one gathered write holds.
constexpr int kHeldBlocksAPass = int(kObjGatherBytes / 1024);

// Writes the upload blocks the pass's inserts gathered (they wait for nothing else of the pass
// to read or change their file); a failed write is answered as the failure of an insert.
void FlushInserts() {
  if (ObjGatheredRecord() == nullptr) return;
  int16_t objID = 0;
  const int error = FlushGatheredUpload(&objID);
  if (error != 0 && sgd != nullptr && sgd->qvpLink != 0) (void)SendErrorReply(kReqInsert, int16_t(error));
}

int LoggedInDispatch(int16_t code, const uint8_t* request) {
  sgd->idlePass = 0;
  if (code != kReqInsert) FlushInserts();
  int result = 0;
  if (code == 0) {
    // The retrieval pass: the idle checks first, then one piece of the queue's head, then the
    // extension helpers.
    IdleSession();
    if (sgd->state >= kSessLoggedIn) {
      result = gDriveRetrievalsProc != nullptr ? gDriveRetrievalsProc() : 0;
      IdleHelpers();
    }
  } else if (code == kReqLogin) {
    result = kAlreadyLoggedIn;
  } else if (code == kReqSanity) {
    result = doSanity();
  } else if (code == kReqNoReply) {
    // Nothing, and no reply.
  } else if (sgd->noProfile != 0 && code != kReqLogout &&
             (gRegisteringRequestProc == nullptr || !gRegisteringRequestProc(code, request))) {
    (void)SendErrorReply(code, kNotLoggedIn);
  } else if (code > 0 && code <= kMaxRequestCode && HasHandlerSlot(code) &&
             gHandlers[code] != nullptr) {
    result = gHandlers[code](request, code);
  } else {
    (void)SendErrorReply(code, kNoHandler);
  }
  if (sgd->taskMsgs != nullptr) FlushInserts();
  TaskRequest();
  return result;
}

// Step 8: report the result; a link error ends the session.
void HandleError(int result) {
  ReportErr("", result);
  tSessionRec* session = sgd;
  if (result == kQVPErrLinkFailed && QVPLinkFailures())
    StatsLog(kStatsLinkFailed, "%u", unsigned(uint16_t(session->sessNum)));
  if (!IsFatalLinkError(result)) return;
  MonitorLog(result == kModemDropped ? kEventModemDropped : kEventLinkFailed, nullptr);
  ++UsageOf(session).failedUIs;
  // The gateway mail report comes with the gateways.
  EndSession(0, 1);
}

}  // namespace

bool IsFatalLinkError(int result) {
  return result == kQVPErrLinkFailed || result == kModemDropped ||
         result == kQVPErrServerNotFound || result == kQVPErrNoSlot ||
         (result >= 1600 && result <= 1699);
}

tUsageStats& UsageOf(const tSessionRec* session) {
  if (session->cmdLineSession != 0) return Statistics.cmdLine;
  return session->lineKind == kCfgNetwork ? Statistics.network : Statistics.remote;
}

bool SetRequestHandler(int16_t code, tRequestHandler handler) {
  if (code <= 0 || code > kMaxRequestCode || !HasHandlerSlot(code)) return false;
  gHandlers[code] = handler;
  return true;
}

bool SetPreLoginHandler(int16_t code, tRequestHandler handler) {
  if (code != kReqLogin && code != kReqUpdate && code != kReqInsert && code != kReqAutoReg)
    return false;
  gPreLoginHandlers[code] = handler;
  return true;
}

bool RequestHandlerSlot(int16_t code) {
  return code > 0 && code <= kMaxRequestCode && HasHandlerSlot(code);
}
bool RequestHandlerInstalled(int16_t code) {
  return RequestHandlerSlot(code) && gHandlers[code] != nullptr;
}
bool PreLoginHandlerInstalled(int16_t code) {
  return code > 0 && code <= kMaxRequestCode && gPreLoginHandlers[code] != nullptr;
}

void ServiceRequests() {
  // Whatever way the pass ends, the blocks it gathered are written before the session yields.
  struct FlushAtEnd {
    ~FlushAtEnd() { FlushInserts(); }
  } flushAtEnd;
  int boost = MaxReceiveBoost;
  int heldBlocks = 0;
  int result = 0;
  bool received = false;
  sgd->quietPass = 0;
  for (;;) {
    tSessionRec* session = sgd;
    session->receiveAgain = 0;
    uint8_t request[kQVPRecordSize] = {};
    int code = 0;
    int isReply = 0;
    result = QVPReceive(session->qvpLink, &code, request, &isReply);
    if (result == kLinkCLUIDetected) {
      CLUIDropDown();
      return;
    }
    if (result == kLinkDropped) {
      GoIdleState(1);
      ReportLink("Link Dropped");
      return;
    }
    if (result != 0) break;
    session->requestTick = 0;
    if (isReply != 0 && code != 0) {
      // The replies of a gateway run's requests go to its client.
      if (session->gatewayFlag != 0) {
        doGatewayPacket(int16_t(code), request);
        if (sgd->gatewayFlag != 0 && boost-- > 0) continue;
        return;
      }
      if (!(session->remoteGateway != 0 && (code == kReqWarnLogoff || code == kReqLogout)))
        Report("Unexpected reply packet %d", code);
      return;
    }
    if (code != 0) {
      received = true;
      session->requestTick = ZQTickCount();
      if (session->requestTick == 0) session->requestTick = 1;
      session->lastActivityTick = ZQTimer::GetNativeTickCount(0);
    }
    const int16_t state = session->state;
    if (state >= kSessConnected && state <= kSessConnCLUI) {
      // (An outgoing gateway run, state 3, takes its idle step in IdleConnect.)
      FlushInserts();
      result = PreLoginDispatch(int16_t(code), request);
    } else if (state == kSessLoggedIn || state == kSessLogoutWarning) {
      result = LoggedInDispatch(int16_t(code), request);
    } else {
      result = 0;
    }
    if (sgd->idlePass == 0) StampUserActivity();
    // A pass without a request that left nothing to stream and no task message waiting: the
    // session has nothing to do until its client sends or another task tells it something.
    session = sgd;
    session->quietPass = code == 0 && result == 0 && session->ocbQueue == nullptr &&
                         session->taskMsgs == nullptr && session->receiveAgain == 0;
    if (sgd->receiveAgain != 0 && result == 0) {
      // An upload's blocks held for one write cost the pass little more than their copy: up to
      // a full write of them the pass reads on without using up its boost.
      if (ObjGatheredRecord() != nullptr && heldBlocks < kHeldBlocksAPass) {
        ++heldBlocks;
        continue;
      }
      if (boost > 0) {
        --boost;
        continue;
      }
    }
    break;
  }
  FlushInserts();
  if (result != 0) HandleError(result);
  // A pass that took no request and left nothing to stream: what the session's passes wrote goes
  // to the client now (the link gathers it pass after pass while the session streams, and while
  // requests the client sent together, a close and the next open say, are answered).
  if (!received && sgd != nullptr && sgd->ocbQueue == nullptr && sgd->qvpLink != 0)
    QVPPushOutput(sgd->qvpLink);
}

void IdleConnect() {
  TaskRequest();
  // The tick's wait ends as soon as the client sends: it is taken only while the link waits for
  // input on an armed socket. With a packet already read, an acknowledgement or a transmit still
  // due, the link needs its next pass now, and the call's set-up would otherwise lose a tick at
  // every step of the connect exchange and login.
  if (sgd->qvpLink == 0 || QVPWaitsForInput(sgd->qvpLink)) {
    ZQTaskYield(1, 0);
  } else {
    GiveUpCPU();
  }
  // An outgoing gateway run's client takes its idle step (its reply and idle timers).
  if (sgd->gatewayFlag != 0) IdleGateway();
  tSessionRec* session = sgd;
  uint32_t t = IdleSeconds(session);
  const bool network = session->lineKind == kCfgNetwork;
  switch (session->state) {
    case kSessConnected:
      if (network) break;
      if (t > 1000) t = 0;
      if (t >= 3) {
        // The command-line connect information is empty in this edition.
        session->connectInfoShown = 1;
        if (session->direct == 0 && t > uint32_t(int32_t(SysProfile.noResponseTimeout))) {
          ReportLink("No response. Disconnecting...");
          GoIdleState(1);
        }
      }
      break;
    case kSessConnHold:
    case kSessConnCLUI: {
      uint32_t limit = 60;
      if (network && session->state == kSessConnHold) {
        limit = 20;
      } else if ((SysProfile.loginFlags & 0xC000) != 0) {
        limit = 240;
      }
      if (t > limit) {
        GoIdleState(0);
        if (gPortStatusDebug != 0) Report("Login timeout");
      }
      break;
    }
    default: break;
  }
}

void CLUIDropDown() {
  if (SysProfile.cmdLineDropDown != 0 && SysProfile.cmdLineDropDown2 != 0) {
    sgd->state = kSessConnCLUI;
    return;
  }
  const tLinkCB link = sgd->qvpLink;
  (void)QVPSendData(link, reinterpret_cast<const uint8_t*>(kCLUINotAvailable),
                    uint32_t(strlen(kCLUINotAvailable)));
  (void)QVPWaitPortIdle(link, nullptr, 0);
  Report("Command line login attempted while disabled.");
  GoIdleState(1);
}

int ConfigureQVP(const tConnReq* request) {
  tConnReqReply reply{};
  const uint32_t seed = request->seed;
  (void)QVPGetConnCfg(sgd->qvpLink, *request, reply, gProtocolVersion);
  tConnReqReply copy = reply;
  uint8_t record[kReplyRecordSize] = {};
  memcpy(record, &reply, sizeof reply);
  const int error = SendReply(sgd->qvpLink, kReqConnect, record);
  if (error == 0) {
    copy.seed = seed;
    (void)QVPSetConnCfg(sgd->qvpLink, copy, 0);
  }
  return error;
}

void IdleHelpers() {
  // No extension helper transactions run in this build: nothing was sent.
  sgd->idlePass = 1;
}

int doSanity() { return SendErrorReply(kReqSanity, 0); }

int NoTime(int* code) {
  if (!DailyWarning(Now())) return 0;
  *code = kDailyLimit;
  return 1;
}

void IdleSession() {
  const uint32_t callStart = ZQTimer::GetNativeTickCount(0);
  tSessionRec* session = sgd;
  bool lowPriority = SysProfile.serverPriority == 2;
  // A session streaming an object to its client is busy, however long ago the client last asked
  // for something: the idle latencies would hold each piece of a large message back (a third of
  // a second by default, a whole one after a minute), and its read would crawl.
  const uint32_t idle = session->ocbQueue != nullptr ? 0 : IdleSeconds(session);
  const tSysProfMemDebugVars& v = SPMemDebugVars;
  if (idle >= uint32_t(v.LongIdleFallback)) {
    ZQTaskYield(uint32_t(v.LongIdleLatency), 0);
    lowPriority = false;
  } else if (session->gatewayFlag == 2) {
    lowPriority = false;
    if (idle >= 3) ZQTaskYield(3, 0); else GiveUpCPU();
  } else if (session->cmdLineSession != 0) {
    lowPriority = false;
    ZQTaskYield(idle >= uint32_t(v.IdleFallback) ? uint32_t(v.IdleLatency) : 2, 0);
  } else if (idle >= uint32_t(v.IdleFallback)) {
    ZQTaskYield(uint32_t(v.IdleLatency), 0);
    lowPriority = false;
  }
  // A gateway's run takes its step; a replicating peer's session is watched for its size.
  if (sgd->gatewayFlag != 0) {
    IdleGateway();
  } else if (sgd->remoteGateway != 0 && (sgd->sessionFlags & 2) != 0) {
    IdleGatewaySession(SPMemDebugVars.GWAudit);
  }
  session = sgd;
  if (session->idleCallStart == 0) session->idleCallStart = callStart == 0 ? 1 : callStart;
  if (ZQTimer::GetNativeTickCount(0) - session->idleCallStart < 1000) {
    if (lowPriority) ZQTaskYield(1, 0); else GiveUpCPU();
    return;
  }
  const uint32_t now = Now();
  const uint32_t since = IdleSeconds(session);
  if (since > 60) session->activity = 6;
  if (since > 2 && session->passwordChecked == 0) {
    session->passwordChecked = 1;
    if (gCheckLoginPasswordProc != nullptr) gCheckLoginPasswordProc();
    session = sgd;
  }
  const int32_t timeout = session->privs != nullptr ? session->privs->idleTimeout : 0;
  if (timeout > 15) {
    if (since > uint32_t(timeout)) {
      Report("Session Timeout.");
      EndSession(0, 1);
      ++UsageOf(sgd).timeouts;
      return;
    }
    const int32_t warnAt = timeout - SysProfile.logoffWarningLead;
    if (session->state == kSessLoggedIn && int64_t(since) > int64_t(warnAt)) {
      (void)SendWarnLogoff(0);
      sgd->state = kSessLogoutWarning;
      if (gDebugLevel >= 5) ZQprintf("Logoff Warning\n");
    }
  }
  session = sgd;
  if (session->state == kSessLogoutWarning && now > session->allowanceEnd) {
    Report("Time limit expired.");
    EndSession(0, 1);
    ++UsageOf(sgd).timeouts;
    return;
  }
  if (session->state == kSessLoggedInFirst) {
    if (now > session->keepAliveDue && session->cmdLineSession == 0) {
      (void)SendErrorReply(kReqSanity, 0);
      sgd->keepAliveDue = now + 15;
    }
    if (DailyWarning(now)) {
      sgd->state = kSessLogoutWarning;
      (void)SendWarnLogoff(1);
    }
    // Objects on a refresh timer (a finished desktop listing, directory lists) are sent again
    // when their timer runs out.
    if (sgd->timedOCBs != 0) TimedOCBs(ZQTaskRoughTickCount(0));
  }
  GiveUpCPU();
}
