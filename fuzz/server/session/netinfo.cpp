// The network configuration file "NetInfo": any text (at most the 10000 bytes the loader reads)
// parsed by keyword, then the TCP ports installed from it with the listeners' opening replaced.
// The port table never holds more than 10 entries or a port twice, and the texts stay within
// their 8 characters.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "postoffice/server/sysprofile.h"
#include "server/session/dispatch.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}
int FakeOpen(tLinkCB* link, int16_t, const char*) {
  *link = 0x10001;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10000) return 0;
  gPrintfHook = &Quiet;
  ZQTaskSetReporter(&QuietReport);
  gOpenListenerProc = FakeOpen;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseNetInfo(text.c_str(), &NetInfo);
  for (const uint8_t* field : {NetInfo.IPXNETWORK, NetInfo.IPXNET8022, NetInfo.IPXNET8137,
                               NetInfo.IPXNET8023, NetInfo.IPXNETSNAP}) {
    if (field[0] > 8) abort();
  }
  SysProfile.networkSessions = 2;
  NDispatchers = 0;
  HasStandardPort = 0;
  OpenTCPDispatchers();
  if (NDispatchers > kMaxTCPDispatchers) abort();
  for (int i = 0; i < NDispatchers; ++i) {
    for (int j = i + 1; j < NDispatchers; ++j) {
      if (TCPDispatchTable[i].port == TCPDispatchTable[j].port) abort();
    }
  }
  NDispatchers = 0;
  return 0;
}
