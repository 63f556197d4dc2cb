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
#include "tests/transport/serial/fedline.h"

namespace {

uint32_t gTicks = 1;
uint32_t Ticks() { return gTicks; }
int Quiet(const char*, va_list) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = &Quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string script(text.c_str());  // up to the first NUL, as a configuration text
  tQVScriptCB cb;
  QVScriptInit(&cb, script.c_str(), kScriptUnknown);
  (void)QVScriptCmd(&cb, "SEND", kScriptSend);
  (void)QVScriptCmd(&cb, "WAITFOR", kScriptWaitFor);
  for (int lines = 0; lines < 10000; ++lines) {
    const char* cursor = nullptr;
    if (QVExecuteScript(&cb, &cursor) == -1) break;
    QVEndCommand(&cb, cursor);
  }
  QVPSetSerDriverMaker(4, &MakeFedLine);
  const tQVPTickSource old = QVPSetTickSource(&Ticks);
  {
    CSessMdm session;
    session.Debug("MDMDBG 1");
    const tCfgRec cfg{"MODEM 0", nullptr, nullptr, script.c_str(), nullptr};
    if (session.Open(4, &cfg, 0) == 0) {
      gFedLine->input = text;
      gFedLine->purgeKeeps = true;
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
