#include "server/system/commands.h"

#include <cstdlib>
#include <cstring>

#include "base/console/zqconsole.h"
#include "base/console/zqmenubar.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "messaging/mta/mtaqueue.h"
#include "poadmin/audit/dirproc.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "server/login/loginprivs.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/session/session.h"
#include "server/system/maintenance.h"
#include "server/system/perfstats.h"
#include "server/system/status.h"
#include "store/admincfg/admincfg.h"
#include "postoffice/report/sessreq.h"
#include "server/session/dispatch.h"
#include "store/diag/opendiag.h"
#include "store/itemupd/itemupd.h"

namespace {

constexpr char kStartingText[] =
    "Command not supported during startup (or while running as hot standby server).\n";
// The hold's refusal; ticks in a second.
constexpr int kHoldRefused = 1030;
constexpr int32_t kTicksPerSecond = 60;
// The audit's early stop.
constexpr int32_t kAuditStop = 2;
// Task messages the commands send to every session: the link status line, the open objects'
// dump, a line reset, the gateway's logoff warning.
constexpr tSessReq kMsgLinkStatus = 1;
constexpr tSessReq kMsgDumpObjects = 3;
constexpr tSessReq kMsgResetIdleLine = 8;
constexpr tSessReq kMsgGatewayLogoffWarning = 19;
// The user ID a force-off takes.
constexpr size_t kUserIDMax = 15;

// A toggle: the value when a text came with one (not -1), else the switch inverted.
template <typename T>
void Toggle(T* flag, intptr_t value, const char* text) {
  if (text != nullptr && value != -1) {
    *flag = value != 0 ? 1 : 0;
  } else {
    *flag = *flag != 0 ? 0 : 1;
  }
}

const char* OnOff(int32_t flag) { return flag != 0 ? "ON" : "OFF"; }

// The persisted switches: their bit in the settings word and their command's check mark. The
// word's other bits belong to switches this server does not have yet and are kept as they are.
struct tPersisted {
  int32_t* flag;
  uint16_t bit;
  int16_t command;
};
const tPersisted kPersisted[] = {
    {&gLoginLog, 0x0080, kCmdLoginLog},
    {&MTALog, 0x0008, kCmdMTALog},
    {&TCDbg, 0x0002, kCmdTrashDebug},
};
constexpr uint16_t kSettingsAlwaysClear = 0x0040;

void CheckMenu(int16_t command, bool checked) {
  CMenuBar* menu = ZQConMenuBar();
  if (menu == nullptr) return;
  if (checked) {
    (void)menu->CheckCmd(command);
  } else {
    (void)menu->UnCheckCmd(command);
  }
}

void RefreshChecks() {
  for (const tPersisted& item : kPersisted) CheckMenu(item.command, *item.flag != 0);
  CheckMenu(kCmdToggleLogins, ServerDisabled != 0);
}

void SetLogins(int disabled) {
  ServerDisabled = disabled;
  Report(disabled != 0 ? "Logins are now disabled." : "Logins are now enabled.");
}

// The hold's seconds: the text's number, else the value; -1 (or nothing) the default.
int StartHold(intptr_t value, const char* text) {
  long seconds = long(value);
  if (text != nullptr && text[0] != 0) {
    char* end = nullptr;
    seconds = std::strtol(text, &end, 10);
    if (end == text || *end != 0) seconds = -1;
  }
  // Out of range (or the default): the hold's own default length.
  const int32_t ticks = seconds <= 0 || seconds > 216000 ? -1 : int32_t(seconds) * kTicksPerSecond;
  return HoldServerTasks(ticks) != 0 ? 0 : kHoldRefused;
}

int StartingCommand(int16_t id) {
  switch (id) {
    case kCmdExit: case kCmdPoliteQuit:
      RequestPoliteShutdown();
      return 0;
    case kCmdAboutBox:
      ZQprintf("%s\n\n", GetProductText(nullptr));
      return 0;
    case kCmdFastQuit:
      RequestFastShutdown();
      return 0;
    default:
      ZQprintf(kStartingText);
      return kCmdRefusedStarting;
  }
}

}  // namespace

