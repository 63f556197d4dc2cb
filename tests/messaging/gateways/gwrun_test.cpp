// Gateway runs against a clock, a session table, a gateway client and a peer of the test's own:
// the scheduler pass starts a due gateway on a free session (and only then), a missed run starts
// once, a run already going is not started again, a peer that does not answer is retried at the
// retry delay and then given up with one administrator mail, a run that ends with an error
// mails its report, the queue thresholds make a Demand run, and the peer's password is in no
// report line and no mail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwrun.h"
#include "postoffice/dir/odclient.h"
#include "printcapture.h"

namespace {

uint32_t gNow = 0;
const int kOn = 1;
uint32_t Now() { return gNow; }

struct Mail {
  std::string subject;
  std::string body;
  int32_t icon;
};

// The fake peer and client: whether the connection opens, the client's end result after a
// number of idle steps.
struct Peer {
  int openResult = 0;         // 0: the connection opens
  int loginResult = 0;        // 0: the client opens
  int idleSteps = 2;          // steps until the client is over
  int endResult = 0;
  int opens = 0;
  int closes = 0;
  std::vector<std::string> settings;
  std::string password;       // what the client was handed
  uint32_t options = 0;       // the client options of the last open
};
Peer gPeer;
std::vector<Mail> gMails;
std::vector<uint32_t> gWoken;
int gResets = 0;

struct FakeClient {
  int steps = 0;
};

tGWRunServices Services() {
  tGWRunServices s;
  s.openConnection = [](const uint8_t* settings, uint32_t* link, int16_t* portType) {
    gPeer.settings.emplace_back(reinterpret_cast<const char*>(settings + 1), settings[0]);
    *link = 77;
    *portType = 2;
    return gPeer.openResult;
  };
  s.clientOpen = [](uint32_t, const tGatewayRec& record, int16_t, uint32_t options,
                    tGWClient** client) {
    ++gPeer.opens;
    gPeer.options = options;
    gPeer.password.assign(reinterpret_cast<const char*>(record.config.peerPassword + 1),
                          record.config.peerPassword[0]);
    if (gPeer.loginResult != 0) return gPeer.loginResult;
    *client = reinterpret_cast<tGWClient*>(new FakeClient);
    return 0;
  };
  s.clientIdle = [](tGWClient* client) { ++reinterpret_cast<FakeClient*>(client)->steps; };
  s.clientState = [](tGWClient* client, int* result) {
    if (reinterpret_cast<FakeClient*>(client)->steps < gPeer.idleSteps) return int32_t(2);
    *result = gPeer.endResult;
    return kGWClientOver;
  };
  s.clientClose = [](tGWClient* client) {
    ++gPeer.closes;
    delete reinterpret_cast<FakeClient*>(client);
  };
  s.resetSession = [](tSessionRec*) {
    ++gResets;
    return 0;
  };
  s.wakeTask = [](uint32_t task, uint32_t) { gWoken.push_back(task); };
  s.adminMail = [](const char* subject, const char* body, int32_t icon) {
    gMails.push_back({subject, body, icon});
  };
  return s;
}

const uint8_t kPassword[] = "\x0a" "pw-T0p5ecr";

class GatewayRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    GWRunResetForTests();
    InitGateways(10);
    InstallGatewayRuns();
    SetGWRunServices(Services());
    gGWNow = Now;
    gNow = uint32_t(ZQSecondsFrom1904(2026, 12, 16, 9, 0, 0));
    gPeer = Peer{};
    gMails.clear();
    gWoken.clear();
    gResets = 0;
    for (int i = 0; i < 3; ++i) {
      sessions_[i] = tSessionRec{};
      sessions_[i].sessNum = int16_t(i + 1);
      sessions_[i].sessionIndex = i;
      sessions_[i].task = uint32_t(100 + i);
      sessions_[i].lineKind = kGWLineNetwork;
      sessions_[i].state = 2;
      table_[i] = &sessions_[i];
    }
    // Session 1 serves a logged-in user: never free for a run.
    sessions_[0].state = 6;
    Sessions = table_;
    MaxSessions = 3;
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
  }
  void TearDown() override {
    gPrintfHook = nullptr;
    Sessions = nullptr;
    MaxSessions = 0;
    sgd = nullptr;
    gGWNow = nullptr;
    DisposeGateways();
    GWRunResetForTests();
  }

  // A TCP gateway due at `next`, with the retries and retry delay given.
  tGatewayRec& Add(const char* name, uint32_t next, int16_t retries = 0) {
    tGatewayRec r;
    CtoPstrncpy(r.name, name, 31);
    std::memcpy(r.config.peerPassword, kPassword, sizeof kPassword);
    CtoPstrncpy(r.config.firstSettings, "first", 255);
    CtoPstrncpy(r.config.retrySettings, "retry", 255);
    r.config.retries = retries;
    r.config.retryDelay = 300;
    r.config.periodicCount = 1;
    r.config.periodicUnit = 3600;
    r.nextRun = next;
    const int32_t slot = NewGWR(&r);
    EXPECT_GE(slot, 0);
    return Gateways[slot];
  }

  // The session task of a woken session: the run starts, then idle steps until it is over.
  void RunTask(tSessionRec* session, int maxSteps = 10) {
    sgd = session;
    ASSERT_EQ(session->state, kSessGateHoldState);
    GatewayPrepare(0);
    for (int i = 0; i < maxSteps && GatewayRunning(); ++i) IdleGateway();
    sgd = nullptr;
    // The network session waits for its next call again.
    stateAfter_ = session->state;
    session->state = 2;
  }

  int16_t stateAfter_ = -1;
  tSessionRec sessions_[3];
  tSessionRec* table_[3] = {};
};

