// The session of AppleTalk links (port types 1 and 6). A listening link registers SERVER under
// the type "QVServer" in the zone "*" (a name held elsewhere: 1045, and the link does not open);
// a server's session link (SESSION 1) is open at once (state 18). Outbound connections are
// refused (1044).
#pragma once

#include <cstdint>

#include "transport/datagram/ddpudp.h"
#include "transport/link/sessqvp.h"

class CDLDDP;

// The settings of an AppleTalk session.
struct tDDPSessSettings {
  uint8_t server[32] = {};  // SERVER (length-prefixed)
  uint8_t zone[32] = {};    // ZONE (length-prefixed)
  int16_t session = 0;      // SESSION: a server's session link
};

class CSessDDP : public CSessQVP {
 public:
  static constexpr int kClosed = 0;
  static constexpr int kSendRequest = 2;
  static constexpr int kWaitReply = 3;
  static constexpr int kOpen = 18;

  ~CSessDDP() override;
  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  int Close() override;
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  int SessReply(int* done, int timedOut) override;
  // Registers (flag 1) or deregisters SERVER at the link's address: 0, 1019 on a link that is
  // not a named listener, 1045 for a name registered elsewhere, else the translated error.
  int SocketRegister(int flag);

  int State() const { return state_; }
  bool Registered() const { return registered_; }
  const tDDPSessSettings& Settings() const { return settings_; }

 private:
  CDLDDP* Ddp() const;

  int state_ = kClosed;
  bool listening_ = false;
  bool registered_ = false;
  tDDPAddr registeredAt_;  // where the name was registered (the link may be gone at Close)
  tDDPAddr destination_;   // the stored destination of an outbound connection
  tDDPSessSettings settings_;
};

CSessQVPBase* QVPMakeDDPSession(tPortIOType type);
