// The request service loop driven by a scripted client over an in-process pipe pair: the
// pre-login and logged-in dispatch, the connect exchange, the idle time-outs before login, the
// keep-alive and the idle logoff after it (on a fake clock), and the link errors that end a
// session.
#include "server/session/serviceloop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "server/session/engine.h"
#include "server/session/reply.h"
#include "server/session/session.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "task/zqtask_testing.h"
#include "task/zqticks.h"
#include "tests/server/pipesession.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreq.h"
#include "transport/link/connreqcfg.h"
#include "transport/port/portapi.h"
#include "zqfile/file/cdfile.h"

namespace {

using porttest::Lines;

int kReplyTries = 4;

uint32_t gClock = 3'000'000'000u;
uint32_t FakeClock() { return gClock; }

int gHandlerResult = 0;
int gHandlerCalls = 0;
int Handler(const uint8_t*, int16_t) {
  ++gHandlerCalls;
  return gHandlerResult;
}

// An insert into an upload, as a file insert makes it: the block held with those before it
// (when there is a record to hold them for), the next packet asked for.
_OFR* gHoldingRecord = nullptr;
int gInserts = 0;
int HoldBlock(const uint8_t*, int16_t) {
  ++gInserts;
  sgd->receiveAgain = 1;
  if (gHoldingRecord == nullptr) return 0;
  const uint8_t block[1024] = {};
  uint32_t lost = 0;
  return ObjWriteGathered(gHoldingRecord, (gInserts - 1) * 1024, 1024, block, &lost);
}

class ServiceLoopTest : public pipesession::PipeSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenPipeSession());
    ZQTaskSetDateTimeSource(&FakeClock);
    gClock = 3'000'000'000u;
    session_.lineKind = kCfgNetwork;
    session_.direct = 1;
    session_.state = kSessConnHold;
    session_.lastUserActivity = gClock;
    session_.keepAliveDue = gClock + 15;
    session_.clientBuild = 7500;
    savedProfile_ = SysProfile;
    SysProfile.logoffWarningLead = 30;
    SysProfile.loginFlags = 0;
    savedStats_ = Statistics;
    gHandlerResult = 0;
    gHandlerCalls = 0;
  }
  void TearDown() override {
    for (int16_t code = 1; code <= kMaxRequestCode; ++code) (void)SetRequestHandler(code, nullptr);
    ZQTaskSetDateTimeSource(nullptr);
    SysProfile = savedProfile_;
    Statistics = savedStats_;
    ClosePipeSession();
  }
  void LogIn() {
    session_.state = kSessLoggedIn;
    // The idle checks start one second into the call.
    session_.idleCallStart = ZQTimer::GetNativeTickCount(0) - 5000;
  }
  void Send(int code, const void* data = nullptr, size_t length = 0) {
    uint8_t record[kQVPRecordSize] = {};
    if (data != nullptr) std::memcpy(record, data, length);
    ASSERT_EQ(QVPSend(client_, code, record, 0), 0);
  }
  // One pass of the loop with the printed lines captured.
  std::string Pass() {
    Lines lines;
    ServiceRequests();
    std::string all;
    for (const std::string& line : lines.lines) all += line;
    return all;
  }
  // The next reply waiting for the client: code (0 none) and result word.
  std::pair<int, int16_t> Reply(uint8_t* record = nullptr) {
    uint8_t got[kQVPRecordSize] = {};
    int code = 0, reply = 0;
    for (int i = 0; i < kReplyTries && code == 0; ++i) {
      (void)QVPIdle(server_);
      (void)QVPIdle(client_);
      EXPECT_EQ(QVPReceive(client_, &code, got, &reply), 0);
    }
    (void)QVPIdle(client_);
    (void)QVPIdle(server_);
    if (record != nullptr) std::memcpy(record, got, sizeof got);
    int16_t word = 0;
    std::memcpy(&word, got, sizeof word);
    return {code, word};
  }

  tSysProfile savedProfile_{};
  tStatistics savedStats_{};
};

