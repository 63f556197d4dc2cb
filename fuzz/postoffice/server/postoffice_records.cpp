// The post office's stored records come from disk: the system profile (after unscrambling), the
// statistics record, volume-table entries and the server lock record must decode from any bytes
// and any length without reading beyond them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "postoffice/server/diskdef.h"
#include "postoffice/server/servlock.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read beyond the input is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const int32_t length = int32_t(size > 4096 ? 4096 : size);
  tSysProfile profile{};
  // Unscrambled bytes are any bytes: the profile decodes straight from the input.
  UnpackSysProfile(bytes.data(), length, &profile);
  (void)SPVC(&profile);
  (void)InitSysProfile(&profile);
  tStatistics stats{};
  UnpackStatistics(bytes.data(), length, &stats);
  tVolRec entry{};
  (void)DiskDefToStruct(length, bytes.data(), sizeof entry, &entry, VolRecTemplate, size & 1);
  tLockFile record{};
  (void)DecodeLockRecord(bytes.data(), length, &record);
  tSysIDRec sysID{};
  (void)DiskDefToStruct(length, bytes.data(), sizeof sysID, &sysID, SysIDRecTemplate, 0);
  return 0;
}