TEST_F(GatewayRuns, ADueGatewayRunsOnAFreeSessionAndIsRescheduled) {
  tGatewayRec& r = Add("Peer", gNow - 30);
  CheckGateWays();
  // Session 2 is the first free network session.
  ASSERT_EQ(gWoken, std::vector<uint32_t>{101});
  EXPECT_EQ(sessions_[1].state, kSessGateHoldState);
  EXPECT_EQ(sessions_[1].gatewayIndex, 0);
  EXPECT_EQ(gResets, 1);
  EXPECT_EQ(r.runState, kGWRunning);
  EXPECT_EQ(r.nextRun, gNow + 3600);
  gGWLoginLog = &kOn;
  RunTask(&sessions_[1]);
  EXPECT_EQ(gPeer.opens, 1);
  EXPECT_EQ(gPeer.closes, 1);
  EXPECT_EQ(gPeer.settings, std::vector<std::string>{"first"});
  EXPECT_EQ(r.runState, kGWIdle);
  EXPECT_EQ(stateAfter_, 0);
  EXPECT_EQ(sessions_[1].gatewayFlag, 0);
  EXPECT_TRUE(gMails.empty());
  EXPECT_NE(printcapture::gPrinted.find("Gateway Peer start (Scheduled)"), std::string::npos)
      << printcapture::gPrinted;
  EXPECT_NE(printcapture::gPrinted.find("Gateway Peer completed."), std::string::npos);
  // The client got the password; no line names it.
  EXPECT_EQ(gPeer.password, "pw-T0p5ecr");
  EXPECT_EQ(printcapture::gPrinted.find("T0p5ecr"), std::string::npos);
}

TEST_F(GatewayRuns, NothingRunsBeforeItsTime) {
  tGatewayRec& r = Add("Peer", gNow + 1);
  Add("Never", 0);
  CheckGateWays();
  EXPECT_TRUE(gWoken.empty());
  EXPECT_EQ(r.runState, kGWIdle);
  gNow += 1;
  CheckGateWays();
  EXPECT_EQ(gWoken.size(), 1u);
}

