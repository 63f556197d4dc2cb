// Two tasks contend for an open-file record's locks on the test's clock: the holder moves the
// clock 100 ms at each of its turns, so the waiter's time-out falls at a known step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "task/tasktest.h"

namespace {

using tasktest::gLines;
using tasktest::gNow;

enum class Lock { Exclusive, Append, Shared };

struct Contention {
  _OFR* record = nullptr;
  Lock held = Lock::Exclusive;
  Lock wanted = Lock::Exclusive;
  int holderSteps = 0;        // turns after which the holder lets go (0: never before the waiter)
  // Results.
  bool holding = false;
  bool waiterDone = false;
  int waiterResult = -1;
  uint32_t waitedMs = 0;
  int16_t sessionLockWait = -1;  // the waiter's session state while it waited
};
Contention* gContention = nullptr;
tSessionRec gWaiterSession;

int Take(_OFR* record, Lock lock) {
  switch (lock) {
    case Lock::Exclusive: return WaitLockExclusive(record, 1);
    case Lock::Append: return WaitLockAppend(record, 1);
    case Lock::Shared: return WaitLockShared(record, 1);
  }
  return 0;
}

void Release(_OFR* record, Lock lock) {
  if (lock == Lock::Shared) {
    WaitUnlockShared(record);
  } else {
    WaitUnlockExclusive(record);
  }
}

int Holder(uint32_t) {
  Contention& c = *gContention;
  if (Take(c.record, c.held) != 1) return 0;
  c.holding = true;
  for (int step = 0; !c.waiterDone; ++step) {
    if (c.holderSteps != 0 && step == c.holderSteps) {
      Release(c.record, c.held);
      c.holding = false;
    }
    gNow += 100;
    GiveUpCPU();
    if (!c.waiterDone && gWaiterSession.lockWait != 0) {
      c.sessionLockWait = gWaiterSession.lockWait;
    }
  }
  if (c.holding) Release(c.record, c.held);
  return 0;
}

int Waiter(uint32_t) {
  Contention& c = *gContention;
  while (!c.holding) GiveUpCPU();
  const uint32_t start = gNow;
  c.waiterResult = Take(c.record, c.wanted);
  c.waitedMs = gNow - start;
  if (c.waiterResult == 1) Release(c.record, c.wanted);
  c.waiterDone = true;
  return 0;
}

int RunContention(void*) {
  tasktest::Spawn(Holder, nullptr, "holder task");
  // The kernel puts each task's context into sgd: the waiter runs in a session.
  tasktest::Spawn(Waiter, &gWaiterSession, "waiter task");
  tasktest::RunTasks();
  return 0;
}

class OFRLocks : public tasktest::TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    ASSERT_EQ(InitOFT(2), 0);
    tOLink link;
    link.link.volume = 1;
    link.link.dirID = 0xD123;
    link.link.name[0] = 6;
    std::memcpy(link.link.name + 1, "KRInfo", 6);
    link.type = kObjFolder;
    ASSERT_EQ(NewOFR(&record_, link, kForkSelectData), 0);
    WaitUnlockExclusive(record_);  // the open is finished
    gWaiterSession = tSessionRec();
    gWaiterSession.sessNum = 4;
  }
  void TearDown() override {
    sgd = nullptr;
    if (record_ != nullptr) {
      EXPECT_EQ(DropOFR(&record_, 0, nullptr), 0);
    }
    FreeOFT();
    TaskTest::TearDown();
  }
  Contention Run(Lock held, Lock wanted, int holderSteps) {
    Contention c;
    c.record = record_;
    c.held = held;
    c.wanted = wanted;
    c.holderSteps = holderSteps;
    gContention = &c;
    EXPECT_EQ(RunInSessions(RunContention), 0);
    gContention = nullptr;
    return c;
  }
  // A kernel whose context global is the current session.
  static int RunInSessions(tZQTaskMainProc main) {
    return ZQTaskMain(4u << 20, reinterpret_cast<void**>(&sgd), 0, main, nullptr);
  }
  static std::vector<std::string> ReportLines() {
    std::vector<std::string> out;
    for (const std::string& l : gLines) {
      const size_t close = l.find("] ");
      if (l.rfind("[", 0) == 0 && close != std::string::npos) out.push_back(l.substr(close + 2));
    }
    return out;
  }

  _OFR* record_ = nullptr;
};

