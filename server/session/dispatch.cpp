#include "server/session/dispatch.h"

#include <strings.h>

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
#include "protocol/qvprecord.h"
#include "transport/link/connreq.h"
#include "transport/link/connreqcfg.h"
#include "transport/pipes/pipetable.h"
#include "transport/port/portapi.h"
#include "transport/datagram/dgramport.h"
#include "transport/datagram/dldgram.h"

tNetInfo NetInfo;
tTCPDispatcher TCPDispatchTable[kMaxTCPDispatchers];
int NDispatchers = 0;
int HasStandardPort = 0;
int ErrorLastPort = 0;
int32_t RemoteTCPPort = -1, RemoteTCPQVPPort = -1, RemoteTCPCLUIPort = -1;
int32_t MaxTCPRemPorts = 0;
uint32_t gConnReqs = 0;
uint16_t gProtocolWord = 0;
uint32_t gRefusedRegistrations = 0;
void (*gLinkTraceProc)(tLinkCB link) = nullptr;

namespace {
// A link the dispatcher has just made gets the console's link traces.
void TraceNewLink(tLinkCB link) {
  if (link != 0 && gLinkTraceProc != nullptr) gLinkTraceProc(link);
}
}  // namespace
void (*gRegisterListenerProc)(const tQVNetAddr*, const uint8_t*, const uint8_t*, const char*,
                              uint16_t) = nullptr;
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
  TraceNewLink(link);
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
  TraceNewLink(link);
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
  // A datagram client: its address (host and port, sending from the session link's socket) and
  // the reply it was given, sent again when its connect request comes again.
  bool datagram = false;
  tQVNetAddr peer;
  tConnReqReply reply{};
  // The handshake step the connect exchange left for the session to start from (0 taken).
  int32_t handshakeStep = 0;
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
    // A login waiting for the directory service's answer (up to 15 s) is under way, not idle;
    // once the wait has ended the connection's time starts again.
    if (InHandshake(session) && session->dsAuthEnded != 0) {
      session->dsAuthEnded = 0;
      HandedOf(session)->acceptedTick = now;
      continue;
    }
    if (!InHandshake(session) || session->state != kSessConnHold ||
        session->dsAuthResult == kDSAuthPending ||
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
// The network sessions as the admission choice sees them.
void AdmissionSlots(std::vector<tAdmitSlot>* slots, std::vector<tSessionRec*>* sessions) {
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
    slots->push_back(slot);
    sessions->push_back(session);
  }
}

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
  AdmissionSlots(&slots, &sessions);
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


// ---- Datagrams ----

constexpr int kRegistrationCode = 56;
constexpr int16_t kNoSessionsError = 1018;

tUDPAddrRec UDPAddressOf(const tQVNetAddr& address) {
  tUDPAddrRec record;
  std::memcpy(&record, address.bytes, sizeof record);
  return record;
}

// The sender's host as text (the port left out: admission counts hosts).
void HostText(const tQVNetAddr& address, char* text, size_t room) {
  const tUDPAddrRec record = UDPAddressOf(address);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&record.address);
  std::snprintf(text, room, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

bool SameSender(const tQVNetAddr& a, const tQVNetAddr& b) {
  const tUDPAddrRec x = UDPAddressOf(a), y = UDPAddressOf(b);
  return a.family == b.family && x.address == y.address && x.port == y.port;
}

// The datagram session still in its handshake that this sender was given, or null.
tHandedConn* RepeatedConnect(const tQVNetAddr& sender, uint32_t now) {
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (!InHandshake(session)) continue;
    tHandedConn* handed = HandedOf(session);
    if (handed->datagram && SameSender(handed->peer, sender) &&
        now - handed->acceptedTick < kDatagramRepeatTicks)
      return handed;
  }
  return nullptr;
}

