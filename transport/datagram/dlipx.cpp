/*
 * Carries each packet of the data link as one IPX datagram inside UDP. SendPacket wraps a packet
 * and sends it to dest_, or once to every endpoint in gBroadcast when the destination is the
 * broadcast node. On receive, Unwrap either answers a service query or strips the header and notes
 * the sender in senders_ under the buffer's index, where GetSender and TakeReplyFrom find it while
 * that buffer is held. ipxDest_ and dest_ describe the same peer, so changes go through
 * SetIPXDestination. Init must succeed before traffic can flow.
 */
#include "transport/datagram/dlipx.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/netsock.h"
#include "transport/datagram/dludp.h"
#include "transport/datagram/sap.h"
#include "transport/link/qvpconst.h"
#include "transport/tcp/wsock.h"

namespace {

constexpr CDLDatagram::tTexts kIPXTexts{"QV/IPX: No buffers!\n", "QVP: IPX receive error %d\n",
                                        "QVP: IPX transmit error %d\n",
                                        "QVP: IPX datagram from %s dropped: not the link's peer.\n"};
constexpr int kErrNotLoaded = 1074;
constexpr int kErrNoSocket = 1075;

std::mutex gBroadcastMutex;
std::vector<std::pair<uint32_t, uint16_t>> gBroadcast;

uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

// The UDP socket address a node stands for (family 0 for the broadcast node or a bad node).
tUDPAddrRec EndpointOf(const tIPXAddr& address) {
  tUDPAddrRec to;
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  // Family 0 stays in the record as the mark for no single endpoint: SetIPXDestination then opens
  // the filter, and SendPacket skips such a target.
  if (!EndpointFromIPXNode(address.node, &ipv4, &port)) return to;
  to.family = 2;
  to.address = __builtin_bswap32(ipv4);
  to.port = Swap16(port);
  return to;
}

}  // namespace

void IPXSetBroadcastEndpoints(std::vector<std::pair<uint32_t, uint16_t>> endpoints) {
  std::lock_guard<std::mutex> lock(gBroadcastMutex);
  // The whole list is replaced. With an empty list a broadcast packet goes nowhere, yet SendPacket
  // still answers 0.
  gBroadcast = std::move(endpoints);
}

tIPXAddrRec IPXAddrToRec(const tIPXAddr& address) {
  tIPXAddrRec record;
  for (int i = 0; i < 4; ++i) record.network[i] = uint8_t(address.network >> (24 - 8 * i));
  std::memcpy(record.node, address.node, sizeof record.node);
  record.socket[0] = uint8_t(address.socket >> 8);
  record.socket[1] = uint8_t(address.socket);
  return record;
}

tIPXAddr IPXRecToAddr(const tIPXAddrRec& record) {
  tIPXAddr address;
  for (int i = 0; i < 4; ++i) address.network = (address.network << 8) | record.network[i];
  std::memcpy(address.node, record.node, sizeof address.node);
  address.socket = uint16_t((record.socket[0] << 8) | record.socket[1]);
  return address;
}

// bound_ remembers whether the load worked, so Init can refuse with 1074 and the destructor undoes
// only a load that succeeded.
CDLIPX::CDLIPX() : CDLDatagram(kReceiveBuffers, kIPXTexts) { bound_ = LoadWinSockDLL(); }

CDLIPX::~CDLIPX() {
  if (bound_) UnloadWinSockDLL();
}

int CDLIPX::Init(const tCfgRec*, uint32_t openFlags) {
  if (!bound_) return kErrNotLoaded;
  listening_ = openFlags != 0;
  // Asks for 12 * 1064 = 12768 bytes, one full datagram per receive buffer. Only the out-of-memory
  // code passes through; other failures become 1075.
  if (int err = OpenSocket(int(kReceiveBuffers) * kMaxDatagram)) {
    if (err == kQVPErrNoMemory) return err;
    return kErrNoSocket;
  }
  if (int err = BindSocket(0)) {
    Trace(traceErrs_, "QV/IPX: Could not bind IPX socket.\n");
    (void)TranslateWinSockError(err, 0);
    return kErrNoSocket;
  }
  // The node: the socket's address (loopback when bound to every address) and UDP port.
  const tUDPAddrRec local = GetLocalSin(socket_);
  uint32_t ipv4 = __builtin_bswap32(local.address);
  if (ipv4 == 0) ipv4 = 0x7F000001;
  const uint16_t port = Swap16(local.port);
  own_ = tIPXAddr{};
  IPXNodeFromEndpoint(ipv4, port, own_.node);
  own_.socket = port;
  SetIPXDestination(tIPXAddr{});
  sendErrors_ = 0;
  IssueReads();
  return 0;
}

void CDLIPX::SetIPXDestination(const tIPXAddr& to, tPeerFilter filter) {
  ipxDest_ = to;
  tUDPAddrRec endpoint = EndpointOf(to);
  // EndpointOf builds a fresh record whose send socket is -1, so the current one is carried over;
  // otherwise the socket SetDestAddr has just stored would be lost.
  endpoint.sendSocket = dest_.sendSocket;
  // A link sending to the broadcast node hears answers from anyone.
  SetDestination(endpoint, endpoint.family == 0 ? tPeerFilter::kAnyone : filter);
}

