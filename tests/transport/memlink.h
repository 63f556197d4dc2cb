// A data link over a seeded in-memory medium that drops, duplicates, corrupts and reorders
// packets, with a tick clock the test moves by hand.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "protocol/qvppack.h"
#include <gtest/gtest.h>

#include "transport/link/dlink.h"
#include "transport/link/qvpconst.h"

namespace memlink {

inline uint32_t gNow = 5000;

// Configures a link from a connection text (and a settings text).
inline int Configure(CDLink& link, const char* connection, const char* settings = nullptr,
                     uint32_t flags = 0) {
  tCfgRec cfg{connection, settings};
  return link.IDLink(nullptr, &cfg, flags);
}
inline int Configure(CDLink& link, const std::string& connection) {
  return Configure(link, connection.c_str());
}
inline uint32_t Now() { return gNow; }

struct Faults {
  int dropPercent = 0, duplicatePercent = 0, corruptPercent = 0, reorderPercent = 0;
};

class MemLink : public CDLink {
 public:
  MemLink(uint32_t seed, Faults faults) : rng_(seed), faults_(faults) { minTimeout_ = 20; }
  ~MemLink() override {
    RlsRcvBufs();
  }
  void Connect(MemLink* peer) { peer_ = peer; }

  int SendPacket(const uint8_t* packet, uint32_t length) override {
    ++sent;
    if (peer_ == nullptr || Roll(faults_.dropPercent)) return 0;
    std::vector<uint8_t> bytes(packet, packet + length);
    int copies = Roll(faults_.duplicatePercent) ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      std::vector<uint8_t> copy = bytes;
      if (Roll(faults_.corruptPercent) && !copy.empty()) {
        copy[rng_() % copy.size()] ^= static_cast<uint8_t>(1u << (rng_() % 8));
      }
      if (latency != 0) {  // arrives latency ticks from now
        peer_->inFlight.push_back({gNow + latency, std::move(copy)});
        continue;
      }
      auto& inbox = peer_->inbox;
      if (Roll(faults_.reorderPercent) && !inbox.empty()) {
        inbox.insert(inbox.end() - static_cast<long>(1 + rng_() % std::min<size_t>(inbox.size(), 3)),
                     std::move(copy));
      } else {
        inbox.push_back(std::move(copy));
      }
    }
    return 0;
  }
  int GetPacket(uint8_t** buffer, uint32_t* length) override {
    *buffer = nullptr;
    *length = 0;
    while (!inFlight.empty() && static_cast<int32_t>(gNow - inFlight.front().first) >= 0) {
      inbox.push_back(std::move(inFlight.front().second));
      inFlight.pop_front();
    }
    if (inbox.empty()) return 0;
    std::vector<uint8_t>& front = inbox.front();
    *length = static_cast<uint32_t>(front.size());
    *buffer = static_cast<uint8_t*>(std::malloc(front.size() + 1));
    std::memcpy(*buffer, front.data(), front.size());
    inbox.pop_front();
    ++held;
    return 0;
  }
  void RlsBuf(uint8_t* buffer) override {
    if (buffer != nullptr) --held;
    std::free(buffer);
  }

  std::deque<std::vector<uint8_t>> inbox;
  // Packets on their way here, with the tick they arrive at (sent while the sender's latency was
  // set; they keep their order).
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> inFlight;
  uint32_t latency = 0;  // ticks a packet sent from here takes to arrive
  int held = 0;
  uint64_t sent = 0;

 private:
  bool Roll(int percent) { return percent > 0 && static_cast<int>(rng_() % 100) < percent; }
  std::mt19937 rng_;
  Faults faults_;
  MemLink* peer_ = nullptr;
};

// A request code whose packed form carries the record's first four bytes unchanged.
inline int CarrierCode() {
  for (int code = 5; code < kQVPCodeCount; ++code) {
    if (code == 51 || QVPSizes[code].request < 8 || QVPSizes[code].request > 200) continue;
    bool ok = true;
    for (uint32_t v : {0x01020304u, 0xA1B2C3D4u, 77u}) {
      tReqData in, out;
      std::memcpy(in.bytes, &v, 4);
      uint8_t wire[kQVPRecordSize] = {};
      int32_t length = 0;
      PackReq(code, in, wire, &length);
      if (length < 4 || UnpackReq(code, wire, length, &out) != 0 ||
          std::memcmp(out.bytes, &v, 4) != 0) {
        ok = false;
      }
    }
    if (ok) return code;
  }
  return -1;
}

// Sends count records each way and checks both ends received 0..count-1 once each, in order.
template <class Link>
void Exchange(Link& a, Link& b, int count) {
  int code = CarrierCode();
  ASSERT_GE(code, 0);
  Link* ends[2] = {&a, &b};
  uint32_t nextSend[2] = {0, 0}, nextExpected[2] = {0, 0};
  uint8_t record[kQVPRecordSize] = {};
  for (int round = 0; round < 2000000; ++round) {
    for (int side = 0; side < 2; ++side) {
      Link& me = *ends[side];
      if (nextSend[side] < static_cast<uint32_t>(count)) {
        std::memset(record, 0, sizeof(record));
        std::memcpy(record, &nextSend[side], 4);
        int err = me.XmitPacket(code, -1, record, nullptr, 0, 0, 1);
        if (err == 0) ++nextSend[side];
        else ASSERT_EQ(err, kQVPErrNoSlot);
      }
      ASSERT_EQ(me.Idle(), 0);
      for (;;) {
        int got = 0, reply = 0;
        ASSERT_EQ(me.RcvPacket(&got, record, &reply), 0);
        if (got == 0) break;
        ASSERT_EQ(got, code);
        uint32_t value = 0;
        std::memcpy(&value, record, 4);
        ASSERT_EQ(value, nextExpected[side]) << "side " << side;
        ++nextExpected[side];
      }
    }
    ++gNow;
    if (nextExpected[0] == static_cast<uint32_t>(count) &&
        nextExpected[1] == static_cast<uint32_t>(count) && a.TxDone() && b.TxDone()) {
      break;
    }
  }
  EXPECT_EQ(nextExpected[0], static_cast<uint32_t>(count));
  EXPECT_EQ(nextExpected[1], static_cast<uint32_t>(count));
}

}  // namespace memlink