// A waiter gives up once more than its ticks have passed (60 s for the exclusive and append
// locks, 10 s for the shared lock; the holder's steps are 100 ms) and names the holder.
TEST_F(OFRLocks, SecondTaskTimesOutWithTheOwnerReport) {
  struct Row {
    Lock held;
    Lock wanted;
    uint32_t timeoutMs;
    int16_t lockWait;
    std::vector<std::string> report;
  };
  const Row rows[] = {
      {Lock::Exclusive, Lock::Exclusive, 60000, kLockWaitExclusive,
       {"Error: Timeout waiting for exclusive lock to be released [0001,0000D123,KRInfo]. "
        "Sess 4",
        "(exclusive lock is owned by 'holder task'.) Sess 4"}},
      {Lock::Exclusive, Lock::Append, 60000, kLockWaitExclusive,
       {"Error: Timeout waiting for exclusive lock to be released [0001,0000D123,KRInfo]. "
        "Sess 4",
        "(exclusive lock is owned by 'holder task'.) Sess 4"}},
      {Lock::Exclusive, Lock::Shared, 10000, kLockWaitShared,
       {"Error: Timeout waiting for shared lock [0001,0000D123,KRInfo]. Sess 4",
        "Exclusive lock is owned by 'holder task'. Sess 4"}},
      {Lock::Shared, Lock::Exclusive, 60000, kLockWaitExclusive,
       {"Error: Timeout waiting for shared lock to be released [0001,0000D123,KRInfo]. Sess 4",
        "Shared lock is owned by 'holder task' (count is 1). Sess 4"}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    gLines.clear();
    const Contention c = Run(row.held, row.wanted, 0);
    EXPECT_EQ(c.waiterResult, 0);
    // The first check past the time-out gives up: within one of the holder's steps.
    EXPECT_GT(c.waitedMs, row.timeoutMs);
    EXPECT_LE(c.waitedMs, row.timeoutMs + 200);
    EXPECT_EQ(c.sessionLockWait, row.lockWait);
    EXPECT_EQ(ReportLines(), row.report);
    // Nothing is left held.
    EXPECT_EQ(record_->exclCount, 0);
    EXPECT_EQ(record_->sharedCount, 0);
    EXPECT_EQ(gWaiterSession.lockWait, 0);
  }
}

// A holder that lets go in time hands the lock over without a report.
TEST_F(OFRLocks, WaiterGetsTheLockWhenTheHolderLetsGo) {
  const std::pair<Lock, Lock> rows[] = {{Lock::Exclusive, Lock::Exclusive},
                                        {Lock::Exclusive, Lock::Shared},
                                        {Lock::Shared, Lock::Exclusive}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    gLines.clear();
    const Contention c = Run(rows[i].first, rows[i].second, 50);
    EXPECT_EQ(c.waiterResult, 1);
    EXPECT_GE(c.waitedMs, 5000u);
    EXPECT_LT(c.waitedMs, 6000u);
    EXPECT_TRUE(ReportLines().empty());
    EXPECT_EQ(record_->exclCount, 0);
    EXPECT_EQ(record_->sharedCount, 0);
  }
}

// Shared holders share; without waiting, an exclusive request against them and a shared request
// against another task's exclusive lock answer 0 at once and leave no count behind.
int NoWaitBody(uint32_t) {
  Contention& c = *gContention;
  c.waiterResult = WaitLockShared(c.record, 0);  // the holder task's exclusive lock blocks it
  c.waitedMs = uint32_t(c.record->sharedCount);
  c.waiterDone = true;
  return 0;
}

int NoWaitMain(void*) {
  Contention& c = *gContention;
  const uint32_t holder = tasktest::Spawn(
      [](uint32_t) -> int {
        Contention& k = *gContention;
        if (WaitLockExclusive(k.record, 0) != 1) return 0;
        k.holding = true;
        while (!k.waiterDone) GiveUpCPU();
        WaitUnlockExclusive(k.record);
        return 0;
      },
      nullptr, "holder task");
  (void)holder;
  tasktest::Spawn(
      [](uint32_t id) -> int {
        while (!gContention->holding) GiveUpCPU();
        return NoWaitBody(id);
      },
      nullptr, "waiter task");
  (void)c;
  tasktest::RunTasks();
  return 0;
}

TEST_F(OFRLocks, NoWaitRequestsAnswerAtOnce) {
  Contention c;
  c.record = record_;
  gContention = &c;
  ASSERT_EQ(RunInSessions(NoWaitMain), 0);
  gContention = nullptr;
  EXPECT_EQ(c.waiterResult, 0);
  EXPECT_EQ(c.waitedMs, 0u);  // the shared count after the refusal
  EXPECT_EQ(record_->sharedCount, 0);
  EXPECT_EQ(record_->exclCount, 0);
}

// Waiting keeps the session's link alive until the time has passed, and not at all once the
// server has stopped.
int gLinkIdles = 0;
int gServerActive = 1;
uint32_t gWaitedMs = 0;
int gWaitTicks = 0;
int gWaitSecs = 0;

int WaitBody(uint32_t) {
  const uint32_t start = gNow;
  if (gWaitTicks > 0) WaitTicks(gWaitTicks);
  if (gWaitSecs > 0) WaitSecs(gWaitSecs);
  gWaitedMs = gNow - start;
  return 0;
}

int RunWait(void*) {
  tasktest::Spawn(WaitBody, nullptr, "waiting task");
  tasktest::RunTasks();
  return 0;
}

TEST_F(OFRLocks, WaitingKeepsTheLinkAliveUntilTheTimeHasPassed) {
  SetOpenObjLinkIdle([] { ++gLinkIdles; });
  SetOpenObjServerActive([] { return gServerActive; });
  tasktest::gIdleStep = 10;
  struct Row {
    int ticks, secs, active;
    uint32_t atLeastMs, atMostMs;
    bool idles;
  };
  const Row rows[] = {
      {30, 0, 1, 500, 600, true},
      {0, 2, 1, 2000, 2200, true},
      {30, 0, 0, 0, 0, false},
      {0, 2, 0, 0, 0, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    gLinkIdles = 0;
    gWaitTicks = rows[i].ticks;
    gWaitSecs = rows[i].secs;
    gServerActive = rows[i].active;
    ASSERT_EQ(RunInSessions(RunWait), 0);
    EXPECT_GE(gWaitedMs, rows[i].atLeastMs);
    EXPECT_LE(gWaitedMs, rows[i].atMostMs);
    EXPECT_EQ(gLinkIdles > 0, rows[i].idles);
  }
  SetOpenObjLinkIdle(nullptr);
  SetOpenObjServerActive(nullptr);
}

}  // namespace
