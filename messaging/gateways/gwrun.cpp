/*
 * Carries a gateway run from its due time to its end, one short step at a time. CheckGateWays
 * pairs a due record with a line session, marks both and wakes that session's task, where
 * GatewayPrepare opens link and client, IdleGateway steps the client until it is over and
 * GatewayCompleted releases everything. A peer's login enters through GatewayLogin instead and
 * goes to GatewayPrepare on the link it came in on. The steps share the record in Gateways, the
 * session's fields and the gRuns entry keyed by session. Connection, client and engine are reached
 * through gServices, whose slots are tested for null before each call.
 */
#include "messaging/gateways/gwrun.h"

#include <cstring>
#include <map>
#include <string>

#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/zelstatus.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/errortext.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "store/access/diskspace.h"
#include "task/zqtask.h"

namespace {

const int kLoginLogOff = 0;

}  // namespace

// Points at a constant zero until it is set to a real switch, so login logging starts out off.
const int* gGWLoginLog = &kLoginLogOff;
int gGWClientDebug = 0;

namespace {

bool LoginLog() { return gGWLoginLog != nullptr && *gGWLoginLog != 0; }

tGWRunServices gServices;

// What a session keeps of its run beside its record: the client and the abort reason.
struct tGWSessionRun {
  tGWClient* client = nullptr;
  // Stays set until GatewayCompleted clears it, so each idle step repeats the request to stop
  // until the client is over.
  int32_t abortReason = 0;
  // The run called its peer on a link of its own (not a return run on a peer's login).
  bool outgoing = false;
};
// Keyed by the session's address. GatewayCompleted erases the entry, so a later run on the same
// session starts from default values.
std::map<const tSessionRec*, tGWSessionRun> gRuns;

// Creates the entry when the session has none. The reference stays valid while other sessions come
// and go, but dies when GatewayCompleted erases this session's entry.
tGWSessionRun& RunOf(const tSessionRec* session) { return gRuns[session]; }

// The administrator's mail through the mail agent: a notice from the server to the
// administrator's mailbox.
void MailAdministrator(const char* subject, const char* body, int32_t icon) {
  tClientRec admin{};
  int32_t match = 0;
  // Both results count: the look-up can succeed and still match nobody, and then the mail is
  // dropped with a log line.
  if (FindUser(SysProfile.adminName, &match, &admin, 0) != 0 || match == 0) {
    Report("GW: No administrator to mail \"%s\" to", subject);
    return;
  }
  tNameID recipient;
  CRtoNameID(admin, &recipient);
  tNameID sender;
  MakeSystemNameID(kAdminSenderString, &sender);
  // One length byte and at most 81 characters; a longer subject is cut.
  uint8_t title[82];
  CtoPstrncpy(title, subject, 81);
  tQVMsgCB message;
  InitMsgCB(&message, recipient, nullptr, nullptr, sender, title, 0, 0, icon);
  (void)MsgWriteText(&message, body, int32_t(std::strlen(body)));
  SendViaMTA(&message);
}

void ResetLineNow() {
  if (gServices.resetLine != nullptr) gServices.resetLine();
}

// The record's slot of the current session, or -1.
int32_t CurrentSlot() {
  // The index is checked against the table on every use, since a session without a gateway holds
  // -1 and GatewayLogin sets that value on purpose.
  if (sgd == nullptr) return -1;
  const int32_t slot = sgd->gatewayIndex;
  return slot >= 0 && slot < NGateways ? slot : -1;
}

// Stops the run when the session is asked to: a cancel, a lack of room or a loop.
void CheckShutDown() {
  if (sgd != nullptr && RunOf(sgd).abortReason != 0) AbortGateway(0);
}

// Tests only whether the line class and port can carry the connection kind. It serves records that
// name their session; the free search uses SessionFreeFor.
bool KindSuitsLine(int16_t kind, const tSessionRec& s) {
  switch (s.lineKind) {
    case kGWLineSerial:
    case kGWLineCTBSerial:
      return s.portType == kGWPortISDN ? kind == kGWConnISDN
                                       : (kind == kGWConnModem || kind == kGWConnSerial);
    case kGWLineOther:
      return true;
    case kGWLineNetwork:
      return (kind == kGWConnLAN || kind == kGWConnTCP || kind == kGWConnIPX ||
              kind == kGWConnDoc) &&
             s.portType != kGWPortLocalPipe;
    case kGWLineCTB:
      return kind == kGWConnCTB;
    default:
      return false;
  }
}

// Besides the right line class this wants the session unoccupied: state 0 on a line that still has
// to be dialled or opened, state 2 on a direct serial or network line. kGWLineOther falls to the
// default, so such a session is used only when a record names its number.
bool SessionFreeFor(int16_t kind, const tSessionRec& s) {
  switch (s.lineKind) {
    case kGWLineSerial:
    case kGWLineCTBSerial:
      if (s.direct != 0) return kind == kGWConnSerial && s.state == 2;
      // A dial-up line with recorded failures is passed over, so that a run is not spent on a
      // modem or ISDN port that does not answer properly.
      return ((s.portType == kGWPortISDN && kind == kGWConnISDN) ||
              (s.portType != kGWPortISDN && kind == kGWConnModem)) &&
             s.state == 0 && s.lineFailures == 0;
    case kGWLineNetwork:
      return (kind == kGWConnLAN || kind == kGWConnTCP || kind == kGWConnIPX ||
              kind == kGWConnDoc) &&
             s.state == 2 && s.portType != kGWPortLocalPipe;
    case kGWLineCTB:
      return kind == kGWConnCTB && s.state == 0;
    default:
      return false;
  }
}

// The client options of the run (the gateway client's).
uint32_t ClientOptions(const tGatewayRec& r, int32_t returnRun) {
  // The options add up as bits. Pulling the mailbox with sync 2 gives 0x20400 + 0x1000 + 0x8000 +
  // 0x10000 = 0x39400, and a return run adds 0x800000 to that.
  uint32_t options = 0x20400;
  if (r.config.pullMailbox != 0) options |= 0x1000;
  if (r.config.pullCalendar != 0) options |= 0x200000;
  if ((r.config.inboundOptions & 0x80) != 0) options |= 0x800;
  if (r.config.pullOfflineConfs != 0) options |= 0x4000;
  if (r.config.sync == 1) options |= 0x8000;
  if (r.config.sync == 2) options |= 0x8000 | 0x10000;
  if (returnRun != 0) options |= 0x800000;
  return options;
}

}  // namespace

