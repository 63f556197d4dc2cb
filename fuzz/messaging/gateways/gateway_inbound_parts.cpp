// Reads untrusted object-data parts as the inbound builder of a gateway run takes them from the
// gateway client: a peer's login reply starts the run's session, open replies start items, and
// parts of every kind (names, bodies, forms, attachments and their forks, history, file
// information, envelopes, a file item's forks) follow in any order and any number, each item
// ended with a result. The builder keeps every text within its field and every count within the
// part; with no local directory entry nothing is ever written, so every item ends refused or
// failed, but for a remote-administration object, whose parts go to the extension host (here a
// routine that only reads them) and which is always taken.
//
// Input: records, each a code byte, a 16-bit little-endian byte count (cut to the record size)
// and that many bytes (the rest of the record zero); a short final record takes what is left.
// Codes (low 2 bits): 0 a login reply (a new session), 1 an open reply (a new item; the one before
// ends complete), 2 a part of the current item, 3 the current item ends with the result in the
// record's first word.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "fuzz/replyrecords.h"
#include "messaging/gateways/gwinbound.h"
#include "protocol/qvprecord.h"
#include "seams/extensions/extensionseam.h"
#include "store/record/objtypes.h"

namespace {

int Quiet(const char*, va_list) { return 0; }

// The extension host's side: it reads the whole part.
volatile uint8_t gSeen = 0;
void ReadPart(const uint8_t* part, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) gSeen = uint8_t(gSeen ^ part[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = Quiet;
  gGWMailLog = 1;
  ExtensionsSetGWPartProc(ReadPart);
  tGWInboundConfig config;
  config.gatewayName[0] = 6;
  std::memcpy(config.gatewayName + 1, "HomeGW", 6);
  config.bodyLimitK = size > 0 ? data[0] : 0;
  tGWSessCB* session = nullptr;
  tBuildMsgCB* item = nullptr;
  bool stub = false;
  auto endItem = [&item, &stub](int result) {
    if (item == nullptr) return;
    const int answer = GWObjDestructor(item, result);
    item = nullptr;
    // Nothing can be written without a local recipient: never "taken in" but for refusals.
    if (stub ? answer != 0 : (result != 0 && answer != result)) std::abort();
  };
  ForEachReplyRecord(data, size, [&](uint8_t code, const uint8_t* bytes, size_t count) {
    uint8_t record[kQVPRecordSize] = {0};
    std::memcpy(record, bytes, count);
    switch (code & 3) {
      case 0:
        endItem(0);
        GWClientDestructor(session);
        session = nullptr;
        (void)GWClientConstructor(record, config, &session);
        break;
      case 1:
        endItem(0);
        stub = record[ObjOpenReply::kObjType] == kObjRA;
        if (session != nullptr) (void)GWObjConstructor(session, record, &item);
        break;
      case 2:
        GWObjHandlePart(item, record);
        break;
      default:
        endItem(int16_t(ZQGetLE16(record)));
        break;
    }
  });
  endItem(3006);
  GWClientDestructor(session);
  if (GWObjDestructor(nullptr, 0) != -1) std::abort();
  return 0;
}
