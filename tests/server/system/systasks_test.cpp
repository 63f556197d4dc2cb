// The system tasks' periodic work on a clock the tests move: the daily audit window and its
// countdown, the audit queue and who may fill it, the memory watch, the snapshot hold's states
// and auto-release, the service requests, the load figures and the statistics text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "seams/server/engineseam.h"
#include "server/system/crashcontext.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/system/service.h"
#include "server/system/maintenance.h"
#include "server/system/status.h"
#include "server/retrieval/monitorrows.h"
#include "server/system/systasks.h"
#include "tests/printcapture.h"

namespace {

constexpr uint32_t kDay = 86400;
constexpr uint32_t kHour = 3600;
// A midnight, seconds since 1904.
constexpr uint32_t kToday = 3'900'000'000u - 3'900'000'000u % kDay;

// The fake clock's two readings: gNow in seconds since 1904, gTicks in sixtieths of a second. They
// move independently and no fixture code rewinds them, so a test that needs a certain time sets
// gNow itself and moves gTicks only by relative steps.
uint32_t gNow = kToday;
uint32_t gTicks = 1000;
// Shared by the whole binary and not reset between tests, so a memory test must fill in both addr
// and app before its first check.
tPlatformMemoryStatus gMemory{};

class SysTasks : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = gSysClock;
    savedMemory_ = gMemoryStatusProc;
    savedFlush_ = gHoldFlushProc;
    savedHook_ = gPrintfHook;
    // The hooks are plain function pointers, so the lambdas may capture nothing; that is why what
    // they read or count lives in globals or static members.
    gSysClock = {[] { return gNow; }, [] { return gTicks; }};
    gMemoryStatusProc = [](tPlatformMemoryStatus* status) {
      *status = gMemory;
      return true;
    };
    gHoldFlushProc = [] { ++flushes; };
    // A static member outlives each test's fixture object, so the count has to be cleared here.
    flushes = 0;
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
    ResetMaintenanceForTests();
    InitHotBackup();
    QVSServiceRequest = 0;
    sgd = nullptr;
    MemoryProtect = 0;
  }
  void TearDown() override {
    gSysClock = saved_;
    gMemoryStatusProc = savedMemory_;
    gHoldFlushProc = savedFlush_;
    gPrintfHook = savedHook_;
    ResetMaintenanceForTests();
    InitHotBackup();
    sgd = nullptr;
    MemoryProtect = 0;
    // These counters are set back to zero, not to saved values; a test that needs sessions or
    // tasks has to set them itself.
    MaxSessions = 0;
    nServerTasks = ActiveSessions = SessionsToHold = 0;
  }
  // Counts occurrences of the text, not whole lines, in everything captured since SetUp or the
  // last clear. The counts are therefore running totals: an expected 1 after a second call means
  // that the second call printed nothing.
  static size_t Lines(const std::string& text) {
    size_t count = 0;
    const std::string& out = printcapture::gPrinted;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
      ++count;
    return count;
  }
  static inline int flushes = 0;

 private:
  tSysClock saved_{};
  bool (*savedMemory_)(tPlatformMemoryStatus*) = nullptr;
  void (*savedFlush_)() = nullptr;
  int (*savedHook_)(const char*, va_list) = nullptr;
};

// ---- The audit window ----

struct WindowCase {
  const char* what;
  uint32_t now, last;
  // Hours of the day, with end exclusive: 2 and 5 cover 02:00 to 04:59, which the case names write
  // as 2-4. A start above the end crosses midnight, and an end of 0 means that the window has no
  // closing hour.
  int16_t start, end;
  bool inside;
  uint32_t opening;  // after the audit (when inside) or as it stands
};

