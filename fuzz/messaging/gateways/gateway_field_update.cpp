// Reads untrusted bytes as a client's field update of an open gateway configuration form: the
// update is a whole request record (shorter inputs are padded with zeros); whatever its field,
// length and value, the live reaction sends at most one reply, and only for the connection-kind
// field: field 1024 of the form holding an address group (0, 1 or 3).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "messaging/gateways/gwform.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"

namespace {

int gReplies = 0;

int Check(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  ++gReplies;
  const uint16_t group = ZQGetBE16(record + 12);
  if (code != 8 || ZQGetLE16(record + 2) != kGWAddressGroupField ||
      ZQGetBE16(record + 10) != kFVShort || (group != 0 && group != 1 && group != 3)) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tSessionRec session;
  sgd = &session;
  EngineSetReplyProc(Check);
  uint8_t update[kReplyRecordSize] = {};
  std::memcpy(update, data, size < sizeof update ? size : sizeof update);
  tOCB form{};
  form.clientObjID = 7;
  gReplies = 0;
  if (GWCfgFieldUpdateRequest(&form, update) != 0) std::abort();
  if (gReplies > 1 || (gReplies == 1 && ZQGetLE16(update + 2) != kGWConnKindField)) std::abort();
  return 0;
}
