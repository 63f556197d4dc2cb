/*
 * Carries out console commands by changing global switches, sending a request to every session, or
 * calling the subsystem concerned. While ServerReady is 0, HandleZQCommand passes everything to
 * StartingCommand; afterwards its switch handles most ids itself and leaves the rest to
 * DebugCommand and then TraceCommand. kPersisted ties the saved switches to bits of
 * SysProfile.diagFlags. QVUpdateConsole loads those bits into the switches and has to run before
 * the first SaveSettings, which packs the current switches back and would otherwise overwrite the
 * stored ones. The Refresh functions derive the menu check marks from the switches.
 */
#include "server/system/commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/console/zqconsole.h"
#include "base/console/zqmenubar.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqdialogs.h"
#include "base/shell/zqshell.h"
#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"
#include "messaging/calendar/reminders.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/mta/mtaqueue.h"
#include "poadmin/audit/dirproc.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "server/login/loginprivs.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/session/session.h"
#include "server/base/serverseams.h"
#include "server/system/diagnostics.h"
#include "server/system/maintenance.h"
#include "server/system/perfstats.h"
#include "server/system/priority.h"
#include "server/system/status.h"
#include "server/system/switches.h"
#include "store/admincfg/admincfg.h"
#include "postoffice/report/sessreq.h"
#include "server/session/dispatch.h"
#include "store/diag/opendiag.h"
#include "store/itemupd/itemupd.h"
#include "store/io/objio.h"
#include "store/io/qvmem.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/report/events.h"
#include "task/zqstats.h"
#include "transport/link/connreqcfg.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/fid/mirrorfile.h"
#include "zqfile/mirror/mirrorqueue.h"

