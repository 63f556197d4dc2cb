/*
 * Drives the event registry and the session requests against four sessions, with the task kernel
 * replaced by a recorder. A test registers sessions under a kind and a key, raises an event or
 * sends a request, then reads the wakes and takes the queued messages off the sessions. The
 * fixture hands its session table, console capture and kernel hooks out through globals, so it has
 * to take them back before its members die. The FindSessionUP tests run on a fake tick clock, so a
 * ten-second wait costs no real time.
 */
#include "postoffice/report/events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqconout_testing.h"
#include "base/mem/zqmem_testing.h"
#include "base/format/zqprintf.h"
#include "seams/messaging/messagingseam.h"
#include "postoffice/report/sessreq.h"

namespace {

// The task kernel as the session requests see it: wakes recorded in order, waits counted on a
// fake clock of ticks.
struct FakeKernel {
  std::vector<uint32_t> wakes;
  uint32_t ticks = 0;
  bool superHot = false;
  int yields = 0;
  // Called after every wait with the clock, to let a login finish at a chosen tick.
  void (*onWait)(uint32_t ticks) = nullptr;
};
// The hooks are lambdas without captures, so they reach the current test's fake through this
// pointer; it is null outside a fixture test.
FakeKernel* gKernel = nullptr;

std::string* gConsole = nullptr;
int CaptureConsole(const char* format, va_list args) {
  char text[4096];
  const int n = ZQvsnprintf(text, sizeof text - 1, format, args);
  if (gConsole != nullptr) *gConsole += text;
  return n;
}

class EventRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    gKernel = &kernel_;
    tSessReqKernel calls{};
    calls.wake = [](uint32_t task, uint32_t bits) {
      EXPECT_EQ(bits, kSessReqWakeBits);
      gKernel->wakes.push_back(task);
    };
    calls.wait = [](uint32_t ticks) {
      gKernel->ticks += ticks;
      if (gKernel->onWait != nullptr) gKernel->onWait(gKernel->ticks);
    };
    calls.isSuperHot = [] { return gKernel->superHot; };
    calls.yield = [] { ++gKernel->yields; };
    SessReqSetKernel(calls);
    ZQConResetForTests();
    gDebugLevel = 1;
    gConsole = &console_;
    ZQConSetConsoleOutput(CaptureConsole);
    ASSERT_EQ(esInit(2 * kSessions), 0);
    for (int i = 0; i < kSessions; ++i) {
      sessions_[i].sessNum = int16_t(i);
      sessions_[i].task = 100 + i;
      table_[i] = &sessions_[i];
    }
    Sessions = table_;
    MaxSessions = kSessions;
    dbg = 2;
  }
  // Frees what is still queued, since a test may end with messages on its sessions, as OutOfMemory
  // does after its last GlobalSessReq. The globals are cleared while the members they point to
  // still exist.
  void TearDown() override {
    for (tSessionRec& s : sessions_) {
      esSessionCancel(&s);
      while (tTaskMsg* m = TakeTaskMsg(&s)) DisposeTaskMsg(m);
    }
    Sessions = nullptr;
    MaxSessions = 0;
    SessReqSetKernel(tSessReqKernel{});
    MessagingSetServices(tMessagingServices{});
    gConsole = nullptr;
    ZQConResetForTests();
    gKernel = nullptr;
    dbg = 2;
  }
  // The codes of the messages queued on a session, in order (taken and freed).
  std::vector<int32_t> Codes(tSessionRec& session) {
    // Taking empties the queue, so a second call right after gives an empty vector; tests use that
    // to show that nothing is left over.
    std::vector<int32_t> codes;
    while (tTaskMsg* m = TakeTaskMsg(&session)) {
      codes.push_back(m->code);
      DisposeTaskMsg(m);
    }
    return codes;
  }
  // Fills the three fields that make a login complete. The profile is the address of a plain int,
  // so it serves only as a non-null pointer and must not be read as a tUPShared.
  void LogIn(tSessionRec& session, uint32_t clientID) {
    session.clientID = clientID;
    session.state = kSessLoggedIn;
    session.userProfile = reinterpret_cast<tUPShared*>(&profile_);
  }

  static constexpr int kSessions = 4;
  tSessionRec sessions_[kSessions];
  tSessionRec* table_[kSessions];
  FakeKernel kernel_;
  std::string console_;
  int profile_ = 0;
};

