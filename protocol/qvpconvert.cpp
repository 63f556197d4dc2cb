#include "protocol/qvpconvert.h"

#include "base/mem/zqbyteorder.h"
#include "protocol/qvplayout.h"
#include "protocol/qvprecord.h"

namespace {

// Reverses a number's bytes: little-endian read, big-endian written (or the other way round).
void Swap(uint8_t* at, int width) {
  switch (width) {
    case 2:
      ZQPutBE16(at, ZQGetLE16(at));
      break;
    case 4:
      ZQPutBE32(at, ZQGetLE32(at));
      break;
    case 8: {
      const uint32_t low = ZQGetLE32(at);
      const uint32_t high = ZQGetLE32(at + 4);
      ZQPutBE32(at, high);
      ZQPutBE32(at + 4, low);
      break;
    }
    default:
      break;
  }
}

// Object data from peers of this version or older keep dataSize in the old one-byte form.
constexpr int32_t kLastOldBlockVersion = 2440;

void SwapConverted(uint8_t* record, const tQVPLayout& layout) {
  for (int i = 0; i < layout.count; ++i) {
    const tQVPField& field = layout.fields[i];
    if (field.role == kFieldConverted) Swap(record + field.offset, field.width);
  }
}

// Swaps the steering words. Outbound the layout is read before any is swapped; inbound each
// swap comes first, and the words a steering word chooses are found after it is in host order.
void SwapSteps(uint8_t* record, int code, bool request, tQVPDirection direction, int32_t version) {
  tQVPLayout layout;
  const bool inbound = direction == tQVPDirection::kInbound;
  if (request) {
    QVPRequestLayout(record, code, inbound, &layout);
  } else {
    QVPReplyLayout(record, code, inbound, &layout);
  }
  for (int i = 0; i < layout.count; ++i) {
    const tQVPField& field = layout.fields[i];
    if (field.role == kFieldStep) Swap(record + field.offset, field.width);
    if (field.role == kFieldBlockSize && (!inbound || version > kLastOldBlockVersion)) {
      Swap(record + field.offset, field.width);
    }
  }
}

}  // namespace

void QVPStrToQV(uint8_t*) {}
void QVPStrFromQV(uint8_t*) {}

void QVConvertRequest(uint8_t* record, int code) {
  tQVPLayout layout;
  QVPRequestLayout(record, code, false, &layout);
  SwapConverted(record, layout);
}

void QVConvertReply(uint8_t* record, int code) {
  tQVPLayout layout;
  QVPReplyLayout(record, code, false, &layout);
  SwapConverted(record, layout);
}

void QVPreConvertReply(uint8_t* record, int code, tQVPDirection direction, int32_t version) {
  SwapSteps(record, code, false, direction, version);
}

void QVPostConvertRequest(uint8_t* record, int code, tQVPDirection direction) {
  if (code == 8) {
    SwapSteps(record, code, false, direction, kQVPCurrentVersion);
    return;
  }
  SwapSteps(record, code, true, direction, kQVPCurrentVersion);
}