TEST_F(ServiceLoopTest, RequestsBeforeLoginOtherThanTheHandshakeAreRefused) {
  gStats.lastErrorCode = 0;
  Send(7);
  (void)Pass();
  EXPECT_EQ(gStats.lastErrorCode, 1010);
  EXPECT_EQ(Reply().first, 0) << "the refusal is only reported";
  EXPECT_EQ(session_.state, kSessConnHold);
  // A login before its handler is installed is answered 1011 (after a connect exchange: an old
  // client without one is switched to protocol 1 first).
  session_.encryptionStep = 5;
  Send(kReqLogin);
  (void)Pass();
  EXPECT_EQ(Reply(), std::make_pair(int(kReqLogin), int16_t(1011)));
}

TEST_F(ServiceLoopTest, LoggedInDispatchTable) {
  LogIn();
  gStats.lastErrorCode = 0;
  Send(kReqLogin);
  (void)Pass();
  EXPECT_EQ(gStats.lastErrorCode, 1013);
  EXPECT_EQ(Reply().first, 0);
  struct Case {
    int code;
    int replyCode;  // 0: no reply
    int16_t result;
  } cases[] = {{14, 14, 1011}, {49, 0, 0},   {48, 48, 0},   {6, 6, 1011}, {51, 51, 1011},
               {69, 69, -1},   {12, 12, 1011}, {67, 67, 1011}};
  for (const Case& c : cases) {
    Send(c.code);
    (void)Pass();
    auto [code, result] = Reply();
    EXPECT_EQ(code, c.replyCode) << c.code;
    // A code above the protocol's table goes out without a layout: no result word.
    if (c.replyCode != 0 && c.result >= 0) EXPECT_EQ(result, c.result) << c.code;
    EXPECT_EQ(session_.state, kSessLoggedIn);
  }
  // An installed handler runs; its error is only reported unless the link is gone.
  ASSERT_TRUE(SetRequestHandler(12, &Handler));
  EXPECT_FALSE(SetRequestHandler(14, &Handler));
  EXPECT_FALSE(SetRequestHandler(4, &Handler));
  gHandlerResult = 1030;
  Send(12);
  (void)Pass();
  EXPECT_EQ(gHandlerCalls, 1);
  EXPECT_EQ(gStats.lastErrorCode, 1030);
  EXPECT_EQ(session_.state, kSessLoggedIn);
  gHandlerResult = 1027;
  const uint32_t failed = Statistics.network.failedUIs;
  Send(12);
  (void)Pass();
  EXPECT_EQ(session_.state, kSessIdle);
  EXPECT_EQ(Statistics.network.failedUIs, failed + 1);
}

TEST_F(ServiceLoopTest, RequestsStampTheUserActivity) {
  LogIn();
  session_.state = kSessLogoutWarning;
  gClock += 100;
  Send(49);
  (void)Pass();
  EXPECT_EQ(session_.lastUserActivity, gClock);
  EXPECT_EQ(session_.keepAliveDue, gClock + 15);
  EXPECT_EQ(session_.state, kSessLoggedIn) << "activity ends the warning";
  // A pass without a request does not.
  gClock += 5;
  (void)Pass();
  EXPECT_EQ(session_.lastUserActivity, gClock - 5);
}

TEST_F(ServiceLoopTest, ConnectExchangeAnswersAndStartsTheHandshake) {
  for (uint8_t flags : {uint8_t(kConnFlagProtocol2 | kConnFlagNewKeyExchange),
                        uint8_t(kConnFlagProtocol2)}) {
    session_.encryptionStep = 0;
    tConnReq request{};
    request.flags = flags;
    request.packetSize = 1044;
    request.window = 8;
    request.seed = 0x12345678;
    Send(kReqConnect, &request, sizeof request);
    (void)Pass();
    uint8_t got[kQVPRecordSize];
    auto [code, result] = Reply(got);
    ASSERT_EQ(code, kReqConnect);
    tConnReqReply reply;
    std::memcpy(&reply, got, sizeof reply);
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.serverVersion, gProtocolVersion);
    const bool newExchange = (flags & kConnFlagNewKeyExchange) != 0;
    EXPECT_EQ(session_.encryptionStep, newExchange ? 1 : 3);
    EXPECT_EQ(QVPGetClientVersion(server_), 2400);
    // The next pass sends the offer (none installed: it fails, step 4), the one after the
    // challenge.
    (void)Pass();
    EXPECT_EQ(session_.encryptionStep, newExchange ? 4 : 5);
    (void)Pass();
    EXPECT_EQ(session_.encryptionStep, 5);
  }
}