bool CDLIPX::Unwrap(int index, uint8_t* packet, size_t* received, const tUDPAddrRec& sender) {
  tIPXHeader header;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
  if (!ReadIPXDatagram(packet, *received, &header, &data, &dataLength) ||
      header.length > kIPXMaxDatagram) {
    return false;
  }
  // Queries are settled before the index check and always end in false, so they never reach
  // senders_ or the packet data link.
  if (header.dest.socket == kSAPSocket) {
    if (!listening_) return false;
    std::vector<std::vector<uint8_t>> replies;
    if (IPXNames().AnswerQuery(packet, *received, own_, &replies) == 0) return false;
    // The answers go back to where the query came from.
    const tUDPAddrRec saved = dest_;
    // SendDatagram sends to dest_, so it is lent to the querier and restored below. Writing the
    // field directly leaves the peer filter and ipxDest_ as they were.
    dest_ = sender;
    dest_.sendSocket = -1;
    for (const auto& reply : replies) {
      if (SendDatagram(reply.data(), uint32_t(reply.size())) == 0) ++answered_;
    }
    dest_ = saved;
    return false;
  }
  if (index < 0 || uint32_t(index) >= kReceiveBuffers) return false;
  // The node is where the datagram came from; network and socket number are the header's.
  tIPXAddr from = header.source;
  // The node written in the header is replaced by the real UDP source, so an answer goes to the
  // socket that sent the datagram.
  IPXNodeFromEndpoint(__builtin_bswap32(sender.address), Swap16(sender.port), from.node);
  senders_[index] = from;
  // Source and target overlap, hence memmove: in a 130-byte datagram, 100 bytes move from offset
  // 30 to 0.
  std::memmove(packet, data, dataLength);
  *received = dataLength;
  return true;
}

int CDLIPX::SendPacket(const uint8_t* packet, uint32_t length) {
  uint8_t datagram[kIPXMaxDatagram];
  const size_t bytes = WriteIPXDatagram(ipxDest_, own_, ipxDest_.socket == kSAPSocket ? kIPXPacketSAP : 0,
                                        packet, length, datagram, sizeof datagram);
  // Every path of this method answers 0; a datagram that could not be built or sent shows only in
  // the error statistic.
  if (bytes == 0) {
    CountError(kQVPErrBadPortType);
    return 0;
  }
  std::vector<tUDPAddrRec> targets;
  if (IsIPXBroadcastNode(ipxDest_.node)) {
    // The endpoints are copied out so that the lock is not held during the sends.
    std::lock_guard<std::mutex> lock(gBroadcastMutex);
    for (const auto& [ipv4, port] : gBroadcast) {
      tUDPAddrRec to;
      to.family = 2;
      to.address = __builtin_bswap32(ipv4);
      to.port = Swap16(port);
      targets.push_back(to);
    }
  } else {
    targets.push_back(dest_);
  }
  const tUDPAddrRec saved = dest_;
  for (const tUDPAddrRec& to : targets) {
    dest_ = to;
    // Each target in turn becomes dest_ but keeps the link's chosen send socket. The saved
    // destination must come back after the loop, or the last broadcast endpoint would remain the
    // peer.
    dest_.sendSocket = saved.sendSocket;
    if (dest_.family == 0) continue;
    if (int err = SendDatagram(datagram, uint32_t(bytes))) {
      const int code = TranslateWinSockError(err, 0);
      Trace(traceErrs_, "QVP: IPX transmit error %d\n", code);
      CountError(code);
    }
  }
  dest_ = saved;
  return 0;
}

void CDLIPX::TakeReplyFrom(const uint8_t* packet) {
  const int index = BufferIndexOf(packet);
  // Uses the address Unwrap recorded, so the IPX network and socket number follow the peer too;
  // the default filter then narrows to its host and port.
  if (index >= 0 && uint32_t(index) < kReceiveBuffers) SetIPXDestination(senders_[index]);
}

void CDLIPX::GetSender(const uint8_t* packet, tQVNetAddr* address) {
  if (packet == nullptr || address == nullptr) return;
  const int index = BufferIndexOf(packet);
  if (index < 0 || uint32_t(index) >= kReceiveBuffers) return;
  PutAddress(address, kQVNetIPX, IPXAddrToRec(senders_[index]));
}

void CDLIPX::SetDestAddr(tQVNetAddr* address) {
  if (address == nullptr) return;
  tIPXAddrRec record;
  std::memcpy(&record, address->bytes, sizeof record);
  // Must come before SetIPXDestination, which copies dest_.sendSocket into the new endpoint.
  // IPXRecToAddr does not carry the socket over.
  dest_.sendSocket = record.sendSocket;
  SetIPXDestination(IPXRecToAddr(record));
  MarkDestAddr(address, offsetof(tIPXAddrRec, sendSocket));
}

void CDLIPX::GetConnAddr(tConnReq& request) {
  request.address = 0;
  request.kind = 0;
  request.session = 0;
  CDLink::GetConnAddr(request);
}

void CDLIPX::PreConnReq() {
  headerSize_ = 7;
  Reset();
}

void CDLIPX::NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) {
  if (text == nullptr || room == 0) return;
  text[0] = '\0';
  // Without an address the link's own is shown; before a socket exists the text stays empty.
  tIPXAddr which = own_;
  if (address != nullptr) {
    tIPXAddrRec record;
    std::memcpy(&record, address->bytes, sizeof record);
    which = IPXRecToAddr(record);
  } else if (socket_ < 0) {
    return;
  }
  FormatIPXAddr(text, room, &which.network, which.node, &which.socket);
}

CDLink* QVPMakeIPXLink(tPortIOType) { return new (std::nothrow) CDLIPX; }