// What counts is whether an audit has run since the latest opening, not how long ago it was. With
// closing 0 at 10:00, an audit at 03:00 satisfies today's 02:00 opening, but one at 01:00 came
// before it and another is due at once.
TEST_F(SysTasks, AuditWindowTable) {
  const WindowCase cases[] = {
      {"2-4 at 03:00 after yesterday's 02:30: at once, then tomorrow 02:00", kToday + 3 * kHour,
       kToday - kDay + 2 * kHour + 1800, 2, 5, true, kToday + kDay + 2 * kHour},
      {"2-4 at 05:00 after yesterday's 02:30: tomorrow 02:00", kToday + 5 * kHour,
       kToday - kDay + 2 * kHour + 1800, 2, 5, false, kToday + kDay + 2 * kHour},
      {"2-4 at 01:00 after yesterday's 02:30: today 02:00", kToday + kHour,
       kToday - kDay + 2 * kHour + 1800, 2, 5, false, kToday + 2 * kHour},
      {"2-4 at 03:00 after today's 02:10: tomorrow 02:00", kToday + 3 * kHour,
       kToday + 2 * kHour + 600, 2, 5, false, kToday + kDay + 2 * kHour},
      {"closing 0, none in the last 24 hours: at once, then tomorrow 02:00",
       kToday + 10 * kHour, kToday - 2 * kDay, 2, 0, true, kToday + kDay + 2 * kHour},
      {"closing 0, one at 03:00 today: tomorrow 02:00", kToday + 10 * kHour,
       kToday + 3 * kHour, 2, 0, false, kToday + kDay + 2 * kHour},
      {"closing 0, one at 01:00 today: at once", kToday + 10 * kHour, kToday + kHour, 2, 0, true,
       kToday + kDay + 2 * kHour},
      {"22-2 (across midnight) at 23:00, none before: at once", kToday + 23 * kHour,
       kToday - 3 * kDay, 22, 3, true, kToday + kDay + 22 * kHour},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.what);
    tAuditWindow window = ComputeAuditWindow(c.now, c.last, c.start, c.end);
    EXPECT_EQ(window.inside, c.inside);
    if (window.inside) {
      // The audit stamps now as the last audit; the window is computed again.
      window = ComputeAuditWindow(c.now, c.now, c.start, c.end);
      EXPECT_FALSE(window.inside);
    }
    EXPECT_EQ(window.opening, c.opening);
    // The opening must lie strictly in the future, since the countdown sleeps until it; an opening
    // at or before now would leave nothing to wait for.
    EXPECT_GT(window.opening, c.now);
  }
}

TEST_F(SysTasks, AuditWindowEndsForALastAuditFarAhead) {
  // The last audit is 16 seconds below the 32-bit limit, later than the last 02:00 that the type
  // can hold. Stepping forward day by day would wrap around before passing it, so this checks that
  // the calculation returns at all, and without starting an audit.
  const tAuditWindow window = ComputeAuditWindow(kToday, 0xFFFFFFF0u, 2, 5);
  EXPECT_FALSE(window.inside);
}

// Outside its window the audit step reports the next opening and sleeps until then; the
// countdown runs out exactly at the opening.
TEST_F(SysTasks, CountdownRunsToTheNextOpening) {
  gNow = kToday + 5 * kHour;
  SysProfile.lastAuditTime = kToday + 2 * kHour + 1800;
  SysProfile.auditStartHour = 2;
  SysProfile.auditEndHour = 5;
  // Nothing has been scheduled since SetUp's reset, so the step is due; the first CheckAudit works
  // out the window and starts the countdown.
  EXPECT_TRUE(AuditWorkDue());
  CheckAudit();
  EXPECT_EQ(Lines("Next scheduled audit: "), 1u);
  EXPECT_EQ(SysProfile.lastAuditTime, kToday + 2 * kHour + 1800);  // no audit ran
  // From 05:00 to 02:00 tomorrow is 21 hours, or 75,600 seconds, which at 60 ticks a second makes
  // 4,536,000 ticks.
  const uint32_t toOpening = (kDay - 3 * kHour) * 60;
  EXPECT_EQ(TicksToNextAudit(), toOpening);
  EXPECT_FALSE(AuditWorkDue());
  // Only the ticks move here; gNow stays at 05:00. The countdown depends on ticks alone, while the
  // window is computed from the seconds clock.
  gTicks += toOpening - 1;
  EXPECT_EQ(TicksToNextAudit(), 1u);
  gTicks += 1;
  EXPECT_TRUE(AuditWorkDue());
  // The audit hours changed: the window is computed again at once.
  CheckAudit();
  // By gNow it is still 05:00, outside the window, so CheckAudit has started a fresh countdown
  // instead of an audit. ScheduleNextAudit then drops that countdown, which makes the step due
  // again immediately.
  EXPECT_FALSE(AuditWorkDue());
  ScheduleNextAudit();
  EXPECT_TRUE(AuditWorkDue());
}

