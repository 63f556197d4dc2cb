#include "transport/datagram/dldgram.h"

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "platform/netsock.h"
#include "task/zqtask.h"
#include "transport/link/qvpcheck.h"
#include "transport/link/qvpconst.h"
#include "transport/link/qvpevents.h"
#include "transport/link/qvpopen.h"
#include "transport/link/serio.h"
#include "transport/datagram/sessudp.h"
#include "transport/tcp/wsock.h"

namespace {

tDgramSendFn gSend = nullptr;

}  // namespace

void QVPSetDatagramSendFunction(tDgramSendFn send) { gSend = send; }

CDLDatagram::CDLDatagram(uint32_t receiveBuffers, const tTexts& texts)
    : buffers_(receiveBuffers), texts_(texts) {
  writeStatus = &writeStatusWord_;
  // A datagram link keeps its time-out on good and bad events: its quick round trips bring the
  // time-out back down after losses raised it.
  floorRoundTrip_ = true;
}

CDLDatagram::~CDLDatagram() {
  if (socket_ >= 0) {
    (void)ZQTaskWakeOnDescriptor(socket_, 0, 0, 0);
    (void)NetClose(socket_);
    socket_ = -1;
  }
}

int CDLDatagram::OpenSocket(int bufferBytes) {
  pool_.reset(new (std::nothrow) uint8_t[size_t(buffers_ + 1) * kStride]);
  if (!pool_) return kQVPErrNoMemory;
  std::memset(pool_.get(), 0, size_t(buffers_ + 1) * kStride);
  for (uint32_t i = 0; i <= buffers_; ++i) {
    Header(i)->index = int32_t(i);
    Header(i)->state = -1;
  }
  if (int err = NetSocketUDP(&socket_)) return err;
  return NetSetOption(socket_, tNetOption::kReceiveBuffer, bufferBytes);
}

int CDLDatagram::BindSocket(uint16_t port) { return NetBind(socket_, port); }

void CDLDatagram::IssueReads() {
  for (uint32_t i = buffers_; i-- > 0;) IssueRead(int(i));
  next_ = 0;
}

void CDLDatagram::RlsBuf(int index) {
  if (index < 0 || uint32_t(index) >= buffers_ || !pool_) return;
  Header(uint32_t(index))->state = -1;
  next_ = index;
}

void CDLDatagram::RlsBuf(uint8_t* packet) {
  if (packet == nullptr || !pool_) return;
  const ptrdiff_t offset = packet - pool_.get() - ptrdiff_t(sizeof(tBufHeader));
  if (offset < 0 || offset % ptrdiff_t(kStride) != 0) return;
  RlsBuf(Header(uint32_t(offset / ptrdiff_t(kStride)))->index);
}

const tUDPAddrRec& CDLDatagram::SenderOf(const uint8_t* packet) const {
  return reinterpret_cast<const tBufHeader*>(packet - sizeof(tBufHeader))->sender;
}

// The reply's session word becomes the identification word of every packet.
void CDLDatagram::ConnReply(tConnReqReply& reply, int apply, int reset, int trace) {
  if (apply != 0) ident_ = reply.session;
  CDLink::ConnReply(reply, apply, reset, trace);
  if (apply != 0) ResetTxRx(1);
}

void CDLDatagram::Reset() {
  CDLink::Reset();
  control_[0] = uint8_t(ident_);
  control_[1] = uint8_t(ident_ >> 8);
  packetSize_ = negotiatedSize_;
  check_ = headerSize_ == 8 ? &CalcCS4 : &CalcCS;
}

int CDLDatagram::BufferIndexOf(const uint8_t* packet) const {
  return reinterpret_cast<const tBufHeader*>(packet - sizeof(tBufHeader))->index;
}

const tUDPAddrRec& CDLDatagram::SentTo() const { return Header(buffers_)->sender; }

uint32_t CDLDatagram::SentLength() const {
  const int32_t state = Header(buffers_)->state;
  return state > 0 ? uint32_t(state) : 0;
}

void CDLDatagram::ReadError(int code) {
  ++readErrors_;
  lastReadError_ = code;
  Trace(traceErrs_, texts_.receiveError, code);
}

bool CDLDatagram::FromPeer(const tUDPAddrRec& sender) const {
  switch (filter_) {
    case tPeerFilter::kAnyone: return true;
    case tPeerFilter::kHost: return sender.address == dest_.address;
    case tPeerFilter::kHostAndPort:
      return sender.address == dest_.address && sender.port == dest_.port;
  }
  return false;
}

void CDLDatagram::SetDestination(const tUDPAddrRec& to, tPeerFilter filter) {
  dest_ = to;
  if (!listening_) filter_ = filter;
}

