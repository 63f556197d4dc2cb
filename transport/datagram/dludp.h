// The UDP data link (port type 19): QVP packets, one per datagram, to a peer named by its IPv4
// address and port. A listening link binds the configured port and takes datagrams from anyone;
// a client link names its server (SERVER, TCPREMPORT); a server's session link (SESSION 1) is
// given its client by the listener (SetDestAddr).
//
// A link can send from another link's socket: SetDestAddr marks the address it is given with
// its own socket, so a second link given that address afterwards sends from the first link's
// socket (the listener answers a connect request from the new session link's socket, and the
// client goes on with that socket).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/datagram/dldgram.h"

// The settings a UDP link reads (the TCP driver's keywords).
struct tUDPSettings {
  int16_t txWindow = 0;      // TCPTXWIN (read, not used)
  int32_t rxBuffer = 0;      // TCPRXBUF (read, not used)
  int16_t localPort = 0;     // TCPLOCPORT: the port a listening link binds
  int16_t remotePort = 810;  // TCPREMPORT: the server's port
  uint8_t server[101] = {};  // SERVER: host name or dotted address (length-prefixed)
  int16_t session = 0;       // SESSION: a server's session link (its peer is given to it)
  int16_t agent = 0;         // AGENT (read, not used)
  int32_t socket = -1;       // TCPSOCKET: an existing socket to adopt
  uint8_t proxyAddr[101] = {};  // PROXYADDR (read, not used)
  int32_t proxyPort = 0;        // PROXYPORT (read, not used)
};

class CDLUDP : public CDLDatagram {
 public:
  static constexpr uint32_t kReceiveBuffers = 36;
  static constexpr int kSocketBufferBytes = 48048;
  static constexpr uint32_t kMinTimeout = 20;
  static constexpr uint32_t kConnectTimeout = 66;

  CDLUDP();
  ~CDLUDP() override;

  int DLStatus(tQVPStatus*) override { return 0; }
  int SendPacket(const uint8_t* packet, uint32_t length) override;
  void GetConnAddr(tConnReq& request) override;
  void PreConnReq() override;
  void GetSender(const uint8_t* packet, tQVNetAddr* address) override;
  void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) override;
  void SetDestAddr(tQVNetAddr* address) override;
  int GetAddrStr(int type, char* text, size_t room) override;
  void AdaptPacket(bool) override {}
  int Init(const tCfgRec* cfg, uint32_t openFlags) override;
  int ReSyncDL() override;

  const tUDPSettings& Settings() const { return settings_; }
  uint16_t IdentWord() const { return ident_; }
  void SetIdentWord(uint16_t word) { ident_ = word; }

 private:
  tUDPSettings settings_;
  bool bound_ = false;  // the socket binding was taken
};

// The local IPv4 socket address of a socket (zero when it cannot be read).
tUDPAddrRec GetLocalSin(int socket);
// The dotted address of a socket address, with ":port" when withPort is set: 1, or 0 and an
// empty text when it does not fit in room.
int SinToStr(const tUDPAddrRec& address, int withPort, char* text, size_t room);
// Reads a SERVER text as four dot-separated decimal numbers of 0 to 255: true and the address
// (network order), or false for anything else (a host name to look up).
bool ParseDottedQuad(const char* text, uint32_t* address);

// The data link and session of port type 19.
CDLink* QVPMakeUDPLink(tPortIOType type);
