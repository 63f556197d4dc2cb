// The pipe pair the gateway client's fuzz targets run a client on: the client's end and the
// peer's, connected as to a server of version 9000; Drain takes what the client sent so that its
// sends always find room.
#pragma once

#include <cstdint>
#include <cstdlib>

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
};

}  // namespace gwpipes
