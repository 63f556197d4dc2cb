// Reads untrusted replies as a gateway run's client does on its link to the peer: the key
// exchange's form -9 (its form records, the peer's key half; every key accepted, so that the
// sealing and the key's installation run), the login form's challenge, the login reply (its lengths and the peer's name), session data, the peer's
// log-off warning, open by parent and index and replies nobody asked for, from a run waiting for
// its challenge or (code bit 7 on the first record) a return run. Whatever the peer sends, the
// run stays in its states and the peer's name within its field.
//
// Input: records, each a code byte, a 16-bit little-endian byte count (cut to the record size)
// and that many bytes of the reply record (the rest zero); a short final record takes what is
// left.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/format/zqconout.h"
#include "client/gateway/gwclient.h"
#include "fuzz/client/gateway/gwpipes.h"
#include "fuzz/replyrecords.h"
#include "protocol/qvprecord.h"

namespace {

int Quiet(const char*, va_list) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = Quiet;
  tGWScanServices services = GWScanServices();
  services.peerKey = [](tGCB*, const char*) { return 0; };
  SetGWScanServices(services);
  const gwpipes::Pipes pipes;
  static const uint8_t kUser[] = "\x06gwpeer";
  static const uint8_t kPassword[] = "\x08Se-cret9";
  const uint32_t options = size > 0 && (data[0] & 0x80) != 0 ? kGWOptReturnRun : kGWOptKind8;
  tGCB* gcb = nullptr;
  if (GatewayOpen(pipes.client, kUser, kPassword, 0, &gcb, nullptr, options) != 0) std::abort();
  pipes.Feed(gcb, data, size, [](tGCB* gcb) {
    int result = 0;
    const int32_t state = GatewayStatus(gcb, &result);
    if (state < kGWCCreated || state > kGWCLogoutSent || GWServerName(gcb)[0] > 23) std::abort();
  });
  GatewayClose(gcb);
  pipes.Drain();
  return 0;
}
