// A dial script from the input: its lines and tokens read by the interpreter to the end, then the
// script run by a modem session over a line that answers with the script's own bytes, a few idle
// steps at a time on a clock that runs fast. Every outcome is a state or an error code; nothing
// may crash, hang or overrun a token or the line buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/format/zqconout.h"
#include "transport/link/qvpclock.h"
#include "transport/serial/dialscript.h"
#include "transport/serial/sessmdm.h"

namespace {

uint32_t gTicks = 1;
uint32_t Ticks() { return gTicks; }
int Quiet(const char*, va_list) { return 0; }
std::string gText;
size_t gPos = 0;

// Answers reads with the script's own bytes; takes every write.
class EchoLine : public CSerIO {
 public:
  EchoLine() {
    writeStatus = &zero_;
    readStatus = &pending_;
  }
  int Read(uint8_t* buffer, uint32_t* length) override {
    to_ = buffer;
    rest_ = *length;
    pending_ = 1;
    return Idle();
  }
  int Write(const uint8_t*, uint32_t*) override { return 0; }
  int Status(uint32_t* flags, uint32_t* extra) override {
    *extra = uint32_t(gText.size() - gPos);
    *flags = kSerCarrier | (*extra != 0 ? (*flags & kSerInput) : 0);
    return 0;
  }
  int Idle() override {
    while (pending_ == 1 && gPos < gText.size()) {
      *to_++ = uint8_t(gText[gPos++]);
      if (--rest_ == 0) pending_ = 0;
    }
    return 0;
  }

 private:
  uint16_t zero_ = 0, pending_ = 0;
  uint8_t* to_ = nullptr;
  uint32_t rest_ = 0;
};

CSerIO* MakeLine(int32_t) { return new EchoLine(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = &Quiet;
  gText.assign(reinterpret_cast<const char*>(data), size);
  const std::string script(gText.c_str());  // up to the first NUL, as a configuration text
  tQVScriptCB cb;
  QVScriptInit(&cb, script.c_str(), kScriptUnknown);
  (void)QVScriptCmd(&cb, "SEND", kScriptSend);
  (void)QVScriptCmd(&cb, "WAITFOR", kScriptWaitFor);
  for (int lines = 0; lines < 10000; ++lines) {
    const char* cursor = nullptr;
    if (QVExecuteScript(&cb, &cursor) == -1) break;
    QVEndCommand(&cb, cursor);
  }
  gPos = 0;
  QVPSetSerDriverMaker(4, &MakeLine);
  const tQVPTickSource old = QVPSetTickSource(&Ticks);
  {
    CSessMdm session;
    session.Debug("MDMDBG 1");
    const tCfgRec cfg{"MODEM 0", nullptr, nullptr, script.c_str(), nullptr};
    if (session.Open(4, &cfg, 0) == 0) {
      for (int step = 0; step < 20000; ++step) {
        if (session.Idle() != 0 || session.State() == kMdmConnReq ||
            session.State() == kMdmOpen)
          break;
        gTicks += 7;
      }
    }
  }
  QVPSetTickSource(old);
  QVPSetSerDriverMaker(4, nullptr);
  gPrintfHook = nullptr;
  return 0;
}