// Session 2 registers before session 0, so the wakes must be 102 then 100, which a walk by index
// would not give. Session 1 holds another key and session 3 another kind, so both must stay
// without messages.
TEST_F(EventRegistry, TwoSessionsOnOneKeyHearMessage17InRegistrationOrder) {
  const uint32_t fileKey = 0xCAFEF00D;
  ASSERT_EQ(esRegisterEvent(&sessions_[2], kEventFileChanged, &fileKey, 4), 0);
  ASSERT_EQ(esRegisterEvent(&sessions_[0], kEventFileChanged, &fileKey, 4), 0);
  const uint32_t otherKey = 0x0BADF00D;
  ASSERT_EQ(esRegisterEvent(&sessions_[1], kEventFileChanged, &otherKey, 4), 0);
  ASSERT_EQ(esRegisterEvent(&sessions_[3], kEventUserLogon, &fileKey, 4), 0);  // another kind

  esNotifyEvent(kEventFileChanged, &fileKey, 4);
  EXPECT_EQ(kernel_.wakes, (std::vector<uint32_t>{102, 100}));
  for (int i : {2, 0}) {
    SCOPED_TRACE(i);
    tTaskMsg* m = TakeTaskMsg(&sessions_[i]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 17);
    // The notification: kind, key length, key bytes (host order).
    const uint8_t expected[12] = {0, 0, 0, 0, 4, 0, 0, 0, 0x0D, 0xF0, 0xFE, 0xCA};
    // The key 0xCAFEF00D lies in memory as 0D F0 FE CA, so these bytes hold on a little-endian
    // host only.
    EXPECT_EQ(memcmp(m->data, expected, sizeof expected), 0);
    EXPECT_EQ(TakeTaskMsg(&sessions_[i]), nullptr);
    DisposeTaskMsg(m);
  }
  EXPECT_TRUE(Codes(sessions_[1]).empty());
  EXPECT_TRUE(Codes(sessions_[3]).empty());
}

// The second registration returns 0 but adds nothing: one notification arrives, and a single
// cancel is enough to make the lookup fail.
TEST_F(EventRegistry, RegisteringTwiceKeepsOneRegistration) {
  const char key[] = "object link";
  ASSERT_EQ(esRegisterEvent(&sessions_[1], kEventFileChanged, key, sizeof key), 0);
  ASSERT_EQ(esRegisterEvent(&sessions_[1], kEventFileChanged, key, sizeof key), 0);
  esNotifyEvent(kEventFileChanged, key, sizeof key);
  EXPECT_EQ(Codes(sessions_[1]).size(), 1u);
  esCancelEvent(&sessions_[1], kEventFileChanged, key, sizeof key);
  EXPECT_EQ(esFindSession(kEventFileChanged, key, sizeof key), nullptr);
  esNotifyEvent(kEventFileChanged, key, sizeof key);
  EXPECT_TRUE(Codes(sessions_[1]).empty());
}

// Forty bytes is the longest key. Both arrays hold 1, 2, 3 and then zeros, so only the length
// tells them apart; 41 bytes are refused with 1019 instead of being cut to a key that would match.
TEST_F(EventRegistry, KeysMatchByLengthAndBytes) {
  const uint8_t key[40] = {1, 2, 3};
  const uint8_t longKey[41] = {1, 2, 3};
  EXPECT_EQ(esRegisterEvent(&sessions_[0], kEventFileChanged, longKey, 41), 1019);
  ASSERT_EQ(esRegisterEvent(&sessions_[0], kEventFileChanged, key, 40), 0);
  EXPECT_EQ(esFindSession(kEventFileChanged, key, 40), &sessions_[0]);
  EXPECT_EQ(esFindSession(kEventFileChanged, key, 39), nullptr);
  EXPECT_EQ(esFindSession(kEventFileChanged, longKey, 41), nullptr);
  esCancelEvent(&sessions_[0], kEventFileChanged, longKey, 41);  // nothing
  esNotifyEvent(kEventFileChanged, longKey, 41);                 // nothing
  EXPECT_TRUE(Codes(sessions_[0]).empty());
  EXPECT_EQ(esFindSession(kEventFileChanged, key, 40), &sessions_[0]);
}

// Fifty keys in eight bins put at least seven entries into some bin. Even keys belong to session 0
// and must be gone; odd keys belong to session 1 and must still be found.
TEST_F(EventRegistry, SessionCancelRemovesEveryRegistrationOfTheSession) {
  for (uint32_t key = 0; key < 50; ++key) {
    ASSERT_EQ(esRegisterEvent(&sessions_[key % 2], kEventFileChanged, &key, 4), 0);
  }
  esSessionCancel(&sessions_[0]);
  for (uint32_t key = 0; key < 50; ++key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(esFindSession(kEventFileChanged, &key, 4), key % 2 ? &sessions_[1] : nullptr);
  }
}

