// The datagram data link: one packet per datagram over a non-blocking UDP socket, polled from
// the data link's idle steps. Datagrams are received into a fixed pool of buffers made once at
// Init and handed to the packet data link in place; each buffer goes back to the pool when the
// data link releases it. The last buffer of the pool is the send header: it records where and
// how long the last packet sent was.
//
// A link that knows its peer takes datagrams from it alone: a client waiting for the connect
// reply only from the server's host (the reply comes from a new port), afterwards, and a server's
// session link always, only from the peer's host and port. Datagrams from anyone else are
// dropped and counted.
//
// A link may gather what it sends (GatherSends): its datagrams are kept and leave together, runs
// of equal length to one peer in one system call that the system cuts into the same datagrams,
// when kHeldDatagrams are kept, when its receive finds nothing more (the end of its step), when a
// receive of a record hands over none, when it is told to push or ends. While it keeps any it does not wait for input. Datagrams sent from
// another link's socket, and all of them while the send seam is set, leave at once. Such a link
// also takes a run of datagrams that the system kept joined in one receive, and hands them out
// one by one as if each had been received alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "transport/link/dlink.h"

// An IPv4 peer as the datagram links keep it: the layout of an IPv4 socket address (family 2,
// port and address in network order, 8 zero bytes), then the socket to send from (-1: the
// link's own). These are the 20 address bytes of a tQVNetAddr of family kQVNetIP.
#pragma pack(push, 1)
struct tUDPAddrRec {
  uint16_t family = 0;
  uint16_t port = 0;     // network order
  uint32_t address = 0;  // network order
  uint8_t zero[8] = {};
  int32_t sendSocket = -1;
};
#pragma pack(pop)
static_assert(sizeof(tUDPAddrRec) == 20);

// Which senders a link takes datagrams from.
enum class tPeerFilter { kAnyone, kHost, kHostAndPort };

// Test seam: replaces the send of one datagram (null restores the socket's). It answers 0 or a
// Winsock error number.
using tDgramSendFn = int (*)(int fd, const uint8_t* bytes, uint32_t length, uint32_t address,
                             uint16_t port);
void QVPSetDatagramSendFunction(tDgramSendFn send);

class CDLDatagram : public CDLink {
 public:
  // Largest datagram taken into a buffer.
  static constexpr uint32_t kMaxDatagram = 1064;

  // The trace lines of a kind of link (printed with DLERRS).
  struct tTexts {
    const char* noBuffers;      // no free receive buffer
    const char* receiveError;   // "%d": the error
    const char* transmitError;  // "%d": the error
    const char* stranger;       // "%s": the sender (printed for a link's first stranger)
  };

  // receiveBuffers: the pool's receive buffers (the send header comes on top).
  CDLDatagram(uint32_t receiveBuffers, const tTexts& texts);
  // Frees the pool and closes the socket.
  ~CDLDatagram() override;

  int GetPacket(uint8_t** buffer, uint32_t* length) override;
  // A receive that hands over no record ends the caller's pass: what the link gathered leaves.
  int RcvPacket(int* code, uint8_t* record, int* reply) override;
  // Applies a connect reply; its session word becomes the identification word.
  void ConnReply(tConnReqReply& reply, int apply, int reset, int trace) override;
  // Resets the packet data link; the identification word leads every packet's control bytes.
  void Reset() override;
  // Gives a received packet's buffer back to the pool.
  void RlsBuf(uint8_t* packet) override;
  bool WaitsForInput() const override;
  // Sends the datagrams the link gathered.
  void PushOutput() override { (void)SendHeld(); }

  // Marks a buffer free and makes it the next to receive into.
  void RlsBuf(int index);
  void IssueRead(int index) { RlsBuf(index); }
  // Bytes waiting on the socket, -1 on failure.
  int PacketReady() const;
  // The send error statistic.
  void CountError(int code) {
    ++sendErrors_;
    lastSendError_ = code;
  }

  // The trace lines of a client's connect-reply step (printed with the session's trace).
  struct tReplyTexts {
    const char* packet;     // shown before the sender of every datagram (null: not shown)
    const char* allocated;  // "%.4X": the session word of the reply
  };
  // One step of a client waiting for its connect reply: the transmit step (the request is sent
  // or resent), then one datagram. A valid reply's sender becomes the peer (TakeReplyFrom), its
  // session word the identification word, and the reply is applied (*done 1); a reply refusing
  // the connection answers its error. Anything else is dropped.
  int AwaitConnectReply(int* done, int trace, const tReplyTexts& texts);

  // Makes sender the destination and takes datagrams from its host and port alone.
  void SetPeer(const tUDPAddrRec& sender);

  // Ends the link (a datagram link has no connection to close): its next step answers 1027.
  void HangUp() { failed_ = true; }
  // The packet data link's transmit step (sends or resends what is due).
  int TransmitStep() { return IdleTx(); }
  int Socket() const { return socket_; }
  uint32_t SendErrors() const { return sendErrors_; }
  int LastSendError() const { return lastSendError_; }
  uint32_t ReadErrors() const { return readErrors_; }
  int LastReadError() const { return lastReadError_; }
  // Datagrams dropped because they came from someone other than the link's peer.
  uint32_t Strangers() const { return strangers_; }
  uint32_t ReceiveBuffers() const { return buffers_; }
  // Datagrams gathered and not yet sent; system calls that sent datagrams (for tests and tuning).
  uint32_t HeldDatagrams() const { return heldCount_; }
  uint64_t Sends() const { return sends_; }
  // Receives left to the idle wait after one that found nothing before the socket is asked
  // again anyway.
  static constexpr uint32_t kDryRetry = 16;
  // Datagrams gathered at most before they are sent.
  static constexpr uint32_t kHeldDatagrams = 32;
  // The sender of the packet in a buffer the link handed out.
  const tUDPAddrRec& SenderOf(const uint8_t* packet) const;
  // The pool index of the buffer of a packet the link handed out.
  int BufferIndexOf(const uint8_t* packet) const;
  const tUDPAddrRec& Destination() const { return dest_; }
  tPeerFilter PeerFilter() const { return filter_; }
  // The last packet's destination and length (the send header).
  const tUDPAddrRec& SentTo() const;
  uint32_t SentLength() const;

