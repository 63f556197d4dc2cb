// "MIRROR.FID" images and mirror queue records from outside bytes: decoded without a crash, and
// what decodes encodes back to the same records.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zqfile/fid/fidmirror.h"
#include "zqfile/mirror/mirrorqueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tMirrorConfigRecord records[kMirrorMaxVols];
  int32_t count = 0;
  const int32_t error = MirrorConfigDecode(data, size, records, &count);
  // Checked even when decoding failed, so an error must leave a count in range too. Below, the
  // count sizes the buffer and bounds the comparison.
  if (count < 0 || count > kMirrorMaxVols) std::abort();
  if (error == 0) {
    std::vector<uint8_t> again(size_t(kMirrorHeaderSize + kMirrorRecordSize * count));
    MirrorConfigEncode(records, count, again.data());
    tMirrorConfigRecord back[kMirrorMaxVols];
    int32_t backCount = 0;
    // Bytes the encoder made from decoded records must decode again, with the same count and the
    // same three fields in each record.
    if (MirrorConfigDecode(again.data(), again.size(), back, &backCount) != 0) std::abort();
    if (backCount != count) std::abort();
    for (int32_t i = 0; i < count; ++i) {
      if (back[i].volume != records[i].volume || back[i].threshold != records[i].threshold ||
          back[i].active != records[i].active) {
        std::abort();
      }
    }
  }
  MCHANGE record;
  // The same input is tried as a single queue record. One that decodes must also encode, but the
  // resulting bytes are not compared.
  if (MirrorRecordDecode(data, size, &record) == 0) {
    uint8_t bytes[kFaultSlotSize];
    if (MirrorRecordEncode(record, bytes) != 0) std::abort();
  }
  return 0;
}