// Opens the session's UDP link for the request and fills the reply: 0 or the open's error.
int OpenDatagramSession(tSessionRec* session, const tConnReq& request, tQVNetAddr* address,
                        tConnReqReply* reply, uint32_t now) {
  session->state = kSessConnHold;
  (void)ResetSession(session);
  session->listenerPort = int16_t(UDPAgentPort);
  session->portType = kPortUDP;
  tConnReq defaults = request;
  char text[96];
  QVPConnReqToCfg(defaults, text, sizeof text);
  tLinkCB link = 0;
  const int error =
      QVPOpen(&link, kPortUDP, text, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  if (error != 0) {
    session->state = kSessConnected;
    session->listenerPort = 0;
    ReportErr(error, "Could not open %s session:", "UDP");
    return error;
  }
  address->peerSession = request.session;
  (void)QVPSetNetAddr(link, address, request.seed);
  (void)QVPGetConnAddr(link, *reply);
  (void)QVPGetConnCfg(link, defaults, *reply, gProtocolVersion);
  reply->error = 0;
  session->qvpLink = link;
  TraceNewLink(link);
  QVPTwoWay(link, 1);
  QVPSetClientVersion(link, 2400);
  if (tHandedConn* handed = HandedOf(session)) {
    *handed = tHandedConn{};
    handed->link = link;
    handed->acceptedTick = now;
    HostText(*address, handed->address, sizeof handed->address);
    handed->datagram = true;
    handed->peer = *address;  // sends from the session link's socket
    handed->reply = *reply;
    // The session starts its call with a reset: it takes the step from here afterwards.
    handed->handshakeStep = (request.flags & kConnFlagNewKeyExchange) != 0 ? 1 : 3;
  }
  if (gSessionTrace) ZQprintf("QV/UDP:   Accepted by Session %d\n", int(session->sessNum));
  return 0;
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
    } else {
      TraceNewLink(UDPAgent);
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
  UDPAgentPort = 0;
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
      TraceNewLink(link);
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
  // Until the socket is empty: the read that finds nothing arms the listener's wait again.
  for (int served = 0; served < kDatagramsPerPass; ++served) {
    uint8_t record[kQVPRecordSize];
    int code = 0;
    bool taken = false;
    tQVNetAddr address;
    if (int error = GetServerPacket(record, &code, &address, &taken)) {
      NetBad = 1;
      Report("GetATConnect: %d", error);
      return;
    }
    if (!taken) break;
    switch (code) {
      case 0:
      case 49: break;
      case kQVPConnectCode: DatagramConnect(record, &address); break;
      case kRegistrationCode: (void)DatagramRegistration(record, &address); break;
      default: ZQprintf("Unexpected server packet [%d].\n", code); break;
    }
  }
}

tLinkCB GetProtocolLCB(const tQVNetAddr* address) {
  return address != nullptr && address->family == kQVNetIP ? UDPAgent : 0;
}

int GetServerPacket(uint8_t* record, int* code, tQVNetAddr* address, bool* taken) {
  *code = 0;
  *taken = false;
  if (UDPAgent == 0) return 0;
  int badCheck = -1;
  if (int err = QVPGetDatagramRequest(UDPAgent, record, code, address, &badCheck, taken))
    return err;
  if (badCheck >= 0 && AgentDebug > 4)
    ZQprintf("Checksum error on incoming (%u) packet...\n", unsigned(badCheck));
  if (*code != 0 && AgentDebug != 0) {
    char text[64];
    (void)QVPNetAddrToStr(UDPAgent, address, text, sizeof text);
    ZQprintf("QVP: Req %s\n", text);
  }
  return 0;
}

int ServerNetReply(tQVNetAddr* address, int code, const uint8_t* reply, uint32_t length) {
  const tLinkCB listener = GetProtocolLCB(address);
  if (listener == 0) return 1027;
  (void)QVPWaitDL(listener);
  return QVPSendDatagramReply(listener, address, code, reply, length);
}

void DatagramConnect(const uint8_t* record, tQVNetAddr* address) {
  ++gConnReqs;
  tConnReq request;
  std::memcpy(&request, record, sizeof request);
  const uint32_t now = NowTicks();
  // The reply was lost and the request comes again: the same reply, from the same session link.
  if (tHandedConn* handed = RepeatedConnect(*address, now)) {
    tQVNetAddr to = handed->peer;
    const tConnReqReply reply = handed->reply;
    (void)ServerNetReply(&to, kQVPConnectCode, reinterpret_cast<const uint8_t*>(&reply),
                         sizeof reply);
    return;
  }
  char host[kAddressRoom];
  HostText(*address, host, sizeof host);
  std::vector<tAdmitSlot> slots;
  std::vector<tSessionRec*> sessions;
  AdmissionSlots(&slots, &sessions);
  tAdmitChoice choice = ChooseAdmission(slots.data(), int(slots.size()), host, now);
  // A post office without its owner takes datagram calls from this machine alone (a datagram
  // from a loopback sender was sent to a loopback address).
  const bool strangerBeforeOwner = OwnerOnlyLocal() && !LoopbackAddress(host);
  if (strangerBeforeOwner) choice.action = kAdmitRefuseFull;
  tSessionRec* session = nullptr;
  if (choice.action == kAdmitTake) {
    session = sessions[size_t(choice.slot)];
  } else if (choice.action == kAdmitDisplace) {
    // The connection in its handshake makes room: the sender's next request finds it free.
    HangUp(sessions[size_t(choice.slot)]);
  }
  tConnReqReply reply{};
  if (session == nullptr) {
    reply.error = kNoSessionsError;
    ++Statistics.rejectedSessions;
    char line[128];
    if (strangerBeforeOwner) {
      std::snprintf(line, sizeof line,
                    "QV/UDP: Connection from %s refused: the post office has no owner yet.", host);
      Report("%s", line);
    } else if (choice.action == kAdmitRefuseAddress) {
      std::snprintf(line, sizeof line,
                    "QV/UDP: Connection from %s refused: it has a connection not logged in.",
                    host);
    } else {
      std::snprintf(line, sizeof line, "No network sessions available.");
    }
    if (gReportNoSessions) NoteRefusal(host, line, now);
  } else if (int error = OpenDatagramSession(session, request, address, &reply, now)) {
    reply.error = uint16_t(error);
    session = nullptr;
  }
  if (session != nullptr) ZQTaskWake(session->task, kSessionWake);
  (void)ServerNetReply(address, kQVPConnectCode, reinterpret_cast<const uint8_t*>(&reply),
                       sizeof reply);
}

bool DatagramRegistration(const uint8_t* record, const tQVNetAddr* address) {
  char host[kAddressRoom];
  HostText(*address, host, sizeof host);
  if (gRegisterListenerProc == nullptr) {
    ++gRefusedRegistrations;
    char line[128];
    std::snprintf(line, sizeof line,
                  "QV/UDP: Notification registration from %s refused: no notify table.", host);
    NoteRefusal(host, line, NowTicks());
    return false;
  }
  // The name (at most 15 characters) and the proof (length-prefixed, within the 18 bytes before
  // the character set word) as the record holds them.
  uint8_t name[16] = {};
  name[0] = record[0] > 15 ? 15 : record[0];
  std::memcpy(name + 1, record + 1, name[0]);
  uint8_t proof[18] = {};
  proof[0] = record[16] > 17 ? 17 : record[16];
  std::memcpy(proof + 1, record + 17, proof[0]);
  char text[64];
  (void)QVPNetAddrToStr(UDPAgent, address, text, sizeof text);
  uint16_t charset = 0;
  std::memcpy(&charset, record + 34, sizeof charset);
  gRegisterListenerProc(address, name, proof, text, charset);
  return true;
}

void ResumeDatagramHandshake(tSessionRec* session) {
  tHandedConn* handed = HandedOf(session);
  if (handed == nullptr || !handed->datagram || handed->link != session->qvpLink ||
      handed->handshakeStep == 0)
    return;
  session->encryptionStep = handed->handshakeStep;
  session->idlePass = 0;
  handed->handshakeStep = 0;
}

bool IsRemoteUDP(const tSessionRec* session) {
  return session->portType == kPortUDP && UDPAgentPort != 0 &&
         uint16_t(session->listenerPort) == UDPAgentPort;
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
  // A pipe's session keeps its pipe id there, a datagram session the UDP port: no TCP listener
  // counts them.
  if (session->portType == kPortLocal || session->portType == kPortUDP) session->listenerPort = 0;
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
  if (session->portType == kPortLocal || session->portType == kPortUDP) return false;
  const int32_t port = uint16_t(session->listenerPort);
  return port == RemoteTCPPort || port == RemoteTCPQVPPort || port == RemoteTCPCLUIPort;
}

bool IsXRDConnection(const tSessionRec* session) {
  if (session->portType == kPortLocal || session->portType == kPortUDP) return false;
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