// ---- The audit queue ----

TEST_F(SysTasks, OnlyAnAdministratorQueuesAudits) {
  tSessionRec user{};
  user.state = 6;
  // User IDs are stored as a length byte followed by the text. The literal is split because d and
  // e are hex digits and would otherwise be read as part of the \x04 escape.
  std::memcpy(user.userID, "\x04" "demo", 5);
  AdminUserID[0] = 5;
  std::memcpy(AdminUserID + 1, "admin", 5);
  sgd = &user;
  // Argument 0 asks for the full audit, another number for a single one; the result is 1 when
  // accepted and 0 when refused. A refusal must leave the flag, the queue and the console
  // untouched.
  EXPECT_EQ(AppendToAuditQueue(0), 0);
  EXPECT_EQ(AppendToAuditQueue(77), 0);
  EXPECT_EQ(ForceAudit, 0);
  EXPECT_EQ(AuditQueueLength(), 0);
  EXPECT_EQ(Lines("audit requested"), 0u);

  tSessionRec admin = user;
  // Six bytes are the length byte and the five letters of the administrator's ID. The match with
  // AdminUserID is what gives the right; the state is the same as the refused user's.
  std::memcpy(admin.userID, AdminUserID, 6);
  admin.clientID = 4242;
  sgd = &admin;
  EXPECT_EQ(AppendToAuditQueue(0), 1);
  EXPECT_EQ(ForceAudit, 1);
  EXPECT_EQ(Lines("Full audit requested"), 1u);
  EXPECT_EQ(AppendToAuditQueue(77), 1);
  // The length is 1 after two accepted requests because the full audit is recorded in ForceAudit
  // and takes no place in the queue.
  EXPECT_EQ(AuditQueueLength(), 1);
  EXPECT_EQ(Lines("Single audit requested [77]"), 1u);
  PopAuditQueue();
  EXPECT_EQ(AuditQueueLength(), 0);
  // TearDown does not clear this global, so the test does, or later tests would still have an
  // administrator.
  AdminUserID[0] = 0;
}

// ---- Memory ----

TEST_F(SysTasks, LowMemoryProtectsOnceAndRecovers) {
  MaxSessions = 2;  // threshold 70000
  // Ample address space, so that at first only the app figure can be short.
  gMemory.addr = 1e12;
  gMemory.app = 60000;
  CheckMemory();
  EXPECT_EQ(MemoryProtect, 1);
  EXPECT_EQ(RoughFreeMem, 60000u);
  CheckMemory();
  EXPECT_EQ(Lines("Server is low on memory, limiting allocations"), 1u);
  // The limit itself counts as enough: 69999 keeps the protection on, 70000 lifts it.
  gMemory.app = 69999;
  CheckMemory();
  EXPECT_EQ(MemoryProtect, 1);
  gMemory.app = 70000;
  CheckMemory();
  EXPECT_EQ(MemoryProtect, 0);
  EXPECT_EQ(Lines("Server memory recovered."), 1u);
  EXPECT_EQ(Lines("low on address space"), 0u);
  // Address space is watched separately and only warned about: it stays at 40000 for the rest of
  // the test, yet MemoryProtect is still 0 at the end.
  gMemory.addr = 40000;
  CheckMemory();
  EXPECT_EQ(Lines("Server is low on address space: 40000 bytes available."), 1u);
  // Many sessions: the threshold stops at 10000000.
  MaxSessions = 5000;
  // One byte above the ceiling. If the threshold kept growing with the session count, 5000
  // sessions would make this figure count as low.
  gMemory.app = 10000001;
  CheckMemory();
  EXPECT_EQ(MemoryProtect, 0);
}