int CDLDatagram::GetPacket(uint8_t** buffer, uint32_t* length) {
  *buffer = nullptr;
  *length = 0;
  if (!pool_ || socket_ < 0) return 0;
  int32_t index = next_;
  if (index < 0 || Header(uint32_t(index))->state != -1) {
    index = -1;
    for (uint32_t i = 0; i < buffers_ && index < 0; ++i) {
      if (Header(i)->state == -1) index = int32_t(i);
    }
  }
  if (index < 0) {
    Trace(traceErrs_, texts_.noBuffers);
    ReadError(kQVPErrNoSlot);
    return 0;
  }
  tBufHeader* header = Header(uint32_t(index));
  uint8_t* packet = Packet(uint32_t(index));
  header->state = 0;
  size_t received = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  const int err = NetRecvFrom(socket_, packet, kMaxDatagram, &received, &address, &port);
  if (err != 0) {
    RlsBuf(index);
    if (err == kWSAEWOULDBLOCK) {
      // Nothing waits: the task may sleep until a datagram comes.
      if (!ZQTaskDescriptorArmed(socket_, POLLIN))
        (void)ZQTaskWakeOnDescriptor(socket_, POLLIN, 0, kQVPSocketWake);
      return 0;
    }
    ReadError(TranslateWinSockError(err, 0));
    return 0;
  }
  tUDPAddrRec sender;
  sender.family = 2;
  sender.address = address;
  sender.port = uint16_t((port >> 8) | (port << 8));
  if (!FromPeer(sender)) {
    RlsBuf(index);
    // One line for a link: a flood of strangers adds no more.
    if (++strangers_ == 1) {
      char text[32];
      NetAddressText(address, text, sizeof text);
      char whole[48];
      std::snprintf(whole, sizeof whole, "%s:%u", text, unsigned(port));
      ZQprintf(texts_.stranger, whole);
    }
    return 0;
  }
  if (!Unwrap(index, packet, &received, sender)) {
    RlsBuf(index);
    return 0;
  }
  header->sender = sender;
  header->state = int32_t(received + sizeof(tBufHeader));
  next_ = -1;
  *buffer = packet;
  *length = uint32_t(received);
  DoNotify();
  return 0;
}

int CDLDatagram::SendDatagram(const uint8_t* bytes, uint32_t length) {
  const int fd = dest_.sendSocket != -1 ? dest_.sendSocket : socket_;
  if (pool_) {
    tBufHeader* sent = Header(buffers_);
    sent->sender = dest_;
    sent->state = int32_t(length);
  }
  const uint16_t port = uint16_t((dest_.port >> 8) | (dest_.port << 8));
  const int err = gSend != nullptr ? gSend(fd, bytes, length, dest_.address, port)
                                   : NetSendTo(fd, bytes, length, dest_.address, port);
  if (err == 0) DoNotify();
  return err;
}

int CDLDatagram::PacketReady() const {
  uint32_t bytes = 0;
  if (socket_ < 0 || NetAvailable(socket_, &bytes) != 0) return -1;
  return int(bytes);
}

bool CDLDatagram::WaitsForInput() const {
  if (failed_ || socket_ < 0 || tx_ == nullptr || rx_ == nullptr) return false;
  // A packet sent and not yet acknowledged waits for its time-out: that is work for now.
  for (uint32_t i = 0; i < window_; ++i) {
    if (rx_[i].state != 0 || tx_[i].state != 0) return false;
  }
  return ZQTaskDescriptorArmed(socket_, POLLIN);
}

void CDLDatagram::DoNotify() const {
  if (QVPGenerateEvents != 0) QVPNotifyEvent();
}

void CDLDatagram::SetPeer(const tUDPAddrRec& sender) {
  tUDPAddrRec to = sender;
  to.sendSocket = -1;
  SetDestination(to, tPeerFilter::kHostAndPort);
}

void CDLDatagram::MarkDestAddr(tQVNetAddr* address, size_t sendSocketOffset) {
  ident_ = address->peerSession;
  const int32_t own = socket_;
  std::memcpy(address->bytes + sendSocketOffset, &own, sizeof own);
}

void CDLDatagram::TakeReplyFrom(const uint8_t* packet) { SetPeer(SenderOf(packet)); }

int CDLDatagram::AwaitConnectReply(int* done, int trace, const tReplyTexts& texts) {
  *done = 0;
  if (int err = TransmitStep()) return err;
  uint8_t* packet = nullptr;
  uint32_t length = 0;
  if (int err = GetPacket(&packet, &length)) return err;
  if (packet == nullptr) return 0;
  if (trace != 0 && texts.packet != nullptr) {
    tQVNetAddr sender{};
    GetSender(packet, &sender);
    char text[64];
    NetAddrToStr(&sender, text, sizeof text);
    ZQprintf("%s", texts.packet);
    if (text[0] != '\0') ZQprintf("%s", text);
    ZQprintf("\n");
  }
  tConnReqReply reply{};
  if (!ReadConnectReply(packet, length, &reply)) {
    RlsBuf(packet);
    return 0;
  }
  // The reply comes from the session link the server opened for this client.
  TakeReplyFrom(packet);
  RlsBuf(packet);
  if (reply.error != 0) return reply.error;
  ident_ = reply.session;
  if (trace != 0) ZQprintf(texts.allocated, unsigned(reply.session));
  Reset();
  ConnReply(reply, 1, 0, trace);
  *done = 1;
  return 0;
}
