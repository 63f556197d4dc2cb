// The session of UDP links (port type 19). A listening link and a server's session link are open
// at once (state 18). A client sends the connect request (state 2 -> 3) and waits for the reply,
// which comes from the server's new session link: its sender becomes the link's peer, and the
// reply's settings are applied (state 18). Until then the reply is read straight from the
// datagrams, outside the packet sequence.
#pragma once

#include <cstdint>

#include "transport/link/sessqvp.h"

class CDLUDP;

// The session settings of the datagram links.
struct tDgramSessSettings {
  uint8_t server[32] = {};   // SERVER (length-prefixed)
  uint8_t network[32] = {};  // NETWORK (length-prefixed; not used by UDP)
  int16_t agent = 0;         // AGENT: skip the connect exchange
  int16_t session = 0;       // SESSION: a server's session link
};
// Reads the session settings from both configuration texts.
void ReadDgramSessSettings(const tCfgRec* cfg, tDgramSessSettings* settings);
// The status of a datagram session in state (up when open, state 18).
int DgramSessStatus(int state, uint32_t* flags, tQVPStatus* record);
// The step of a client session waiting for its connect reply: the session's SessReply, state
// 18 once the reply is applied. Answers SessReply's error.
int DgramReplyStep(CSessQVP& session, int* state);

class CSessUDP : public CSessQVP {
 public:
  static constexpr int kClosed = 0;
  static constexpr int kSendRequest = 2;
  static constexpr int kWaitReply = 3;
  static constexpr int kOpen = 18;

  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  int Close() override {
    state_ = kClosed;
    return 0;
  }
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  // Takes one datagram: a valid connect reply sets the peer and applies the reply (*done 1).
  int SessReply(int* done, int timedOut) override;

  int State() const { return state_; }
  const tDgramSessSettings& Settings() const { return settings_; }

 private:
  CDLUDP* Udp() const;

  int state_ = kClosed;
  bool listening_ = false;
  tDgramSessSettings settings_;
};

// A connect reply as it arrives in a datagram: 7-byte header, command 51, the byte-sum check over
// the header and the payload its length byte gives. True and the reply (host order) when valid.
bool ReadConnectReply(const uint8_t* datagram, uint32_t length, tConnReqReply* reply);

CSessQVPBase* QVPMakeUDPSession(tPortIOType type);
