/*
 * Opens the listeners configured in NetInfo and hands incoming TCP connections to network
 * sessions. OpenDispatchers loads the configuration, starts the transport, fills TCPDispatchTable,
 * opens a listener for each entry and creates the sessions, so it must run before
 * AcceptNetRequests has anything to poll. AcceptNetRequests drives MonitorTCP, which passes a new
 * link to a free session and reopens listeners that fail. ReleaseTCPSession gives back the
 * connection counted for a session, and CloseDispatchers disposes the links before it ends the
 * transport.
 */
#include "server/engine/dispatch.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqkeyword.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "server/engine/engine.h"
#include "server/engine/session.h"
#include "task/zqtask.h"
#include "transport/portapi.h"

tNetInfo NetInfo;
tTCPDispatcher TCPDispatchTable[kMaxTCPDispatchers];
int NDispatchers = 0;
int HasStandardPort = 0;
// Nonzero when the last port step ended in a report, which has already broken the console's port
// list; CloseConsoleLine and InstallTCPProcess read it to decide how to continue that list.
int ErrorLastPort = 0;
// These stay -1 until a port is configured. IsRemoteTCP compares them with values from 0 to 65535,
// so -1 matches no session.
int32_t RemoteTCPPort = -1, RemoteTCPQVPPort = -1, RemoteTCPCLUIPort = -1;
int32_t MaxTCPRemPorts = 0;
// Counts each connection taken from a listener, including those disposed because no session was
// free.
uint32_t gConnReqs = 0;
int NetBad = 0;
int gReportNoSessions = 1;
int gSessionTrace = 0;

