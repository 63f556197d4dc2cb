#include "server/session/session.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "admin/batch/batch.h"
#include "messaging/addressing/addrbook.h"
#include "base/format/zqprintf.h"
#include "messaging/gateways/gwrun.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "server/session/dispatch.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/session/sessionfiles.h"
#include "store/object/objclose.h"
#include "store/sessobj/sessobj.h"
#include "task/zqstats.h"
#include "messaging/gateways/zelstatus.h"
#include "task/zqtask.h"
#include "task/zqticks.h"
#include "base/shell/zqshell.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"

void (*gServiceRequestsProc)() = nullptr;
void (*gCloseHandshakeFormsProc)() = nullptr;
tLogoutTotals (*gEndLoginProc)(tSessionRec*, uint32_t) = nullptr;
void (*gServeTaskMessageProc)(const tTaskMsg&) = nullptr;
int gLoginLog = 0;

namespace {

constexpr int16_t kReplyLogout = 5;

// A record and the configuration of its line, kept together.
struct tSessionBox {
  tSessionRec record;
  tPortCfgInfo config;
};

// Task-message codes the waiting line serves.
constexpr tSessReq kTaskMsgEndTask = 5;
constexpr tSessReq kTaskMsgResetLine = 8;

constexpr uint32_t kLineResetTicks = 7200;
// Looks at a network line being reset that come a millisecond apart before they slow to a tick.
constexpr int kQuickResetLooks = 50;
constexpr uint32_t kLineSettleTicks = 60;
constexpr uint32_t kSerialSettleTicks = 30;
constexpr int16_t kPortTypeLocal = 15;
constexpr int16_t kPortTypePlaceholder = 1;
constexpr uint32_t kFailedSetUpWaitTicks = 240;
constexpr int32_t kFailuresBeforeMail = 50;

// The adaptive agent yield.
constexpr int kYieldSamples = 10;
double gYieldSamples[kYieldSamples] = {};
int gYieldCount = 0;
int gYieldNext = 0;
uint16_t gAutoAgentYield = 0;

uint32_t Now() { return ZQTaskRoughDateTime(nullptr); }

// Serves one queued task message: 8 resets an idle line, the others are served as the session's
// state allows (server/requests/taskmsg.h).
void ServeOneTaskMessage(tSessionRec* session) {
  tTaskMsg* message = TakeTaskMsg(session);
  if (message == nullptr) return;
  if (message->code == kTaskMsgResetLine) {
    session->wakeFlag = 1;
  } else {
    tSessionRec* saved = sgd;
    sgd = session;
    if (gServeTaskMessageProc != nullptr) gServeTaskMessageProc(*message);
    sgd = saved;
  }
  DisposeTaskMsg(message);
}

// Drives a connected line's link and ends the call when it fails or closes; sleeps until the
// socket has something or a second has passed.
void DriveLinkOnly() {
  tSessionRec* session = sgd;
  uint32_t flags = 0;
  int error = QVPIdle(session->qvpLink);
  if (error == 0) error = QVPStatus(session->qvpLink, &flags, nullptr);
  if (error != 0 || (flags & kQVPStatusFailed) != 0) {
    GoIdleState(0);
    return;
  }
  while (session->taskMsgs != nullptr) ServeOneTaskMessage(session);
  if (session->endFlag == 0) ZQTaskYield(60, 0);
}

void IncomingCall(tSessionRec* session) {
  QVPSetXmitCallBack(session->qvpLink, XmitCallBack);
  tQVPStatus status;
  uint32_t flags = 0;
  if (QVPStatus(session->qvpLink, &flags, &status) == 0) session->rateIndex = int16_t(status.speed);
}

void FailedSetUp(tSessionRec* session, int error, bool quiet) {
  (void)QVPDispose(session->qvpLink);
  session->qvpLink = 0;
  if (!quiet) {
    if (session->lineFailures == 0) ReportErr("Init session", error);
    ++session->lineFailures;
    ZQTaskYield(kFailedSetUpWaitTicks, 0);
    if (session->lineFailures == kFailuresBeforeMail) {
      // The administrator mail comes with messaging.
      ReportErr(error, "Session %lu failed %d times", uint32_t(session->sessNum),
                kFailuresBeforeMail);
    }
  }
}

void WaitForNetworkCall(tSessionRec* session) {
  session->state = kSessConnected;
  session->portType = kPortTypePlaceholder;
  while (ServerActive && sgd->endFlag == 0) {
    if (sgd->taskMsgs == nullptr) {
      (void)ZQTaskSleep(0xFFFFFFFFu);
    } else {
      GiveUpCPU();
    }
    session = sgd;
    if (session->state == kSessConnHold || session->state == kSessConnCLUI) {
      IncomingCall(session);
      return;
    }
    if (session->state == kSessGateHold) {
      // The scheduler gave this line a gateway's run: it starts here.
      GatewayPrepare(0);
      return;
    }
    const uint32_t start = ZQTaskBeginTracking();
    ServeOneTaskMessage(session);
    ZQTaskEndTracking(start, "WaitForCall: TaskRequest");
  }
  sgd->state = kSessIdle;
}

void WaitForSerialCall(tSessionRec* session) {
  const tPortCfgInfo* config = SessionConfig(session);
  char text[1024];
  int16_t portType = 0;
  MakeQVPConfigStr(session, config, &portType, text, sizeof text, nullptr);
  session->portType = portType;
  // A modem line runs the modem script its session file names (none when it cannot be had).
  const char* modemScript = nullptr;
  if (session->direct == 0 && config->script[0] != '\0') {
    if (const int err = GetModemScript(kModemScript, config->script, &modemScript)) {
      ReportErr("Modem script", err);
      modemScript = nullptr;
    }
  }
  tLinkCB link = 0;
  int error = QVPOpen(&link, tPortIOType(portType), text, nullptr, modemScript, nullptr, nullptr,
                      nullptr, 1);
  session->qvpLink = link;
  if (error != 0) {
    FailedSetUp(session, error, false);
    return;
  }
  while (ServerActive && sgd->endFlag == 0) {
    session = sgd;
    uint32_t flags = 0;
    error = QVPIdle(session->qvpLink);
    if (error == 0) error = QVPStatus(session->qvpLink, &flags, nullptr);
    if (error != 0) {
      FailedSetUp(session, error, false);
      return;
    }
    if ((flags & 0x01) != 0) {
      session->state = kSessConnected;
      IncomingCall(session);
      return;
    }
    if ((flags & 0x08) != 0) {
      tQVPStatus status;
      (void)QVPStatus(session->qvpLink, &flags, &status);
      const bool quiet = status.state == 13;
      if (!quiet) Report("Connection setup: %#s", status.text);
      FailedSetUp(session, 1061, quiet);
      return;
    }
    if (session->lineFailures != 0 && (flags & 0x20) != 0) {
      Report("Session now available");
      session->lineFailures = 0;
    }
    if (session->state == kSessIdle) {
      ZQTaskYield(1, 0);
    } else {
      GiveUpCPU();
    }
    session = sgd;
    if (session->state == kSessGateHold) {
      GatewayPrepare(0);
      return;
    }
    if (session->wakeFlag != 0) {
      session->wakeFlag = 0;
      return;
    }
    ServeOneTaskMessage(session);
  }
}

}  // namespace

