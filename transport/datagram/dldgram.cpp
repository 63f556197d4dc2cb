/*
 * Carries a link's packets over a UDP socket, with a pool of numbered receive buffers, a filter on
 * the sender and optional gathering of sends. OpenSocket, BindSocket and IssueReads come first;
 * GetPacket then hands out packets whose buffers stay taken until RlsBuf returns them. With
 * gathering on, SendDatagram only queues most datagrams in held_, and SendHeld sends the queue
 * when it fills, when a receive finds nothing or when the link is destroyed. System send and
 * receive errors are mostly counted and traced rather than returned, so the link carries on after
 * them.
 */
#include "transport/datagram/dldgram.h"

#include <poll.h>

#include <algorithm>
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

// When set, this function gets each datagram from SendDatagram in place of the socket, and
// gathering is bypassed.
tDgramSendFn gSend = nullptr;
// Cleared once the system refuses a run of datagrams in one send: one by one from then on.
bool gRuns = true;

}  // namespace

void QVPSetDatagramSendFunction(tDgramSendFn send) { gSend = send; }

CDLDatagram::CDLDatagram(uint32_t receiveBuffers, const tTexts& texts)
    : buffers_(receiveBuffers), texts_(texts) {
  writeStatus = &writeStatusWord_;
  // A datagram link keeps its time-out on good and bad events: its quick round trips bring the
  // time-out back down after losses raised it.
  floorRoundTrip_ = true;
}

// Held datagrams go out first, while the socket they need is still open.
CDLDatagram::~CDLDatagram() {
  (void)SendHeld();
  if (socket_ >= 0) {
    (void)ZQTaskWakeOnDescriptor(socket_, 0, 0, 0);
    (void)NetClose(socket_);
    socket_ = -1;
  }
}

int CDLDatagram::OpenSocket(int bufferBytes) {
  // Each slot is a header followed by its packet. The slot after the receive buffers records the
  // latest send for SentTo and SentLength: with 12 buffers there are 13 slots, and slot 12 is that
  // record.
  pool_.reset(new (std::nothrow) uint8_t[size_t(buffers_ + 1) * kStride]);
  if (!pool_) return kQVPErrNoMemory;
  std::memset(pool_.get(), 0, size_t(buffers_ + 1) * kStride);
  for (uint32_t i = 0; i <= buffers_; ++i) {
    Header(i)->index = int32_t(i);
    // In a receive slot, -1 means free, 0 means a receive is under way, and a positive value is
    // the size of header and packet handed out. In the send slot it is the datagram's length.
    Header(i)->state = -1;
  }
  if (int err = NetSocketUDP(&socket_)) return err;
  return NetSetOption(socket_, tNetOption::kReceiveBuffer, bufferBytes);
}

int CDLDatagram::BindSocket(uint16_t port) { return NetBind(socket_, port); }

void CDLDatagram::GatherSends() {
  if (socket_ < 0) return;
  held_.reset(new (std::nothrow) tHeld[kHeldDatagrams]);
  heldBytes_.reset(new (std::nothrow) uint8_t[size_t(kHeldDatagrams) * kHeldBytes]);
  // If either allocation fails, gathering stays off and datagrams are sent one at a time.
  gather_ = held_ != nullptr && heldBytes_ != nullptr;
  if (NetSetOption(socket_, tNetOption::kJoinDatagrams, 1) == 0) {
    joined_.reset(new (std::nothrow) uint8_t[kJoinedBytes]);
    // Without a buffer to cut joined datagrams apart, joining is switched off again, since a plain
    // receive expects one datagram per call.
    if (!joined_) (void)NetSetOption(socket_, tNetOption::kJoinDatagrams, 0);
  }
}

void CDLDatagram::IssueReads() {
  for (uint32_t i = buffers_; i-- > 0;) IssueRead(int(i));
  next_ = 0;
}

void CDLDatagram::RlsBuf(int index) {
  if (index < 0 || uint32_t(index) >= buffers_ || !pool_) return;
  Header(uint32_t(index))->state = -1;
  // The buffer just freed is the first one GetPacket tries, which usually saves its search.
  next_ = index;
}

