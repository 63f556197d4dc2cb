// The console command handler: the start-up refusal, the toggles (a value with a text sets, no
// text or the value -1 inverts), the login switch, the hold's length from the text or the value,
// and the commands this server does not serve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "messaging/mta/mtaqueue.h"
#include "poadmin/audit/dirproc.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/session/session.h"
#include "server/system/commands.h"
#include "server/system/diagnostics.h"
#include "server/system/maintenance.h"
#include "server/system/priority.h"
#include "server/system/switches.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/report/events.h"
#include "store/io/objio.h"
#include "store/io/qvmem.h"
#include "task/zqtask.h"
#include "transport/link/connreqcfg.h"
#include "tests/printcapture.h"

namespace {

// Runs console commands through HandleZQCommand, which takes a command id, a value and an optional
// text, and checks three things: the return code, the process-wide globals the command changed and
// the console text it printed. Those globals outlive a test, so the fixture gives them known
// values before each test and resets them afterwards. Console output reaches the tests through a
// hook that collects it in gPrinted, and requests for a process class go to a fake that records
// them. The tests of the settings word also go the other way, from SysProfile.diagFlags through
// QVUpdateConsole back to the switches. The number formatter at the end is tested without the
// fixture.
class Commands : public testing::Test {
 protected:
  void SetUp() override {
    savedHook_ = gPrintfHook;
    // The captured text grows until somebody clears it, so tests that compare it whole clear it
    // just before the command concerned.
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
    savedClass_ = gSetProcessClass;
    // The seam is a plain function pointer, so this lambda cannot capture anything; that is why
    // gClasses and gClassTaken are static members. The answer comes from gClassTaken, which lets a
    // test play a system that refuses the class.
    gSetProcessClass = [](int processClass) {
      gClasses.push_back(processClass);
      return gClassTaken;
    };
    // Static members keep their contents from one test to the next, so both are set afresh here.
    gClasses.clear();
    gClassTaken = true;
    InitHotBackup();
    // With ServerReady at 0 the handler answers the commands tested here with kCmdRefusedStarting;
    // tests of normal behaviour need it set.
    ServerReady = 1;
    gLoginLog = 0;
    TCDbg = 0;
    ServerDisabled = 0;
    ForceAudit = 0;
  }
  void TearDown() override {
    gPrintfHook = savedHook_;
    gSetProcessClass = savedClass_;
    // These switches must all be off for the next test: EveryPersistedSwitchHasItsBit compares the
    // whole settings word with a single bit, so one switch left on would add a second bit and fail
    // it.
    for (int32_t* flag : {&pkrcv, &pksend, &pkerrors, &pkmodem, &pkSL, &ShowPktStats, &gwMailLog,
                          &DBDebug, &RemAdminLog, &SvcDbg, &AlarmDbg, &gwClientDebug,
                          &gMirrorDebugOn, &AgentDebug, &FileDbg, &MTALog})
      *flag = 0;
    ODDbg = false;
    MemDbg = 0;
    // The resting level is 2, not 0; it is also the level kCmdAllDebugOff is expected to return
    // to.
    dbg = 2;
    SysProfile.diagFlags = 0;
    SysProfile.serverPriority = 0;
    // Drops a hold that a failed test may have left under way, since a new hold is refused while
    // one is active.
    InitHotBackup();
    ServerReady = 0;
    gLoginLog = 0;
    TCDbg = 0;
    ServerDisabled = 0;
    ForceAudit = 0;
    gAuditExitLevel = 0;
  }
  int (*savedHook_)(const char*, va_list) = nullptr;
  bool (*savedClass_)(int) = nullptr;
  static inline std::vector<int> gClasses;
  static inline bool gClassTaken = true;
};

TEST_F(Commands, WhileStartingOnlyTheQuitsAndAboutAct) {
  ServerReady = 0;
  EXPECT_EQ(HandleZQCommand(kCmdAuditNow, -1, nullptr), kCmdRefusedStarting);
  EXPECT_EQ(ForceAudit, 0);
  // Compared whole, so the refusal has to print this line once and nothing more. It must come
  // before the second refused command, while the buffer holds the output of one command.
  EXPECT_EQ(printcapture::gPrinted,
            "Command not supported during startup (or while running as hot standby server).\n");
  // A command that sets a value explicitly is refused in the same way as one that inverts, and the
  // switch stays untouched.
  EXPECT_EQ(HandleZQCommand(kCmdLoginLog, 1, "1"), kCmdRefusedStarting);
  EXPECT_EQ(gLoginLog, 0);
  printcapture::gPrinted.clear();
  EXPECT_EQ(HandleZQCommand(kCmdAboutBox, -1, nullptr), 0);
  EXPECT_NE(printcapture::gPrinted.find("Selvo"), std::string::npos);
  ServerReady = 1;
  // The same command as at the start, now with the server ready: it returns 0 and ForceAudit goes
  // to 1, so the earlier refusal depended on ServerReady.
  EXPECT_EQ(HandleZQCommand(kCmdAuditNow, -1, nullptr), 0);
  EXPECT_EQ(ForceAudit, 1);
}

TEST_F(Commands, TogglesSetWithATextAndInvertWithout) {
  struct Case {
    intptr_t value;
    const char* text;
    int32_t before;
    int32_t after;
  };
  // Setting needs both parts: a text, and a value other than -1. In the last row the value 7 comes
  // without a text, so it is ignored and 0 becomes 1; in the row before it the text comes with -1,
  // so 1 becomes 0.
  const Case cases[] = {
      {-1, nullptr, 0, 1}, {-1, nullptr, 1, 0},  // the menu: inverted
      {0, "0", 1, 0},      {0, "0", 0, 0},       // set off, whatever the state
      {1, "1", 0, 1},      {1, "1", 1, 1},       // set on
      {-1, "toggle", 1, 0},                      // a text without a value: inverted
      {7, nullptr, 0, 1},                        // a value without a text: inverted
  };
  for (const Case& c : cases) {
    gLoginLog = c.before;
    EXPECT_EQ(HandleZQCommand(kCmdLoginLog, c.value, c.text), 0);
    EXPECT_EQ(gLoginLog, c.after) << c.value << " " << (c.text ? c.text : "(none)");
    TCDbg = c.before;
    printcapture::gPrinted.clear();
    EXPECT_EQ(HandleZQCommand(kCmdTrashDebug, c.value, c.text), 0);
    EXPECT_EQ(TCDbg, c.after);
    // The line reports the state reached, not the value passed: {7, nullptr} starting from 0
    // prints ON because the switch was inverted.
    EXPECT_EQ(printcapture::gPrinted,
              std::string("Trash collection debug ") + (c.after != 0 ? "ON" : "OFF") + "\n");
  }
}

TEST_F(Commands, LoginsOffOnAndToggled) {
  // Unlike the toggles, the disable and enable commands have a fixed outcome even when called with
  // -1 and no text.
  EXPECT_EQ(HandleZQCommand(kCmdDisableLogins, -1, nullptr), 0);
  EXPECT_EQ(ServerDisabled, 1);
  EXPECT_EQ(HandleZQCommand(kCmdEnableLogins, -1, nullptr), 0);
  EXPECT_EQ(ServerDisabled, 0);
  EXPECT_EQ(HandleZQCommand(kCmdToggleLogins, -1, nullptr), 0);
  EXPECT_EQ(ServerDisabled, 1);
  // Logins are already disabled here, so an inversion would give 0; staying at 1 shows that a
  // value with a text sets this switch too.
  EXPECT_EQ(HandleZQCommand(kCmdToggleLogins, 1, "1"), 0);
  EXPECT_EQ(ServerDisabled, 1);
}

TEST_F(Commands, TheHoldTakesItsSecondsFromTheTextOrTheValue) {
  struct Case {
    intptr_t value;
    const char* text;
    int32_t ticks;
  };
  // The expected ticks are seconds times 60: "30" gives 1800 and the value 45 gives 2700. Accepted
  // seconds run from 1 to 3600. Anything outside falls back to the default of 60 seconds and is
  // not clamped, so "3601" gives 3600 ticks, not 216000. An empty text counts as no text, and the
  // value is used.
  const Case cases[] = {
      {-1, "30", 1800},    // the text's seconds
      {45, nullptr, 2700}, // the value's
      {45, "", 2700},
      {-1, nullptr, 3600}, // the default
      {-1, "30x", 3600},   // not a number
      {-1, "0", 3600},
      {-1, "-5", 3600},
      {-1, "99999999999", 3600},
      {-1, "1", 60},       // the shortest hold
      {-1, "3600", 216000},
      {-1, "3601", 3600},  // past the longest hold
  };
  for (const Case& c : cases) {
    // Each row starts with no hold, whatever the previous row left behind, so the status below
    // reads 0.
    InitHotBackup();
    EXPECT_EQ(HandleZQCommand(kCmdHoldStatus, -1, nullptr), 0);
    EXPECT_EQ(HandleZQCommand(kCmdHold, c.value, c.text), 0) << (c.text ? c.text : "(none)");
    EXPECT_EQ(HotBackup.autoRelease, c.ticks) << (c.text ? c.text : "(none)") << " " << c.value;
    EXPECT_EQ(HandleZQCommand(kCmdHoldStatus, -1, nullptr), 1);
    // A second hold while one is under way is refused.
    EXPECT_EQ(HandleZQCommand(kCmdHold, -1, "30"), 1030);
    // The first release ends the hold; the second finds none and gets 1030, the same code as a
    // hold asked for twice.
    EXPECT_EQ(HandleZQCommand(kCmdReleaseHold, -1, nullptr), 0);
    EXPECT_EQ(HandleZQCommand(kCmdReleaseHold, -1, nullptr), 1030);
  }
}

// The settings word: the login log in bit 7, the mail-transfer log in bit 3, trash-collection
// debugging in bit 1; bit 6 always clear; bit 15 the console's output file (none here); bit 14
// kept.
TEST_F(Commands, TheSettingsWordCarriesThePersistedSwitches) {
  struct Case {
    int32_t loginLog, mtaLog, trash;
    uint16_t before, after;
  };
  // Of the old word only bit 14 survives; the rest is rebuilt from the switches. All three on give
  // 0x80 + 0x08 + 0x02 = 0x8A, so 0x4000 becomes 0x408A, while 0x8040 loses bits 15 and 6 and
  // becomes 0x008A. With the switches off, 0xFFFF shrinks to 0x4000.
  const Case cases[] = {
      {0, 0, 0, 0x0000, 0x0000}, {1, 0, 0, 0x0000, 0x0080}, {0, 1, 0, 0x0000, 0x0008},
      {0, 0, 1, 0x0000, 0x0002}, {1, 1, 1, 0x0000, 0x008A}, {0, 0, 0, 0xFFFF, 0x4000},
      {1, 1, 1, 0x8040, 0x008A}, {1, 1, 1, 0x4000, 0x408A},
  };
  for (const Case& c : cases) {
    gLoginLog = c.loginLog;
    MTALog = c.mtaLog;
    TCDbg = c.trash;
    EXPECT_EQ(SettingsWord(c.before), c.after) << std::hex << c.before;
    // Read back, the word gives the same switches.
    gLoginLog = MTALog = TCDbg = 7;
    SysProfile.diagFlags = c.after;
    // The three switches hold 7 at this point, a value no row expects, so the checks below pass
    // only if this call writes each of them, the zeros as well as the ones.
    QVUpdateConsole();
    EXPECT_EQ(gLoginLog, c.loginLog);
    EXPECT_EQ(MTALog, c.mtaLog);
    EXPECT_EQ(TCDbg, c.trash);
  }
  MTALog = 0;
  SysProfile.diagFlags = 0;
}

TEST_F(Commands, AuditStopAndUnknownCommands) {
  EXPECT_EQ(HandleZQCommand(kCmdStopAudit, -1, nullptr), 0);
  EXPECT_EQ(gAuditExitLevel, 2);
  // Cleared between the two commands so that the second has to set the level itself.
  gAuditExitLevel = 0;
  EXPECT_EQ(HandleZQCommand(kCmdStopAudit2, -1, nullptr), 0);
  EXPECT_EQ(gAuditExitLevel, 2);
  for (int16_t id : {int16_t(0), int16_t(2), int16_t(10099), int16_t(12345), int16_t(-1),
                     int16_t(10242), int16_t(10385)})
    EXPECT_EQ(HandleZQCommand(id, -1, nullptr), kCmdUnknown) << id;
}

// Each persisted switch, set by its command, lands in its own bit of the settings word (the
// bits as the profile keeps them), and the word read back sets it again.
TEST_F(Commands, EveryPersistedSwitchHasItsBit) {
  struct Case {
    int16_t command;
    int32_t* flag;
    uint16_t bit;
  };
  // Bit 6 has no row because the word keeps it clear, and bits 14 and 15 have none because no
  // switch here owns them.
  const Case cases[] = {
      {kCmdTraceReceived, &pkrcv, 1u << 13},  {kCmdTraceSent, &pksend, 1u << 12},
      {kCmdTraceErrors, &pkerrors, 1u << 11}, {kCmdTraceModem, &pkmodem, 1u << 10},
      {kCmdPacketStats, &ShowPktStats, 1u << 9}, {kCmdTraceSerial, &pkSL, 1u << 8},
      {kCmdLoginLog, &gLoginLog, 1u << 7},    {kCmdReplicationLog, &gwMailLog, 1u << 5},
      {kCmdExtensionDebug, &DBDebug, 1u << 4}, {kCmdMTALog, &MTALog, 1u << 3},
      {kCmdRemAdminLog, &RemAdminLog, 1u << 2}, {kCmdTrashDebug, &TCDbg, 1u << 1},
      {kCmdMirrorDebug, &gMirrorDebugOn, 1u << 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(HandleZQCommand(c.command, 1, "1"), 0) << c.command;
    EXPECT_EQ(*c.flag, 1) << c.command;
    // An exact comparison: the command must set its own bit and no other. It relies on the other
    // persisted switches being off, which is why each round ends by switching its own off again.
    EXPECT_EQ(SettingsWord(0), c.bit) << c.command;
    *c.flag = 0;
    // The switch has just been zeroed by hand, so the 1 expected below can come only from the
    // word.
    SysProfile.diagFlags = c.bit;
    QVUpdateConsole();
    EXPECT_EQ(*c.flag, 1) << c.command;
    ASSERT_EQ(HandleZQCommand(c.command, 0, "0"), 0) << c.command;
    EXPECT_EQ(SettingsWord(0), 0) << c.command;
  }
}

// The link traces: (pkrcv, pksend, pkerrors, pkmodem, pkSL, AgentDebug, ShowPktStats) after each
// command of a sequence.
TEST_F(Commands, LinkTraceCommands) {
  struct Step {
    int16_t command;
    intptr_t value;
    const char* text;
    int32_t after[7];
  };
  // The rows form one sequence, each starting from the state the row before left, so inserting or
  // moving a row changes the expectations after it. kCmdTraceConnections looks at pkrcv alone: its
  // last use finds {1, 1, 0, 0, 1, 1, 0}, and since pkrcv is on everything goes off, although
  // three traces were off already. kCmdTraceQuiet leaves receive and send off and puts the other
  // five on.
  const Step steps[] = {
      {kCmdTraceConnections, -1, nullptr, {1, 1, 1, 1, 1, 1, 1}},  // pkrcv off: all on
      {kCmdTraceConnections, -1, nullptr, {0, 0, 0, 0, 0, 0, 0}},  // pkrcv on: all off
      {kCmdTraceQuiet, -1, nullptr, {0, 0, 1, 1, 1, 1, 1}},
      {kCmdTraceReceived, -1, nullptr, {1, 0, 1, 1, 1, 1, 1}},
      {kCmdTraceSerial, 0, "0", {1, 0, 1, 1, 0, 0, 1}},  // the serial line and the agents
      {kCmdTraceSerial, -1, nullptr, {1, 0, 1, 1, 1, 1, 1}},
      {kCmdTraceSent, 1, "1", {1, 1, 1, 1, 1, 1, 1}},
      {kCmdTraceErrors, -1, nullptr, {1, 1, 0, 1, 1, 1, 1}},
      {kCmdTraceModem, 0, "0", {1, 1, 0, 0, 1, 1, 1}},
      {kCmdPacketStats, -1, nullptr, {1, 1, 0, 0, 1, 1, 0}},
      {kCmdTraceConnections, -1, nullptr, {0, 0, 0, 0, 0, 0, 0}},
      {kCmdTraceQuiet, -1, nullptr, {0, 0, 1, 1, 1, 1, 1}},
      {kCmdTracesOff, -1, nullptr, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(HandleZQCommand(step.command, step.value, step.text), 0);
    // The order must match the columns of after, as the two are compared by index.
    const int32_t now[7] = {pkrcv, pksend, pkerrors, pkmodem, pkSL, AgentDebug, ShowPktStats};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(now[i], step.after[i]) << step.command << " " << i;
  }
  pkSL = 1;
  pkmodem = 0;
  pkerrors = 1;
  pksend = 1;
  pkrcv = 0;
  char text[80];
  // The text names the traces from pkSL down to pkrcv, the reverse of the array above, and leaves
  // out AgentDebug and ShowPktStats.
  LinkTraceText(text, sizeof text);
  EXPECT_STREQ(text, "SLDBG 1 MDMDBG 0 DLERRS 1 DLSEND 1 DLRCV 0");
}

TEST_F(Commands, DebugCommandsAndTheirLines) {
  struct Step {
    int16_t command;
    intptr_t value;
    const char* text;
    const char* printed;
  };
  // These rows also build on each other: kCmdAllDebugOn comes first, so the inversions that follow
  // print OFF. kCmdAlarmDebug succeeds without printing a line.
  const Step steps[] = {
      {kCmdAllDebugOn, -1, nullptr, "ALL Server debug ON\n"},
      {kCmdDirDebug, -1, nullptr, "Directory debug OFF\n"},
      {kCmdFileDebug, 1, "1", "File I/O debug ON\n"},
      {kCmdServicesDebug, 0, "0", "Services debug OFF\n"},
      {kCmdMemoryDebug, -1, nullptr, "Session memory debug OFF\n"},
      {kCmdServerDebug, -1, nullptr, "Server debug OFF\n"},
      {kCmdServerDebug, 1, "1", "Server debug ON\n"},
      {kCmdAlarmDebug, -1, nullptr, ""},
      {kCmdAllDebugOff, -1, nullptr, "ALL Server debug OFF\n"},
  };
  for (const Step& step : steps) {
    printcapture::gPrinted.clear();
    ASSERT_EQ(HandleZQCommand(step.command, step.value, step.text), 0);
    EXPECT_EQ(printcapture::gPrinted, step.printed) << step.command;
    // Checked inside the loop because the very next step already switches one of these off again.
    if (step.command == kCmdAllDebugOn) {
      EXPECT_EQ(dbg, 7);
      EXPECT_TRUE(ODDbg);
      EXPECT_EQ(FileDbg + SvcDbg + MemDbg + AlarmDbg + TCDbg, 5);
    }
  }
  // Switching all debugging off brings dbg back to its resting 2, while the other switches go to
  // 0.
  EXPECT_EQ(dbg, 2);
  EXPECT_FALSE(ODDbg);
  EXPECT_EQ(FileDbg + SvcDbg + MemDbg + AlarmDbg + TCDbg, 0);
  // The gateway client's level: one of five.
  for (int16_t level = 0; level <= 4; ++level) {
    // The five command ids are consecutive, so the level is added to the first one. Each command
    // sets its level outright, whatever the level was before.
    EXPECT_EQ(HandleZQCommand(int16_t(kCmdGatewayDebug0 + level), -1, nullptr), 0);
    EXPECT_EQ(gwClientDebug, level);
  }
}

// Low, medium, high: the class of the process (the first call takes [QVSetup] NTPriority when it
// is set, which it is not here), the priority kept in the profile, the task kernel's processor
// sharing left as it was (its idle wait blocks); a class refused prints the polite line.
TEST_F(Commands, PrioritiesSetTheClass) {
  // Needed because the first priority command behaves differently from later ones; without it the
  // result could depend on tests run earlier in the same process.
  ResetServerPriorityForTests();
  struct Case {
    int16_t command;
    int processClass;
    uint16_t kept;
  };
  // Medium and high ask for the same class, so only the number kept in the profile tells them
  // apart; it falls as the priority rises: 2, 1, 0.
  const Case cases[] = {
      {kCmdPriorityLow, kClassIdle, 2},
      {kCmdPriorityMedium, kClassNormal, 1},
      {kCmdPriorityHigh, kClassNormal, 0},
  };
  const int32_t shared = ZQTaskGetShared();
  for (const Case& c : cases) {
    gClasses.clear();
    printcapture::gPrinted.clear();
    ASSERT_EQ(HandleZQCommand(c.command, -1, nullptr), 0);
    // Comparing the whole list also proves that each command asks for a class exactly once.
    EXPECT_EQ(gClasses, std::vector<int>{c.processClass}) << c.command;
    EXPECT_EQ(ZQTaskGetShared(), shared);
    EXPECT_EQ(SysProfile.serverPriority, c.kept);
    EXPECT_EQ(printcapture::gPrinted.find("Could not"), std::string::npos);
  }
  gClassTaken = false;
  printcapture::gPrinted.clear();
  // A refused class is only reported on the console; the command itself still returns 0.
  ASSERT_EQ(HandleZQCommand(kCmdPriorityLow, -1, nullptr), 0);
  EXPECT_NE(printcapture::gPrinted.find("Could not change process priority.\n"),
            std::string::npos);
  ZQTaskSetShared(shared);
}

TEST(ZQDoubleToCommas, GroupsOfThree) {
  struct Case {
    double number;
    const char* text;
  };
  // The rows cover both sides of the first comma (999 and 1000), zeros that must be kept inside a
  // group (1,001), a number beyond 32 bits (4294967296 is 2 to the 32nd) and a fraction, which is
  // cut off and not rounded: 12.75 gives 12.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {1001, "1,001"},
      {65536, "65,536"},
      {1234567, "1,234,567"},
      {1000000000, "1,000,000,000"},
      {4294967296.0, "4,294,967,296"},
      {1000000000000.0, "1,000,000,000,000"},
      {999999999999999.0, "999,999,999,999,999"},
      {12.75, "12"},
  };
  for (const Case& c : cases) {
    char text[40];
    ZQDoubleToCommas(c.number, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.number;
  }
  char tiny[4];
  // The full text, 1,234,567, needs ten bytes with its terminator. In four bytes the result must
  // be cut to three characters and still be terminated; which three they are is left open.
  ZQDoubleToCommas(1234567, tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny).size(), 3u);
}

TEST_F(Commands, FreeMemoryAndMirrorStatusWithoutMirrors) {
  printcapture::gPrinted.clear();
  EXPECT_EQ(HandleZQCommand(kCmdFreeMemory, -1, nullptr), 0);
  // Only the labels are checked, since the figures after them depend on the machine and the
  // moment.
  for (const char* line : {"Heap statistics: ", "Total Windows memory: ", "Free Windows memory : ",
                           "Free address space  : ", "Free server memory  : "})
    EXPECT_NE(printcapture::gPrinted.find(line), std::string::npos) << line;
  printcapture::gPrinted.clear();
  // Without mirrors both status commands return 1, but only the report form prints a line; the
  // plain one stays silent.
  EXPECT_EQ(HandleZQCommand(kCmdMirrorStatus, -1, nullptr), 1);
  EXPECT_EQ(printcapture::gPrinted, "");
  EXPECT_EQ(HandleZQCommand(kCmdMirrorStatusReport, -1, nullptr), 1);
  EXPECT_EQ(printcapture::gPrinted, "Mirror status: No mirrors defined.\n");
}

}  // namespace
