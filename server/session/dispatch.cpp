#include "server/session/dispatch.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqkeyword.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "server/session/admission.h"
#include "server/session/engine.h"
#include "server/session/refusals.h"
#include "server/session/session.h"
#include "task/zqtask.h"
#include "task/zqticks.h"
#include "transport/pipes/pipetable.h"
#include "transport/port/portapi.h"

tNetInfo NetInfo;
tTCPDispatcher TCPDispatchTable[kMaxTCPDispatchers];
int NDispatchers = 0;
int HasStandardPort = 0;
int ErrorLastPort = 0;
int32_t RemoteTCPPort = -1, RemoteTCPQVPPort = -1, RemoteTCPCLUIPort = -1;
int32_t MaxTCPRemPorts = 0;
uint32_t gConnReqs = 0;
uint16_t gProtocolWord = 0;
int NetBad = 0;
int gReportNoSessions = 1;
int gSessionTrace = 0;

namespace {

int DefaultOpenListener(tLinkCB* link, int16_t portType, const char* text) {
  return QVPOpen(link, tPortIOType(portType), text, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
}

constexpr int16_t kPortTCPStream = 8;
constexpr int16_t kPortTCPSerial = 9;
constexpr int16_t kPortLocal = 15;
constexpr int16_t kPortUDP = 19;
constexpr int32_t kNetInfoMax = 10000;
constexpr uint32_t kStatusListenerError = 0x100;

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

// The server's name in the listeners' texts: the profile's network name, else the post office's;
// a quote would end the text's quoted value and is left out.
void ServerName(char* text, size_t room) {
  char name[64];
  if (SysProfile.networkName[0] != 0) {
    snprintf(name, sizeof name, "%.*s", int(SysProfile.networkName[0]),
             reinterpret_cast<const char*>(SysProfile.networkName + 1));
  } else {
    snprintf(name, sizeof name, "%s", KRSName());
  }
  size_t n = 0;
  for (const char* c = name; *c != 0 && n + 1 < room; ++c) {
    if (*c != '"') text[n++] = *c;
  }
  if (room != 0) text[n] = 0;
}

void CloseConsoleLine() {
  if (!ErrorLastPort) ZQprintf("]\n");
}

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
  if (ErrorLastPort) ZQprintf("    ... ");
  ZQprintf(" %d", int(port));
  ErrorLastPort = 0;
}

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
    if (link != 0) (void)QVPDispose(link);
    return 0;
  }
  return link;
}

int16_t NetworkSessionCount() { return SysProfile.networkSessions; }

// ---- Connections before login (server/session/admission.h) ----

constexpr size_t kAddressRoom = 48;
constexpr char kNoSessionsLine[] = "QV/TCP: No network sessions available.";

// What the listener keeps of the connection it handed a network session (by session index).
struct tHandedConn {
  tLinkCB link = 0;
  uint32_t acceptedTick = 0;
  char address[kAddressRoom] = {};
  bool hungUp = false;
};
std::vector<tHandedConn> gHanded;

// Connections waiting for the session of a connection hung up to make room for them.
struct tWaitingConn {
  tLinkCB link = 0;
  tTCPDispatcher* dispatcher = nullptr;
  uint32_t since = 0;
  char address[kAddressRoom] = {};
};
constexpr size_t kMaxWaiting = 4;
constexpr uint32_t kWaitingTicks = 5 * 60;
constexpr uint32_t kWaitingPassTicks = 2;
std::vector<tWaitingConn> gWaiting;

uint32_t NowTicks() { return ZQTaskRoughTickCount(1); }

tHandedConn* HandedOf(const tSessionRec* session) {
  if (session->sessionIndex < 0) return nullptr;
  const size_t index = size_t(session->sessionIndex);
  if (gHanded.size() <= index) gHanded.resize(index + 1);
  return &gHanded[index];
}

