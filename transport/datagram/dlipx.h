// The IPX data link (port type 5), carried in UDP: every packet travels as one IPX datagram (the
// 30-byte header, then the packet) in one UDP datagram. A node stands for the IPv4 address and
// UDP port of a link's socket, and the link's IPX socket number is its UDP port. Datagrams to
// the broadcast node go to the endpoints set with IPXSetBroadcastEndpoints.
//
// A listening link answers the service queries that reach it (socket number 0452h) with the
// names registered at its address; other links drop them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transport/datagram/dldgram.h"
#include "transport/datagram/ipxudp.h"

// The address bytes of a tQVNetAddr of family kQVNetIPX: network, node and socket number in
// network order, then the socket to send from (-1: the link's own).
#pragma pack(push, 1)
struct tIPXAddrRec {
  uint8_t network[4] = {};
  uint8_t node[6] = {};
  uint8_t socket[2] = {};
  int32_t sendSocket = -1;
};
#pragma pack(pop)
static_assert(sizeof(tIPXAddrRec) == 16);

// The IPv4 endpoints (host order) the broadcast node stands for.
void IPXSetBroadcastEndpoints(std::vector<std::pair<uint32_t, uint16_t>> endpoints);

class CDLIPX : public CDLDatagram {
 public:
  static constexpr uint32_t kReceiveBuffers = 12;

  CDLIPX();
  ~CDLIPX() override;

  int DLStatus(tQVPStatus*) override { return 0; }
  int SendPacket(const uint8_t* packet, uint32_t length) override;
  void GetConnAddr(tConnReq& request) override;
  void PreConnReq() override;
  void GetSender(const uint8_t* packet, tQVNetAddr* address) override;
  void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) override;
  void SetDestAddr(tQVNetAddr* address) override;
  int Init(const tCfgRec* cfg, uint32_t openFlags) override;
  int ReSyncDL() override { return 0; }

  // The link's own IPX address (zero before Init).
  tIPXAddr OwnAddress() const { return own_; }
  const tIPXAddr& IPXDestination() const { return ipxDest_; }
  // The destination; a link not listening then hears its host and port alone (or only its host
  // with filter kHost, or anyone when sending to the broadcast node).
  void SetIPXDestination(const tIPXAddr& to, tPeerFilter filter = tPeerFilter::kHostAndPort);
  uint16_t IdentWord() const { return ident_; }
  void SetIdentWord(uint16_t word) { ident_ = word; }
  // Service queries answered by a listening link.
  uint32_t QueriesAnswered() const { return answered_; }

 protected:
  bool Unwrap(int index, uint8_t* packet, size_t* received, const tUDPAddrRec& sender) override;
  void TakeReplyFrom(const uint8_t* packet) override;

 private:
  bool bound_ = false;
  tIPXAddr own_;
  tIPXAddr ipxDest_;
  tIPXAddr senders_[kReceiveBuffers];
  uint32_t answered_ = 0;
};

// The address record of an IPX address (send socket -1) and back.
tIPXAddrRec IPXAddrToRec(const tIPXAddr& address);
tIPXAddr IPXRecToAddr(const tIPXAddrRec& record);

CDLink* QVPMakeIPXLink(tPortIOType type);
