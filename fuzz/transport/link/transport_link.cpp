// Feeds arbitrary packets to a packet data link. Input: one configuration byte (bit 0 protocol 1,
// bits 1-3 the window choice, bits 4-5 the cipher), then packets, each a one-byte tick step, a
// two-byte big-endian length and that many bytes. After each packet the link runs an idle step
// and hands over what it can.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "transport/link/dlink.h"
#include "transport/link/qvpclock.h"

namespace {

uint32_t gNow = 1;
uint32_t Now() { return gNow; }

class FuzzLink : public CDLink {
 public:
  FuzzLink() { minTimeout_ = 20; }
  ~FuzzLink() override { RlsRcvBufs(); }
  int SendPacket(const uint8_t*, uint32_t) override { return 0; }
  int GetPacket(uint8_t** buffer, uint32_t* length) override {
    *buffer = nullptr;
    *length = 0;
    if (inbox.empty()) return 0;
    *length = static_cast<uint32_t>(inbox.front().size());
    *buffer = static_cast<uint8_t*>(std::malloc(inbox.front().size() + 1));
    if (!inbox.front().empty()) std::memcpy(*buffer, inbox.front().data(), *length);
    inbox.pop_front();
    return 0;
  }
  void RlsBuf(uint8_t* buffer) override { std::free(buffer); }
  std::deque<std::vector<uint8_t>> inbox;
};

}  // namespace

int ConfigureText(CDLink& link, const char* text) {
  tCfgRec cfg{text};
  return link.IDLink(nullptr, &cfg, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QVPSetTickSource(&Now);
  static const int kWindows[] = {2, 4, 8, 16, 32, 3, 8, 32};
  static const uint32_t kCiphers[] = {0x80000000u, 0x40000000u, 0x8000u, 0x80000000u};
  uint8_t config = data[0];
  std::string text = "QVPWINSZ = " + std::to_string(kWindows[(config >> 1) & 7]) +
                     " QVP2 = " + std::to_string((config & 1) != 0 ? 0 : 1);
  FuzzLink link;
  if (ConfigureText(link, text.c_str()) != 0) return 0;
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  (void)link.SetEncryptionTypeAndKeyBytes(kCiphers[(config >> 4) & 3], key, 16, key, 16);
  static uint8_t record[1056];
  size_t at = 1;
  while (at + 3 <= size) {
    gNow += data[at];
    size_t length = (size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    link.inbox.emplace_back(data + at, data + at + length);
    at += length;
    (void)link.Idle();
    for (int i = 0; i < 64; ++i) {
      int code = 0, reply = 0;
      if (link.RcvPacket(&code, record, &reply) != 0 || code == 0) break;
    }
    if ((data[at - 1] & 7) == 0) (void)link.XmitPacket(20, -1, record, nullptr, 0, 0, 1);
  }
  QVPSetTickSource(nullptr);
  return 0;
}