// The connection the session holds has not logged in, and the listener has not hung it up.
bool InHandshake(const tSessionRec* session) {
  if (session == nullptr || session->lineKind != kCfgNetwork || session->qvpLink == 0) return false;
  if (session->state != kSessConnHold && session->state != kSessConnCLUI) return false;
  const tHandedConn* handed = HandedOf(session);
  return handed != nullptr && handed->link == session->qvpLink && !handed->hungUp;
}

void PeerAddress(tLinkCB link, char* text, size_t room) {
  if (QVPGetAddrStr(link, kAddrRemote, text, room) != 0) text[0] = 0;
}

void Refuse(tLinkCB link, const char* address, const char* line) {
  if (gReportNoSessions) NoteRefusal(address, line, NowTicks());
  (void)QVPDispose(link);
}

void HandToSession(tSessionRec* session, tLinkCB link, tTCPDispatcher* dispatcher,
                   const char* address) {
  if (gSessionTrace) ZQprintf("QV/TCP:   Accepted by Session %d\n", int(session->sessNum));
  if (tHandedConn* handed = HandedOf(session)) {
    *handed = tHandedConn{};
    handed->link = link;
    handed->acceptedTick = NowTicks();
    std::snprintf(handed->address, sizeof handed->address, "%s", address);
  }
  session->qvpLink = link;
  session->state = dispatcher->processFunction != 0 ? kSessConnCLUI : kSessConnHold;
  session->listenerPort = int16_t(dispatcher->port);
  session->processFunction = dispatcher->processFunction;
  session->portType = kPortTCPStream;
  ZQTaskWake(session->task, kSessionWake);
  (void)ResetSession(session);
  ++dispatcher->connections;
}

// Hangs up the session's connection; its task ends the call and frees the session.
void HangUp(tSessionRec* session) {
  if (tHandedConn* handed = HandedOf(session)) handed->hungUp = true;
  QVPHangUp(session->qvpLink);
  ZQTaskWake(session->task, kSessionWake);
}

// Hangs up the connections whose handshake ran out of time, hands the waiting connections the
// sessions that came free, and refuses those that waited too long.
void TendHandshakes() {
  const uint32_t now = NowTicks();
  FlushRefusals(now);
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    // A command-line caller types the login by hand: the session's own time-out keeps it.
    if (!InHandshake(session) || session->state != kSessConnHold ||
        !HandshakeExpired(HandedOf(session)->acceptedTick, now))
      continue;
    char line[128];
    std::snprintf(line, sizeof line, "QV/TCP: Connection from %s hung up: no login in time.",
                  HandedOf(session)->address);
    if (gReportNoSessions) NoteRefusal(HandedOf(session)->address, line, now);
    HangUp(session);
  }
  while (!gWaiting.empty()) {
    tSessionRec* session = FindFreeNetSession();
    if (session == nullptr) break;
    const tWaitingConn waiting = gWaiting.front();
    gWaiting.erase(gWaiting.begin());
    HandToSession(session, waiting.link, waiting.dispatcher, waiting.address);
  }
  for (size_t i = 0; i < gWaiting.size();) {
    if (now - gWaiting[i].since < kWaitingTicks) {
      ++i;
      continue;
    }
    Refuse(gWaiting[i].link, gWaiting[i].address, kNoSessionsLine);
    gWaiting.erase(gWaiting.begin() + ptrdiff_t(i));
  }
}

