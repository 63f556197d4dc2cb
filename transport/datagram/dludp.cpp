/*
 * Runs the packet data link over plain UDP and holds the helpers that turn IPv4 addresses into
 * text and back. Init reads the settings, opens and binds a socket, resolves the server if the
 * link is a client, and issues the reads last. A listener or a link with a session number starts
 * without a destination, which SetDestAddr can give it later. dest_ is what SendPacket sends to
 * and what the address methods report. Addresses and ports inside a tUDPAddrRec stay in network
 * order and are swapped at the edges.
 */
#include "transport/datagram/dludp.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "platform/netsock.h"
#include "transport/link/qvpconst.h"
#include "transport/tcp/wsock.h"

namespace {

// Each row writes straight into tUDPSettings at its offset, so the kind must match the field's
// type. The limit of 100 for SERVER is what the 101-byte copy in Init relies on.
const tKeyWordList kUDPKeywords[] = {
    {"TCPTXWIN", kKWShort, offsetof(tUDPSettings, txWindow), 0, 0},
    {"TCPRXBUF", kKWLong, offsetof(tUDPSettings, rxBuffer), 0, 0},
    {"TCPLOCPORT", kKWShort, offsetof(tUDPSettings, localPort), 0, 0},
    {"TCPREMPORT", kKWShort, offsetof(tUDPSettings, remotePort), 0, 0},
    {"SERVER", kKWPString, offsetof(tUDPSettings, server), 100, 0},
    {"SESSION", kKWShort, offsetof(tUDPSettings, session), 0, 0},
    {"AGENT", kKWShort, offsetof(tUDPSettings, agent), 0, 0},
    {"TCPSOCKET", kKWLong, offsetof(tUDPSettings, socket), 0, 0},
    {"PROXYADDR", kKWPString, offsetof(tUDPSettings, proxyAddr), 100, 0},
    {"PROXYPORT", kKWLong, offsetof(tUDPSettings, proxyPort), 0, 0},
    {"", 0, 0, 0, 0},
};

constexpr CDLDatagram::tTexts kUDPTexts{
    "QV/UDP: (GetPacket) No buffers!\n", "QVP: UDP receive error %d\n",
    "QVP: UDP transmit error %d\n", "QVP: UDP datagram from %s dropped: not the link's peer.\n"};
constexpr int kErrNoSocket = 1075;

uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

}  // namespace

// Accepts exactly four decimal parts of one to three digits, each at most 255, with nothing after
// them. On failure *address is untouched, so a caller can go on to a name lookup.
bool ParseDottedQuad(const char* text, uint32_t* address) {
  uint8_t bytes[4] = {};
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    uint32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + uint32_t(*p++ - '0');
      // Checked at every digit, so value cannot overflow: "256" fails on its size, "0001" on its
      // fourth digit.
      if (++digits > 3 || value > 255) return false;
    }
    bytes[part] = uint8_t(value);
  }
  if (*p != '\0') return false;
  std::memcpy(address, bytes, 4);  // the bytes in order are network order
  return true;
}

// Any failure gives the empty record (family 0, address 0, port 0), so callers test the fields
// rather than an error code.
tUDPAddrRec GetLocalSin(int socket) {
  tUDPAddrRec local;
  uint32_t address = 0;
  uint16_t port = 0;
  if (socket < 0 || NetAddressOf(socket, false, &address, &port) != 0) return local;
  local.family = 2;
  local.address = address;
  local.port = Swap16(port);
  return local;
}

int SinToStr(const tUDPAddrRec& address, int withPort, char* text, size_t room) {
  if (text == nullptr || room == 0) return 0;
  char dotted[24];
  NetAddressText(address.address, dotted, sizeof dotted);
  char whole[40];
  if (withPort != 0) {
    std::snprintf(whole, sizeof whole, "%s:%lu", dotted, static_cast<unsigned long>(Swap16(address.port)));
  } else {
    std::snprintf(whole, sizeof whole, "%s", dotted);
  }
  if (std::strlen(whole) + 1 > room) {
    text[0] = '\0';
    return 0;
  }
  std::memcpy(text, whole, std::strlen(whole) + 1);
  return 1;
}

CDLUDP::CDLUDP() : CDLDatagram(kReceiveBuffers, kUDPTexts) {
  config_.window = 32;
  config_.packetSize = 1024;
  minTimeout_ = kMinTimeout;
  bound_ = LoadWinSockDLL();
  if (!bound_) ZQprintf("QV/UDP: Could not load %s\n", "WSOCK32.DLL");
}

CDLUDP::~CDLUDP() {
  if (bound_) UnloadWinSockDLL();
}