 protected:
  // Makes the pool and a non-blocking UDP socket with a receive buffer of bufferBytes: 0, 1002,
  // or the Winsock error number of the socket's creation or option.
  int OpenSocket(int bufferBytes);
  // Binds the socket to every local address at port: 0 or the Winsock error number.
  int BindSocket(uint16_t port);
  // Gathers what the link sends and takes joined runs of datagrams (see the head of this file);
  // after OpenSocket.
  void GatherSends();
  // Issues the reads of every receive buffer.
  void IssueReads();
  // Sends one datagram to the destination (from its send socket, or the link's own): 0 or the
  // Winsock error number.
  int SendDatagram(const uint8_t* bytes, uint32_t length);
  // The destination; the filter follows it unless the link listens.
  void SetDestination(const tUDPAddrRec& to, tPeerFilter filter);
  // Posts the transport event of a datagram moved.
  void DoNotify() const;
  // Fills address with an address record of family.
  template <class Record>
  static void PutAddress(tQVNetAddr* address, uint16_t family, const Record& record) {
    static_assert(sizeof record <= sizeof address->bytes);
    address->family = family;
    address->length = sizeof record;
    std::memcpy(address->bytes, &record, sizeof record);
  }
  // The end of taking a destination from address: its peer session word becomes the
  // identification word, and the address is marked (its record's send socket, at
  // sendSocketOffset) to send from this link's socket, so a link given it afterwards does.
  void MarkDestAddr(tQVNetAddr* address, size_t sendSocketOffset);
  // Makes the sender of a packet the link handed out its peer (host and port).
  virtual void TakeReplyFrom(const uint8_t* packet);
  // Called for each datagram taken from a peer into buffer index before it is handed out: a kind
  // of link carrying its own header takes it off (moving the packet to the buffer's front and
  // shortening *received), or keeps the datagram to itself (false: the buffer is released).
  virtual bool Unwrap(int index, uint8_t* packet, size_t* received, const tUDPAddrRec& sender) {
    (void)index, (void)packet, (void)received, (void)sender;
    return true;
  }
  int socket_ = -1;
  bool listening_ = false;
  tUDPAddrRec dest_;
  uint16_t ident_ = 0;  // the identification word
  uint32_t sendErrors_ = 0;
  int lastSendError_ = 0;
  int lastReadError_ = 0;
  uint16_t writeStatusWord_ = 0;  // always 0: datagrams never stay pending

 private:
  struct tBufHeader {
    int32_t index;
    int32_t state;  // -1 free, 0 being filled, else the received length + the header's size
    tUDPAddrRec sender;
  };
  static constexpr uint32_t kStride = sizeof(tBufHeader) + kMaxDatagram;
  tBufHeader* Header(uint32_t index) const {
    return reinterpret_cast<tBufHeader*>(pool_.get() + size_t(index) * kStride);
  }
  uint8_t* Packet(uint32_t index) const {
    return pool_.get() + size_t(index) * kStride + sizeof(tBufHeader);
  }
  bool FromPeer(const tUDPAddrRec& sender) const;
  void ReadError(int code);
  // Receives the next datagram into packet (a piece of a joined run first): 0 or the error.
  int ReceiveInto(uint8_t* packet, size_t* received, uint32_t* address, uint16_t* port);
  // Sends the gathered datagrams: 0, or the error of a send the socket could not take now (those
  // not sent stay gathered). Other failures are counted and their datagrams dropped.
  int SendHeld();
  // Sends one run of gathered datagrams (from first, count of them, bytes in all); *sent: how
  // many of them left.
  int SendRun(uint32_t first, uint32_t count, uint32_t bytes, uint32_t* sent);

  struct tHeld {
    uint32_t offset;
    uint32_t length;
    int fd;
    uint32_t address;  // network order
    uint16_t port;     // host order
  };
  static constexpr uint32_t kHeldBytes = 1536;  // room for one gathered datagram
  static constexpr size_t kJoinedBytes = 65536;

  uint32_t buffers_;
  tTexts texts_;
  std::unique_ptr<uint8_t[]> pool_;
  int32_t next_ = -1;  // the next buffer to receive into, -1: search
  tPeerFilter filter_ = tPeerFilter::kAnyone;
  uint32_t strangers_ = 0;
  bool gather_ = false;
  std::unique_ptr<tHeld[]> held_;
  std::unique_ptr<uint8_t[]> heldBytes_;
  uint32_t heldCount_ = 0, heldEnd_ = 0;
  uint64_t sends_ = 0;
  // Set by a receive that found nothing, until the socket is reported readable.
  bool rxDry_ = false;
  uint32_t drySkips_ = 0;
  // A joined run received and the part of it not yet handed out.
  std::unique_ptr<uint8_t[]> joined_;
  size_t joinedLength_ = 0, joinedAt_ = 0, joinedSegment_ = 0;
  uint32_t joinedAddress_ = 0;
  uint16_t joinedPort_ = 0;
};