// Gives a new connection a session: a free one, or the one a connection still in its handshake
// holds (server/session/admission.h), or refuses it.
void Admit(tLinkCB link, tTCPDispatcher* dispatcher) {
  char address[kAddressRoom] = {};
  PeerAddress(link, address, sizeof address);
  if (OwnerOnlyLocal()) {
    // Until its owner is registered a fresh post office takes calls made to its loopback
    // address alone: nobody on the network can become the owner first.
    char local[kAddressRoom] = {};
    if (QVPGetAddrStr(link, kAddrLocal, local, sizeof local) != 0 || !LoopbackAddress(local)) {
      char line[128];
      std::snprintf(line, sizeof line,
                    "QV/TCP: Connection from %s refused: the post office has no owner yet.",
                    address);
      Report("%s", line);
      Refuse(link, address, line);
      return;
    }
  }
  const uint32_t now = NowTicks();
  std::vector<tAdmitSlot> slots;
  std::vector<tSessionRec*> sessions;
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (session == nullptr || session->lineKind != kCfgNetwork) continue;
    tAdmitSlot slot;
    // A free session goes to the connections already waiting first.
    slot.free = session->state == kSessConnected && gWaiting.empty();
    slot.preLogin = InHandshake(session);
    if (slot.preLogin) {
      slot.acceptedTick = HandedOf(session)->acceptedTick;
      slot.address = HandedOf(session)->address;
    }
    slots.push_back(slot);
    sessions.push_back(session);
  }
  const tAdmitChoice choice = ChooseAdmission(slots.data(), int(slots.size()), address, now);
  switch (choice.action) {
    case kAdmitTake:
      HandToSession(sessions[size_t(choice.slot)], link, dispatcher, address);
      return;
    case kAdmitDisplace:
      if (gWaiting.size() < kMaxWaiting) {
        tSessionRec* session = sessions[size_t(choice.slot)];
        if (gSessionTrace)
          ZQprintf("QV/TCP:   Session %d hung up for a new connection\n", int(session->sessNum));
        HangUp(session);
        tWaitingConn waiting;
        waiting.link = link;
        waiting.dispatcher = dispatcher;
        waiting.since = now;
        std::snprintf(waiting.address, sizeof waiting.address, "%s", address);
        gWaiting.push_back(waiting);
        return;
      }
      break;
    case kAdmitRefuseAddress: {
      char line[128];
      std::snprintf(line, sizeof line,
                    "QV/TCP: Connection from %s refused: it has a connection not logged in.",
                    address);
      Refuse(link, address, line);
      return;
    }
    case kAdmitRefuseFull:
      break;
  }
  Refuse(link, address, kNoSessionsLine);
}

}  // namespace

int (*gOpenListenerProc)(tLinkCB* link, int16_t portType, const char* text) = DefaultOpenListener;

bool OwnerOnlyLocal() {
  constexpr uint16_t kRegistrationOffered = 0x4000;
  return SysProfile.ownerCID == 0 && (SysProfile.loginFlags & kRegistrationOffered) != 0;
}

bool LoopbackAddress(const char* address) {
  return address != nullptr && (std::strcmp(address, "127.0.0.1") == 0 || std::strcmp(address, "::1") == 0);
}

void ParseNetInfo(const char* text, tNetInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->TCPGUIPORT = int16_t(kStandardTCPPort);
  if (text != nullptr) (void)KWStrToStruct(text, NetInfoTemplate, info, 0, nullptr);
}

void LoadNetConfig() {
  char* text = nullptr;
  (void)LoadServerConfigFile(nullptr, "NetInfo", &text);
  ParseNetInfo(text, &NetInfo);
  FreeLoadedText(&text);
}

int32_t TCPReceiveBufferSize(uint32_t userMemLimit) {
  int32_t size = 10000;
  if (userMemLimit > 70000) {
    const uint32_t extra = ((userMemLimit - 70000) / 10) & ~1u;
    size = extra >= 54000 ? 64000 : int32_t(10000 + extra);
  }
  return size;
}

void MakeTCPText(char* text, size_t room, uint16_t port) {
  char detect[128];
  SetLinkDetectStr(detect, sizeof detect, 0);
  snprintf(text, room, "TCPLOCPORT %d TCPLISTEN 1 TCPRXBUF %ld LISTENPOOL %d ORIG 0 MODEM 0 %s",
           int(port), long(TCPReceiveBufferSize(UserMemLimit)), port == kStandardTCPPort ? 1 : 0,
           detect);
}