void SetGWRunServices(const tGWRunServices& services) { gServices = services; }
const tGWRunServices& GWRunServices() { return gServices; }

int32_t GWAbortReason(const tSessionRec* session) {
  // Looks up without RunOf, so that asking about a session that runs nothing leaves no entry
  // behind.
  const auto it = gRuns.find(session);
  return it == gRuns.end() ? 0 : it->second.abortReason;
}

void SetGWAbortReason(const tSessionRec* session, int32_t reason) {
  RunOf(session).abortReason = reason;
}

bool GWSessionRuns(int32_t slot) {
  for (int32_t i = 0; i < MaxSessions; ++i) {
    const tSessionRec* s = Sessions[i];
    // The index alone is not enough: a login that only binds sets gatewayIndex without starting a
    // run, and gatewayFlag tells the two apart.
    if (s != nullptr && s->gatewayFlag != 0 && s->gatewayIndex == slot) return true;
  }
  return false;
}

int32_t FindGatewaySession(const tGatewayRec& record) {
  const int16_t kind = record.config.connKind;
  if (record.config.sessionNumber != 0) {
    for (int32_t i = 0; i < MaxSessions; ++i) {
      const tSessionRec* s = Sessions[i];
      if (s == nullptr || s->sessNum != record.config.sessionNumber) continue;
      if (KindSuitsLine(kind, *s)) return i;
      // The named session exists but its line does not suit the kind. The search ends here and the
      // run is refused; no other session is tried in its place.
      break;
    }
    Report("Gateway '%#s' specifies illegal session number (%d)", record.config.peerUserID,
           int(record.config.sessionNumber));
    return -1;
  }
  for (int32_t i = 0; i < MaxSessions; ++i) {
    const tSessionRec* s = Sessions[i];
    if (s != nullptr && SessionFreeFor(kind, *s)) return i;
  }
  return -1;
}

