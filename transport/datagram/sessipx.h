// The session of IPX links (port type 5). A listening link registers SERVER in the name registry
// when AGENT is set, and a server's session link (SESSION 1) is open at once (state 18). A client
// looks for its server by service queries to the broadcast node (state 2), one every 20 ticks, 14
// at most, then sends the connect request to the server found (state 3) and takes the reply as
// the UDP session does; with AGENT it is open as soon as the server is found.
#pragma once

#include <cstdint>

#include "transport/datagram/ipxudp.h"
#include "transport/datagram/sessudp.h"
#include "transport/link/sessqvp.h"

class CDLIPX;

// Test seam: replaces the tick count the session times its queries with (null restores it).
void QVPSetIPXClock(uint32_t (*clock)());

class CSessIPX : public CSessQVP {
 public:
  static constexpr int kClosed = 0;
  static constexpr int kSearching = 2;
  static constexpr int kWaitReply = 3;
  static constexpr int kOpen = 18;
  static constexpr int kQueries = 14;
  static constexpr uint32_t kQueryTicks = 20;

  ~CSessIPX() override;
  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  int Close() override;
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  int SessReply(int* done, int timedOut) override;
  // Registers (flag 1) or deregisters name at the link's address: 0 or 1074.
  int SocketRegister(const char* name, int flag);

  int State() const { return state_; }
  int QueriesLeft() const { return queriesLeft_; }
  bool Registered() const { return registered_; }

 private:
  CDLIPX* Ipx() const;
  int SendSAP();
  // Takes one datagram as a service answer: 1 when it names the server.
  int SAPReply();

  int state_ = kClosed;
  bool listening_ = false;
  bool registered_ = false;
  tIPXAddr registeredAt_;  // where the name was registered (the link may be gone at Close)
  tDgramSessSettings settings_;
  uint32_t lastQuery_ = 0;
  int queriesLeft_ = 0;
};

CSessQVPBase* QVPMakeIPXSession(tPortIOType type);