void OpenTCPDispatchers() {
  ZQprintf("QVP: TCP/IP Protocol Module v1.2 [Ports:");
  const int32_t sessions = NetworkSessionCount();
  MaxTCPRemPorts = sessions;
  ErrorLastPort = 0;
  if (NetInfo.TCPCLUIPORT != 0) {
    InstallTCPProcess(uint16_t(NetInfo.TCPCLUIPORT), 1, 0, sessions);
    RemoteTCPCLUIPort = uint16_t(NetInfo.TCPCLUIPORT);
  }
  if (NetInfo.TCPGUIPORT != 0) InstallTCPProcess(uint16_t(NetInfo.TCPGUIPORT), 0, 0, sessions);
  if (NetInfo.TCPGUIPORT2 != 0) InstallTCPProcess(uint16_t(NetInfo.TCPGUIPORT2), 0, 0, sessions);
  if (NetInfo.TCPQVPPORT != 0) {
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
  snprintf(begin, sizeof begin, "NETBUFS %d NETQ %d ENET %d", int(sessions * 6 + 4), int(sessions),
           ipx);
  int error = QVPBegin(begin);
  if (error == 1087) error = 0;
  if (error != 0) {
    ReportErr("No network sessions could be created", error);
    return 0;
  }
  // AppleTalk and IPX have no transport on this platform: no listener opens.
  {
    char name[64];
    ServerName(name, sizeof name);
    uint8_t pname[64];
    pname[0] = uint8_t(strlen(name) < sizeof pname - 1 ? strlen(name) : sizeof pname - 1);
    memcpy(pname + 1, name, pname[0]);
    if (const int pipes = QVPInitPipeDispatcher(pname); pipes != 0)
      Report("QVP/Pipe: Error %lu opening.", static_cast<unsigned long>(pipes));
  }
  if ((gProtocolWord & kProtoTCPIP) != 0 && NetInfo.UDPPORT != 0) {
    ZQprintf("QVP: UDP/IP Protocol Module v1.0 [Port: %u]\n", uint32_t(uint16_t(NetInfo.UDPPORT)));
    UDPAgentPort = uint16_t(NetInfo.UDPPORT);
    char text[256];
    char detect[128];
    SetLinkDetectStr(detect, sizeof detect, 0);
    char name[64];
    ServerName(name, sizeof name);
    snprintf(text, sizeof text,
             "SERVER \"%s\" AGENT 1 TCPLOCPORT %d TCPLISTEN 1 TCPRXBUF 8192 ORIG 0 MODEM 0 %s", name,
             int(UDPAgentPort), detect);
    error = gOpenListenerProc(&UDPAgent, kPortUDP, text);
    if (error != 0) {
      ReportErr("UDP not loaded", error);
      UDPAgent = 0;
    }
  }
  if ((gProtocolWord & kProtoTCPIP) != 0) OpenTCPDispatchers();
  // A profile that names no first network session (a new post office's 0) numbers them from 1:
  // a session numbered 0 cannot be made.
  const int32_t first = SysProfile.firstNetSession > 0 ? SysProfile.firstNetSession : 1;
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

void CloseDispatchers() {
  for (int i = 0; i < NDispatchers; ++i) {
    if (TCPDispatchTable[i].link != 0) (void)QVPDispose(TCPDispatchTable[i].link);
    TCPDispatchTable[i].link = 0;
  }
  NDispatchers = 0;
  HasStandardPort = 0;
  if (UDPAgent != 0) (void)QVPDispose(UDPAgent);
  UDPAgent = 0;
  for (const tWaitingConn& waiting : gWaiting) (void)QVPDispose(waiting.link);
  gWaiting.clear();
  QVPClosePipeDispatcher();
  (void)QVPEnd();
}

void ResetDispatchers() {
  for (int i = 0; i < NDispatchers; ++i) {
    TCPDispatchTable[i].failures = 0;
    if (TCPDispatchTable[i].link == 0) OpenTCPDispatcher(&TCPDispatchTable[i]);
  }
}

void MonitorTCP() {
  TendHandshakes();
  for (int i = 0; i < NDispatchers; ++i) {
    tTCPDispatcher* dispatcher = &TCPDispatchTable[i];
    if (dispatcher->link == 0) continue;
    int error = QVPIdle(dispatcher->link);
    uint32_t flags = 0;
    if (error == 0) error = QVPStatus(dispatcher->link, &flags, nullptr);
    if (error == 0 && (flags & (kStatusListenerError | kQVPStatusFailed)) != 0) error = 1027;
    if (error == 0) {
      const tLinkCB link = NewIncomingConnection(dispatcher);
      if (link != 0) {
        ++gConnReqs;
        if (gSessionTrace) ZQprintf("QV/TCP: Incoming connection on port %d\n", int(dispatcher->port));
        Admit(link, dispatcher);
      }
      dispatcher->failures = 0;
      continue;
    }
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

void MonitorPipe() {
  // The clients at the rendezvous get their pipes; SysMon is woken when the next one comes.
  (void)QVPServePipeRequests(kSessionWake);
  const uint32_t id = QVPAcceptPipe();
  if (id == 0) return;
  ++gConnReqs;
  if (gSessionTrace) {
    ZQprintf("QV/Local: Incoming pipe connection on ID# %08lX ...\n", static_cast<unsigned long>(id));
  }
  int error = 1018;
  tSessionRec* session = NetworkSessionCount() > 0 ? FindFreeNetSession() : nullptr;
  if (session == nullptr) {
    if (gReportNoSessions) Report("QV/Local: No network sessions available.");
  } else {
    if (gSessionTrace) ZQprintf("QV/Local: Accepted by Session %d\n", int(session->sessNum));
    char name[64];
    ServerName(name, sizeof name);
    char text[160];
    snprintf(text, sizeof text, "CONNTYPE %d PIPEID %lu ORIG 0 MODEM 0 SERVER \"%s\"",
             int(kPortLocal), static_cast<unsigned long>(id), name);
    tLinkCB link = 0;
    error = QVPOpen(&link, kPortLocal, text, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    if (error != 0) {
      Report("QV/TCP: Could not open pipe port to \"%s\", error %d.", name, error);
    } else {
      session->qvpLink = link;
      session->state = kSessConnHold;
      session->listenerPort = int16_t(id);
      session->portType = kPortLocal;
      (void)ResetSession(session);
      ZQTaskWake(session->task, kSessionWake);
      return;
    }
  }
  QVPAbortPipe(id, uint32_t(error));
  Report("QV/Local: Connection dropped - error %u", static_cast<unsigned>(error));
}

void AcceptNetRequests() {
  MonitorPipe();
  if (NetBad || NetworkSessionCount() <= 0) return;
  if ((gProtocolWord & kProtoTCPIP) != 0) MonitorTCP();
  // Datagrams: no datagram listener exists until the UDP transport does.
}

uint32_t TicksToNextAcceptPass() {
  // A connection waiting for a session takes it as soon as its holder has let go.
  if (!gWaiting.empty()) return kWaitingPassTicks;
  uint32_t next = 0xFFFFFFFFu;
  const uint32_t now = NowTicks();
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (!InHandshake(session) || session->state != kSessConnHold) continue;
    const uint32_t age = now - HandedOf(session)->acceptedTick;
    const uint32_t left = age >= kHandshakeTicks ? 1 : kHandshakeTicks - age;
    if (left < next) next = left;
  }
  return next;
}

void ReleaseTCPSession(tSessionRec* session) {
  // A pipe's session keeps its pipe id there: no listener counts it.
  if (session->portType == kPortLocal) session->listenerPort = 0;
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
  if (session->portType == kPortLocal) return false;
  const int32_t port = uint16_t(session->listenerPort);
  return port == RemoteTCPPort || port == RemoteTCPQVPPort || port == RemoteTCPCLUIPort;
}

bool IsXRDConnection(const tSessionRec* session) {
  if (session->portType == kPortLocal) return false;
  return session->listenerPort != 0 && session->listenerPort == NetInfo.TCPXRDPORT;
}

int32_t TCPMemUsage() { return 0; }

void NetworkIdler() {}

const char* PortTypeToString(const tSessionRec* session) {
  static char text[32];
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
