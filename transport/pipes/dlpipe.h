// The in-process pipe link (port type 0): two data links of the same process joined directly
// through their packet pools. A packet queued on one side is taken in place, without a copy, by
// the other side's receive slot of the same index; delivering it frees both slots. No check
// values, acknowledgements or retransmissions are involved; ciphers run as on any link.
#pragma once

#include <cstdint>

#include "transport/link/dlink.h"

class CDLPipe : public CDLink {
 public:
  CDLPipe() = default;
  // Leaves the peer unjoined (what it had taken from this link's pool is dropped).
  ~CDLPipe() override;

  // Replaces the whole window machinery: takes in the peer's queued packets and frees the slots
  // of delivered ones. 0.
  int Idle() override;
  // Cipher type None: there is nothing to encipher in memory until keys are installed.
  int Init(const tCfgRec* cfg, uint32_t openFlags) override;
  // A packet of the own pool stays queued for the peer (1105); raw packets have no way across
  // (1017).
  int SendPacket(const uint8_t* packet, uint32_t length) override;

  // Joins this link to peer (reading the peer's transmit pool) and stores the server version.
  // Both links of a pair are joined to each other by QVPConnectPipes.
  // Both ends must run the same window: slots pair up by index.
  void ConnectPipe(CDLPipe& peer, int32_t serverVersion);
  bool Joined() const { return peer_ != nullptr; }

 private:
  void Unjoin();

  CDLPipe* peer_ = nullptr;
  uint32_t peerRead_ = 0;  // the next peer transmit slot to read
  uint32_t release_ = 0;   // the next own receive slot to release
};

// The data link and session classes of port type 0 (installed by QVPInstallPortTypes).
CDLink* QVPMakePipeLink(tPortIOType type);