namespace {

// StartingCommand passes this to ZQprintf as the format itself, so it must not contain a percent
// sign.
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
constexpr tSessReq kMsgBroadcast = 4;
// The user ID a force-off takes, the text a broadcast takes, the string boxes that ask for them.
constexpr size_t kUserIDMax = 15;
constexpr size_t kBroadcastMax = 100;
constexpr int kForceOffBox = 1201;
constexpr int kBroadcastBox = 1203;
// The help file.
constexpr char kHelpFile[] = "QVS.HLP";
// The server debug levels.
constexpr int32_t kDebugNormal = 2;
constexpr int32_t kDebugFull = 7;

// A toggle: the value when a text came with one (not -1), else the switch inverted.
template <typename T>
void Toggle(T* flag, intptr_t value, const char* text) {
  // A null text makes the value meaningless: value 0 without a text still inverts the switch. With
  // a text, value 5 stores 1 and value 0 stores 0, so a switch ends up as 0 or 1 either way.
  if (text != nullptr && value != -1) {
    *flag = value != 0 ? 1 : 0;
  } else {
    *flag = *flag != 0 ? 0 : 1;
  }
}

const char* OnOff(int32_t flag) { return flag != 0 ? "ON" : "OFF"; }

// The persisted switches: their bit in the settings word and their command's check mark (0:
// none). Mirror debugging (bit 0) and the console's output file (bit 15) are kept apart.
struct tPersisted {
  // The address of the live switch, so the loops over the table read and write its current value.
  int32_t* flag;
  uint16_t bit;
  int16_t command;
};
// One row gives a switch its saving, its restoring and its check mark. A new row needs a bit of
// its own, and not 0x0040 or 0x8000, because SettingsWord overrides those two after its loop.
const tPersisted kPersisted[] = {
    {&pkrcv, 0x2000, kCmdTraceReceived},   {&pksend, 0x1000, kCmdTraceSent},
    {&pkerrors, 0x0800, kCmdTraceErrors},  {&pkmodem, 0x0400, kCmdTraceModem},
    {&ShowPktStats, 0x0200, kCmdPacketStats}, {&pkSL, 0x0100, kCmdTraceSerial},
    {&gLoginLog, 0x0080, kCmdLoginLog},    {&gwMailLog, 0x0020, kCmdReplicationLog},
    {&DBDebug, 0x0010, kCmdExtensionDebug}, {&MTALog, 0x0008, kCmdMTALog},
    {&RemAdminLog, 0x0004, kCmdRemAdminLog}, {&TCDbg, 0x0002, kCmdTrashDebug},
    {&gMirrorDebugOn, 0x0001, kCmdMirrorDebug},
};
constexpr uint16_t kSettingsAlwaysClear = 0x0040;
constexpr uint16_t kSettingsConsoleLog = 0x8000;

void RefreshDebugChecks() {
  CheckMenu(kCmdDirDebug, ODDbg);
  CheckMenu(kCmdFileDebug, FileDbg != 0);
  CheckMenu(kCmdServicesDebug, SvcDbg != 0);
  CheckMenu(kCmdMemoryDebug, MemDbg != 0);
  CheckMenu(kCmdServerDebug, dbg > kDebugNormal);
  CheckMenu(kCmdAlarmDebug, AlarmDbg != 0);
}

void RefreshTraceChecks() {
  // Follows pkrcv alone, the same switch that TraceCommand tests to decide whether this command
  // turns the traces on or off.
  CheckMenu(kCmdTraceConnections, pkrcv != 0);
  CheckMenu(kCmdTraceReceived, pkrcv != 0);
  CheckMenu(kCmdTraceSent, pksend != 0);
  CheckMenu(kCmdTraceModem, pkmodem != 0);
  CheckMenu(kCmdPacketStats, ShowPktStats != 0);
  CheckMenu(kCmdTraceSerial, pkSL != 0);
  CheckMenu(kCmdTraceErrors, pkerrors != 0);
}

void RefreshGatewayDebugChecks() {
  // Behaves like a radio group over five consecutive ids: with gwClientDebug 2 only id 10382 gets
  // the mark, since 10382 - 10380 = 2.
  for (int16_t id = kCmdGatewayDebug0; id <= kCmdGatewayDebug4; ++id)
    CheckMenu(id, gwClientDebug == id - kCmdGatewayDebug0);
}

void RefreshChecks() {
  for (const tPersisted& item : kPersisted) CheckMenu(item.command, *item.flag != 0);
  CheckMenu(kCmdToggleLogins, ServerDisabled != 0);
  RefreshDebugChecks();
  RefreshTraceChecks();
  RefreshGatewayDebugChecks();
  CheckMenu(kCmdAutoScroll, ZQConGetScrolling() != 0);
}

// A text of the console's character set in the system's, at most max characters: null asks with
// the string box (false when it is cancelled).
bool ConsoleText(const char* text, int box, size_t max, Str255 out) {
  Str255 typed = {0};
  if (text == nullptr) {
    // On a cancel the output is left unset, so callers must return without reading it.
    if (ZQGetStringBox(box, typed, int16_t(max)) != 1) return false;
  } else {
    // The length is cut at max before the copy. The limits in use, 100 and 15, also fit the single
    // length byte.
    typed[0] = uint8_t(strnlen(text, max));
    std::memcpy(typed + 1, text, typed[0]);
  }
  // An empty input skips the translation and still succeeds with an empty result, which ForceOff
  // relies on to mean every user.
  out[0] = 0;
  if (typed[0] > 0)
    (void)ZQTranslate(out, GetSystemCharset(), uint16_t(max), typed, ZQConGetCharset());
  // Translation can change the length, so the limit is applied again; the callers size their
  // copies by this length byte.
  if (out[0] > max) out[0] = uint8_t(max);
  return true;
}

int Broadcast(const char* text) {
  Str255 line;
  if (!ConsoleText(text, kBroadcastBox, kBroadcastMax, line)) return 0;
  uint8_t data[kTaskMsgDataSize] = {};
  // Copies the length byte along with the characters, at most 101 bytes, which kTaskMsgDataSize
  // has to hold. The rest of the block stays zero.
  std::memcpy(data, line, size_t(line[0]) + 1);
  return GlobalSessReq(kMsgBroadcast, data, 1);
}

int ForceOff(const char* text) {
  // The user's sessions, or every user's when no ID is given.
  Str255 user;
  if (!ConsoleText(text, kForceOffBox, kUserIDMax, user)) return 0;
  tForceOffTarget target;
  // A target of no open object names the user by its ID (0: every user).
  target.clientObjID = user[0] > 0 ? -1 : 0;
  std::memcpy(target.name, user, size_t(user[0]) + 1);
  return ForceUserOff(target);
}

// The link traces all off (10218, and 10210 when they were on) or all on.
void SetTraces(int32_t on) {
  // Only sets the globals. TraceCommand, its caller, then passes them on to the links, redraws the
  // marks and saves.
  pkrcv = pksend = pkerrors = pkmodem = pkSL = on;
  AgentDebug = on;
  ShowPktStats = on;
}

void SetAllDebug(int32_t on) {
  // The server debug switch is a level, not a flag: 7 for full and 2 for normal, so off does not
  // mean 0.
  dbg = on != 0 ? kDebugFull : kDebugNormal;
  ODDbg = on != 0;
  FileDbg = on;
  SvcDbg = on;
  MemDbg = int16_t(on);
  AlarmDbg = on;
  TCDbg = on;
  ZQprintf(on != 0 ? "ALL Server debug ON\n" : "ALL Server debug OFF\n");
}

// The debug commands (10204-10209, 10219, 10226): the check marks follow.
bool DebugCommand(int16_t id, intptr_t value, const char* text) {
  switch (id) {
    case kCmdAllDebugOn: SetAllDebug(1); break;
    case kCmdAllDebugOff: SetAllDebug(0); break;
    case kCmdDirDebug: {
      int32_t on = ODDbg ? 1 : 0;
      Toggle(&on, value, text);
      ODDbg = on != 0;
      ZQprintf("Directory debug %s\n", OnOff(on));
      break;
    }
    case kCmdFileDebug:
      Toggle(&FileDbg, value, text);
      ZQprintf("File I/O debug %s\n", OnOff(FileDbg));
      break;
    case kCmdServicesDebug:
      Toggle(&SvcDbg, value, text);
      ZQprintf("Services debug %s\n", OnOff(SvcDbg));
      break;
    case kCmdMemoryDebug:
      Toggle(&MemDbg, value, text);
      ZQprintf("Session memory debug %s\n", OnOff(MemDbg));
      break;
    case kCmdServerDebug:
      // The value and text are ignored here: any level above 2 drops to 2, and a level of 2 or
      // less rises to 7.
      dbg = dbg > kDebugNormal ? kDebugNormal : kDebugFull;
      ZQprintf("Server debug %s\n", OnOff(dbg > kDebugNormal));
      break;
    case kCmdAlarmDebug: Toggle(&AlarmDbg, value, text); break;
    // Returning before the refresh tells HandleZQCommand that the id belongs elsewhere, so it goes
    // on to TraceCommand.
    default: return false;
  }
  RefreshDebugChecks();
  return true;
}

// The link-trace commands (10210-10218): every link gets the settings, the check marks follow
// and the settings are saved.
bool TraceCommand(int16_t id, intptr_t value, const char* text) {
  switch (id) {
    // The direction comes from pkrcv only. If just pksend is on, this command turns everything on
    // rather than off.
    case kCmdTraceConnections: SetTraces(pkrcv != 0 ? 0 : 1); break;
    case kCmdTraceReceived: Toggle(&pkrcv, value, text); break;
    case kCmdTraceSent: Toggle(&pksend, value, text); break;
    case kCmdTraceModem: Toggle(&pkmodem, value, text); break;
    case kCmdPacketStats: Toggle(&ShowPktStats, value, text); break;
    case kCmdTraceSerial:
      Toggle(&pkSL, value, text);
      AgentDebug = pkSL;
      break;
    case kCmdTraceErrors: Toggle(&pkerrors, value, text); break;
    case kCmdTraceQuiet:
      // Turns everything on first and then takes the received and sent packet traces away, which
      // leaves errors, modem, serial, agent debugging and packet statistics on.
      SetTraces(1);
      pkrcv = pksend = 0;
      break;
    case kCmdTracesOff: SetTraces(0); break;
    default: return false;
  }
  // Runs after the switches have their new values, so that the links pick up the new state and not
  // the old one.
  SetQVPDebugging(0);
  RefreshTraceChecks();
  SaveSettings();
  return true;
}

// The switches saved with the profile when a command changes them.
int32_t* SavedToggle(int16_t id) {
  // The ids here must match the case group in HandleZQCommand that calls this. An id listed there
  // but not here would give Toggle a null pointer to write through.
  switch (id) {
    case kCmdReplicationLog: return &gwMailLog;
    case kCmdLoginLog: return &gLoginLog;
    case kCmdExtensionDebug: return &DBDebug;
    case kCmdRemAdminLog: return &RemAdminLog;
    default: return nullptr;
  }
}

int SetPriority(int16_t priority) {
  SetServerPriorityClass(priority);
  SaveSettings();
  return 0;
}

int ShowMirrorQueues(int32_t detail) {
  for (int32_t index = 0; index < nMirrorVols; ++index) MirrorQueueShow(index, 1, detail);
  return 0;
}

void SetLogins(int disabled) {
  // ServerDisabled has no row in kPersisted, so SaveSettings does not store this state in the
  // settings word.
  ServerDisabled = disabled;
  Report(disabled != 0 ? "Logins are now disabled." : "Logins are now enabled.");
}

// The hold's seconds: the text's number, else the value; -1 (or nothing) the default.
int StartHold(intptr_t value, const char* text) {
  long seconds = long(value);
  if (text != nullptr && text[0] != 0) {
    char* end = nullptr;
    seconds = std::strtol(text, &end, 10);
    // The whole text has to be a number: "90" gives 90, while "90s" or "abc" gives -1 and so the
    // default length.
    if (end == text || *end != 0) seconds = -1;
  }
  // Out of range (or the default): the hold's own default length.
  const int32_t ticks = seconds <= 0 || seconds > 216000 ? -1 : int32_t(seconds) * kTicksPerSecond;
  // Ten seconds arrive here as 600 ticks. The largest accepted length, 216000 seconds, makes
  // 12960000 ticks and fits an int32_t; zero, negative or larger lengths arrive as -1.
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

// Starts from the old word so that bits without an owner survive. With 0x4040, only gLoginLog on
// and no console output file, the loop gives 0x40C0, clearing 0x0040 gives 0x4080, and 0x4000 is
// kept.
uint16_t SettingsWord(uint16_t word) {
  for (const tPersisted& item : kPersisted) {
    if (*item.flag != 0) {
      word = uint16_t(word | item.bit);
    } else {
      word = uint16_t(word & ~item.bit);
    }
  }
  word = uint16_t(word & ~kSettingsAlwaysClear);
  if (!ZQConOutputFile().empty()) {
    word = uint16_t(word | kSettingsConsoleLog);
  } else {
    word = uint16_t(word & ~kSettingsConsoleLog);
  }
  return word;
}

void SaveSettings() {
  // The profile in memory is updated first and stays updated when the write fails; the failure is
  // only reported, and the check marks are refreshed in both cases.
  SysProfile.diagFlags = SettingsWord(SysProfile.diagFlags);
  const int32_t error = RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 0);
  if (error != 0) ReportErr("Writing system profile", error);
  RefreshChecks();
}

void SaveConsoleFont() {
  // The font name is length-prefixed, so one byte of the destination is reserved for the length
  // and a longer name is cut to fit.
  const size_t length = std::min<size_t>(gServerSettings.consoleFont[0],
                                         sizeof SysProfile.consoleFont - 1);
  SysProfile.consoleFont[0] = uint8_t(length);
  std::memcpy(SysProfile.consoleFont + 1, gServerSettings.consoleFont + 1, length);
  SysProfile.consoleFontSize = uint16_t(gServerSettings.consoleFontSize);
  SaveSettings();
}

void QVUpdateConsole() {
  // The reverse of SettingsWord: a clear bit switches its flag off, so whatever the switches held
  // before is lost.
  for (const tPersisted& item : kPersisted)
    *item.flag = (SysProfile.diagFlags & item.bit) != 0 ? 1 : 0;
  // The gateway debug level has no bit in the settings word, so it starts again at 0.
  gwClientDebug = 0;
  MirrorDebugLevel = int32_t(ZQGetPrivateProfileInt("Debug", "Mirror", 0));
  SetServerPriorityClass(int16_t(SysProfile.serverPriority));
  // A stored length of 0 means no font was saved; the font in gServerSettings and on the console
  // is then left alone.
  if (const size_t length = std::min<size_t>(SysProfile.consoleFont[0],
                                             sizeof SysProfile.consoleFont - 1)) {
    gServerSettings.consoleFont[0] = uint8_t(length);
    std::memcpy(gServerSettings.consoleFont + 1, SysProfile.consoleFont + 1, length);
    gServerSettings.consoleFontSize = int16_t(SysProfile.consoleFontSize);
    ZQConSetFont(gServerSettings.consoleFont, gServerSettings.consoleFontSize);
  }
  // Comes after both the mirror switch and MirrorDebugLevel are set, so that it works from the
  // restored values.
  ApplyMirrorDebugging();
  SetQVPDebugging(0);
  RefreshChecks();
}

int HandleZQCommand(int16_t id, intptr_t value, const char* text) {
  // This test must stay ahead of the switch: the commands below use sessions, gateways and queues
  // that are only to be reached once the server is ready.
  if (ServerReady == 0) return StartingCommand(id);
  switch (id) {
    case kCmdExit: case kCmdPoliteQuit: case kCmdAboutBox: case kCmdFastQuit:
      return StartingCommand(id);
    case kCmdAuditNow:
      ForceAudit = 1;
      Report("Full audit requested");
      return 0;
    case kCmdHelp:
      Report("Help: \"%s\" (contents)", kHelpFile);
      return 0;
    case kCmdBroadcast:
      return Broadcast(text);
    case kCmdForceOff:
      return ForceOff(text);
    case kCmdReplicateNow: {
      // An empty length-prefixed string: the single byte is its length, 0.
      const uint8_t every[1] = {0};
      return ForceGateway(every, 0);
    }
    case kCmdHideConsole:
      ZQHideConsole();
      return 0;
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
      // Toggles a copy, so that the real switch changes only in SetLogins, which also reports the
      // new state.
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
    case kCmdReplicationLog: case kCmdLoginLog: case kCmdExtensionDebug: case kCmdRemAdminLog:
      Toggle(SavedToggle(id), value, text);
      SaveSettings();
      return 0;
    case kCmdMirrorDebug:
      Toggle(&gMirrorDebugOn, value, text);
      // Takes effect before the save, so a failed profile write does not stop the change for the
      // current run.
      ApplyMirrorDebugging();
      SaveSettings();
      return 0;
    case kCmdDumpOpenFiles:
      DumpOFT();
      (void)CheckCBs();
      return 0;
    case kCmdFreeMemory:
      ShowFreeMemory();
      return 0;
    case kCmdShowAlarmQueue:
      ShowAlarmQueue();
      return 0;
    case kCmdShowNotify:
      // The new-mail notify table is not kept by this server.
      return 0;
    case kCmdShowPrivGroups:
      ShowPGs();
      return 0;
    case kCmdShowGateways:
      ShowGateways();
      return 0;
    case kCmdPriorityLow:
      // The class numbers fall as the priority rises: 2 is low, 1 medium and 0 high.
      return SetPriority(2);
    case kCmdPriorityMedium:
      return SetPriority(1);
    case kCmdPriorityHigh:
      return SetPriority(0);
    case kCmdMirrorPause: case kCmdMirrorContinue: case kCmdMirrorResync:
      return int(fidMirrorCommand(0, id == kCmdMirrorPause      ? kMirrorCmdPause
                                     : id == kCmdMirrorContinue ? kMirrorCmdContinue
                                                                : kMirrorCmdResync));
    case kCmdDumpOpenFileList:
      ZQFileDumpOpenFileList(QVSDumpOpenFile);
      return 0;
    case kCmdDumpTasks:
      ZQTaskDumpAll();
      return 0;
    case kCmdAutoScroll:
      ZQConSetAutoTracking(ZQConGetScrolling() == 0);
      // The mark is read back from the console instead of being assumed from the request, so it
      // shows the state the console really has.
      CheckMenu(kCmdAutoScroll, ZQConGetScrolling() != 0);
      return 0;
    case kCmdMirrorQueues: case kCmdMirrorQueuesFull:
      return ShowMirrorQueues(id == kCmdMirrorQueuesFull ? 1 : 0);
    case kCmdMirrorStatus: case kCmdMirrorStatusReport:
      return CalcMirrorStatus(id == kCmdMirrorStatusReport ? 1 : 0);
    case kCmdMTALog:
      // With the mail debugging of the INI file the command holds or frees every delivery.
      if (SPMemDebugVars.MTADebug != 0) {
        MTAHoldAllDeliveries = MTAHoldAllDeliveries != 0 ? 0 : 1;
        return 0;
      }
      // Clears a hold left from mail debugging; without that mode this command no longer offers a
      // way to release it.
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
    case kCmdResetPerfStats:
      QVSResetPerfStats();
      return 0;
    case kCmdDumpPerfStats:
      QVSDumpPerfStats();
      return 0;
    default:
      // The five gateway debug ids are handled as a range, and the distance from the first is the
      // level. Ids added between 10380 and 10384 would be caught here.
      if (id >= kCmdGatewayDebug0 && id <= kCmdGatewayDebug4) {
        gwClientDebug = id - kCmdGatewayDebug0;
        RefreshGatewayDebugChecks();
        return 0;
      }
      // Both helpers return false without changing anything for an id they do not own, so trying
      // them in turn is harmless, and kCmdUnknown is returned only when neither knows the id.
      if (DebugCommand(id, value, text) || TraceCommand(id, value, text)) return 0;
      return kCmdUnknown;
  }
}