uint16_t SettingsWord(uint16_t word) {
  for (const tPersisted& item : kPersisted) {
    if (*item.flag != 0) {
      word = uint16_t(word | item.bit);
    } else {
      word = uint16_t(word & ~item.bit);
    }
  }
  return uint16_t(word & ~kSettingsAlwaysClear);
}

void SaveSettings() {
  SysProfile.diagFlags = SettingsWord(SysProfile.diagFlags);
  const int32_t error = RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 0);
  if (error != 0) ReportErr("Writing system profile", error);
  RefreshChecks();
}

void QVUpdateConsole() {
  for (const tPersisted& item : kPersisted)
    *item.flag = (SysProfile.diagFlags & item.bit) != 0 ? 1 : 0;
  RefreshChecks();
}

int HandleZQCommand(int16_t id, intptr_t value, const char* text) {
  if (ServerReady == 0) return StartingCommand(id);
  switch (id) {
    case kCmdExit: case kCmdPoliteQuit: case kCmdAboutBox: case kCmdFastQuit:
      return StartingCommand(id);
    case kCmdAuditNow:
      ForceAudit = 1;
      Report("Full audit requested");
      return 0;
    case kCmdForceOff: {
      // The user's sessions, or every user's when no ID is given.
      tForceOffTarget target;
      const size_t length = text == nullptr ? 0 : strnlen(text, kUserIDMax);
      // A target of no open object names the user by its ID (0: every user).
      target.clientObjID = length > 0 ? -1 : 0;
      target.name[0] = uint8_t(length);
      if (length > 0) std::memcpy(target.name + 1, text, length);
      return ForceUserOff(target);
    }
    case kCmdResetLines:
      (void)GlobalSessReq(kMsgResetIdleLine, nullptr, 0);
      ResetDispatchers();
      return 0;
    case kCmdDumpObjects:
      (void)GlobalSessReq(kMsgDumpObjects, nullptr, 0);
      return 0;
    case kCmdGatewayLogoffWarning:
      (void)GlobalSessReq(kMsgGatewayLogoffWarning, nullptr, 0);
      return 0;
    case kCmdLinkStatus:
      (void)GlobalSessReq(kMsgLinkStatus, nullptr, 0);
      return 0;
    case kCmdShowSessions:
      ShowLogged(0);
      return 0;
    case kCmdShowStats:
      ZQprintf("%s", ShowStats(Statistics).c_str());
      return 0;
    case kCmdDisableLogins:
      SetLogins(1);
      return 0;
    case kCmdEnableLogins:
      SetLogins(0);
      return 0;
    case kCmdToggleLogins: {
      int disabled = ServerDisabled;
      Toggle(&disabled, value, text);
      SetLogins(disabled);
      CheckMenu(kCmdToggleLogins, disabled != 0);
      return 0;
    }
    case kCmdTrashDebug:
      Toggle(&TCDbg, value, text);
      ZQprintf("Trash collection debug %s\n", OnOff(TCDbg));
      SaveSettings();
      return 0;
    case kCmdLoginLog:
      Toggle(&gLoginLog, value, text);
      SaveSettings();
      return 0;
    case kCmdMTALog:
      // With the mail debugging of the INI file the command holds or frees every delivery.
      if (SPMemDebugVars.MTADebug != 0) {
        MTAHoldAllDeliveries = MTAHoldAllDeliveries != 0 ? 0 : 1;
        return 0;
      }
      MTAHoldAllDeliveries = 0;
      Toggle(&MTALog, value, text);
      SaveSettings();
      return 0;
    case kCmdShowMTAQueue:
      ShowMTAQueue();
      return 0;
    case kCmdHold:
      return StartHold(value, text);
    case kCmdReleaseHold:
      return ReleaseHeldTasks() != 0 ? 0 : kHoldRefused;
    case kCmdHoldStatus:
      return HoldServerStatus();
    case kCmdStopAudit: case kCmdStopAudit2:
      gAuditExitLevel = kAuditStop;
      Report("Stop audit requested.");
      return 0;
    case kCmdShowFreeMemory:
      ShowFreeMemory();
      return 0;
    case kCmdResetPerfStats:
      QVSResetPerfStats();
      return 0;
    case kCmdDumpPerfStats:
      QVSDumpPerfStats();
      return 0;
    default:
      return kCmdUnknown;
  }
}