TEST_F(ServiceLoopTest, SilentNetworkClientIsDroppedAfterTwentySeconds) {
  gClock += 20;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessConnHold);
  // A login step stamps the activity: the twenty seconds count again from it.
  session_.encryptionStep = 5;
  Send(kReqLogin);  // without a handler: answered 1011, the call goes on
  (void)Pass();
  (void)Reply();
  gClock += 20;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessConnHold);
  gClock += 1;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessIdle);
}

// Before login a caller cannot keep the session by sending: updates of the handshake's forms,
// insertions, auto-registrations and further connect exchanges are no activity; the first
// connect exchange and the update that completes the key exchange (step 2 to 4) are, the
// latter once.
TEST_F(ServiceLoopTest, OnlyHandshakeProgressRestartsThePreLoginTime) {
  ASSERT_TRUE(SetPreLoginHandler(kReqUpdate, &Handler));
  struct Case {
    const char* what;
    int code;
    int32_t stepBefore;
    int32_t stepAfter;  // what the handler leaves (the key exchange's own update)
    bool restarts;
  } const cases[] = {
      {"a form update", kReqUpdate, 5, 5, false},
      {"a form update during the key exchange", kReqUpdate, 2, 2, false},
      {"the update that completes the key exchange", kReqUpdate, 2, 4, true},
      {"a form update after it (the challenge goes out first)", kReqUpdate, 4, 5, false},
      {"an insertion", kReqInsert, 5, 5, false},
      {"an auto-registration", kReqAutoReg, 5, 5, false},
      {"a second connect exchange", kReqConnect, 5, 5, false},
      {"the first connect exchange", kReqConnect, 0, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session_.lastUserActivity = gClock;
    session_.encryptionStep = c.stepBefore;
    gClock += 10;
    tConnReq connect{};
    connect.flags = kConnFlagProtocol2;
    connect.packetSize = 1044;
    connect.window = 8;
    gHandlerCalls = 0;
    if (c.stepBefore == 2 && c.stepAfter == 4) {
      // The key exchange's update: the handler moves the step on.
      ASSERT_TRUE(SetPreLoginHandler(kReqUpdate, [](const uint8_t*, int16_t) {
        sgd->encryptionStep = 4;
        return 0;
      }));
    }
    if (c.code == kReqConnect) Send(c.code, &connect, sizeof connect); else Send(c.code);
    (void)Pass();
    (void)Reply();
    ASSERT_TRUE(SetPreLoginHandler(kReqUpdate, &Handler));
    EXPECT_EQ(session_.encryptionStep, c.stepAfter);
    EXPECT_EQ(session_.lastUserActivity, c.restarts ? gClock : gClock - 10);
  }
  // Twenty silent seconds after the last of them end the call, whatever came between.
  session_.encryptionStep = 5;
  for (int i = 0; i < 4; ++i) {
    gClock += 5;
    Send(kReqUpdate);
    (void)Pass();
    (void)Reply();
  }
  gClock += 1;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessIdle);
  ASSERT_TRUE(SetPreLoginHandler(kReqUpdate, nullptr));
}

TEST_F(ServiceLoopTest, LoginTimeoutsOfTheCommandLineState) {
  struct Case {
    uint16_t flags;
    uint32_t limit;
  } cases[] = {{0, 60}, {0x8000, 240}, {0x4000, 240}};
  for (const Case& c : cases) {
    SysProfile.loginFlags = c.flags;
    session_.state = kSessConnCLUI;
    session_.lastUserActivity = gClock;
    gClock += c.limit;
    (void)Pass();
    EXPECT_EQ(session_.state, kSessConnCLUI) << c.limit;
    gClock += 1;
    (void)Pass();
    EXPECT_EQ(session_.state, kSessIdle) << c.limit;
  }
}