tPortCfgInfo* SessionConfig(const tSessionRec* session) {
  return &reinterpret_cast<tSessionBox*>(const_cast<tSessionRec*>(session))->config;
}

int InitSession(const tPortCfgInfo* config, uint32_t direct, int16_t connKind,
                const char* sessionFile, int32_t /*unused*/) {
  if (MaxSessions >= MaxSessTask) return 1018;
  if (config == nullptr || config->sessionID == 0) return 1072;
  if (Sessions == nullptr) {
    Sessions = new (std::nothrow) tSessionRec*[size_t(MaxSessTask)]();
    if (Sessions == nullptr) return 1002;
  }
  auto* box = new (std::nothrow) tSessionBox();
  if (box == nullptr) return 1002;
  tSessionRec* session = &box->record;
  ClearSession(session);
  session->direct = direct;
  session->endFlag = 0;
  session->lineFailures = 0;
  session->sessionFile = sessionFile;
  box->config = *config;
  session->lineKind = connKind;
  const uint32_t task = ZQTaskCreate(uint32_t(AgentStack), AgentTask, session, 0);
  if (task == 0) {
    delete box;
    return 1002;
  }
  session->task = task;
  session->sessNum = int16_t(config->sessionID);
  session->configSessionID = config->sessionID;
  session->sessionIndex = MaxSessions;
  Sessions[MaxSessions] = session;
  ++MaxSessions;
  return 0;
}

void FreeSessions() {
  for (int32_t i = 0; i < MaxSessions; ++i) {
    delete reinterpret_cast<tSessionBox*>(Sessions[i]);
    Sessions[i] = nullptr;
  }
  delete[] Sessions;
  Sessions = nullptr;
  MaxSessions = 0;
}