TEST_F(EventRegistry, OutOfMemory) {
  const uint32_t key = 7;
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(esRegisterEvent(&sessions_[0], kEventFileChanged, &key, 4), 1002);
  ASSERT_EQ(esRegisterEvent(&sessions_[0], kEventFileChanged, &key, 4), 0);
  // The registration just made stays intact; it is the message that cannot be allocated, and
  // without a message the session must not be woken.
  ZQMemFailNextAllocations(1);
  esNotifyEvent(kEventFileChanged, &key, 4);  // the message is dropped
  EXPECT_TRUE(Codes(sessions_[0]).empty());
  EXPECT_TRUE(kernel_.wakes.empty());
  // SendSessReq stops at the first failure and tells its caller and the log.
  ZQMemFailNextAllocations(1);
  // The failure hits the first message, so no later session gets one either and 1002 comes back.
  EXPECT_EQ(GlobalSessReq(kSessReqDumpOpen, nullptr, 0), 1002);
  for (tSessionRec& s : sessions_) EXPECT_TRUE(Codes(s).empty());
  EXPECT_EQ(GlobalSessReq(kSessReqDumpOpen, nullptr, 0), 0);
}

TEST_F(EventRegistry, TracesFollowTheDebugLevel) {
  const uint32_t key = 0x11223344;
  dbg = 6;
  ASSERT_EQ(esRegisterEvent(&sessions_[3], kEventFileChanged, &key, 4), 0);
  esCancelEvent(&sessions_[3], kEventFileChanged, &key, 4);
  esCancelEvent(&sessions_[3], kEventFileChanged, &key, 4);
  // The key is printed as a 32-bit number, not in its byte order in memory. The second cancel
  // finds nothing and writes only the not-found line.
  EXPECT_EQ(console_,
            "es: register Sess 3 (11223344)\nes: cancel Sess 3 (11223344)\nesCancel: not found\n");
  console_.clear();
  dbg = 4;
  ASSERT_EQ(esRegisterEvent(&sessions_[3], kEventFileChanged, &key, 4), 0);
  EXPECT_EQ(console_, "");
}

// Client ID 0 selects every user, and a non-zero ID is compared only on logged-in sessions. In the
// last row 66 skips sessions 0 and 2, logged in as 55, but still wakes session 3, whose state is
// 4.
TEST_F(EventRegistry, SessionRequestsReachTheChosenSessions) {
  LogIn(sessions_[0], 55);
  LogIn(sessions_[1], 66);
  LogIn(sessions_[2], 55);
  sessions_[3].state = 4;  // still logging in
  struct Row {
    uint32_t clientID;
    int loggedInOnly;
    std::vector<uint32_t> woken;
  };
  const Row rows[] = {
      {55, 1, {100, 102}},          // every session of that user and no other
      {0, 1, {100, 101, 102}},      // every logged-in session
      {0, 0, {100, 101, 102, 103}}, // every session
      {66, 0, {101, 103}},          // a session not logged in has no user to compare
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    kernel_.wakes.clear();
    uint8_t data[kTaskMsgDataSize] = {0};
    // The last byte carries the row number plus one, so the check below fails if less than the
    // full data size is copied.
    data[kTaskMsgDataSize - 1] = uint8_t(i + 1);
    SendSessReq(kSessReqForceOff, data, rows[i].clientID, rows[i].loggedInOnly);
    EXPECT_EQ(kernel_.wakes, rows[i].woken);
    for (uint32_t task : rows[i].woken) {
      tTaskMsg* m = TakeTaskMsg(&sessions_[task - 100]);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->code, kSessReqForceOff);
      EXPECT_EQ(m->data[kTaskMsgDataSize - 1], uint8_t(i + 1));
      DisposeTaskMsg(m);
    }
    for (tSessionRec& s : sessions_) EXPECT_TRUE(Codes(s).empty());
  }
}

TEST_F(EventRegistry, FindSessionUPAnswersTheLoggedInSession) {
  uint32_t cid = 42;
  EXPECT_EQ(FindSessionUP(cid), nullptr);  // nobody registered: at once
  EXPECT_EQ(kernel_.ticks, 0u);
  ASSERT_EQ(esRegisterEvent(&sessions_[1], kEventUserLogon, &cid, 4), 0);
  LogIn(sessions_[1], cid);
  EXPECT_EQ(FindSessionUP(cid), &sessions_[1]);
  EXPECT_EQ(kernel_.ticks, 0u);
}

// The budget is 600 ticks, ten seconds at 60 ticks a second, and it is spent in full before the
// null answer and the console line.
TEST_F(EventRegistry, FindSessionUPGivesUpAfterItsBudget) {
  uint32_t cid = 42;
  ASSERT_EQ(esRegisterEvent(&sessions_[1], kEventUserLogon, &cid, 4), 0);
  sessions_[1].state = 4;  // the login is half done and never finishes
  EXPECT_EQ(FindSessionUP(cid), nullptr);
  EXPECT_EQ(kernel_.ticks, 600u);
  EXPECT_EQ(console_, "FindSessionUP: >10s (slow disk?)\n");
}

// The session whose login a kernel hook completes; a global because the hooks have no captures.
tSessionRec* gFinishing = nullptr;

