// The pipe pair the gateway client's fuzz targets run a client on: the client's end and the
// peer's, connected as to a server of version 9000; Drain takes what the client sent so that its
// sends always find room.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/gateway/gwclient.h"
#include "fuzz/replyrecords.h"
#include "protocol/qvprecord.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"

namespace gwpipes {

struct Pipes {
  tLinkCB client = 0;
  tLinkCB peer = 0;

  Pipes() {
    static const bool begun = QVPBegin(nullptr) == 0;
    if (!begun || QVPOpen(&client, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0 ||
        QVPOpen(&peer, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1) != 0 ||
        QVPConnectPipes(client, peer, 9000) != 0) {
      std::abort();
    }
  }
  ~Pipes() {
    Drain();
    (void)QVPDispose(client);
    (void)QVPDispose(peer);
  }
  void Drain() const {
    (void)QVPIdle(client);
    (void)QVPIdle(peer);
    uint8_t record[kQVPRecordSize];
    int code = 0;
    int reply = 0;
    while (QVPReceive(peer, &code, record, &reply) == 0 && code != 0) {
    }
  }
  // Hands the client each reply record of the input (code bit 7 aside), then its idle step,
  // takes what it sent, and calls check with the run.
  template <class Check>
  void Feed(tGCB* gcb, const uint8_t* data, size_t size, Check check) const {
    ForEachReplyRecord(data, size, [&](uint8_t code, const uint8_t* bytes, size_t count) {
      uint8_t record[kQVPRecordSize] = {0};
      std::memcpy(record, bytes, count);
      GatewayHandlePacket(gcb, int16_t(code & 0x7F), record, 0);
      GatewayIdle(gcb);
      Drain();
      check(gcb);
    });
  }
};

}  // namespace gwpipes
