// Reads untrusted replies as a gateway run's scan does once it is logged in to the peer: open
// replies for the desktop, typed folders, containers and items, object data of every kind for
// containers, items and downloading attachments, download and close replies. A checking builder
// verifies what it is handed: every data part's byte count within the record, pieces of at most
// 232 bytes for the body kinds (the first record's bit 6 asks for whole parts instead), name parts with their name
// within the name record; the object list stays within its 25 entries; items end once.
//
// Input: records, each a code byte, a 16-bit little-endian byte count (cut to the record size)
// and that many bytes of the reply record (the rest zero); a short final record takes what is
// left.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "client/gateway/gwclient.h"
#include "client/gateway/gwscan.h"
#include "fuzz/client/gateway/gwpipes.h"
#include "fuzz/replyrecords.h"
#include "protocol/qvprecord.h"

namespace {

int Quiet(const char*, va_list) { return 0; }

bool gWhole = false;
std::set<uintptr_t> gOpen;
uintptr_t gNext = 1;

int Construct(tGCB*, const uint8_t*, void** builder) {
  *builder = reinterpret_cast<void*>(gNext);
  gOpen.insert(gNext++);
  return 0;
}

void Part(void* builder, const uint8_t* part) {
  if (gOpen.count(reinterpret_cast<uintptr_t>(builder)) == 0) std::abort();
  const int16_t type = int16_t(ZQGetLE16(part + 2));
  const int32_t count = ZQGetLE16(part + 8) & 0x7FFF;
  switch (type) {
    case 6: case 20: case 32: case 35: case 36: case 42:
      if (!gWhole && count > 232) std::abort();
      if (10 + count > kQVPRecordSize) std::abort();
      break;
    case 4: case 5: case 14: case 34:
      if (part[22] > 200) std::abort();
      break;
    default:
      if (QVPIsBlockKind(type) && 10 + count > kQVPRecordSize) std::abort();
      break;
  }
}

int Destruct(void* builder, int result) {
  if (builder == nullptr) return -1;
  if (gOpen.erase(reinterpret_cast<uintptr_t>(builder)) != 1) std::abort();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = Quiet;
  const gwpipes::Pipes pipes;
  InstallGatewayScan();
  tGWBuilderServices builder;
  builder.objConstructor = Construct;
  builder.objHandlePart = Part;
  builder.objDestructor = Destruct;
  SetGWBuilderServices(builder);
  gOpen.clear();
  gWhole = size > 0 && (data[0] & 0x40) != 0;
  static const uint8_t kUser[] = "\x06gwpeer";
  static const uint8_t kPassword[] = "\x08Se-cret9";
  uint32_t options = kGWOptReturnRun | kGWOptMailbox | kGWOptCalendar | kGWOptOfflineConfs |
                     kGWOptSiteSync | kGWOptDirSync;
  if (gWhole) options |= kGWOptWholeParts;
  if (size > 0 && (data[0] & 0x20) != 0) options |= kGWOptConfirmRead;
  tGCB* gcb = nullptr;
  if (GatewayOpen(pipes.client, kUser, kPassword, 0, &gcb, nullptr, options) != 0) std::abort();
  uint8_t login[kQVPRecordSize] = {0};
  ZQPutLE16(login + 2, 17);
  ZQPutLE16(login + 22, uint16_t(size > 1 ? 2000 + data[1] * 30 : 8100));
  GatewayHandlePacket(gcb, 4, login, 0);
  pipes.Drain();
  pipes.Feed(gcb, data, size, [](tGCB* gcb) {
    uint8_t list[64] = {0};
    GetGWObjectList(gcb, list);
    if (list[0] > 25) std::abort();
  });
  GatewayClose(gcb);
  if (!gOpen.empty()) std::abort();
  return 0;
}
