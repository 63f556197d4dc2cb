/*
 * Runs a link over AppleTalk addresses by wrapping each packet in a DDP header and passing it to
 * the UDP socket of CDLDatagram. Init opens and binds the socket, derives the link's own address
 * from it and issues the reads. On receive, Unwrap strips the header and notes the sender in
 * senders_ under the buffer's index, where GetSender and TakeReplyFrom find it as long as the
 * buffer is held. SetDDPDestination keeps the AppleTalk destination and the UDP endpoint it stands
 * for in step.
 */
#include "transport/datagram/dlddp.h"

#include <cstring>
#include <new>

#include "transport/datagram/dludp.h"
#include "transport/datagram/netorder.h"
#include "transport/link/qvpconst.h"
#include "transport/tcp/wsock.h"

namespace {

constexpr CDLDatagram::tTexts kDDPTexts{
    "QVP: AppleTalk - No buffers!\n", "QVP: AppleTalk - DDP receive error %d\n",
    "QVP: AppleTalk - DDP transmit error %d\n",
    "QVP: AppleTalk datagram from %s dropped: not the link's peer.\n"};
constexpr int kErrNoSocket = 1075;
constexpr uint32_t kLoopback = 0x7F000001;

uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

// The UDP socket address an AppleTalk address stands for (family 0 when it stands for none).
tUDPAddrRec EndpointOf(const tDDPAddr& address) {
  tUDPAddrRec to;
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  if (!EndpointFromDDPAddr(address, &ipv4, &port)) return to;
  to.family = 2;
  // The endpoint comes in host order and the UDP record holds network order, so port 0x1F90 is
  // stored as 0x901F.
  to.address = __builtin_bswap32(ipv4);
  to.port = Swap16(port);
  return to;
}

}  // namespace

tDDPAddrRec DDPAddrToRec(const tDDPAddr& address) {
  tDDPAddrRec record;
  PutNetWord(record.network, address.network);
  record.node = address.node;
  record.socket = address.socket;
  return record;
}

tDDPAddr DDPRecToAddr(const tDDPAddrRec& record) {
  return {NetWord(record.network), record.node, record.socket};
}

// bound_ remembers whether the socket library loaded: Init refuses to run without it, and the
// destructor unloads only after a successful load.
CDLDDP::CDLDDP() : CDLDatagram(kReceiveBuffers, kDDPTexts) { bound_ = LoadWinSockDLL(); }

CDLDDP::~CDLDDP() {
  if (bound_) UnloadWinSockDLL();
}

int CDLDDP::Init(const tCfgRec*, uint32_t openFlags) {
  if (!bound_) return kErrNoSocket;
  // This must precede SetDDPDestination below, because SetDestination leaves the peer filter alone
  // on a listening link.
  listening_ = openFlags != 0;
  if (int err = OpenSocket(int(kReceiveBuffers) * kMaxDatagram)) {
    return err == kQVPErrNoMemory ? err : kErrNoSocket;
  }
  // Port 0 lets the system choose a free port, which then becomes the network number of own_.
  if (int err = BindSocket(0)) {
    Trace(traceErrs_, "QVP: AppleTalk - Could not bind DDP socket.\n");
    (void)TranslateDDPError(err, 0);
    return kErrNoSocket;
  }
  // The socket's address (loopback when bound to every address) and UDP port.
  const tUDPAddrRec local = GetLocalSin(socket_);
  uint32_t ipv4 = __builtin_bswap32(local.address);
  if (ipv4 == 0) ipv4 = kLoopback;
  own_ = tDDPAddr{};
  (void)DDPAddrFromEndpoint(ipv4, Swap16(local.port), &own_);
  // The zero address stands for no endpoint, so a link that is not listening hears anyone until a
  // real destination is set, and SendPacket only counts errors.
  SetDDPDestination(tDDPAddr{});
  sendErrors_ = 0;
  IssueReads();
  return 0;
}

void CDLDDP::SetDDPDestination(const tDDPAddr& to, tPeerFilter filter) {
  ddpDest_ = to;
  tUDPAddrRec endpoint = EndpointOf(to);
  // EndpointOf builds a fresh record, so the socket to send from is carried over; otherwise the
  // one SetDestAddr has just stored would be lost.
  endpoint.sendSocket = dest_.sendSocket;
  SetDestination(endpoint, endpoint.family == 0 ? tPeerFilter::kAnyone : filter);
}