// The server was down for days: the missed run starts once, and the next one is counted from
// now, not from the missed time.
TEST_F(GatewayRuns, AMissedRunStartsOnceAndTheNextCountsFromNow) {
  tGatewayRec& r = Add("Peer", gNow - 3 * 86400);
  CheckGateWays();
  EXPECT_EQ(gWoken.size(), 1u);
  EXPECT_EQ(r.nextRun, gNow + 3600);
  CheckGateWays();
  EXPECT_EQ(gWoken.size(), 1u);
}

// A run already going is not started again when the gateway falls due; it starts at the first
// pass after the run ended.
TEST_F(GatewayRuns, ARunAlreadyGoingIsNotStartedTwice) {
  tGatewayRec& r = Add("Peer", gNow);
  CheckGateWays();
  ASSERT_EQ(gWoken.size(), 1u);
  sgd = &sessions_[1];
  GatewayPrepare(0);
  sgd = nullptr;
  ASSERT_TRUE(GWSessionRuns(0));
  gNow = r.nextRun;
  CheckGateWays();
  EXPECT_EQ(gWoken.size(), 1u);
  EXPECT_EQ(sessions_[2].state, 2);
  sgd = &sessions_[1];
  while (GatewayRunning()) IdleGateway();
  sgd = nullptr;
  CheckGateWays();
  EXPECT_EQ(gWoken.size(), 2u);
}

// A record deleted while its run goes on (its slot freed) stays free when the run ends.
TEST_F(GatewayRuns, ARecordDeletedWhileRunningStaysFree) {
  Add("Peer", gNow);
  CheckGateWays();
  sgd = &sessions_[1];
  GatewayPrepare(0);
  Gateways[0] = tGatewayRec{};
  while (GatewayRunning()) IdleGateway();
  sgd = nullptr;
  EXPECT_EQ(Gateways[0].runState, kGWFree);
  EXPECT_EQ(FindGWR(reinterpret_cast<const uint8_t*>("")), nullptr);
}

// A record left running by a session that no longer runs it goes back to idle at the next pass.
TEST_F(GatewayRuns, ARunNoSessionCarriesIsForcedIdle) {
  tGatewayRec& r = Add("Peer", gNow + 600);
  r.runState = kGWRunning;
  gGWClientDebug = 1;
  CheckGateWays();
  EXPECT_EQ(r.runState, kGWIdle);
  EXPECT_NE(printcapture::gPrinted.find("Gateway Peer forced idle."), std::string::npos);
}

TEST_F(GatewayRuns, WithoutAFreeSessionTheGatewayIsReportedAndStaysDue) {
  sessions_[1].state = 6;
  sessions_[2].portType = kGWPortLocalPipe;
  tGatewayRec& r = Add("Peer", gNow - 1);
  CheckGateWays();
  EXPECT_TRUE(gWoken.empty());
  EXPECT_EQ(r.runState, kGWIdle);
  EXPECT_NE(printcapture::gPrinted.find("No available sessions for gateway Peer to run"),
            std::string::npos);
  sessions_[1].state = 2;
  CheckGateWays();
  EXPECT_EQ(gWoken, std::vector<uint32_t>{101});
}

TEST_F(GatewayRuns, ASessionNumberNamesTheOnlySessionConsidered) {
  tGatewayRec& r = Add("Peer", gNow - 1);
  CtoPstrncpy(r.config.peerUserID, "peer-id", 15);
  r.config.sessionNumber = 3;
  CheckGateWays();
  EXPECT_EQ(gWoken, std::vector<uint32_t>{102});
  tGatewayRec& bad = Add("Bad", gNow - 1);
  CtoPstrncpy(bad.config.peerUserID, "bad-id", 15);
  bad.config.sessionNumber = 9;
  CheckGateWays();
  EXPECT_EQ(gWoken.size(), 1u);
  EXPECT_NE(printcapture::gPrinted.find("Gateway 'bad-id' specifies illegal session number (9)"),
            std::string::npos);
  EXPECT_EQ(bad.runState, kGWIdle);
}