// Handles each slot in a fixed order: repair a stale running state, skip what is free or not due,
// then start. A record that cannot start keeps its nextRun and is tried again on the next pass.
void CheckGateWays() {
  const uint32_t now = GWNow();
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    tGatewayRec& r = Gateways[slot];
    // Recovers a record whose session went away without GatewayCompleted. A temporary one becomes
    // free and is skipped by the next test; a normal one is idle again and may start in this same
    // pass.
    if (r.runState == kGWRunning && !GWSessionRuns(slot)) {
      r.runState = r.temporary != 0 ? kGWFree : kGWIdle;
      if (gGWClientDebug > 0) Report("Gateway %#s forced idle.", r.name);
    }
    if (r.runState == kGWFree) continue;
    // Zero means no run is planned. The signed difference keeps the order right when the clock
    // wraps: with now 0xFFFFFFF0 and nextRun 0x10 it is 32, so the run still waits.
    if (r.nextRun == 0 || int32_t(r.nextRun - now) > 0) continue;
    if (IsInternetServicesName(r.name)) {
      // The Internet services run on their own session: a running one is poked, one that is
      // not running stays due.
      if (r.runState != kGWRunning) continue;
      if (gGWClientDebug > 0) ZQprintf("GW: Start %#s service\n", r.name);
      StartISConnection(r.account.ClientID(), nullptr);
      r.nextRun = ScheduleGWR(r, now);
      continue;
    }
    if (r.runState != kGWIdle) continue;  // a run already going: it stays due
    const int32_t index = FindGatewaySession(r);
    if (index < 0) {
      // A record with a fixed session number was already reported by FindGatewaySession, so only
      // the free search is reported here.
      if (r.config.sessionNumber == 0) Report("No available sessions for gateway %#s to run", r.name);
      continue;
    }
    tSessionRec* session = Sessions[index];
    // The hold state is neither 0 nor 2, so SessionFreeFor does not offer this session to a later
    // slot while its task has yet to start.
    session->state = kSessGateHoldState;
    session->gatewayIndex = slot;
    if (gServices.resetSession != nullptr) (void)gServices.resetSession(session);
    r.runState = kGWRunning;
    r.config.queued = 0;
    r.config.urgent = 0;
    r.nextRun = ScheduleGWR(r, now);
    // The task is woken last, when the session's index and the record's state are in place for it
    // to read.
    if (gServices.wakeTask != nullptr) {
      gServices.wakeTask(session->task, kGWWakeEvent);
    } else if (session->task != 0) {
      ZQTaskWake(session->task, kGWWakeEvent);
    }
  }
}

// Starts the run in the current session. Any failure along the way lands in error, skips the
// remaining steps and ends in GatewayCompleted, so a half-opened run is never left behind.
void GatewayPrepare(int32_t returnRun) {
  const int32_t slot = CurrentSlot();
  if (slot < 0) return;
  tGatewayRec& r = Gateways[slot];
  tGWSessionRun& run = RunOf(sgd);
  run.client = nullptr;
  run.outgoing = returnRun == 0;
  sgd->gatewayFlag = 1;
  int error = 0;
  if (returnRun == 0) {
    sgd->state = kSessGatewayState;
    ResetLineNow();
    // The first try uses one settings document and every retry the other, which lets a gateway
    // fall back to a second way of connecting.
    const uint8_t* settings = r.attempts == 0 ? r.config.firstSettings : r.config.retrySettings;
    uint32_t link = 0;
    int16_t portType = 0;
    error = gServices.openConnection != nullptr
                ? gServices.openConnection(settings, &link, &portType)
                : kGWNoClient;
    if (error != 0) {
      ReportErr("Could not open gateway connection", error);
    } else {
      sgd->qvpLink = link;
      sgd->portType = portType;
    }
  }
  // A return run brings mail into the peer's account here: not onto a volume that takes none.
  if (error == 0 && returnRun != 0 && sgd->userVolume != 0) {
    int full = 0;
    // The volume's own error replaces 0 and stops the run before a client is opened.
    if (NoSpace(sgd->userVolume, &full) != 0) error = full;
  }
  if (error == 0) {
    r.config.charset = SysProfile.postOfficeCharset;
    error = gServices.clientOpen != nullptr
                ? gServices.clientOpen(sgd->qvpLink, r, r.config.charset,
                                       ClientOptions(r, returnRun), &run.client)
                : kGWNoClient;
  }
  if (error == 0) {
    if (gServices.clientSetFilters != nullptr) {
      gServices.clientSetFilters(run.client, r.config.sizeLimit);
    }
    if (LoginLog()) Report("Gateway %#s start (%s)", r.name, GWRunKindName(r.runKind));
    // A scheduled run got its next time in CheckGateWays; other kinds, such as a TwoWay run begun
    // by a login, are rescheduled here.
    if (r.runKind != kGWRunScheduled) ReScheduleGW(r);
    return;
  }
  bool retried = false;
  // A cancelled start is neither mailed nor retried; it only goes through the clean-up below.
  if (error != kGWCancelled && error != kGWCancelled2) {
    // With retries 2, failures at attempts 0 and 1 are retried and the one at attempts 2 is
    // reported and mailed. A TwoWay run is not retried, because it depends on the peer's link.
    if (r.attempts >= r.config.retries || r.runKind == kGWRunTwoWay) {
      ReportErr(error, "Gateway %#s could not be started", r.name);
      GWMailReport(kGWMailConnectFailure, kGWIconConnectFailure, error);
      ReScheduleGW(r);
    } else {
      ++r.attempts;
      // A delay of 60 makes the run due 59 units from now; a delay of 0 makes it due at once.
      r.nextRun = GWNow() - 1 + uint32_t(r.config.retryDelay);
      retried = true;
    }
  }
  // Must come before the trigger below: it turns the record idle again, and CheckGateWays starts
  // only idle records.
  GatewayCompleted(slot);
  if (returnRun == 0) ResetLineNow();
  if (retried && gServices.minuteTrigger != nullptr) gServices.minuteTrigger();
}

