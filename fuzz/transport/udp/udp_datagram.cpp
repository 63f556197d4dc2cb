// Feeds arbitrary datagrams to the UDP link and to the readers of the datagrams outside a link.
// Input: one configuration byte (bit 0 protocol 1, bit 1 the Legacy cipher, bit 2 the listening
// side, bit 3 each datagram sent as a run of pieces), then datagrams, each a two-byte big-endian
// length and that many bytes. Every datagram is read as a connect reply and as a listener's
// request, and sent over loopback to a UDP link whose peer is the sending socket; the link takes
// in and hands over what it can after each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "platform/netsock.h"
#include "protocol/qvprecord.h"
#include "transport/link/connreq.h"
#include "transport/link/qvpclock.h"
#include "transport/datagram/dgramport.h"
#include "transport/datagram/dludp.h"
#include "transport/datagram/sessudp.h"

namespace {

uint32_t gNow = 1;
uint32_t Now() { return gNow; }
int Quiet(const char*, va_list) { return 0; }

struct Sender {
  Sender() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = a.sin_port;
  }
  ~Sender() { close(fd); }
  int fd = -1;
  uint16_t port = 0;  // network order
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QVPSetTickSource(&Now);
  gPrintfHook = Quiet;
  static Sender sender;
  const uint8_t config = data[0];
  const bool listening = (config & 4) != 0;
  const std::string text = std::string(listening ? "TCPLOCPORT 0" : "SESSION 1") +
                           " QVP2 " + ((config & 1) != 0 ? "0" : "1") + " QVPENCRYPT " +
                           ((config & 2) != 0 ? "1" : "0");
  CDLUDP link;
  tCfgRec cfg{text.c_str()};
  if (link.IDLink(nullptr, &cfg, listening ? 1 : 0) != 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    socklen_t length = sizeof to;
    (void)getsockname(link.Socket(), reinterpret_cast<sockaddr*>(&to), &length);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  if (!listening) {
    tUDPAddrRec peer;
    peer.family = 2;
    peer.address = htonl(INADDR_LOOPBACK);
    peer.port = sender.port;
    link.SetPeer(peer);
  }
  static uint8_t record[kQVPRecordSize];
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = (size_t(data[at]) << 8) | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const uint8_t* datagram = data + at;
    at += length;
    tConnReqReply reply;
    (void)ReadConnectReply(datagram, uint32_t(length), &reply);
    int code = 0;
    (void)ReadDatagramRequest(datagram, uint32_t(length), record, &code);
    // With bit 3 the datagram goes as a run of pieces of a third of it (the last shorter), which
    // the link may receive joined.
    const size_t piece = length / 3;
    if ((config & 8) != 0 && piece > 0 && length > piece) {
      if (NetSendRun(sender.fd, datagram, length, piece, to.sin_addr.s_addr, ntohs(to.sin_port)) != 0)
        continue;
    } else if (sendto(sender.fd, datagram, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      continue;
    }
    for (int round = 0; round < 4; ++round) {
      gNow += 7;
      int isReply = 0;
      if (listening) {
        uint8_t* packet = nullptr;
        uint32_t got = 0;
        if (link.GetPacket(&packet, &got) != 0 || packet == nullptr) continue;
        (void)ReadDatagramRequest(packet, got, record, &code);
        link.RlsBuf(packet);
      } else if (link.RcvPacket(&code, record, &isReply) != 0) {
        break;
      }
    }
  }
  return 0;
}