bool CDLDDP::Unwrap(int index, uint8_t* packet, size_t* received, const tUDPAddrRec& sender) {
  tDDPHeader header;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
  if (index < 0 || uint32_t(index) >= kReceiveBuffers ||
      !ReadDDPDatagram(packet, *received, &header, &data, &dataLength)) {
    return false;
  }
  // The sender is where the datagram came from, whatever its header says.
  tDDPAddr from;
  if (!DDPAddrFromEndpoint(__builtin_bswap32(sender.address), Swap16(sender.port), &from))
    return false;
  senders_[index] = from;
  // The data lie in the same buffer behind the 13-byte header, so the ranges can overlap: a
  // datagram of length 113 leaves 100 bytes at the front.
  std::memmove(packet, data, dataLength);
  *received = dataLength;
  return true;
}

void CDLDDP::TakeReplyFrom(const uint8_t* packet) {
  const int index = BufferIndexOf(packet);
  if (index >= 0 && uint32_t(index) < kReceiveBuffers) SetDDPDestination(senders_[index]);
}

int CDLDDP::SendPacket(const uint8_t* packet, uint32_t length) {
  uint8_t datagram[kDDPMaxDatagram];
  const size_t bytes =
      WriteDDPDatagram(ddpDest_, own_, kDDPTypeQVP, packet, length, datagram, sizeof datagram);
  // Nothing is sent for a packet above 1010 bytes (1023 less the header) or without a destination.
  // Here and below the caller still gets 0, and the failure shows only in the error count and
  // trace.
  if (bytes == 0 || dest_.family == 0) {
    CountError(kQVPErrBadPortType);
    return 0;
  }
  if (int err = SendDatagram(datagram, uint32_t(bytes))) {
    const int code = TranslateDDPError(err, 0);
    Trace(traceErrs_, "QVP: AppleTalk - DDP transmit error %d\n", code);
    CountError(code);
  }
  return 0;
}

void CDLDDP::GetSender(const uint8_t* packet, tQVNetAddr* address) {
  if (packet == nullptr || address == nullptr) return;
  const int index = BufferIndexOf(packet);
  if (index < 0 || uint32_t(index) >= kReceiveBuffers) return;
  PutAddress(address, kQVNetAppleTalk, DDPAddrToRec(senders_[index]));
}

void CDLDDP::SetDestAddr(tQVNetAddr* address) {
  if (address == nullptr) return;
  tDDPAddrRec record;
  std::memcpy(&record, address->bytes, sizeof record);
  dest_.sendSocket = record.sendSocket;
  SetDDPDestination(DDPRecToAddr(record));
  MarkDestAddr(address, offsetof(tDDPAddrRec, sendSocket));
}

// The connect request and reply name the link's address: the network number in the low 16 bits,
// the node in bits 16-23, the socket number in bits 24-31.
void CDLDDP::GetConnAddr(tConnReq& request) {
  // Network 0x1234, node 1 and socket 128 give 0x80011234; ConnReply takes the peer's address
  // apart the same way.
  request.address = uint32_t(own_.network) | uint32_t(own_.node) << 16 | uint32_t(own_.socket) << 24;
  request.kind = 0;
  request.session = 0;
  CDLink::GetConnAddr(request);
}

void CDLDDP::ConnReply(tConnReqReply& reply, int apply, int reset, int trace) {
  if (apply != 0) {
    const tDDPAddr to{uint16_t(reply.address), uint8_t(reply.address >> 16),
                      uint8_t(reply.address >> 24)};
    SetDDPDestination(to);
  }
  CDLDatagram::ConnReply(reply, apply, reset, trace);
}

void CDLDDP::PreConnReq() {
  // The header size is set before Reset, which chooses the checksum function by it.
  headerSize_ = 7;
  Reset();
}

void CDLDDP::NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) {
  if (text == nullptr || room == 0) return;
  text[0] = '\0';
  tDDPAddr which = own_;
  if (address != nullptr) {
    tDDPAddrRec record;
    std::memcpy(&record, address->bytes, sizeof record);
    which = DDPRecToAddr(record);
  } else if (socket_ < 0) {
    // Without an open socket the link has no address of its own to show, so the text stays empty.
    return;
  }
  const uint32_t network = which.network, node = which.node, socket = which.socket;
  FormatDDPAddr(text, room, &network, &node, &socket);
}

CDLink* QVPMakeDDPLink(tPortIOType) { return new (std::nothrow) CDLDDP; }
