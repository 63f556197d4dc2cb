// The session base: brings a link up through the connect exchange and down again. Media-specific
// sessions (byte streams, datagrams) derive from it.
#pragma once

#include <cstdint>

#include "transport/link/connreq.h"
#include "transport/link/dlink.h"

class CSessQVP : public CSessQVPBase {
 public:
  int ISessQVP(CDLinkBase* link) override;
  int Open(tPortIOType, const tCfgRec*, uint32_t) override { return 0; }
  int Close() override { return 0; }
  int Status(uint32_t* flags, tQVPStatus*) override {
    if (flags != nullptr) *flags = kQVPStatusUp;
    return 0;
  }
  int Idle() override { return 0; }
  // Parses SLDBG into the trace switch.
  void Debug(const char* keywords) override;
  // Receives one delivered record; when it is the connect reply, applies it (*connected 1). A
  // timed-out wait answers 1027; a refusal in the reply answers its code.
  virtual int SessReply(int* connected, int timedOut);
  // Builds and queues the connect request.
  int SessReq();
  // Starts the link afresh (nothing sent or received so far counts) and queues the connect
  // request again.
  int RepeatSessReq();

  int32_t trace = 1;

 protected:
  CDLink* link_ = nullptr;
};

// The replier's side of the exchange, for a received connect request (host order): builds the
// reply (normalised, with the replier's seed and the server version), sends it as a reply to
// code 51 under the link's current settings, then applies the request's settings to the link.
// 0 or the transmit error.
int QVPAnswerConnect(CDLink& link, const tConnReq& request, uint16_t serverVersion, int trace);
