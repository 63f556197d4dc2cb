// Arbitrary bytes from a modem line and a SOCKS4 proxy: the bytes arrive through an in-memory
// driver at a modem session that is waiting for the answers to its commands, and the same bytes
// are read as a SOCKS4 reply, a proxy address text and dotted addresses. Every outcome is a
// state or an error code; nothing may crash, hang or overrun the line buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "transport/link/qvpclock.h"
#include "transport/tcp/serwtcp.h"
#include "transport/serial/sessmdm.h"
#include "transport/tcp/socks4.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0, gPos = 0;
uint32_t gTicks = 1;
uint32_t Ticks() { return gTicks; }

// Serves the input a few bytes per idle step; takes every write.
class FeedDriver : public CSerIO {
 public:
  FeedDriver() {
    writeStatus = &zero_;
    readStatus = &pending_;
  }
  int Read(uint8_t* buffer, uint32_t* length) override {
    pos_ = buffer;
    rest_ = *length;
    pending_ = 1;
    return Idle();
  }
  int Write(const uint8_t*, uint32_t*) override { return 0; }
  int Status(uint32_t* flags, uint32_t* extra) override {
    *extra = uint32_t(gSize - gPos);
    *flags = kSerCarrier | (*extra != 0 ? (*flags & kSerInput) : 0);
    return 0;
  }
  int Idle() override {
    while (pending_ == 1 && rest_ > 0 && gPos < gSize) {
      *pos_++ = gData[gPos++];
      if (--rest_ == 0) pending_ = 0;
    }
    return 0;
  }

 private:
  uint16_t zero_ = 0, pending_ = 0;
  uint8_t* pos_ = nullptr;
  uint32_t rest_ = 0;
};

CSerIO* MakeFeed(int32_t) { return new FeedDriver(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gData = data;
  gSize = size;
  gPos = 0;
  gTicks = 1;
  QVPSetTickSource(&Ticks);
  QVPSetSerDriverMaker(4, &MakeFeed);
  {
    CSessMdm session;
    tCfgRec cfg{"PHONE 5551234 ORIG 1", nullptr,
                "MDMRESET ATZ\\r MDMINIT AT\\r MDMOPT AT%s\\r MDMSPKR M1 MDMDIAL ATD%s\\r", nullptr,
                nullptr};
    if (session.Open(4, &cfg, 0) == 0) {
      for (int step = 0; step < 20000 && session.Idle() == 0; ++step) {
        gTicks += 3;
        if (gPos == gSize && session.Phase() == 3) break;
      }
      tQVPStatus status;
      uint32_t flags = 0;
      (void)session.Status(&flags, &status);
    }
  }
  QVPSetSerDriverMaker(4, nullptr);
  QVPSetTickSource(nullptr);

  std::string line(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
  (void)InterpretModemResult(line.c_str());
  (void)QVPIsDottedQuad(line.c_str());
  uint8_t text[256];
  text[0] = uint8_t(size < 255 ? size : 255);
  std::memcpy(text + 1, data, text[0]);
  (void)QVPProxyIPLong(text);
  return 0;
}