TEST_F(SysTasks, BackgroundPassRunsOnceAMinute) {
  MaxSessions = 2;
  gMemory.addr = 1e12;
  gMemory.app = 60000;
  gNow = kToday + 100;
  BackgroundProcessing();
  EXPECT_EQ(NextVolCheck, kToday + 160);
  EXPECT_EQ(SysJobsSleepTicks(gNow, false), 60u * 60);
  EXPECT_EQ(SysJobsSleepTicks(gNow, true), 180u);
  // Memory stays low throughout, so clearing the flag turns it into a marker: it returns to 1 only
  // if a pass really ran. The pass at second 100 set the next for 160, so 159 does nothing and 160
  // runs.
  MemoryProtect = 0;
  gNow += 59;
  BackgroundProcessing();
  EXPECT_EQ(MemoryProtect, 0);  // not yet
  gNow += 1;
  BackgroundProcessing();
  EXPECT_EQ(MemoryProtect, 1);
  MinuteTrigger();
  // The pass just made would allow another 3600 ticks of sleep; the trigger cuts that to a single
  // tick.
  EXPECT_EQ(SysJobsSleepTicks(gNow, false), 1u);
}

// ---- The snapshot hold ----

TEST_F(SysTasks, HoldTicksOutsideTheRangeGiveAnHour) {
  // Accepted values run from 60 to 216000 ticks, one second to one hour. Anything outside is
  // replaced by 3600 ticks, which is one minute, and not clamped to the nearer end.
  const struct {
    int32_t asked, used;
  } cases[] = {{30, 3600}, {59, 3600}, {60, 60}, {216000, 216000}, {216001, 3600},
               {300000, 3600}, {-5, 3600}, {600, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // The previous round's hold is still active and would make the next request fail.
    InitHotBackup();
    EXPECT_EQ(HoldServerTasks(c.asked), 1);
    EXPECT_EQ(HotBackup.autoRelease, c.used);
    EXPECT_EQ(HoldServerTasks(c.asked), 0);  // one at a time
  }
}

TEST_F(SysTasks, HoldCompletesWhenEveryWorkingTaskHasParked) {
  // Five system tasks and three session tasks, of which one is in a call.
  nServerTasks = 8;
  ActiveSessions = 3;
  SessionsToHold = 1;
  EXPECT_EQ(HoldServerStatus(), 0);
  ASSERT_EQ(HoldServerTasks(3600), 1);
  EXPECT_EQ(Lines("Snapshot Hold Initiated"), 1u);
  EXPECT_EQ(HoldServerStatus(), 1);
  // SysMon, SysWork and SysJobs park; the busy session has not yet.
  for (int i = 0; i < 3; ++i) {
    // The test plays the parking tasks: each one counts itself in held and then has the state
    // checked again.
    ++HotBackup.held;
    UpdateServerHoldState();
    SysUIHoldStep();
  }
  EXPECT_EQ(HotBackup.state, kHoldRequested);
  EXPECT_EQ(flushes, 0);
  gTicks += 600;  // ten seconds
  ++HotBackup.held;
  UpdateServerHoldState();
  EXPECT_EQ(HotBackup.state, kHoldAllHeld);
  // Each step makes one transition: the first flushes, the second announces the hold. The flush
  // must come only after all have parked, and once only.
  SysUIHoldStep();
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(HotBackup.state, kHoldFlushed);
  SysUIHoldStep();
  EXPECT_EQ(HotBackup.state, kHoldHeld);
  // The auto-release counts from the request, not from completion: 3600 ticks less the 600 already
  // gone leaves 3000, or 50 seconds.
  EXPECT_EQ(Lines("Snapshot Hold Succeeded [50 seconds to auto-release]"), 1u);
  EXPECT_EQ(HoldServerStatus(), 2);
  SysUIHoldStep();
  EXPECT_EQ(flushes, 1);
  // It ends by itself at its auto-release.
  gTicks += 2999;
  SysUIHoldStep();
  EXPECT_EQ(HotBackup.state, kHoldHeld);
  gTicks += 1;
  SysUIHoldStep();
  EXPECT_EQ(HotBackup.state, kHoldNone);
  EXPECT_EQ(Lines("Snapshot Hold Expired"), 1u);
  // An expired hold is already over, so a release finds nothing to end and prints nothing.
  EXPECT_EQ(ReleaseHeldTasks(), 0);
  EXPECT_EQ(Lines("Snapshot Hold Terminated"), 0u);
}

// No task ever parks here. The time limit applies in the requested state too, so a stuck session
// cannot keep the server on hold, and nothing is flushed.
TEST_F(SysTasks, HoldThatNeverCompletesStillEnds) {
  nServerTasks = 8;
  ActiveSessions = 3;
  SessionsToHold = 3;
  ASSERT_EQ(HoldServerTasks(60), 1);
  gTicks += 60;
  SysUIHoldStep();
  EXPECT_EQ(HotBackup.state, kHoldNone);
  EXPECT_EQ(Lines("Snapshot Hold Expired"), 1u);
  EXPECT_EQ(flushes, 0);
}

TEST_F(SysTasks, ReleaseBeforeTheEndTerminates) {
  ASSERT_EQ(HoldServerTasks(3600), 1);
  EXPECT_EQ(ReleaseHeldTasks(), 1);
  EXPECT_EQ(Lines("Snapshot Hold Terminated"), 1u);
  EXPECT_EQ(HotBackup.state, kHoldNone);
  EXPECT_EQ(HotBackup.autoRelease, 3600);
}

// ---- Service requests ----

TEST_F(SysTasks, ServiceRequestsAreServedAndAnswered) {
  for (int request : {kServicePause, kServiceContinue, kServiceResync}) {
    SCOPED_TRACE(request);
    QVSServiceRequest = request;
    CheckServiceRequests();
    EXPECT_EQ(QVSServiceRequest.load(), kServiceDone);
  }
  EXPECT_EQ(Lines("Recognized incoming NT Service request."), 3u);
  // Values that are not requests for this code must stay as they are; overwriting them with the
  // done mark would falsely answer them.
  for (int other : {0, 6, 7, 9, -1}) {
    QVSServiceRequest = other;
    CheckServiceRequests();
    EXPECT_EQ(QVSServiceRequest.load(), other);
  }
  EXPECT_EQ(Lines("Recognized incoming NT Service request."), 3u);
}

// ---- Load figures and texts ----

TEST_F(SysTasks, UsageOfLoadFigures) {
  const struct {
    double load;
    uint16_t usage;
  } cases[] = {{0, 0},        {49, 0},       {50, 1},        {500, 10},    {750, 17},
               {1000, 25},    {5500, 52},    {10000, 80},    {55000, 85},  {100000, 90},
               {525000, 94},  {950000, 99},  {950001, 100},  {1000000, 100}};
  for (const auto& c : cases) EXPECT_EQ(CalcUsage(c.load), c.usage) << c.load;
  EXPECT_EQ(LoadText(0), "<1\u00B5s");
  EXPECT_EQ(LoadText(750), "750\u00B5s");
  EXPECT_EQ(LoadText(5500), "5ms");
  EXPECT_EQ(UsageText(0), "Idle");
  EXPECT_EQ(UsageText(17), "17%");
  EXPECT_STREQ(PriorityName(0), "High");
  EXPECT_STREQ(PriorityName(2), "Low");
  EXPECT_STREQ(PriorityName(3), "???");
}

TEST_F(SysTasks, SummaryTitle) {
  tZQServerStats stats{};
  stats.rates[kRateLoad] = 750;
  stats.rates[kRateUsage] = 17;
  stats.busyOtherSessions = 1;
  stats.busyNetSessions = 2;
  stats.serverPriority = 1;
  // A last argument of -1 leaves out the TC part altogether; any session counts are shown as other
  // sessions plus network sessions.
  EXPECT_EQ(SummaryTitle("Srv", stats, -1),
            "Srv  Msgs:0+0+0 Sess:1+2 Load:750\u00B5s(17%) Pri: Medium");
  EXPECT_EQ(SummaryTitle("Srv", stats, 40),
            "Srv  Msgs:0+0+0 Sess:1+2 Load:750\u00B5s(17%) [TC:40%]  Pri: Medium");
}

TEST_F(SysTasks, DurationText) {
  EXPECT_EQ(CalcDuration(0), "0 hours 0 minutes 0 seconds");
  EXPECT_EQ(CalcDuration(3661), "1 hour 1 minute 1 second");
  // Hours are not carried into days: 90061 seconds is 25 * 3600 + 61. Only a count of exactly 1
  // takes the singular, so 0 reads as a plural.
  EXPECT_EQ(CalcDuration(90061), "25 hours 1 minute 1 second");
  EXPECT_EQ(CalcDuration(7322), "2 hours 2 minutes 2 seconds");
}

TEST_F(SysTasks, StatisticsText) {
  tStatistics s{};
  s.network.logins = 12;
  s.network.bytesUp = 3000;
  s.network.connectSeconds = 3720;
  s.deliveries = 7;
  s.recoveries = 1;
  s.rejectedSessions = 2;
  const std::string usage0 =
      " Total Logins       = 0\n Total Opens        = 0\n Total Closes       = 0\n"
      " Total Creates      = 0\n Total Submits      = 0\n Total DirSearches  = 0\n"
      " Total Timeouts     = 0\n Total Failed UIs   = 0\n Bytes Uploaded     = 0\n"
      " Bytes Downloaded   = 0\n Total Connect      = 0 hours 0 minutes 0 seconds\n";
  const std::string network =
      " Total Logins       = 12\n Total Opens        = 0\n Total Closes       = 0\n"
      " Total Creates      = 0\n Total Submits      = 0\n Total DirSearches  = 0\n"
      " Total Timeouts     = 0\n Total Failed UIs   = 0\n Bytes Uploaded     = 3000\n"
      " Bytes Downloaded   = 0\n Total Connect      = 1 hour 2 minutes 0 seconds\n";
  const std::string expected =
      "\nRemote user statistics:\n" + usage0 + "\nNetwork user statistics:\n" + network +
      "\nCLUI statistics:\n" + usage0 +
      "\nServer statistics:\n Total Deliveries   = 7\n Recoveries         = 1\n"
      " Users added        = 0\n Users deleted      = 0\n Rejected sessions  = 2\n"
      " Autoregisters      = 0\n Write protects     = 0\n\n";
  EXPECT_EQ(ShowStats(s), expected);
  const std::string file = StatsFileText(kToday + 3600, s);
  // The dates in the heading are not compared, only the text around them; the rest must be exactly
  // what ShowStats gives.
  EXPECT_EQ(file.rfind("Orvanta Server Statistics\n\nStatistics as of ", 0), 0u) << file;
  EXPECT_NE(file.find(", since "), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - expected.size()), expected);
}