int AgentTask(uint32_t taskID) {
  char name[32];
  snprintf(name, sizeof name, "Sess %lu", static_cast<unsigned long>(uint16_t(sgd->sessNum)));
  ZQTaskSetUserText(name, taskID);
  ++nServerTasks;
  GiveUpCPU();
  while (!ServerReady && ServerActive) ZQTaskYield(20, 0);
  while (ServerActive && sgd->endFlag == 0) {
    --SessionsToHold;
    WaitForCall();
    ++SessionsToHold;
    (void)ResetSession(sgd);
    ResumeDatagramHandshake(sgd);
    while (ServerActive && sgd->state >= kSessConnected) {
      ZQTaskSanityUpdate(0);
      // A session in a call parks for a snapshot hold at the start of its request pass.
      if (HotBackup.state == kHoldRequested) HoldTaskForBackup("Session");
      if (gServiceRequestsProc != nullptr) {
        gServiceRequestsProc();
      } else {
        DriveLinkOnly();
      }
      tSessionRec* session = sgd;
      if (session->gatewayFlag != 0 || session->remoteGateway != 0) {
        GiveUpCPU();
      } else if (uint32_t ms = CalcAgentYield(); ms != 0) {
        ZQTaskYieldMs(ms, 0);
      } else if (session->quietPass != 0 && QVPWaitsForInput(session->qvpLink)) {
        // Nothing to do until the client sends: instead of coming round again at once (and
        // keeping the kernel's thread spinning while every session is quiet), the task waits a
        // tick, woken at once by its socket or by a task message. The idle checks keep their
        // pace: they count seconds, and timed objects ticks.
        ZQTaskYield(1, 0);
      } else {
        GiveUpCPU();
      }
      session = sgd;
      if (session->endFlag != 0 && session->state < kSessLoggedIn &&
          session->state != kSessGateway)
        break;
    }
    uint32_t start = 0;
    if (sgd->state > 5) {
      start = ZQTaskBeginTracking();
      EndSession(0, 1);
      ZQTaskEndTracking(start, "AgentTask: EndSession");
    }
    // A gateway run the call still holds (a return run on the caller's link) ends while the link
    // is there: closing its client may still speak on it.
    if (sgd->gatewayFlag != 0) GatewayCompleted(sgd->gatewayIndex);
    ResetLine();
    start = ZQTaskBeginTracking();
    CloseAllObjects(sgd);
    ZQTaskEndTracking(start, "AgentTask: CloseAllObjects");
    start = ZQTaskBeginTracking();
    while (sgd->taskMsgs != nullptr) ServeOneTaskMessage(sgd);
    ZQTaskEndTracking(start, "AgentTask: ClearTaskRequests");
    start = ZQTaskBeginTracking();
    ClearSession(sgd);
    ZQTaskEndTracking(start, "AgentTask: ClearSession");
  }
  ResetLine();
  sgd->task = 0;
  --ActiveSessions;
  --nServerTasks;
  // The system tasks leave their loops when the last session has ended.
  WakeSystemTasks();
  return 0;
}

int ResetSession(tSessionRec* session) {
  session->lastUserActivity = Now();
  session->keepAliveDue = session->lastUserActivity + 15;
  session->lastActivityTick = ZQTimer::GetNativeTickCount(1);
  session->idleTick = session->lastActivityTick;
  session->idleCallStart = 0;
  session->passwordChecked = 0;
  session->connectInfoShown = 0;
  session->encryptionStep = 0;
  session->requestTick = 0;
  session->memBilled = 0;
  session->memLimit = int32_t(UserMemLimit);
  session->cmdLineSession = 0;
  session->activity = 6;
  ZQTaskSetHot(session->task, kZQHotOff);
  session->clientID = 0;
  session->userID[0] = 0;
  // A call starts with nobody's rights: the last caller's directory record and privileges stay
  // with the call that logged in.
  session->userRec = nullptr;
  session->privs = nullptr;
  return 0;
}