// Which line suits which connection kind, by the line class, port and state.
TEST_F(GatewayRuns, TheSessionChoiceFollowsTheLineClasses) {
  const struct {
    int16_t line;
    int16_t port;
    uint32_t direct;
    int16_t state;
    int16_t kind;
    bool free;
  } cases[] = {
      {kGWLineNetwork, 2, 1, 2, kGWConnTCP, true},
      {kGWLineNetwork, 2, 1, 2, kGWConnDoc, true},
      {kGWLineNetwork, 2, 1, 0, kGWConnTCP, false},
      {kGWLineNetwork, kGWPortLocalPipe, 1, 2, kGWConnTCP, false},
      {kGWLineNetwork, 2, 1, 2, kGWConnModem, false},
      {kGWLineSerial, 1, 0, 0, kGWConnModem, true},
      {kGWLineSerial, 1, 0, 2, kGWConnModem, false},
      {kGWLineSerial, kGWPortISDN, 0, 0, kGWConnISDN, true},
      {kGWLineSerial, kGWPortISDN, 0, 0, kGWConnModem, false},
      {kGWLineSerial, 1, 1, 2, kGWConnSerial, true},
      {kGWLineSerial, 1, 1, 0, kGWConnSerial, false},
      {kGWLineCTB, 1, 0, 0, kGWConnCTB, true},
      {kGWLineCTB, 1, 0, 0, kGWConnTCP, false},
      {kGWLineOther, 1, 0, 0, kGWConnTCP, false},
  };
  for (const auto& c : cases) {
    sessions_[0].state = 6;
    sessions_[1].state = 6;
    sessions_[2].lineKind = c.line;
    sessions_[2].portType = c.port;
    sessions_[2].direct = c.direct;
    sessions_[2].state = c.state;
    tGatewayRec r;
    r.config.connKind = c.kind;
    EXPECT_EQ(FindGatewaySession(r), c.free ? 2 : -1)
        << c.line << " " << c.port << " " << c.state << " " << c.kind;
  }
}

// A peer that does not answer: the first attempt's failure is retried after the retry delay with
// the retry settings, the last one gives the run up with exactly one Connection Failure Report.
TEST_F(GatewayRuns, APeerThatDoesNotAnswerIsRetriedThenGivenUpWithOneMail) {
  tGatewayRec& r = Add("Peer", gNow - 1, 1);
  gPeer.openResult = 4061;
  CheckGateWays();
  RunTask(&sessions_[1]);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(r.nextRun, gNow - 1 + 300);
  EXPECT_EQ(r.runState, kGWIdle);
  EXPECT_TRUE(gMails.empty());
  gNow += 300;
  CheckGateWays();
  ASSERT_EQ(gWoken.size(), 2u);
  RunTask(&sessions_[1]);
  EXPECT_EQ(gPeer.settings, (std::vector<std::string>{"first", "retry"}));
  ASSERT_EQ(gMails.size(), 1u);
  EXPECT_EQ(gMails[0].subject, "Connection Failure Report");
  EXPECT_EQ(gMails[0].icon, kGWIconConnectFailure);
  EXPECT_NE(gMails[0].body.find("\r\r4061 "), std::string::npos) << gMails[0].body;
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.runKind, kGWRunScheduled);
  EXPECT_EQ(r.nextRun, gNow + 3600);
  EXPECT_EQ(gPeer.opens, 0);
  EXPECT_NE(printcapture::gPrinted.find("Could not open gateway connection"), std::string::npos);
  EXPECT_NE(printcapture::gPrinted.find("Gateway Peer could not be started"), std::string::npos);
  EXPECT_EQ(printcapture::gPrinted.find("T0p5ecr"), std::string::npos);
  EXPECT_EQ(gMails[0].body.find("T0p5ecr"), std::string::npos);
}

// Without a gateway client installed the connection cannot be opened: the run is given up as one
// whose peer does not answer.
TEST_F(GatewayRuns, WithoutAClientTheRunFailsToStart) {
  tGWRunServices s = Services();
  s.openConnection = nullptr;
  s.clientOpen = nullptr;
  SetGWRunServices(s);
  Add("Peer", gNow - 1);
  CheckGateWays();
  RunTask(&sessions_[1]);
  ASSERT_EQ(gMails.size(), 1u);
  EXPECT_NE(gMails[0].body.find("1011 "), std::string::npos);
}

