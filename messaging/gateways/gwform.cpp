#include "messaging/gateways/gwform.h"

#include <algorithm>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "messaging/gateways/gwtable.h"
#include "store/docedit/docedit.h"
#include "store/io/openobj.h"
#include "store/retrieve/objdata.h"

int16_t GWAddressGroup(int32_t kind) {
  switch (kind) {
    case kGWConnLAN:
    case kGWConnTCP:
    case kGWConnIPX:
      return 0;
    case kGWConnModem:
    case kGWConnSerial:
    case kGWConnISDN:
      return 1;
    case kGWConnCTB:
      return 3;
    default:
      return -1;
  }
}

int GWCfgFieldUpdate(tOCB* form, uint16_t fieldID, const tFieldBuf& value, uint32_t length) {
  if (fieldID != kGWConnKindField || form == nullptr) return 0;
  bool bad = false;
  const int32_t kind = GetNumericValue(value, length, kGWConnLAN, kGWConnISDN, &bad);
  if (bad) return 0;
  const int16_t group = GWAddressGroup(kind);
  if (group < 0) return 0;
  tObjDataReply reply;
  reply.SetHeader(form->clientObjID, kGWAddressGroupField, 0);
  ZQPutBE16(reply.Payload(), kFVShort);
  ZQPutBE16(reply.Payload() + 2, uint16_t(group));
  reply.SetPayloadLength(4, true);
  return SendObjData(reply);
}

int GWCfgFieldUpdateRequest(tOCB* form, const uint8_t* update) {
  const uint16_t fieldID = ZQGetLE16(update + 2);
  const uint32_t length = ZQGetLE16(update + 8);
  tFieldBuf value;
  const uint32_t room = uint32_t(kReplyRecordSize - kUpdateValueAt);
  const uint32_t taken = std::min<uint32_t>({length, room, uint32_t(sizeof value.data) + 2});
  if (taken >= 2) {
    value.type = ZQGetBE16(update + kUpdateValueAt);
    std::memcpy(value.data, update + kUpdateValueAt + 2, taken - 2);
  }
  // The live reaction never refuses the field: the field is stored whatever it answered.
  (void)GWCfgFieldUpdate(form, fieldID, value, taken);
  return 0;
}