void GatewayLogin(const uint8_t* accountUserID, int32_t bindOnly) {
  if (sgd == nullptr || accountUserID == nullptr) return;
  int32_t slot = -1;
  for (int32_t i = 0; i < NGateways && slot < 0; ++i) {
    const tGatewayRec& r = Gateways[i];
    // Only an idle record is taken, so a login never joins a record that is already running.
    if (r.runState == kGWIdle && ZQCompString(r.config.accountUserID, accountUserID) == 0) slot = i;
  }
  if (slot < 0) {
    const tClientRec* user = sgd->userRec;
    // A gateway's own account gets no record of its own.
    if (user == nullptr || IsGatewayKind(CRKind(*user))) return;
    if (bindOnly != 0) {
      sgd->gatewayIndex = -1;
      return;
    }
    tGatewayRec temporary;
    CRtoNameID(*user, &temporary.account);
    const uint8_t* shown = temporary.account.DisplayName();
    // A longer display name is cut: 30 characters give a length byte of 23 and the first 23
    // characters.
    const uint8_t n = shown[0] < 23 ? shown[0] : 23;
    temporary.name[0] = n;
    std::memcpy(temporary.name + 1, shown + 1, n);
    CtoPstrncpy(temporary.config.peerUserID, kGWReturnPeerUserID, 15);
    temporary.temporary = 1;
    // What the peer holds for this post office waits in the account's mailbox there.
    temporary.config.pullMailbox = 1;
    slot = NewGWR(&temporary);
    if (slot < 0) {
      Report("Gateway table is full");
      return;
    }
  }
  sgd->gatewayIndex = slot;
  if (bindOnly != 0) return;
  tGatewayRec& r = Gateways[slot];
  r.runState = kGWRunning;
  r.config.queued = 0;
  r.config.urgent = 0;
  // Set before GatewayPrepare, which reads the kind to choose between retry, report and
  // rescheduling.
  r.runKind = kGWRunTwoWay;
  GatewayPrepare(1);
}

void IdleGateway() {
  const int32_t slot = CurrentSlot();
  if (slot < 0 || sgd->gatewayFlag == 0) return;
  CheckShutDown();
  tGWSessionRun& run = RunOf(sgd);
  if (run.client != nullptr && gServices.clientIdle != nullptr) gServices.clientIdle(run.client);
  int result = 0;
  // Without a client, or without a way to ask its state, the run counts as over, so the session is
  // not held by a run nobody steps.
  const int32_t state = run.client != nullptr && gServices.clientState != nullptr
                            ? gServices.clientState(run.client, &result)
                            : kGWClientOver;
  if (state != kGWClientOver) return;
  // Both values are copied because GatewayCompleted erases the entry that run refers to; run must
  // not be used after that call.
  const int32_t reason = run.abortReason;
  const bool outgoing = run.outgoing;
  GatewayCompleted(slot);
  if (result != 0 && result != kGWCancelled2) {
    ReportErr("Gateway", result);
    GWMailReport(kGWMailReplicationFailure, kGWIconReplicationFailure, result);
    // A failed return run leaves the session to the peer's own run on it.
    if (outgoing && gServices.endSession != nullptr) gServices.endSession();
  }
  // The reason is judged apart from the result, since a client asked to stop with code 0 may end
  // without an error and the disk-full mail must still go out.
  if (reason == kGWAbortNoSpace) {
    Report("Gateway stopped. No disk space.");
    GWMailReport(kGWMailDiskFull, kGWIconDiskFull, result);
  } else if (reason == kGWAbortLoop) {
    Report("Gateway stopped. Loop detected.");
  } else if (reason == kGWAbortQueueLow) {
    Report("Gateway stopped. Message queue low.");
  }
}

void doGatewayPacket(int16_t code, const uint8_t* reply) {
  if (CurrentSlot() < 0 || sgd->gatewayFlag == 0) return;
  tGWSessionRun& run = RunOf(sgd);
  if (run.client != nullptr && gServices.clientPacket != nullptr) {
    gServices.clientPacket(run.client, code, reply);
  }
  // Steps at once, so a packet that finishes the client also ends the run here, without waiting
  // for the next idle pass.
  IdleGateway();
}