int CDLUDP::Init(const tCfgRec* cfg, uint32_t openFlags) {
  // Starts from the defaults, so a second Init keeps nothing from the first. Either text may be
  // missing.
  settings_ = tUDPSettings{};
  for (const char* text : {cfg != nullptr ? cfg->connection : nullptr,
                           cfg != nullptr ? cfg->settings : nullptr}) {
    if (text != nullptr) KWStrToStruct(text, kUDPKeywords, &settings_, 0, nullptr);
  }
  if (!bound_) return kErrNoSocket;
  listening_ = openFlags != 0;
  if (settings_.socket != -1) {
    // An adopted socket has no receive buffers: nothing in the server gives one.
    socket_ = dup(settings_.socket);
    return socket_ >= 0 ? 0 : kErrNoSocket;
  }
  if (int err = OpenSocket(kSocketBufferBytes)) {
    if (err == kQVPErrNoMemory) return err;
    // A socket that exists despite the error means a later step failed, such as setting the
    // receive buffer; a failure to create one is not traced unless buffers ran out.
    if (err == kWSAENOBUFS || socket_ >= 0) {
      Trace(traceErrs_, "QV/UDP: Could not allocate system receive buffer %X.\n", err);
    }
    return kErrNoSocket;
  }
  // Every link binds: a listener its port, the others one the system chooses, so that their
  // address is known before their first datagram goes out.
  const uint16_t port = listening_ ? uint16_t(settings_.localPort) : 0;
  if (int err = BindSocket(port)) {
    Trace(traceErrs_, "QV/UDP: Could not bind UDP socket.\n");
    (void)TranslateWinSockError(err, 0);
    return kErrNoSocket;
  }
  GatherSends();
  // Only a client needs a server here; without one Init fails.
  if (!listening_ && settings_.session == 0) {
    if (settings_.server[0] == 0) return kQVPErrBadPortType;
    char server[101];
    // The server name is a counted string with its length in the first byte, so the precision
    // bounds the copy.
    std::snprintf(server, sizeof server, "%.*s", int(settings_.server[0]),
                  reinterpret_cast<const char*>(settings_.server + 1));
    uint32_t address = 0;
    // A numeric address skips the lookup. A lookup error is returned as it is, not folded into
    // 1075.
    if (!ParseDottedQuad(server, &address)) {
      if (int err = QVPLookupDNS(server, &address)) return err;
    }
    tUDPAddrRec to;
    to.family = 2;
    to.address = address;
    to.port = Swap16(uint16_t(settings_.remotePort));
    // Until the connect reply names the session's port, only the server's host is heard.
    SetDestination(to, tPeerFilter::kHost);
  }
  sendErrors_ = 0;
  IssueReads();
  return 0;
}

int CDLUDP::SendPacket(const uint8_t* packet, uint32_t length) {
  const int err = SendDatagram(packet, length);
  if (err == 0) return 0;
  const int code = TranslateWinSockError(err, 0);
  Trace(traceErrs_, "QVP: UDP transmit error %d\n", code);
  // These two errors mean the socket cannot take the datagram now, so the caller is told busy and
  // nothing is counted. Any other error is counted and answered with 0, as if the packet had left.
  if (err == kWSAEWOULDBLOCK || err == kWSAENOBUFS) return kQVPErrBusy;
  CountError(code);
  return 0;
}

void CDLUDP::GetSender(const uint8_t* packet, tQVNetAddr* address) {
  if (packet == nullptr || address == nullptr) return;
  PutAddress(address, kQVNetIP, SenderOf(packet));
}

void CDLUDP::SetDestAddr(tQVNetAddr* address) {
  if (address == nullptr) return;
  tUDPAddrRec to;
  // The record is copied, send socket included, before MarkDestAddr changes the one in address.
  std::memcpy(&to, address->bytes, sizeof to);
  SetDestination(to, tPeerFilter::kHostAndPort);
  MarkDestAddr(address, offsetof(tUDPAddrRec, sendSocket));
}

void CDLUDP::GetConnAddr(tConnReq& request) {
  request.address = __builtin_bswap32(dest_.address);
  request.kind = 0;
  request.session = 0;
  CDLink::GetConnAddr(request);
}

void CDLUDP::PreConnReq() {
  headerSize_ = 7;
  Reset();
  // Set after Reset, so the connect timeout stands whatever Reset does.
  timeout_ = kConnectTimeout;
}

int CDLUDP::ReSyncDL() {
  timeout_ = kConnectTimeout;
  return 0;
}

void CDLUDP::NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) {
  if (text == nullptr || room == 0) return;
  // Without an address the destination is shown, where the IPX link shows its own address.
  tUDPAddrRec which = dest_;
  if (address != nullptr) std::memcpy(&which, address->bytes, sizeof which);
  (void)SinToStr(which, 1, text, room);
}

int CDLUDP::GetAddrStr(int type, char* text, size_t room) {
  if (text != nullptr && room != 0) text[0] = '\0';
  // Types 0 and 1 are the local address, 2 and 3 the destination; the odd ones add the port. A bad
  // type answers 1017, text that does not fit 1019.
  if (type < 0 || type > 3) return 1017;
  tUDPAddrRec which = dest_;
  if (type <= 1) {
    which = GetLocalSin(socket_);
    if (which.address == 0 || which.address == 0xFFFFFFFFu) {
      // Bound to every interface: the machine's first address.
      char host[256] = {};
      uint32_t address = 0;
      if (gethostname(host, sizeof host - 1) == 0 &&
          (ParseDottedQuad(host, &address) || QVPLookupDNS(host, &address) == 0)) {
        which.address = address;
      }
    }
  }
  return SinToStr(which, type == 1 || type == 3, text, room) != 0 ? 0 : 1019;
}

CDLink* QVPMakeUDPLink(tPortIOType) { return new (std::nothrow) CDLUDP; }
