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
#include "tests/transport/serial/fedline.h"

namespace {

uint32_t gTicks = 1;
uint32_t Ticks() { return gTicks; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gTicks = 1;
  QVPSetTickSource(&Ticks);
  QVPSetSerDriverMaker(4, &MakeFedLine);
  {
    CSessMdm session;
    tCfgRec cfg{"PHONE 5551234 ORIG 1", nullptr,
                "MDMRESET ATZ\\r MDMINIT AT\\r MDMOPT AT%s\\r MDMSPKR M1 MDMDIAL ATD%s\\r", nullptr,
                nullptr};
    if (session.Open(4, &cfg, 0) == 0) {
      gFedLine->input.assign(reinterpret_cast<const char*>(data), size);
      gFedLine->purgeKeeps = true;
      for (int step = 0; step < 20000 && session.Idle() == 0; ++step) {
        gTicks += 3;
        if (gFedLine->Waiting() == 0 && session.Phase() == 3) break;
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
