// Feeds outside bytes to the port calls that read them: a raw protocol-1 packet taken through
// QVPGetPacket, a port name split by QVPParsePortStr (and joined again), and two network
// addresses ordered by QVPCompareNetAddr. Input: one mode byte (low two bits: 0 packet, 1 TAPI
// name, 2 ISDN name, 3 addresses), then the bytes of that mode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "protocol/qvprecord.h"
#include "transport/link/connreqcfg.h"
#include "transport/port/portapi.h"
#include "transport/link/sessqvp.h"

namespace {

struct RawLink : CDLink {
  int GetPacket(uint8_t** buffer, uint32_t* length) override {
    *buffer = nullptr;
    *length = 0;
    if (taken || packet.empty()) return 0;
    taken = true;
    *buffer = packet.data();
    *length = static_cast<uint32_t>(packet.size());
    return 0;
  }
  std::vector<uint8_t> packet;
  bool taken = false;
};

CDLink* MakeLink(tPortIOType) { return new (std::nothrow) RawLink; }
CSessQVPBase* MakeSession(tPortIOType) { return new (std::nothrow) CSessQVP; }
const tQVPPortClasses kClasses{&MakeLink, &MakeSession, nullptr, nullptr, nullptr};
constexpr tPortIOType kFuzzType = 90;

void Packet(const uint8_t* data, size_t size) {
  QVPSetPortClasses(kFuzzType, &kClasses);
  tLinkCB link = 0;
  if (QVPOpen(&link, kFuzzType, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) return;
  if (auto* raw = dynamic_cast<RawLink*>(QVPDataLink(link))) {
    raw->packet.assign(data, data + size);
    uint8_t record[kQVPRecordSize];
    int code = 0;
    (void)QVPGetPacket(link, &code, record);
  }
  (void)QVPDispose(link);
}

void Name(tPortIOType type, const uint8_t* data, size_t size) {
  char text[300] = {};
  std::memcpy(text, data, std::min(size, sizeof text - 1));
  uint32_t first = 0, second = 0;
  QVPParsePortStr(type, text, &first, &second);
  QVPBuildPortStr(type, text, sizeof text - 1, first, second);
}

void Addresses(const uint8_t* data, size_t size) {
  tQVNetAddr a, b;
  size_t n = std::min(size, sizeof a);
  std::memcpy(static_cast<void*>(&a), data, n);
  if (size > n) std::memcpy(static_cast<void*>(&b), data + n, std::min(size - n, sizeof b));
  (void)QVPCompareNetAddr(&a, &b, 0);
  (void)QVPCompareNetAddr(&a, &b, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] & 3) {
    case 0: Packet(data + 1, size - 1); break;
    case 1: Name(16, data + 1, size - 1); break;
    case 2: Name(18, data + 1, size - 1); break;
    default: Addresses(data + 1, size - 1); break;
  }
  return 0;
}
