// Reads untrusted bytes as a request or reply record of any code, for any peer version: the
// checks of every count, length and text against the bytes, the unpackers and converters, and
// the name records inside object data. A record that unpacks is packed again and read back.
//
// Input: byte 0 the code (the packet's command byte without the reply bit), byte 1 the direction
// (bit 0: reply) and the peer version (bits 1-3), then the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/qvpname.h"
#include "protocol/qvppack.h"

namespace {

const int32_t kVersions[8] = {2399, 2400, 2440, 2441, 2500, 10177, 10178, 20000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int code = data[0] & 0x7F;
  const bool reply = (data[1] & 1) != 0;
  const int32_t version = kVersions[(data[1] >> 1) & 7];
  const uint8_t* payload = data + 2;
  const int32_t received = int32_t(size - 2 > 2000 ? 2000 : size - 2);

  tReqData record;
  const int error = reply ? UnpackReply(code, payload, received, version, &record)
                          : UnpackReq(code, payload, received, &record, version);
  if (error != 0) return 0;

  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  if (reply) {
    PackReply(code, record, wire, -1, &length, version);
  } else {
    PackReq(code, record, wire, &length);
  }
  tReqData again;
  if (reply) {
    (void)UnpackReply(code, wire, length, version, &again);
  } else {
    (void)UnpackReq(code, wire, length, &again, version);
  }

  // The envelope's name records from offset 16 of object data.
  if (code == 8 && received > 16) {
    tQVName name;
    uint8_t extra[64];
    const uint8_t* at = payload + 16;
    const uint8_t* end = payload + received;
    for (int i = 0; i < 8 && at != nullptr && at < end; ++i) {
      at = UnpackFatName(&name, at, end, extra, sizeof extra);
    }
  }
  return 0;
}