void ClearSession(tSessionRec* session) {
  // A gateway run the call still held ends with it (its client closed, its record idle).
  if (session->gatewayFlag != 0) {
    tSessionRec* const current = sgd;
    sgd = session;
    GatewayCompleted(session->gatewayIndex);
    sgd = current;
  }
  session->openList = nullptr;
  session->ocbQueue = nullptr;
  session->state = kSessIdle;
  session->memBilled = 0;
  session->cmdLineSession = 0;
  session->activity = 6;
  session->rateIndex = 100;
  session->remoteGateway = 0;
  session->gatewayFlag = 0;
  session->guest = 0;
  session->qvpLink = 0;
  session->cmdLineLink = 0;
  session->wakeFlag = 0;
  session->noProfile = 0;
  session->clientKind = 0;
  session->encryptionStep = 0;
  session->processFunction = 0;
  session->gatewayIndex = -1;
  session->userRec = nullptr;
  session->privs = nullptr;
  PurgeAddressBook(session);
  ReleaseTCPSession(session);
  if (session->userProfile != nullptr) {
    ZQprintf("Session UP not null\n");
    session->userProfile = nullptr;
  }
  session->address[0] = 0;
}

void WaitForCall() {
  tSessionRec* session = sgd;
  if (session->lineKind == kCfgNetwork) {
    WaitForNetworkCall(session);
  } else {
    WaitForSerialCall(session);
  }
}

void ResetLine() {
  tSessionRec* session = sgd;
  if (session->qvpLink == 0) return;
  ZQTimer timer(kLineResetTicks, 1);
  uint32_t start = ZQTaskBeginTracking();
  (void)QVPClose(session->qvpLink);
  ZQTaskEndTracking(start, "ResetLine: QVPClose");
  int looks = 0;
  while (ServerActive) {
    session = sgd;
    start = ZQTaskBeginTracking();
    int error = QVPIdle(session->qvpLink);
    ZQTaskEndTracking(start, "ResetLine: QVPIdle");
    uint32_t flags = 0;
    if (error == 0) {
      start = ZQTaskBeginTracking();
      error = QVPStatus(session->qvpLink, &flags, nullptr);
      ZQTaskEndTracking(start, "ResetLine: QVPStatus");
    }
    if (error != 0 || (flags & kQVPStatusUp) == 0) break;
    if (timer.IsExpired()) {
      Report("Timeout waiting for line reset.");
      break;
    }
    // A network call's peer usually hangs up at once after the last reply: the first looks come
    // a millisecond apart (the session is free for the next caller as soon as the link is down);
    // a line still up after them is looked at every tick.
    if (session->lineKind == kCfgNetwork && ++looks <= kQuickResetLooks) {
      ZQTaskYieldMs(1, 0);
    } else {
      ZQTaskYield(1, 0);
    }
  }
  session = sgd;
  // A modem or serial line is given time to settle before it is opened again. A network
  // session's next call comes on a fresh connection from the listener: nothing of this one is
  // left to settle, and waiting would only keep the session from the next client.
  if (session->portType != kPortTypeLocal && session->lineKind != kCfgNetwork && ServerActive)
    ZQTaskYield(kLineSettleTicks, 0);
  (void)QVPDispose(session->qvpLink);
  session->qvpLink = 0;
  if (session->lineKind != kCfgNetwork && ServerActive) ZQTaskYield(kSerialSettleTicks, 0);
}

void TaskRequest() {
  if (sgd != nullptr) ServeOneTaskMessage(sgd);
}

void GoIdleState(int16_t /*flag*/) {
  tSessionRec* session = sgd;
  // The pre-login handshake's memory forms end with the call.
  if (gCloseHandshakeFormsProc != nullptr) gCloseHandshakeFormsProc();
  session->state = kSessIdle;
  if (session->memBilled != 0) Report("Memory used %ld", long(session->memBilled));
}

void EndSession(int replyFlag, int idleFlag) {
  EndLogin(replyFlag);
  GoIdleState(int16_t(idleFlag));
}

void EndLogin(int replyFlag) {
  tSessionRec* session = sgd;
  if (session->state >= kSessLoggedIn) {
    const uint32_t now = ZQTaskRoughDateTime(nullptr);
    const uint32_t connected = now >= session->loginTime ? now - session->loginTime : 0;
    if (gLoginLog != 0) ReportLink("Session Ended.");
    // The user's mailbox and every object the session still has open (leaving the presence
    // lists it joined) go first; then the connect time is settled in the profile, and the
    // session's event registration and profile reference go with the session.
    if (tOCB* mailbox = session->mailbox; mailbox != nullptr) {
      session->mailbox = nullptr;
      (void)CloseObj(mailbox, kCloseListOpen);
    }
    CloseAllObjects(session);
    CleanUpSessionRemAdmin(session);
    ZELSessionEnd();  // the owner's status and log windows go with the session
    const tLogoutTotals totals =
        gEndLoginProc != nullptr ? gEndLoginProc(session, connected) : tLogoutTotals{};
    if (replyFlag != 0 && session->cmdLineSession == 0 && session->qvpLink != 0) {
      uint8_t reply[kReplyRecordSize] = {};
      std::memcpy(reply + 2, &connected, sizeof connected);
      std::memcpy(reply + 6, &totals.totalConnect, sizeof totals.totalConnect);
      std::memcpy(reply + 10, &totals.remaining, sizeof totals.remaining);
      (void)SendReply(session->qvpLink, kReplyLogout, reply);
    }
  }
}

