// The AppleTalk data link (port types 1 and 6), carried in UDP: every packet travels as one DDP
// datagram (the 13-byte header, then the packet) in one UDP datagram; an AppleTalk address
// stands for an endpoint of the AppleTalk subnet (ddpudp.h). Datagrams from outside the subnet
// or without a DDP header are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/datagram/ddpudp.h"
#include "transport/datagram/dldgram.h"

// The address bytes of a tQVNetAddr of family kQVNetAppleTalk: network number (network order),
// node, a zero byte, socket number, three zero bytes, then the socket to send from (-1: the
// link's own).
#pragma pack(push, 1)
struct tDDPAddrRec {
  uint8_t network[2] = {};
  uint8_t node = 0;
  uint8_t zero1 = 0;
  uint8_t socket = 0;
  uint8_t zero2[3] = {};
  int32_t sendSocket = -1;
};
#pragma pack(pop)
static_assert(sizeof(tDDPAddrRec) == 12);

tDDPAddrRec DDPAddrToRec(const tDDPAddr& address);
tDDPAddr DDPRecToAddr(const tDDPAddrRec& record);

class CDLDDP : public CDLDatagram {
 public:
  static constexpr uint32_t kReceiveBuffers = 12;

  CDLDDP();
  ~CDLDDP() override;

  int DLStatus(tQVPStatus*) override { return 0; }
  int SendPacket(const uint8_t* packet, uint32_t length) override;
  void GetConnAddr(tConnReq& request) override;
  void ConnReply(tConnReqReply& reply, int apply, int reset, int trace) override;
  void PreConnReq() override;
  void GetSender(const uint8_t* packet, tQVNetAddr* address) override;
  void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) override;
  void SetDestAddr(tQVNetAddr* address) override;
  int Init(const tCfgRec* cfg, uint32_t openFlags) override;
  int ReSyncDL() override { return 0; }

  // The link's own AppleTalk address (zero before Init).
  const tDDPAddr& OwnAddress() const { return own_; }
  const tDDPAddr& DDPDestination() const { return ddpDest_; }
  // The destination; a link not listening then hears its host and port alone (or only its host
  // with filter kHost, as a client waiting for the reply from a new session link).
  void SetDDPDestination(const tDDPAddr& to, tPeerFilter filter = tPeerFilter::kHostAndPort);
  uint16_t IdentWord() const { return ident_; }

 protected:
  bool Unwrap(int index, uint8_t* packet, size_t* received, const tUDPAddrRec& sender) override;
  void TakeReplyFrom(const uint8_t* packet) override;

 private:
  bool bound_ = false;
  tDDPAddr own_;
  tDDPAddr ddpDest_;
  tDDPAddr senders_[kReceiveBuffers];
};

CDLink* QVPMakeDDPLink(tPortIOType type);
