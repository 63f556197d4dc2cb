// The console commands: one handler keyed by a numeric command id serves the console's menus,
// the private command socket of other processes of this user and the server control. While the
// server is not ready only the quits and About act; every other command is refused (1082).
//
// Threads: the task thread (the console's pump runs on it).
#pragma once

#include <cstdint>

// Console command ids.
constexpr int16_t kCmdExit = 1;
constexpr int16_t kCmdAboutBox = 10;
constexpr int16_t kCmdFastQuit = 10100;
constexpr int16_t kCmdPoliteQuit = 10101;
constexpr int16_t kCmdAuditNow = 10102;
constexpr int16_t kCmdShowSessions = 10106;
constexpr int16_t kCmdShowStats = 10107;
constexpr int16_t kCmdForceOff = 10104;
constexpr int16_t kCmdResetLines = 10109;
constexpr int16_t kCmdDisableLogins = 10110;
constexpr int16_t kCmdEnableLogins = 10111;
constexpr int16_t kCmdToggleLogins = 10112;
constexpr int16_t kCmdDumpObjects = 10201;
constexpr int16_t kCmdTrashDebug = 10222;
constexpr int16_t kCmdLoginLog = 10223;
constexpr int16_t kCmdShowMTAQueue = 10224;
constexpr int16_t kCmdGatewayLogoffWarning = 10227;
constexpr int16_t kCmdMTALog = 10231;
constexpr int16_t kCmdLinkStatus = 10234;
constexpr int16_t kCmdHold = 10400;
constexpr int16_t kCmdReleaseHold = 10401;
constexpr int16_t kCmdHoldStatus = 10402;
constexpr int16_t kCmdStopAudit = 10403;
constexpr int16_t kCmdStopAudit2 = 10404;

// The names by which the command program sends them.
struct tConsoleCommandName {
  const char* name;
  int16_t id;
};
constexpr tConsoleCommandName kConsoleCommandNames[] = {
    {"exit", kCmdExit},
    {"about", kCmdAboutBox},
    {"fast-quit", kCmdFastQuit},
    {"polite-quit", kCmdPoliteQuit},
    {"audit-now", kCmdAuditNow},
    {"force-off", kCmdForceOff},
    {"reset-lines", kCmdResetLines},
    {"sessions", kCmdShowSessions},
    {"stats", kCmdShowStats},
    {"disable-logins", kCmdDisableLogins},
    {"enable-logins", kCmdEnableLogins},
    {"logins", kCmdToggleLogins},
    {"dump-objects", kCmdDumpObjects},
    {"trash-debug", kCmdTrashDebug},
    {"login-log", kCmdLoginLog},
    {"mta-queue", kCmdShowMTAQueue},
    {"mta-log", kCmdMTALog},
    {"link-status", kCmdLinkStatus},
    {"hold", kCmdHold},
    {"release-hold", kCmdReleaseHold},
    {"hold-status", kCmdHoldStatus},
    {"stop-audit", kCmdStopAudit},
};

// The refusal of a command while the server starts; a command this server does not serve.
constexpr int kCmdRefusedStarting = 1082;
constexpr int kCmdUnknown = 1017;

// The persisted switches (the login log, the mail-transfer log, trash-collection debugging) in
// the system profile's settings word: SettingsWord gives the word with the switches' bits (bit 6
// always clear, the others kept), SaveSettings writes it with the profile ("Writing system
// profile" reported when that fails); QVUpdateConsole sets the switches from the word (at
// start-up). Both refresh the check marks.
uint16_t SettingsWord(uint16_t word);
void SaveSettings();
void QVUpdateConsole();

// Carries out one command: 0, an error code, or the status of a status command. A toggle sets
// its switch to value when a text is given and value is not -1; otherwise it inverts it.
int HandleZQCommand(int16_t id, intptr_t value, const char* text);