// Only the missing profile keeps the search waiting here. The hook compares for equality, so the
// wait steps must land on exactly 590, ten ticks short of the budget; a step that jumps over it
// would end in the give-up case.
TEST_F(EventRegistry, FindSessionUPWaitsForAHalfDoneLogin) {
  uint32_t cid = 42;
  ASSERT_EQ(esRegisterEvent(&sessions_[2], kEventUserLogon, &cid, 4), 0);
  sessions_[2].state = kSessLoggedIn;
  sessions_[2].clientID = cid;  // logged in, but the profile is not attached yet
  gFinishing = &sessions_[2];
  kernel_.onWait = [](uint32_t ticks) {
    if (ticks == 590) gFinishing->userProfile = reinterpret_cast<tUPShared*>(gFinishing);
  };
  EXPECT_EQ(FindSessionUP(cid), &sessions_[2]);
  EXPECT_EQ(kernel_.ticks, 590u);
  EXPECT_EQ(console_, "");
}

// A yield costs no ticks: the login completes after 1000 yields, more than the 600 ticks a waiting
// search may spend, and the clock still reads 0.
TEST_F(EventRegistry, FindSessionUPSuperHotYieldsWithoutSpendingBudget) {
  uint32_t cid = 42;
  ASSERT_EQ(esRegisterEvent(&sessions_[2], kEventUserLogon, &cid, 4), 0);
  sessions_[2].state = 4;
  kernel_.superHot = true;
  gFinishing = &sessions_[2];
  // The super-hot task only yields; the login finishes after 1000 yields.
  tSessReqKernel calls{};
  calls.wake = [](uint32_t task, uint32_t) { gKernel->wakes.push_back(task); };
  calls.isSuperHot = [] { return gKernel->superHot; };
  calls.wait = [](uint32_t ticks) { gKernel->ticks += ticks; };
  calls.yield = [] {
    if (++gKernel->yields == 1000) {
      gFinishing->state = kSessLoggedIn;
      gFinishing->clientID = 42;
      gFinishing->userProfile = reinterpret_cast<tUPShared*>(gFinishing);
    }
  };
  SessReqSetKernel(calls);
  // The counter is global and may hold earlier clashes, so the test measures its growth, one for
  // each yield.
  const uint32_t clashes = gFindSessUPClash;
  EXPECT_EQ(FindSessionUP(cid), &sessions_[2]);
  EXPECT_EQ(kernel_.ticks, 0u);
  EXPECT_EQ(gFindSessUPClash - clashes, 1000u);
}

// Session 3 is registered under 42 but logged in as 43; the mismatch gives null and a console line
// rather than another user's session.
TEST_F(EventRegistry, FindSessionUPRefusesAWrongSession) {
  uint32_t cid = 42;
  ASSERT_EQ(esRegisterEvent(&sessions_[3], kEventUserLogon, &cid, 4), 0);
  LogIn(sessions_[3], 43);
  EXPECT_EQ(FindSessionUP(cid), nullptr);
  EXPECT_NE(console_.find("FindSessionUP: Wrong session found"), std::string::npos);
}

// The failing esInit(8) drops the old table without getting a new one. Registering then answers
// 1019, the two other entry points 1017, and lookups find nothing. The final esInit leaves a
// usable table for whatever runs next.
TEST(EventRegistryTable, WithoutATableNothingIsRegistered) {
  ASSERT_EQ(esInit(0), 0);  // at least one bin
  EXPECT_EQ(EventTableSize, 1);
  tSessionRec session;
  const uint32_t key = 1;
  ASSERT_EQ(esRegisterEvent(&session, kEventFileChanged, &key, 4), 0);
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(esInit(8), 1002);  // the old table and its registrations are gone
  EXPECT_EQ(EventHashTable, nullptr);
  EXPECT_EQ(esRegisterEvent(&session, kEventFileChanged, &key, 4), 1019);
  EXPECT_EQ(esFindSession(kEventFileChanged, &key, 4), nullptr);
  EXPECT_EQ(esRegisterMultiEvent(&session, kEventFileChanged, &key, 1), 1017);
  EXPECT_EQ(esAddEvent(&session, kEventFileChanged, &key, 4), 1017);
  ASSERT_EQ(esInit(8), 0);
}

// 0xC331 is 49969, so with ten bins the key belongs in bin 9.
TEST(EventRegistryTable, BinIsTheKeysCrcModuloTheBinCount) {
  ASSERT_EQ(esInit(10), 0);
  // CRC-16/CCITT of "123456789" from 0 is 0x31C3; CalcCRC answers it with its bytes exchanged.
  const char digits[] = "123456789";
  EXPECT_EQ(FindEventBin(digits, 9), &EventHashTable[0xC331 % 10]);
}

}  // namespace
