// The console command handler: the start-up refusal, the toggles (a value with a text sets, no
// text or the value -1 inverts), the login switch, the hold's length from the text or the value,
// and the commands this server does not serve.
#include <gtest/gtest.h>

#include <string>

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
#include "server/system/maintenance.h"
#include "tests/printcapture.h"

namespace {

class Commands : public testing::Test {
 protected:
  void SetUp() override {
    savedHook_ = gPrintfHook;
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
    InitHotBackup();
    ServerReady = 1;
    gLoginLog = 0;
    TCDbg = 0;
    ServerDisabled = 0;
    ForceAudit = 0;
  }
  void TearDown() override {
    gPrintfHook = savedHook_;
    InitHotBackup();
    ServerReady = 0;
    gLoginLog = 0;
    TCDbg = 0;
    ServerDisabled = 0;
    ForceAudit = 0;
    gAuditExitLevel = 0;
  }
  int (*savedHook_)(const char*, va_list) = nullptr;
};

TEST_F(Commands, WhileStartingOnlyTheQuitsAndAboutAct) {
  ServerReady = 0;
  EXPECT_EQ(HandleZQCommand(kCmdAuditNow, -1, nullptr), kCmdRefusedStarting);
  EXPECT_EQ(ForceAudit, 0);
  EXPECT_EQ(printcapture::gPrinted,
            "Command not supported during startup (or while running as hot standby server).\n");
  EXPECT_EQ(HandleZQCommand(kCmdLoginLog, 1, "1"), kCmdRefusedStarting);
  EXPECT_EQ(gLoginLog, 0);
  printcapture::gPrinted.clear();
  EXPECT_EQ(HandleZQCommand(kCmdAboutBox, -1, nullptr), 0);
  EXPECT_NE(printcapture::gPrinted.find("Selvo"), std::string::npos);
  ServerReady = 1;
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
    EXPECT_EQ(printcapture::gPrinted,
              std::string("Trash collection debug ") + (c.after != 0 ? "ON" : "OFF") + "\n");
  }
}

TEST_F(Commands, LoginsOffOnAndToggled) {
  EXPECT_EQ(HandleZQCommand(kCmdDisableLogins, -1, nullptr), 0);
  EXPECT_EQ(ServerDisabled, 1);
  EXPECT_EQ(HandleZQCommand(kCmdEnableLogins, -1, nullptr), 0);
  EXPECT_EQ(ServerDisabled, 0);
  EXPECT_EQ(HandleZQCommand(kCmdToggleLogins, -1, nullptr), 0);
  EXPECT_EQ(ServerDisabled, 1);
  EXPECT_EQ(HandleZQCommand(kCmdToggleLogins, 1, "1"), 0);
  EXPECT_EQ(ServerDisabled, 1);
}

TEST_F(Commands, TheHoldTakesItsSecondsFromTheTextOrTheValue) {
  struct Case {
    intptr_t value;
    const char* text;
    int32_t ticks;
  };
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
    InitHotBackup();
    EXPECT_EQ(HandleZQCommand(kCmdHoldStatus, -1, nullptr), 0);
    EXPECT_EQ(HandleZQCommand(kCmdHold, c.value, c.text), 0) << (c.text ? c.text : "(none)");
    EXPECT_EQ(HotBackup.autoRelease, c.ticks) << (c.text ? c.text : "(none)") << " " << c.value;
    EXPECT_EQ(HandleZQCommand(kCmdHoldStatus, -1, nullptr), 1);
    // A second hold while one is under way is refused.
    EXPECT_EQ(HandleZQCommand(kCmdHold, -1, "30"), 1030);
    EXPECT_EQ(HandleZQCommand(kCmdReleaseHold, -1, nullptr), 0);
    EXPECT_EQ(HandleZQCommand(kCmdReleaseHold, -1, nullptr), 1030);
  }
}

// The settings word: the login log in bit 7, the mail-transfer log in bit 3, trash-collection
// debugging in bit 1; bit 6 always clear; the other bits kept.
TEST_F(Commands, TheSettingsWordCarriesThePersistedSwitches) {
  struct Case {
    int32_t loginLog, mtaLog, trash;
    uint16_t before, after;
  };
  const Case cases[] = {
      {0, 0, 0, 0x0000, 0x0000}, {1, 0, 0, 0x0000, 0x0080}, {0, 1, 0, 0x0000, 0x0008},
      {0, 0, 1, 0x0000, 0x0002}, {1, 1, 1, 0x0000, 0x008A}, {0, 0, 0, 0xFFFF, 0xFF35},
      {1, 1, 1, 0x8040, 0x808A},
  };
  for (const Case& c : cases) {
    gLoginLog = c.loginLog;
    MTALog = c.mtaLog;
    TCDbg = c.trash;
    EXPECT_EQ(SettingsWord(c.before), c.after) << std::hex << c.before;
    // Read back, the word gives the same switches.
    gLoginLog = MTALog = TCDbg = 7;
    SysProfile.diagFlags = c.after;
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
  gAuditExitLevel = 0;
  EXPECT_EQ(HandleZQCommand(kCmdStopAudit2, -1, nullptr), 0);
  EXPECT_EQ(gAuditExitLevel, 2);
  for (int16_t id : {int16_t(0), int16_t(2), int16_t(10099), int16_t(12345), int16_t(-1)})
    EXPECT_EQ(HandleZQCommand(id, -1, nullptr), kCmdUnknown) << id;
}

}  // namespace