TEST_F(SysTasks, TaskDescriptions) {
  EXPECT_STREQ(SystemTaskDescription("SysMon"), "Network connection dispatcher");
  EXPECT_STREQ(SystemTaskDescription("SysWork"), "Audit and message delivery");
  EXPECT_STREQ(SystemTaskDescription("SysUI"), "User interface task");
  EXPECT_STREQ(SystemTaskDescription("SysStats"), "Stats events I/O task");
  EXPECT_STREQ(SystemTaskDescription("SysJobs"), "Background operations task");
  // For a name that is not a system task the result is a null pointer, not an empty string, so
  // callers have to test for it.
  EXPECT_EQ(SystemTaskDescription("Sess 1"), nullptr);
}

// ---- SysStats' wake-ups ----

int gStatsWakes = 0;

// Statistics work wakes the statistics task, which otherwise sleeps until the midnight roll-over.
TEST_F(SysTasks, StatisticsWorkWakesTheStatisticsTask) {
  // The fixture does not save this hook, so the test restores it itself. Only EXPECT checks stand
  // in between, so a failure cannot skip the restore.
  void (*saved)() = gStatsWorkProc;
  gStatsWorkProc = [] { ++gStatsWakes; };
  gStatsWakes = 0;
  StatsFileFlush(nullptr);
  StatsFileClose(nullptr);
  StatsFileWriteLine(nullptr, "a line");
  EXPECT_GE(gStatsWakes, 2);
  gStatsWorkProc = saved;
  EXPECT_EQ(StatsSecondsToMidnight(kToday), 0u);  // not computed before the first pass
}