TEST_F(GatewayRuns, ACancelledStartIsNeitherRetriedNorMailed) {
  tGatewayRec& r = Add("Peer", gNow - 1, 3);
  gPeer.loginResult = kGWCancelled;
  CheckGateWays();
  RunTask(&sessions_[1]);
  EXPECT_TRUE(gMails.empty());
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.runState, kGWIdle);
}

TEST_F(GatewayRuns, ARunThatEndsWithAnErrorMailsAReplicationFailureReport) {
  Add("Peer", gNow - 1);
  gPeer.endResult = 1014;
  int ended = 0;
  static int* endedAt = nullptr;
  endedAt = &ended;
  tGWRunServices s = Services();
  s.endSession = [] { ++*endedAt; };
  SetGWRunServices(s);
  CheckGateWays();
  RunTask(&sessions_[1]);
  ASSERT_EQ(gMails.size(), 1u);
  EXPECT_EQ(gMails[0].subject, "Replication Failure Report");
  EXPECT_EQ(gMails[0].icon, kGWIconReplicationFailure);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(gPeer.closes, 1);
}

TEST_F(GatewayRuns, AStopForDiskSpaceIsReportedAndMailed) {
  Add("Peer", gNow - 1);
  gPeer.idleSteps = 100;
  CheckGateWays();
  sgd = &sessions_[1];
  GatewayPrepare(0);
  IdleGateway();
  ASSERT_TRUE(GatewayRunning());
  SetGWAbortReason(sgd, kGWAbortNoSpace);
  gPeer.idleSteps = 0;
  IdleGateway();
  EXPECT_FALSE(GatewayRunning());
  sgd = nullptr;
  EXPECT_NE(printcapture::gPrinted.find("Gateway stopped. No disk space."), std::string::npos);
  ASSERT_EQ(gMails.size(), 1u);
  EXPECT_EQ(gMails[0].subject, "Local disk is full");
}

// Queue thresholds: the tenth queued item makes a Demand run at once; a Forced run likewise.
TEST_F(GatewayRuns, QueuedItemsAndDemandsStartRuns) {
  tGatewayRec& r = Add("Peer", gNow + 3000);
  r.config.queueThreshold = 10;
  for (int i = 0; i < 9; ++i) AddGWQueue(r, 0);
  EXPECT_TRUE(gWoken.empty());
  AddGWQueue(r, 0);
  ASSERT_EQ(gWoken.size(), 1u);
  EXPECT_EQ(r.runKind, kGWRunDemand);
  EXPECT_EQ(r.config.queued, 0);
  gGWLoginLog = &kOn;
  RunTask(&sessions_[1]);
  EXPECT_NE(printcapture::gPrinted.find("Gateway Peer start (Demand)"), std::string::npos);
  // A run kind other than Scheduled reschedules at its start.
  EXPECT_EQ(r.runKind, kGWRunScheduled);
  tGatewayRec& u = Add("Urgent", gNow + 3000);
  u.config.urgentThreshold = 2;
  AddGWQueue(u, 1);
  AddGWQueue(u, 1);
  EXPECT_EQ(gWoken.size(), 2u);
  EXPECT_EQ(ForceGateway(reinterpret_cast<const uint8_t*>("\x04PEER"), 0), 0);
  EXPECT_EQ(r.runKind, kGWRunForced);
  EXPECT_EQ(gWoken.size(), 3u);
}

