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
constexpr int16_t kCmdHelp = 252;
constexpr int16_t kCmdFastQuit = 10100;
constexpr int16_t kCmdPoliteQuit = 10101;
constexpr int16_t kCmdAuditNow = 10102;
constexpr int16_t kCmdBroadcast = 10103;
constexpr int16_t kCmdForceOff = 10104;
constexpr int16_t kCmdReplicateNow = 10105;
constexpr int16_t kCmdShowSessions = 10106;
constexpr int16_t kCmdShowStats = 10107;
constexpr int16_t kCmdHideConsole = 10108;
constexpr int16_t kCmdResetLines = 10109;
constexpr int16_t kCmdDisableLogins = 10110;
constexpr int16_t kCmdEnableLogins = 10111;
constexpr int16_t kCmdToggleLogins = 10112;
constexpr int16_t kCmdDumpObjects = 10201;
constexpr int16_t kCmdDumpOpenFiles = 10202;
constexpr int16_t kCmdFreeMemory = 10203;
constexpr int16_t kCmdAllDebugOn = 10204;
constexpr int16_t kCmdDirDebug = 10205;
constexpr int16_t kCmdFileDebug = 10206;
constexpr int16_t kCmdServicesDebug = 10207;
constexpr int16_t kCmdMemoryDebug = 10208;
constexpr int16_t kCmdServerDebug = 10209;
constexpr int16_t kCmdTraceConnections = 10210;
constexpr int16_t kCmdTraceReceived = 10211;
constexpr int16_t kCmdTraceSent = 10212;
constexpr int16_t kCmdTraceModem = 10213;
constexpr int16_t kCmdPacketStats = 10214;
constexpr int16_t kCmdTraceSerial = 10215;
constexpr int16_t kCmdTraceErrors = 10216;
constexpr int16_t kCmdTraceQuiet = 10217;
constexpr int16_t kCmdTracesOff = 10218;
constexpr int16_t kCmdAllDebugOff = 10219;
constexpr int16_t kCmdReplicationLog = 10221;
constexpr int16_t kCmdTrashDebug = 10222;
constexpr int16_t kCmdLoginLog = 10223;
constexpr int16_t kCmdShowMTAQueue = 10224;
constexpr int16_t kCmdShowAlarmQueue = 10225;
constexpr int16_t kCmdAlarmDebug = 10226;
constexpr int16_t kCmdGatewayLogoffWarning = 10227;
constexpr int16_t kCmdExtensionDebug = 10230;
constexpr int16_t kCmdMTALog = 10231;
constexpr int16_t kCmdRemAdminLog = 10232;
constexpr int16_t kCmdShowNotify = 10233;
constexpr int16_t kCmdLinkStatus = 10234;
constexpr int16_t kCmdShowPrivGroups = 10236;
constexpr int16_t kCmdShowGateways = 10237;
constexpr int16_t kCmdPriorityLow = 10238;
constexpr int16_t kCmdPriorityHigh = 10240;
constexpr int16_t kCmdPriorityMedium = 10241;
constexpr int16_t kCmdMirrorPause = 10251;
constexpr int16_t kCmdMirrorContinue = 10252;
constexpr int16_t kCmdMirrorResync = 10253;
constexpr int16_t kCmdMirrorDebug = 10254;
constexpr int16_t kCmdDumpOpenFileList = 10260;
constexpr int16_t kCmdDumpTasks = 10261;
constexpr int16_t kCmdAutoScroll = 10302;
constexpr int16_t kCmdGatewayDebug0 = 10380;
constexpr int16_t kCmdGatewayDebug4 = 10384;
constexpr int16_t kCmdMirrorQueues = 10393;
constexpr int16_t kCmdMirrorQueuesFull = 10394;
constexpr int16_t kCmdMirrorStatus = 10395;
constexpr int16_t kCmdMirrorStatusReport = 10396;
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
    {"help", kCmdHelp},
    {"broadcast", kCmdBroadcast},
    {"replicate", kCmdReplicateNow},
    {"free-memory", kCmdFreeMemory},
    {"debug-on", kCmdAllDebugOn},
    {"debug-off", kCmdAllDebugOff},
    {"trace-connections", kCmdTraceConnections},
    {"replication-log", kCmdReplicationLog},
    {"priority-low", kCmdPriorityLow},
    {"priority-medium", kCmdPriorityMedium},
    {"priority-high", kCmdPriorityHigh},
    {"mirror-pause", kCmdMirrorPause},
    {"mirror-continue", kCmdMirrorContinue},
    {"mirror-resync", kCmdMirrorResync},
    {"mirror-status", kCmdMirrorStatusReport},
    {"tasks", kCmdDumpTasks},
};

// The refusal of a command while the server starts; a command this server does not serve.
constexpr int kCmdRefusedStarting = 1082;
constexpr int kCmdUnknown = 1017;

// The persisted switches (the link traces, the logs, extension, trash-collection and mirror
// debugging) in the system profile's settings word: SettingsWord gives the word with the
// switches' bits (bit 6 always clear, bit 15 the console's output file, the others kept),
// SaveSettings writes it with the profile ("Writing system profile" reported when that fails);
// QVUpdateConsole sets the switches from the word and applies the saved priority, the mirror
// debugging, the stored console font and the link traces (at start-up). Both refresh the check
// marks.
uint16_t SettingsWord(uint16_t word);
void SaveSettings();
void QVUpdateConsole();
// The console font the operator chose (gServerSettings) into the system profile, written with
// the settings (the console's font command); QVUpdateConsole applies a stored one.
void SaveConsoleFont();

// Carries out one command: 0, an error code, or the status of a status command. A toggle sets
// its switch to value when a text is given and value is not -1; otherwise it inverts it.
int HandleZQCommand(int16_t id, intptr_t value, const char* text);