namespace {

int DefaultOpenListener(tLinkCB* link, int16_t portType, const char* text) {
  return QVPOpen(link, tPortIOType(portType), text, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
}

constexpr int16_t kPortTCPStream = 8;
constexpr int16_t kPortTCPSerial = 9;
constexpr int16_t kPortUDP = 19;
constexpr int32_t kNetInfoMax = 10000;
constexpr uint32_t kStatusListenerError = 0x100;

// The field name is also the keyword in the configuration text, so renaming a tNetInfo field
// changes what the text must say.
#define NI_ROW(name, kind, capacity) \
  {#name, kind, int16_t(offsetof(tNetInfo, name)), capacity, 0}

const tKeyWordList NetInfoTemplate[] = {
    NI_ROW(IPX, kKWShort, 0),         NI_ROW(IPXAUTO, kKWShort, 0),
    NI_ROW(IPXNETWORK, kKWPString, 8), NI_ROW(IPXNET8022, kKWPString, 8),
    NI_ROW(IPXNET8137, kKWPString, 8), NI_ROW(IPXNET8023, kKWPString, 8),
    NI_ROW(IPXNETSNAP, kKWPString, 8), NI_ROW(TCPCLUIPORT, kKWShort, 0),
    NI_ROW(TCPGUIPORT, kKWShort, 0),  NI_ROW(TCPGUIPORT2, kKWShort, 0),
    NI_ROW(TCPRGUIPORT, kKWShort, 0), NI_ROW(TCPQVPPORT, kKWShort, 0),
    NI_ROW(TCPPOPPORT, kKWShort, 0),  NI_ROW(TCPXRDPORT, kKWShort, 0),
    NI_ROW(UDPPORT, kKWShort, 0),     NI_ROW(WORKOFFLINE, kKWShort, 0),
    NI_ROW(APPLETALK, kKWShort, 0),   {"", 0, 0, 0, 0},
};
#undef NI_ROW

tLinkCB UDPAgent = 0;
uint16_t UDPAgentPort = 0;

// Skipped after a report, because the report's own path has already closed the bracket.
void CloseConsoleLine() {
  if (!ErrorLastPort) ZQprintf("]\n");
}

// Only registers the port; OpenTCPDispatcher opens it later. When two settings name the same port
// the first one installed keeps it, so the order of calls in OpenTCPDispatchers decides which
// processFunction wins.
void InstallTCPProcess(uint16_t port, int32_t processFunction, int32_t portTypeFlag,
                       int32_t limit) {
  if (NDispatchers >= kMaxTCPDispatchers) {
    CloseConsoleLine();
    Report("QV/TCP: Max TCP port handlers exceeded.");
    ErrorLastPort = 1;
    return;
  }
  for (int i = 0; i < NDispatchers; ++i) {
    if (TCPDispatchTable[i].port == port) {
      CloseConsoleLine();
      Report("QV/TCP: Port %lu used more than once (duplicate ignored).", uint32_t(port));
      ErrorLastPort = 1;
      return;
    }
  }
  if (port == kStandardTCPPort) HasStandardPort = 1;
  TCPDispatchTable[NDispatchers++] = {port, 0, 0, processFunction, portTypeFlag, limit, 0};
  // The previous step reported something, so the port list resumes on a new, indented line.
  if (ErrorLastPort) ZQprintf("    ... ");
  ZQprintf(" %d", int(port));
  ErrorLastPort = 0;
}

// On failure the link stays 0, which makes MonitorTCP skip the entry until ResetDispatchers tries
// it again.
void OpenTCPDispatcher(tTCPDispatcher* dispatcher) {
  char text[256];
  MakeTCPText(text, sizeof text, dispatcher->port);
  tLinkCB link = 0;
  const int error = gOpenListenerProc(
      &link, dispatcher->portTypeFlag != 0 ? kPortTCPSerial : kPortTCPStream, text);
  if (error != 0) {
    CloseConsoleLine();
    Report("QV/TCP: Could not open TCP port %d [id=%d]", int(dispatcher->port), error);
    ErrorLastPort = 1;
    dispatcher->link = 0;
    return;
  }
  dispatcher->link = link;
}

// Returns a link the caller must hand to a session or dispose, or 0 after reporting an error. The
// listener's own link identifies the port, so the text is built with port 0.
tLinkCB NewIncomingConnection(tTCPDispatcher* dispatcher) {
  char text[256];
  MakeTCPText(text, sizeof text, 0);
  tLinkCB link = 0;
  const int error = QVPGetNewConnecion(
      &link, dispatcher->link, dispatcher->portTypeFlag != 0 ? kPortTCPSerial : kPortTCPStream,
      text, nullptr, 1);
  if (error != 0) {
    CloseConsoleLine();
    Report("QV/TCP: Could not open incoming TCP connection port %d [id=%d]",
           int(dispatcher->port), error);
    ErrorLastPort = 1;
    // A link may be set even though the call failed; it is disposed here because the caller sees
    // only 0.
    if (link != 0) (void)QVPDispose(link);
    return 0;
  }
  return link;
}

int16_t NetworkSessionCount() { return SysProfile.networkSessions; }

}  // namespace

// Both the TCP and the UDP listeners open through this pointer, so replacing it redirects all of
// them.
int (*gOpenListenerProc)(tLinkCB* link, int16_t portType, const char* text) = DefaultOpenListener;

void ParseNetInfo(const char* text, tNetInfo* info) {
  std::memset(info, 0, sizeof *info);
  // Set before parsing, so the configuration text can override it; a null text leaves this as the
  // only port.
  info->TCPGUIPORT = int16_t(kStandardTCPPort);
  if (text != nullptr) (void)KWStrToStruct(text, NetInfoTemplate, info, 0, nullptr);
}

void LoadNetConfig() {
  char* text = nullptr;
  (void)LoadServerConfigFile(nullptr, "NetInfo", &text);
  ParseNetInfo(text, &NetInfo);
  FreeLoadedText(&text);
}

// Grows with the memory limit from 10000 to at most 64000 bytes. A limit of 170000 gives an extra
// of 10000 and a size of 20000; from 610000 on, the extra reaches 54000 and the cap applies.
// Clearing the lowest bit keeps the size even.
int32_t TCPReceiveBufferSize(uint32_t userMemLimit) {
  int32_t size = 10000;
  if (userMemLimit > 70000) {
    const uint32_t extra = ((userMemLimit - 70000) / 10) & ~1u;
    size = extra >= 54000 ? 64000 : int32_t(10000 + extra);
  }
  return size;
}

// Builds the transport's parameter text; only the standard port asks for a listen pool. Text
// longer than room is cut off by snprintf.
void MakeTCPText(char* text, size_t room, uint16_t port) {
  char detect[128];
  SetLinkDetectStr(detect, sizeof detect, 0);
  snprintf(text, room, "TCPLOCPORT %d TCPLISTEN 1 TCPRXBUF %ld LISTENPOOL %d ORIG 0 MODEM 0 %s",
           int(port), long(TCPReceiveBufferSize(UserMemLimit)), port == kStandardTCPPort ? 1 : 0,
           detect);
}

// All ports are registered before the first one is opened, so the console list is complete and
// duplicates are gone by then. A port setting of 0 means the port is not used.
void OpenTCPDispatchers() {
  ZQprintf("QVP: TCP/IP Protocol Module v1.2 [Ports:");
  const int32_t sessions = NetworkSessionCount();
  MaxTCPRemPorts = sessions;
  ErrorLastPort = 0;
  if (NetInfo.TCPCLUIPORT != 0) {
    // The settings are signed 16-bit values, so a port above 32767 is stored negative: 40000 is
    // held as -25536 and the cast restores it. The 1 is the processFunction that makes MonitorTCP
    // start the session in kSessConnCLUI.
    InstallTCPProcess(uint16_t(NetInfo.TCPCLUIPORT), 1, 0, sessions);
    RemoteTCPCLUIPort = uint16_t(NetInfo.TCPCLUIPORT);
  }
  if (NetInfo.TCPGUIPORT != 0) InstallTCPProcess(uint16_t(NetInfo.TCPGUIPORT), 0, 0, sessions);
  if (NetInfo.TCPGUIPORT2 != 0) InstallTCPProcess(uint16_t(NetInfo.TCPGUIPORT2), 0, 0, sessions);
  if (NetInfo.TCPQVPPORT != 0) {
    // The portTypeFlag of 1 makes this port open as kPortTCPSerial instead of kPortTCPStream.
    InstallTCPProcess(uint16_t(NetInfo.TCPQVPPORT), 0, 1, sessions);
    RemoteTCPQVPPort = uint16_t(NetInfo.TCPQVPPORT);
  }
  if (NetInfo.TCPRGUIPORT != 0) {
    InstallTCPProcess(uint16_t(NetInfo.TCPRGUIPORT), 0, 0, sessions);
    RemoteTCPPort = uint16_t(NetInfo.TCPRGUIPORT);
  }
  CloseConsoleLine();
  for (int i = 0; i < NDispatchers; ++i) OpenTCPDispatcher(&TCPDispatchTable[i]);
  if (NDispatchers > 0 && !HasStandardPort)
    Report("QV/TCP: Warning: Standard QVP/TCP port 510 is not in use.");
}

int OpenDispatchers() {
  LoadNetConfig();
  gReportNoSessions = int(ZQGetPrivateProfileInt("QVSetup", "ReportSessions", gReportNoSessions));
  const int32_t sessions = NetworkSessionCount();
  char begin[96];
  const int ipx = (gProtocolWord & kProtoIPX) != 0 && NetInfo.IPX != 0 ? 1 : 0;
  // Buffers scale with the sessions: 10 sessions ask for 64 buffers and a queue of 10.
  snprintf(begin, sizeof begin, "NETBUFS %d NETQ %d ENET %d", int(sessions * 6 + 4), int(sessions),
           ipx);
  int error = QVPBegin(begin);
  // This result is accepted as success, and start-up goes on.
  if (error == 1087) error = 0;
  if (error != 0) {
    ReportErr("No network sessions could be created", error);
    return 0;
  }
  // Local pipes, AppleTalk and IPX have no transport on this platform: no listener opens.
  if ((gProtocolWord & kProtoTCPIP) != 0 && NetInfo.UDPPORT != 0) {
    ZQprintf("QVP: UDP/IP Protocol Module v1.0 [Port: %u]\n", uint32_t(uint16_t(NetInfo.UDPPORT)));
    UDPAgentPort = uint16_t(NetInfo.UDPPORT);
    char text[256];
    char detect[128];
    SetLinkDetectStr(detect, sizeof detect, 0);
    // networkName carries its length in the first byte. A null name here means that it is not
    // empty and must be copied into a terminated string below.
    const char* name = SysProfile.networkName[0] != 0 ? nullptr : KRSName();
    char server[64];
    if (name == nullptr) {
      snprintf(server, sizeof server, "%.*s", int(SysProfile.networkName[0]),
               reinterpret_cast<const char*>(SysProfile.networkName + 1));
      name = server;
    }
    snprintf(text, sizeof text,
             "SERVER \"%s\" AGENT 1 TCPLOCPORT %d TCPLISTEN 1 TCPRXBUF 8192 ORIG 0 MODEM 0 %s", name,
             int(UDPAgentPort), detect);
    error = gOpenListenerProc(&UDPAgent, kPortUDP, text);
    if (error != 0) {
      ReportErr("UDP not loaded", error);
      // A UDP failure is only reported; the TCP listeners and the sessions are still set up.
      UDPAgent = 0;
    }
  }
  if ((gProtocolWord & kProtoTCPIP) != 0) OpenTCPDispatchers();
  // A profile that names no first network session (a new post office's 0) numbers them from 1:
  // a session numbered 0 cannot be made.
  const int32_t first = SysProfile.firstNetSession > 0 ? SysProfile.firstNetSession : 1;
  // Numbers run consecutively: a first number of 5 with three sessions gives 5, 6 and 7. The first
  // failure ends the loop, and the sessions already created remain.
  for (int32_t i = 0; i < sessions; ++i) {
    tPortCfgInfo config;
    config.sessionID = uint32_t(first + i);
    config.connType = 1;
    error = InitSession(&config, 1, kCfgNetwork, nullptr, 0);
    if (error != 0) {
      ReportErr(error, "Session %d (LAN) could not be created:", int(config.sessionID));
      break;
    }
  }
  return 0;
}

// Links are zeroed once disposed, so a repeated call does not dispose them twice. Emptying the
// table lets OpenDispatchers fill it afresh.
void CloseDispatchers() {
  for (int i = 0; i < NDispatchers; ++i) {
    if (TCPDispatchTable[i].link != 0) (void)QVPDispose(TCPDispatchTable[i].link);
    TCPDispatchTable[i].link = 0;
  }
  NDispatchers = 0;
  HasStandardPort = 0;
  if (UDPAgent != 0) (void)QVPDispose(UDPAgent);
  UDPAgent = 0;
  (void)QVPEnd();
}

// Gives ports that MonitorTCP gave up on another chance; listeners that are still open keep their
// link and connection count.
void ResetDispatchers() {
  for (int i = 0; i < NDispatchers; ++i) {
    TCPDispatchTable[i].failures = 0;
    if (TCPDispatchTable[i].link == 0) OpenTCPDispatcher(&TCPDispatchTable[i]);
  }
}

// Takes at most one new connection from each port per call. A listener that fails is disposed and
// reopened at once, until its consecutive failures reach kBrokenPortFailures.
void MonitorTCP() {
  for (int i = 0; i < NDispatchers; ++i) {
    tTCPDispatcher* dispatcher = &TCPDispatchTable[i];
    if (dispatcher->link == 0) continue;
    int error = QVPIdle(dispatcher->link);
    uint32_t flags = 0;
    if (error == 0) error = QVPStatus(dispatcher->link, &flags, nullptr);
    // A bad status is turned into an error code so that it takes the same path as a failed call.
    if (error == 0 && (flags & (kStatusListenerError | kQVPStatusFailed)) != 0) error = 1027;
    if (error == 0) {
      const tLinkCB link = NewIncomingConnection(dispatcher);
      if (link != 0) {
        ++gConnReqs;
        if (gSessionTrace) ZQprintf("QV/TCP: Incoming connection on port %d\n", int(dispatcher->port));
        tSessionRec* session = FindFreeNetSession();
        if (session != nullptr) {
          if (gSessionTrace) ZQprintf("QV/TCP:   Accepted by Session %d\n", int(session->sessNum));
          // The session now owns the link. Its connection fields are filled in before the task is
          // woken, so the task finds them complete.
          session->qvpLink = link;
          session->state = dispatcher->processFunction != 0 ? kSessConnCLUI : kSessConnHold;
          session->listenerPort = int16_t(dispatcher->port);
          session->processFunction = dispatcher->processFunction;
          session->portType = kPortTCPStream;
          ZQTaskWake(session->task, kSessionWake);
          (void)ResetSession(session);
          // ReleaseTCPSession takes this count back, finding the entry by the session's
          // listenerPort.
          ++dispatcher->connections;
        } else {
          if (gReportNoSessions) Report("QV/TCP: No network sessions available.");
          (void)QVPDispose(link);
        }
      }
      // The listener answered properly, so earlier failures no longer count towards giving up,
      // even if no session was free.
      dispatcher->failures = 0;
      continue;
    }
    // Only the first failure in a row is reported, so a port that keeps failing does not flood the
    // log.
    if (++dispatcher->failures == 1)
      Report("QV/TCP: Incoming connection dropped on port %d. (%d)", int(dispatcher->port), error);
    (void)QVPDispose(dispatcher->link);
    dispatcher->link = 0;
    if (dispatcher->failures < kBrokenPortFailures) {
      OpenTCPDispatcher(dispatcher);
    } else {
      Report("QV/TCP: Port %d is broken.", int(dispatcher->port));
    }
  }
}

void AcceptNetRequests() {
  // Local pipes: their transport is not on this platform, no client ever waits.
  if (NetBad || NetworkSessionCount() <= 0) return;
  if ((gProtocolWord & kProtoTCPIP) != 0) MonitorTCP();
  // Datagrams: no datagram listener exists until the UDP transport does.
}

// Clearing listenerPort at the end makes a second call return early, so one connection is not
// subtracted twice.
void ReleaseTCPSession(tSessionRec* session) {
  if (session->listenerPort == 0) return;
  for (int i = 0; i < NDispatchers; ++i) {
    if (TCPDispatchTable[i].port == uint16_t(session->listenerPort)) {
      if (TCPDispatchTable[i].connections > 0) --TCPDispatchTable[i].connections;
      break;
    }
  }
  session->listenerPort = 0;
}

bool IsRemoteTCP(const tSessionRec* session) {
  const int32_t port = uint16_t(session->listenerPort);
  return port == RemoteTCPPort || port == RemoteTCPQVPPort || port == RemoteTCPCLUIPort;
}

bool IsXRDConnection(const tSessionRec* session) {
  // The zero test keeps a session without a listener port from matching a TCPXRDPORT that is not
  // configured.
  return session->listenerPort != 0 && session->listenerPort == NetInfo.TCPXRDPORT;
}

int32_t TCPMemUsage() { return 0; }

void NetworkIdler() {}

// The text lives in a static buffer, so the next call overwrites it. TCP and UDP types add the
// port when there is one: type 8 on port 510 gives "TCP-510".
const char* PortTypeToString(const tSessionRec* session) {
  static char text[32];
  // Indexed by port type, so the order is fixed; the range check below must follow any change in
  // length.
  static const char* const kNames[] = {"Pipe", "ATalk", "CTB",   "CTBSer",    "QVSerial",
                                       "IPX",  "ATS",   "NBIOS", "TCP",       "TCP",
                                       "TCP",  "Vines", "X25",   "Int14",     "NASI",
                                       "Local", "Serial", "NamedPipe", "ISDN-CAPI", "UDP"};
  const int type = session->portType;
  const uint32_t port = uint16_t(session->listenerPort);
  if (type < 0 || type > 19) {
    snprintf(text, sizeof text, "??");
  } else if ((type >= 8 && type <= 10) || type == 19) {
    if (port == 0) {
      snprintf(text, sizeof text, "%s", kNames[type]);
    } else {
      snprintf(text, sizeof text, "%s-%lu", kNames[type], static_cast<unsigned long>(port));
    }
  } else {
    snprintf(text, sizeof text, "%s", kNames[type]);
  }
  return text;
}