// A peer's gateway logged in on a session and asked for the return run.
class ReturnRuns : public GatewayRuns {
 protected:
  void SetUp() override {
    GatewayRuns::SetUp();
    user_ = tClientRec{};
    user_.cid = 4242;
    CtoPstrncpy(user_.lastName, "Remote office of the far north", 31);
    CtoPstrncpy(user_.userID, "farnorth", 15);
    sessions_[2].userRec = &user_;
    sessions_[2].state = 6;
    sessions_[2].remoteGateway = 1;
  }
  void Login(const char* account, int32_t bindOnly) {
    uint8_t id[32];
    CtoPstrncpy(id, account, 31);
    sgd = &sessions_[2];
    GatewayLogin(id, bindOnly);
    for (int i = 0; i < 10 && GatewayRunning(); ++i) IdleGateway();
    sgd = nullptr;
  }
  tClientRec user_{};
};

// The account's idle record runs on the peer's own link as a TwoWay run: no connection is
// opened, the client is told it is a return run, and the record goes back to idle.
TEST_F(ReturnRuns, TheAccountsRecordRunsOnThePeersLink) {
  tGatewayRec& r = Add("North", gNow + 3000);
  CtoPstrncpy(r.config.accountUserID, "FarNorth", 15);
  gGWLoginLog = &kOn;
  Login("farnorth", 0);
  EXPECT_EQ(sessions_[2].gatewayIndex, 0);
  EXPECT_TRUE(gPeer.settings.empty());
  EXPECT_EQ(gPeer.opens, 1);
  EXPECT_EQ(gPeer.options & 0x800000u, 0x800000u);
  EXPECT_NE(printcapture::gPrinted.find("Gateway North start (TwoWay)"), std::string::npos)
      << printcapture::gPrinted;
  EXPECT_EQ(r.runState, kGWIdle);
  EXPECT_EQ(r.runKind, kGWRunScheduled);
  EXPECT_EQ(gPeer.closes, 1);
}

// An account without a record of its own: a temporary record named after the user (23
// characters at most) runs and is freed at the end; look-ups by name never see it. A gateway's
// own account gets nothing, and a login that only binds starts nothing.
TEST_F(ReturnRuns, UnknownAccountsGetATemporaryRecordOrNothing) {
  gPeer.idleSteps = 100;
  sgd = &sessions_[2];
  uint8_t id[32];
  CtoPstrncpy(id, "farnorth", 31);
  GatewayLogin(id, 0);
  ASSERT_TRUE(GatewayRunning());
  const int32_t slot = sessions_[2].gatewayIndex;
  ASSERT_GE(slot, 0);
  const tGatewayRec& temporary = Gateways[slot];
  EXPECT_EQ(temporary.temporary, 1);
  EXPECT_EQ(temporary.runState, kGWRunning);
  EXPECT_LE(temporary.name[0], 23);
  EXPECT_GT(temporary.name[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(temporary.config.peerUserID + 1),
                        temporary.config.peerUserID[0]),
            "_QV_ZEL");
  EXPECT_EQ(temporary.account.ClientID(), 4242u);
  EXPECT_EQ(FindGWR(temporary.name), nullptr);
  gPeer.idleSteps = 0;
  while (GatewayRunning()) IdleGateway();
  sgd = nullptr;
  EXPECT_EQ(Gateways[slot].runState, kGWFree);

  const struct {
    const char* what;
    uint16_t kind;
    int32_t bindOnly;
    int32_t index;
  } cases[] = {
      {"a gateway's own account", 4, 0, 7},
      {"a gateway's own account, binding", 4, 1, 7},
      {"a user, binding", 0, 1, -1},
  };
  for (const auto& c : cases) {
    user_.kind = c.kind;
    sessions_[2].gatewayIndex = 7;
    const int opens = gPeer.opens;
    Login("farnorth", c.bindOnly);
    EXPECT_EQ(sessions_[2].gatewayIndex, c.index) << c.what;
    EXPECT_EQ(gPeer.opens, opens) << c.what;
    for (int32_t i = 0; i < NGateways; ++i) EXPECT_EQ(Gateways[i].runState, kGWFree) << c.what;
  }
}

// A binding login names the account's record without running it.
TEST_F(ReturnRuns, ABindingLoginOnlyNamesTheRecord) {
  tGatewayRec& r = Add("North", gNow + 3000);
  CtoPstrncpy(r.config.accountUserID, "farnorth", 15);
  Login("farnorth", 1);
  EXPECT_EQ(sessions_[2].gatewayIndex, 0);
  EXPECT_EQ(r.runState, kGWIdle);
  EXPECT_EQ(gPeer.opens, 0);
}