void CDLDatagram::RlsBuf(uint8_t* packet) {
  if (packet == nullptr || !pool_) return;
  // Works back from the packet to its slot. A pointer that lies before the first packet, or not
  // exactly where a slot's packet begins, is ignored.
  const ptrdiff_t offset = packet - pool_.get() - ptrdiff_t(sizeof(tBufHeader));
  if (offset < 0 || offset % ptrdiff_t(kStride) != 0) return;
  RlsBuf(Header(uint32_t(offset / ptrdiff_t(kStride)))->index);
}

const tUDPAddrRec& CDLDatagram::SenderOf(const uint8_t* packet) const {
  // The header sits directly before the packet, so the pointer must be one that GetPacket handed
  // out.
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
  // The low byte goes first: an identification of 0x1234 gives 0x34, 0x12.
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
  // A listening link keeps its filter, so answering one client does not shut out the others.
  if (!listening_) filter_ = filter;
}

int CDLDatagram::GetPacket(uint8_t** buffer, uint32_t* length) {
  *buffer = nullptr;
  *length = 0;
  if (!pool_ || socket_ < 0) return 0;
  // next_ is only a hint; when it is -1 or its buffer is taken, the search below looks for any
  // free one.
  int32_t index = next_;
  if (index < 0 || Header(uint32_t(index))->state != -1) {
    index = -1;
    for (uint32_t i = 0; i < buffers_ && index < 0; ++i) {
      if (Header(i)->state == -1) index = int32_t(i);
    }
  }
  // With every buffer held by the caller nothing is read from the socket. The shortage is counted
  // as a read error, and the caller sees the same result as when nothing waits.
  if (index < 0) {
    (void)SendHeld();
    Trace(traceErrs_, texts_.noBuffers);
    ReadError(kQVPErrNoSlot);
    return 0;
  }
  tBufHeader* header = Header(uint32_t(index));
  uint8_t* packet = Packet(uint32_t(index));
  // The buffer counts as taken from here on, so each exit below that delivers no packet has to
  // release it.
  header->state = 0;
  size_t received = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  // After a receive that found nothing the socket is asked again once the idle wait has seen it
  // readable (its arming fired), or every kDryRetry-th time when nobody waits in the idle wait.
  if (rxDry_ && !(joined_ && joinedAt_ < joinedLength_)) {
    // drySkips_ starts at 0 after a dry receive, so kDryRetry - 1 calls in a row return without
    // asking the socket and the next one asks. If the descriptor is no longer armed, the socket is
    // asked at once.
    if (++drySkips_ < kDryRetry && ZQTaskDescriptorArmed(socket_, POLLIN)) {
      RlsBuf(index);
      (void)SendHeld();
      return 0;
    }
    rxDry_ = false;
  }
  const int err = ReceiveInto(packet, &received, &address, &port);
  if (err != 0) {
    RlsBuf(index);
    if (err == kWSAEWOULDBLOCK) {
      // The end of the step: what it gathered leaves now.
      (void)SendHeld();
      rxDry_ = true;
      drySkips_ = 0;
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
  // The port arrives in host order and is swapped to match dest_.port, which FromPeer compares it
  // with: 1000 (0x03E8) becomes 0xE803.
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
  // A derived link may strip its own header here and shorten received, or refuse the datagram,
  // which is then dropped silently.
  if (!Unwrap(index, packet, &received, sender)) {
    RlsBuf(index);
    return 0;
  }
  header->sender = sender;
  header->state = int32_t(received + sizeof(tBufHeader));
  // No buffer is known to be free now; unless RlsBuf names one first, the next call searches.
  next_ = -1;
  *buffer = packet;
  *length = uint32_t(received);
  DoNotify();
  return 0;
}

int CDLDatagram::RcvPacket(int* code, uint8_t* record, int* reply) {
  const int err = CDLink::RcvPacket(code, record, reply);
  // A call that yields no packet ends the gathering, while a stream of packets lets the sends
  // between them build up into longer runs.
  if (*code == 0) (void)SendHeld();
  return err;
}

int CDLDatagram::ReceiveInto(uint8_t* packet, size_t* received, uint32_t* address,
                             uint16_t* port) {
  if (!joined_) return NetRecvFrom(socket_, packet, kMaxDatagram, received, address, port);
  if (joinedAt_ >= joinedLength_) {
    size_t length = 0, segment = 0;
    if (int err = NetRecvJoined(socket_, joined_.get(), kJoinedBytes, &length, &segment,
                                &joinedAddress_, &joinedPort_)) {
      return err;
    }
    joinedLength_ = length;
    joinedAt_ = 0;
    // A segment of 0 means a single datagram. Otherwise 2500 bytes with segment 1000 are handed
    // out over three calls as 1000, 1000 and 500 bytes.
    joinedSegment_ = segment != 0 ? segment : length;
  }
  // The next datagram of the run (a single datagram is a run of one), cut as a receive cuts it.
  const size_t piece = std::min(joinedSegment_, joinedLength_ - joinedAt_);
  *received = std::min(piece, size_t{kMaxDatagram});
  std::memcpy(packet, joined_.get() + joinedAt_, *received);
  // Moves on by the whole piece even if the copy was cut to kMaxDatagram, so the next call starts
  // at a datagram boundary.
  joinedAt_ += piece;
  *address = joinedAddress_;
  *port = joinedPort_;
  return 0;
}

int CDLDatagram::SendDatagram(const uint8_t* bytes, uint32_t length) {
  const int fd = dest_.sendSocket != -1 ? dest_.sendSocket : socket_;
  if (pool_) {
    // Recorded before the send is tried, so SentTo and SentLength also describe a datagram that
    // failed or is still held.
    tBufHeader* sent = Header(buffers_);
    sent->sender = dest_;
    sent->state = int32_t(length);
  }
  const uint16_t port = uint16_t((dest_.port >> 8) | (dest_.port << 8));
  int err = 0;
  if (gSend != nullptr) {
    err = gSend(fd, bytes, length, dest_.address, port);
  } else if (!gather_ || dest_.sendSocket != -1 || length > kHeldBytes) {
    // Another link's socket may be closed before a later send: this one goes now, after those
    // gathered before it.
    err = SendHeld();
    if (err == 0) err = NetSendTo(fd, bytes, length, dest_.address, port);
    if (err == 0) ++sends_;
  } else {
    // The queue can be full here only if an earlier attempt to empty it was blocked. If this
    // attempt reports an error too, the new datagram is not queued and the caller gets the error.
    if (heldCount_ == kHeldDatagrams) err = SendHeld();
    if (err != 0) return err;
    // Offsets stay packed from 0, and each datagram is at most kHeldBytes long, so the copy fits
    // whenever a queue entry is free.
    held_[heldCount_++] = tHeld{heldEnd_, length, fd, dest_.address, port};
    std::memcpy(heldBytes_.get() + heldEnd_, bytes, length);
    heldEnd_ += length;
    if (heldCount_ == kHeldDatagrams) (void)SendHeld();
  }
  if (err == 0) DoNotify();
  return err;
}

int CDLDatagram::SendRun(uint32_t first, uint32_t count, uint32_t bytes, uint32_t* sent) {
  *sent = 0;
  const tHeld& head = held_[first];
  if (count > 1 && gRuns) {
    // One call passes the whole run, with head.length as the size at which it is to be cut into
    // datagrams.
    const int err = NetSendRun(head.fd, heldBytes_.get() + head.offset, bytes, head.length,
                               head.address, head.port);
    if (err != kWSAEOPNOTSUPP) {
      if (err == 0) {
        ++sends_;
        *sent = count;
      }
      return err;
    }
    // The flag is shared by all links of the process. The refused run is not lost, as the loop
    // below sends its datagrams singly.
    gRuns = false;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const tHeld& one = held_[first + k];
    if (int err = NetSendTo(one.fd, heldBytes_.get() + one.offset, one.length, one.address,
                            one.port)) {
      return err;
    }
    ++sends_;
    // After a failure *sent tells how many datagrams went out before it, so SendHeld knows where
    // to resume.
    ++*sent;
  }
  return 0;
}

int CDLDatagram::SendHeld() {
  int result = 0;
  uint32_t done = 0;
  while (done < heldCount_) {
    // A run: one socket and destination, every datagram as long as the first but the last.
    const tHeld& head = held_[done];
    // Lengths 500, 500, 300, 500 give a first run of three datagrams with 1300 bytes. The shorter
    // third one ends it, and the fourth starts a new run.
    uint32_t end = done + 1, bytes = head.length;
    while (end < heldCount_ && head.length != 0 && held_[end - 1].length == head.length &&
           held_[end].fd == head.fd && held_[end].address == head.address &&
           held_[end].port == head.port && held_[end].length <= head.length &&
           held_[end].length != 0) {
      bytes += held_[end++].length;
    }
    uint32_t sent = 0;
    const int err = SendRun(done, end - done, bytes, &sent);
    done += sent;
    // A full socket is a passing state: the unsent datagrams stay queued in order for a later
    // call.
    if (err == kWSAEWOULDBLOCK || err == kWSAENOBUFS) {
      result = err;
      break;
    }
    // Any other error costs the datagrams concerned, so that they do not hold up those queued
    // behind them.
    if (err != 0) {
      const int code = TranslateWinSockError(err, 0);
      Trace(traceErrs_, texts_.transmitError, code);
      CountError(code);
      // A run refused whole is dropped whole; one by one, the datagram that failed.
      done = sent == 0 && end - done > 1 && gRuns ? end : done + 1;
    }
  }
  if (done == 0) return result;
  // Closes the gap left by what is done: with three datagrams of 100 bytes and one sent, from is
  // 100, the offsets 100 and 200 become 0 and 100, and heldEnd_ drops to 200.
  const uint32_t from = done < heldCount_ ? held_[done].offset : heldEnd_;
  for (uint32_t k = done; k < heldCount_; ++k) {
    held_[k - done] = held_[k];
    held_[k - done].offset -= from;
  }
  std::memmove(heldBytes_.get(), heldBytes_.get() + from, heldEnd_ - from);
  heldCount_ -= done;
  heldEnd_ -= from;
  return result;
}

int CDLDatagram::PacketReady() const {
  // Datagrams left over from a joined receive are already out of the socket, so they are reported
  // from the buffer first.
  if (joined_ && joinedAt_ < joinedLength_) {
    return int(std::min({joinedSegment_, joinedLength_ - joinedAt_, size_t{kMaxDatagram}}));
  }
  uint32_t bytes = 0;
  if (socket_ < 0 || NetAvailable(socket_, &bytes) != 0) return -1;
  return int(bytes);
}

bool CDLDatagram::WaitsForInput() const {
  // True is returned only when the link has nothing to do by itself, since the task may then sleep
  // until the socket becomes readable.
  if (failed_ || socket_ < 0 || tx_ == nullptr || rx_ == nullptr) return false;
  // Gathered datagrams leave at the end of the next step.
  if (heldCount_ != 0) return false;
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
  // -1 selects the link's own socket for sending.
  to.sendSocket = -1;
  SetDestination(to, tPeerFilter::kHostAndPort);
}

void CDLDatagram::MarkDestAddr(tQVNetAddr* address, size_t sendSocketOffset) {
  ident_ = address->peerSession;
  const int32_t own = socket_;
  // The caller's address is changed: it now carries this link's socket, so another link given the
  // address through SetDestAddr sends from that socket.
  std::memcpy(address->bytes + sendSocketOffset, &own, sizeof own);
}

void CDLDatagram::TakeReplyFrom(const uint8_t* packet) { SetPeer(SenderOf(packet)); }

// Makes one attempt and returns without waiting. A result of 0 with *done still 0 means call
// again; *done becomes 1 only once an accepting reply has been applied.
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
  // Released only now, because TakeReplyFrom reads the sender kept for this buffer.
  RlsBuf(packet);
  if (reply.error != 0) return reply.error;
  ident_ = reply.session;
  if (trace != 0) ZQprintf(texts.allocated, unsigned(reply.session));
  // Comes after ident_ is set, so that the control bytes of the packets that follow carry the new
  // session word.
  Reset();
  ConnReply(reply, 1, 0, trace);
  *done = 1;
  return 0;
}