TEST_F(ServiceLoopTest, KeepAliveEveryFifteenSeconds) {
  LogIn();
  for (int round = 0; round < 3; ++round) {
    gClock += 15;
    (void)Pass();
    EXPECT_EQ(Reply().first, 0) << round;
    gClock += 1;
    (void)Pass();
    EXPECT_EQ(Reply(), std::make_pair(int(kReqSanity), int16_t(0))) << round;
    // The next one is due 15 seconds after this one.
  }
}

TEST_F(ServiceLoopTest, IdleLogoffWarnsThenEnds) {
  LogIn();
  tPrivileges privs{};
  privs.idleTimeout = 600;
  session_.privs = &privs;
  const uint32_t start = gClock;
  session_.keepAliveDue = start + 100000;
  gClock = start + 570;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessLoggedIn);
  EXPECT_EQ(Reply().first, 0);
  gClock = start + 571;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessLogoutWarning);
  uint8_t got[kQVPRecordSize];
  EXPECT_EQ(Reply(got).first, kReqWarnLogoff);
  EXPECT_EQ(got[2], 0);
  int16_t lead = 0;
  std::memcpy(&lead, got + 4, sizeof lead);
  EXPECT_EQ(lead, 30);
  gClock = start + 600;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessLogoutWarning);
  const uint32_t timeouts = Statistics.network.timeouts;
  gClock = start + 601;
  const std::string text = Pass();
  EXPECT_EQ(session_.state, kSessIdle);
  EXPECT_NE(text.find("Session Timeout."), std::string::npos) << text;
  EXPECT_EQ(Statistics.network.timeouts, timeouts + 1);
  session_.privs = nullptr;
}

TEST_F(ServiceLoopTest, ALostLinkEndsTheSessionAndCountsAFailure) {
  LogIn();
  {
    Lines quiet;
    ASSERT_EQ(QVPDispose(client_), 0);
  }
  client_ = 0;
  const uint32_t failed = Statistics.network.failedUIs;
  (void)Pass();
  EXPECT_EQ(session_.state, kSessIdle);
  EXPECT_EQ(Statistics.network.failedUIs, failed + 1);
}

// A pass reads one packet and then as many more as the boost allows; an upload's blocks held for
// one write do not use it up. What the pass held is written at its end: a write that fails is
// answered as the failure of an insert.
TEST_F(ServiceLoopTest, AnUploadsHeldBlocksDoNotUseUpThePassesBoost) {
  LogIn();
  // The boost and the holding record go back to what they were however the test ends.
  struct Restore {
    int boost = MaxReceiveBoost;
    ~Restore() {
      MaxReceiveBoost = boost;
      gHoldingRecord = nullptr;
    }
  } restore;
  MaxReceiveBoost = 0;
  ASSERT_TRUE(SetRequestHandler(kReqInsert, &HoldBlock));
  gHoldingRecord = nullptr;
  gInserts = 0;
  for (int i = 0; i < 4; ++i) Send(kReqInsert);
  (void)Pass();
  EXPECT_EQ(gInserts, 1) << "nothing held: one packet, no boost";
  for (int pass = 0; pass < 20 && gInserts < 4; ++pass) (void)Pass();
  ASSERT_EQ(gInserts, 4);
  CDiskFile notOpen;
  _OFR record;
  record.file = &notOpen;
  gHoldingRecord = &record;
  gInserts = 0;
  for (int i = 0; i < 4; ++i) Send(kReqInsert);
  (void)Pass();
  EXPECT_EQ(gInserts, 4) << "held blocks: the pass reads on";
  EXPECT_EQ(ObjGatheredRecord(), nullptr);
  const auto [code, result] = Reply();
  EXPECT_EQ(code, kReqInsert);
  EXPECT_NE(result, 0);
}

TEST(ServiceLoop, FatalLinkErrorSet) {
  for (int code : {1027, 1061, 1044, 1012, 1600, 1650, 1699}) EXPECT_TRUE(IsFatalLinkError(code));
  for (int code : {0, 1030, 1011, 1599, 1700, 1010, 1013}) EXPECT_FALSE(IsFatalLinkError(code));
}

}  // namespace