// A return run that cannot start is given up at once (no retries), with one mail.
TEST_F(ReturnRuns, AReturnRunThatCannotStartMailsOnce) {
  tGatewayRec& r = Add("North", gNow + 3000, 3);
  CtoPstrncpy(r.config.accountUserID, "farnorth", 15);
  gPeer.loginResult = 4061;
  Login("farnorth", 0);
  ASSERT_EQ(gMails.size(), 1u);
  EXPECT_EQ(gMails[0].subject, "Connection Failure Report");
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.runState, kGWIdle);
  EXPECT_FALSE(sessions_[2].gatewayFlag != 0);
}

// A return run that ends with an error is reported and mailed but leaves the session to the
// peer's own run on it; the outgoing run's end ends its session. Only an outgoing run names its
// account as the one its called peer may log in to on the link, and only once logged in is the
// peer there.
TEST_F(ReturnRuns, AFailedReturnRunLeavesThePeersSession) {
  static int ended = 0;
  ended = 0;
  tGWRunServices s = Services();
  s.endSession = [] { ++ended; };
  SetGWRunServices(s);
  gPeer.endResult = 1003;
  Login("farnorth", 0);
  ASSERT_EQ(gMails.size(), 1u);
  EXPECT_EQ(gMails[0].subject, "Replication Failure Report");
  EXPECT_EQ(ended, 0);
  // The temporary record pulled the account's mailbox.
  EXPECT_EQ(gPeer.options & 0x1000u, 0x1000u);

  tGatewayRec& r = Add("Peer", gNow - 1);
  r.account.SetU32(40, 77);  // the account's client ID
  gPeer.idleSteps = 100;
  CheckGateWays();
  sgd = &sessions_[1];
  EXPECT_EQ(GWOutgoingRunAccount(), 0u);
  GatewayPrepare(0);
  EXPECT_EQ(GWOutgoingRunAccount(), 77u);
  EXPECT_FALSE(GWPeerLoggedIn());
  sessions_[1].state = kSessLoggedInState;
  EXPECT_TRUE(GWPeerLoggedIn());
  sessions_[1].state = kSessGatewayState;
  gPeer.idleSteps = 0;
  IdleGateway();
  EXPECT_FALSE(GatewayRunning());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(GWOutgoingRunAccount(), 0u);
  sgd = &sessions_[2];
  EXPECT_EQ(GWOutgoingRunAccount(), 0u);
  sgd = nullptr;
}

}  // namespace

namespace {

// The session monitor's object list of a session is its run's client's while the run goes on,
// and nothing once it is over or for a session without a run.
TEST_F(GatewayRuns, TheObjectListIsTheRunningClients) {
  tGWRunServices s = GWRunServices();
  s.clientObjectList = [](tGWClient*, uint8_t* list) {
    list[1 + list[0]++] = 0x98;
    list[1 + list[0]++] = 4;
  };
  SetGWRunServices(s);
  Add("Peer", gNow);
  CheckGateWays();
  ASSERT_EQ(gWoken.size(), 1u);
  uint8_t list[26] = {0};
  GWSessionObjectList(&sessions_[1], list);
  EXPECT_EQ(list[0], 0);
  sgd = &sessions_[1];
  GatewayPrepare(0);
  sgd = nullptr;
  GWSessionObjectList(&sessions_[1], list);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 3), (std::vector<uint8_t>{2, 0x98, 4}));
  GWSessionObjectList(&sessions_[0], list);
  EXPECT_EQ(list[0], 2);
  sgd = &sessions_[1];
  while (GatewayRunning()) IdleGateway();
  sgd = nullptr;
  list[0] = 0;
  GWSessionObjectList(&sessions_[1], list);
  EXPECT_EQ(list[0], 0);
}

}  // namespace
