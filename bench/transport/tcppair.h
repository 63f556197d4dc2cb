// Two TCP links on loopback past the connect exchange, for the link benchmarks: the pair, and
// one pass that moves what has arrived.
#pragma once

#include <cstring>
#include <new>
#include <string>

#include "protocol/qvppack.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/dlserial.h"
#include "transport/link/qvpopen.h"
#include "transport/link/sessqvp.h"
#include "transport/tcp/serwtcp.h"
#include "transport/tcp/sesswtcp.h"

namespace tcppair {

inline CDLink* MakeStreamLink(tPortIOType) { return new (std::nothrow) CDLStrm(); }
inline const tQVPPortClasses kClasses{&MakeStreamLink, &QVPNewTCPSession, &QVPTCPTakeConnection,
                               &QVPTCPOpenOnConnection, &QVPTCPDropConnection};

// Answers null unless QVPCheckLink finds the handle valid. Link() and the code below dereference
// the result unchecked, so they need a handle that is open.
inline CQVP* Block(tLinkCB h) {
  CQVP* q = nullptr;
  return QVPCheckLink(h, &q) == tLinkCheck::kValid ? q : nullptr;
}
inline CDLink* Link(tLinkCB h) { return static_cast<CDLink*>(Block(h)->link); }

// Two links connected over loopback, up and past the connect exchange.
struct LinkPair {
  // Zero means not open yet: the constructor keeps asking for the server link while it is zero,
  // and the destructor skips it.
  tLinkCB listener = 0, client = 0, server = 0;
  // Stays false on every early return of the constructor, so callers test it before they use the
  // links.
  bool ok = false;

  LinkPair(int packetSize, uint32_t cipher) {
    // The port classes for type 8 are set before the first open and cleared only after the last
    // link is disposed of.
    QVPSetPortClasses(8, &kClasses);
    const std::string common = " QVPWINSZ 32 QVPPKTSZ " + std::to_string(packetSize);
    // Local port 0 lets the system pick a free port, which is read back below for the client to
    // connect to.
    if (QVPOpen(&listener, 8, ("TCPLISTEN 1 TCPLOCPORT 0" + common).c_str(), nullptr, nullptr,
                nullptr, nullptr, nullptr, 1) != 0) {
      return;
    }
    auto* session = dynamic_cast<CSessWTCP*>(Block(listener)->session);
    char text[64] = {};
    (void)session->TCPDriver()->GetAddrStr(1, text, sizeof text);
    // Keeps what follows the last colon: text ending in ":40001" gives "40001".
    const std::string port = strrchr(text, ':') + 1;
    if (QVPOpen(&client, 8, ("SERVER 127.0.0.1 TCPREMPORT " + port + common).c_str(), nullptr,
                nullptr, nullptr, nullptr, nullptr, 0) != 0) {
      return;
    }
    bool answered = false;
    // One thread drives both ends, so each round gives both a turn; the bound ends the wait if the
    // exchange never completes.
    for (int round = 0; round < 2000000; ++round) {
      if (server == 0) (void)QVPGetNewConnecion(&server, listener, 8, common.c_str(), nullptr, 1);
      uint32_t flags = 0;
      if (Block(client)->Idle() != 0) return;
      (void)Block(client)->Status(&flags, nullptr);
      if (server != 0) {
        (void)Block(server)->Status(&flags, nullptr);
        if (Block(server)->Idle() != 0) return;
        // Reset each round, so a round without a record is not taken for a connect request.
        int code = 0, reply = 0;
        uint8_t record[kQVPRecordSize];
        (void)Link(server)->RcvPacket(&code, record, &reply);
        if (code == kQVPConnectCode) {
          tConnReq request;
          std::memcpy(&request, record, sizeof request);
          if (QVPAnswerConnect(*Link(server), request, gProtocolVersion, 0) != 0) return;
          answered = true;
        }
        if (answered && Block(client)->state == CQVP::kUp && Block(server)->state == CQVP::kUp) {
          break;
        }
      }
    }
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Both ends get the same key for both directions, and only once the connect request has been
    // answered.
    ok = answered && Link(client)->SetEncryptionTypeAndKeyBytes(cipher, key, 16, key, 16) == 0 &&
         Link(server)->SetEncryptionTypeAndKeyBytes(cipher, key, 16, key, 16) == 0;
  }
  ~LinkPair() {
    for (tLinkCB h : {client, server, listener}) {
      if (h != 0) (void)QVPDisposeLink(h);
    }
    QVPSetPortClasses(8, nullptr);
  }
};

// One pass over the pair: the server's idle step, every record it has received (counted), and
// with client set the client's idle step; answers whether a record arrived.
inline bool PumpPass(LinkPair& pair, CDLink* b, uint8_t* out, int64_t* records, bool client) {
  const int64_t before = *records;
  (void)Block(pair.server)->Idle();
  int got = 0, reply = 0;
  while (b->RcvPacket(&got, out, &reply) == 0 && got != 0) ++*records;
  if (client) (void)Block(pair.client)->Idle();
  // Only records count as progress: going from 3 to 5 answers true, while a pass in which just the
  // client's idle step did work answers false.
  return *records != before;
}

}  // namespace tcppair
