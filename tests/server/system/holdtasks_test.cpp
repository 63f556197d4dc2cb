// The snapshot hold with real tasks on the kernel: SysMon, SysWork and SysJobs park at the top of
// their passes, a session parks at the start of its request pass, waiting sessions and the two
// tasks that never park keep running; the hold completes only when the busy session has parked,
// and its auto-release frees every parked task.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "poadmin/audit/dirproc.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/system/maintenance.h"
#include "server/system/uipump.h"
#include "task/tasktest.h"

namespace {

bool gStop = false;
bool gRequestArrives = false;
int gParkedSessions = 0;
int gPassesWhileHeld = 0;

// SysMon, SysWork and SysJobs: a pass every 10 ticks, parking at its top.
int WorkingTask(uint32_t) {
  ++nServerTasks;
  while (!gStop) {
    if (HotBackup.state != kHoldNone) HoldTaskForBackup(" Sys");
    ZQTaskYield(10, 0);
  }
  --nServerTasks;
  return 0;
}

// SysUI: advances the hold and flushes once every task is held.
int UITask(uint32_t) {
  ++nServerTasks;
  while (!gStop) {
    SysUIHoldStep();
    ZQTaskYield(1, 0);
  }
  --nServerTasks;
  return 0;
}

// SysStats never parks: it keeps running during the hold.
int StatsTask(uint32_t) {
  ++nServerTasks;
  while (!gStop) {
    if (HotBackup.state == kHoldHeld) ++gPassesWhileHeld;
    ZQTaskYield(5, 0);
  }
  --nServerTasks;
  return 0;
}

// A session waiting for a call: it neither counts nor parks.
int WaitingSession(uint32_t) {
  ++nServerTasks;
  while (!gStop) ZQTaskYield(30, 0);
  --nServerTasks;
  return 0;
}

// A session in a call: busy until its next request arrives, which it starts by parking.
int BusySession(uint32_t) {
  ++nServerTasks;
  while (!gStop) {
    if (gRequestArrives) {
      gRequestArrives = false;
      if (HotBackup.state == kHoldRequested) {
        ++gParkedSessions;
        HoldTaskForBackup("Session");
      }
    }
    ZQTaskYield(2, 0);
  }
  --nServerTasks;
  return 0;
}

int Controller(uint32_t) {
  // Let everyone start.
  ZQTaskYield(20, 0);
  EXPECT_EQ(nServerTasks, 8);
  EXPECT_EQ(HoldServerTasks(3600), 1);
  // SysMon, SysWork and SysJobs park; the busy session has not yet.
  ZQTaskYield(60, 0);
  EXPECT_EQ(HotBackup.held, 3);
  EXPECT_EQ(HotBackup.state, kHoldRequested);
  gRequestArrives = true;
  for (int i = 0; i < 100 && HotBackup.state != kHoldHeld; ++i) ZQTaskYield(2, 0);
  EXPECT_EQ(HotBackup.state, kHoldHeld);
  EXPECT_EQ(HotBackup.held, 4);
  EXPECT_EQ(gParkedSessions, 1);
  // The hold lasts; the tasks that never park go on.
  ZQTaskYield(600, 0);
  EXPECT_EQ(HotBackup.state, kHoldHeld);
  EXPECT_GT(gPassesWhileHeld, 0);
  // It ends by itself.
  for (int i = 0; i < 400 && HotBackup.state != kHoldNone; ++i) ZQTaskYield(10, 0);
  EXPECT_EQ(HotBackup.state, kHoldNone);
  gStop = true;
  return 0;
}

// A fast shutdown during a hold ends it at once: the parked tasks leave their wait and stop.
int FastShutdownController(uint32_t) {
  ZQTaskYield(20, 0);
  EXPECT_EQ(HoldServerTasks(3600), 1);
  ZQTaskYield(60, 0);
  EXPECT_EQ(HotBackup.held, 3);
  RequestFastShutdown();
  EXPECT_EQ(HotBackup.state, kHoldNone);
  EXPECT_EQ(ServerActive, 0);
  gStop = true;
  return 0;
}

int FastShutdownMain(void*) {
  tasktest::Spawn(WorkingTask, nullptr, "SysMon");
  tasktest::Spawn(WorkingTask, nullptr, "SysWork");
  tasktest::Spawn(WorkingTask, nullptr, "SysJobs");
  tasktest::Spawn(UITask, nullptr, "SysUI");
  tasktest::Spawn(StatsTask, nullptr, "SysStats");
  tasktest::Spawn(BusySession, nullptr, "Sess 1");
  tasktest::Spawn(FastShutdownController, nullptr, "Controller");
  tasktest::RunTasks();
  return 0;
}

int HoldMain(void*) {
  tasktest::Spawn(WorkingTask, nullptr, "SysMon");
  tasktest::Spawn(WorkingTask, nullptr, "SysWork");
  tasktest::Spawn(WorkingTask, nullptr, "SysJobs");
  tasktest::Spawn(UITask, nullptr, "SysUI");
  tasktest::Spawn(StatsTask, nullptr, "SysStats");
  tasktest::Spawn(WaitingSession, nullptr, "Sess 1");
  tasktest::Spawn(WaitingSession, nullptr, "Sess 2");
  tasktest::Spawn(BusySession, nullptr, "Sess 3");
  tasktest::Spawn(Controller, nullptr, "Controller");
  tasktest::RunTasks();
  return 0;
}

class HoldTasks : public tasktest::TaskTest {};

TEST_F(HoldTasks, CompletesOnceEveryWorkingTaskAndTheBusySessionHaveParked) {
  gStop = gRequestArrives = false;
  gParkedSessions = gPassesWhileHeld = 0;
  int flushes = 0;
  static int* counter = nullptr;
  counter = &flushes;
  void (*savedFlush)() = gHoldFlushProc;
  gHoldFlushProc = [] { ++*counter; };
  const tSysClock savedClock = gSysClock;
  gSysClock.ticks = [] { return ZQTaskRoughTickCount(1); };
  InitHotBackup();
  nServerTasks = 0;
  ActiveSessions = 3;
  SessionsToHold = 1;
  ASSERT_EQ(Run(HoldMain), 0);
  gHoldFlushProc = savedFlush;
  gSysClock = savedClock;
  nServerTasks = ActiveSessions = SessionsToHold = 0;
  EXPECT_EQ(flushes, 1);
  const auto has = [](const std::string& text) {
    return std::any_of(tasktest::gLines.begin(), tasktest::gLines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("Snapshot Hold Initiated"));
  EXPECT_TRUE(has("Snapshot Hold Succeeded ["));
  EXPECT_TRUE(has("Snapshot Hold Expired"));
  EXPECT_FALSE(has("Snapshot Hold Terminated"));
}

TEST_F(HoldTasks, FastShutdownDuringAHoldTerminatesIt) {
  gStop = gRequestArrives = false;
  InitHotBackup();
  nServerTasks = 0;
  ActiveSessions = 1;
  SessionsToHold = 1;
  ServerActive = 1;
  ASSERT_EQ(Run(FastShutdownMain), 0);
  ServerActive = 1;
  gAuditExitLevel = 0;
  nServerTasks = ActiveSessions = SessionsToHold = 0;
  const auto has = [](const std::string& text) {
    return std::any_of(tasktest::gLines.begin(), tasktest::gLines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("Fast Shutdown Requested"));
  EXPECT_TRUE(has("Snapshot Hold Terminated"));
  EXPECT_FALSE(has("Snapshot Hold Succeeded"));
}

}  // namespace

// SysUI's wait in its pass: without "Burn" (or with 0, the low priority's pace) it sleeps until a
// task wakes it, however long that takes; with Burn it looks again after that many ticks.
uint32_t gUITask = 0;
uint32_t gWokenAt = 0;
uint32_t gReturnedAt = 0;
uint32_t gStartedAt = 0;

int PumpingUI(uint32_t taskID) {
  gUITask = taskID;
  gStartedAt = ZQTaskRoughTickCount(1);
  QVSEvents();
  gReturnedAt = ZQTaskRoughTickCount(1);
  return 0;
}

int LateWaker(uint32_t) {
  ZQTaskYield(500, 0);
  gWokenAt = ZQTaskRoughTickCount(1);
  ZQTaskWake(gUITask, 1);
  return 0;
}

int PumpMain(void*) {
  tasktest::Spawn(PumpingUI, nullptr, "SysUI");
  tasktest::Spawn(LateWaker, nullptr, "Waker");
  tasktest::RunTasks();
  return 0;
}

TEST_F(HoldTasks, SysUIWaitsUntilWokenOrForItsBurnSetting) {
  struct Case {
    const char* ini;
    uint32_t pace;
  };
  for (const Case& c : {Case{"", 0}, Case{"Burn=0\r\n", 0}, Case{"Burn=-1\r\n", 0},
                        Case{"Burn=30\r\n", 30}}) {
    SCOPED_TRACE(c.ini);
    Backend(1, c.ini);
    ResetQVSEventsForTests();
    gUITask = gWokenAt = 0;
    gReturnedAt = 0;
    ASSERT_EQ(Run(PumpMain), 0);
    EXPECT_EQ(QVSEventsPace(), c.pace);
    ASSERT_NE(gWokenAt, 0u);
    if (c.pace == 0) {
      EXPECT_GE(gReturnedAt, gWokenAt);  // only the wake-up ended the wait
    } else {
      EXPECT_GE(gReturnedAt - gStartedAt, c.pace);
      EXPECT_LT(gReturnedAt, gWokenAt);
    }
    TearDown();
    SetUp();
  }
  ResetQVSEventsForTests();
}