// ---- The crash report's session line ----

std::string gDump;

// Every record carries a user ID, but only the states LoggedIn and LogoutWarn show it, together
// with the seconds left. With now at 1000, an allowanceEnd of 1100 gives 100s, while 0 means no
// limit and shows as 31536000, the seconds of 365 days.
TEST_F(SysTasks, CrashContextNamesTheSessionItsLineStateAndUser) {
  const auto session = [](int16_t number, int16_t lineKind, int16_t portType, int16_t state) {
    tSessionRec s{};
    s.sessNum = number;
    s.lineKind = lineKind;
    s.portType = portType;
    s.state = state;
    std::memcpy(s.userID, "\x04" "demo", 5);
    return s;
  };
  tSessionRec lan = session(1, 2, 8, 6);
  tSessionRec local = session(2, 2, 15, 2);
  tSessionRec modem = session(3, 0, 4, 0);
  std::memcpy(modem.lineName, "\x04" "COM1", 5);
  modem.lineFailures = 3;
  tSessionRec direct = session(4, 0, 4, 7);
  std::memcpy(direct.lineName, "\x04" "COM2", 5);
  direct.direct = 1;
  direct.cmdLineSession = 1;
  direct.allowanceEnd = 1100;
  tSessionRec isdn = session(5, 0, 18, 4);
  std::memcpy(isdn.lineName, "\x03" "BRI", 4);
  const struct {
    const tSessionRec* session;
    const char* text;
  } cases[] = {
      {nullptr, "  Session: none\n"},
      {&lan, "  Session 1: LAN      LoggedIn 'demo' [31536000s]\n"},
      {&local, "  Session 2: Local      Connected\n"},
      {&modem, "  Session 3: Modem [COM1] No Reset (3 tries)      Idle\n"},
      {&direct, "  Session 4: Direct [COM2] CLUI LogoutWarn 'demo' [100s]\n"},
      {&isdn, "  Session 5: ISDN [BRI]      ConnHold\n"},
  };
  // The table holds pointers, so this late change still counts. It shows that the failure count is
  // printed for a modem line but not for ISDN.
  isdn.lineFailures = 3;
  for (const auto& c : cases) {
    gDump.clear();
    DumpSessionContext([](const char* text) { gDump += text; }, c.session, 1000);
    EXPECT_EQ(gDump, c.text);
  }
  gDump.clear();
  sgd = &lan;
  DumpServerContext([](const char* text) { gDump += text; }, 1);
  EXPECT_EQ(gDump.rfind("Server exception context:\n    Version: ", 0), 0u) << gDump;
  EXPECT_NE(gDump.find("  Session 1: LAN      LoggedIn 'demo' ["), std::string::npos) << gDump;
  // The kernel's latency callback prints the session that held the processor on the console.
  printcapture::gPrinted.clear();
  DumpCurrentServerContext("DEBUG: Task latency was 120 milliseconds.");
  EXPECT_NE(printcapture::gPrinted.find("  Session 1: LAN      LoggedIn 'demo' ["),
            std::string::npos)
      << printcapture::gPrinted;
  // The record is a local variable, so the global pointer must not outlive this test.
  sgd = nullptr;
}

}  // namespace