// Ends the run after success, failure or a start that never got a client. A slot out of range
// still cleans up the session and leaves the table alone.
void GatewayCompleted(int32_t slot) {
  tGWSessionRun& run = RunOf(sgd);
  tGatewayRec* r = slot >= 0 && slot < NGateways ? &Gateways[slot] : nullptr;
  if (run.client != nullptr) {
    if (gServices.clientClose != nullptr) gServices.clientClose(run.client);
    run.client = nullptr;
  }
  if (LoginLog() && r != nullptr) Report("Gateway %#s completed.", r->name);
  // The owner's status window is reset; a quit that waited for this run goes on.
  ZELRunEnded();
  // Only an outgoing run set this state. A return run keeps the session's own state, as the peer
  // is still logged in on it.
  if (sgd->state == kSessGatewayState) sgd->state = 0;
  sgd->gatewayFlag = 0;
  run.abortReason = 0;
  gRuns.erase(sgd);
  // A record deleted while it ran stays free.
  if (r != nullptr && r->runState == kGWRunning) {
    r->runState = r->temporary != 0 ? kGWFree : kGWIdle;
  }
}

// Only passes the request on; the client is still stepped by IdleGateway and closed once it
// reports itself over.
void AbortGateway(int code) {
  if (sgd == nullptr) return;
  tGWSessionRun& run = RunOf(sgd);
  if (run.client != nullptr && gServices.clientShutDown != nullptr) {
    gServices.clientShutDown(run.client, code);
  }
}

void GWCancelNow(const tGatewayRec& record) {
  // The slot comes from the address, so the record must be the element in Gateways itself; a copy
  // would give a meaningless number.
  const int32_t slot = int32_t(&record - Gateways);
  for (int32_t i = 0; i < MaxSessions; ++i) {
    const tSessionRec* s = Sessions[i];
    if (s != nullptr && s->gatewayFlag != 0 && s->gatewayIndex == slot) {
      // Only leaves the reason, because AbortGateway works on the current session; the run's own
      // task acts on it at its next idle step.
      SetGWAbortReason(s, kGWAbortCancelled);
    }
  }
}

bool GatewayRunning() { return sgd != nullptr && sgd->gatewayFlag != 0; }

uint32_t GWOutgoingRunAccount() {
  const int32_t slot = CurrentSlot();
  if (slot < 0 || sgd->gatewayFlag == 0) return 0;
  const auto it = gRuns.find(sgd);
  // A return run also sets gatewayFlag, so the outgoing mark is what separates the two.
  if (it == gRuns.end() || !it->second.outgoing) return 0;
  return Gateways[slot].account.ClientID();
}

bool GWPeerLoggedIn() {
  return GWOutgoingRunAccount() != 0 && sgd->state >= kSessLoggedInState;
}

void GWMailReport(int16_t list, int32_t icon, int code) {
  char subject[256];
  char first[256];
  char second[256];
  ZQGetIndString(subject, list, 1);
  ZQGetIndString(first, list, 2);
  ZQGetIndString(second, list, 3);
  const std::string format = std::string(first) + second;
  uint8_t codeText[256];
  QVSErrorToString(code, codeText);
  char body[1024];
  // The code and its text are passed only when the joined text has exactly this pair of
  // placeholders. Any other text is printed through "%s", so a percent sign in it is not taken as
  // a format.
  if (format.find("%d %#s") != std::string::npos) {
    ZQsnprintf(body, int32_t(sizeof body), format.c_str(), code, codeText);
  } else {
    ZQsnprintf(body, int32_t(sizeof body), "%s", format.c_str());
  }
  if (gServices.adminMail != nullptr) {
    gServices.adminMail(subject, body, icon);
  } else {
    MailAdministrator(subject, body, icon);
  }
}

void InstallGatewayRuns() { gCheckGateWaysProc = CheckGateWays; }

void GWRunResetForTests() {
  gRuns.clear();
  gServices = tGWRunServices{};
  gGWLoginLog = &kLoginLogOff;
  gGWClientDebug = 0;
}

void GWSessionObjectList(const tSessionRec* session, uint8_t* list) {
  const auto run = gRuns.find(session);
  // Leaves the list as it was, count byte included, when the session has no run or its client is
  // not open.
  if (run == gRuns.end() || run->second.client == nullptr) return;
  if (gServices.clientObjectList != nullptr) gServices.clientObjectList(run->second.client, list);
}
