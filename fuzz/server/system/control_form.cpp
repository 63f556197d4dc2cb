// The server-control form's field updates and button presses: any bytes as the update record a
// client sends (padded to a whole record), read as a field update and as a button press of the
// form, from the console (no session). The server is starting, so the commands the boxes and
// buttons reach answer with the start-up refusal instead of changing the process.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/format/zqconout.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "server/system/controlform.h"

namespace {
int Quiet(const char*, va_list) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = &Quiet;
  ServerReady = 0;
  sgd = nullptr;
  std::vector<uint8_t> record(kQVPRecordSize, 0);
  std::memcpy(record.data(), data, size < record.size() ? size : record.size());
  (void)ServerControlUpdate(nullptr, record.data());
  (void)ServerControlPress(nullptr, record.data());
  return 0;
}