void SetLinkDetectStr(char* buffer, size_t room, int modem) {
  snprintf(buffer, room, "%s%s", " L1 '\355\355' L2 '\352\352' L3 '\r\r' L4 '\r\n\r\n'",
           modem != 0 ? " L5 RING L6 'NO CARRIER' L7 '3\r' L8 '2\r'" : "");
}

void MakeQVPConfigStr(const tSessionRec* session, const tPortCfgInfo* config, int16_t* portType,
                      char* text, size_t room, const char* linkDetect) {
  *portType = config->connType;
  char detect[128];
  int origin = 0;
  if (linkDetect != nullptr) {
    snprintf(detect, sizeof detect, "%s", linkDetect);
    origin = 1;
  } else {
    SetLinkDetectStr(detect, sizeof detect, session->direct == 0 ? 1 : 0);
  }
  char originPart[32];
  if (session->direct != 0) {
    snprintf(originPart, sizeof originPart, "ORIG %d MODEM 0", origin);
  } else {
    snprintf(originPart, sizeof originPart, "ORIG %d", origin);
  }
  snprintf(text, room, "%s %s%s", session->sessionFile != nullptr ? session->sessionFile : "",
           originPart, detect);
}

int XmitCallBack(uint32_t /*value*/) {
  ZQTaskYield(1, 0);
  return 0;
}

uint16_t UpdateAgentYield(double load) {
  gYieldSamples[gYieldNext] = load;
  gYieldNext = (gYieldNext + 1) % kYieldSamples;
  if (gYieldCount < kYieldSamples) ++gYieldCount;
  double sum = 0;
  for (int i = 0; i < gYieldCount; ++i) sum += gYieldSamples[i];
  const double average = sum / gYieldCount;
  int target = 0;
  if (average > 25000) {
    target = 30;
  } else if (average > 15000) {
    target = 20;
  } else if (average > 10000) {
    target = 10;
  } else if (average > 5000) {
    target = 5;
  }
  int yield = gAutoAgentYield;
  if (yield < target) {
    yield += yield < 5 ? 1 : 5;
    if (yield > target) yield = target;
  } else if (yield > target) {
    yield -= yield > 5 ? 5 : 1;
    if (yield < target) yield = target;
  }
  gAutoAgentYield = uint16_t(yield);
  if (ZQGetPrivateProfileInt("Debug", "AgentYield", 0) != 0) {
    ZQprintf("AgentYield adding %lu for average %lu target %lu -> yield %lu.\n", uint32_t(load),
             uint32_t(average), uint32_t(target), uint32_t(gAutoAgentYield));
  }
  return uint16_t(CalcAgentYield());
}

uint32_t CalcAgentYield() {
  return SPMemDebugVars.AgentYield == -1 ? gAutoAgentYield
                                         : uint32_t(uint16_t(SPMemDebugVars.AgentYield));
}

void ResetAgentYield() {
  gYieldCount = 0;
  gYieldNext = 0;
  gAutoAgentYield = 0;
}

int32_t GetActiveSessions(int32_t* nonNetwork, int32_t* network) {
  int32_t other = 0;
  int32_t net = 0;
  for (int32_t i = 0; i < MaxSessions; ++i) {
    const tSessionRec* session = Sessions[i];
    if (session == nullptr) continue;
    if (session->lineKind == kCfgNetwork) {
      if (session->state != kSessIdle && session->state != kSessConnected) ++net;
    } else if (session->state != kSessIdle) {
      ++other;
    }
  }
  if (nonNetwork != nullptr) *nonNetwork = other;
  if (network != nullptr) *network = net;
  return other + net;
}

tSessionRec* FindFreeNetSession() {
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (session != nullptr && session->lineKind == kCfgNetwork && session->state == kSessConnected)
      return session;
  }
  return nullptr;
}
